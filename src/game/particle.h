// Short-lived things that fly and fall but never change the game: coloured
// particles (block debris, blood, explosion debris), spent casings, and the
// tracers that run from a gun to where its shot landed. Made by the hooks of
// game/effects.h, moved once per sub-step against the map, drawn by the world
// renderer under each array's mutex. Every array has a cap: at the cap a new
// element takes the oldest one's place, so a flood of shots cannot grow them.
#pragma once

#include "base/containers.h"
#include "game/camera.h"

#include <cstdint>

inline constexpr uint8_t PARTICLE_KIND_PARTICLE = 255; // casings are 0..2, the weapon

struct Particle {
    float pos[3];
    float velocity[3];    // blocks per second
    float orientation[3]; // casings: the shooter's facing at the shot
    uint8_t kind;         // PARTICLE_KIND_PARTICLE, or the casing's weapon
    float size;           // edge length (casings 0.1)
    float created;
    uint32_t color; // 0x00BBGGRR
};

struct Tracer {
    CameraHit hit; // where the shot lands, found when the tracer is made
    float start[3];
    float pos[3];
    float velocity[3]; // the position moves by velocity x 32 per second
    int weapon;
    float created;
};

inline constexpr int32_t PARTICLES_MAX = 2048;
inline constexpr int32_t CASINGS_MAX = 256;
inline constexpr int32_t TRACERS_MAX = 256;
inline constexpr float TRACER_LIFE = 0.5f; // seconds, when it hits nothing sooner
inline constexpr float CASING_SIZE = 0.1f;
inline constexpr uint32_t CASING_COLOR = 0xFFFF;

extern LockedArray<Particle> particles;
extern LockedArray<Particle> casings;
extern LockedArray<Tracer> tracers;

// The three arrays, empty; and the effect hooks pointed at the calls below.
void particles_init();
void particles_install_hooks();
// Empties every array (a new map).
void particles_clear();

// Adds under the array's mutex; at the cap the oldest element is replaced.
void particle_add(LockedArray<Particle>* array, int32_t cap, const Particle& p);
void tracer_push(const Tracer& t);

// 8 particles from (x, y, z) in random directions at speed, sizes 0.1 up to max_size.
void particle_burst(uint32_t color, float x, float y, float z, float speed, float max_size);
// 4 small particles of a removed block.
void particle_debris(uint32_t color, float x, float y, float z);
// One particle at pos flying with velocity (blocks per second), edge size: a
// grenade's blast.
void particle_spawn(uint32_t color, const float pos[3], const float velocity[3], float size);
void casing_add(int weapon, const float pos[3], const float velocity[3], const float orientation[3]);
// A tracer from 0.25 velocity ahead of (x, y, z); its landing point is the
// first block or player along the velocity within 128 blocks.
void tracer_add(int weapon, float x, float y, float z, float vx, float vy, float vz);

// One sub-step: particles and casings fall, bounce off the map and fade;
// tracers fly until they pass their landing point (an impact sound) or their
// life ends.
void particles_step(float dt);
void tracers_step(float dt);

// A tracer as the HUD's maps draw it: at world (x, z), turned by angle radians.
struct TracerMark {
    float x, z;
    float angle;
};
// The tracers now, at most max of them; returns the count.
int tracer_map_marks(TracerMark* out, int max);
