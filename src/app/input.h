// Input routing: window-system input becomes the action table key_state, the
// program-wide actions, and calls into the active screen and its UI context.
#pragma once

struct GLFWwindow;
struct GLFWgamepadstate;


// Key actions as keys() takes them: press and release swapped against the
// window system's codes, which the screens' keyboard callbacks get.
enum KeyAction { KEY_PRESS = 0, KEY_RELEASE = 1, KEY_REPEAT = 2 };

// Maps GLFW's release/press/repeat (0, 1, 2) to release/press/repeat (1, 0, 2); -1 otherwise.
int input_key_action(int glfw_action);
// Maps GLFW's left/right/middle (0, 1, 2) to 0 left, 2 right, 1 middle; others to 0.
int input_mouse_button(int glfw_button);

void keys(int action, int key_action, int ctrl);
void mouse_button_input(int button, int action, int ctrl);
void input_gamepad(const GLFWgamepadstate* state);

void input_key_callback(GLFWwindow* w, int key, int scancode, int action, int mods);
void input_char_callback(GLFWwindow* w, unsigned int codepoint);
void input_cursor_callback(GLFWwindow* w, double x, double y);
void input_mouse_button_callback(GLFWwindow* w, int button, int action, int mods);
void input_scroll_callback(GLFWwindow* w, double x_offset, double y_offset);

// Points the screens' cursor, clipboard and clock at the window (window_open
// calls it once the window exists).
void input_install_window_hooks();
