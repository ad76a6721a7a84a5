// Grenade paths against values worked out by hand from the motion's rules
// (dt = 1/60: a free fall from rest has moved 32 dt^2 k (k + 1) / 2 =
// k (k + 1) / 225 blocks after k steps), the explosion's timing and effects,
// the cook-off, and the server's throw and damage rules.
#include "base/assets.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/grenade.h"
#include "game/player.h"
#include "server_grenade.h"
#include "world/chunk_dirty.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace {

constexpr float DT = 1.0f / 60;

// Floor at z >= 40, a wall at x >= 20, a pit 4 x 4 wide at x, y in [10, 14) down to z 44.
bool test_solid(int x, int y, int z) {
    if (x >= 20) return true;
    if (x >= 10 && x < 14 && y >= 10 && y < 14) return z >= 44;
    return z >= 40;
}

// What fly() records of one flight; first_bounce_step stays -1 when nothing was hit.
struct Path {
    int bounces = 0, heard = 0;
    int first_bounce_step = -1;
    float first_bounce_z = 0;
    float before[3] = {}, after[3] = {}; // velocity around the first bounce
};

// Moves p and v in place, so after the call they hold the state after the last step while the
// returned Path keeps the first bounce.
Path fly(float p[3], float v[3], int steps) {
    Path path;
    for (int k = 1; k <= steps; k++) {
        // A step adds gravity to the velocity before it tests the way ahead, so the speed that
        // meets the obstacle already includes this step's DT. z grows downwards, hence the plus.
        float was[3] = {v[0], v[1], v[2] + DT};
        GrenadeBounce b = grenade_move(p, v, DT, test_solid);
        if (!b.bounced) continue;
        if (path.bounces++ == 0) {
            path.first_bounce_step = k;
            // A bouncing step leaves the position alone, so this is the height reached by the step
            // before.
            path.first_bounce_z = p[2];
            std::copy(was, was + 3, path.before);
            std::copy(v, v + 3, path.after);
        }
        if (b.sound) path.heard++;
    }
    return path;
}

TEST(GrenadeMotion, FlatGroundBouncesLoseSpeedAndFallSilent) {
    float p[3] = {5.5f, 5.5f, 30.0f}, v[3] = {0, 0, 0};
    Path path = fly(p, v, 60 * 10);
    // 46 * 47 / 225 = 9.61 < 10 <= 47 * 48 / 225: the 47th step would enter the floor.
    EXPECT_EQ(path.first_bounce_step, 47);
    EXPECT_NEAR(path.first_bounce_z, 30 + 46.0f * 47 / 225, 1e-4);
    // The 47th step's gravity counts too: 47/60 = 0.783 downwards becomes 0.282 upwards, since a
    // bounce keeps 0.36 of the speed and turns the crossed component round.
    EXPECT_NEAR(path.after[2], -0.36f * 47 / 60, 1e-5);
    // Each audible bounce met the floor faster than 0.1; speeds fall by 64 %
    // a bounce, so from 47/60 only a few are heard: 0.78, then at most 0.28,
    // 0.10 ... — and then it rests just above the floor.
    EXPECT_GE(path.heard, 2);
    EXPECT_LE(path.heard, 4);
    EXPECT_GT(path.bounces, path.heard) << "slow bounces go on silently";
    EXPECT_GT(p[2], 39.9f);
    EXPECT_LT(p[2], 40.0f);
    EXPECT_FLOAT_EQ(p[0], 5.5f);
    EXPECT_FLOAT_EQ(p[1], 5.5f);
}

TEST(GrenadeMotion, AWallReflectsOnlyTheComponentThatCrossedIt) {
    // Along x at 1 (32/60 a step) from 15.5: 15.5 + 9 x 0.5333 = 20.3 is in the wall.
    float p[3] = {15.5f, 5.5f, 20.5f}, v[3] = {1, 0.5f, 0};
    // Stopping at the ninth step, the one that bounces, leaves p at the place of the bounce: 15.5
    // + 8 x 0.5333 = 19.77, just short of the wall.
    Path path = fly(p, v, 9);
    ASSERT_EQ(path.first_bounce_step, 9);
    EXPECT_NEAR(path.after[0], -0.36f, 1e-6);
    EXPECT_NEAR(path.after[1], 0.36f * 0.5f, 1e-6) << "the sideways component keeps its sign";
    EXPECT_NEAR(path.after[2], 0.36f * 9 / 60, 1e-6);
    EXPECT_NEAR(p[0], 15.5f + 8 * 32.0f / 60, 1e-4) << "a bounce does not move";
}

