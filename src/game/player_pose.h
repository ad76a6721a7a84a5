// How a player stands in the world: the model frames of head, torso, legs and
// arms built from the Player record, the fixed body-part boxes that shots are
// tested against, the tool animations and the muzzle point. Pure arithmetic
// on cglm matrices, shared by the player renderer (which draws the loaded
// models in these frames) and the ray casts (which test the boxes), so a
// player is hit where it is drawn. Main thread only.
#pragma once

#include "game/camera.h"
#include "game/player.h"

#include <cglm/cglm.h>

// A body-part box in its part's model frame, in voxels of HITBOX_SCALE:
// x from -px to sx - px, height from -pz to sz - pz, z from -py to sy - py.
struct HitBox {
    float px, py, pz;
    int sx, sy, sz;
};
inline constexpr float HITBOX_SCALE = 0.1f;

enum HitBoxId {
    HITBOX_HEAD,
    HITBOX_TORSO,
    HITBOX_TORSO_CROUCHED,
    HITBOX_LEG,
    HITBOX_LEG_CROUCHED,
    HITBOX_ARMS_A,
    HITBOX_ARMS_B,
    HITBOX_COUNT
};
extern const HitBox HIT_BOXES[HITBOX_COUNT];

// Height of the pose's base point above eye_pos.y.
inline constexpr float POSE_HEIGHT_STANDING = 0.85f;
inline constexpr float POSE_HEIGHT_CROUCHED = 0.8f;
inline constexpr float POSE_HEIGHT_LOCAL_STANDING = 1.1f;
inline constexpr float POSE_HEIGHT_LOCAL_CROUCHED = 1.05f;

// A leg swing lasts this long (one half of a stride).
inline constexpr float WALK_PHASE_TIME = 0.5f;
inline constexpr float WALK_PHASE_TIME_SPRINT = 0.3846154f;

// What a pose needs beyond the record. torso_sx, torso_sz and leg_sx place the
// legs under the torso: the loaded models' sizes when drawing, the boxes'
// when testing shots.
struct PoseInput {
    float now;
    float height;      // base point above eye_pos.y
    bool first_person; // seen through this player's eyes
    bool own_view;     // the local player in first person (own animations, view offset)
    int torso_sx, torso_sz, leg_sx;
    float head_pivot;     // world units from the head's foot to its pivot: a larger head grows upward
    mat4 turn, turn_flat; // pose_turn of the facing, and of the facing without its vertical part
};

// Fills in.turn and in.turn_flat from the player's smoothed facing: once per
// player, for all of its parts.
void pose_input_turns(const Player& p, PoseInput* in);

bool player_crouched(const Player& p);
bool player_sprinting(const Player& p); // sprinting and not crouched

// Turns m so that its +x axis points along d, then a quarter turn about y, so
// that the model's +z looks along d. flat: d without its vertical part.
void pose_turn(mat4 m, const float d[3], bool flat);

// Leg-swing phase in [-1, 1].
float player_walk_phase(const Player& p, float now);
// The arm angles (degrees) of the spade animations and the swing of a held
// button; own_view: the local player's own first-person animation.
void player_item_anim(const Player& p, float now, bool own_view, float* a1, float* a2);
// The local player's first-person view-model offset in the arm frame.
void player_view_offset(const Player& p, float now, float out[3]);

void player_pose_head(const Player& p, const PoseInput& in, mat4 out);
void player_pose_torso(const Player& p, const PoseInput& in, mat4 out);
// leg 0 or 1.
void player_pose_leg(const Player& p, const PoseInput& in, int leg, mat4 out);
// The arm frame, animations included; the held item hangs from it.
void player_pose_arms(const Player& p, const PoseInput& in, mat4 out);
// The held item's frame: the arm frame moved into the hand.
void player_pose_item(const mat4 arms, mat4 out);
// gun_pos and gun_dir from the held item's frame.
void player_gun_point(Player* p, const mat4 item);

// The ray o + t v (t >= 0) against a box in the frame m (turns, a uniform
// scale and a move, as every pose frame is): true on a hit, with the distance
// from o along the ray in world units.
bool ray_box_test(const mat4 m, const HitBox& box, float scale, const float o[3], const float v[3],
                  float* distance);

// Every body-part box of a player against a ray (out cleared by the caller).
void player_hit_test(const Player& p, float now, bool own_view, const float o[3], const float v[3],
                     BodyHits* out);
// The camera's body test (camera_body_test): player_hit_test of players[id]
// at the clock's time, after a bounding-cylinder test that changes no result.
void player_body_test(int id, const float start[3], const float dir[3], BodyHits* out);
