// The in-game screen's input.
#include "ui/hud_ingame.h"

#include "base/config.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/player.h"
#include "game/tools.h"
#include "net/network.h"
#include "packets.h"
#include "ui/hud.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

double last_cursor_x = 0, last_cursor_y = 0; // for mouse-look deltas
// Set on entering the screen: the first position after it only becomes the
// reference, as the last one seen was on another screen, or there was none.
bool look_reference_stale = true;
// The window key whose release chose in a menu: the digits also select tools,
// and whichever of its bindings comes later must not act on the same release.
int menu_key = -1;

void capture_cursor_if_free() {
    if (!hud_cursor_captured()) hud_set_cursor_captured(true);
}

// Servers kick a player whose name runs past 15 characters; the setting cannot hold more.
static_assert(sizeof settings.name <= 16);

// The join request: the local player enters the game on team with weapon.
void send_join(int8_t team, uint8_t weapon) {
    PacketExistingPlayer packet = {};
    packet.player_id = gamestate.local_player_id;
    packet.team = team;
    packet.weapon = weapon;
    packet.held_tool = TOOL_GUN;
    packet.kills = 0;
    memcpy(packet.color, players[gamestate.local_player_id].block_color, sizeof packet.color);
    snprintf(packet.name, sizeof packet.name, "%s", settings.name);
    network_send_packet(packet);
}

void menu_choice(int index) {
    if (select_menu == SELECT_MENU_TEAM) {
        static constexpr uint8_t TEAMS[3] = {0, 1, TEAM_SPECTATOR};
        uint8_t team = TEAMS[index];
        if (gamestate.in_game) {
            network_send_packet(PacketChangeTeam{gamestate.local_player_id, static_cast<int8_t>(team)});
            select_menu = SELECT_MENU_NONE;
        } else if (team != TEAM_SPECTATOR) {
            select_team = team;
            select_menu = SELECT_MENU_WEAPON;
        } else {
            send_join(-1, 0);
            select_menu = SELECT_MENU_NONE;
        }
    } else if (select_menu == SELECT_MENU_WEAPON) {
        uint8_t weapon = static_cast<uint8_t>(index);
        if (gamestate.in_game)
            network_send_packet(PacketChangeWeapon{gamestate.local_player_id, weapon});
        else
            send_join(static_cast<int8_t>(select_team), weapon);
        select_menu = SELECT_MENU_NONE;
    }
}

void change_volume(int step) {
    settings.volume = step > 0 ? std::min(settings.volume, 9) + 1 : std::max(settings.volume, 1) - 1;
    if (config_volume_changed) config_volume_changed(settings.volume);
    char text[32];
    snprintf(text, sizeof text, "Volume: %i", settings.volume);
    chat_add(gamestate.chat_lines, COLOR_RED, text);
}

// Chat open: typing, completion, sending and closing.
void chat_keyboard(int action, int key_action, int ctrl) {
    char* line = gamestate.chat_lines[0].text;
    if (key_action == SCREEN_KEY_RELEASE && action == ACTION_VIEW_SCORE) {
        chat_line_complete(line);
        return;
    }
    if (key_action == SCREEN_KEY_PRESS) return;
    if (action == ACTION_KEY_PASTE && ctrl) {
        if (const char* clipboard = hud_clipboard()) chat_line_append(line, clipboard);
        return;
    }
    if (action == ACTION_QUIT_GAME || action == ACTION_KEY_ENTER) {
        if (action == ACTION_KEY_ENTER && line[0])
            network_send_packet(PacketChatMessage{
                gamestate.local_player_id, static_cast<uint8_t>(chat_input_mode == CHAT_INPUT_ALL ? CHAT_ALL : CHAT_TEAM),
                line});
        chat_input_mode = CHAT_INPUT_CLOSED;
        return;
    }
    if (action == ACTION_KEY_BACKSPACE) chat_line_backspace(line);
}

