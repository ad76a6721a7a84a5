// Models without a display: player poses and their hit test, the KV6 loader
// and its cube-mode mesh, and the particle, tracer and casing arrays.
#include "base/assets.h"
#include "base/config.h"
#include "base/log.h"
#include "base/tesselator.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/player_pose.h"
#include "render/glmesh.h"
#include "render/kv6.h"
#include "test_log.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Time seen by all code that reads gamestate_clock while it points at fake_clock. Tests move it by
// hand, so ages and fades come out the same on each run. It starts at a whole number because the
// view model's bob depends on the time's fraction.
float fake_now = 100.0f;
float fake_clock() {
    return fake_now;
}

// ------------------------------------------------------------------ poses

class PoseTest : public testing::Test {
  protected:
    // Each test starts from cleared players, game state and camera, with the clock replaced. The
    // tests create players 1 and 7, so the local id of 200 matches neither of them.
    void SetUp() override {
        player_reset_all();
        gamestate_reset();
        camera_reset();
        gamestate_clock = fake_clock;
        gamestate.local_player_id = 200; // nobody here
    }
    // camera_body_test is a global hook that one test sets. Clearing it here keeps a later test's
    // camera_hit from calling into the player code.
    void TearDown() override { camera_body_test = nullptr; }

    // Standing at eye_pos (10, 5, 20) facing `facing`, at rest.
    static Player& standing(int id, float fx, float fy, float fz) {
        // All expected boxes and distances in the pose tests are worked out from this one
        // position, so moving it means recomputing every table below.
        const float pos[3] = {10, 5, 20};
        player_create(static_cast<uint8_t>(id), "p", 0, 0, pos);
        Player& p = players[id];
        const float f[3] = {fx, fy, fz};
        for (int i = 0; i < 3; i++) {
            p.eye_pos[i] = pos[i];
            // Facing and smoothed facing are set alike, so no turn is under way whichever of the
            // two the pose code reads.
            p.orientation[i] = p.orientation_smooth[i] = f[i];
        }
        p.walk_phase_time = fake_now;
        return p;
    }

    // Builds the pose input from the sizes in HIT_BOXES, so a frame can be checked without loading
    // a model. It reads the crouch state from the player, so input_keys must be set before this is
    // called.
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
        pose_input_turns(p, &in);
        return in;
    }
};

// The world-space bounds of a box carried by a part's frame.
void world_bounds(const mat4 m, const HitBox& b, float lo[3], float hi[3]) {
    const float s = HITBOX_SCALE;
    // A hit box keeps its height in pz and sz, as model files do, while the drawing frame has
    // height second. So x comes from px and sx, height from pz and sz, and depth from py and sy. A
    // box with sx 4 and px 1 runs from -1 to 3 along x, times the scale.
    const float x[2] = {-b.px * s, (b.sx - b.px) * s}, h[2] = {-b.pz * s, (b.sz - b.pz) * s},
                z[2] = {-b.py * s, (b.sy - b.py) * s};
    // Starting at the infinities lets the first corner set both bounds. All eight corners have to
    // be tried because a turned frame can make any of them the extreme one.
    for (int i = 0; i < 3; i++) lo[i] = INFINITY, hi[i] = -INFINITY;
    for (float cx : x)
        for (float ch : h)
            for (float cz : z) {
                vec4 c = {cx, ch, cz, 1}, w;
                // The cast is there only because cglm takes matrices as non-const; the product
                // goes to w and m is read.
                glm_mat4_mulv(const_cast<vec4*>(m), c, w);
                for (int i = 0; i < 3; i++) lo[i] = std::min(lo[i], w[i]), hi[i] = std::max(hi[i], w[i]);
            }
}

// Poses each body part through its own function, carries the matching hit box through the
// resulting frame and compares the world bounds. This pins down position, size and facing
// together: a swapped axis or a wrong pivot moves at least one of the six numbers.
TEST_F(PoseTest, StandingAndCrouchedPartsSitWhereTheBodyIs) {
    struct Case {
        const char* what;
        bool crouched;
        float facing[3];
        int part; // 0 head, 1 torso, 2 leg 1, 3 leg 2
        float lo[3], hi[3];
    };
    // The torso shows the turn at work. Its box runs from -0.35 to 0.45 along the model's x.
    // Facing +z that gives 10 - 0.35 = 9.65 to 10.45 in world x; facing +x the model's x points to
    // -z, so it becomes 20 - 0.45 = 19.55 to 20.35 in world z.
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
        // The keys come before hit_input, which picks the standing or crouched height and box
        // sizes from them.
        p.input_keys = c.crouched ? INPUT_CROUCH : 0;
        PoseInput in = hit_input(p);
        mat4 m;
        // The box has to belong to the same part and stance as the frame. The head keeps this
        // default in both stances, while torso and legs have a crouched box of their own.
        HitBoxId box = HITBOX_HEAD;
        if (c.part == 0) player_pose_head(p, in, m);
        if (c.part == 1) player_pose_torso(p, in, m), box = c.crouched ? HITBOX_TORSO_CROUCHED : HITBOX_TORSO;
        if (c.part >= 2)
            player_pose_leg(p, in, c.part - 2, m), box = c.crouched ? HITBOX_LEG_CROUCHED : HITBOX_LEG;
        float lo[3], hi[3];
        world_bounds(m, HIT_BOXES[box], lo, hi);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(lo[i], c.lo[i], 1e-4f) << "axis " << i;
            EXPECT_NEAR(hi[i], c.hi[i], 1e-4f) << "axis " << i;
        }
    }
}

// Checks the chain that leads to the muzzle: the arms' frame gives the item's frame, and
// player_gun_point turns that into gun_pos and gun_dir on the player. Each step uses the result of
// the one before, so after a change of pose all three have to be called again.
TEST_F(PoseTest, ArmsAndMuzzleFollowTheFacing) {
    Player& p = standing(1, 1, 0, 0);
    PoseInput in = hit_input(p);
    mat4 arms, item;
    player_pose_arms(p, in, arms);
    float lo[3], hi[3];
    world_bounds(arms, HIT_BOXES[HITBOX_ARMS_A], lo, hi);
    // The arms reach forward along +x, from 0.05 to 0.95 ahead of the player, and begin at z
    // 20.35, exactly where the standing torso ends.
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
    // gun_dir is not the aim: with the player facing +x it points along +z, at a right angle to
    // the facing.
    EXPECT_NEAR(p.gun_dir[2], 1.0f, 1e-4f);
    // The same PoseInput is passed again, so the tilt has to come from the key on the player
    // itself. The muzzle must drop by more than 0.3, to below 5.35.
    p.input_keys = INPUT_SPRINT;
    player_pose_arms(p, in, arms);
    player_pose_item(arms, item);
    player_gun_point(&p, item);
    EXPECT_LT(p.gun_pos[1], 5.65f - 0.3f);
}

// Puts the walk at the end of a phase, where the legs are furthest apart, and follows one point at
// the foot of each leg. Equal and opposite x offsets show that the legs mirror each other.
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
        // The standing leg spans 4.95 down to 3.75, so its foot lies 1.2 below the joint. Turned
        // by 45 degrees it is 1.2 x 0.7071 = 0.8485 below the joint and as far to the side: y
        // 4.1015, with x 9.1515 for leg 0 and 10.8485 for leg 1.
        vec4 foot = {0, -1.2f, 0, 1}, w;
        glm_mat4_mulv(m, foot, w);
        foot_x[leg] = w[0];
        EXPECT_NEAR(w[1], 4.95f - 1.2f * std::sqrt(0.5f), 1e-4f);
    }
    EXPECT_NEAR(foot_x[0], 10 - 1.2f * std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(foot_x[1], 10 + 1.2f * std::sqrt(0.5f), 1e-4f);
}

