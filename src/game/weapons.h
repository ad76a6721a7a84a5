// The three guns: their table, the reproducible spread, recoil, and one shot
// of the local player or (for its effects only) of a remote one. Main thread only.
#pragma once

#include <cstdint>

struct Player;

struct Weapon {
    const char* name;       // "Rifle", "SMG", "Shotgun"
    float shot_interval;    // seconds between shots
    int magazine;
    int reserve;
    int block_damage;       // per hit
    float spread;
    int pellets;            // hit tests per shot
    float recoil_h, recoil_v;
    int shoot_sound, reload_sound; // SoundClip
    float destroy_interval; // servers drop block destroys of this gun that come sooner
};

// Rifle, SMG, shotgun; a weapon number above 2 reads the rifle's row.
const Weapon& weapon_info(uint8_t weapon);

// ---------------------------------------------------------------- spread

// The spread generator's state: 32 bits, 1 at start. Only spread draws from it,
// so a shot sequence is the same on every run.
extern uint32_t weapon_spread_state;
// One draw: state = state * 214013 + 2531011, then bits 16..30.
int weapon_spread_draw();
// direction plus the player's weapon spread, two draws per component in the
// order x, y, z; halved while aiming, halved again when crouched (not the shotgun).
void weapon_spread(const Player* player, const float direction[3], float out[3]);

// ---------------------------------------------------------------- recoil

struct RecoilInput {
    uint8_t weapon;
    uint32_t ms;        // the shot's time in whole milliseconds
    bool moving;        // a movement bit is set
    bool aiming;
    bool airborne;
    bool crouched;
    float orientation_y;
};
// Kicks yaw and pitch: the horizontal part swings with bits 0..9 of ms, the
// vertical is the weapon's; doubled when moving without aiming, doubled in the
// air or else halved crouched. Pitch stays in [0.005, 3.14], yaw in [0, 6.283).
void weapon_recoil(const RecoilInput& in, float* yaw, float* pitch);

// ---------------------------------------------------------------- shots

struct CameraHit;

// Hit-box offsets of blood above a target's eye height, by body part.
float weapon_blood_offset(int body_part);
// Blood on the player a hit found, at the part that was hit.
void weapon_blood(const CameraHit& hit);

// One shot of the local player in first person, at time now: each pellet's hit
// test, block damage and destroy requests, hits reported, tracers, then recoil
// on the camera, the shot sound and a casing.
void weapon_shoot(float now);
// A remote player's shot shown from its button bits: sound, tracer, casing,
// debris and blood; nothing is sent and nothing is damaged.
void weapon_remote_shot(int id, float now);
