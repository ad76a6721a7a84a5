// Every player, local and remote, in one fixed array indexed by the protocol's
// player id, and the extra simulation and view state of the local player.
// Records keep the world frame (x, y up, z); the local inventory lives in
// GameState.
#pragma once

#include "packets.h"

#include <cstdint>

inline constexpr int PLAYERS_MAX = 256;
inline constexpr int PLAYER_NAME_SIZE = 17; // 16 characters and a terminator

// A record's team: 0, 1, or this for a spectator (the wire's -1). Tools,
// weapons and the input bits are the wire codec's TOOL_*, WEAPON_*, INPUT_*
// and BUTTON_* values.
inline constexpr uint8_t TEAM_SPECTATOR = 255;

inline constexpr uint8_t ITEM_ANIM_SPADE_HIT = 1; // 0.2 s
inline constexpr uint8_t ITEM_ANIM_DIG = 2;       // 1 s

struct Player {
    char name[PLAYER_NAME_SIZE];
    float pos[3];                // physics reference point
    float orientation[3];        // facing, unit vector
    float orientation_smooth[3]; // facing smoothed for views and rendering
    float gun_pos[3];            // muzzle point, written by player rendering
    float gun_dir[3];            // gun axis offset, written by player rendering
    float remote_last_shot;
    int32_t ammo_clip;     // remote players; the local count is GameState's
    uint32_t ammo_reserve; // remote players
    float item_anim_start;
    uint8_t spade_armed;
    uint8_t item_anim_kind;
    int32_t score; // kills
    uint8_t team;  // 0, 1 or TEAM_SPECTATOR
    uint8_t weapon;
    uint8_t held_tool;
    uint8_t alive;
    uint8_t connected; // the slot is in use
    float item_use_time;
    float item_ready_time; // the gun may fire 0.5 s after this
    float item_lowered_time;
    uint8_t item_lowered;
    uint8_t block_color[3]; // r, g, b
    uint8_t input_keys;
    uint8_t input_buttons;
    float primary_time;
    float secondary_time;
    uint8_t jump; // a jump is requested for the next physics step
    uint8_t airborne;
    uint8_t wade; // standing in the lowest layers
    float climb_time;
    float velocity[3]; // displacement per second / 32
    float eye_pos[3];  // pos with step-up smoothing applied
    float step_sound_time;
    float walk_phase_time;
    uint8_t walk_phase;
};

struct LocalPlayer {
    float reload_start; // the reload, or the current shotgun shell
    float last_shot;
    float view_eye_y; // eye height of the first-person view model
};

extern Player players[PLAYERS_MAX];
extern LocalPlayer local_player;

inline constexpr uint8_t PLAYER_DEFAULT_COLOR = 111; // all three channels of a new player's block

// Empties every slot (a new map, start-up).
void player_reset_all();

// Fills slot id for a player who (re)spawns at world position pos: name cut to
// 16 characters, team, weapon and position as given, holding the gun, alive,
// at rest, grey block colour, facing +x on team 0 and -x otherwise, and the
// weapon's full magazine and reserve.
void player_create(uint8_t id, const char* name, uint8_t team, uint8_t weapon, const float pos[3]);

// Frees slot id.
void player_remove(uint8_t id);

// Packs a record's block colour as 0x00BBGGRR.
uint32_t player_block_color(const Player* player);

// "Rifle", "SMG", "Shotgun"; null for a number above 2.
const char* weapon_name(uint8_t weapon);
