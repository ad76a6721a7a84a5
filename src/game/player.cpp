/*
 * Holds the player records and fills, frees and reads them by slot id. player_create serves both
 * joining and respawning, writing over the slot in place, so fields it does not set, such as
 * score, carry over from the previous life. player_remove clears score and the connected flag that
 * the physics tick checks, leaving the rest until the slot is filled again or player_reset_all
 * wipes it.
 */
#include "game/player.h"

#include "game/gamestate.h"
#include "game/weapons.h"

#include <cstdio>

Player players[PLAYERS_MAX];
LocalPlayer local_player;

void player_reset_all() {
    for (Player& p : players) p = Player{};
}

void player_create(uint8_t id, const char* name, uint8_t team, uint8_t weapon, const float pos[3]) {
    Player* p = &players[id];
    snprintf(p->name, sizeof p->name, "%s", name);
    p->team = team;
    p->weapon = weapon;
    for (int i = 0; i < 3; i++) {
        p->pos[i] = pos[i];
        p->eye_pos[i] = pos[i]; // no step-up is running at a spawn
        p->velocity[i] = 0;
    }
    p->held_tool = TOOL_GUN;
    p->alive = 1;
    p->connected = 1;
    p->jump = 0;
    p->airborne = 0;
    p->wade = 0;
    p->input_keys = 0;
    p->input_buttons = 0;
    for (uint8_t& c : p->block_color) c = PLAYER_DEFAULT_COLOR;
    // Any team other than 0, spectators included, faces -x.
    const float facing = team == 0 ? 1.0f : -1.0f;
    p->orientation[0] = p->orientation_smooth[0] = facing;
    p->orientation[1] = p->orientation_smooth[1] = 0;
    p->orientation[2] = p->orientation_smooth[2] = 0;
    p->ammo_clip = weapon_default_clip(weapon);
    p->ammo_reserve = static_cast<uint32_t>(weapon_default_reserve(weapon));
}

void player_remove(uint8_t id) {
    Player* p = &players[id];
    p->alive = 0;
    p->connected = 0;
    p->score = 0;
}

uint32_t player_block_color(const Player* player) {
    const uint8_t* c = player->block_color;
    // Red lands in the lowest byte: (1, 2, 3) packs to 0x00030201.
    return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16;
}

const char* weapon_name(uint8_t weapon) {
    return weapon <= 2 ? weapon_info(weapon).name : nullptr;
}
