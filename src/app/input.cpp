/*
 * Carries keyboard, mouse and gamepad input from GLFW to the game's key states, the active screen
 * and that screen's UI context. A key is looked up in the bindings, and each action bound to it
 * goes first through keys, which feeds the UI and sets key_state, then to the screen's keyboard
 * handler. Gamepad buttons join the same path as actions or as mouse clicks, and the right stick
 * moves a cursor of its own. The active screen and each of its handlers are optional, so they are
 * tested before use.
 */
#include "app/input.h"

#include "app/window.h"
#include "base/config.h"
#include "game/chat.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "render/screenshot.h"
#include "ui/hud.h"
#include "ui/ui.h"

#include <GLFW/glfw3.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The first match decides whether an action toggles, even when several keys are bound to it. Null
// when nothing is bound.
const KeyBinding* first_binding(int action) {
    for (const KeyBinding& binding : key_bindings)
        if (binding.action == action) return &binding;
    return nullptr;
}

// Only these three actions reach a UI context as keys.
int ui_key_of(int action) {
    switch (action) {
    case ACTION_KEY_ENTER: return UI_KEY_RETURN;
    case ACTION_KEY_BACKSPACE: return UI_KEY_BACKSPACE;
    case ACTION_KEY_SHIFT: return UI_KEY_SHIFT;
    // Zero means no UI key; keys tests for it.
    default: return 0;
    }
}

int ui_mouse_of(int button) {
    switch (button) {
    case MOUSE_BUTTON_MIDDLE: return UI_MOUSE_MIDDLE;
    case MOUSE_BUTTON_RIGHT: return UI_MOUSE_RIGHT;
    default: return UI_MOUSE_LEFT;
    }
}

// The key action is handed on untranslated: the key callback passes GLFW's value, the gamepad one
// of the SCREEN_KEY values.
void screen_keyboard(int action, int key_action, int ctrl, int key) {
    if (hud_active && hud_active->keyboard) hud_active->keyboard(action, key_action, ctrl, key);
}

void screen_motion(double x, double y) {
    if (!hud_active) return;
    if (hud_active->mouse_motion) hud_active->mouse_motion(x, y);
    if (hud_active->ctx) ui_input_mousemove(hud_active->ctx, static_cast<int>(x), static_cast<int>(y));
}

// Without a window (the unit tests) the cursor stays at the origin.
void read_cursor(double* x, double* y) {
    *x = *y = 0;
    if (window) glfwGetCursorPos(window, x, y);
}

struct GamepadRow {
    int button;
    int action;
};
// A and B are not listed, as they act as mouse buttons in input_gamepad.
constexpr GamepadRow GAMEPAD_MAP[] = {
    {GLFW_GAMEPAD_BUTTON_DPAD_UP, ACTION_TOOL_SPADE},   {GLFW_GAMEPAD_BUTTON_DPAD_DOWN, ACTION_TOOL_GUN},
    {GLFW_GAMEPAD_BUTTON_DPAD_LEFT, ACTION_TOOL_GRENADE}, {GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, ACTION_TOOL_BLOCK},
    {GLFW_GAMEPAD_BUTTON_START, ACTION_QUIT_GAME},      {GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, ACTION_JUMP},
    {GLFW_GAMEPAD_BUTTON_LEFT_THUMB, ACTION_CROUCH},    {GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, ACTION_SPRINT},
    {GLFW_GAMEPAD_BUTTON_X, ACTION_RELOAD},
};

} // namespace

int input_key_action(int glfw_action) {
    switch (glfw_action) {
    case GLFW_RELEASE: return KEY_RELEASE;
    case GLFW_PRESS: return KEY_PRESS;
    case GLFW_REPEAT: return KEY_REPEAT;
    default: return -1;
    }
}

int input_mouse_button(int glfw_button) {
    switch (glfw_button) {
    case GLFW_MOUSE_BUTTON_RIGHT: return MOUSE_BUTTON_RIGHT;
    case GLFW_MOUSE_BUTTON_MIDDLE: return MOUSE_BUTTON_MIDDLE;
    default: return MOUSE_BUTTON_LEFT;
    }
}

