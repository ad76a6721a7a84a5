// Models without a display: player poses and their hit test, the KV6 loader
// and its cube-mode mesh, and the particle, tracer and casing arrays.
#include "base/config.h"
#include "base/tesselator.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/player_pose.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

float fake_now = 100.0f;
float fake_clock() { return fake_now; }

// ------------------------------------------------------------------ poses

class PoseTest : public testing::Test {
  protected:
    void SetUp() override {
        player_reset_all();
        gamestate_reset();
        camera_reset();
        gamestate_clock = fake_clock;
        gamestate.local_player_id = 200; // nobody here
    }
    void TearDown() override { camera_body_test = nullptr; }

    // Standing at eye_pos (10, 5, 20) facing `facing`, at rest.
    static Player& standing(int id, float fx, float fy, float fz) {
        const float pos[3] = {10, 5, 20};
        player_create(static_cast<uint8_t>(id), "p", 0, 0, pos);
        Player& p = players[id];
        const float f[3] = {fx, fy, fz};
        for (int i = 0; i < 3; i++) {
            p.eye_pos[i] = pos[i];
            p.orientation[i] = p.orientation_smooth[i] = f[i];
        }
        p.walk_phase_time = fake_now;
        return p;
    }

    static PoseInput hit_input(const Player& p) {
        bool crouched = player_crouched(p);
        const HitBox& torso = HIT_BOXES[crouched ? HITBOX_TORSO_CROUCHED : HITBOX_TORSO];
        PoseInput in{};
        in.now = fake_now;
        in.height = crouched ? POSE_HEIGHT_CROUCHED : POSE_HEIGHT_STANDING;
        in.torso_sx = torso.sx;
        in.torso_sz = torso.sz;
        in.leg_sx = HIT_BOXES[crouched ? HITBOX_LEG_CROUCHED : HITBOX_LEG].sx;
        in.head_pivot = 0.05f;
        return in;
    }
};

// The world-space bounds of a box carried by a part's frame.
void world_bounds(const mat4 m, const HitBox& b, float lo[3], float hi[3]) {
    const float s = HITBOX_SCALE;
    const float x[2] = {-b.px * s, (b.sx - b.px) * s}, h[2] = {-b.pz * s, (b.sz - b.pz) * s},
                z[2] = {-b.py * s, (b.sy - b.py) * s};
    for (int i = 0; i < 3; i++) lo[i] = INFINITY, hi[i] = -INFINITY;
    for (float cx : x)
        for (float ch : h)
            for (float cz : z) {
                vec4 c = {cx, ch, cz, 1}, w;
                glm_mat4_mulv(const_cast<vec4*>(m), c, w);
                for (int i = 0; i < 3; i++) lo[i] = std::min(lo[i], w[i]), hi[i] = std::max(hi[i], w[i]);
            }
}