// The keys that reach the hands: tools and reloading in first person, the
// palette while the block is held.
void tool_keys(int action, int key) {
    const bool first_person = camera.mode == CAMERA_FIRST_PERSON;
    const bool block = players[gamestate.local_player_id].held_tool == TOOL_BLOCK;
    switch (action) {
    case ACTION_LAST_TOOL: tools_last_tool(); break;
    case ACTION_TOOL_SPADE:
    case ACTION_TOOL_BLOCK:
    case ACTION_TOOL_GUN:
    case ACTION_TOOL_GRENADE:
        if (select_menu == SELECT_MENU_NONE && first_person && key != menu_key)
            tools_select(static_cast<uint8_t>(action - ACTION_TOOL_SPADE));
        break;
    case ACTION_CUBE_COLOR_UP:
    case ACTION_CUBE_COLOR_DOWN:
    case ACTION_CUBE_COLOR_LEFT:
    case ACTION_CUBE_COLOR_RIGHT:
        if (first_person && block) tools_palette_move(action);
        break;
    case ACTION_CUBE_COLOR_SAMPLE:
        if (block) tools_palette_sample();
        break;
    case ACTION_RELOAD:
        if (first_person) tools_reload();
        break;
    default: break;
    }
}

void open_chat(int mode, const char* text) {
    chat_input_mode = mode;
    snprintf(gamestate.chat_lines[0].text, sizeof gamestate.chat_lines[0].text, "%s", text);
}

// A menu may be closed by its own key or ESC only once the player is in the
// game, or when there is no game to join; while joining it stays.
bool menu_may_close() { return gamestate.in_game || !gamestate.connected; }

} // namespace

void hud_ingame_toggle_exit_prompt() {
    exit_prompt = !exit_prompt;
    if (exit_prompt) {
        if (hud_cursor_captured()) hud_set_cursor_captured(false);
    } else {
        capture_cursor_if_free();
    }
}

void hud_ingame_init() {
    chat_input_mode = CHAT_INPUT_CLOSED;
    exit_prompt = false;
    look_reference_stale = true;
    capture_cursor_if_free();
}

void hud_ingame_keyboard(int action, int key_action, int ctrl, int key) {
    if (key_action == SCREEN_KEY_PRESS) menu_key = -1;
    if (chat_input_mode != CHAT_INPUT_CLOSED) {
        chat_keyboard(action, key_action, ctrl);
        return;
    }
    if (key_action != SCREEN_KEY_RELEASE) return; // a keyboard key acts on its release, a gamepad button going down

    // Without a server the camera and the local player can be moved by hand.
    if (!gamestate.connected) {
        Player& local = players[gamestate.local_player_id];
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
    case ACTION_CHAT_COMMAND: open_chat(CHAT_INPUT_ALL, "/"); break;
    case ACTION_CHAT_GLOBAL: open_chat(CHAT_INPUT_ALL, ""); break;
    case ACTION_TEAM_CHAT:
        if (exit_prompt) {
            exit_prompt = false;
            network_disconnect();
            hud_change(&hud_serverlist);
        } else
            open_chat(CHAT_INPUT_TEAM, "");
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
        if (select_menu != SELECT_MENU_NONE) {
            menu_choice(action - ACTION_SELECT_1);
            menu_key = key;
        }
        break;
    case ACTION_CHANGE_TEAM:
        if (select_menu == SELECT_MENU_NONE)
            select_menu = SELECT_MENU_TEAM;
        else if (select_menu == SELECT_MENU_TEAM && menu_may_close())
            select_menu = SELECT_MENU_NONE;
        break;
    case ACTION_CHANGE_WEAPON:
        if (select_menu == SELECT_MENU_NONE)
            select_menu = SELECT_MENU_WEAPON;
        else if (select_menu == SELECT_MENU_WEAPON && menu_may_close())
            select_menu = SELECT_MENU_NONE;
        break;
    case ACTION_QUIT_GAME:
        if (select_menu != SELECT_MENU_NONE && menu_may_close())
            select_menu = SELECT_MENU_NONE;
        else
            hud_ingame_toggle_exit_prompt();
        break;
    case ACTION_SNEAK: camera_toggle_follow(); break; // modes 2 and 3 only
    default: tool_keys(action, key); break;
    }
}

void hud_ingame_mouse_scroll(double y_offset) {
    if (camera.mode != CAMERA_FIRST_PERSON || y_offset == 0) return;
    tools_select_wheel(y_offset < 0 ? -1 : 1);
}

void hud_ingame_mouse_motion(double x, double y) {
    float dx = static_cast<float>(x - last_cursor_x), dy = static_cast<float>(y - last_cursor_y);
    last_cursor_x = x;
    last_cursor_y = y;
    // A released cursor belongs to the player, not to the camera.
    if (exit_prompt || !hud_cursor_captured()) return;
    if (std::exchange(look_reference_stale, false)) return;
    camera_look(dx, dy);
}
