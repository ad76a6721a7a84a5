// How the server moves its players: the client's own fixed-step movement rules
// run over a record the server keeps for every slot, driven by the keys and
// facing the client reports. Positions the client reports are taken only when
// they agree with that record; fall damage comes from it too.
//
// Positions in ServerPlayer are the map frame; the record inside is the world
// frame the rules work in. Time is seconds since the server started.
#pragma once

#include "game/movement.h"
#include "packets.h"
#include "server.h"
#include "server_map.h"

inline constexpr double SERVER_TICK_SECONDS = 1.0 / 60.0;
inline constexpr float SERVER_POSITION_REACH = 10.0f;    // blocks on every axis
inline constexpr float SERVER_POSITION_INTERVAL = 0.7f;  // seconds between accepted positions
inline constexpr float SERVER_FALL_HARMLESS = 0.58f;     // landing speed
inline constexpr int SERVER_FALL_DAMAGE_MAX = 100;

struct ServerMovement {
    Player body;
    float position_time = -1e9f; // when a reported position was last accepted
    uint32_t steps = 0;          // taken since the spawn; the log lines name them
};

// The fixed steps of one server: when its clock started and when the next step is due.
struct ServerPhysics {
    double epoch = 0;
    double next_tick = 0;
};

MovementMap server_movement_map(const ServerMap* map);

// A (re)spawn at the player's position and facing: alive, at rest.
void server_movement_spawn(ServerMovement* m, const ServerPlayer& info);

// The server put the player at info.pos: the record follows, at rest.
void server_movement_teleport(ServerMovement* m, const ServerPlayer& info);

// New key bits: crouching and standing up happen as the crouch bit changes
// (standing up can be refused under a ceiling, and the bit then stays set).
// Sets info->input_keys; a change is logged with the position, the step and the time now.
void server_movement_input(ServerMovement* m, ServerPlayer* info, uint8_t keys, const MovementMap& map,
                           float now);

// A position the client reports (map frame). Taken, into the record and info,
// when it lies within 10 blocks of the server's on every axis and 0.7 s or more
// after the last one taken (logged with the record's own position and step); false,
// with a log line, when the client must be corrected.
bool server_movement_position(ServerMovement* m, ServerPlayer* info, const float pos[3], float now);

// Damage of a landing at this speed: (v - 0.58)^2 x 4096 above 0.58, whole points.
int server_fall_damage(float landing_speed);

// One 1/60 s step of a living player on a team (spectators are left where
// they are), with the tool, buttons and facing of info; writes the new
// position into info. Returns the damage of a landing that hurt, else 0.
int server_movement_step(ServerMovement* m, ServerPlayer* info, const MovementMap& map, float now);
