# Textures and fonts: the pixel, size and text-metric logic, run without a GL context.
tarnwick_test(test_texture SOURCES test_texture.cpp LIBS tarnwick_render)
