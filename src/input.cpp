/*
 * Turns GLFW events and gamepad state into key_state, UI input and calls to the active screen, and
 * holds the in-game screen's keyboard and mouse-look handlers. A key is looked up in key_bindings,
 * and each action found goes first to keys, which updates key_state and the UI context, then to
 * the screen's keyboard callback. Mouse buttons, cursor moves and the gamepad end in the same
 * helpers. In the game, chat_input_mode, exit_prompt and select_menu decide what an action means:
 * an open chat takes them all, and the menus lead to the packets that join the game or change team
 * or weapon.
 */
#include "input.h"

#include "camera.h"
#include "chat.h"
#include "config.h"
#include "gamestate.h"
#include "hud.h"
#include "log.h"
#include "network.h"
#include "packets.h"
#include "player.h"
#include "screenshot.h"
#include "ui.h"
#include "window.h"

#include <GLFW/glfw3.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

int chat_input_mode = 0;
bool exit_prompt = false;
// 0 is no menu, 1 the team menu, 2 the weapon menu.
int select_menu = 0;
// Keeps the chosen team between the two menus of a join, until the weapon choice sends both.
unsigned char select_team = 0;

namespace {

// Several keys may share an action; the first entry's toggle flag then counts for all of them.
// Null when no key is bound to the action.
const KeyBinding* first_binding(int action) {
    for (const KeyBinding& binding : key_bindings)
        if (binding.action == action) return &binding;
    return nullptr;
}

// Only these three actions reach a UI context as keys.
int ui_key_of(int action) {
    // 0 stands for no UI key, and keys() tests for it.
    switch (action) {
    case ACTION_KEY_ENTER: return UI_KEY_RETURN;
    case ACTION_KEY_BACKSPACE: return UI_KEY_BACKSPACE;
    case ACTION_KEY_SHIFT: return UI_KEY_SHIFT;
    default: return 0;
    }
}

int ui_mouse_of(int button) {
    switch (button) {
    case 1: return UI_MOUSE_MIDDLE;
    case 2: return UI_MOUSE_RIGHT;
    default: return UI_MOUSE_LEFT;
    }
}

void screen_keyboard(int action, int key_action, int ctrl, int key) {
    if (hud_active && hud_active->keyboard) hud_active->keyboard(action, key_action, ctrl, key);
}

void screen_motion(double x, double y) {
    if (!hud_active) return;
    if (hud_active->mouse_motion) hud_active->mouse_motion(x, y);
    // The context is looked up after the callback, so if that switched screens, the new one gets
    // the move.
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
// A and B are not in this table because input_gamepad turns them into mouse buttons.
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
    case GLFW_MOUSE_BUTTON_RIGHT: return 2;
    case GLFW_MOUSE_BUTTON_MIDDLE: return 1;
    default: return 0;
    }
}

void keys(int action, int key_action, int ctrl) {
    bool ui_handled = false; // a UI key or paste press goes straight to the press path
    if (hud_active && hud_active->ctx) {
        UiContext* ctx = hud_active->ctx;
        if (int ui_key = ui_key_of(action)) {
            if (key_action == KEY_RELEASE) {
                ui_input_keyup(ctx, ui_key);
            } else {
                ui_input_keydown(ctx, ui_key);
                // A repeat reaches the UI, so a held backspace goes on deleting in a text field,
                // but it stops here before key_state and the one-shot actions below.
                if (key_action == KEY_REPEAT) return;
                ui_handled = true;
            }
        } else if (action == ACTION_KEY_PASTE && key_action == KEY_PRESS) {
            // GLFW returns null when the clipboard is empty or holds no text, and nothing is
            // inserted then.
            if (ctrl)
                if (const char* clipboard = glfwGetClipboardString(window)) ui_input_text(ctx, clipboard);
            ui_handled = true;
        }
    }
    if (!ui_handled && key_action == KEY_REPEAT) return;
    // The action indexes key_state from here on, so anything outside the array must stop here.
    if (action < 0 || action >= KEY_STATE_SIZE) return;

    const KeyBinding* binding = first_binding(action);
    if (key_action == KEY_RELEASE) {
        // A toggle keeps its state when the key is let go; its next press flips it back.
        if (!binding || !binding->toggle) key_state[action] = 0;
        return;
    }
    if (key_action != KEY_PRESS) return;
    if (binding && binding->toggle) {
        // Typing a letter bound to a toggled view must not switch that view, so an open chat
        // blocks the flip.
        if (chat_input_mode == 0) key_state[action] = !key_state[action];
    } else {
        key_state[action] = 1;
    }
    // Repeats and releases have returned by now, so these run once per press.
    if (action == ACTION_FULLSCREEN) window_toggle_fullscreen();
    if (action == ACTION_SCREENSHOT) screenshot_save();
    if (action == ACTION_SAVE_MAP) map_save();
}

