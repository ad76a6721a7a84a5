# Player poses and hit boxes, the KV6 loader and its meshes, and the effect
# arrays, without a display.
tarnwick_test(test_kv6 SOURCES test_kv6.cpp LIBS tarnwick_client)
# The same models drawn with a GL context on a private Xvfb the test starts itself.
tarnwick_test(test_models_gl SOURCES test_models_gl.cpp LIBS tarnwick_client)
add_dependencies(test_models_gl assets)
