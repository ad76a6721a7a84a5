// Player movement on the client: the local player's input step once per
// sub-step (keys, crouching, the automatic tool switch, the eye the camera
// looks from, facing), the fixed 1/60 s movement step of every connected
// slot against the client's map, and the smoothing of remote players' facing.
// The rules themselves are movement.h's; this module feeds them the global
// records and plays what they report. Main thread only.
#pragma once

#include "game/movement.h"

// The local player's input step of dt seconds (camera mode 1 only): sets its
// key and button bits (the buttons as the tools saw them go down and up),
// crouches and stands up, switches away from an empty tool (tools_auto_switch),
// puts the camera at its eye and turns its facing toward the camera's.
void player_local_step(float dt);

// One 1/60 s step for every connected slot, in id order, with its jump,
// landing and footstep sounds. The map is read under one hold of its lock.
void player_physics_tick();

// Remote players' smoothed facing follows their reported one over dt seconds.
void player_smooth_remote(float dt);

// The client's map as the movement rules see it. The caller holds map_lock
// (shared) while it is used.
MovementMap physics_client_map();
