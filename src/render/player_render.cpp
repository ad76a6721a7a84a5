// Sections: drawing a model in a pose frame; the parts of one player; the
// local player and the world pass's players; the effects.
#include "render/player_render.h"

#include "base/config.h"
#include "base/tesselator.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player_pose.h"
#include "render/font.h"
#include "render/kv6.h"
#include "render/matrix.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr float NAME_TAG_SCALE = 0.010869565f; // 1/92: the font's 64 units make 0.7 blocks
constexpr float NAME_TAG_SIZE = 64.0f;
constexpr float DEAD_LIFT = 0.25f;
// Compared with the clock's distance from item_use_time: the first-person spade gets its own
// animation only once this much time has passed.
constexpr float ITEM_RISE_TIME = 0.5f;

Kv6Model& model(Kv6ModelId id) {
    return kv6_models[id];
}

void move(mat4 m, float x, float y, float z) {
    vec3 v = {x, y, z};
    glm_translate(m, v);
}

// Where the figure being drawn stands: the identity in the world, which
// builds its frames from there.
mat4 placement = GLM_MAT4_IDENTITY_INIT;

// Draws m in the frame (a complete model matrix in the world).
void draw_in(Kv6Model& m, const mat4 frame, int color_index) {
    // Saves the caller's model matrix, since the upload reads the global. Placement stands on the
    // left of the product, so it moves the finished figure as a whole instead of acting inside
    // each part's frame.
    matrix_push(matrix_model);
    glm_mat4_mul(placement, const_cast<vec4*>(frame), matrix_model);
    matrix_upload();
    kv6_render(&m, color_index);
    matrix_pop(matrix_model);
}

// Decides whether the view is from inside this player: the local one in first person, or the one
// being followed. The mask limits the followed id to 0..255, so PLAYER_RENDER_NO_SLOT (256) can't
// match it.
bool is_first_person(int id) {
    if (id == gamestate.local_player_id && camera.mode == CAMERA_FIRST_PERSON) return true;
    return (camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_FOLLOW) && camera_follow &&
           (camera_follow_id & 0xFF) == id;
}

void facing(const Player& p, float d[3]) {
    float len = std::sqrt(p.orientation_smooth[0] * p.orientation_smooth[0] +
                          p.orientation_smooth[1] * p.orientation_smooth[1] +
                          p.orientation_smooth[2] * p.orientation_smooth[2]);
    // A zero orientation gives a zero vector instead of a division by zero; callers must not count
    // on unit length.
    for (int i = 0; i < 3; i++) d[i] = len > 0 ? p.orientation_smooth[i] / len : 0.0f;
}

void name_tag(const Player& p) {
    float eye = player_crouched(p) ? CAMERA_EYE_CROUCHED : CAMERA_EYE_STANDING;
    // The tag is built from the identity, not from placement, and turned by the camera's yaw and
    // pitch so that it faces the viewer. The push keeps the caller's model matrix intact.
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, p.pos[0], p.eye_pos[1] + eye + 1.25f, p.pos[2]);
    // 3.1415 rather than pi: the tag's turn has always been figured so.
    matrix_rotate(matrix_model, camera.yaw / 3.1415f * 180 + 180, 0, 1, 0);
    matrix_rotate(matrix_model, -camera.pitch / 3.1415f * 180 + 90, 1, 0, 0);
    matrix_scale_uniform(matrix_model, NAME_TAG_SCALE);
    matrix_upload();
    // The mask keeps the index at 0 or 1 whatever the team value is.
    const uint8_t* c = gamestate.team_color[p.team & 1];
    glColor3ub(c[0], c[1], c[2]);
    font_select(0);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    // Without the depth test the name shows through terrain and other players. It must be enabled
    // again below, because the models drawn next depend on it.
    glDisable(GL_DEPTH_TEST);
    // Starting half the text width to the left centres the name over the player.
    font_render(-font_text_width(p.name, NAME_TAG_SIZE) / 2, 0, NAME_TAG_SIZE, p.name);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    // Back to white, so that what is drawn next does not inherit the team colour.
    glColor3ub(255, 255, 255);
    matrix_pop(matrix_model);
}

