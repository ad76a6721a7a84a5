// Player movement against values worked out from the rules by hand: speeds,
// the jump, climbing, falls and their sounds, crouching and standing up, the
// clip test, dead bodies; then the client's wrappers (the local input step,
// the fixed step over the global records with its sounds, remote facing).
#include "base/assets.h"
#include "base/config.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/movement.h"
#include "game/physics.h"
#include "game/tools.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace {

// ------------------------------------------------------------------ a small map

// Map frame: everything from `ground` down is solid, plus single blocks.
struct Blocks {
    int ground = 40;
    std::set<std::array<int, 3>> extra;
    MovementMap view() const { return MovementMap{solid, this}; }
    static int solid(const void* map, int x, int y, int z) {
        const Blocks* b = static_cast<const Blocks*>(map);
        return z >= b->ground || b->extra.count({x, y, z});
    }
};

// A living player at map (x, y) with its feet resting on the ground, facing map
// +x (world +x), after it has settled.
Player standing(const Blocks& map, float x, float y) {
    Player p = {};
    p.alive = p.connected = 1;
    p.held_tool = TOOL_GUN;
    p.pos[0] = x;
    p.pos[2] = y;
    p.pos[1] = 63.0f - (float(map.ground) - 2.26f); // feet just above the ground
    std::memcpy(p.eye_pos, p.pos, sizeof p.pos);
    p.orientation[0] = 1;
    float t = 0;
    for (int i = 0; i < 10; i++) movement_step(&p, map.view(), t += MOVEMENT_DT);
    EXPECT_FALSE(p.airborne);
    return p;
}

float map_z(const Player& p) { return 63.0f - p.pos[1]; }

// ------------------------------------------------------------------ speeds

TEST(Movement, SpeedsAfterOneSecondFollowTheAccelerationAndDrag) {
    // On the ground each step is v = (v + f) / 1.0666667, so v -> f / 0.0666667
    // and after 60 steps v = f / 0.0666667 x (1 - 1.0666667^-60) = 0.97919 of that:
    // walk f = 0.016666668 -> 0.25 x 0.97919 = 0.24480; sprint 0.021666666 ->
    // 0.31824; crouched 0.0050000004 -> 0.07344. The position moves v x 32/60 a
    // step: 0.13333 x (60 - 15 x (1 - 0.020809)) = 6.0416 blocks walking.
    // Diagonals use f x 0.70710678 on each axis, so the speed is the same:
    // 0.17310 on x and on z; strafing right from map +x is map +y, world +z.
    struct Case {
        const char* what;
        uint8_t keys;
        float vx, vz; // world frame, after 60 steps
        float dx, dz; // blocks moved in those steps
    } cases[] = {
        {"walk", INPUT_FORWARD, 0.24480f, 0, 6.0416f, 0},
        {"sprint", INPUT_FORWARD | INPUT_SPRINT, 0.31824f, 0, 7.8541f, 0},
        {"crouched", INPUT_FORWARD | INPUT_CROUCH, 0.07344f, 0, 1.8125f, 0},
        {"sneak", INPUT_FORWARD | INPUT_SNEAK, 0.12240f, 0, 3.0208f, 0},
        {"forward and right", INPUT_FORWARD | INPUT_RIGHT, 0.17310f, 0.17310f, 4.2721f, 4.2721f},
        {"forward and left", INPUT_FORWARD | INPUT_LEFT, 0.17310f, -0.17310f, 4.2721f, -4.2721f},
        {"backward and left", INPUT_BACKWARD | INPUT_LEFT, -0.17310f, -0.17310f, -4.2721f, -4.2721f},
        {"right only", INPUT_RIGHT, 0, 0.24480f, 0, 6.0416f},
    };
    Blocks map;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player p = standing(map, 200.5f, 200.5f);
        if (c.keys & INPUT_CROUCH) movement_crouch(&p);
        p.input_keys = c.keys;
        const float x0 = p.pos[0], z0 = p.pos[2], y0 = p.pos[1];
        float t = 1;
        for (int i = 0; i < 60; i++) movement_step(&p, map.view(), t += MOVEMENT_DT);
        EXPECT_NEAR(p.velocity[0], c.vx, 2e-5f);
        EXPECT_NEAR(p.velocity[2], c.vz, 2e-5f);
        EXPECT_NEAR(p.pos[0] - x0, c.dx, 2e-3f);
        EXPECT_NEAR(p.pos[2] - z0, c.dz, 2e-3f);
        EXPECT_NEAR(p.pos[1], y0, 0.01f) << "flat ground: no height change";
        EXPECT_FALSE(p.airborne);
    }
}