TEST_F(PoseTest, ToolAnimationsAndTheViewModelOffset) {
    struct Case {
        const char* what;
        bool own_view;
        uint8_t kind, buttons;
        float age; // since item_anim_start
        float a1, a2;
    };
    // The own-view rows choose the animation by its kind with no button held. The rows for another
    // player are driven by the held button, except the last: there a kind is set as well, and its
    // swing stays at 0 although the button is down.
    const Case cases[] = {
        {"own spade hit, halfway", true, ITEM_ANIM_SPADE_HIT, 0, 0.1f, 45, 0},
        {"own spade hit, over", true, ITEM_ANIM_SPADE_HIT, 0, 0.3f, 0, 0},
        {"own dig, raising", true, ITEM_ANIM_DIG, 0, 0.2f, 30, -11.25f},
        {"own dig, held", true, ITEM_ANIM_DIG, 0, 0.5f, 60, -22.5f},
        {"own dig, striking", true, ITEM_ANIM_DIG, 0, 0.85f, 30, -14.0625f},
        {"own dig, over", true, ITEM_ANIM_DIG, 0, 1.1f, 0, 0},
        {"other, primary swing", false, 0, BUTTON_PRIMARY, 0.1f, 30, 0},
        {"other, secondary swing", false, 0, BUTTON_SECONDARY, 1.0f, 60, 0},
        {"other, no button", false, 0, 0, 0.1f, 0, 0},
        {"other, spade hit long over", false, ITEM_ANIM_SPADE_HIT, BUTTON_PRIMARY, 0.5f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player& p = standing(1, 1, 0, 0);
        p.item_anim_kind = c.kind;
        p.input_buttons = c.buttons;
        p.item_anim_start = fake_now - c.age;
        // Neither angle is expected to be -1, so a path that returned without writing both outputs
        // would fail, even in the rows that expect 0.
        float a1 = -1, a2 = -1;
        player_item_anim(p, fake_now, c.own_view, &a1, &a2);
        EXPECT_NEAR(a1, c.a1, 1e-3f);
        EXPECT_NEAR(a2, c.a2, 1e-3f);
    }

    // The view model kicks back after a shot, not with an empty magazine,
    // bobs with the walk, and a grenade held ready moves up and in.
    Player& p = standing(1, 1, 0, 0);
    p.held_tool = TOOL_GUN;
    p.item_use_time = fake_now - 5;
    // Caught a quarter of a second after the shot, the kick still pulls the gun 0.15 back. The
    // next check changes nothing but the ammunition, which shows that an empty magazine alone
    // suppresses it.
    local_player.last_shot = fake_now - 0.25f;
    gamestate.local_ammo_clip = 5;
    float off[3];
    player_view_offset(p, fake_now, off);
    EXPECT_NEAR(off[2], -0.15f, 1e-5f);
    gamestate.local_ammo_clip = 0;
    player_view_offset(p, fake_now, off);
    EXPECT_NEAR(off[2], 0.0f, 1e-5f);
    // The magazine is still empty here, so the -0.1 is the bob alone with no kick mixed in.
    p.velocity[2] = 0.25f; // the time's fraction is 0: the bob is at its back end
    player_view_offset(p, fake_now, off);
    EXPECT_NEAR(off[2], -0.1f, 1e-5f);
    // Standing still again removes the bob, so the grenade's offset is measured by itself.
    p.velocity[2] = 0;
    p.held_tool = TOOL_GRENADE;
    p.input_buttons = BUTTON_PRIMARY;
    // Half a second into the hold, the grenade is 0.65 higher and 0.65 to the negative x side.
    p.primary_time = fake_now - 0.5f;
    player_view_offset(p, fake_now, off);
    EXPECT_NEAR(off[1], 0.65f, 1e-5f);
    EXPECT_NEAR(off[0], -0.65f, 1e-5f);
}

// Fires single rays at a standing player facing +x, whose boxes are those of the standing rows in
// the first pose test. The expected distances are gaps to the near faces: a ray from x 0 meets the
// torso's face at 9.85.
TEST_F(PoseTest, RaysFindHeadTorsoLegAndMissBetweenTheLegs) {
    struct Case {
        const char* what;
        float o[3], v[3];
        int box; // BodyBox, or -1 for no hit at all
        float distance;
    };
    // Distances are in blocks and do not depend on the length of v: the torso ray has half-length
    // speed and still gives 9.85. The miss between the legs runs at z 19.95, inside the gap from
    // 19.85 to 20.05. A ray that starts inside a box hits it at distance 0.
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
            // Each box is compared, not just the expected one, so a ray that also grazed a
            // neighbour would fail.
            EXPECT_EQ(hits.hit[b], b == c.box) << "box " << b;
        }
        if (c.box >= 0) {
            EXPECT_NEAR(hits.distance[c.box], c.distance, 1e-4f);
        }
    }
}

// First sends one ray through the whole of camera_hit, then compares the quick path with the full
// test. player_hit_test tries the boxes directly, while player_body_test may reject a ray early by
// its bounding cylinder; the two must agree on every ray.
TEST_F(PoseTest, CameraHitReportsTheBodyPartAndThePreTestChangesNothing) {
    // camera_hit finds players through this hook, so it must be set before the first ray. TearDown
    // removes it.
    camera_body_test = player_body_test;
    map_init();
    standing(7, 1, 0, 0);
    CameraHit hit;
    camera_hit(&hit, -1, 0, 5.3f, 20, 1, 0, 0, 128);
    EXPECT_EQ(hit.type, CAMERA_HIT_PLAYER);
    EXPECT_EQ(hit.player_id, 7);
    EXPECT_EQ(hit.body_part, BODY_TORSO);
    EXPECT_NEAR(hit.distance, 9.85f, 1e-4f);
    // The same ray with 7 as the player to leave out passes through that player. With -1, above,
    // nobody is left out.
    camera_hit(&hit, 7, 0, 5.3f, 20, 1, 0, 0, 128);
    EXPECT_NE(hit.type, CAMERA_HIT_PLAYER);

    // Rays from a fixed seed around players of every pose — crouched or
    // sprinting, legs swung by any angle, the spade swinging, looking up or
    // down, a head grown by a long facing — some straight down: the bounding
    // cylinder never drops a hit.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    int hits_seen = 0;
    for (int pose = 0; pose < 8; pose++) {
        Player& p = standing(7, u(rng), u(rng), u(rng));
        // The three bits of pose choose independently: bit 0 crouching or sprinting, bit 1 the
        // long facing, bit 2 the swinging spade. Eight poses thus cover every combination; pose 5,
        // for instance, crouches with a swinging spade.
        p.input_keys = pose & 1 ? INPUT_CROUCH : INPUT_SPRINT;
        // Speeds reach 1.3, over five times the 0.25 that makes a 45 degree swing, so the legs can
        // stretch far out from the body.
        p.velocity[0] = 1.3f * u(rng);
        p.velocity[2] = 1.3f * u(rng);
        if (pose & 2) p.orientation[0] = 4.0f;
        if (pose & 4) {
            p.held_tool = TOOL_SPADE;
            p.input_buttons = BUTTON_PRIMARY;
        }
        for (int i = 0; i < 4000; i++) {
            // The factor 0.5 * (u + 1) maps the range -1 to 1 onto 0 to 1, which puts the walk at
            // any point within its phase. The item animation's start is spread over the last two
            // seconds in a similar way.
            p.walk_phase_time = fake_now - 0.5f * (u(rng) + 1) * WALK_PHASE_TIME;
            p.item_anim_start = fake_now - (u(rng) + 1);
            const float o[3] = {10 + 4 * u(rng), 5 + 4 * u(rng), 20 + 4 * u(rng)};
            float v[3] = {u(rng), u(rng), u(rng)};
            // One ray in ten has no horizontal part at all. Such a ray never crosses the side of
            // an upright cylinder, so the quick test has to treat it as a case of its own.
            if (i % 10 == 0) v[0] = v[2] = 0;
            BodyHits full = {}, tested = {};
            player_hit_test(p, fake_now, false, o, v, &full);
            // No time is passed here, unlike the call above. The two see the same pose because the
            // fake clock stands still between them.
            player_body_test(7, o, v, &tested);
            for (int b = 0; b < BODY_BOX_COUNT; b++) {
                ASSERT_EQ(full.hit[b], tested.hit[b]) << "pose " << pose << " ray " << i;
                if (!full.hit[b]) continue;
                // Exact equality of floats is intended: the quick test may only decide whether the
                // boxes are tried, not alter the distance found.
                ASSERT_EQ(full.distance[b], tested.distance[b]);
                hits_seen++;
            }
        }
    }
    // Two empty results also agree, so the comparison proves nothing unless enough rays really
    // hit.
    EXPECT_GT(hits_seen, 2000);
}

// ------------------------------------------------------------------ KV6 files

struct FileVoxel {
    int x, y, z; // z down, as in the file
    uint8_t r, g, b, normal;
};

// A 2 x 2 x 3 model: column (0, 0) holds a red voxel on top of a team voxel;
// (0, 1) is empty; (1, 0) has one blue voxel at the bottom; (1, 1) two grey
// ones at the bottom. Visibility bits say which faces have no neighbour.
const FileVoxel SMALL_MODEL[] = {
    {0, 0, 0, 200, 100, 50, 7}, {0, 0, 1, 0, 0, 0, 255},  {1, 0, 2, 10, 20, 250, 0},
    {1, 1, 1, 90, 90, 90, 3},   {1, 1, 2, 90, 90, 90, 3},
};
// These must match the extent of SMALL_MODEL: a larger size would add empty columns and shift the
// byte positions that the broken-file cases rely on.
constexpr int SX = 2, SY = 2, SZ = 3;

// Works out visibility by asking for each of the six neighbours whether a voxel is there; places
// beyond the model's edge count as empty. The file's z grows downwards, so the neighbour at z - 1
// is the one above. The red voxel at (0, 0, 0) has only the team voxel below it, so it gets every
// bit except KV6_FACE_BOTTOM.
uint8_t visibility(const std::vector<FileVoxel>& all, const FileVoxel& v) {
    auto filled = [&](int x, int y, int z) {
        for (const FileVoxel& o : all)
            if (o.x == x && o.y == y && o.z == z) return true;
        return false;
    };
    uint8_t bits = 0;
    if (!filled(v.x - 1, v.y, v.z)) bits |= KV6_FACE_NEG_X;
    if (!filled(v.x + 1, v.y, v.z)) bits |= KV6_FACE_POS_X;
    if (!filled(v.x, v.y - 1, v.z)) bits |= KV6_FACE_NEG_Y;
    if (!filled(v.x, v.y + 1, v.z)) bits |= KV6_FACE_POS_Y;
    if (!filled(v.x, v.y, v.z - 1)) bits |= KV6_FACE_TOP;
    if (!filled(v.x, v.y, v.z + 1)) bits |= KV6_FACE_BOTTOM;
    return bits;
}

