// The server's grenades: which throws it takes, their flight (the clients'
// own motion code over the server's map), and what a blast does to the map
// and to the players near it. Map frame throughout. The grenades a player
// has left and the damage a blast does are the combat rules' (ServerPlayer).
#pragma once

#include "packets.h"
#include "server_map.h"

#include <cstdint>
#include <vector>

inline constexpr float SERVER_GRENADE_MAX_FUSE = 3.0f;
inline constexpr float SERVER_GRENADE_MAX_SPEED = 2.0f;   // relative to the thrower
inline constexpr float SERVER_GRENADE_MAX_OFFSET = 10.0f; // blocks from the thrower's position
inline constexpr float SERVER_GRENADE_RANGE = 16.0f;      // blocks on every axis

struct ServerGrenade {
    uint8_t thrower;
    double created;   // seconds_now() at the throw
    int steps;        // 1/60 s steps made since created
    float fuse;
    float pos[3];
    float velocity[3];
};

struct ServerGrenades {
    std::vector<ServerGrenade> flying;
};

// Judges a throw by a living player at thrower_pos moving with
// thrower_velocity, who has *stock grenades left (one is taken). False when it
// is dropped (no grenade left, values no
// grenade can have); otherwise *out is the throw as the server takes it: fuse
// at most 3 s, velocity relative to the thrower at most 2 long, a position
// more than 10 blocks off replaced by the thrower's. The grenade is added.
bool server_grenade_throw(ServerGrenades* g, uint8_t* stock, const PacketGrenade& in, const float thrower_pos[3],
                          const float thrower_velocity[3], double now, PacketGrenade* out);

// Moves every grenade up to now; those whose fuse ended are moved to *exploded.
void server_grenades_step(ServerGrenades* g, const ServerMap* map, double now, std::vector<ServerGrenade>* exploded);

// The damage a blast at `at` does to a player at `target`: 4096 / d^2, at most
// 100, for a target within 16 blocks on every axis with no solid cell on the
// line between; else 0.
int server_grenade_damage(const ServerMap* map, const float at[3], const float target[3]);

// The cell a grenade at pos blasts.
void server_grenade_cell(const float pos[3], int32_t out[3]);