// Applies one action: the UI context sees it first, then key_state changes, then the one-time
// actions run. The mapping from keys to actions is done by the caller.
void keys(int action, int key_action, int ctrl) {
    bool ui_handled = false; // a UI key or paste press goes straight to the press path
    if (hud_active && hud_active->ctx) {
        UiContext* ctx = hud_active->ctx;
        if (int ui_key = ui_key_of(action)) {
            if (key_action == KEY_RELEASE) {
                ui_input_keyup(ctx, ui_key);
            } else {
                ui_input_keydown(ctx, ui_key);
                // A held key repeats for the UI alone, as when backspace goes on deleting;
                // key_state must not see it, or a toggle would flip with every repeat.
                if (key_action == KEY_REPEAT) return;
                ui_handled = true;
            }
        } else if (action == ACTION_KEY_PASTE && key_action == KEY_PRESS) {
            if (ctrl)
                if (const char* clipboard = glfwGetClipboardString(window)) ui_input_text(ctx, clipboard);
            ui_handled = true;
        }
    }
    if (!ui_handled && key_action == KEY_REPEAT) return;
    // The action indexes key_state below.
    if (action < 0 || action >= KEY_STATE_SIZE) return;

    const KeyBinding* binding = first_binding(action);
    if (key_action == KEY_RELEASE) {
        // A toggle keeps its state when the key comes up; only the next press changes it.
        if (!binding || !binding->toggle) key_state[action] = 0;
        return;
    }
    if (key_action != KEY_PRESS) return;
    if (binding && binding->toggle) {
        // While the chat line is open the keys are being typed with, so toggles stay as they are.
        if (chat_input_mode == CHAT_INPUT_CLOSED) key_state[action] = !key_state[action];
    } else {
        key_state[action] = 1;
    }
    // Only presses get this far, so each of these runs once however long the key is held.
    if (action == ACTION_FULLSCREEN) window_toggle_fullscreen();
    if (action == ACTION_SCREENSHOT) screenshot_save();
    if (action == ACTION_SAVE_MAP) map_save();
}

void input_key_callback(GLFWwindow*, int key, int, int glfw_action, int mods) {
    int ctrl = mods & GLFW_MOD_CONTROL;
    int key_action = input_key_action(glfw_action);
    int actions[KEY_BINDING_COUNT];
    int count = 0;
    // One key may have several actions. They are collected before the first one runs, so the loop
    // over the bindings is finished by the time a handler acts.
    for (const KeyBinding& binding : key_bindings)
        if (binding.key == key && count < KEY_BINDING_COUNT) actions[count++] = binding.action;
    if (count == 0) {
        // A key without a binding still reaches the screen, as action 0 with its raw key code.
        screen_keyboard(0, glfw_action, ctrl, key);
        return;
    }
    // The active screen is looked up for every action: handling one may switch screens.
    for (int i = 0; i < count; i++) {
        keys(actions[i], key_action, ctrl);
        screen_keyboard(actions[i], glfw_action, ctrl, key);
    }
}

void input_char_callback(GLFWwindow*, unsigned int codepoint) {
    // One byte per character, made into a string for the calls below. A zero byte would be an
    // empty string and is dropped.
    char text[2] = {static_cast<char>(codepoint & 0xFF), 0};
    if (text[0] == '\0') return;
    if (hud_active && hud_active->ctx) ui_input_text(hud_active->ctx, text);
    if (chat_input_mode != CHAT_INPUT_CLOSED) chat_line_append(gamestate.chat_lines[0].text, text);
}

void input_cursor_callback(GLFWwindow*, double x, double y) {
    // With a gamepad the pointer follows the right stick, and mouse movement would pull it away.
    if (gamepad_present) return;
    screen_motion(x, y);
}

void mouse_button_input(int button, int action, int ctrl) {
    double x, y;
    if (hud_active && hud_active->mouse_click) {
        read_cursor(&x, &y);
        hud_active->mouse_click(x, y, button, action, ctrl);
    }
    // Tested again, since the click handler may have switched screens; the cursor is read anew as
    // well.
    if (hud_active && hud_active->ctx) {
        read_cursor(&x, &y);
        if (action == MOUSE_PRESS)
            ui_input_mousedown(hud_active->ctx, static_cast<int>(x), static_cast<int>(y), ui_mouse_of(button));
        else
            ui_input_mouseup(hud_active->ctx, static_cast<int>(x), static_cast<int>(y), ui_mouse_of(button));
    }
}