// Writes the low byte first, as the format stores its numbers, whatever the byte order of the
// machine.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_float(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    // The float's bits are copied rather than converted, since the file holds the raw 32-bit
    // pattern.
    memcpy(&bits, &f, 4);
    put32(out, bits);
}

// The file's bytes; voxels given column by column (x outer, y inner).
std::vector<uint8_t> kv6_file(const std::vector<FileVoxel>& voxels, int sx, int sy, int sz, float px = 1.0f,
                              float py = 0.5f, float pz = 2.5f) {
    // The header takes 32 bytes: the magic at 0, the sizes at 4, 8 and 12, the pivots at 16, 20
    // and 24, and the voxel count at 28. The broken-file cases overwrite bytes by these positions,
    // so a change here must be carried over to them.
    std::vector<uint8_t> out = {'K', 'v', 'x', 'l'};
    put32(out, sx), put32(out, sy), put32(out, sz);
    put_float(out, px), put_float(out, py), put_float(out, pz);
    put32(out, static_cast<uint32_t>(voxels.size()));
    for (const FileVoxel& v : voxels) {
        // Eight bytes a voxel: blue, green, red, an unused byte, z in two bytes, the visibility
        // and the normal's index. x and y are not stored, so the loader can find them only from
        // the column counts that follow.
        out.insert(out.end(), {v.b, v.g, v.r, 0, static_cast<uint8_t>(v.z), static_cast<uint8_t>(v.z >> 8),
                               visibility(voxels, v), v.normal});
    }
    // One 32-bit number for each x is left at 0. The files made here still load, so the loader
    // does not depend on these values.
    for (int x = 0; x < sx; x++) put32(out, 0);
    for (int x = 0; x < sx; x++)
        for (int y = 0; y < sy; y++) {
            // The counts are taken from the voxels' coordinates, not from their order. A list that
            // is not sorted by x and then y would therefore still add up but put voxels in the
            // wrong columns.
            int n = 0;
            for (const FileVoxel& v : voxels) n += v.x == x && v.y == y;
            out.push_back(static_cast<uint8_t>(n));
            out.push_back(static_cast<uint8_t>(n >> 8));
        }
    return out;
}

// The file comes to 88 bytes: 32 of header, 5 x 8 of voxels, 2 x 4 for the x lengths and 4 x 2 for
// the column counts 2, 0, 1 and 2.
std::vector<uint8_t> small_file() {
    return kv6_file(std::vector<FileVoxel>(std::begin(SMALL_MODEL), std::end(SMALL_MODEL)), SX, SY, SZ);
}

// Loads a file whose every voxel is known and checks what the loader derives: places from the
// column counts, heights from the downward z, and the packed colour.
TEST(Kv6Load, SmallModelGetsCoordinatesVisibilityPivotsAndTeamVoxels) {
    std::vector<uint8_t> file = small_file();
    Kv6Model m{};
    ASSERT_TRUE(kv6_parse(&m, file.data(), file.size(), "small.kv6", 0.1f));
    EXPECT_EQ(m.size_x, 2);
    EXPECT_EQ(m.size_y, 2);
    EXPECT_EQ(m.size_z, 3);
    EXPECT_FLOAT_EQ(m.pivot_x, 1.0f);
    EXPECT_FLOAT_EQ(m.pivot_y, 0.5f);
    // The file measures the pivot from the top and the model from the bottom: 3 - 2.5 = 0.5.
    EXPECT_FLOAT_EQ(m.pivot_height, 0.5f);
    EXPECT_FLOAT_EQ(m.scale, 0.1f);
    ASSERT_EQ(m.voxel_count, 5u);
    struct Want {
        // The height is counted from the bottom, h = 2 - z in a model 3 high, so the red voxel at
        // z 0 gets h 2 and the blue one at z 2 gets h 0.
        int x, y, h;
        uint8_t visibility;
        // The normal's index sits in the top byte, with red, green and blue below it. The team
        // voxel has colour 0 and normal 255, which packs to 0xFF000000.
        uint32_t color;
    };
    // Column by column, each from the top down.
    const Want want[] = {
        {0, 0, 2, 0x3F & ~KV6_FACE_BOTTOM, 7u << 24 | 200 << 16 | 100 << 8 | 50},
        {0, 0, 1, 0x3F & ~KV6_FACE_TOP, 0xFF000000},
        {1, 0, 0, 0x3F & ~KV6_FACE_POS_Y, 10 << 16 | 20 << 8 | 250},
        {1, 1, 1, 0x3F & ~KV6_FACE_BOTTOM, 3u << 24 | 0x5A5A5A},
        {1, 1, 0, 0x3F & ~KV6_FACE_TOP & ~KV6_FACE_NEG_Y, 3u << 24 | 0x5A5A5A},
    };
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.voxels[i].x, want[i].x);
        EXPECT_EQ(m.voxels[i].y, want[i].y);
        EXPECT_EQ(m.voxels[i].h, want[i].h);
        EXPECT_EQ(m.voxels[i].visibility, want[i].visibility);
        EXPECT_EQ(m.voxels[i].color, want[i].color);
    }
    kv6_free(&m);
}

