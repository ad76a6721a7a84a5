# Textures and fonts: the pixel, size and text-metric logic, run without a GL context.
tarnwick_test(test_texture
  SOURCES test_texture.cpp ${PROJECT_SOURCE_DIR}/src/texture.cpp ${PROJECT_SOURCE_DIR}/src/font.cpp
  LIBS tarnwick_core lodepng::lodepng PkgConfig::GLEW OpenGL::GL PkgConfig::STB)
