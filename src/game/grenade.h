// Grenades in flight: thrown by the local player or announced by the server,
// moved in the fixed 1/60 s step, bouncing off blocks, exploding when their
// fuse ends. The client only shows grenades; the server reports what they did.
//
// The motion works in the map frame over any solid test, so the local server
// moves its grenades with the very same code.
#pragma once

#include "base/containers.h"
#include "packets.h"
#include "vxl.h"

#include <cmath>
#include <cstdint>

struct Grenade {
    uint8_t team;      // of the thrower when the grenade was added
    float fuse;        // seconds from creation to explosion
    float created;     // gamestate_clock time
    float pos[3];      // world frame
    float velocity[3]; // world frame; the position advances by velocity x 32 x dt
};

inline constexpr float GRENADE_FUSE = 3.0f;         // a grenade cooks off in the hand after this
inline constexpr float GRENADE_BOUNCE_KEEP = 0.36f; // of the speed after a bounce
inline constexpr float GRENADE_SOUND_SPEED = 0.1f;  // a bounce is heard above this speed

extern LockedArray<Grenade> grenades;

// One particle of colour (0x00BBGGRR) at pos flying with velocity (blocks per
// second), edge size: explosions and breaking debris. The particle module
// points it at its array; while null the particles are left out.
extern void (*effect_particle)(uint32_t color, const float pos[3], const float velocity[3], float size);
inline void effects_particle(uint32_t color, const float pos[3], const float velocity[3], float size) {
    if (effect_particle) effect_particle(color, pos, velocity, size);
}

void grenade_init();
// A grenade from a PacketGrenade (map frame). Values no grenade can have (not
// finite, far off the map, fuse beyond a minute) are logged and dropped.
bool grenade_add(const PacketGrenade& packet);
// At most this many fly at once; more are dropped.
inline constexpr int GRENADES_MAX = 1024;
// The fixed step: moves every grenade and removes those that exploded.
void grenade_step_all(float dt);
// One step; true when the grenade exploded.
bool grenade_step(Grenade* grenade, float dt);

// The local player's throws, for the tool code to send. Each adds the grenade
// here, takes one from local_grenades and fills the packet to send; false
// (and nothing done) with none left.
// grenade_throw is the release of the primary button: the fuse is what is
// left of 3 s since the pin was pulled (primary_time), the grenade leaves the
// player's position with orientation + velocity (at rest when the fuse is
// exactly 0), and item_use_time becomes now.
// grenade_cook_off is the grenade held past 3 s: while the grenade tool is
// held with the primary button down and primary_time is more than 3 s ago,
// it goes off in the hand (fuse 0, at rest) and primary_time restarts.
bool grenade_throw(uint8_t player_id, float now, PacketGrenade* out);
bool grenade_cook_off(uint8_t player_id, float now, PacketGrenade* out);

// ------------------------------------------------------------ the motion

struct GrenadeBounce {
    bool bounced;
    bool sound; // fast enough to be heard
};

// The grenade's view of a store without a lock: above the map is air, the
// bottom layer counts as the one above it, deeper is solid, x and y outside
// the map are wrapped once.
bool grenade_solid_vxl(const VxlMap* map, int mx, int my, int mz);

// One step of a grenade in the map frame (z down): gravity, then the move, or
// a bounce that reflects at most the one component whose cell change met the
// block, and keeps 36 % of the speed.
template <typename Solid> GrenadeBounce grenade_move(float p[3], float v[3], float dt, Solid&& solid) {
    v[2] += dt;
    float n[3] = {p[0] + v[0] * 32 * dt, p[1] + v[1] * 32 * dt, p[2] + v[2] * 32 * dt};
    const int c[3] = {int(std::floor(n[0])), int(std::floor(n[1])), int(std::floor(n[2]))};
    if (!solid(c[0], c[1], c[2])) {
        p[0] = n[0], p[1] = n[1], p[2] = n[2];
        return {false, false};
    }
    const int o[3] = {int(std::floor(p[0])), int(std::floor(p[1])), int(std::floor(p[2]))};
    bool sound = std::fabs(v[0]) > GRENADE_SOUND_SPEED || std::fabs(v[1]) > GRENADE_SOUND_SPEED ||
                 std::fabs(v[2]) > GRENADE_SOUND_SPEED;
    if (c[2] != o[2] && ((c[0] == o[0] && c[1] == o[1]) || !solid(c[0], c[1], o[2])))
        v[2] = -v[2];
    else if (c[0] != o[0] && ((c[1] == o[1] && c[2] == o[2]) || !solid(o[0], c[1], c[2])))
        v[0] = -v[0];
    else if (c[1] != o[1] && ((c[0] == o[0] && c[2] == o[2]) || !solid(c[0], o[1], c[2])))
        v[1] = -v[1];
    for (int i = 0; i < 3; i++) v[i] *= GRENADE_BOUNCE_KEEP;
    return {true, sound};
}

// Whether a position and velocity (map frame) and fuse can be simulated.
inline bool grenade_values_sane(const float pos[3], const float velocity[3], float fuse) {
    for (int i = 0; i < 3; i++)
        if (!(std::fabs(pos[i]) <= 4096) || !(std::fabs(velocity[i]) <= 64)) return false;
    return fuse <= 60 && std::isfinite(fuse);
}
