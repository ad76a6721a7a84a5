/*
 * Defines the effect hooks as null, so an effect asked for before start-up has assigned its hook
 * is left out instead of called.
 */
#include "game/effects.h"

void (*effect_sound)(int local, int clip, int player, float x, float y, float z) = nullptr;
void (*effect_particle_burst)(uint32_t color, float x, float y, float z, float speed, float max_size) = nullptr;
void (*effect_particle_debris)(uint32_t color, float x, float y, float z) = nullptr;
void (*effect_casing)(int weapon, const float pos[3], const float velocity[3], const float orientation[3]) = nullptr;
void (*effect_tracer)(int weapon, float x, float y, float z, float vx, float vy, float vz) = nullptr;
