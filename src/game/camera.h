// The camera and the two ray casts every aiming action uses.
//
// Five modes decide where the world is seen from: the overview straight down
// on the map, first person, free spectator flight (optionally through another
// player's eyes), the third-person orbit of a followed player, and the death
// camera that tumbles away from the local player's body. Angles are radians;
// positions and directions are in the world frame (y up). Main thread only.
#pragma once

#include <cglm/cglm.h>
#include <cstdint>

enum CameraMode {
    CAMERA_OVERVIEW = 0,
    CAMERA_FIRST_PERSON = 1,
    CAMERA_SPECTATOR = 2,
    CAMERA_FOLLOW = 3,
    CAMERA_DEATH = 4,
};

struct Camera {
    float pitch; // from straight up: 0 up, pi/2 horizontal, pi down; kept in [0.005, 3.14]
    float yaw;   // heading, kept in [0, 6.283)
    float x, y, z;
    int mode; // CameraMode
};

extern Camera camera;
extern int camera_follow;               // modes 2, 3: look through the followed player's eyes
extern int camera_follow_id;            // the player the spectator / third-person camera is attached to
extern float camera_follow_distance;    // current orbit distance of the third-person camera
extern float camera_fly_velocity[3];    // spectator displacement per step (blocks)
extern float camera_death_velocity[3];  // death camera, blocks per second
extern float camera_listener_velocity[3]; // handed to the sound listener

inline constexpr float CAMERA_PITCH_MIN = 0.005f;
inline constexpr float CAMERA_PITCH_MAX = 3.14f;
inline constexpr float CAMERA_YAW_TURN = 6.283f;
// Eye height above a player's eye_pos.
inline constexpr float CAMERA_EYE_STANDING = 1.1f;
inline constexpr float CAMERA_EYE_CROUCHED = 1.05f;
// A grid walk covers this many direction lengths.
inline constexpr float GRID_WALK_LENGTH = 128.0f;
// The most cells a walk may cross: 128 lengths of a direction up to about 170
// blocks long. A longer direction (only a server's nonsense) finds nothing.
inline constexpr int64_t GRID_WALK_MAX_CELLS = 65536;

// Back to the start-up camera: spectator mode at (256, 60, 256), pitch 1.79, yaw 2.04.
void camera_reset();

// The unit view direction (sin yaw sin pitch, cos pitch, cos yaw sin pitch).
void camera_direction(float pitch, float yaw, float out[3]);
// Mouse look by a cursor movement of dx, dy pixels (the caller skips it while
// the cursor is released). Halved while the local player aims the gun in first person.
void camera_look(float dx, float dy);
// One main-loop sub-step of the current mode.
void camera_step(float dt);
// The view matrix of the current mode, written into view.
void camera_view(mat4 view);

// ---------------------------------------------------------------- mode changes

// The local player was created: facing by team; a spectator (team 255) flies
// from the spawn point in mode 2, everybody else plays in first person.
void camera_local_spawn(int team, float x, float y, float z);
// The local player was killed: the death camera flies away from the killer
// (killer null, or the local player itself: away from the world origin).
void camera_local_death(const float* killer_pos);
// F1..F4 without a server: modes 0..3.
void camera_select_mode(int mode);
// The sneak control in modes 2 and 3.
void camera_toggle_follow();
// A mouse press in modes 2 and 3 (button 0 left, 1 middle, 2 right): previous,
// nearest (mode 3 only) or next player to follow. Returns true when it was used.
bool camera_follow_click(int button);

// A player the spectator and third-person cameras may follow: connected and
// on the local team, or any non-spectator when the local player spectates.
bool camera_follow_valid(int id);
// From start, step by +1 or -1 (modulo 256) until a valid player, at most 512
// steps; with nobody valid the id reached then. check_start: start itself counts.
int camera_follow_search(int start, int step, bool check_start);

// ---------------------------------------------------------------- ray casts

// A cell found by grid_walk (world cells). In mode 1 prev is the cell the
// walk came from; in mode 0 the cell is that air cell and prev the solid one behind it.
struct BlockPick {
    int32_t x, y, z;
    int32_t prev_x, prev_y, prev_z;
};

enum GridWalkMode {
    GRID_WALK_PLACEMENT = 0,   // the air cell in front of the first solid one
    GRID_WALK_FIRST_SOLID = 1, // the first solid cell
};

// Walks the voxel grid from s along 128 v. Returns false when the walk leaves
// the map or reaches its end cell without finding anything.
bool grid_walk(int mode, float sx, float sy, float sz, float vx, float vy, float vz, BlockPick* out);
// Where a block would be placed: grid_walk(0) from the camera along its view.
bool block_pick(BlockPick* out);

enum CameraHitType { CAMERA_HIT_NONE = 0, CAMERA_HIT_BLOCK = 1, CAMERA_HIT_PLAYER = 2 };
enum BodyPart { BODY_TORSO = 0, BODY_HEAD = 1, BODY_ARMS = 2, BODY_LEGS = 3 };

struct CameraHit {
    uint8_t type;      // CameraHitType
    float x, y, z;     // the block cell, or the player's position
    float distance;    // along the ray
    int32_t prev_x, prev_y, prev_z; // the air cell in front of the hit block face
    uint8_t player_id;
    uint8_t body_part; // BodyPart
};

// The body-part boxes of one player tested against a ray: per part a hit flag
// and the distance along the ray. Filled by the player model code.
enum BodyBox { BODY_BOX_ARMS, BODY_BOX_LEG_1, BODY_BOX_LEG_2, BODY_BOX_TORSO, BODY_BOX_HEAD, BODY_BOX_COUNT };
struct BodyHits {
    bool hit[BODY_BOX_COUNT];
    float distance[BODY_BOX_COUNT];
};
using CameraBodyTest = void (*)(int player_id, const float start[3], const float dir[3], BodyHits* out);
// Set by player rendering; while it is null, players are never hit.
extern CameraBodyTest camera_body_test;

// The nearest block or player body part along the ray from s in direction v
// (ignore: a player id to skip, -1 none). Blocks further than range are not hit.
void camera_hit(CameraHit* out, int ignore, float sx, float sy, float sz, float vx, float vy, float vz, float range);
// camera_hit from a player's eye: the local player looks along the camera,
// others along their orientation; the player itself is skipped.
void camera_hit_player(CameraHit* out, int id, float range);

// ---------------------------------------------------------------- frustum

// The six view planes (a, b, c, d), normalised, recomputed by the world pass.
extern float frustum_planes[6][4];
// The box x +- w, y - w .. y + h, z +- w against the planes: 0 outside,
// 1 partly inside, 2 fully inside.
int box_in_frustum(float x, float y, float z, float w, float h);
