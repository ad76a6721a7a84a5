#include "game/player_pose.h"

#include "game/gamestate.h"

#include <cmath>

const HitBox HIT_BOXES[HITBOX_COUNT] = {
    {2.5f, 2.5f, 0.5f, 6, 6, 6},    // head
    {3.5f, 1.5f, 9.5f, 8, 4, 9},    // torso
    {3.5f, 6.5f, 6.5f, 8, 8, 7},    // torso crouched
    {1.0f, 1.5f, 12.0f, 3, 5, 12},  // leg
    {1.0f, 1.5f, 7.0f, 3, 7, 8},    // leg crouched
    {5.5f, -0.5f, 5.5f, 2, 9, 6},   // arms A
    {-3.5f, 4.25f, 1.5f, 3, 14, 2}, // arms B
};

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float ITEM_RISE_TIME = 0.5f; // a newly taken item rises into view this long
// Fire interval and view-model kick per weapon: rifle, SMG, shotgun.
constexpr float WEAPON_INTERVAL[3] = {0.5f, 0.1f, 1.0f};
constexpr float WEAPON_KICK[3] = {0.3f, 0.125f, 0.75f};

float frac(float x) {
    return x - std::floor(x);
}
// 0 -> -1 -> 1 -> -1 over one unit: -1 at 0, 1 at 0.5.
float triangle(float c) {
    return c < 0.5f ? 4 * c - 1 : 3 - 4 * c;
}

// Rotations about one axis: cheaper than an arbitrary axis, and a turn by
// nothing (most animation angles, most of the time) costs nothing.
void rotate_x(mat4 m, float degrees) {
    if (degrees != 0) glm_rotate_x(m, degrees / 180.0f * PI, m);
}
void rotate_y(mat4 m, float degrees) {
    if (degrees != 0) glm_rotate_y(m, degrees / 180.0f * PI, m);
}
void rotate_z(mat4 m, float degrees) {
    if (degrees != 0) glm_rotate_z(m, degrees / 180.0f * PI, m);
}

void translate(mat4 m, float x, float y, float z) {
    vec3 v = {x, y, z};
    glm_translate(m, v);
}

void normalized_facing(const Player& p, float d[3]) {
    float len = std::sqrt(p.orientation_smooth[0] * p.orientation_smooth[0] +
                          p.orientation_smooth[1] * p.orientation_smooth[1] +
                          p.orientation_smooth[2] * p.orientation_smooth[2]);
    for (int i = 0; i < 3; i++) d[i] = len > 0 ? p.orientation_smooth[i] / len : 0.0f;
}

// Identity moved to the base point, turned to the facing.
void base_frame(const Player& p, const PoseInput& in, bool flat, mat4 out) {
    glm_mat4_identity(out);
    translate(out, p.eye_pos[0], p.eye_pos[1] + in.height, p.eye_pos[2]);
    glm_mat4_mul(out, const_cast<vec4*>(flat ? in.turn_flat : in.turn), out);
}

float length3(const float v[3]) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

} // namespace

bool player_crouched(const Player& p) {
    return p.input_keys & INPUT_CROUCH;
}
bool player_sprinting(const Player& p) {
    return (p.input_keys & INPUT_SPRINT) && !player_crouched(p);
}

void pose_turn_matrix(const float d[3], bool flat, mat4 out) {
    float dx = d[0], dy = flat ? 0.0f : d[1], dz = d[2];
    float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (len > 0) {
        dx /= len;
        dy /= len;
        dz /= len;
    }
    // A turn about y to the heading, a tilt about z by the height, a quarter
    // turn about y: multiplied out here from the direction's own components,
    // which costs no trigonometry (the ray casts pose every player they pass).
    float h = std::sqrt(dx * dx + dz * dz);
    float a = h > 0 ? dx / h : 1.0f, b = h > 0 ? -dz / h : 0.0f; // cos and sin of the heading
    float s = std::fmax(-1.0f, std::fmin(1.0f, dy)), c = std::sqrt(1 - s * s);
    mat4 turn = {{-b, 0, -a, 0}, {-a * s, c, b * s, 0}, {a * c, s, -b * c, 0}, {0, 0, 0, 1}};
    glm_mat4_copy(turn, out);
}

void pose_turn(mat4 m, const float d[3], bool flat) {
    mat4 turn;
    pose_turn_matrix(d, flat, turn);
    glm_mat4_mul(m, turn, m);
}