TEST(Movement, AimingWithTheGunIsAsSlowAsSneaking) {
    Blocks map;
    Player aim = standing(map, 100.5f, 100.5f), spade = aim;
    aim.input_keys = spade.input_keys = INPUT_FORWARD;
    aim.input_buttons = spade.input_buttons = BUTTON_SECONDARY;
    spade.held_tool = TOOL_SPADE; // the secondary button only aims a gun
    for (int i = 0; i < 60; i++) {
        movement_step(&aim, map.view(), 1 + i * MOVEMENT_DT);
        movement_step(&spade, map.view(), 1 + i * MOVEMENT_DT);
    }
    EXPECT_NEAR(aim.velocity[0], 0.12240f, 2e-5f);
    EXPECT_NEAR(spade.velocity[0], 0.24480f, 2e-5f);
}

// ------------------------------------------------------------------ jumping and falling

TEST(Movement, StandingJumpRisesOnePointSixBlocksAndLandsAfter39Steps) {
    // vz starts at -0.36 and each step becomes (vz + 1/60) / 1.0166667, so
    // vz_n = 1 - 1.36 / 1.0166667^n: it rises for 18 steps by vz x 32/60 each,
    // 0.53333 x (1.36 x 15.441 - 18) = 1.600 blocks, and falls back in 21 more
    // (0.65 s in the air). The drop of 1.6 blocks lands at about 0.29, above
    // the quiet 0.24: the plain landing sound.
    Blocks map;
    Player p = standing(map, 100.5f, 100.5f);
    const float start = map_z(p);
    p.jump = 1;
    float apex = start, t = 1;
    int steps = 0;
    MovementEvents e = movement_step(&p, map.view(), t);
    EXPECT_TRUE(e.jumped);
    EXPECT_EQ(p.jump, 0);
    for (steps = 1; p.airborne && steps < 200; steps++) {
        apex = std::min(apex, map_z(p));
        e = movement_step(&p, map.view(), t += MOVEMENT_DT);
    }
    EXPECT_NEAR(start - apex, 1.600f, 0.002f);
    EXPECT_EQ(steps, 39);
    EXPECT_EQ(e.landing_sound, SOUND_LAND);
    EXPECT_NEAR(map_z(p), start, 0.05f) << "back on the ground it left";
}