void dead_body(const Player& p, float now) {
    mat4 m;
    glm_mat4_identity(m);
    move(m, p.pos[0], p.pos[1] + DEAD_LIFT, p.pos[2]);
    float d[3];
    facing(p, d);
    pose_turn(m, d, true);
    // The offset (sin - 1) * 0.1 runs between 0 and -0.2, so the body dips below its resting
    // height and never rises above it. One cycle takes 2 * pi / 1.5, about 4.2 seconds.
    if (p.velocity[1] < 0.05f && p.pos[1] < 1.5f) // floating in the water: it bobs
        move(m, 0, (std::sin(1.5f * now) - 1) * 0.1f, 0);
    draw_in(model(KV6_PLAYER_DEAD), m, p.team);
}

// The intel another team's carrier has on its back.
void carried_intel(const Player& p, int id, const PoseInput& in) {
    if (gamestate.game_mode != GAME_MODE_CTF) return;
    for (int team = 0; team < 2; team++) {
        // The team's bit in intel_flags and the holder must both agree; the holder alone is not
        // enough to show the intel as carried.
        if (!(gamestate.intel_flags & (1 << team)) || gamestate.intel[team].holder != id) continue;
        bool crouched = player_crouched(p);
        const Kv6Model& t = model(crouched ? KV6_PLAYER_TORSO_CROUCHED : KV6_PLAYER_TORSO);
        Kv6Model& intel = model(KV6_INTEL);
        // The scale is a divisor further down, so a model without a positive one is not drawn.
        if (intel.scale <= 0) return;
        float d[3];
        facing(p, d);
        matrix_push(matrix_model);
        // Starts from placement as draw_in does, because this part does not go through draw_in and
        // would otherwise stay behind when the figure is placed elsewhere.
        glm_mat4_copy(placement, matrix_model);
        matrix_translate(matrix_model, p.eye_pos[0], p.eye_pos[1] + in.height, p.eye_pos[2]);
        // (-d[2], 0, d[0]) is level and at right angles to the facing. For a player facing (1, 0,
        // 0), the model's +x goes to (0, 0, 1) and its +z to (-1, 0, 0), which is behind the back.
        matrix_point_to(-d[2], 0, d[0]);
        float k = crouched ? 0.125f : 0.25f;
        // Half the difference in widths centres the intel on the torso: with a torso 8 voxels wide
        // and an intel of 4, it starts 2 voxels in. The z offset moves it out behind the back.
        matrix_translate(matrix_model, (t.size_x - intel.size_x) * 0.5f * t.scale,
                         -((t.pivot_height - 0.5f * t.size_z) + k * intel.size_z) * t.scale,
                         (t.pivot_y + intel.pivot_y) * t.scale);
        matrix_scale_uniform(matrix_model, t.scale / intel.scale);
        if (crouched) matrix_rotate(matrix_model, -45, 1, 0, 0);
        matrix_upload();
        // Coloured by the team the intel belongs to, not by its carrier's team.
        kv6_render(&intel, team);
        matrix_pop(matrix_model);
    }
}

void body(const Player& p, int id, const PoseInput& in) {
    bool crouched = player_crouched(p);
    // Not initialised: each pose function has to fill the whole matrix before draw_in reads it.
    mat4 m;
    player_pose_head(p, in, m);
    draw_in(model(KV6_PLAYER_HEAD), m, p.team);
    player_pose_torso(p, in, m);
    draw_in(model(crouched ? KV6_PLAYER_TORSO_CROUCHED : KV6_PLAYER_TORSO), m, p.team);
    carried_intel(p, id, in);
    Kv6Model& leg = model(crouched ? KV6_PLAYER_LEG_CROUCHED : KV6_PLAYER_LEG);
    for (int i = 0; i < 2; i++) {
        player_pose_leg(p, in, i, m);
        draw_in(leg, m, p.team);
    }
}