void input_key_callback(GLFWwindow*, int key, int, int glfw_action, int mods) {
    int ctrl = mods & GLFW_MOD_CONTROL;
    int key_action = input_key_action(glfw_action);
    // The actions are gathered before the first is handled, so the loop works on a fixed list. The
    // array has room for every binding on one key.
    int actions[KEY_BINDING_COUNT];
    int count = 0;
    for (const KeyBinding& binding : key_bindings)
        if (binding.key == key && count < KEY_BINDING_COUNT) actions[count++] = binding.action;
    if (count == 0) {
        // An unbound key still reaches the screen, as action 0 with its raw key code; keys() and
        // key_state don't see it.
        screen_keyboard(0, glfw_action, ctrl, key);
        return;
    }
    // The active screen is looked up for every action: handling one may switch screens.
    for (int i = 0; i < count; i++) {
        keys(actions[i], key_action, ctrl);
        // The screen gets GLFW's own action value, while keys() gets the translated one.
        screen_keyboard(actions[i], glfw_action, ctrl, key);
    }
}

void input_char_callback(GLFWwindow*, unsigned int codepoint) {
    char text[2] = {static_cast<char>(codepoint & 0xFF), 0};
    if (text[0] == '\0') return;
    if (hud_active && hud_active->ctx) ui_input_text(hud_active->ctx, text);
    if (chat_input_mode != 0) chat_line_append(gamestate.chat_lines[0].text, text);
}

void input_cursor_callback(GLFWwindow*, double x, double y) {
    // With a gamepad, input_gamepad moves the pointer from gamepad_cursor; mouse events would pull
    // it away again.
    if (gamepad_present) return;
    screen_motion(x, y);
}

// Here 0 is a press and 1 a release, the reverse of GLFW's values.
void mouse_button_input(int button, int action, int ctrl) {
    double x, y;
    if (hud_active && hud_active->mouse_click) {
        read_cursor(&x, &y);
        hud_active->mouse_click(x, y, button, action, ctrl);
    }
    // The click callback may have switched screens or changed the cursor mode, so both the screen
    // and the position are read afresh.
    if (hud_active && hud_active->ctx) {
        read_cursor(&x, &y);
        if (action == 0)
            ui_input_mousedown(hud_active->ctx, static_cast<int>(x), static_cast<int>(y), ui_mouse_of(button));
        else
            ui_input_mouseup(hud_active->ctx, static_cast<int>(x), static_cast<int>(y), ui_mouse_of(button));
    }
}

void input_mouse_button_callback(GLFWwindow*, int button, int glfw_action, int mods) {
    if (glfw_action == GLFW_REPEAT) return;
    mouse_button_input(input_mouse_button(button), glfw_action == GLFW_PRESS ? 0 : 1, mods & GLFW_MOD_CONTROL);
}

void input_scroll_callback(GLFWwindow*, double x_offset, double y_offset) {
    if (!hud_active) return;
    if (hud_active->mouse_scroll) hud_active->mouse_scroll(y_offset);
    // Scaling comes before the cut to whole numbers, so fine scrolling survives: an offset of 0.5
    // becomes -25, a full step of 1 becomes -50.
    if (hud_active->ctx)
        ui_input_scroll(hud_active->ctx, static_cast<int>(x_offset * -50), static_cast<int>(y_offset * -50));
}

