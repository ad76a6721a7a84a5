// What the simulation asks of the layers that make it heard and seen: sounds,
// particles, casings and tracers. The simulation calls these at the place the
// game's rules name; start-up points them at the sound module and the effect
// arrays. While one is null its effect is left out (tests, a machine without
// sound), and the rules run on unchanged.
#pragma once

#include <cstdint>

// A clip (SoundClip) played once: local = 1 fixed to the listener (position
// ignored), else at world (x, y, z); player 0..255 makes the sound follow that
// player, -1 none.
extern void (*effect_sound)(int local, int clip, int player, float x, float y, float z);

// 8 particles of colour (0x00BBGGRR) flying from (x, y, z) at speed, sizes
// up to max_size: blood and block hits.
extern void (*effect_particle_burst)(uint32_t color, float x, float y, float z, float speed, float max_size);
// 4 small particles of a removed block.
extern void (*effect_particle_debris)(uint32_t color, float x, float y, float z);
// A spent cartridge of the weapon thrown from pos with velocity, turned like orientation.
extern void (*effect_casing)(int weapon, const float pos[3], const float velocity[3], const float orientation[3]);
// A tracer of the weapon from (x, y, z) along velocity.
extern void (*effect_tracer)(int weapon, float x, float y, float z, float vx, float vy, float vz);

// The calls the simulation makes: each does nothing while its hook is null.
inline void effects_sound(int local, int clip, int player, float x, float y, float z) {
    if (effect_sound) effect_sound(local, clip, player, x, y, z);
}