TEST(GrenadeMotion, IntoAPitItBouncesOnItsBottomAndStaysIn) {
    // Drifting 0.02 along x: 56 x 0.02 x 32 / 60 = 0.6 blocks before the bottom.
    float p[3] = {12.0f, 12.0f, 30.0f}, v[3] = {0.02f, 0, 0};
    Path path = fly(p, v, 60 * 10);
    // 55 * 56 / 225 = 13.69 < 14 <= 56 * 57 / 225: the 56th step reaches z 44.
    EXPECT_EQ(path.first_bounce_step, 56);
    EXPECT_NEAR(path.first_bounce_z, 30 + 55.0f * 56 / 225, 1e-3);
    EXPECT_NEAR(path.before[0], 0.02f, 1e-7) << "no wall was met on the way down";
    // The 55 moving steps before the first bounce only reach 12 + 55 x 0.02 x 32 / 60 = 12.587, so
    // passing 12.6 shows that the sideways drift goes on after it, slowed but not stopped.
    EXPECT_GT(p[0], 12.6f);
    EXPECT_LT(p[0], 14.0f);
    EXPECT_FLOAT_EQ(p[1], 12.0f);
    EXPECT_GT(p[2], 43.9f);
    EXPECT_LT(p[2], 44.0f);
}

TEST(GrenadeMotion, TheStoreTestWrapsOnceAndTreatsTheBottomAsTheLayerAbove) {
    VxlMap map{};
    vxl_load(&map, 512, 512, 64, nullptr, 0);
    vxl_place(&map, 511, 5, 10, 0x111111);
    // Both columns wrap to the placed block at x 511: -1 + 512 and 1023 - 512.
    EXPECT_TRUE(grenade_solid_vxl(&map, -1, 5, 10));
    EXPECT_TRUE(grenade_solid_vxl(&map, 1023, 5, 10));
    EXPECT_FALSE(grenade_solid_vxl(&map, 5, 5, 63)) << "the flat map's bottom counts as the empty layer 62";
    // Layer 64 is looked up one higher, at 63, which is the solid bottom; layer 63 is likewise
    // looked up at 62.
    EXPECT_TRUE(grenade_solid_vxl(&map, 5, 5, 64));
    EXPECT_FALSE(grenade_solid_vxl(&map, 511, 5, -1));
    vxl_release(&map);
}

// ---- the client's list -----------------------------------------------------

float fake_now = 0;
// Clips and colours in the order the effect hooks received them. The hooks are lambdas without
// captures, so what they fill has to live at namespace scope.
std::vector<int> sounds;
std::vector<uint32_t> particle_colors;

// Runs the client's grenade code against its real global list, with a fake clock and recording
// hooks in place of sound and particles. SetUp does not itself assign to players or gamestate, so
// the tests set the fields their expectations rest on.
class GrenadeList : public ::testing::Test {
  protected:
    void SetUp() override {
        map_init();
        chunk_dirty_init();
        grenade_init();
        fake_now = 0;
        sounds.clear();
        particle_colors.clear();
        gamestate_clock = [] { return fake_now; };
        effect_sound = [](int, int clip, int, float, float, float) { sounds.push_back(clip); };
        effect_particle = [](uint32_t color, const float*, const float*, float size) {
            // Checked inside the hook, so the size range holds for every particle any of these
            // tests spawns.
            EXPECT_GE(size, 0.1f);
            EXPECT_LE(size, 0.5f);
            particle_colors.push_back(color);
        };
    }
    void TearDown() override {
        effect_sound = nullptr;
        effect_particle = nullptr;
        locked_array_free(&grenades);
    }
    // Fixed steps on the fake clock until the list is empty; the step count.
    int steps_until_gone(int limit) {
        for (int k = 1; k <= limit; k++) {
            // Worked out from k each time instead of adding DT up, so that step 180 lands on
            // exactly 3 and the strict fuse comparison can be tested. The clock is set before the
            // step, so step k sees time k/60.
            fake_now = float(k / 60.0);
            grenade_step_all(DT);
            if (grenades.count == 0) return k;
        }
        // Still in the list after the limit; -1 can never equal an expected step count.
        return -1;
    }
};

