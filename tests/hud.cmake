# The in-game HUD's layout, recorded from the 2D primitives without a window.
tarnwick_test(test_hud SOURCES test_hud.cpp LIBS tarnwick_client)

# The game modes' objectives: the rules alone, and the real client playing them on the local server.
tarnwick_test(test_server_modes SOURCES test_server_modes.cpp LIBS tarnwick_client tarnwick_server)

# The HUD's pixels with a GL context on a private Xvfb that the test starts itself.
tarnwick_test(test_hud_gl SOURCES test_hud_gl.cpp LIBS tarnwick_client)