// Picks the model for the tool in hand. A null result means that nothing is drawn, and the caller
// must test for it.
Kv6Model* held_model(const Player& p, bool first_person) {
    switch (p.held_tool) {
    case TOOL_SPADE:
        return &model(KV6_SPADE);
    case TOOL_BLOCK:
        return &model(KV6_BLOCK);
    case TOOL_GUN:
        // Aiming in first person looks down the sights: no gun in the way.
        if (first_person && (p.input_buttons & BUTTON_SECONDARY)) return nullptr;
        // Any higher weapon value would index past the gun models in the sum below.
        if (p.weapon > WEAPON_SHOTGUN) return nullptr;
        // Relies on the gun models following KV6_RIFLE in the same order as the weapon values.
        return &model(static_cast<Kv6ModelId>(KV6_RIFLE + p.weapon));
    case TOOL_GRENADE:
        return &model(KV6_GRENADE);
    default:
        return nullptr;
    }
}

void arms_and_item(Player* p, const PoseInput& in, float now) {
    mat4 arms, item;
    // The arms are posed even when they are not drawn, because the item's frame is derived from
    // theirs and the muzzle point from the item's.
    player_pose_arms(*p, in, arms);
    if (!in.first_person || settings.show_player_arms) draw_in(model(KV6_PLAYER_ARMS), arms, p->team);
    player_pose_item(arms, item);
    if (p->held_tool == TOOL_SPADE && in.first_person && now - p->item_use_time >= ITEM_RISE_TIME) {
        const Kv6Model& spade = model(KV6_SPADE);
        // The spade turns about a point lift along its y axis: move there, rotate, move back.
        // Without the pair of moves it would swing about the frame's origin.
        float a1, a2, lift = (spade.pivot_height - spade.size_z) * 0.05f;
        player_item_anim(*p, now, in.own_view, &a1, &a2);
        move(item, 0, lift, 0);
        glm_rotate_x(item, glm_rad(a1), item);
        glm_rotate_y(item, glm_rad(a2), item);
        move(item, 0, -lift, 0);
    }
    if (Kv6Model* m = held_model(*p, in.first_person)) {
        // The model is shared by all players, so its tint has to be set right before each draw or
        // it would show the block colour of the player drawn before.
        if (m->tint_with_block)
            for (int i = 0; i < 3; i++) m->tint[i] = p->block_color[i] / 255.0f;
        draw_in(*m, item, p->team);
    }
    // Runs even when no model was drawn, as when aiming in first person, so the muzzle point stays
    // current.
    player_gun_point(p, item);
}

// A living player: its body unless seen through its own eyes, then the arms and what they hold.
void figure(Player* p, int id, float now, bool local) {
    bool crouched = player_crouched(*p);
    PoseInput in{};
    in.now = now;
    in.height = local ? (crouched ? POSE_HEIGHT_LOCAL_CROUCHED : POSE_HEIGHT_LOCAL_STANDING)
                      : (crouched ? POSE_HEIGHT_CROUCHED : POSE_HEIGHT_STANDING);
    // The two flags differ when following someone else: first_person is then true for the followed
    // player, while own_view is true only for the local player in the first-person camera.
    in.first_person = is_first_person(id);
    in.own_view = local && camera.mode == CAMERA_FIRST_PERSON;
    const Kv6Model& torso = model(crouched ? KV6_PLAYER_TORSO_CROUCHED : KV6_PLAYER_TORSO);
    const Kv6Model& head = model(KV6_PLAYER_HEAD);
    in.torso_sx = torso.size_x;
    in.torso_sz = torso.size_z;
    in.leg_sx = model(crouched ? KV6_PLAYER_LEG_CROUCHED : KV6_PLAYER_LEG).size_x;
    in.head_pivot = head.scale * head.pivot_height;
    pose_input_turns(*p, &in);
    // The body is left out in first person, where the camera sits inside it. The intel on the back
    // goes with it, since body draws that too.
    if (!in.first_person) body(*p, id, in);
    arms_and_item(p, in, now);
}

} // namespace

