/*
 * Holds the one match state and the clock its timestamps come from, and writes messages into it.
 * Resetting replaces the whole state, typed line included, but leaves the clock pointer as it was.
 */
#include "game/gamestate.h"

#include "base/frame.h"
#include "base/log.h"
#include "game/player.h"
#include "game/weapons.h"

#include <cstdio>
#include <cstring>

GameState gamestate;
float (*gamestate_clock)() = frame_clock_seconds;

void gamestate_reset() { gamestate = GameState{}; }

void chat_add(MessageLine* list, uint32_t color, const char* text) {
    // Copying from the end keeps a line from being overwritten before it has moved; stopping at 2
    // spares entry 0.
    for (int i = MESSAGE_LINES - 1; i > 1; i--) list[i] = list[i - 1];
    MessageLine* line = &list[1];
    snprintf(line->text, sizeof line->text, "%s", text);
    line->color = color;
    line->time = gamestate_clock();
    if (list == gamestate.chat_lines) log_info("%s", line->text);
}

void center_message_show(const char* text, uint32_t color, float duration) {
    CenterMessage* message = &gamestate.center_message;
    snprintf(message->text, sizeof message->text, "%s", text);
    message->color = color;
    message->duration = duration;
    message->start_time = gamestate_clock();
}

uint32_t gamestate_team_color(uint8_t team) {
    if (team > 1) return COLOR_BLACK;
    const uint8_t* c = gamestate.team_color[team];
    // Each byte is widened before its shift; r, g, b of 1, 2, 3 give 0x030201.
    return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16;
}

const char* gamestate_team_name(uint8_t team) {
    if (team <= 1) return gamestate.team_name[team];
    if (team == TEAM_SPECTATOR) return "Spectator";
    return nullptr;
}

// The guard keeps weapon_info from being asked about numbers above 2.
int weapon_default_clip(uint8_t weapon) { return weapon <= 2 ? weapon_info(weapon).magazine : 0; }
int weapon_default_reserve(uint8_t weapon) { return weapon <= 2 ? weapon_info(weapon).reserve : 0; }
