// Index: constants, the clip test, the falling body, the living step (jump,
// acceleration, walking, gravity and drag, horizontal clipping with climbing,
// the vertical move, the eye, landing, footsteps), crouching and standing up.
//
// Every constant is the single-precision value the rules are written with;
// the step is meant to give the same positions bit for bit on every machine
// that runs it, so nothing here is rearranged into "equivalent" arithmetic.
#include "game/movement.h"

#include "base/assets.h"
#include "packets.h"

#include <cmath>

namespace {

constexpr float MAP_TOP = 63.0f; // world y of the map's top layer is 63 - map z

// Acceleration per step and its diagonal value (times 0.70710678).
constexpr float ACCEL_AIR = 0.0016666668f, ACCEL_AIR_DIAGONAL = 0.0011785114f;
constexpr float ACCEL_CROUCH = 0.0050000004f, ACCEL_CROUCH_DIAGONAL = 0.003535534f;
constexpr float ACCEL_SLOW = 0.008333334f, ACCEL_SLOW_DIAGONAL = 0.0058925566f; // aiming or sneaking
constexpr float ACCEL_SPRINT = 0.021666666f, ACCEL_SPRINT_DIAGONAL = 0.015320647f;
constexpr float ACCEL_WALK = 0.016666668f, ACCEL_WALK_DIAGONAL = 0.011785113f;

constexpr float JUMP_SPEED = -0.36f;
constexpr float GRAVITY = 0.016666668f;
constexpr float GRAVITY_DRAG = 1.0166667f;
constexpr float DRAG_WADE = 1.1f, DRAG_AIR = 1.0166667f, DRAG_GROUND = 1.0666667f;
constexpr float HORIZONTAL_SCALE = 0.53333336f; // 32 / 60
constexpr float HALF_WIDTH = 0.45f;
constexpr float LAYER_STEP = 0.9f;
constexpr float CLIMB_START = 0.35f;
constexpr float EYE_CATCH_UP = 0.25f; // seconds for the eye to rise after a step-up

constexpr float LANDING_QUIET = 0.24f; // landings at or below this speed make no sound
constexpr float LANDING_HURT = 0.58f;
constexpr float FOOTSTEP_SPEED2 = 0.015625f;
constexpr float STEP_PERIOD = 0.5f, STEP_PERIOD_SPRINT = 0.3846154f;

constexpr float BODY_GRAVITY = MOVEMENT_DT;
constexpr float BODY_BOUNCE = 0.36f;
constexpr float BODY_HALF[3] = {0.35f, 0.075f, 0.35f};

constexpr uint8_t MOVE_KEYS = INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT;

// A living player's record in the map frame for the length of a step.
struct Body {
    float p[3], e[3], v[3], o[3];
};

void point_to_map(const float w[3], float m[3]) {
    m[0] = w[0];
    m[1] = w[2];
    m[2] = MAP_TOP - w[1];
}

void point_to_world(const float m[3], float w[3]) {
    w[0] = m[0];
    w[1] = MAP_TOP - m[2];
    w[2] = m[1];
}

void vector_to_map(const float w[3], float m[3]) {
    m[0] = w[0];
    m[1] = w[2];
    m[2] = -w[1];
}

void vector_to_world(const float m[3], float w[3]) {
    w[0] = m[0];
    w[1] = -m[2];
    w[2] = m[1];
}

bool inside(float v, float size) { return v >= 0 && v < size; }

bool crouched(const Player* p) { return p->input_keys & INPUT_CROUCH; }

float acceleration(const Player* p, bool diagonal) {
    if (p->airborne) return diagonal ? ACCEL_AIR_DIAGONAL : ACCEL_AIR;
    if (crouched(p)) return diagonal ? ACCEL_CROUCH_DIAGONAL : ACCEL_CROUCH;
    bool aiming = (p->input_buttons & BUTTON_SECONDARY) && p->held_tool == TOOL_GUN;
    if (aiming || (p->input_keys & INPUT_SNEAK)) return diagonal ? ACCEL_SLOW_DIAGONAL : ACCEL_SLOW;
    if (p->input_keys & INPUT_SPRINT) return diagonal ? ACCEL_SPRINT_DIAGONAL : ACCEL_SPRINT;
    return diagonal ? ACCEL_WALK_DIAGONAL : ACCEL_WALK;
}

// Forward pushes along the orientation as it is; strafing along its normalised
// horizontal part, so looking up or down slows walking but not strafing.
void walk(const Player* p, Body* b) {
    const uint8_t keys = p->input_keys;
    const bool diagonal = (keys & (INPUT_FORWARD | INPUT_BACKWARD)) && (keys & (INPUT_LEFT | INPUT_RIGHT));
    const float f = acceleration(p, diagonal);
    const float ox = b->o[0], oy = b->o[1];
    if (keys & INPUT_FORWARD) {
        b->v[0] += ox * f;
        b->v[1] += oy * f;
    } else if (keys & INPUT_BACKWARD) {
        b->v[0] -= ox * f;
        b->v[1] -= oy * f;
    }
    if (!(keys & (INPUT_LEFT | INPUT_RIGHT))) return;
    const float length = sqrtf(ox * ox + oy * oy);
    if (!(length > 0)) return; // looking straight up or down: no side to strafe to
    const float sx = -oy / length, sy = ox / length;
    if (keys & INPUT_LEFT) {
        b->v[0] -= sx * f;
        b->v[1] -= sy * f;
    } else {
        b->v[0] += sx * f;
        b->v[1] += sy * f;
    }
}

// The two side points of the body's leading face at one height.
bool face_blocked(const MovementMap& map, bool along_x, float lead, float side, float z) {
    if (along_x)
        return movement_clip(map, lead, side - HALF_WIDTH, z) || movement_clip(map, lead, side + HALF_WIDTH, z);
    return movement_clip(map, side - HALF_WIDTH, lead, z) || movement_clip(map, side + HALF_WIDTH, lead, z);
}

// The body's heights from h0 down to the feet, 0.9 apart: true when all are free.
bool face_free(const MovementMap& map, bool along_x, float lead, float side, float base, float h0) {
    float z = h0;
    for (;;) {
        if (face_blocked(map, along_x, lead, side, base + z)) return false;
        z -= LAYER_STEP;
        if (z < -1.36f) return true;
    }
}

// A step up needs the four heights 0.35 .. -2.35 above base free: the body
// one block higher.
bool climb_free(const MovementMap& map, bool along_x, float lead, float side, float base) {
    float z = CLIMB_START;
    for (int pass = 0; pass < 4; pass++) {
        if (face_blocked(map, along_x, lead, side, base + z)) return false;
        z -= LAYER_STEP;
    }
    return z < -2.36f;
}

// Moves along x, then along y; returns true when either move climbed.
bool clip_horizontal(const Player* p, const MovementMap& map, Body* b) {
    const bool crouch = crouched(p);
    const float m = crouch ? 0.45f : 0.9f, h0 = crouch ? 0.9f : 1.35f;
    const float base = b->p[2] + m;
    const bool may_climb = !crouch && b->o[2] < 0.5f && !(p->input_keys & INPUT_SPRINT);
    bool climbed = false;

    const float nx = b->p[0] + b->v[0] * HORIZONTAL_SCALE, ny = b->p[1] + b->v[1] * HORIZONTAL_SCALE;
    const float sx = b->v[0] < 0 ? -HALF_WIDTH : HALF_WIDTH;
    if (face_free(map, true, nx + sx, b->p[1], base, h0)) {
        b->p[0] = nx;
    } else if (may_climb && climb_free(map, true, nx + sx, b->p[1], base)) {
        b->p[0] = nx;
        climbed = true;
    } else {
        b->v[0] = 0;
    }

    const float sy = b->v[1] < 0 ? -HALF_WIDTH : HALF_WIDTH;
    if (face_free(map, false, ny + sy, b->p[0], base, h0)) {
        b->p[1] = ny;
    } else if (climbed) {
        // The x move already stepped up, which halves both speeds anyway.
    } else if (may_climb && climb_free(map, false, ny + sy, b->p[0], base)) {
        b->p[1] = ny;
        climbed = true;
    } else {
        b->v[1] = 0;
    }
    return climbed;
}

bool corners_free(const MovementMap& map, float x, float y, float z) {
    return !movement_clip(map, x - HALF_WIDTH, y - HALF_WIDTH, z) &&
           !movement_clip(map, x - HALF_WIDTH, y + HALF_WIDTH, z) &&
           !movement_clip(map, x + HALF_WIDTH, y - HALF_WIDTH, z) &&
           !movement_clip(map, x + HALF_WIDTH, y + HALF_WIDTH, z);
}

void move_vertical(Player* p, const MovementMap& map, Body* b, bool climbed, float now) {
    const bool crouch = crouched(p);
    const float m = crouch ? 0.45f : 0.9f, h0 = crouch ? 0.9f : 1.35f;
    const float base = b->p[2] + m;
    float nz, h;
    if (climbed) {
        b->v[0] *= 0.5f;
        b->v[1] *= 0.5f;
        p->climb_time = now;
        nz = base - 1;
        h = -1.35f;
    } else {
        h = b->v[2] < 0 ? -h0 : h0;
        nz = base + b->v[2] * MOVEMENT_DT * 32;
    }
    p->airborne = 1;
    if (corners_free(map, b->p[0], b->p[1], nz + h)) {
        b->p[2] = nz - m;
        return;
    }
    if (b->v[2] >= 0) {
        p->airborne = 0;
        p->wade = b->p[2] > 61;
    }
    b->v[2] = 0;
}

void step_sounds(Player* p, float now, MovementEvents* events) {
    if (!(p->input_keys & MOVE_KEYS)) return;
    const float period = (p->input_keys & INPUT_SPRINT) ? STEP_PERIOD_SPRINT : STEP_PERIOD;
    const float* v = p->velocity;
    const bool quiet = (p->input_keys & (INPUT_CROUCH | INPUT_SNEAK)) || p->airborne;
    if (now - p->step_sound_time > period && !quiet && v[0] * v[0] + v[2] * v[2] > FOOTSTEP_SPEED2) {
        events->footstep = true;
        p->step_sound_time = now;
    }
    if (now - p->walk_phase_time > period) {
        p->walk_phase_time = now;
        p->walk_phase = !p->walk_phase;
    }
}

MovementEvents step_alive(Player* p, const MovementMap& map, float now) {
    MovementEvents events = {false, false, 0.0f, -1, false};
    Body b;
    point_to_map(p->pos, b.p);
    point_to_map(p->eye_pos, b.e);
    vector_to_map(p->velocity, b.v);
    vector_to_map(p->orientation, b.o);

    if (p->jump) {
        events.jumped = true;
        p->jump = 0;
        b.v[2] = JUMP_SPEED;
    }
    walk(p, &b);
    b.v[2] = (b.v[2] + GRAVITY) / GRAVITY_DRAG;
    const float fall_speed = b.v[2];
    const float drag = p->wade ? DRAG_WADE : p->airborne ? DRAG_AIR : DRAG_GROUND;
    b.v[0] /= drag;
    b.v[1] /= drag;

    const bool climbed = clip_horizontal(p, map, &b);
    events.climbed = climbed;
    move_vertical(p, map, &b, climbed, now);

    for (int i = 0; i < 3; i++) b.e[i] = b.p[i];
    // After a step-up the eye starts a block low and catches up.
    if (now - p->climb_time < EYE_CATCH_UP && !crouched(p))
        b.e[2] += (p->climb_time - now + EYE_CATCH_UP) * 4;

    if (b.v[2] == 0 && fall_speed > LANDING_QUIET) {
        b.v[0] *= 0.5f;
        b.v[1] *= 0.5f;
        events.landing_speed = fall_speed;
        events.landing_sound = fall_speed > LANDING_HURT ? SOUND_FALLHURT
                               : p->wade                 ? SOUND_WATERLAND
                                                         : SOUND_LAND;
    }

    point_to_world(b.p, p->pos);
    point_to_world(b.e, p->eye_pos);
    vector_to_world(b.v, p->velocity);
    step_sounds(p, now, &events);
    return events;
}

void step_dead(Player* p, const MovementMap& map) {
    float* v = p->velocity;
    v[1] -= BODY_GRAVITY;
    float next[3], min[3], max[3];
    for (int i = 0; i < 3; i++) {
        next[i] = p->pos[i] + v[i] * MOVEMENT_DT * 32;
        min[i] = next[i] - BODY_HALF[i];
        max[i] = next[i] + BODY_HALF[i];
    }
    if (movement_box_collides(map, min, max)) {
        v[0] *= BODY_BOUNCE;
        v[1] *= -BODY_BOUNCE;
        v[2] *= BODY_BOUNCE;
        return;
    }
    for (int i = 0; i < 3; i++) p->pos[i] = next[i];
}

// floor(v) - 1 or ceil(v) + 1 as a cell bound inside [0, size]; NaN counts as 0.
int box_bound(float v, int size) {
    if (!(v > 0)) return 0;
    if (v >= static_cast<float>(size)) return size;
    return static_cast<int>(v);
}

} // namespace

