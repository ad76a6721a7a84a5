# The in-game screen's keyboard, chat line and menus, driven through the GLFW
# callbacks without a window, and joining the local server through the menus.
tarnwick_test(test_keyboard SOURCES test_keyboard.cpp LIBS tarnwick_client tarnwick_server)
