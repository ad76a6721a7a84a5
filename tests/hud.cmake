# The in-game HUD's layout, recorded from the 2D primitives without a window.
tarnwick_test(test_hud SOURCES test_hud.cpp LIBS tarnwick_client)