// Sets the light from the player's cell, adds a name tag for a free spectator, then draws either
// the dead body or the living figure.
void player_render(Player* p, int id) {
    float now = gamestate_clock();
    model_light_at(static_cast<int>(p->pos[0]), static_cast<int>(p->pos[1]), static_cast<int>(p->pos[2]));
    // A figure of no slot stands outside the world: its tag would float in world space.
    if (camera.mode == CAMERA_SPECTATOR && !camera_follow && p->team != TEAM_SPECTATOR && id < PLAYERS_MAX)
        name_tag(*p);
    bool local = id == gamestate.local_player_id;
    // In the death camera the local player's own body is not drawn. This path returns before the
    // batch is begun, so begin and end stay paired.
    if (!p->alive) {
        if (!(local && camera.mode == CAMERA_DEATH)) dead_body(*p, now);
        return;
    }
    kv6_batch_begin();
    figure(p, id, now, local);
    kv6_batch_end();
}

void player_render_placed(Player* p, int id, const mat4 where) {
    // Placement is shared state that draw_in and carried_intel read. It must return to the
    // identity afterwards, or the world's players would be drawn moved as well.
    glm_mat4_copy(const_cast<vec4*>(where), placement);
    player_render(p, id);
    glm_mat4_identity(placement);
}

void player_render_local() {
    int id = gamestate.local_player_id;
    Player& p = players[id];
    float eye_y = p.eye_pos[1];
    // The record is changed only for the duration of the draw; the real eye height is put back at
    // the end, so other users of the player never see the view height.
    p.eye_pos[1] = local_player.view_eye_y;
    if (camera.mode == CAMERA_FIRST_PERSON) glDepthRange(0.0, 0.05); // the view model is never hidden
    // The projection goes on the same stack as the model matrices and takes one of its slots while
    // the player is drawn.
    matrix_push(matrix_projection);
    // Multiplied onto the right of the projection, the shift acts in eye space: the model sinks by
    // 0.25 on the screen's vertical whichever way the camera looks.
    matrix_translate(matrix_projection, 0, -0.25f, 0);
    matrix_upload_p();
    player_render(&p, id);
    matrix_pop(matrix_projection);
    // The pop restores only our copy; without this second upload GL would keep the lowered
    // projection for the rest of the pass.
    matrix_upload_p();
    glDepthRange(0.0, 1.0);
    p.eye_pos[1] = eye_y;
}

bool players_draw_local = false;

void players_render(bool draw_local) {
    int local = gamestate.local_player_id;
    const Player& me = players[local];
    if (draw_local && me.connected && me.team != TEAM_SPECTATOR) player_render_local();
    // Two blocks of margin, so that a player standing at the edge of the visible world is not cut
    // off.
    const float reach = settings.render_distance + 2;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player& p = players[id];
        if (id == local || !p.connected || p.team == TEAM_SPECTATOR) continue;
        float dx = p.pos[0] - camera.x, dz = p.pos[2] - camera.z;
        // Horizontal distance only, compared as squares to avoid a root. Written as a negated <=
        // so that a NaN position counts as out of reach.
        if (!(dx * dx + dz * dz <= reach * reach)) continue;
        if (!box_in_frustum(p.pos[0], p.pos[1], p.pos[2], 1, 2)) continue;
        player_render(&p, id);
    }
}

// ---------------------------------------------------------------- effects

namespace {

Tesselator particle_mesh; // float quads, refilled every frame
bool particle_mesh_created = false;

// Horizontal distance, so height does not matter. The negated comparison also reports a NaN
// position as beyond.
bool beyond_render_distance(const float pos[3]) {
    float dx = pos[0] - camera.x, dz = pos[2] - camera.z;
    return !(dx * dx + dz * dz <= settings.render_distance * settings.render_distance);
}

} // namespace

void particle_draw(const Particle& particle, Tesselator* t) {
    if (particle.kind != PARTICLE_KIND_PARTICLE || beyond_render_distance(particle.pos)) return;
    float now = gamestate_clock();
    // Half the cube's edge, shrinking linearly to nothing in 2 seconds. With size 0.2 it is 0.1 at
    // birth and 0.05 after one second; from 2 seconds on the test below drops the particle.
    float g = (1 - (now - particle.created) * 0.5f) * particle.size * 0.5f;
    if (!(g > 0)) return;
    tesselator_set_color(t, (particle.color & 0xFFFFFF) | 0xFF000000u);
    for (int face = 0; face < 6; face++)
        tesselator_add_cube_face(t, face, particle.pos[0] - g, particle.pos[1] - g, particle.pos[2] - g,
                                 2 * g);
}