TEST_F(GrenadeList, AnAnnouncedGrenadeIsInTheWorldFrameAndExplodesAfterItsFuse) {
    players[4].team = 1;
    PacketGrenade p{4, 3.0f, {100.5f, 200.5f, 20.0f}, {0.5f, 0, -0.25f}};
    ASSERT_TRUE(grenade_add(p));
    ASSERT_EQ(grenades.count, 1);
    // Refers into the list's own storage, so it is read only before the steps below remove the
    // grenade.
    const Grenade& g = grenades.data[0];
    EXPECT_EQ(g.team, 1);
    EXPECT_FLOAT_EQ(g.pos[0], 100.5f);
    // The packet uses the map frame with z downwards; in the world frame height is 63 - 20 = 43,
    // the map's y becomes z, and the vertical velocity changes sign.
    EXPECT_FLOAT_EQ(g.pos[1], 43.0f);
    EXPECT_FLOAT_EQ(g.pos[2], 200.5f);
    EXPECT_FLOAT_EQ(g.velocity[1], 0.25f);
    // 180 / 60 is exactly 3, not past the fuse: the 181st step explodes.
    EXPECT_EQ(steps_until_gone(400), 181);
    // Bounces may add sounds before the blast, so only the last one is compared.
    ASSERT_FALSE(sounds.empty());
    EXPECT_EQ(sounds.back(), SOUND_EXPLODE);
    EXPECT_EQ(particle_colors.size(), 64u);
    EXPECT_EQ(particle_colors[0], 0x505050u);
}

TEST_F(GrenadeList, InTheLowestLayerItSplashesInTheColourBelow) {
    // The packet's position (30.5, 40.5, 63.5) becomes (30.5, -0.5, 40.5) in the world frame, so
    // this block at x 30, y 0, z 40 is in the grenade's column and gives the splash its colour.
    map_set(30, 0, 40, 0x00AA5500);
    PacketGrenade p{0, 0.0f, {30.5f, 40.5f, 63.5f}, {0, 0, 0}};
    ASSERT_TRUE(grenade_add(p));
    EXPECT_EQ(steps_until_gone(5), 1) << "fuse 0 goes off on the first step";
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0], SOUND_WATEREXPLODE);
    ASSERT_EQ(particle_colors.size(), 64u);
    EXPECT_EQ(particle_colors[0], 0x00AA5500u);
}

TEST_F(GrenadeList, ValuesNoGrenadeCanHaveAreDropped) {
    const float nan = std::nanf("");
    // Each row has one bad value, in the fuse, the position or the velocity. NaN compares false
    // with every bound, so a check that only looks for values too small or too large would let it
    // through.
    const PacketGrenade bad[] = {
        {0, nan, {1, 1, 1}, {0, 0, 0}},
        {0, 1e30f, {1, 1, 1}, {0, 0, 0}},
        {0, 1, {nan, 1, 1}, {0, 0, 0}},
        {0, 1, {1e9f, 1, 1}, {0, 0, 0}},
        {0, 1, {1, 1, 1}, {0, INFINITY, 0}},
    };
    for (const PacketGrenade& p : bad) EXPECT_FALSE(grenade_add(p));
    EXPECT_EQ(grenades.count, 0);
}