void pose_input_turns(const Player& p, PoseInput* in) {
    float d[3];
    normalized_facing(p, d);
    pose_turn_matrix(d, false, in->turn);
    pose_turn_matrix(d, true, in->turn_flat);
}

float player_walk_phase(const Player& p, float now) {
    float period = (p.input_keys & INPUT_SPRINT) ? WALK_PHASE_TIME_SPRINT : WALK_PHASE_TIME;
    float phase = 2 * (now - p.walk_phase_time) / period - 1;
    // The movement code turns the phase every period; an older time (a record
    // that stood still, or a time from before a reset) swings no further.
    phase = std::fmax(-1.0f, std::fmin(1.0f, phase));
    return p.walk_phase ? phase : -phase;
}

void player_item_anim(const Player& p, float now, bool own_view, float* a1, float* a2) {
    *a1 = *a2 = 0;
    float e = now - p.item_anim_start;
    if (p.item_anim_kind == ITEM_ANIM_SPADE_HIT && e > 0.2f) return;
    if (p.item_anim_kind == ITEM_ANIM_DIG && e > 1.0f) return;
    if (own_view) {
        if (p.item_anim_kind == ITEM_ANIM_SPADE_HIT) {
            *a1 = (1 - frac(5 * e)) * 90;
        } else if (p.item_anim_kind == ITEM_ANIM_DIG) {
            if (e <= 0.4f) {
                *a1 = 60 - (1 - frac(2.5f * e)) * 60;
                *a2 = -e / 0.4f * 22.5f;
            } else if (e <= 0.7f) {
                *a1 = 60;
                *a2 = -22.5f;
            } else {
                *a1 = (1 - frac((e - 0.7f) / 0.3f)) * 60;
                *a2 = (e - 0.7f) / 0.4f * 22.5f - 22.5f;
            }
        }
        return;
    }
    float rate = (p.input_buttons & BUTTON_PRIMARY)     ? 2.5f
                 : (p.input_buttons & BUTTON_SECONDARY) ? 0.5f
                                                        : 0.0f;
    if (rate == 0) return;
    *a1 = 30 * (triangle(frac(e * rate)) + 1);
}

void player_view_offset(const Player& p, float now, float out[3]) {
    float speed = std::sqrt(p.velocity[0] * p.velocity[0] + p.velocity[2] * p.velocity[2]);
    float r = 0;
    out[0] = out[1] = 0;
    if (now - p.item_use_time >= ITEM_RISE_TIME) {
        if (p.held_tool == TOOL_GUN && p.weapon <= WEAPON_SHOTGUN) {
            float interval = WEAPON_INTERVAL[p.weapon], since = now - local_player.last_shot;
            if (since >= 0 && since < interval && gamestate.local_ammo_clip > 0)
                r = WEAPON_KICK[p.weapon] * -(interval - since) / interval;
        } else if (p.held_tool == TOOL_SPADE && p.item_anim_kind == ITEM_ANIM_DIG) {
            float e = now - p.item_anim_start;
            if (e > 0.4f && e <= 0.7f)
                r = (e - 0.4f) / 0.3f * 0.8f;
            else if (e > 0.7f && e <= 1.0f)
                r = (0.3f - (e - 0.7f)) / 0.3f * 0.8f;
        } else if (p.held_tool == TOOL_GRENADE && (p.input_buttons & BUTTON_PRIMARY)) {
            out[1] = 1.3f * (now - p.primary_time);
            out[0] = -out[1];
        }
    }
    out[2] = triangle(frac(now)) * 0.1f * 4 * speed + r;
}

void player_pose_head(const Player& p, const PoseInput& in, mat4 out) {
    glm_mat4_identity(out);
    translate(out, p.eye_pos[0], p.eye_pos[1] + in.height, p.eye_pos[2]);
    float l = length3(p.orientation);
    translate(out, 0, (l - 1) * in.head_pivot, 0);
    glm_scale_uni(out, l);
    glm_mat4_mul(out, const_cast<vec4*>(in.turn), out);
}

void player_pose_torso(const Player& p, const PoseInput& in, mat4 out) {
    base_frame(p, in, true, out);
}

