// Players and the small things of the world drawn from KV6 models: bodies
// posed from their records (game/player_pose.h), the held tool and a carried
// intel, dead bodies, name tags for spectators, the first-person view model;
// particles, casings, tracers and grenades. Drawing writes each player's
// muzzle point (gun_pos, gun_dir). Main thread only, inside the world pass.
#pragma once

#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"

#include <cglm/cglm.h>

#include <cstdint>

struct Tesselator;

// One player (the local one through player_render_local).
void player_render(Player* player, int id);
// An id no player slot has: a figure drawn from a record of its own.
inline constexpr int PLAYER_RENDER_NO_SLOT = 256;
// player_render with the whole figure moved by placement first, for figures
// shown outside the world (the team choice's soldiers).
void player_render_placed(Player* player, int id, const mat4 placement);
// The local player's own model with the view-model eye height, in first person
// drawn in front of everything and a little lower.
void player_render_local();
// Whether the active screen shows the local player's own model (the frame
// sets it from the screen before the world pass).
extern bool players_draw_local;
// The world pass's players: the local one when draw_local, then every other
// connected, non-spectator player in the frustum and within render distance.
void players_render(bool draw_local);

// A particle's cube into the shared particle Tesselator (float quads).
void particle_draw(const Particle& particle, Tesselator* t);
void casing_draw(const Particle& casing);
void tracer_draw(const Tracer& tracer);
// A grenade spinning with its velocity, in its thrower's team colour.
void grenade_draw(const Grenade& grenade);
// Particles (one draw), casings, tracers and grenades, each under its array's mutex.
void effects_draw();