TEST_F(PoseTest, StandingAndCrouchedPartsSitWhereTheBodyIs) {
    struct Case {
        const char* what;
        bool crouched;
        float facing[3];
        int part; // 0 head, 1 torso, 2 leg 1, 3 leg 2
        float lo[3], hi[3];
    };
    const Case cases[] = {
        // Facing +x: the model's +z looks along +x, its +x points to -z.
        {"standing head", false, {1, 0, 0}, 0, {9.75f, 5.8f, 19.65f}, {10.35f, 6.4f, 20.25f}},
        {"standing torso", false, {1, 0, 0}, 1, {9.85f, 4.9f, 19.55f}, {10.25f, 5.8f, 20.35f}},
        {"standing leg 1", false, {1, 0, 0}, 2, {9.85f, 3.75f, 19.55f}, {10.35f, 4.95f, 19.85f}},
        {"standing leg 2", false, {1, 0, 0}, 3, {9.85f, 3.75f, 20.05f}, {10.35f, 4.95f, 20.35f}},
        // Facing +z: the model frame is the world frame.
        {"crouched head", true, {0, 0, 1}, 0, {9.75f, 5.75f, 19.75f}, {10.35f, 6.35f, 20.35f}},
        {"crouched torso", true, {0, 0, 1}, 1, {9.65f, 5.15f, 19.35f}, {10.45f, 5.85f, 20.15f}},
        {"crouched leg 1", true, {0, 0, 1}, 2, {10.15f, 4.68f, 19.325f}, {10.45f, 5.48f, 20.025f}},
        {"crouched leg 2", true, {0, 0, 1}, 3, {9.65f, 4.68f, 19.325f}, {9.95f, 5.48f, 20.025f}},
        // Looking up does not tip the torso: it turns flat.
        {"torso looking up", false, {0.6f, 0.8f, 0}, 1, {9.85f, 4.9f, 19.55f}, {10.25f, 5.8f, 20.35f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player& p = standing(1, c.facing[0], c.facing[1], c.facing[2]);
        p.input_keys = c.crouched ? INPUT_CROUCH : 0;
        PoseInput in = hit_input(p);
        mat4 m;
        HitBoxId box = HITBOX_HEAD;
        if (c.part == 0) player_pose_head(p, in, m);
        if (c.part == 1) player_pose_torso(p, in, m), box = c.crouched ? HITBOX_TORSO_CROUCHED : HITBOX_TORSO;
        if (c.part >= 2) player_pose_leg(p, in, c.part - 2, m), box = c.crouched ? HITBOX_LEG_CROUCHED : HITBOX_LEG;
        float lo[3], hi[3];
        world_bounds(m, HIT_BOXES[box], lo, hi);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(lo[i], c.lo[i], 1e-4f) << "axis " << i;
            EXPECT_NEAR(hi[i], c.hi[i], 1e-4f) << "axis " << i;
        }
    }
}

TEST_F(PoseTest, ArmsAndMuzzleFollowTheFacing) {
    Player& p = standing(1, 1, 0, 0);
    PoseInput in = hit_input(p);
    mat4 arms, item;
    player_pose_arms(p, in, arms);
    float lo[3], hi[3];
    world_bounds(arms, HIT_BOXES[HITBOX_ARMS_A], lo, hi);
    const float want_lo[3] = {10.05f, 5.1f, 20.35f}, want_hi[3] = {10.95f, 5.7f, 20.55f};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(lo[i], want_lo[i], 1e-4f);
        EXPECT_NEAR(hi[i], want_hi[i], 1e-4f);
    }

    // The muzzle sits in the hand, 0.7 ahead of the base point; sprinting tips it down.
    player_pose_item(arms, item);
    player_gun_point(&p, item);
    EXPECT_NEAR(p.gun_pos[0], 10.7f, 1e-4f);
    EXPECT_NEAR(p.gun_pos[1], 5.65f, 1e-4f);
    EXPECT_NEAR(p.gun_pos[2], 20.24f, 1e-4f);
    EXPECT_NEAR(p.gun_dir[2], 1.0f, 1e-4f);
    p.input_keys = INPUT_SPRINT;
    player_pose_arms(p, in, arms);
    player_pose_item(arms, item);
    player_gun_point(&p, item);
    EXPECT_LT(p.gun_pos[1], 5.65f - 0.3f);
}