void player_pose_leg(const Player& p, const PoseInput& in, int leg, mat4 out) {
    base_frame(p, in, true, out);
    float side = leg == 0 ? 1.0f : -1.0f;
    float torso_height = in.torso_sz * HITBOX_SCALE;
    if (player_crouched(p))
        translate(out, side * (in.torso_sx - in.leg_sx) * 0.05f, -torso_height * 0.6f, -torso_height * 0.75f);
    else
        translate(out, side * (in.torso_sx - in.leg_sx) * 0.05f, -torso_height, 0);

    float ox = p.orientation[0], oz = p.orientation[2];
    float len = std::sqrt(ox * ox + oz * oz);
    float ux = len > 0 ? ox / len : 0, uz = len > 0 ? oz / len : 0;
    float forward = p.velocity[0] * ux + p.velocity[2] * uz;
    float sideways = p.velocity[2] * ux - p.velocity[0] * uz;
    float phase = player_walk_phase(p, in.now) * side;
    rotate_x(out, phase * 45 * 4 * forward);
    rotate_z(out, phase * 45 * 4 * sideways);
}

void player_pose_arms(const Player& p, const PoseInput& in, mat4 out) {
    glm_mat4_identity(out);
    translate(out, p.eye_pos[0], p.eye_pos[1] + in.height, p.eye_pos[2]);
    float a1 = 0, a2 = 0;
    bool spade = p.held_tool == TOOL_SPADE;
    if (!in.first_person) {
        translate(out, 0, 0.1f * (player_crouched(p) ? 1 : 0) - 0.2f, 0);
        glm_mat4_mul(out, const_cast<vec4*>(in.turn), out);
        if (player_sprinting(p)) rotate_x(out, 45);
        if (spade) player_item_anim(p, in.now, in.own_view, &a1, &a2);
        rotate_x(out, a1);
        rotate_y(out, a2);
        return;
    }
    glm_mat4_mul(out, const_cast<vec4*>(in.turn), out);
    translate(out, 0, -0.2f, -0.2f);
    if (in.own_view) {
        float offset[3];
        player_view_offset(p, in.now, offset);
        translate(out, offset[0], offset[1], offset[2]);
    }
    if (player_sprinting(p)) rotate_x(out, 45);
    float since = in.now - p.item_use_time;
    if (since >= 0 && since < ITEM_RISE_TIME) rotate_x(out, 45 - since * 90);
    if (spade && !in.own_view) {
        player_item_anim(p, in.now, false, &a1, &a2);
        rotate_x(out, a1);
        rotate_y(out, a2);
    }
}

void player_pose_item(const mat4 arms, mat4 out) {
    glm_mat4_copy(const_cast<vec4*>(arms), out);
    translate(out, -0.34f, 0, 1);
}

void player_gun_point(Player* p, const mat4 item) {
    vec4 a = {0.1f, 0, -0.3f, 1}, b = {1.1f, 0, -0.3f, 1}, pa, pb;
    glm_mat4_mulv(const_cast<vec4*>(item), a, pa);
    glm_mat4_mulv(const_cast<vec4*>(item), b, pb);
    for (int i = 0; i < 3; i++) {
        p->gun_pos[i] = pa[i] / pa[3];
        p->gun_dir[i] = pa[i] / pa[3] - pb[i] / pb[3];
    }
}

bool ray_box_test(const mat4 m, const HitBox& box, float scale, const float o[3], const float v[3],
                  float* distance) {
    // Pose frames are turns, a uniform scale and a move: with A = s R their
    // upper 3 x 3, the inverse is A^T / s^2, no general inversion needed.
    float s2 = m[0][0] * m[0][0] + m[0][1] * m[0][1] + m[0][2] * m[0][2];
    if (!(s2 > 0)) return false;
    const float rel[3] = {o[0] - m[3][0], o[1] - m[3][1], o[2] - m[3][2]};
    float lo4[3], lv4[3];
    for (int i = 0; i < 3; i++) {
        lo4[i] = (m[i][0] * rel[0] + m[i][1] * rel[1] + m[i][2] * rel[2]) / s2;
        lv4[i] = (m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2]) / s2;
    }
    const float lo[3] = {-box.px * scale, -box.pz * scale, -box.py * scale};
    const float hi[3] = {(box.sx - box.px) * scale, (box.sz - box.pz) * scale, (box.sy - box.py) * scale};
    float t_near = -INFINITY, t_far = INFINITY;
    for (int i = 0; i < 3; i++) {
        if (lv4[i] == 0) {
            // Parallel to the slab: inside it all along, or never.
            if (!(lo4[i] >= lo[i] && lo4[i] <= hi[i])) return false;
            continue;
        }
        float t1 = (lo[i] - lo4[i]) / lv4[i], t2 = (hi[i] - lo4[i]) / lv4[i];
        t_near = std::fmax(t_near, std::fmin(t1, t2));
        t_far = std::fmin(t_far, std::fmax(t1, t2));
    }
    t_near = std::fmax(t_near, 0.0f);
    if (!(t_near < t_far)) return false;
    // The ray's parameter is the same in both frames; measured with the world
    // direction it is a world distance even through the scaled head.
    *distance = t_near * length3(v);
    return true;
}

