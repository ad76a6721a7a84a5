#include "server_grenade.h"

#include "game/grenade.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double STEP = 1.0 / 60.0;

float length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// True when no solid cell lies strictly between the two points: the cells a
// walk along the segment enters, the end cells left out (the grenade may rest
// against a block, a player stands in air).
bool clear_line(const ServerMap* map, const float a[3], const float b[3]) {
    float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    int cell[3], end[3], step[3];
    float next[3], delta[3];
    for (int i = 0; i < 3; i++) {
        cell[i] = int(std::floor(a[i]));
        end[i] = int(std::floor(b[i]));
        step[i] = d[i] > 0 ? 1 : -1;
        if (d[i] == 0) {
            next[i] = delta[i] = INFINITY;
            continue;
        }
        float boundary = d[i] > 0 ? float(cell[i] + 1) : float(cell[i]);
        next[i] = (boundary - a[i]) / d[i];
        delta[i] = float(step[i]) / d[i];
    }
    // At most one cell per block crossed on each axis.
    int left = std::abs(end[0] - cell[0]) + std::abs(end[1] - cell[1]) + std::abs(end[2] - cell[2]);
    for (; left > 0; left--) {
        int axis = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        if (next[axis] > 1) break;
        cell[axis] += step[axis];
        next[axis] += delta[axis];
        if (cell[0] == end[0] && cell[1] == end[1] && cell[2] == end[2]) break;
        if (server_map_solid(map, cell[0], cell[1], cell[2])) return false;
    }
    return true;
}

} // namespace

bool server_grenade_throw(ServerGrenades* g, uint8_t* stock, const PacketGrenade& in, const float thrower_pos[3],
                          const float thrower_velocity[3], double now, PacketGrenade* out) {
    if (*stock == 0 || !finite3(in.pos) || !finite3(in.velocity) || !std::isfinite(in.fuse))
        return false;
    *out = in;
    out->fuse = std::clamp(in.fuse, 0.0f, SERVER_GRENADE_MAX_FUSE);
    float relative[3] = {in.velocity[0] - thrower_velocity[0], in.velocity[1] - thrower_velocity[1],
                         in.velocity[2] - thrower_velocity[2]};
    float speed = length3(relative);
    if (speed > SERVER_GRENADE_MAX_SPEED)
        for (int i = 0; i < 3; i++) out->velocity[i] = thrower_velocity[i] + relative[i] * SERVER_GRENADE_MAX_SPEED / speed;
    float offset[3] = {in.pos[0] - thrower_pos[0], in.pos[1] - thrower_pos[1], in.pos[2] - thrower_pos[2]};
    if (length3(offset) > SERVER_GRENADE_MAX_OFFSET)
        for (int i = 0; i < 3; i++) out->pos[i] = thrower_pos[i];
    if (!grenade_values_sane(out->pos, out->velocity, out->fuse)) return false;
    (*stock)--;
    ServerGrenade flying{in.player_id, now, 0, out->fuse, {}, {}};
    std::copy(out->pos, out->pos + 3, flying.pos);
    std::copy(out->velocity, out->velocity + 3, flying.velocity);
    g->flying.push_back(flying);
    return true;
}

void server_grenades_step(ServerGrenades* g, const ServerMap* map, double now, std::vector<ServerGrenade>* exploded) {
    auto solid = [map](int x, int y, int z) { return grenade_solid_vxl(&map->vxl, x, y, z); };
    for (size_t i = 0; i < g->flying.size();) {
        ServerGrenade& f = g->flying[i];
        bool done = false;
        // As on the client, a step whose time is past the fuse explodes
        // instead of moving. The time is counted in whole steps, so a fuse
        // that is a whole number of steps ends exactly there.
        while (!done && f.created + (f.steps + 1) * STEP <= now) {
            f.steps++;
            if (f.steps * STEP > double(f.fuse)) done = true;
            else grenade_move(f.pos, f.velocity, float(STEP), solid);
        }
        if (!done) {
            i++;
            continue;
        }
        exploded->push_back(f);
        g->flying[i] = g->flying.back();
        g->flying.pop_back();
    }
}

int server_grenade_damage(const ServerMap* map, const float at[3], const float target[3]) {
    float d[3] = {target[0] - at[0], target[1] - at[1], target[2] - at[2]};
    for (float c : d)
        if (!(std::fabs(c) <= SERVER_GRENADE_RANGE)) return 0;
    if (!clear_line(map, at, target)) return 0;
    float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (d2 * 100 <= 4096) return 100;
    return int(4096 / d2);
}

void server_grenade_cell(const float pos[3], int32_t out[3]) {
    for (int i = 0; i < 3; i++) out[i] = int32_t(std::floor(pos[i]));
}
