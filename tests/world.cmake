# Camera and world pass: the modes' arithmetic, ray casts, culling and the
# drawing order's pure parts, without a window.
tarnwick_test(test_camera SOURCES test_camera.cpp LIBS tarnwick_client)
tarnwick_test(test_world SOURCES test_world.cpp LIBS tarnwick_client)