// Each case spoils the good file in one place, so that just one check of the loader can be the
// cause. A refusal must leave the model empty and log one error.
TEST(Kv6Load, BrokenFilesAreRefusedWithAnEmptyModel) {
    const std::vector<uint8_t> good = small_file();
    // Works on a copy, so the cases stay independent of each other. Bytes are overwritten from the
    // given position on and the length stays the same.
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> f = good;
        for (uint8_t byte : bytes) f[at++] = byte;
        return f;
    };
    // Cutting at 31 leaves the header one byte short; cutting at 32 + 8 * 4 leaves four of the
    // five voxels the header announces.
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    // In a model 3 high the valid z are 0 to 2, so 3 is the first value past the bottom.
    std::vector<FileVoxel> deep = {{0, 0, 3, 1, 1, 1, 0}}; // z past the bottom
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* message;
        bool names_file;
    };
    // Numbers are low byte first. {0, 0, 1, 0} is 65536, whose low 16 bits are 0, so it is refused
    // as an empty side. The last count is 2: writing 3 or 1 makes the columns add up to 6 or 4
    // instead of 5. {0, 0, 0xC0, 0x7F} is the bit pattern of a float that is not a number.
    const Case cases[] = {
        {"other magic", with(0, {'K', 'v', 'x', 'L'}), "Data not in kv6 format", false},
        {"three bytes", cut(3), "Data not in kv6 format", false},
        {"header cut short", cut(31), "truncated header", true},
        {"zero width", with(4, {0, 0}), "a side of no voxels", true},
        {"only the low 16 bits count", with(8, {0, 0, 1, 0}), "a side of no voxels", true},
        {"huge height", with(12, {0xFF, 0x7F}), "sides too large", true},
        {"more voxels than bytes", with(28, {0xFF, 0xFF, 0xFF, 0x0F}), "more voxels than the file holds",
         true},
        {"voxels cut short", cut(32 + 8 * 4), "more voxels than the file holds", true},
        {"column counts cut short", cut(good.size() - 1), "truncated column counts", true},
        {"counts above n", with(good.size() - 2, {3, 0}), "do not add up", true},
        {"counts below n", with(good.size() - 2, {1, 0}), "do not add up", true},
        {"voxel below the bottom", kv6_file(deep, 1, 1, 3), "below the model's bottom", true},
        {"pivot not a number", with(20, {0, 0, 0xC0, 0x7F}), "pivot not a number", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case, opened before the parse, so the text below belongs to
        // this file alone.
        LogCapture log;
        Kv6Model m{};
        EXPECT_FALSE(kv6_parse(&m, c.file.data(), c.file.size(), "bad.kv6", 0.1f));
        EXPECT_EQ(m.voxel_count, 0u);
        EXPECT_EQ(m.voxels, nullptr);
        // Combined with |, the three sizes give 0 only if each of them is 0.
        EXPECT_EQ(m.size_x | m.size_y | m.size_z, 0);
        std::string text = log.text();
        EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // Checked in both directions: the two cases refused for their magic must not name the
        // file, and the others must.
        EXPECT_EQ(text.find("bad.kv6") != std::string::npos, c.names_file) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

// The limit is inclusive and applies to the scaled size: the longest side is 3 voxels, which at
// 0.4 each makes 1.2. A limit of 1.2 keeps the model, while 1.1 empties it.
TEST(Kv6Load, SizeLimitEmptiesOnlyModelsTooLarge) {
    std::vector<uint8_t> file = small_file();
    Kv6Model m{};
    ASSERT_TRUE(kv6_parse(&m, file.data(), file.size(), "small.kv6", 0.4f));
    kv6_check_size(&m, 1.2f); // 3 voxels x 0.4 is allowed
    EXPECT_EQ(m.voxel_count, 5u);
    LogCapture log;
    kv6_check_size(&m, 1.1f);
    EXPECT_EQ(m.voxel_count, 0u);
    EXPECT_NE(log.text().find("Model dimensions too large"), std::string::npos);
    // Freeing a model that the size check has already emptied has to be harmless too.
    kv6_free(&m);
}

// Checks both ends of the normal table, the unit length of all its entries, and their conversion
// into the drawing frame, where the file's downward z becomes an upward y.
TEST(Kv6Load, NormalsFollowTheSpiralAndBecomeGlBytes) {
    EXPECT_NEAR(KV6_NORMALS[0][0], 0.08847f, 1e-6f);
    EXPECT_NEAR(KV6_NORMALS[0][1], 0.0f, 1e-6f);
    EXPECT_NEAR(KV6_NORMALS[0][2], -0.99608f, 1e-6f);
    EXPECT_EQ(KV6_NORMALS[255][2], 1.0f);
    for (int i = 0; i < 256; i++) {
        const float* n = KV6_NORMALS[i];
        ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-4f) << i;
    }
    int8_t b[3];
    // For entry 0 this gives 128 x 0.08847 = 11.3, cut to 11, and 128 x 0.99608 = 127.5, cut to
    // 127. Entry 255 has nz = 1 and gives -128, the lowest value a signed byte can hold; without
    // the change of sign it would be 128 and not fit.
    kv6_normal_bytes(0, b); // (128 nx, -128 nz, 128 ny)
    EXPECT_EQ(b[0], 11);
    EXPECT_EQ(b[1], 127);
    EXPECT_EQ(b[2], 0);
    kv6_normal_bytes(255, b); // straight down in the file: -y for GL
    EXPECT_EQ(b[1], -128);
}

// ------------------------------------------------------------------ cube meshes

struct Quad {
    // Four corners of x, y and z each, in winding order.
    int16_t v[12];
    uint8_t rgba[4];
    int area() const { // an axis-aligned rectangle: the product of its two spans
        int span[3];
        for (int a = 0; a < 3; a++) {
            int lo = v[a], hi = v[a];
            for (int k = 1; k < 4; k++)
                lo = std::min<int>(lo, v[3 * k + a]), hi = std::max<int>(hi, v[3 * k + a]);
            span[a] = hi - lo;
        }
        // A flat quad has a span of 0 along its own axis, which would make the product 0, so each
        // span counts as at least 1. Spans of 0, 2 and 1 give 1 x 2 x 1 = 2.
        return std::max(1, span[0]) * std::max(1, span[1]) * std::max(1, span[2]);
    }
};

// Copies the vertices out as 12 coordinates a quad. The colours hold one value for each corner,
// but only the first corner's is taken, so this suits quads of a single colour.
std::vector<Quad> quads_of(const Tesselator& t) {
    std::vector<Quad> out(t.quad_count);
    for (uint32_t i = 0; i < t.quad_count; i++) {
        memcpy(out[i].v, static_cast<const int16_t*>(t.vertices) + 12 * i, sizeof out[i].v);
        memcpy(out[i].rgba, t.colors + 4 * i, 4);
    }
    return out;
}

// Faces of the small model per its visibility bits, and where they lie.
struct Meshes {
    // own receives the faces of voxels that have a colour, team those of the voxels with colour 0.
    // Both arrays belong to this struct, so a test may free the model while the meshes still
    // exist.
    Tesselator own, team;
    Meshes(const Kv6Model& m, bool greedy) {
        tesselator_create(&own, 1);
        tesselator_create(&team, 1);
        kv6_build_cubes(&m, greedy, &own, &team);
    }
    ~Meshes() {
        tesselator_release(&own);
        tesselator_release(&team);
    }
};

// Compares all twelve coordinates in order, so the winding and the starting corner count as well
// as the place. A quad over the same square wound the other way is not found.
bool has_quad(const std::vector<Quad>& quads, const int16_t (&v)[12], uint8_t r, uint8_t g, uint8_t b) {
    for (const Quad& q : quads)
        if (memcmp(q.v, v, sizeof v) == 0 && q.rgba[0] == r && q.rgba[1] == g && q.rgba[2] == b &&
            q.rgba[3] == 255)
            return true;
    return false;
}

// Builds one quad for each visible face and checks the number, the corners and the shading against
// values worked out by hand.
TEST(Kv6Cubes, EveryExposedFaceOnceShadedByItsSide) {
    std::vector<uint8_t> file = small_file();
    Kv6Model m{};
    ASSERT_TRUE(kv6_parse(&m, file.data(), file.size(), "small.kv6", 0.1f));
    Meshes mesh(m, false);
    int faces = 0;
    // The mask drops the normal's byte, so a voxel with colour 0 counts as a team voxel. The
    // visible faces left are 5 red, 5 blue and 5 + 4 grey, 19 in all.
    for (uint32_t i = 0; i < m.voxel_count; i++)
        if (m.voxels[i].color & 0xFFFFFF) faces += __builtin_popcount(m.voxels[i].visibility);
    EXPECT_EQ(static_cast<int>(mesh.own.quad_count), faces);
    EXPECT_EQ(mesh.team.quad_count, 5u); // the team voxel's sides and bottom, in shaded white
    std::vector<Quad> own = quads_of(mesh.own), team = quads_of(mesh.team);
    // Team faces are drawn in greys, to be tinted later; the darkest side is at 60 %, and 255 x
    // 0.6 = 153.
    for (const Quad& q : team)
        EXPECT_TRUE(q.rgba[0] == q.rgba[1] && q.rgba[1] == q.rgba[2] && q.rgba[0] >= 153);

    // The red voxel (0, 0, h 2): its top at full colour, wound to face up;
    // its -x side at 85 %, its +y side at 90 % (both truncated).
    const int16_t top[12] = {0, 3, 0, 0, 3, 1, 1, 3, 1, 1, 3, 0};
    const int16_t neg_x[12] = {0, 2, 0, 0, 2, 1, 0, 3, 1, 0, 3, 0};
    const int16_t pos_y[12] = {0, 2, 1, 1, 2, 1, 1, 3, 1, 0, 3, 1};
    EXPECT_TRUE(has_quad(own, top, 200, 100, 50));
    // 85 % of 200, 100 and 50 is 170, 85 and 42.5, and the last is cut to 42.
    EXPECT_TRUE(has_quad(own, neg_x, 170, 85, 42));
    EXPECT_TRUE(has_quad(own, pos_y, 180, 90, 45));
    // The blue voxel's bottom at 60 %.
    const int16_t bottom[12] = {1, 0, 0, 2, 0, 0, 2, 0, 1, 1, 0, 1};
    EXPECT_TRUE(has_quad(own, bottom, 6, 12, 150));
    kv6_free(&m);
}

// Builds the same model with and without merging. The total area must not change, so the quads
// saved cannot come from faces that were lost.
TEST(Kv6Cubes, GreedyMergeJoinsEqualColoursOnly) {
    std::vector<uint8_t> file = small_file();
    Kv6Model m{};
    ASSERT_TRUE(kv6_parse(&m, file.data(), file.size(), "small.kv6", 0.1f));
    Meshes single(m, false), merged(m, true);
    std::vector<Quad> a = quads_of(single.own), b = quads_of(merged.own);
    int area_a = 0, area_b = 0;
    for (const Quad& q : a) area_a += q.area();
    for (const Quad& q : b) area_b += q.area();
    EXPECT_EQ(area_a, area_b); // the same surface
    // The grey column's -x, +x and +y sides become one quad each: three fewer.
    EXPECT_EQ(b.size(), a.size() - 3);
    // At x 1, from height 0 to 2, this covers the two unit faces of the grey column. 90 x 0.85 =
    // 76.5 is cut to 76.
    const int16_t grey_neg_x[12] = {1, 0, 1, 1, 0, 2, 1, 2, 2, 1, 2, 1};
    EXPECT_TRUE(has_quad(b, grey_neg_x, 76, 76, 76));
    // Red and blue touch no voxel of their colour: their faces stay single.
    for (const Quad& q : b)
        if (q.rgba[2] != q.rgba[0]) {
            // The test on red and blue picks out the coloured quads, as grey has the two equal.
            EXPECT_EQ(q.area(), 1);
        }
    kv6_free(&m);
}

// The generated models load, and a grey block of 8 x 8 x 8 merges to its six sides.
TEST(Kv6Cubes, GeneratedModelsLoadAndMerge) {
    for (const auto& asset : MODEL_ASSETS) {
        SCOPED_TRACE(asset.path);
        Kv6Model m{};
        LogCapture log;
        kv6_load(&m, (std::string(TARNWICK_RUN_DIR) + "/" + asset.path).c_str(), asset.scale);
        // The capture must stay empty, so a model that loads with a warning fails as well.
        EXPECT_GT(m.voxel_count, 0u);
        EXPECT_EQ(log.text(), "");
        // A limit of 0 means the asset has none. The second count check shows that no shipped
        // model is emptied by its own limit.
        if (asset.limit > 0) kv6_check_size(&m, asset.limit);
        EXPECT_GT(m.voxel_count, 0u);
        kv6_free(&m);
    }
    std::vector<FileVoxel> cube;
    // z runs fastest and x slowest, the column order that kv6_file needs. Only the outer 6 x 64
    // unit faces are visible, and each side of 64 must end up as one quad.
    for (int x = 0; x < 8; x++)
        for (int y = 0; y < 8; y++)
            for (int z = 0; z < 8; z++) cube.push_back({x, y, z, 120, 120, 120, 0});
    std::vector<uint8_t> file = kv6_file(cube, 8, 8, 8);
    Kv6Model m{};
    ASSERT_TRUE(kv6_parse(&m, file.data(), file.size(), "cube.kv6", 0.1f));
    Meshes merged(m, true);
    EXPECT_EQ(merged.own.quad_count, 6u);
    for (const Quad& q : quads_of(merged.own)) EXPECT_EQ(q.area(), 64);
    kv6_free(&m);
}

// ------------------------------------------------------------------ facing quads

// A quad as comparable bytes: coordinates, colours and normals.
std::vector<std::string> quad_records(const Tesselator& t) {
    // Each record holds 24 bytes of coordinates, 16 of colours and 12 of normals. Sorting makes
    // two meshes comparable whatever the order of their quads, while duplicates still count.
    std::vector<std::string> out;
    for (uint32_t q = 0; q < t.quad_count; q++) {
        std::string r(reinterpret_cast<const char*>(static_cast<const int16_t*>(t.vertices) + 12 * q), 24);
        r.append(reinterpret_cast<const char*>(t.colors + 4 * q), 16);
        r.append(reinterpret_cast<const char*>(t.normals + 12 * q), 12);
        out.push_back(r);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The caller owns the returned model and has to pass it to kv6_free.
Kv6Model generated(const char* path, float scale) {
    Kv6Model m{};
    kv6_load(&m, (std::string(TARNWICK_RUN_DIR) + "/" + path).c_str(), scale);
    return m;
}

// Every unit cell a Tesselator's quads cover, by direction (the winding's
// normal), plane and place on it, with the colour and normal it is drawn in.
// False when a quad is not an axis-aligned rectangle of one look or two quads
// cover one cell.
bool cells_of(const Tesselator& t, std::map<std::array<int, 5>, std::array<int, 4>>* cells) {
    // Breaks quads down into unit cells, so that two meshes can be compared by the surface they
    // cover and not by how it is cut up. A quad at height 3 over x 0 to 2 and z 0 to 1, facing up,
    // gives the keys {1, 1, 3, 0, 0} and {1, 1, 3, 1, 0}.
    cells->clear();
    for (uint32_t q = 0; q < t.quad_count; q++) {
        const int16_t* v = static_cast<const int16_t*>(t.vertices) + 12 * q;
        int e1[3], e2[3], n[3], lo[3], hi[3];
        // Edges from the first corner to the second and to the third; their cross product below is
        // the direction the winding faces.
        for (int a = 0; a < 3; a++) e1[a] = v[3 + a] - v[a], e2[a] = v[6 + a] - v[a];
        for (int a = 0; a < 3; a++)
            n[a] = e1[(a + 1) % 3] * e2[(a + 2) % 3] - e1[(a + 2) % 3] * e2[(a + 1) % 3];
        // The cross product of a flat, axis-aligned quad has one component that is not 0, and this
        // names the axis. u and w are the two other axes, in ascending order.
        const int axis = n[0] ? 0 : n[1] ? 1 : 2, u = axis == 0 ? 1 : 0, w = axis == 2 ? 1 : 2;
        for (int a = 0; a < 3; a++) {
            lo[a] = hi[a] = v[a];
            for (int k = 1; k < 4; k++)
                lo[a] = std::min<int>(lo[a], v[3 * k + a]), hi[a] = std::max<int>(hi[a], v[3 * k + a]);
        }
        if (lo[axis] != hi[axis]) return false;
        for (int k = 1; k < 4; k++)
            if (t.colors[4 * q + k] != t.colors[4 * q] ||
                memcmp(t.normals + 12 * q + 3 * k, t.normals + 12 * q, 3))
                return false;
        const std::array<int, 4> look = {static_cast<int>(t.colors[4 * q]), t.normals[12 * q],
                                         t.normals[12 * q + 1], t.normals[12 * q + 2]};
        for (int a = lo[u]; a < hi[u]; a++)
            for (int b = lo[w]; b < hi[w]; b++)
                if (!cells->emplace(std::array<int, 5>{axis, n[axis] > 0, lo[axis], a, b}, look).second)
                    return false;
    }
    return true;
}

// The generated models in both kinds of mesh: the same cells in the same
// colours and normals, never more quads, and in cube mode far fewer.
TEST(Kv6Join, GeneratedModelsKeepEveryCellInFewerQuads) {
    for (int greedy = 0; greedy < 2; greedy++) {
        // The totals run over all models of one kind. A single mesh must only not grow, since some
        // have little to join; the saving of more than a quarter is asked of the sum.
        uint32_t before = 0, after = 0;
        for (const auto& asset : MODEL_ASSETS) {
            SCOPED_TRACE(testing::Message() << asset.path << (greedy ? " greedy" : ""));
            Kv6Model m = generated(asset.path, asset.scale);
            if (asset.limit > 0) kv6_check_size(&m, asset.limit);
            Meshes mesh(m, greedy);
            for (Tesselator* t : {&mesh.own, &mesh.team}) {
                std::map<std::array<int, 5>, std::array<int, 4>> cells, joined;
                ASSERT_TRUE(cells_of(*t, &cells));
                // kv6_join_faces works in place, so the count and the cells have to be taken
                // before it runs.
                const uint32_t n = t->quad_count;
                kv6_join_faces(t);
                ASSERT_TRUE(cells_of(*t, &joined));
                EXPECT_EQ(joined, cells);
                EXPECT_LE(t->quad_count, n);
                before += n, after += t->quad_count;
            }
            kv6_free(&m);
        }
        // Greedy meshes are already merged when they are built, so no particular saving is
        // expected of them.
        if (!greedy) {
            EXPECT_LT(after, before * 3 / 4);
        }
    }
}

// Quads it cannot vouch for pass through as they are: corners of two colours,
// and a plane where two quads overlap.
TEST(Kv6Join, QuadsOfMixedLookOrOverlapsStayAsTheyAre) {
    // Builds small meshes by hand, in shapes the generated models do not offer. The join must
    // recognise what it cannot merge without changing the picture, and leave that alone.
    Tesselator t;
    tesselator_create(&t, 1);
    tesselator_set_normal(&t, 0, 127, 0);
    auto top = [&](int16_t x, int16_t z, uint32_t color) { // a unit top face at height 3
        const int16_t q[12] = {
            x, 3, z, x, 3, int16_t(z + 1), int16_t(x + 1), 3, int16_t(z + 1), int16_t(x + 1), 3, z};
        tesselator_set_color(&t, color);
        tesselator_add_quad(&t, q);
    };
    top(0, 0, 0xFF0000FFu), top(1, 0, 0xFF0000FFu), top(2, 0, 0xFF0000FFu);
    // Index 4 * 2 + 3 is the last corner of the third quad. The quad still touches the second one,
    // so without the check of all four corners it would be merged and lose this colour.
    t.colors[4 * 2 + 3] = 0xFF00FF00u; // the third has a corner of another colour
    kv6_join_faces(&t);
    ASSERT_EQ(t.quad_count, 2u); // the first two as one
    std::vector<Quad> quads = quads_of(t);
    EXPECT_TRUE(std::any_of(quads.begin(), quads.end(), [](const Quad& q) { return q.area() == 2; }));
    // The third quad must come through with the same corners in the same order, 24 bytes in all.
    EXPECT_TRUE(std::any_of(quads.begin(), quads.end(), [&](const Quad& q) {
        return memcmp(q.v, std::array<int16_t, 12>{2, 3, 0, 2, 3, 1, 3, 3, 1, 3, 3, 0}.data(), 24) == 0;
    }));

    tesselator_clear(&t);
    // The second and third quads cover the same cell. The first could be joined with a neighbour,
    // but the whole plane has to stay as it is.
    top(0, 0, 0xFF0000FFu), top(1, 0, 0xFF0000FFu), top(1, 0, 0xFF0000FFu);
    std::vector<std::string> overlapping = quad_records(t);
    kv6_join_faces(&t);
    EXPECT_EQ(quad_records(t), overlapping);
    tesselator_release(&t);
}

// Triangles over shared corners: each quad split as GL_QUADS splits it, its
// last corner in its own colour and normal, the others any vertex at the same
// place with the same s.
TEST(Kv6Join, SharedCornersKeepEachQuadsPlacesColourAndS) {
    // Twelve corners lie on only eight places, so some can be shared. Sharing is limited by what a
    // flat-shaded triangle reads from each of its corners.
    Tesselator t;
    tesselator_create(&t, 1);
    for (int16_t x = 0; x < 3; x++) { // three unit top faces in a row, of three colours
        const int16_t q[12] = {x, 3, 0, x, 3, 1, int16_t(x + 1), 3, 1, int16_t(x + 1), 3, 0};
        tesselator_set_color(&t, 0xFF000010u + x);
        // Each quad has a colour and a normal of its own, so a shared corner that lent either to
        // the wrong quad would show.
        tesselator_set_normal(&t, 0, int8_t(100 + x), 0);
        tesselator_add_quad(&t, q);
    }
    // One value for each corner. The second and third quads meet at x 2 with s 0 and 1, so their
    // corners there must not be shared although the places are equal.
    const std::vector<int16_t> s = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}; // the third is a team face
    std::vector<uint32_t> kept, indices;
    const int16_t* v = static_cast<const int16_t*>(t.vertices);
    // kept lists the original vertices that remain, and indices points into kept, not into the
    // vertex array. Getting back to a vertex therefore takes both steps.
    gl_mesh_share_corners(t.quad_count, v, t.colors, t.normals, s.data(), &kept, &indices);
    ASSERT_EQ(indices.size(), 18u);
    EXPECT_LT(kept.size(), 12u);
    for (uint32_t q = 0; q < 3; q++) {
        // Both triangles end in corner 3. With flat shading OpenGL takes a triangle's colour from
        // its last vertex, and a quad's from its fourth, so this order gives the quad's look to
        // both halves.
        const uint32_t corner_order[6] = {0, 1, 3, 1, 2, 3};
        for (int i = 0; i < 6; i++) {
            // at() throws if an index points past the kept corners, where a plain subscript would
            // read whatever lies there.
            const uint32_t want = 4 * q + corner_order[i], got = kept.at(indices[6 * q + i]);
            EXPECT_EQ(memcmp(v + 3 * want, v + 3 * got, 6), 0) << q << " " << i;
            EXPECT_EQ(s[got], s[want]);
        }
        // This is the last corner of the second triangle, the one that has to carry the quad's own
        // colour and normal.
        const uint32_t last = kept.at(indices[6 * q + 5]);
        EXPECT_EQ(t.colors[last], t.colors[4 * q]);
        EXPECT_EQ(memcmp(t.normals + 3 * last, t.normals + 12 * q, 3), 0);
    }
    tesselator_release(&t);
}

// The head's triangles over shared corners seen near and far, through two
// viewports: every triangle left out has no pixel centre inside it or within
// half the margin of it (checked in double precision), far away most are left
// out, and one with a corner behind the eye is always kept.
TEST(Kv6Join, TrianglesLeftOutReachNoPixelCentre) {
    // Runs the head through the full chain of join, sort and shared corners, then checks each
    // triangle that kv6_covering_triangles drops by testing the pixel centres around it one by
    // one.
    Kv6Model head = generated("kv6/playerhead.kv6", 0.1f);
    Meshes mesh(head, false);
    kv6_join_faces(&mesh.own);
    std::vector<Kv6Plane> planes;
    kv6_sort_faces(&mesh.own, &planes);
    std::vector<uint32_t> kept, indices;
    // Taken after the join and the sort, since both rewrite the vertex arrays.
    const int16_t* v = static_cast<const int16_t*>(mesh.own.vertices);
    const Tesselator& own = mesh.own;
    gl_mesh_share_corners(own.quad_count, v, own.colors, own.normals, nullptr, &kept, &indices);
    std::vector<int16_t> corners;
    // The indices count kept corners, so the coordinates are packed in that same order.
    for (uint32_t k : kept) corners.insert(corners.end(), v + 3 * k, v + 3 * k + 3);
    // A single run over the whole mesh, given as first vertex and number of vertices; the culling
    // by direction plays no part here.
    const uint32_t all[1][2] = {{0, 4 * mesh.own.quad_count}};
    // The second viewport does not start at 0, which shows whether its origin enters the pixel
    // positions.
    const int viewports[2][4] = {{0, 0, 320, 240}, {-128, 48, 320, 240}};
    mat4 projection;
    glm_perspective(glm_rad(70.0f), 4.0f / 3, 0.05f, 200, projection);
    // A distance of -0.3 puts the model's pivot behind the eye, so that some triangles have
    // corners on the far side of it.
    for (float distance : {-0.3f, 3.0f, 20.0f, 60.0f})
        for (int turn = 0; turn < 8; turn++)
            for (const auto& viewport : viewports) {
                SCOPED_TRACE(testing::Message() << distance << " away, turned " << turn << ", viewport x "
                                                << viewport[0]);
                mat4 mvp;
                glm_mat4_copy(projection, mvp);
                vec3 place = {0.2f * turn - 0.7f, -0.3f, -distance}, axis = {0.3f, 1, 0.1f};
                vec3 pivot = {-3, -3, -3};
                // Each call multiplies from the right, so a corner goes through these steps from
                // the last to the first: moved by the pivot, scaled, turned, then placed in front
                // of the eye.
                glm_translate(mvp, place);
                glm_rotate(mvp, turn * 0.8f, axis);
                glm_scale_uni(mvp, 0.1f);
                glm_translate(mvp, pivot);
                std::vector<uint32_t> out;
                kv6_covering_triangles(corners, indices, all, 1, mvp, viewport, &out);
                std::set<std::array<uint32_t, 3>> in;
                // The three indices are stored in order, so a kept triangle is recognised only if
                // its corners come out in the order they went in.
                for (size_t i = 0; i + 2 < out.size(); i += 3) in.insert({out[i], out[i + 1], out[i + 2]});
                int left_out = 0, behind_kept = 0, behind = 0;
                for (size_t t = 0; t < indices.size() / 3; t++) {
                    const uint32_t* c = &indices[3 * t];
                    double x[3], y[3];
                    bool usable = true;
                    for (int k = 0; k < 3; k++) {
                        const int16_t* at = &corners[3 * c[k]];
                        vec4 p = {float(at[0]), float(at[1]), float(at[2]), 1}, q;
                        glm_mat4_mulv(mvp, p, q);
                        usable &= q[3] > 1e-3f;
                        // Taking off 0.5 puts pixel centres on whole numbers. In the first
                        // viewport a point in the middle lands at (0 + 1) x 0.5 x 320 - 0.5 =
                        // 159.5, halfway between the centres of pixels 159 and 160.
                        x[k] = viewport[0] + (double(q[0]) / q[3] + 1) * 0.5 * viewport[2] - 0.5;
                        y[k] = viewport[1] + (double(q[1]) / q[3] + 1) * 0.5 * viewport[3] - 0.5;
                    }
                    const bool kept_here = in.count({c[0], c[1], c[2]}) > 0;
                    // With a corner behind the eye the division by w gives no place on the screen.
                    // Such triangles cannot be checked here and must all have been kept, which the
                    // counts confirm below.
                    if (!usable) {
                        behind++, behind_kept += kept_here;
                        continue;
                    }
                    if (kept_here) continue;
                    left_out++;
                    // Twice the signed area. Its sign turns the edge tests the right way round, so
                    // triangles of both windings are checked alike.
                    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
                    const double sign = area >= 0 ? 1 : -1, m = KV6_CENTRE_MARGIN / 2;
                    // One pixel more on each side of the triangle's box, so that centres within
                    // the margin but outside the triangle are visited too.
                    for (int py = int(std::floor(std::min({y[0], y[1], y[2]}))) - 1;
                         py <= int(std::ceil(std::max({y[0], y[1], y[2]}))) + 1; py++)
                        for (int px = int(std::floor(std::min({x[0], x[1], x[2]}))) - 1;
                             px <= int(std::ceil(std::max({x[0], x[1], x[2]}))) + 1; px++) {
                            bool inside = true;
                            for (int k = 0; k < 3; k++) {
                                const double ex = x[(k + 1) % 3] - x[k], ey = y[(k + 1) % 3] - y[k];
                                const double e = sign * (ex * (py - y[k]) - ey * (px - x[k]));
                                // e is the distance from the edge times the edge's length, so
                                // comparing with -m times that length allows a centre up to m
                                // outside without a division.
                                inside &= e >= -m * std::sqrt(ex * ex + ey * ey);
                            }
                            // Corners moved by m cover only centres within m of the box and of every edge.
                            inside &= px >= std::min({x[0], x[1], x[2]}) - m;
                            inside &= px <= std::max({x[0], x[1], x[2]}) + m;
                            inside &= py >= std::min({y[0], y[1], y[2]}) - m;
                            inside &= py <= std::max({y[0], y[1], y[2]}) + m;
                            ASSERT_FALSE(inside) << "triangle " << t << " left out at " << px << "," << py;
                        }
                }
                EXPECT_EQ(behind_kept, behind);
                if (distance >= 20) {
                    // At these distances voxels are small against a pixel. More than a third of
                    // the triangles must go, or the selection would pass the test by keeping
                    // everything.
                    EXPECT_GT(left_out, static_cast<int>(indices.size() / 3) / 3);
                }
                if (distance < 0) {
                    // Makes sure the case of a corner behind the eye really occurs at the negative
                    // distance.
                    EXPECT_GT(behind, 0);
                }
            }
    // Matrices of no use (nothing, not a number, a corner a hair in front of
    // the eye thrown a world away) keep every triangle, and end.
    const float nan = std::nanf("");
    for (float w : {0.0f, nan, 2e-3f}) {
        mat4 mvp = GLM_MAT4_ZERO_INIT;
        mvp[3][3] = w;
        // w == w is false only for a NaN. With all other entries 0, each corner gets the clip w
        // chosen here and a huge x, so dividing by 2e-3 throws it to around 1e11 and beyond.
        mvp[0][0] = mvp[3][0] = w == w ? 1e9f : nan;
        std::vector<uint32_t> out;
        kv6_covering_triangles(corners, indices, all, 1, mvp, viewports[0], &out);
        EXPECT_EQ(out.size(), indices.size());
    }
    // Magnified until a voxel spans some 50 000 pixels (its box holds billions
    // of centres, still within the corners' usable range) and turned so that
    // no face is seen edge-on: every triangle is kept without counting them.
    mat4 magnified = GLM_MAT4_IDENTITY_INIT;
    // The matrix leaves w at 1, so a voxel stretched by 300 covers 300 x 160 = 48 000 pixels
    // across in a viewport 320 wide. Counting centres in such a box would take practically
    // forever, so the test also fails by not ending.
    vec3 stretch = {300, 300, 1}, axis = {0.3f, 1, 0.1f};
    glm_scale(magnified, stretch);
    glm_rotate(magnified, 0.7f, axis);
    std::vector<uint32_t> out;
    kv6_covering_triangles(corners, indices, all, 1, magnified, viewports[0], &out);
    EXPECT_EQ(out.size(), indices.size());
    kv6_free(&head);
}

// Direction index -> (axis in the drawing frame, +1 or -1).
constexpr int AXIS[KV6_DIRECTIONS] = {1, 1, 2, 2, 0, 0}, SIGN[KV6_DIRECTIONS] = {1, -1, -1, 1, -1, 1};

// Sorting must lose nothing, and the planes must divide the quads without gaps: the first begins
// at 0, each ends where the next begins, and none is empty.
TEST(Kv6Faces, GroupsHoldEveryFaceOnceByDirectionAndPlane) {
    Kv6Model torso = generated("kv6/playertorso.kv6", 0.1f), block = generated("kv6/block.kv6", 0.05f);
    for (const Kv6Model* m : {&torso, &block})
        for (int greedy = 0; greedy < 2; greedy++) {
            SCOPED_TRACE(greedy ? "greedy" : "single faces");
            Meshes mesh(*m, greedy);
            for (Tesselator* t : {&mesh.own, &mesh.team}) {
                std::vector<std::string> before = quad_records(*t);
                // Tags that name their quads: the first vertex's x and its colour's red.
                auto tag_of = [&](uint32_t q) {
                    return static_cast<uint8_t>(static_cast<const int16_t*>(t->vertices)[12 * q] * 16 +
                                                (t->colors[4 * q] & 0xFF));
                };
                std::vector<uint8_t> tags(t->quad_count);
                for (uint32_t q = 0; q < t->quad_count; q++) tags[q] = tag_of(q);
                std::vector<Kv6Plane> planes;
                kv6_sort_faces(t, &planes, &tags);
                // The same quads are there with their colours and normals; only the order may
                // differ.
                EXPECT_EQ(quad_records(*t), before);
                ASSERT_EQ(tags.size(), t->quad_count);
                for (uint32_t q = 0; q < t->quad_count; q++) ASSERT_EQ(tags[q], tag_of(q)) << q;
                ASSERT_EQ(planes.empty(), t->quad_count == 0);
                for (size_t i = 0; i < planes.size(); i++) {
                    const Kv6Plane& p = planes[i];
                    // A plane stores only its first vertex. Its end is the next plane's first
                    // vertex, or the end of the mesh for the last one.
                    const uint32_t end = i + 1 < planes.size() ? planes[i + 1].first : 4 * t->quad_count;
                    if (i == 0) {
                        EXPECT_EQ(p.first, 0u);
                    } else {
                        const Kv6Plane& b = planes[i - 1];
                        // Strictly ascending by direction and then by position, so one direction
                        // and position cannot turn up in two groups.
                        EXPECT_TRUE(b.direction < p.direction || (b.direction == p.direction && b.at < p.at));
                    }
                    ASSERT_LT(p.direction, KV6_DIRECTIONS);
                    ASSERT_LT(p.first, end);
                    for (uint32_t q = p.first / 4; q < end / 4; q++) {
                        const int16_t* v = static_cast<const int16_t*>(t->vertices) + 12 * q;
                        const int a = AXIS[p.direction];
                        for (int k = 0; k < 4; k++) ASSERT_EQ(v[3 * k + a], p.at);
                        // The winding's normal points the direction's way.
                        int e1[3], e2[3];
                        for (int c = 0; c < 3; c++) e1[c] = v[3 + c] - v[c], e2[c] = v[6 + c] - v[c];
                        // Only the component along the direction's own axis is needed; its sign
                        // tells which way the quad faces.
                        const int n = e1[(a + 1) % 3] * e2[(a + 2) % 3] - e1[(a + 2) % 3] * e2[(a + 1) % 3];
                        EXPECT_EQ(n > 0 ? 1 : -1, SIGN[p.direction]);
                    }
                }
            }
        }
    kv6_free(&torso);
    kv6_free(&block);
}

// Twice a quad's signed area on the screen (counter-clockwise positive), or
// nothing when a corner lies behind the eye.
bool screen_area(const mat4 mvp, const int16_t* v, float* area) {
    float x[4], y[4];
    for (int k = 0; k < 4; k++) {
        vec4 p = {float(v[3 * k]), float(v[3 * k + 1]), float(v[3 * k + 2]), 1}, c;
        glm_mat4_mulv(const_cast<vec4*>(mvp), p, c);
        // Written as a negated comparison so that a w that is not a number is refused as well.
        if (!(c[3] > 1e-4f)) return false;
        x[k] = c[0] / c[3], y[k] = c[1] / c[3];
    }
    *area = 0;
    // The sum over the edges gives twice the area: a unit square run counter-clockwise gives 2,
    // and clockwise -2.
    for (int k = 0; k < 4; k++) *area += x[k] * y[(k + 1) % 4] - x[(k + 1) % 4] * y[k];
    return true;
}

// From every side, near and far, through the shifted projection of the view
// model and a parallel one, and in a mirrored frame: whatever is left out is
// turned away on the screen; from outside the model's box nothing turned away
// is kept.
TEST(Kv6Faces, LeftOutFacesFaceAwayFromTheEye) {
    // Compares two independent answers for each quad: kv6_facing_runs decides from the eye's place
    // and the planes, while screen_area projects the corners and looks at the winding. The first
    // may keep too much but must never drop a quad that faces the viewer.
    Kv6Model models[] = {generated("kv6/playerhead.kv6", 0.1f), generated("kv6/playerarms.kv6", 0.1f),
                         generated("kv6/semi.kv6", 0.05f)};
    mat4 perspective, shifted, parallel;
    glm_perspective(glm_rad(70.0f), 4.0f / 3, 0.05f, 200, perspective);
    glm_mat4_copy(perspective, shifted);
    vec3 down = {0, -0.25f, 0};
    // The shift comes after the view transform, so the point all rays meet in is no longer the
    // view's origin. kv6_eye has to find it from the combined matrix.
    glm_translate(shifted, down);
    // A parallel projection has no eye at a finite place, only a direction of view, so it needs a
    // form of its own in the result.
    glm_ortho(-3, 3, -2, 2, -100, 100, parallel);
    struct Projection {
        const char* what;
        vec4* m;
    } projections[] = {{"perspective", perspective}, {"shifted", shifted}, {"parallel", parallel}};
    int checked = 0, exact = 0;
    for (Kv6Model& m : models) {
        SCOPED_TRACE(m.size_y);
        Meshes mesh(m, false);
        std::vector<Kv6Plane> planes;
        kv6_sort_faces(&mesh.own, &planes);
        const uint32_t vertices = 4 * mesh.own.quad_count;
        for (const Projection& proj : projections)
            for (int mirrored = 0; mirrored < 2; mirrored++)
                for (float distance : {0.3f, 1.0f, 6.0f, 60.0f})
                    for (int turn = 0; turn < 24; turn++) {
                        SCOPED_TRACE(testing::Message() << proj.what << " mirrored " << mirrored << " at "
                                                        << distance << " turn " << turn);
                        // The model at the origin, 0.1 a voxel around its pivot; the eye on a
                        // spiral around it, looking at it.
                        mat4 model, view, mvp;
                        glm_mat4_identity(model);
                        // Mirroring one axis reverses every winding on the screen, so what counts
                        // as the front also changes sides. kv6_eye gets nothing but the matrix to
                        // tell this from. The pivot is given in drawing order: x, height, then the
                        // file's y.
                        vec3 mirror = {-1, 1, 1}, pivot = {-m.pivot_x, -m.pivot_height, -m.pivot_y};
                        if (mirrored) glm_scale(model, mirror);
                        glm_scale_uni(model, m.scale);
                        glm_translate(model, pivot);
                        // 24 turns of 0.55 radians go about twice around the model, while the
                        // height angle cycles through seven values from -1.35 to 1.35.
                        const float a = turn * 0.55f, b = (turn % 7 - 3) * 0.45f;
                        vec3 eye = {distance * std::cos(a) * std::cos(b), distance * std::sin(b),
                                    distance * std::sin(a) * std::cos(b)};
                        vec3 target = {0.05f, 0.1f, 0}, up = {0, 1, 0};
                        glm_lookat(eye, target, up, view);
                        glm_mat4_mul(proj.m, view, mvp);
                        glm_mat4_mul(mvp, model, mvp);
                        float e[4];
                        kv6_eye(mvp, e);
                        uint32_t runs[KV6_DIRECTIONS][2];
                        const int count = kv6_facing_runs(planes, vertices, e, runs);
                        std::vector<bool> kept(mesh.own.quad_count, false);
                        for (int r = 0; r < count; r++) {
                            // Runs are counted in vertices, so each has to begin at a quad's first
                            // corner and end within the mesh.
                            ASSERT_EQ(runs[r][0] % 4, 0u);
                            ASSERT_LE(runs[r][0] + runs[r][1], vertices);
                            for (uint32_t q = runs[r][0] / 4; q < (runs[r][0] + runs[r][1]) / 4; q++)
                                kept[q] = true;
                        }
                        // The eye in the model's voxels: outside its box by more than the margin?
                        mat4 inverse;
                        // First holds view times model, then its inverse. The last column of the
                        // inverse is the view's origin carried back into voxel coordinates.
                        glm_mat4_mul(view, model, inverse);
                        glm_mat4_inv(inverse, inverse);
                        const float local[3] = {inverse[3][0], inverse[3][1], inverse[3][2]};
                        const float hi[3] = {float(m.size_x), float(m.size_z), float(m.size_y)};
                        bool outside = proj.m != parallel;
                        // Each of the three axes must be clear of the box by more than 3 voxels,
                        // which is stricter than being outside on one side. The parallel
                        // projection is left out because it has no such point.
                        for (int k = 0; k < 3; k++) outside &= local[k] < -3 || local[k] > hi[k] + 3;
                        bool all_front_kept = true;
                        for (uint32_t q = 0; q < mesh.own.quad_count; q++) {
                            float area;
                            const int16_t* v = static_cast<const int16_t*>(mesh.own.vertices) + 12 * q;
                            // A quad with a corner behind the eye has no usable winding on the
                            // screen, so neither claim is tested on it.
                            if (!screen_area(mvp, v, &area)) continue;
                            checked++;
                            if (!kept[q]) {
                                ASSERT_LE(area, 0.0f) << "quad " << q;
                            }
                            // Keeping a quad that is turned away is allowed near or inside the box
                            // and only costs drawing, so it is just noted here and judged below.
                            if (kept[q] && area <= 0) all_front_kept = false;
                        }
                        if (outside) {
                            EXPECT_TRUE(all_front_kept);
                            exact++;
                        }
                    }
    }
    // Both counters guard against a test that passes because its conditions were hardly ever met.
    EXPECT_GT(checked, 100000);
    EXPECT_GT(exact, 100);
    // No usable eye (a collapsed matrix): everything is drawn.
    std::vector<Kv6Plane> planes = {{0, 3, 0}, {5, 1, 8}};
    uint32_t runs[KV6_DIRECTIONS][2];
    const float none[4] = {0, 0, 0, 0};
    // All zeros stand for an eye that could not be found. The answer is a single run from 0 over
    // all 12 vertices, so nothing disappears.
    ASSERT_EQ(kv6_facing_runs(planes, 12, none, runs), 1);
    EXPECT_EQ(runs[0][0], 0u);
    EXPECT_EQ(runs[0][1], 12u);
    for (Kv6Model& m : models) kv6_free(&m);
}

// ------------------------------------------------------------------ effects

struct SoundCall {
    int clip;
    float x, y, z;
};
// Kept outside the fixture so that the plain function record_sound can reach it. SetUp empties it
// before each test.
std::vector<SoundCall> sounds;
void record_sound(int, int clip, int, float x, float y, float z) {
    sounds.push_back({clip, x, y, z});
}

class EffectsTest : public testing::Test {
  protected:
    // Run once for the whole suite, before the first SetUp, which already clears the arrays.
    static void SetUpTestSuite() { particles_init(); }
    void SetUp() override {
        map_init(); // flat: world y = 0 solid
        player_reset_all();
        gamestate_clock = fake_clock;
        // run() moves the clock, so it is set back for each test; otherwise the times would depend
        // on the order of the tests.
        fake_now = 100;
        particles_clear();
        sounds.clear();
        effect_sound = record_sound;
    }
    void TearDown() override { effect_sound = nullptr; }
    // Steps of 1/60 s until the array is empty or the time is up; the steps taken.
    template <typename Step, typename T> static int run(Step step, LockedArray<T>* a, float seconds) {
        int n = 0;
        // The step that empties the array is still counted. The clock moves after the step, so the
        // first step sees age 0 and the step numbered n sees n - 1 sixtieths of a second.
        for (; n < seconds * 60 && a->count > 0; n++) {
            step(1 / 60.0f);
            fake_now += 1 / 60.0f;
        }
        return n;
    }
};

TEST_F(EffectsTest, ParticleFallsBouncesAndLiesOnTheFloor) {
    Particle p{};
    p.pos[0] = 10.5f, p.pos[1] = 3.0f, p.pos[2] = 10.5f;
    p.velocity[0] = 1.5f;
    p.kind = PARTICLE_KIND_PARTICLE;
    p.size = 0.2f;
    p.created = fake_now;
    particle_add(&particles, PARTICLES_MAX, p);
    float lowest = 10;
    int bounces = 0;
    float last_vy = 0;
    for (int i = 0; i < 102; i++) { // 1.7 s
        particles_step(1 / 60.0f);
        fake_now += 1 / 60.0f;
        // data[0] is read on each round, so the particle must still be there.
        ASSERT_EQ(particles.count, 1);
        const Particle& q = particles.data[0];
        lowest = std::min(lowest, q.pos[1]);
        // A bounce is a change from falling to rising between two steps.
        if (last_vy < 0 && q.velocity[1] > 0) bounces++;
        last_vy = q.velocity[1];
    }
    const Particle& q = particles.data[0];
    EXPECT_GE(lowest, 1.0f); // never inside the floor block
    EXPECT_LT(q.pos[1], 1.2f);
    EXPECT_GE(bounces, 1);
    // Exactly 0, not merely small: a resting particle is stopped and does not keep trembling on
    // the floor.
    EXPECT_EQ(q.velocity[0], 0.0f);
    EXPECT_EQ(q.velocity[1], 0.0f);
    // Size 0.2 fades at 1.9 s (the step's rounding decides between two steps).
    EXPECT_NEAR(run(particles_step, &particles, 1.0f), 12.5, 0.5);
    EXPECT_EQ(particles.count, 0);
}

TEST_F(EffectsTest, TracerDiesWithAnImpactAtItsHitAndSilentlyInTheSky) {
    // A wall at x 20 in the tracer's path, whose height of 2.5 lies in the middle of the three
    // blocks.
    for (int y = 1; y <= 3; y++) map_set(20, y, 10, 0x808080);
    tracer_add(WEAPON_RIFLE, 10.5f, 2.5f, 10.5f, 1, 0, 0);
    ASSERT_EQ(tracers.count, 1);
    EXPECT_EQ(tracers.data[0].hit.type, CAMERA_HIT_BLOCK);
    EXPECT_NEAR(tracers.data[0].hit.distance, 9.25f, 1e-4f); // from 0.25 ahead to the block's face
    // 32/60 of a block per step: past 9.25 after 18 steps, removed on the 19th.
    EXPECT_EQ(run(tracers_step, &tracers, 1.0f), 19);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].clip, SOUND_IMPACT);
    EXPECT_NEAR(sounds[0].x, 10.75f + 18 * 32 / 60.0f, 1e-3f);

    sounds.clear();
    tracer_add(WEAPON_SMG, 10.5f, 2.5f, 10.5f, 0, 1, 0); // into the sky
    EXPECT_EQ(tracers.data[0].hit.type, CAMERA_HIT_NONE);
    // With nothing to hit, age alone ends the tracer: 30 steps or 31, depending on rounding.
    EXPECT_NEAR(run(tracers_step, &tracers, 2.0f), 30.5, 0.5); // 0.5 s
    EXPECT_TRUE(sounds.empty());
}

