/*
 * Simulates short-lived particles, casings and tracers in three mutex-guarded arrays. Spawn calls
 * stamp each element with the game clock and pass it to add_capped, which appends it or overwrites
 * the oldest. The step functions then walk the arrays, moving each element and dropping those that
 * faded, landed or ran out of time. Particles and casings share one motion routine that tests the
 * map as they go, while a tracer's landing point is found once at creation and later compared with
 * the distance flown. particles_init has to run before the arrays are used, and
 * particles_install_hooks connects the effect hooks to the spawn calls.
 */
#include "game/particle.h"

#include "base/assets.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/grenade.h"
#include "world/map.h"

#include <cmath>
#include <cstdlib>

LockedArray<Particle> particles;
LockedArray<Particle> casings;
LockedArray<Tracer> tracers;

namespace {

constexpr int32_t INITIAL_CAPACITY = 256;
constexpr float GRAVITY = 32.0f;
// The sign turns the blocked velocity component around and the size keeps 60% of it, before the
// further slowing in particle_move.
constexpr float BOUNCE = -0.6f;
constexpr float TRACER_RANGE = 128.0f;

float random_unit() {
    return static_cast<float>(rand()) / static_cast<float>(RAND_MAX);
}

// Draws a point in the cube from -1 to 1 and scales it to unit length. A zero vector is drawn
// again, since dividing by its length would give NaN.
void random_direction(float out[3]) {
    float len;
    do {
        for (int i = 0; i < 3; i++) out[i] = random_unit() * 2 - 1;
        len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    } while (len == 0);
    for (int i = 0; i < 3; i++) out[i] /= len;
}

// World cell (x, y, z) by truncation toward zero, as the motion rules name it.
bool cell_solid(float x, float y, float z) {
    // World y points up and map z points down, so world layer 0 is map layer MAP_SIZE_Y - 1.
    // Truncation also puts -0.5 in cell 0, not -1.
    int cx = static_cast<int>(x), cy = static_cast<int>(y), cz = static_cast<int>(z);
    return map_is_solid(cx, cz, MAP_SIZE_Y - 1 - cy);
}

// Bounces, slows and moves one particle or casing; false when it faded away.
bool particle_move(Particle& p, float now, float dt) {
    // The size shrinks linearly with age and would reach zero at 2 s. A casing of size 0.1 goes
    // once the factor falls below 0.1, after about 1.8 s.
    if ((1 - (now - p.created) * 0.5f) * p.size < 0.01f) return false;
    float* v = p.velocity;
    // Gravity is skipped when the cell just under the lower edge is solid, so a resting piece does
    // not gather speed. At dt 1/60 and size 0.1 the probe is about 0.059 below the centre.
    if (!cell_solid(p.pos[0], p.pos[1] - GRAVITY * dt * dt - p.size / 2, p.pos[2]) && p.pos[1] != 0)
        v[1] -= GRAVITY * dt;
    float d[3] = {v[0] * dt, v[1] * dt, v[2] * dt};
    bool hit = false;
    // The axes are tested in turn, each from the position the earlier ones allow. A blocked axis
    // gets no movement this step and its reversed velocity acts from the next one, so sliding
    // along a wall still works.
    if (cell_solid(p.pos[0] + d[0], p.pos[1], p.pos[2])) v[0] *= BOUNCE, d[0] = 0, hit = true;
    if (cell_solid(p.pos[0] + d[0], p.pos[1] + d[1], p.pos[2])) v[1] *= BOUNCE, d[1] = 0, hit = true;
    if (cell_solid(p.pos[0] + d[0], p.pos[1] + d[1], p.pos[2] + d[2])) v[2] *= BOUNCE, d[2] = 0, hit = true;
    if (hit) {
        // Both damping factors are fitted to the step length: at dt 1/60 a hit keeps about 0.962
        // of the speed on all axes, free flight about 0.985.
        float g = (2.55114f * dt - 2.30093f) * dt + 0.999991f;
        for (int i = 0; i < 3; i++) {
            v[i] *= g;
            // Components under 1 block per second become zero. A fall at 1.6 rebounds at 0.96, is
            // damped to about 0.92 and stops.
            if (std::trunc(v[i]) == 0) v[i] = 0; // slow bounces end: it lies still
        }
    } else {
        float a = (0.413432f * dt - 0.916185f) * dt + 1;
        for (int i = 0; i < 3; i++) v[i] *= a;
    }
    for (int i = 0; i < 3; i++) p.pos[i] += d[i];
    return true;
}

template <typename T> void add_capped(LockedArray<T>* array, int32_t cap, const T& element) {
    {
        std::lock_guard lock(array->mutex);
        if (array->count >= cap && array->count > 0) {
            int32_t oldest = 0;
            // A linear scan for the smallest creation time; on a tie the lower index is replaced.
            for (int32_t i = 1; i < array->count; i++)
                if (array->data[i].created < array->data[oldest].created) oldest = i;
            array->data[oldest] = element;
            return;
        }
    }
    locked_array_add(array, element);
}

} // namespace

void particles_init() {
    locked_array_init(&particles, INITIAL_CAPACITY);
    locked_array_init(&casings, INITIAL_CAPACITY);
    locked_array_init(&tracers, INITIAL_CAPACITY);
}

void particles_install_hooks() {
    effect_particle_burst = particle_burst;
    effect_particle_debris = particle_debris;
    effect_casing = casing_add;
    effect_tracer = tracer_add;
    effect_particle = particle_spawn;
}

void particles_clear() {
    // Resetting the count is enough to empty an array. Each mutex is released before the next is
    // taken, so no two are held together.
    for (LockedArray<Particle>* a : {&particles, &casings}) {
        std::lock_guard lock(a->mutex);
        a->count = 0;
    }
    std::lock_guard lock(tracers.mutex);
    tracers.count = 0;
}