// Buttons act on the change against gamepad_previous, which is just read here. The caller has to
// store the state afterwards, or a held button counts as pressed on every call.
void input_gamepad(const GLFWgamepadstate* state) {
    for (const GamepadRow& row : GAMEPAD_MAP) {
        unsigned char now = state->buttons[row.button], before = gamepad_previous.buttons[row.button];
        if (now && !before) {
            keys(row.action, KEY_PRESS, 0);
            // A press is passed on as 0, which equals GLFW_RELEASE, the value
            // input_ingame_keyboard acts on; pad buttons thus work as they go down.
            screen_keyboard(row.action, 0, 0, 0);
        } else if (!now && before) {
            keys(row.action, KEY_RELEASE, 0);
            screen_keyboard(row.action, 1, 0, 0);
        }
    }
    float lx = state->axes[GLFW_GAMEPAD_AXIS_LEFT_X], ly = state->axes[GLFW_GAMEPAD_AXIS_LEFT_Y];
    // The stick overwrites the four movement keys on every call, also with 0 at rest. GLFW's
    // vertical axis is negative upwards, and deflections up to 0.25 count as centred.
    key_state[ACTION_FORWARD] = ly < -0.25f;
    key_state[ACTION_BACKWARD] = ly > 0.25f;
    key_state[ACTION_LEFT] = lx < -0.25f;
    key_state[ACTION_RIGHT] = lx > 0.25f;
    // The pointer moves up to 15 units per call, so its speed follows the call rate.
    gamepad_cursor[0] += 15 * state->axes[GLFW_GAMEPAD_AXIS_RIGHT_X];
    gamepad_cursor[1] += 15 * state->axes[GLFW_GAMEPAD_AXIS_RIGHT_Y];
    screen_motion(gamepad_cursor[0], gamepad_cursor[1]);
    // A is the left mouse button, B the right one.
    for (auto [pad_button, mouse_button] : {std::pair{GLFW_GAMEPAD_BUTTON_A, 0}, std::pair{GLFW_GAMEPAD_BUTTON_B, 2}}) {
        unsigned char now = state->buttons[pad_button], before = gamepad_previous.buttons[pad_button];
        if (now && !before) mouse_button_input(mouse_button, 0, 0);
        else if (!now && before) mouse_button_input(mouse_button, 1, 0);
    }
}

// ---------------------------------------------------------------- in-game screen

