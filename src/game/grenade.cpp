/*
 * Turns grenade packets and local throws into entries of one list and advances them until their
 * fuse ends. A local throw fills a packet and goes through grenade_add like a server's grenade, so
 * both meet the same checks. The list holds world-frame values while packets and the shared motion
 * use the map frame, so a moving step converts there and back.
 */
#include "game/grenade.h"

#include "base/assets.h"
#include "base/log.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "world/map.h"

#include <cstdlib>

LockedArray<Grenade> grenades;
void (*effect_particle)(uint32_t color, const float pos[3], const float velocity[3], float size) = nullptr;

namespace {

constexpr int EXPLOSION_PARTICLES = 64;
constexpr uint32_t EXPLOSION_GREY = 0x505050;

// Uniform in [0, 1]: whatever the C library's RAND_MAX is.
float random_unit() { return float(rand()) / float(RAND_MAX); }

void explode(const Grenade* g) {
    // Below height 1 the grenade is in the bottom layer: it sounds like water, and its particles
    // take that column's colour at height 0.
    const bool water = g->pos[1] < 1;
    effects_sound(0, water ? SOUND_WATEREXPLODE : SOUND_EXPLODE, -1, g->pos[0], g->pos[1], g->pos[2]);
    const uint32_t color = water ? map_get(int(g->pos[0]), 0, int(g->pos[2])) : EXPLOSION_GREY;
    const float from[3] = {g->pos[0], g->pos[1] + 1.5f, g->pos[2]};
    for (int i = 0; i < EXPLOSION_PARTICLES; i++) {
        float d[3] = {random_unit() * 2 - 1, random_unit() * 2 - 1, random_unit() * 2 - 1};
        float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Three draws that each come out at the middle give a zero vector; a length of 1 then
        // avoids dividing by zero and leaves the particle at rest.
        if (len <= 0) len = 1;
        const float v[3] = {20 * d[0] / len, 20 * 1.5f * d[1] / len, 20 * d[2] / len};
        effects_particle(color, from, v, random_unit() * 0.4f + 0.1f);
    }
}

// A point is flipped about 63: height 10 becomes map z 53.
void to_map(const float world[3], float out[3]) {
    out[0] = world[0], out[1] = world[2], out[2] = 63 - world[1];
}

// A velocity only changes sign, since the 63 offset belongs to points: 2 upward becomes -2.
void to_map_vector(const float world[3], float out[3]) {
    out[0] = world[0], out[1] = world[2], out[2] = -world[1];
}

} // namespace

void grenade_init() { locked_array_init(&grenades, 32); }

bool grenade_add(const PacketGrenade& p) {
    if (!grenade_values_sane(p.pos, p.velocity, p.fuse)) {
        log_warn("Ignoring a grenade of player %d with a fuse or motion no grenade can have", p.player_id);
        return false;
    }
    Grenade g{};
    g.team = players[p.player_id].team;
    g.fuse = p.fuse;
    g.created = gamestate_clock();
    g.pos[0] = p.pos[0], g.pos[1] = 63 - p.pos[2], g.pos[2] = p.pos[1];
    g.velocity[0] = p.velocity[0], g.velocity[1] = -p.velocity[2], g.velocity[2] = p.velocity[1];
    // The list may be reached before start-up made it (tests, the fuzzer's dispatch).
    if (!grenades.data) grenade_init();
    // A server that floods grenades cannot grow the list without end; no real
    // game has this many in the air at once.
    if (grenades.count >= GRENADES_MAX) {
        log_warn("Ignoring a grenade: %d are in the air already", GRENADES_MAX);
        return false;
    }
    locked_array_add(&grenades, g);
    return true;
}

bool grenade_solid_vxl(const VxlMap* map, int mx, int my, int mz) {
    if (mz < 0) return false;
    if (mz == 63) mz = 62;
    if (mz > 62) return true;
    const int w = int(map->width), h = int(map->height);
    // One wrap is enough only within one map size of the edge: at width 512, -1 becomes 511 and
    // 512 becomes 0.
    if (mx < 0) mx += w;
    else if (mx >= w) mx -= w;
    if (my < 0) my += h;
    else if (my >= h) my -= h;
    return vxl_solid_at(map, uint32_t(mx), uint32_t(my), mz);
}

bool grenade_step(Grenade* g, float dt) {
    // The fuse is tested before the move, so an expiring grenade explodes where its last step left
    // it. Created at 10 with a fuse of 1.8, it goes off at the first step after 11.8.
    if (gamestate_clock() - g->created > g->fuse) {
        explode(g);
        return true;
    }
    float p[3], v[3];
    to_map(g->pos, p);
    to_map_vector(g->velocity, v);
    GrenadeBounce b = grenade_move(p, v, dt, [](int x, int y, int z) { return map_is_solid_wrapped(x, y, z) != 0; });
    g->pos[0] = p[0], g->pos[1] = 63 - p[2], g->pos[2] = p[1];
    g->velocity[0] = v[0], g->velocity[1] = -v[2], g->velocity[2] = v[1];
    if (b.sound) effects_sound(0, SOUND_GRENADEBOUNCE, -1, g->pos[0], g->pos[1], g->pos[2]);
    return false;
}

void grenade_step_all(float dt) {
    locked_array_walk(&grenades, [dt](Grenade& g) { return grenade_step(&g, dt); });
}

namespace {

// Callers must have checked that a grenade is left, because local_grenades is unsigned and would
// wrap from 0 to 255.
void throw_from(uint8_t player_id, float fuse, const float velocity[3], PacketGrenade* out) {
    *out = PacketGrenade{};
    out->player_id = player_id;
    out->fuse = fuse;
    to_map(players[player_id].pos, out->pos);
    to_map_vector(velocity, out->velocity);
    gamestate.local_grenades--;
    grenade_add(*out);
}

} // namespace

bool grenade_throw(uint8_t player_id, float now, PacketGrenade* out) {
    if (gamestate.local_grenades == 0) return false;
    Player* player = &players[player_id];
    // A pin pulled at 10 and released at 11.2 leaves 1.8 s.
    const float fuse = GRENADE_FUSE - (now - player->primary_time);
    float velocity[3] = {0, 0, 0};
    if (fuse != 0)
        for (int i = 0; i < 3; i++) velocity[i] = player->orientation[i] + player->velocity[i];
    throw_from(player_id, fuse, velocity, out);
    player->item_use_time = now;
    return true;
}

bool grenade_cook_off(uint8_t player_id, float now, PacketGrenade* out) {
    Player* player = &players[player_id];
    if (player->held_tool != TOOL_GRENADE || !(player->input_buttons & 1) ||
        now - player->primary_time <= GRENADE_FUSE || gamestate.local_grenades == 0)
        return false;
    const float still[3] = {0, 0, 0};
    throw_from(player_id, 0, still, out);
    // The restart gives the next grenade its own 3 s; without it, a button still held down would
    // set off another on the next call.
    player->primary_time = now;
    return true;
}