TEST(Movement, FallsLandWithTheSoundTheirSpeedCalls) {
    // From rest vz_n = 1 - 1 / 1.0166667^n; summing the moves until the feet
    // reach the ground gives the landing speeds: 1 block 0.232 (at or below
    // 0.24: quiet), 3 blocks 0.370, 10 blocks 0.597 (above 0.58: hurt).
    struct Case {
        const char* what;
        int height;
        bool wading; // landing on the bottom layer
        float speed;
        int sound;
    } cases[] = {
        {"one block", 1, false, 0, -1},
        {"three blocks", 3, false, 0.3705f, SOUND_LAND},
        {"ten blocks", 10, false, 0.5971f, SOUND_FALLHURT},
        {"three blocks into the water", 3, true, 0.3705f, SOUND_WATERLAND},
        {"ten blocks into the water", 10, true, 0.5971f, SOUND_FALLHURT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Blocks map;
        // The bottom layer is tested as the one above it, air here: a body sinks
        // into the water layer and stands on the map's floor (z = 64).
        map.ground = c.wading ? 63 : 40;
        const float floor = c.wading ? 64.0f : 40.0f;
        Player p = {};
        p.alive = p.connected = 1;
        p.airborne = 1;
        p.orientation[0] = 1;
        p.velocity[0] = 0.1f;
        p.pos[0] = p.pos[2] = 100.5f;
        p.pos[1] = 63.0f - (floor - float(c.height) - 2.25f);
        MovementEvents e{};
        float vx_before = 0, t = 1;
        for (int i = 0; i < 200 && p.airborne; i++) {
            vx_before = p.velocity[0];
            e = movement_step(&p, map.view(), t += MOVEMENT_DT);
        }
        ASSERT_FALSE(p.airborne);
        EXPECT_EQ(p.wade, c.wading);
        EXPECT_NEAR(e.landing_speed, c.speed, 2e-4f);
        EXPECT_EQ(e.landing_sound, c.sound);
        // A loud landing halves the horizontal speed after that step's drag.
        const float expected_vx = c.sound >= 0 ? vx_before / 1.0166667f * 0.5f : vx_before / 1.0166667f;
        EXPECT_NEAR(p.velocity[0], expected_vx, 1e-6f);
    }
}

// ------------------------------------------------------------------ climbing

TEST(Movement, OneBlockStepsAreClimbedTwoBlockWallsAreNot) {
    // The player walks along map +x at y = 100.5 onto blocks from x = 102. A
    // climb tests the heights 0.35, -0.55, -1.45, -2.35 above the body's base
    // and needs all of them free: only a single block in front has that room.
    struct Case {
        const char* what;
        int wall; // blocks stacked on the ground at x = 102
        uint8_t keys;
        float look_down; // map-frame z of the facing (down is positive)
        bool climbs;
    } cases[] = {
        {"a one-block step", 1, INPUT_FORWARD, 0, true},
        {"a two-block wall", 2, INPUT_FORWARD, 0, false},
        {"sprinting at a step", 1, INPUT_FORWARD | INPUT_SPRINT, 0, false},
        {"crouched at a step", 1, INPUT_FORWARD | INPUT_CROUCH, 0, false},
        {"looking steeply down at a step", 1, INPUT_FORWARD, 0.6f, false},
        {"looking a little down at a step", 1, INPUT_FORWARD, 0.4f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Blocks map;
        for (int x = 102; x < 120; x++)
            for (int k = 1; k <= c.wall; k++) map.extra.insert({x, 100, map.ground - k});
        Player p = standing(map, 100.5f, 100.5f);
        if (c.keys & INPUT_CROUCH) movement_crouch(&p);
        p.input_keys = c.keys;
        const float horizontal = std::sqrt(1 - c.look_down * c.look_down);
        p.orientation[0] = horizontal;
        p.orientation[1] = -c.look_down;
        const float ground_z = map_z(p);
        bool climbed = false;
        float t = 1;
        for (int i = 0; i < 90; i++) {
            const float vx_before = p.velocity[0];
            MovementEvents e = movement_step(&p, map.view(), t += MOVEMENT_DT);
            if (!e.climbed || climbed) continue;
            climbed = true;
            // At the step-up: up one block at once, the speed halved, the eye a
            // block low and rising back within 0.25 s.
            EXPECT_EQ(p.climb_time, t);
            EXPECT_NEAR(map_z(p), ground_z - 1, 0.02f);
            EXPECT_LT(p.velocity[0], vx_before * 0.55f);
            EXPECT_NEAR(p.eye_pos[1], p.pos[1] - 1, 1e-4f);
        }
        EXPECT_EQ(climbed, c.climbs);
        if (c.climbs) {
            EXPECT_GT(p.pos[0], 102.5f);
            EXPECT_NEAR(map_z(p), ground_z - 1, 0.02f) << "standing on the step";
            EXPECT_EQ(p.eye_pos[1], p.pos[1]) << "the eye has caught up";
        } else {
            EXPECT_LT(p.pos[0], 102 - 0.45f) << "stopped at the wall";
            EXPECT_EQ(p.velocity[0], 0);
            EXPECT_NEAR(map_z(p), ground_z, 0.02f);
        }
    }
}

// ------------------------------------------------------------------ crouching

TEST(Movement, StandingUpNeedsRoomAndIsRefusedUnderACeiling) {
    // Crouched on the ground the body's top is near map z = ground - 1.35, so
    // standing (rising 0.9) tests the corners at z - 1.35: the third cell above
    // the ground. In the air the legs come down instead (corners at z + 2.25).
    struct Case {
        const char* what;
        bool airborne; // crouching in the air, feet this high above the ground
        float height;
        bool jumps;   // crouched on the ground, then leaves it
        int ceiling;  // a block this many cells above the ground, 0 none
        StandUp result;
        float rise;
    } cases[] = {
        {"on open ground", false, 0, false, 0, STAND_UP_RAISED, 0.9f},
        {"under a ceiling three cells up", false, 0, false, 3, STAND_UP_REFUSED, 0},
        {"under a ceiling four cells up", false, 0, false, 4, STAND_UP_RAISED, 0.9f},
        {"in the air with room below", true, 3, false, 0, STAND_UP_IN_PLACE, 0},
        {"just off the ground, crouched", false, 0, true, 0, STAND_UP_RAISED, 0.9f},
        {"just off the ground under a ceiling", false, 0, true, 3, STAND_UP_REFUSED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Blocks map;
        for (int x = 99; x <= 101; x++)
            for (int y = 99; y <= 101; y++)
                if (c.ceiling) map.extra.insert({x, y, map.ground - c.ceiling});
        Player p = standing(map, 100.5f, 100.5f);
        if (c.airborne) {
            p.airborne = 1;
            p.pos[1] += c.height;
        }
        const float before = p.pos[1];
        movement_crouch(&p);
        EXPECT_EQ(p.pos[1], c.airborne ? before : before - 0.9f) << "a crouch in the air tucks the legs only";
        if (c.jumps) p.airborne = 1;
        const float crouched = p.pos[1];
        EXPECT_EQ(movement_stand_up(&p, map.view()), c.result);
        EXPECT_NEAR(p.pos[1] - crouched, c.rise, 1e-5f);
        EXPECT_EQ(bool(p.input_keys & INPUT_CROUCH), c.result == STAND_UP_REFUSED);
    }
}

// ------------------------------------------------------------------ clip test and bodies

TEST(Movement, ClipTestEdges) {
    Blocks map;
    map.ground = 63; // only the bottom layer
    map.extra.insert({5, 5, 30});
    struct Case {
        float x, y, z;
        bool blocked;
    } cases[] = {
        {5.5f, 5.5f, 30.5f, true},    {5.5f, 5.5f, 29.9f, false},  {-0.01f, 5.5f, 20, true},
        {512, 5.5f, 20, true},        {5.5f, 512, 20, true},       {5.5f, 5.5f, -5, false}, // above the top
        {5.5f, 5.5f, 63.5f, false},   {5.5f, 5.5f, 64, true},      {5.5f, 5.5f, NAN, true},
        {NAN, 5.5f, 20, true},        {1e30f, 5.5f, 20, true},     {5.5f, 5.5f, 1e30f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(movement_clip(map.view(), c.x, c.y, c.z), c.blocked) << c.x << " " << c.y << " " << c.z;
}

TEST(Movement, DeadBodiesFallAndBounceWithAThirdOfTheirSpeed) {
    Blocks map;
    Player p = {};
    p.connected = 1;
    p.pos[0] = p.pos[2] = 100.5f;
    p.pos[1] = 63.0f - 40 + 0.1f; // just above the ground's top face
    p.velocity[0] = 0.1f, p.velocity[1] = -0.5f, p.velocity[2] = -0.2f;
    const Player before = p;
    movement_step(&p, map.view(), 1);
    // Gravity first (-0.5 - 1/60), then the box at the next position touches the
    // ground: 0.36 of the speed, the vertical part reversed, the body stays.
    EXPECT_NEAR(p.velocity[0], 0.036f, 1e-6f);
    EXPECT_NEAR(p.velocity[1], 0.36f * 0.51666667f, 1e-6f);
    EXPECT_NEAR(p.velocity[2], -0.072f, 1e-6f);
    EXPECT_EQ(std::memcmp(p.pos, before.pos, sizeof p.pos), 0);

    // In the open it simply moves: velocity x 32 / 60 a step.
    p.pos[1] = 50;
    movement_step(&p, map.view(), 2);
    EXPECT_NEAR(p.pos[0], 100.5f + 0.036f * 0.53333336f, 1e-5f);
    EXPECT_NEAR(p.pos[1], 50 + (0.186f - MOVEMENT_DT) * 0.53333336f, 1e-5f);
}

// ------------------------------------------------------------------ the client's wrappers

float test_time = 0;
float test_clock() { return test_time; }

struct Sound {
    int local, clip, player;
};
std::vector<Sound> sounds;
void record_sound(int local, int clip, int player, float, float, float) {
    sounds.push_back({local, clip, player});
}

class ClientPhysics : public testing::Test {
  protected:
    void SetUp() override {
        map_init(); // flat: only the bottom layer
        player_reset_all();
        gamestate_reset();
        camera_reset();
        settings_defaults(&settings);
        std::memset(key_state, 0, sizeof key_state);
        chat_input_mode = CHAT_INPUT_CLOSED;
        test_time = 10;
        gamestate_clock = test_clock;
        sounds.clear();
        effect_sound = record_sound;
        tools_reset();
    }
    void TearDown() override { effect_sound = nullptr; }

    // The local player standing on a 5 x 5 floor of blocks at world y = 20
    // (map z 43): pos sits 1.25 above the floor's top face.
    static Player& local_on_floor() {
        for (int x = 98; x <= 102; x++)
            for (int z = 98; z <= 102; z++) map_set(x, 20, z, 0x808080);
        const float pos[3] = {100.5f, 21 + 1.25f + 0.01f, 100.5f};
        player_create(0, "me", 0, WEAPON_RIFLE, pos);
        gamestate.local_player_id = 0;
        camera.mode = CAMERA_FIRST_PERSON;
        camera.pitch = camera.yaw = 1.5707964f; // looking along world +x
        for (int i = 0; i < 10; i++) tick();
        sounds.clear();
        return players[0];
    }

    static void tick() {
        test_time += MOVEMENT_DT;
        player_physics_tick();
    }
};

TEST_F(ClientPhysics, LocalStepReadsTheKeysAndPutsTheCameraAtTheEye) {
    Player& p = local_on_floor();
    key_state[ACTION_FORWARD] = key_state[ACTION_SPRINT] = key_state[ACTION_JUMP] = 1;
    tools_input.left_held = true;
    player_local_step(MOVEMENT_DT);
    EXPECT_EQ(p.input_keys, INPUT_FORWARD | INPUT_SPRINT | INPUT_JUMP);
    EXPECT_EQ(p.jump, 1);
    EXPECT_EQ(p.input_buttons, BUTTON_PRIMARY);
    EXPECT_EQ(p.item_ready_time, test_time) << "no firing while sprinting";
    EXPECT_EQ(camera.x, p.eye_pos[0]);
    EXPECT_EQ(camera.y, p.eye_pos[1] + 1.1f);

    // A jump and its sound, fixed to the listener in first person.
    tick();
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].clip, SOUND_JUMP);
    EXPECT_EQ(sounds[0].local, 1);

    // With the chat line open the keys and buttons stop; the player coasts.
    chat_input_mode = CHAT_INPUT_ALL;
    player_local_step(MOVEMENT_DT);
    EXPECT_EQ(p.input_keys, 0);
    EXPECT_EQ(p.input_buttons, 0);
    EXPECT_GT(p.velocity[0], 0);
}

TEST_F(ClientPhysics, LocalStepCrouchesAndCannotStandUpUnderACeiling) {
    Player& p = local_on_floor();
    map_set(100, 23, 100, 0x808080); // the third cell above the floor
    const float standing_y = p.pos[1];
    key_state[ACTION_CROUCH] = 1;
    player_local_step(MOVEMENT_DT);
    EXPECT_TRUE(p.input_keys & INPUT_CROUCH);
    EXPECT_EQ(p.pos[1], standing_y - 0.9f);
    EXPECT_EQ(camera.y, p.eye_pos[1] + 1.05f);

    key_state[ACTION_CROUCH] = 0;
    player_local_step(MOVEMENT_DT);
    EXPECT_TRUE(p.input_keys & INPUT_CROUCH) << "no room to stand";
    map_set(100, 23, 100, MAP_REMOVE);
    player_local_step(MOVEMENT_DT);
    EXPECT_FALSE(p.input_keys & INPUT_CROUCH);
    EXPECT_EQ(p.pos[1], standing_y);

    // Crouched while typing: the crouch stays, so the body keeps its shape.
    key_state[ACTION_CROUCH] = 1;
    player_local_step(MOVEMENT_DT);
    chat_input_mode = CHAT_INPUT_ALL;
    player_local_step(MOVEMENT_DT);
    EXPECT_EQ(p.input_keys, INPUT_CROUCH);
}

TEST_F(ClientPhysics, EmptyToolsSwitchDownToTheSpadeInOneStep) {
    Player& p = local_on_floor();
    p.held_tool = TOOL_GRENADE;
    gamestate.local_grenades = 0;
    gamestate.local_ammo_clip = gamestate.local_ammo_reserve = 0;
    gamestate.local_blocks = 0;
    player_local_step(MOVEMENT_DT);
    EXPECT_EQ(p.held_tool, TOOL_SPADE);
    EXPECT_EQ(gamestate.local_previous_tool, TOOL_BLOCK);
    EXPECT_EQ(p.item_lowered, 1);

    // A gun with ammunition stays.
    p.held_tool = TOOL_GUN;
    gamestate.local_ammo_reserve = 5;
    player_local_step(MOVEMENT_DT);
    EXPECT_EQ(p.held_tool, TOOL_GUN);
}

TEST_F(ClientPhysics, FallsPlayTheirLandingSoundAtThePlayer) {
    Player& p = local_on_floor();
    p.pos[1] += 10;
    for (int i = 0; i < 120; i++) tick();
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].clip, SOUND_FALLHURT);
    EXPECT_EQ(sounds[0].local, 0);
    EXPECT_EQ(sounds[0].player, 0);
    EXPECT_EQ(local_player.view_eye_y, p.eye_pos[1]);
}

TEST_F(ClientPhysics, FootstepsEveryHalfSecondWhileWalkingNoneWhileSneaking) {
    Player& p = local_on_floor();
    p.pos[0] = p.eye_pos[0] = 98.5f;
    p.input_keys = INPUT_FORWARD;
    std::vector<float> times;
    for (int i = 0; i < 30; i++) tick(); // 0.5 s: up to speed
    p.pos[0] = 98.5f;                     // stay on the floor
    for (int i = 0; i < 120; i++) {
        sounds.clear();
        tick();
        if (p.pos[0] > 102) p.pos[0] = 98.5f;
        for (const Sound& s : sounds) {
            EXPECT_GE(s.clip, SOUND_FOOTSTEP1);
            EXPECT_LE(s.clip, SOUND_FOOTSTEP4);
            EXPECT_EQ(s.local, 1);
            times.push_back(test_time);
        }
    }
    // Over 2 s a step comes as soon as more than 0.5 s have passed: 4 of them.
    ASSERT_EQ(times.size(), 4u);
    for (size_t i = 1; i < times.size(); i++) EXPECT_NEAR(times[i] - times[i - 1], 0.5f + MOVEMENT_DT, 1e-3f);

    p.input_keys = INPUT_FORWARD | INPUT_SNEAK;
    sounds.clear();
    int swings = 0;
    for (int i = 0; i < 40; i++) {
        const uint8_t phase = p.walk_phase;
        tick();
        swings += p.walk_phase != phase;
        if (p.pos[0] > 102) p.pos[0] = 98.5f;
    }
    EXPECT_TRUE(sounds.empty());
    EXPECT_GE(swings, 1) << "the legs swing on, at most every 0.5 s";
    EXPECT_LE(swings, 2);
}

TEST_F(ClientPhysics, RemoteFacingFollowsByATenthPerSixtiethOfASecond) {
    const float pos[3] = {10, 30, 10};
    player_create(0, "me", 0, 0, pos);
    player_create(1, "other", 0, 0, pos);
    gamestate.local_player_id = 0;
    players[1].orientation[0] = 0;
    players[1].orientation[2] = 1;
    player_smooth_remote(MOVEMENT_DT);
    EXPECT_NEAR(players[1].orientation_smooth[0], 0.9f, 1e-6f);
    EXPECT_NEAR(players[1].orientation_smooth[2], 0.1f, 1e-6f);
    EXPECT_EQ(players[0].orientation_smooth[0], 1.0f) << "the local player's facing is its own";

    // At 240 Hz four steps make one 1/60 s step, and the facing stays a unit vector.
    players[1].orientation_smooth[0] = 1;
    players[1].orientation_smooth[2] = 0;
    for (int i = 0; i < 4; i++) player_smooth_remote(MOVEMENT_DT / 4);
    EXPECT_NEAR(players[1].orientation_smooth[0], 0.9f, 1e-5f);
    EXPECT_NEAR(players[1].orientation_smooth[2], 0.1f, 1e-5f);
    for (int i = 0; i < 2400; i++) player_smooth_remote(MOVEMENT_DT / 4);
    EXPECT_NEAR(players[1].orientation_smooth[2], 1.0f, 1e-4f);
}

} // namespace
