// Positional sound through OpenAL: the clips, the listener and the sources.
//
// Every played sound gets an OpenAL source of its own: fixed to the listener
// ("local", for interface and own-player sounds), at a point of the world, or
// following a player. The listener follows the camera. Positions, velocities
// and distances are scaled by SOUND_SCALE for OpenAL, and the linear clamped
// distance model fades each clip out at its own range. Without an audio device
// sound_enabled is 0 and every call returns at once. Main thread only, except
// that sound_sources has its own mutex.
#pragma once

#include "base/assets.h"
#include "base/containers.h"

#include <AL/alc.h>
#include <cstdint>
#include <vector>

inline constexpr float SOUND_SCALE = 0.6f;          // world units to OpenAL units
inline constexpr float SOUND_MIN_DISTANCE = 0.1f;   // blocks
inline constexpr float SOUND_LOCAL_DISTANCE = 2048; // OpenAL units, for listener-relative sources

struct Sound {
    uint32_t buffer;
    float min_distance; // blocks
    float max_distance; // blocks: the clip's range
};

struct SoundSource {
    uint32_t source;
    uint8_t local;  // 1: listener-relative
    int32_t player; // the player the sound follows, -1 none
};
static_assert(sizeof(SoundSource) == 12);

// Where the listener is and looks: the camera's position (blocks), velocity
// (blocks per second) and angles (Camera's pitch and yaw).
struct SoundListener {
    float pos[3];
    float velocity[3];
    float pitch, yaw;
};

// Where player id is now; false when the slot is not connected.
using SoundPlayerPose = bool (*)(int player, float pos[3], float velocity[3]);

// A decoded clip: mono 16-bit samples at the file's rate.
struct SoundPcm {
    std::vector<int16_t> samples;
    int rate = 0;
};

extern int sound_enabled;                      // 0: no device, every call is a no-op
extern Sound sounds[SOUND_CLIP_COUNT];         // by SoundClip
extern LockedArray<SoundSource> sound_sources; // the sources still playing

// Opens the default device and loads every clip of SOUND_ASSETS. Without a
// device or a context: a warning, sound_enabled = 0, no clip is read.
void sound_init();
// Makes a context on an opened device current (attributes may be null), sets
// the distance model and the listener gain for `volume` (0..10). On failure a
// warning and sound_enabled = 0. sound_init's second half; tests hand it a
// loopback device.
bool sound_open(ALCdevice* device, const ALCint* attributes, int volume);
// Sources, buffers, context and device released; sound_enabled back to 1.
void sound_close();

// Reads a WAV file as mono 16-bit: several channels are averaged per frame.
// False for a missing, truncated, malformed or empty file.
bool sound_decode(const char* path, SoundPcm* out);
// sound_decode into a new buffer with the clip's range; a file that does not
// decode ends the program with "Could not load sound <path>" and status 1.
void sound_load(Sound* sound, const char* path, float range);

// Plays clip (SoundClip) once. local = 1: fixed to the listener, the position
// ignored; else at world (x, y, z), following player 0..255 (-1 none). A sound
// OpenAL cannot give a source for is dropped.
void sound_create(int local, int clip, int player, float x, float y, float z);
// Once per frame: moves the listener, retires finished sources and those of
// players gone, and moves the sources that follow a player.
void sound_update(const SoundListener& listener, SoundPlayerPose pose);
// The listener gain for a volume of 0..10 (the volume keys, the settings menu
// and the configuration all end here).
void sound_volume(int volume);