// Runs one scenario over the three arrays through small functions. The entries are told apart by
// their time of creation, which comes from the fake clock and so can be compared exactly.
TEST_F(EffectsTest, EveryArrayReplacesItsOldestAtTheCap) {
    struct Case {
        const char* what;
        int32_t cap;
        std::function<void(float)> add;
        std::function<int32_t()> count;
        std::function<bool(float)> holds;
    };
    auto holds_particle = [](LockedArray<Particle>* a, float created) {
        for (int32_t i = 0; i < a->count; i++)
            if (a->data[i].created == created) return true;
        return false;
    };
    const float zero[3] = {0, 0, 0}, up[3] = {0, 10, 0};
    const Case cases[] = {
        {"particles", PARTICLES_MAX, [](float) { particle_debris(0xFF, 5, 5, 5); },
         [] { return particles.count; }, [&](float t) { return holds_particle(&particles, t); }},
        {"casings", CASINGS_MAX, [&](float) { casing_add(WEAPON_SMG, up, zero, zero); },
         [] { return casings.count; }, [&](float t) { return holds_particle(&casings, t); }},
        {"tracers", TRACERS_MAX, [](float) { tracer_add(WEAPON_SHOTGUN, 5, 5, 5, 0, 1, 0); },
         [] { return tracers.count; },
         [](float t) {
             for (int32_t i = 0; i < tracers.count; i++)
                 if (tracers.data[i].created == t) return true;
             return false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        particles_clear();
        // The oldest in the middle of the array, as the swap-with-last removal leaves it.
        for (int i = 0; c.count() < c.cap; i++) {
            // The entry that brings the count past half the cap gets time 10, older than all
            // others. The rest start at 20 and rise by a thousandth, which makes the very first
            // entry the second oldest.
            fake_now = c.count() == c.cap / 2 ? 10 : 20 + i * 1e-3f;
            c.add(fake_now);
        }
        EXPECT_TRUE(c.holds(10));
        fake_now = 50;
        c.add(fake_now);
        EXPECT_EQ(c.count(), c.cap);
        EXPECT_FALSE(c.holds(10));
        // The entry from time 20 was added first. It must survive, which shows that the oldest is
        // found by its time and not by its place at the front of the array.
        EXPECT_TRUE(c.holds(20));
        EXPECT_TRUE(c.holds(50));
    }
}

} // namespace