void casing_draw(const Particle& casing) {
    // The kind is added to KV6_RIFLE_CASING to choose the model, so only 0 to 2 may pass.
    if (casing.kind > 2 || beyond_render_distance(casing.pos)) return;
    float now = gamestate_clock();
    // Scales the vertical part of the direction alone: after 0.25 s half of the climb or fall is
    // left, after 0.5 s the casing lies level.
    float level = std::max(0.0f, 1 - (now - casing.created) * 2); // it levels out within 0.5 s
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, casing.pos[0], casing.pos[1], casing.pos[2]);
    matrix_point_to(casing.velocity[0], casing.velocity[1] * level, casing.velocity[2]);
    // matrix_point_to aligns +x with the flight; this quarter turn brings the model's +z onto that
    // axis, so the model's length along z follows the velocity.
    matrix_rotate(matrix_model, 90, 0, 1, 0);
    matrix_upload();
    kv6_render(&model(static_cast<Kv6ModelId>(KV6_RIFLE_CASING + casing.kind)), 255);
    matrix_pop(matrix_model);
}

void tracer_draw(const Tracer& tracer) {
    // The weapon selects one of three consecutive tracer models, so other values draw nothing.
    if (tracer.weapon < 0 || tracer.weapon > 2) return;
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, tracer.pos[0], tracer.pos[1], tracer.pos[2]);
    matrix_point_to(tracer.velocity[0], tracer.velocity[1], tracer.velocity[2]);
    matrix_rotate(matrix_model, 90, 0, 1, 0);
    matrix_upload();
    kv6_render(&model(static_cast<Kv6ModelId>(KV6_RIFLE_TRACER + tracer.weapon)), 255);
    matrix_pop(matrix_model);
}

void grenade_draw(const Grenade& grenade) {
    const float *pos = grenade.pos, *velocity = grenade.velocity;
    Kv6Model& g = model(KV6_GRENADE);
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, pos[0], pos[1] + (2 * g.size_z + g.pivot_height) * g.scale, pos[2]);
    // Below 0.05 on every axis the grenade counts as resting and does not roll. Otherwise it makes
    // two turns a second by the clock, about the level axis at right angles to its path: moving
    // along +x, the axis is z.
    bool moving =
        std::fabs(velocity[0]) > 0.05f || std::fabs(velocity[1]) > 0.05f || std::fabs(velocity[2]) > 0.05f;
    // Straight up or down there is no axis to roll about: a turn about none would scale it.
    if (moving && (velocity[0] != 0 || velocity[2] != 0))
        matrix_rotate(matrix_model, -720 * gamestate_clock(), -velocity[2], 0, velocity[0]);
    // The light comes from the grenade's own cell and has to be set before the render below.
    model_light_at(static_cast<int>(pos[0]), static_cast<int>(pos[1]), static_cast<int>(pos[2]));
    matrix_upload();
    kv6_render(&g, grenade.team);
    matrix_pop(matrix_model);
}

void effects_draw() {
    // Created on the first call and kept from then on, so later frames only clear and refill it.
    if (!particle_mesh_created) {
        tesselator_create(&particle_mesh, 0, TESSELATOR_FLOAT);
        particle_mesh_created = true;
    }
    tesselator_clear(&particle_mesh);
    locked_array_walk(&particles, [](Particle& p) {
        particle_draw(p, &particle_mesh);
        return false;
    });
    // The cubes were built in world coordinates, so matrix_model has to be the identity when this
    // function is called.
    matrix_upload();
    if (particle_mesh.quad_count > 0) tesselator_draw(&particle_mesh);
    locked_array_walk(&casings, [](Particle& p) {
        casing_draw(p);
        return false;
    });
    locked_array_walk(&tracers, [](Tracer& t) {
        tracer_draw(t);
        return false;
    });
    locked_array_walk(&grenades, [](Grenade& g) {
        grenade_draw(g);
        return false;
    });
}
