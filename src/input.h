// Input routing: window-system input becomes the action table key_state, the
// program-wide actions, and calls into the active screen and its UI context.
#pragma once

struct GLFWwindow;
struct GLFWgamepadstate;

// Action ids: KeyBinding.action and the index into key_state.
enum Action {
    ACTION_FORWARD = 1,
    ACTION_BACKWARD = 2,
    ACTION_LEFT = 3,
    ACTION_RIGHT = 4,
    ACTION_SNEAK = 5,
    ACTION_CROUCH = 6,
    ACTION_SPRINT = 7,
    ACTION_JUMP = 8,
    ACTION_CUBE_COLOR_UP = 9,
    ACTION_CUBE_COLOR_DOWN = 10,
    ACTION_CUBE_COLOR_LEFT = 11,
    ACTION_CUBE_COLOR_RIGHT = 12,
    ACTION_VIEW_SCORE = 13,
    ACTION_QUIT_GAME = 14,
    ACTION_TEAM_CHAT = 15,
    ACTION_CONFIRM_NO = 16,
    ACTION_RELOAD = 17,
    ACTION_TOOL_SPADE = 18,
    ACTION_TOOL_BLOCK = 19,
    ACTION_TOOL_GUN = 20,
    ACTION_TOOL_GRENADE = 21,
    ACTION_CUBE_COLOR_SAMPLE = 22,
    ACTION_CHAT_GLOBAL = 23,
    ACTION_CAMERA_SELECT_1 = 24,
    ACTION_CAMERA_SELECT_2 = 25,
    ACTION_CAMERA_SELECT_3 = 26,
    ACTION_CAMERA_SELECT_4 = 27,
    ACTION_CHANGE_TEAM = 28,
    ACTION_CHANGE_WEAPON = 29,
    ACTION_KEY_ENTER = 30,
    ACTION_KEY_BACKSPACE = 31,
    ACTION_VIEW_MAP = 32,
    ACTION_VOLUME_UP = 33,
    ACTION_VOLUME_DOWN = 34,
    ACTION_KEY_PASTE = 35,
    ACTION_FULLSCREEN = 36,
    ACTION_SCREENSHOT = 37,
    ACTION_CHAT_COMMAND = 38,
    ACTION_HIDE_HUD = 39,
    ACTION_LAST_TOOL = 40,
    ACTION_NETWORK_STATS = 41,
    ACTION_KEY_SHIFT = 42,
    ACTION_SAVE_MAP = 43,
    ACTION_SELECT_1 = 44,
    ACTION_SELECT_2 = 45,
    ACTION_SELECT_3 = 46,
};

// In-game input state (main thread only).
extern int chat_input_mode; // 0 chat closed, 1 typing to all, 2 typing to the team
extern bool exit_prompt;    // the question "EXIT GAME? Y/N" is shown
extern int select_menu;     // 0 none, 1 team selection, 2 weapon selection
extern unsigned char select_team; // team chosen in the team menu while joining

// Key actions as keys() takes them.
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

// The in-game screen's callbacks.
void input_ingame_init();
void input_ingame_keyboard(int action, int key_action, int ctrl, int key);
void input_ingame_mouse_motion(double x, double y);

// Shows or hides the exit question; the cursor is freed while it is shown.
void input_toggle_exit_prompt();

// GLFW's cursor mode of the window (normal, or disabled while captured for
// mouse look).
int input_cursor_mode();
void input_set_cursor_mode(int mode);