bool movement_clip(const MovementMap& map, float x, float y, float z) {
    if (!inside(x, 512.0f) || !inside(y, 512.0f)) return true;
    if (z < 0) return false;
    if (!(z < 64.0f)) return true; // below the bottom, or not a number
    int cz = static_cast<int>(z);
    if (cz == 63) cz = 62;
    return map.solid(map.map, static_cast<int>(x), static_cast<int>(y), cz);
}

MovementEvents movement_step(Player* p, const MovementMap& map, float now) {
    if (p->alive) return step_alive(p, map, now);
    step_dead(p, map);
    return MovementEvents{false, false, 0.0f, -1, false};
}

bool movement_box_collides(const MovementMap& map, const float min[3], const float max[3]) {
    const int x0 = box_bound(std::floor(min[0]) - 1, 512), x1 = box_bound(std::ceil(max[0]) + 1, 512);
    const int y0 = box_bound(std::floor(min[1]) - 1, 64), y1 = box_bound(std::ceil(max[1]) + 1, 64);
    const int z0 = box_bound(std::floor(min[2]) - 1, 512), z1 = box_bound(std::ceil(max[2]) + 1, 512);
    for (int x = x0; x < x1; x++)
        for (int z = z0; z < z1; z++)
            for (int y = y0; y < y1; y++)
                if (x + 1 >= min[0] && x <= max[0] && y + 1 >= min[1] && y <= max[1] && z + 1 >= min[2] &&
                    z <= max[2] && map.solid(map.map, x, z, 63 - y))
                    return true;
    return false;
}

void movement_crouch(Player* p) {
    if (!p->airborne) {
        p->pos[1] -= LAYER_STEP;
        p->eye_pos[1] -= LAYER_STEP;
    }
    p->input_keys |= INPUT_CROUCH;
}

StandUp movement_stand_up(Player* p, const MovementMap& map) {
    float m[3];
    point_to_map(p->pos, m);
    StandUp result = STAND_UP_REFUSED;
    if (p->airborne && corners_free(map, m[0], m[1], m[2] + 2.25f))
        result = STAND_UP_IN_PLACE;
    else if (corners_free(map, m[0], m[1], m[2] - 1.35f))
        result = STAND_UP_RAISED;
    if (result == STAND_UP_RAISED) {
        p->pos[1] += LAYER_STEP;
        p->eye_pos[1] += LAYER_STEP;
    }
    if (result != STAND_UP_REFUSED) p->input_keys &= static_cast<uint8_t>(~INPUT_CROUCH);
    return result;
}