TEST_F(GrenadeList, HeldPastThreeSecondsItGoesOffInTheHand) {
    Player& me = players[7];
    me.held_tool = TOOL_GRENADE;
    me.input_buttons = 1;
    // The hold is timed from primary_time: 13.0 gives exactly 3 s, 13.05 is past it.
    me.primary_time = 10.0f;
    me.pos[0] = 50, me.pos[1] = 30, me.pos[2] = 60;
    gamestate.local_grenades = 2;
    PacketGrenade out{};
    EXPECT_FALSE(grenade_cook_off(7, 13.0f, &out)) << "exactly 3 s is not past the fuse";
    ASSERT_TRUE(grenade_cook_off(7, 13.05f, &out));
    EXPECT_EQ(out.fuse, 0.0f);
    EXPECT_EQ(out.velocity[0], 0.0f);
    EXPECT_FLOAT_EQ(out.pos[2], 63 - 30.0f);
    EXPECT_EQ(gamestate.local_grenades, 1);
    // Going off also restarts the hold. Left at 10, primary_time would still be more than 3 s back
    // on the next call, and the second grenade would go off at once.
    EXPECT_EQ(me.primary_time, 13.05f);
    EXPECT_EQ(grenades.count, 1);
    // By 20.0 the new hold would be 6.95 s old and one grenade is left, so the button alone makes
    // the difference.
    me.input_buttons = 0;
    EXPECT_FALSE(grenade_cook_off(7, 20.0f, &out)) << "released";
}

TEST_F(GrenadeList, AThrowTakesWhatIsLeftOfTheFuseAndTheThrowersMotion) {
    Player& me = players[7];
    me.primary_time = 10.0f;
    me.pos[0] = 50, me.pos[1] = 30, me.pos[2] = 60;
    // A unit vector, so the throw itself has speed 1; the thrower's velocity is added to it,
    // giving (0.25, 0.6, 0.8) before the change to the map frame.
    me.orientation[0] = 0, me.orientation[1] = 0.6f, me.orientation[2] = 0.8f;
    me.velocity[0] = 0.25f, me.velocity[1] = 0, me.velocity[2] = 0;
    gamestate.local_grenades = 1;
    PacketGrenade out{};
    ASSERT_TRUE(grenade_throw(7, 11.0f, &out));
    EXPECT_FLOAT_EQ(out.fuse, 2.0f);
    // Map frame: (x, z, 63 - y) and (vx, vz, -vy).
    EXPECT_FLOAT_EQ(out.pos[1], 60.0f);
    EXPECT_FLOAT_EQ(out.pos[2], 33.0f);
    EXPECT_FLOAT_EQ(out.velocity[0], 0.25f);
    EXPECT_FLOAT_EQ(out.velocity[1], 0.8f);
    EXPECT_FLOAT_EQ(out.velocity[2], -0.6f);
    EXPECT_EQ(me.item_use_time, 11.0f);
    EXPECT_EQ(gamestate.local_grenades, 0);
    EXPECT_EQ(grenades.count, 1);
    EXPECT_FALSE(grenade_throw(7, 12.0f, &out)) << "none left";
    // 12 - 9 = 3 s leaves a fuse of exactly 0. The stock is filled up again because the first
    // throw emptied it.
    me.primary_time = 9.0f;
    gamestate.local_grenades = 1;
    ASSERT_TRUE(grenade_throw(7, 12.0f, &out));
    EXPECT_EQ(out.fuse, 0.0f);
    EXPECT_EQ(out.velocity[1], 0.0f) << "a fuse of exactly 0 leaves the hand at rest";
}

// ---- the server's rules ---------------------------------------------------

TEST(ServerGrenade, ThrowsAreCappedReplacedOrDroppedByTheRules) {
    ServerGrenades g;
    uint8_t stock = 0;
    const float at[3] = {100, 100, 50}, still[3] = {0, 0, 0};
    // Passing a null out here also requires that an empty stock is noticed before anything is
    // written through it.
    EXPECT_FALSE(server_grenade_throw(&g, &stock, PacketGrenade{3, 2, {100, 100, 50}, {1, 0, 0}}, at, still, 0,
                                      nullptr))
        << "no grenades left";
    stock = 3;
    // One throw and what the server should make of it: the fuse, the x of the position and the
    // length of the velocity. The second has length 5, which is cut to 2; its direction is not
    // compared.
    struct Throw {
        PacketGrenade in;
        float fuse, pos0, speed;
    } throws[] = {
        {{3, 5.0f, {101, 100, 50}, {1, 0, 0}}, 3.0f, 101, 1},        // fuse capped
        {{3, 2.0f, {109, 100, 50}, {3, 4, 0}}, 2.0f, 109, 2},        // speed capped at 2, 9 blocks off kept
        {{3, -1.0f, {111, 100, 50}, {0, 0, 1}}, 0.0f, 100, 1},       // 11 blocks off: the thrower's position
    };
    for (const Throw& t : throws) {
        PacketGrenade out{};
        ASSERT_TRUE(server_grenade_throw(&g, &stock, t.in, at, still, 0, &out));
        EXPECT_EQ(out.fuse, t.fuse);
        EXPECT_EQ(out.pos[0], t.pos0);
        EXPECT_NEAR(std::sqrt(out.velocity[0] * out.velocity[0] + out.velocity[1] * out.velocity[1] +
                              out.velocity[2] * out.velocity[2]),
                    t.speed, 1e-5);
    }
    PacketGrenade out{};
    EXPECT_FALSE(server_grenade_throw(&g, &stock, PacketGrenade{3, 1, {100, 100, 50}, {0, 0, 0}}, at, still, 0, &out))
        << "three a life";
    // The refused throw must not count down either: the stock is unsigned and would wrap from 0 to
    // 255.
    EXPECT_EQ(stock, 0);
    // Only the three accepted throws are flying; neither refusal left an entry behind.
    EXPECT_EQ(g.flying.size(), 3u);
}

