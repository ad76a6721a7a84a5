// The fixed-step movement rules of one player record, shared by the client and
// the local server: walking, jumping, falling, climbing one-block steps,
// crouching and standing up, and the falling bodies of dead players.
//
// Nothing here reads a global: a step sees one Player, the map through the
// solid test it is given and the time it is told. Records keep the world frame
// (x, y up, z); the step works in the map frame (x, y horizontal, z down) and
// converts at its ends.
#pragma once

#include "game/player.h"

inline constexpr float MOVEMENT_DT = 0.016666668f; // one step: 1/60 s

// The map as the step sees it. solid is asked only about cells inside the
// map (map frame: x, y in [0, 512), z in [0, 64)).
struct MovementMap {
    int (*solid)(const void* map, int x, int y, int z);
    const void* map;
};

// What a step did that others hear or pay for.
struct MovementEvents {
    bool jumped;
    bool climbed;
    // Set on a landing from above 0.24 (the speed after gravity), with the clip
    // to play; 0 and -1 otherwise.
    float landing_speed;
    int landing_sound; // SoundClip
    // A footstep is due: one of the four wade or footstep clips (by wade).
    bool footstep;
};

// The clip test of a map-frame point: true when it is blocked. Outside the map
// horizontally is blocked, above the top is free, the bottom layer counts as
// the one above it.
bool movement_clip(const MovementMap& map, float x, float y, float z);

// One 1/60 s step of a connected player at time now: the movement rules for a
// living player, the falling body for a dead one.
MovementEvents movement_step(Player* p, const MovementMap& map, float now);

// The world-frame box test of the falling bodies: true if a solid block
// overlaps or touches it.
bool movement_box_collides(const MovementMap& map, const float min[3], const float max[3]);

// Crouching: on the ground the body drops 0.9 (pos and eye_pos); in the air it
// only tucks its legs. Sets the crouch bit.
void movement_crouch(Player* p);

enum StandUp { STAND_UP_REFUSED, STAND_UP_IN_PLACE, STAND_UP_RAISED };
// Standing up from a crouch: in the air with room below the feet in place, else
// with room above the head rising 0.9; otherwise the player stays crouched.
// Clears the crouch bit unless refused.
StandUp movement_stand_up(Player* p, const MovementMap& map);