namespace {

double last_cursor_x = 0, last_cursor_y = 0; // for mouse-look deltas

// Without a window (the unit tests) the cursor mode is only remembered.
int cursor_mode_without_window = GLFW_CURSOR_NORMAL;

void capture_cursor_if_free() {
    // A cursor mode other than normal is left alone.
    if (input_cursor_mode() == GLFW_CURSOR_NORMAL) input_set_cursor_mode(GLFW_CURSOR_DISABLED);
}

template <typename Packet> void send_packet(const Packet& packet) {
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    // The first byte of an encoded packet is its id, which network_send takes apart from the
    // payload.
    network_send(bytes[0], bytes.data() + 1, bytes.size() - 1);
}

// The join request: the local player enters the game on team with weapon.
void send_join(int8_t team, uint8_t weapon) {
    if (!gamestate.connected) return;
    PacketExistingPlayer packet = {};
    packet.player_id = gamestate.local_player_id;
    packet.team = team;
    packet.weapon = weapon;
    packet.held_tool = TOOL_GUN;
    packet.kills = 0;
    memcpy(packet.color, players[gamestate.local_player_id].block_color, sizeof packet.color);
    // A name too long for the field is cut and still ends in a zero.
    snprintf(packet.name, sizeof packet.name, "%s", settings.name);
    send_packet(packet);
}

// index must be 0 to 2, since it is used on TEAMS unchecked; the three select actions provide that
// range.
void menu_choice(int index) {
    if (select_menu == 1) {
        static constexpr uint8_t TEAMS[3] = {0, 1, TEAM_SPECTATOR};
        uint8_t team = TEAMS[index];
        // A player already in the game changes team at once. One who is still joining goes on to
        // the weapon menu, except a spectator, who needs no weapon and joins directly.
        if (gamestate.in_game) {
            if (gamestate.connected) send_packet(PacketChangeTeam{gamestate.local_player_id, static_cast<int8_t>(team)});
            select_menu = 0;
        } else if (team != TEAM_SPECTATOR) {
            select_team = team;
            select_menu = 2;
        } else {
            send_join(-1, 0);
            select_menu = 0;
        }
    } else if (select_menu == 2) {
        uint8_t weapon = static_cast<uint8_t>(index);
        if (gamestate.in_game) {
            if (gamestate.connected) send_packet(PacketChangeWeapon{gamestate.local_player_id, weapon});
        } else {
            send_join(static_cast<int8_t>(select_team), weapon);
        }
        select_menu = 0;
    }
}

void change_volume(int step) {
    // Clamping before the step keeps the result in 0..10: from 10 up, min gives 9 and the sum is
    // 10 again; from 0 down, max gives 1 and the result is 0.
    settings.volume = step > 0 ? std::min(settings.volume, 9) + 1 : std::max(settings.volume, 1) - 1;
    if (config_volume_changed) config_volume_changed(settings.volume);
    char text[32];
    snprintf(text, sizeof text, "Volume: %i", settings.volume);
    chat_add(gamestate.chat_lines, COLOR_RED, text);
}

// Chat open: typing, completion, sending and closing.
void chat_keyboard(int action, int key_action, int ctrl) {
    char* line = gamestate.chat_lines[0].text;
    if (key_action == GLFW_RELEASE && action == ACTION_VIEW_SCORE) {
        chat_line_complete(line);
        return;
    }
    // The rest acts on release and on repeat, so a tap on backspace deletes once and holding it
    // deletes on.
    if (key_action == GLFW_PRESS) return;
    if (action == ACTION_KEY_PASTE && ctrl) {
        if (const char* clipboard = glfwGetClipboardString(window)) chat_line_append(line, clipboard);
        return;
    }
    if (action == ACTION_QUIT_GAME || action == ACTION_KEY_ENTER) {
        // An empty line, or one typed while not connected, just closes the chat.
        if (action == ACTION_KEY_ENTER && line[0] && gamestate.connected)
            send_packet(PacketChatMessage{gamestate.local_player_id,
                                          static_cast<uint8_t>(chat_input_mode == 1 ? CHAT_ALL : CHAT_TEAM), line});
        chat_input_mode = 0;
        return;
    }
    if (action == ACTION_KEY_BACKSPACE) chat_line_backspace(line);
}

// The chat opens on a key's release. That key's character arrived with the press, when the mode
// was still 0, so it doesn't end up in the line.
void open_chat(int mode, const char* text) {
    chat_input_mode = mode;
    snprintf(gamestate.chat_lines[0].text, sizeof gamestate.chat_lines[0].text, "%s", text);
}

// A menu may be closed by its own key or ESC only once the player is in the
// game, or when there is no game to join; while joining it stays.
bool menu_may_close() { return gamestate.in_game || !gamestate.connected; }

} // namespace

int input_cursor_mode() { return window ? glfwGetInputMode(window, GLFW_CURSOR) : cursor_mode_without_window; }

void input_set_cursor_mode(int mode) {
    if (window)
        glfwSetInputMode(window, GLFW_CURSOR, mode);
    else
        cursor_mode_without_window = mode;
}

void input_toggle_exit_prompt() {
    // The cursor is freed while the prompt shows and captured again for mouse-look when it goes.
    exit_prompt = !exit_prompt;
    if (exit_prompt) {
        if (input_cursor_mode() == GLFW_CURSOR_DISABLED) input_set_cursor_mode(GLFW_CURSOR_NORMAL);
    } else {
        capture_cursor_if_free();
    }
}

