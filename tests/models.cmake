# Player poses and hit boxes, the KV6 loader and its meshes, and the effect
# arrays, without a display.
tarnwick_test(test_kv6 SOURCES test_kv6.cpp LIBS tarnwick_client)