TEST(ServerGrenade, FlightAndFuseFollowTheClientsSteps) {
    ServerMap map;
    vxl_load(&map.vxl, 512, 512, 64, nullptr, 0);
    ServerGrenades g;
    uint8_t stock = 3;
    PacketGrenade out{};
    const float at[3] = {50.5f, 50.5f, 30}, still[3] = {0, 0, 0};
    ASSERT_TRUE(
        server_grenade_throw(&g, &stock, PacketGrenade{1, 1.0f, {50.5f, 50.5f, 30}, {0, 0, 0}}, at, still, 0, &out));
    std::vector<ServerGrenade> exploded;
    // The server takes an absolute time and runs the 1/60 s steps due by then. Times half a step
    // past a boundary keep rounding from changing the count: 60 steps here, one more in the next
    // call.
    server_grenades_step(&g, &map, 60.5 / 60, &exploded);
    EXPECT_TRUE(exploded.empty()) << "60 steps: exactly 1 s, not past it";
    server_grenades_step(&g, &map, 61.5 / 60, &exploded);
    ASSERT_EQ(exploded.size(), 1u);
    // It fell for the 60 steps before the 61st looked at the fuse: 60 x 61 / 225.
    EXPECT_NEAR(exploded[0].pos[2], 30 + 60.0f * 61 / 225, 1e-3);
    EXPECT_TRUE(g.flying.empty());
    vxl_release(&map.vxl);
}

// The expected values follow 4096 / d^2, cut to a whole number and to at most 100: d = 8 gives 64,
// d = 16 gives 16, d = 5.5 would give 135 and becomes 100. Past 16 blocks there is none, although
// 16.1 would still give 15.
TEST(ServerGrenade, DamageFallsWithTheSquareOfDistanceAndStopsAtWalls) {
    ServerMap map;
    vxl_load(&map.vxl, 512, 512, 64, nullptr, 0);
    // This block stands between the explosion and the target at (112.5, 100.5), which takes 0
    // instead of 28. The line to (112.5, 102.5) has reached y 102.08 at x 110 and passes beside
    // it, so that target gets 4096 / 148 = 27.
    vxl_place(&map.vxl, 110, 100, 30, 0x111111);
    const float at[3] = {100.5f, 100.5f, 30.5f};
    struct Target {
        float x, y, z;
        int damage;
    } targets[] = {
        {100.5f, 100.5f, 30.5f, 100}, {106.0f, 100.5f, 30.5f, 100}, {108.5f, 100.5f, 30.5f, 64},
        {100.5f, 116.5f, 30.5f, 16},  {100.5f, 116.6f, 30.5f, 0},   {112.5f, 100.5f, 30.5f, 0},
        {112.5f, 102.5f, 30.5f, 27},
    };
    for (const Target& t : targets) {
        const float p[3] = {t.x, t.y, t.z};
        EXPECT_EQ(server_grenade_damage(&map, at, p), t.damage) << t.x << " " << t.y << " " << t.z;
    }
    vxl_release(&map.vxl);
}

} // namespace