void player_hit_test(const Player& p, float now, bool own_view, const float o[3], const float v[3],
                     BodyHits* out) {
    bool crouched = player_crouched(p);
    const HitBox& torso = HIT_BOXES[crouched ? HITBOX_TORSO_CROUCHED : HITBOX_TORSO];
    const HitBox& leg = HIT_BOXES[crouched ? HITBOX_LEG_CROUCHED : HITBOX_LEG];
    PoseInput in{};
    in.now = now;
    in.height = crouched ? POSE_HEIGHT_CROUCHED : POSE_HEIGHT_STANDING;
    in.own_view = own_view;
    in.torso_sx = torso.sx;
    in.torso_sz = torso.sz;
    in.leg_sx = leg.sx;
    in.head_pivot = HIT_BOXES[HITBOX_HEAD].pz * HITBOX_SCALE;
    pose_input_turns(p, &in);

    auto test = [&](const mat4 m, const HitBox& box, int slot) {
        float distance;
        if (!ray_box_test(m, box, HITBOX_SCALE, o, v, &distance)) return;
        if (!out->hit[slot] || distance < out->distance[slot]) out->distance[slot] = distance;
        out->hit[slot] = true;
    };
    mat4 m;
    player_pose_head(p, in, m);
    test(m, HIT_BOXES[HITBOX_HEAD], BODY_BOX_HEAD);
    player_pose_torso(p, in, m);
    test(m, torso, BODY_BOX_TORSO);
    player_pose_leg(p, in, 0, m);
    test(m, leg, BODY_BOX_LEG_1);
    player_pose_leg(p, in, 1, m);
    test(m, leg, BODY_BOX_LEG_2);
    player_pose_arms(p, in, m);
    test(m, HIT_BOXES[HITBOX_ARMS_A], BODY_BOX_ARMS);
    rotate_y(m, -45);
    test(m, HIT_BOXES[HITBOX_ARMS_B], BODY_BOX_ARMS);
}

namespace {

// Whether the ray can meet the upright cylinder around the base point that
// holds every box of the pose: false only when it surely cannot. Relative to
// the standing base point, whatever the turns and swings, the legs reach 1.52
// sideways and 2.17 down, the arms 1.23 sideways and 1.13 up; the head, scaled
// by the facing's length l, 0.74 l either way. Comparisons are written so that
// anything not a number leaves the full test to decide.
bool may_meet_body(const Player& p, const float o[3], const float v[3]) {
    float l = length3(p.orientation);
    float radius = std::fmax(1.6f, 0.8f * l);
    float bottom = p.eye_pos[1] + POSE_HEIGHT_STANDING - 2.25f - 0.8f * l;
    float top = p.eye_pos[1] + POSE_HEIGHT_STANDING + 1.2f + 0.8f * l;
    float dx = o[0] - p.eye_pos[0], dz = o[2] - p.eye_pos[2];
    float a = v[0] * v[0] + v[2] * v[2], b = 2 * (dx * v[0] + dz * v[2]),
          c = dx * dx + dz * dz - radius * radius;
    float t0 = 0, t1 = INFINITY;
    if (a == 0) {
        if (c > 0) return false;
    } else {
        float disc = b * b - 4 * a * c;
        if (disc < 0) return false;
        float root = std::sqrt(disc);
        t0 = std::fmax(0.0f, (-b - root) / (2 * a));
        t1 = (-b + root) / (2 * a);
        if (t1 < t0) return false;
    }
    // The height along the ray while it is within the radius.
    float y0 = o[1] + v[1] * t0, y1 = v[1] == 0 ? o[1] : o[1] + v[1] * t1;
    if (std::fmax(y0, y1) < bottom || std::fmin(y0, y1) > top) return false;
    return true;
}

} // namespace

void player_body_test(int id, const float start[3], const float dir[3], BodyHits* out) {
    const Player& p = players[id & 0xFF];
    if (!may_meet_body(p, start, dir)) return;
    bool own_view = (id & 0xFF) == gamestate.local_player_id && camera.mode == CAMERA_FIRST_PERSON;
    player_hit_test(p, gamestate_clock(), own_view, start, dir, out);
}