void input_mouse_button_callback(GLFWwindow*, int button, int glfw_action, int mods) {
    if (glfw_action == GLFW_REPEAT) return;
    mouse_button_input(input_mouse_button(button), glfw_action == GLFW_PRESS ? MOUSE_PRESS : MOUSE_RELEASE,
                       mods & GLFW_MOD_CONTROL);
}

void input_scroll_callback(GLFWwindow*, double x_offset, double y_offset) {
    if (!hud_active) return;
    if (hud_active->mouse_scroll) hud_active->mouse_scroll(y_offset);
    // Scaled before it is cut to whole numbers, so half a notch still counts: a y offset of 1
    // gives -50, 0.5 gives -25.
    if (hud_active->ctx)
        ui_input_scroll(hud_active->ctx, static_cast<int>(x_offset * -50), static_cast<int>(y_offset * -50));
}

// Finds presses and releases by comparing with gamepad_previous, which is not updated here. The
// caller has to store the state after each call, or a held button would be pressed again every
// time.
void input_gamepad(const GLFWgamepadstate* state) {
    for (const GamepadRow& row : GAMEPAD_MAP) {
        unsigned char now = state->buttons[row.button], before = gamepad_previous.buttons[row.button];
        // The screens act on a key's release; a button acts as it goes down,
        // so its press reaches them as a release (and its release as a press).
        if (now && !before) {
            keys(row.action, KEY_PRESS, 0);
            screen_keyboard(row.action, SCREEN_KEY_RELEASE, 0, 0);
        } else if (!now && before) {
            keys(row.action, KEY_RELEASE, 0);
            screen_keyboard(row.action, SCREEN_KEY_PRESS, 0, 0);
        }
    }
    float lx = state->axes[GLFW_GAMEPAD_AXIS_LEFT_X], ly = state->axes[GLFW_GAMEPAD_AXIS_LEFT_Y];
    // Pushing the stick forward gives a negative y. Tilts up to a quarter count as rest. All four
    // states are written on every call, so they replace what the keyboard set.
    key_state[ACTION_FORWARD] = ly < -0.25f;
    key_state[ACTION_BACKWARD] = ly > 0.25f;
    key_state[ACTION_LEFT] = lx < -0.25f;
    key_state[ACTION_RIGHT] = lx > 0.25f;
    // A full tilt moves the cursor 15 units per call, so its speed depends on how often this is
    // called.
    gamepad_cursor[0] += 15 * state->axes[GLFW_GAMEPAD_AXIS_RIGHT_X];
    gamepad_cursor[1] += 15 * state->axes[GLFW_GAMEPAD_AXIS_RIGHT_Y];
    screen_motion(gamepad_cursor[0], gamepad_cursor[1]);
    // A is the left mouse button, B the right one.
    for (auto [pad_button, mouse_button] : {std::pair{GLFW_GAMEPAD_BUTTON_A, MOUSE_BUTTON_LEFT},
                                            std::pair{GLFW_GAMEPAD_BUTTON_B, MOUSE_BUTTON_RIGHT}}) {
        unsigned char now = state->buttons[pad_button], before = gamepad_previous.buttons[pad_button];
        if (now && !before) mouse_button_input(mouse_button, MOUSE_PRESS, 0);
        else if (!now && before) mouse_button_input(mouse_button, MOUSE_RELEASE, 0);
    }
}


// Gives the HUD its access to the window through function hooks. They read window when they are
// called, so it has to exist by then, not yet at installation.
void input_install_window_hooks() {
    hud_cursor_captured = [] { return glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED; };
    hud_set_cursor_captured = [](bool captured) {
        glfwSetInputMode(window, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
    };
    // GLFW owns this string, and it lasts only until the clipboard is next read or set; it may be
    // null.
    hud_clipboard = [] { return glfwGetClipboardString(window); };
    hud_clock = window_time;
}