TEST_F(PoseTest, LegsSwingOppositeWaysWhileWalking) {
    Player& p = standing(1, 1, 0, 0);
    p.velocity[0] = 0.25f; // forward: a full swing is 45 degrees
    p.walk_phase = 1;
    p.walk_phase_time = fake_now - WALK_PHASE_TIME; // phase 1
    PoseInput in = hit_input(p);
    float foot_x[2];
    for (int leg = 0; leg < 2; leg++) {
        mat4 m;
        player_pose_leg(p, in, leg, m);
        vec4 foot = {0, -1.2f, 0, 1}, w;
        glm_mat4_mulv(m, foot, w);
        foot_x[leg] = w[0];
        EXPECT_NEAR(w[1], 4.95f - 1.2f * std::sqrt(0.5f), 1e-4f);
    }
    EXPECT_NEAR(foot_x[0], 10 - 1.2f * std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(foot_x[1], 10 + 1.2f * std::sqrt(0.5f), 1e-4f);
}

TEST_F(PoseTest, RaysFindHeadTorsoLegAndMissBetweenTheLegs) {
    struct Case {
        const char* what;
        float o[3], v[3];
        int box; // BodyBox, or -1 for no hit at all
        float distance;
    };
    const Case cases[] = {
        {"head", {0, 6.1f, 20}, {1, 0, 0}, BODY_BOX_HEAD, 9.75f},
        {"torso, half-speed direction", {0, 5.3f, 20}, {0.5f, 0, 0}, BODY_BOX_TORSO, 9.85f},
        {"leg 1", {0, 4.0f, 19.7f}, {1, 0, 0}, BODY_BOX_LEG_1, 9.85f},
        {"leg 2 from behind", {30, 4.0f, 20.2f}, {-1, 0, 0}, BODY_BOX_LEG_2, 30 - 10.35f},
        {"between the legs", {0, 4.0f, 19.95f}, {1, 0, 0}, -1, 0},
        {"from inside the torso", {10, 5.3f, 20}, {1, 0, 0}, BODY_BOX_TORSO, 0},
        {"turned away", {0, 5.3f, 20}, {-1, 0, 0}, -1, 0},
        {"head from the side", {10, 6.1f, 0}, {0, 0, 1}, BODY_BOX_HEAD, 19.65f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player& p = standing(1, 1, 0, 0);
        BodyHits hits = {};
        player_hit_test(p, fake_now, false, c.o, c.v, &hits);
        for (int b = 0; b < BODY_BOX_COUNT; b++) {
            EXPECT_EQ(hits.hit[b], b == c.box) << "box " << b;
        }
        if (c.box >= 0) {
            EXPECT_NEAR(hits.distance[c.box], c.distance, 1e-4f);
        }
    }
}

TEST_F(PoseTest, CameraHitReportsTheBodyPartAndThePreTestChangesNothing) {
    camera_body_test = player_body_test;
    map_init();
    standing(7, 1, 0, 0);
    CameraHit hit;
    camera_hit(&hit, -1, 0, 5.3f, 20, 1, 0, 0, 128);
    EXPECT_EQ(hit.type, CAMERA_HIT_PLAYER);
    EXPECT_EQ(hit.player_id, 7);
    EXPECT_EQ(hit.body_part, BODY_TORSO);
    EXPECT_NEAR(hit.distance, 9.85f, 1e-4f);
    camera_hit(&hit, 7, 0, 5.3f, 20, 1, 0, 0, 128);
    EXPECT_NE(hit.type, CAMERA_HIT_PLAYER);

    // Rays from a fixed seed around players of every pose (and a head grown
    // by a long facing): the bounding sphere never drops a hit.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    int hits_seen = 0;
    for (int pose = 0; pose < 4; pose++) {
        Player& p = standing(7, 0.6f, 0.3f, -0.7f);
        p.input_keys = pose & 1 ? INPUT_CROUCH : INPUT_SPRINT;
        p.velocity[0] = 0.3f;
        p.walk_phase_time = fake_now - 0.1f;
        if (pose & 2) p.orientation[0] = 4.0f;
        for (int i = 0; i < 4000; i++) {
            const float o[3] = {10 + 4 * u(rng), 5 + 4 * u(rng), 20 + 4 * u(rng)};
            const float v[3] = {u(rng), u(rng), u(rng)};
            BodyHits full = {}, tested = {};
            player_hit_test(p, fake_now, false, o, v, &full);
            player_body_test(7, o, v, &tested);
            for (int b = 0; b < BODY_BOX_COUNT; b++) {
                ASSERT_EQ(full.hit[b], tested.hit[b]);
                if (!full.hit[b]) continue;
                ASSERT_EQ(full.distance[b], tested.distance[b]);
                hits_seen++;
            }
        }
    }
    EXPECT_GT(hits_seen, 1000);
}

} // namespace