void input_ingame_init() {
    chat_input_mode = 0;
    exit_prompt = false;
    capture_cursor_if_free();
}

void input_ingame_keyboard(int action, int key_action, int ctrl, int) {
    // While the chat is open no action gets past this point, so typing can't open menus or the
    // exit prompt.
    if (chat_input_mode != 0) {
        chat_keyboard(action, key_action, ctrl);
        return;
    }
    if (key_action != GLFW_RELEASE) return; // a keyboard key acts on its release, a gamepad button going down

    // Without a server the camera and the local player can be moved by hand.
    if (!gamestate.connected) {
        Player& local = players[gamestate.local_player_id];
        // The four select actions must be consecutive: the fourth gives mode 3.
        if (action >= ACTION_CAMERA_SELECT_1 && action <= ACTION_CAMERA_SELECT_4)
            camera_select_mode(action - ACTION_CAMERA_SELECT_1);
        if (action == ACTION_SNEAK) {
            log_debug("%f,%f,%f,%f,%f", camera.x, camera.y, camera.z, camera.yaw, camera.pitch);
            local.pos[0] = 256;
            local.pos[1] = 63;
            local.pos[2] = 256;
        }
        if (action == ACTION_CROUCH) local.alive = !local.alive;
    }

    switch (action) {
    case ACTION_VOLUME_UP: change_volume(1); break;
    case ACTION_VOLUME_DOWN: change_volume(-1); break;
    case ACTION_CHAT_COMMAND: open_chat(1, "/"); break;
    case ACTION_CHAT_GLOBAL: open_chat(1, ""); break;
    case ACTION_TEAM_CHAT:
        // While the exit prompt shows, the team chat action means yes.
        if (exit_prompt) {
            exit_prompt = false;
            hud_change(&hud_serverlist); // leaving the screen ends the game
        } else
            open_chat(2, "");
        break;
    case ACTION_CONFIRM_NO:
        if (exit_prompt) {
            exit_prompt = false;
            capture_cursor_if_free();
        }
        break;
    case ACTION_SELECT_1:
    case ACTION_SELECT_2:
    case ACTION_SELECT_3:
        // The subtraction turns the three consecutive select actions into a choice of 0, 1 or 2.
        if (select_menu != 0) menu_choice(action - ACTION_SELECT_1);
        break;
    case ACTION_CHANGE_TEAM:
        // With the weapon menu open this does nothing, so the two menus never replace each other
        // by key.
        if (select_menu == 0)
            select_menu = 1;
        else if (select_menu == 1 && menu_may_close())
            select_menu = 0;
        break;
    case ACTION_CHANGE_WEAPON:
        if (select_menu == 0)
            select_menu = 2;
        else if (select_menu == 2 && menu_may_close())
            select_menu = 0;
        break;
    case ACTION_QUIT_GAME:
        // An open menu is closed first and the prompt needs another press. During a join the menu
        // can't close, so the prompt opens over it and leaving stays possible.
        if (select_menu != 0 && menu_may_close())
            select_menu = 0;
        else
            input_toggle_exit_prompt();
        break;
    case ACTION_SNEAK: camera_toggle_follow(); break; // modes 2 and 3 only
    default: break;
    }
}

void input_ingame_mouse_motion(double x, double y) {
    // The subtraction is done in double, as a captured cursor's position can grow without bound
    // and float would lose small moves.
    float dx = static_cast<float>(x - last_cursor_x), dy = static_cast<float>(y - last_cursor_y);
    // The position is stored even when the camera ignores the move, so motion with a free cursor
    // doesn't turn the view in one jump later.
    last_cursor_x = x;
    last_cursor_y = y;
    // A released cursor belongs to the player, not to the camera.
    if (exit_prompt || input_cursor_mode() != GLFW_CURSOR_DISABLED) return;
    camera_look(dx, dy);
}