void particle_add(LockedArray<Particle>* array, int32_t cap, const Particle& p) {
    add_capped(array, cap, p);
}
void tracer_push(const Tracer& t) {
    add_capped(&tracers, TRACERS_MAX, t);
}

void particle_burst(uint32_t color, float x, float y, float z, float speed, float max_size) {
    float now = gamestate_clock();
    for (int i = 0; i < 8; i++) {
        Particle p{};
        p.pos[0] = x, p.pos[1] = y, p.pos[2] = z;
        random_direction(p.velocity);
        for (float& c : p.velocity) c *= speed;
        p.kind = PARTICLE_KIND_PARTICLE;
        // With max_size 0.4 the sizes run from 0.1 to 0.4.
        p.size = random_unit() * (max_size - 0.1f) + 0.1f;
        p.created = now;
        p.color = color;
        particle_add(&particles, PARTICLES_MAX, p);
    }
}

void particle_debris(uint32_t color, float x, float y, float z) {
    float now = gamestate_clock();
    for (int i = 0; i < 4; i++) {
        Particle p{};
        p.pos[0] = x, p.pos[1] = y, p.pos[2] = z;
        random_direction(p.velocity);
        for (float& c : p.velocity) c *= 2.5f;
        p.kind = PARTICLE_KIND_PARTICLE;
        p.size = random_unit() * 0.15f + 0.1f;
        p.created = now;
        p.color = color;
        particle_add(&particles, PARTICLES_MAX, p);
    }
}

void particle_spawn(uint32_t color, const float pos[3], const float velocity[3], float size) {
    Particle p{};
    for (int i = 0; i < 3; i++) {
        p.pos[i] = pos[i];
        p.velocity[i] = velocity[i];
    }
    p.kind = PARTICLE_KIND_PARTICLE;
    p.size = size;
    p.created = gamestate_clock();
    p.color = color;
    particle_add(&particles, PARTICLES_MAX, p);
}

void casing_add(int weapon, const float pos[3], const float velocity[3], const float orientation[3]) {
    // The range check also protects the kind field: -1 cast to uint8_t would become 255, which is
    // PARTICLE_KIND_PARTICLE.
    if (weapon < 0 || weapon > 2) return;
    Particle p{};
    for (int i = 0; i < 3; i++) {
        p.pos[i] = pos[i];
        p.velocity[i] = velocity[i];
        p.orientation[i] = orientation[i];
    }
    p.kind = static_cast<uint8_t>(weapon);
    p.size = CASING_SIZE;
    p.created = gamestate_clock();
    p.color = CASING_COLOR;
    particle_add(&casings, CASINGS_MAX, p);
}

void tracer_add(int weapon, float x, float y, float z, float vx, float vy, float vz) {
    if (weapon < 0 || weapon > 2) return;
    float len = std::sqrt(vx * vx + vy * vy + vz * vz);
    // Written as a negation so that NaN fails too; a zero or infinite length would spoil the unit
    // direction passed to camera_hit.
    if (!(len > 0) || !std::isfinite(len)) return;
    Tracer t{};
    const float v[3] = {vx, vy, vz};
    const float s[3] = {x + vx * 0.25f, y + vy * 0.25f, z + vz * 0.25f};
    // The ray starts at the tracer's own start point, so hit.distance can be compared directly
    // with the distance flown from there.
    camera_hit(&t.hit, -1, s[0], s[1], s[2], vx / len, vy / len, vz / len, TRACER_RANGE);
    for (int i = 0; i < 3; i++) {
        t.start[i] = t.pos[i] = s[i];
        t.velocity[i] = v[i];
    }
    t.weapon = weapon;
    t.created = gamestate_clock();
    tracer_push(t);
}

void particles_step(float dt) {
    float now = gamestate_clock();
    locked_array_walk(&particles, [&](Particle& p) { return !particle_move(p, now, dt); });
    locked_array_walk(&casings, [&](Particle& p) { return !particle_move(p, now, dt); });
}

void tracers_step(float dt) {
    float now = gamestate_clock();
    locked_array_walk(&tracers, [&](Tracer& t) {
        float d[3] = {t.pos[0] - t.start[0], t.pos[1] - t.start[1], t.pos[2] - t.start[2]};
        float travelled2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        bool hits = t.hit.type != CAMERA_HIT_NONE;
        // Squared lengths avoid a square root. The position tested is the one left by the previous
        // step, so a tracer may overshoot its landing point by up to one step before it is
        // removed.
        if (!hits || travelled2 <= t.hit.distance * t.hit.distance) {
            if (now - t.created < TRACER_LIFE) {
                // A velocity of length 1 moves 32 blocks per second, about 0.53 per 1/60 s step.
                for (int i = 0; i < 3; i++) t.pos[i] += t.velocity[i] * 32 * dt;
                return false;
            }
            // A tracer that runs out of time before reaching its hit still sounds, at its current
            // position; one with no hit ends silently.
            if (hits) effects_sound(0, SOUND_IMPACT, -1, t.pos[0], t.pos[1], t.pos[2]);
            return true;
        }
        effects_sound(0, SOUND_IMPACT, -1, t.pos[0], t.pos[1], t.pos[2]);
        return true;
    });
}

int tracer_map_marks(TracerMark* out, int max) {
    std::lock_guard lock(tracers.mutex);
    int n = 0;
    for (int32_t i = 0; i < tracers.count && n < max; i++) {
        const Tracer& t = tracers.data[i];
        // Flight along +x gives -1.57075, a quarter turn, and flight along +z about -3.1415.
        out[n++] = TracerMark{t.pos[0], t.pos[2], -1.57075f - std::atan2(t.velocity[2], t.velocity[0])};
    }
    return n;
}
