// The camera modes' arithmetic, follow-target choice, the grid walk and the
// hit test, on the flat start-up map with a few blocks placed.
#include "app/input.h"
#include "base/config.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/player.h"
#include "render/matrix.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr float PI = 3.14159265f;
constexpr uint32_t GREY = 0x808080;

class CameraTest : public testing::Test {
  protected:
    void SetUp() override {
        map_init(); // flat: only the bottom layer (world y = 0) is solid
        player_reset_all();
        gamestate_reset();
        camera_reset();
        settings_defaults(&settings);
        memset(key_state, 0, sizeof key_state);
        chat_input_mode = 0;
        camera_body_test = nullptr;
    }
    void TearDown() override { camera_body_test = nullptr; }

    static Player& spawn(int id, uint8_t team, float x, float y, float z) {
        const float pos[3] = {x, y, z};
        player_create(static_cast<uint8_t>(id), "p", team, 0, pos);
        Player& p = players[id];
        for (int i = 0; i < 3; i++) p.eye_pos[i] = pos[i];
        return p;
    }

    // A solid box of blocks, world cells x0..x1, y0..y1, z0..z1 inclusive.
    static void fill(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t color = GREY) {
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int z = z0; z <= z1; z++) map_set(x, y, z, color);
    }
};

// ------------------------------------------------------------------ mouse look

TEST_F(CameraTest, LookScalesClampsAndWraps) {
    struct Case {
        const char* what;
        float yaw, pitch, dx, dy;
        int inverty;
        bool aiming; // first person, gun, secondary button
        float want_yaw, want_pitch;
    };
    // With sensitivity 5 one pixel turns 0.002 rad.
    const Case cases[] = {
        {"plain", 2.0f, 1.5f, 100, 50, 0, false, 1.8f, 1.6f},
        {"inverted", 2.0f, 1.5f, 0, 50, 1, false, 2.0f, 1.4f},
        {"aiming halves", 2.0f, 1.5f, 100, 50, 0, true, 1.9f, 1.55f},
        {"pitch stops down", 1.0f, 3.0f, 0, 1000, 0, false, 1.0f, 3.14f},
        {"pitch stops up", 1.0f, 0.1f, 0, -1000, 0, false, 1.0f, 0.005f},
        {"yaw past a turn", 6.3f, 1.5f, 0, 0, 0, false, 0.017f, 1.5f},
        {"yaw below zero", 0.1f, 1.5f, 100, 0, 0, false, 6.183f, 1.5f},
    };
    settings.mouse_sensitivity = 5.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player& local = spawn(0, 0, 10, 10, 10);
        local.held_tool = TOOL_GUN;
        local.input_buttons = c.aiming ? BUTTON_SECONDARY : 0;
        camera.mode = c.aiming ? CAMERA_FIRST_PERSON : CAMERA_SPECTATOR;
        camera.yaw = c.yaw;
        camera.pitch = c.pitch;
        settings.inverty = c.inverty;
        camera_look(c.dx, c.dy);
        EXPECT_NEAR(camera.yaw, c.want_yaw, 1e-4);
        EXPECT_NEAR(camera.pitch, c.want_pitch, 1e-4);
    }
    // Aiming only slows the look in first person.
    players[0].input_buttons = BUTTON_SECONDARY;
    camera.mode = CAMERA_SPECTATOR;
    camera.yaw = 2.0f;
    settings.inverty = 0;
    camera_look(100, 0);
    EXPECT_NEAR(camera.yaw, 1.8f, 1e-4);
}

// A newcomer's settings: a sweep of the mouse across an 800-pixel window turns
// the view by a usable angle, neither a hair nor many turns.
TEST_F(CameraTest, DefaultSensitivityTurnsByAUsableAngle) {
    settings_defaults(&settings);
    spawn(0, 0, 10, 10, 10);
    camera.mode = CAMERA_SPECTATOR;
    camera.yaw = 3.0f;
    camera_look(800, 0);
    const float turned = 3.0f - camera.yaw;
    EXPECT_GT(turned, 0.5f);
    EXPECT_LT(turned, PI);
}

// ------------------------------------------------------------------ spectator

TEST_F(CameraTest, SpectatorSlidesAlongAWall) {
    fill(110, 1, 80, 110, 20, 120); // a wall across +x
    camera.x = 109.0f;
    camera.y = 10.0f;
    camera.z = 100.0f;
    camera.yaw = PI / 2; // forward is +x
    camera.pitch = PI / 2;
    key_state[ACTION_FORWARD] = 1;
    key_state[ACTION_LEFT] = 1; // -z
    const float dt = 1 / 60.0f;
    float last_z = camera.z;
    for (int i = 0; i < 20; i++) {
        camera_step(dt);
        // The cube of side 0.8 never reaches into the wall...
        EXPECT_LT(camera.x + 0.4f, 110.0f) << "step " << i;
        // ...while the free axis keeps moving at full speed (decayed once).
        EXPECT_NEAR(last_z - camera.z, 32 * dt / std::sqrt(2.0f) * std::pow(0.0025f, dt), 1e-3) << "step " << i;
        last_z = camera.z;
    }
    EXPECT_GT(camera.x, 109.2f); // it did move toward the wall first
    EXPECT_EQ(camera_fly_velocity[0], 0.0f);
    EXPECT_NEAR(camera.y, 10.0f, 1e-3);
    EXPECT_EQ(camera_listener_velocity[2], camera_fly_velocity[2]);
}

TEST_F(CameraTest, SpectatorCoastsWhenKeysStopOrChatIsOpen) {
    camera.x = camera.z = 200.0f;
    camera.y = 30.0f;
    camera.yaw = 0; // forward is +z
    camera.pitch = PI / 2;
    key_state[ACTION_FORWARD] = 1;
    const float dt = 1 / 60.0f;
    camera_step(dt);
    float v = camera_fly_velocity[2];
    EXPECT_NEAR(v, 32 * dt * std::pow(0.0025f, dt), 1e-4);
    // Typing in the chat line: the keys count for nothing, the flight coasts out.
    chat_input_mode = 1;
    camera_step(dt);
    EXPECT_NEAR(camera_fly_velocity[2], v * std::pow(0.0025f, dt), 1e-5);
    chat_input_mode = 0;
    key_state[ACTION_FORWARD] = 0;
    for (int i = 0; i < 600; i++) camera_step(dt);
    EXPECT_LT(std::fabs(camera_fly_velocity[2]), 1e-6f);
    // Jump lifts straight up, map edges stop the flight.
    key_state[ACTION_JUMP] = 1;
    camera_step(dt);
    EXPECT_GT(camera_fly_velocity[1], 0.4f);
    key_state[ACTION_JUMP] = 0;
    camera.x = 0.1f;
    camera.yaw = -PI / 2; // forward is -x
    key_state[ACTION_FORWARD] = 1;
    camera_step(dt);
    EXPECT_EQ(camera_fly_velocity[0], 0.0f);
    EXPECT_FLOAT_EQ(camera.x, 0.1f);
}

TEST_F(CameraTest, SpectatorLooksThroughFollowedEyes) {
    spawn(0, 0, 10, 10, 10); // local
    Player& friend_ = spawn(4, 0, 50, 20, 60);
    friend_.eye_pos[1] = 20.5f;
    friend_.input_keys = INPUT_CROUCH;
    camera.mode = CAMERA_SPECTATOR;
    camera_follow = 1;
    camera_follow_id = 1; // searched forward from here
    camera_step(1 / 60.0f);
    EXPECT_EQ(camera_follow_id, 4);
    EXPECT_FLOAT_EQ(camera.x, 50.0f);
    EXPECT_FLOAT_EQ(camera.y, 20.5f + CAMERA_EYE_CROUCHED);
    EXPECT_FLOAT_EQ(camera.z, 60.0f);
    // A dead target leaves the camera flying from where it is.
    friend_.alive = 0;
    camera_step(1 / 60.0f);
    EXPECT_FLOAT_EQ(camera.y, 20.5f + CAMERA_EYE_CROUCHED);
}

// ------------------------------------------------------------- follow targets

TEST_F(CameraTest, FollowValidityByTeam) {
    spawn(0, 0, 1, 1, 1); // local, team 0
    spawn(3, 0, 1, 1, 1);
    spawn(7, 1, 1, 1, 1);
    spawn(9, TEAM_SPECTATOR, 1, 1, 1);
    spawn(12, 1, 1, 1, 1);
    players[12].connected = 0;
    auto valid_ids = [] {
        std::string ids;
        for (int id = 0; id < PLAYERS_MAX; id++)
            if (camera_follow_valid(id)) ids += std::to_string(id) + " ";
        return ids;
    };
    EXPECT_EQ(valid_ids(), "0 3 ");
    players[0].team = TEAM_SPECTATOR; // a spectator may watch anybody playing
    EXPECT_EQ(valid_ids(), "3 7 ");
    EXPECT_FALSE(camera_follow_valid(-1));
    EXPECT_FALSE(camera_follow_valid(256));
}

TEST_F(CameraTest, FollowSearchWrapsAndGivesUpAfter512Steps) {
    spawn(0, TEAM_SPECTATOR, 1, 1, 1); // local
    EXPECT_EQ(camera_follow_search(77, 1, true), 77); // nobody: where 512 steps end
    EXPECT_EQ(camera_follow_search(77, -1, false), 77);
    spawn(5, 0, 1, 1, 1);
    spawn(250, 1, 1, 1, 1);
    EXPECT_EQ(camera_follow_search(5, 1, true), 5);
    EXPECT_EQ(camera_follow_search(5, 1, false), 250);
    EXPECT_EQ(camera_follow_search(251, 1, true), 5); // through 255 to 0
    EXPECT_EQ(camera_follow_search(5, -1, false), 250); // through -1 to 255

    camera.mode = CAMERA_SPECTATOR;
    camera_follow_id = 5;
    camera_follow_distance = 3;
    EXPECT_TRUE(camera_follow_click(0)); // left: previous
    EXPECT_EQ(camera_follow_id, 250);
    EXPECT_EQ(camera_follow, 1); // a press in spectator mode starts following
    EXPECT_EQ(camera_follow_distance, 0.0f);
    EXPECT_TRUE(camera_follow_click(2)); // right: next
    EXPECT_EQ(camera_follow_id, 5);
    EXPECT_FALSE(camera_follow_click(1)); // middle only in third person
    camera.mode = CAMERA_FIRST_PERSON;
    EXPECT_FALSE(camera_follow_click(2));
    EXPECT_EQ(camera_follow_id, 5);
}

TEST_F(CameraTest, MiddleClickPicksNearestOtherLivingPlayer) {
    spawn(0, TEAM_SPECTATOR, 0, 0, 0); // local
    spawn(10, 0, 100, 10, 100);       // current target, nearest of all
    spawn(11, 1, 120, 10, 100);
    spawn(12, 0, 105, 10, 100); // nearest other, but dead
    players[12].alive = 0;
    spawn(13, 0, 130, 10, 100);
    spawn(14, TEAM_SPECTATOR, 101, 10, 100);
    camera.mode = CAMERA_FOLLOW;
    camera.x = 100;
    camera.y = 10;
    camera.z = 100;
    camera_follow_id = 10;
    camera_follow_distance = 2;
    EXPECT_TRUE(camera_follow_click(1));
    EXPECT_EQ(camera_follow_id, 11);
    EXPECT_EQ(camera_follow_distance, 0.0f);
}

// -------------------------------------------------------------- third person

TEST_F(CameraTest, ThirdPersonGoesInFrontOfWallThenZoomsOut) {
    spawn(0, 0, 0, 0, 0); // local
    fill(100, 1, 95, 100, 10, 105); // wall right behind the target
    // At 0 the probe cube (side 0.4) touches the wall; in front it is free from 0.15 on.
    Player& target = spawn(3, 0, 101.075f, 3.0f, 100.5f);
    camera.mode = CAMERA_FOLLOW;
    camera_follow_id = 3;
    camera.yaw = PI / 2; // looking along +x: the orbit sits toward -x
    camera.pitch = PI / 2;
    const float dt = 1 / 60.0f;
    camera_step(dt);
    EXPECT_LT(camera_follow_distance, 0.0f);
    EXPECT_GT(camera_follow_distance, -0.5f);
    EXPECT_GT(camera.x, target.pos[0]); // in front of the target
    EXPECT_NEAR(camera.y, target.pos[1], 1e-3);

    // Nothing behind any more: back out at 8 blocks per second up to 5.
    for (int y = 1; y <= 10; y++)
        for (int z = 95; z <= 105; z++) map_set(100, y, z, MAP_REMOVE);
    float start = camera_follow_distance;
    for (int i = 1; i <= 30; i++) {
        camera_step(dt);
        EXPECT_NEAR(camera_follow_distance, start + 8 * dt * i, 1e-4) << "step " << i;
    }
    for (int i = 0; i < 60; i++) camera_step(dt);
    EXPECT_FLOAT_EQ(camera_follow_distance, 5.0f);
    EXPECT_NEAR(camera.x, target.pos[0] - 5, 1e-3);

    // A wall 2 blocks behind pulls the camera in at once, just short of it.
    fill(98, 1, 95, 98, 10, 105);
    camera_step(dt);
    EXPECT_GT(camera_follow_distance, 1.5f);
    EXPECT_LT(camera_follow_distance, 2.0f);
    // A dead target is watched from one block higher.
    target.alive = 0;
    camera_step(dt);
    EXPECT_NEAR(camera.y, target.pos[1] + 1, 1e-3);
}

// -------------------------------------------------------------- death camera

TEST_F(CameraTest, DeathCameraFliesFromKillerFallsAndSettles) {
    spawn(0, 0, 0, 0, 0);
    camera.x = 200;
    camera.y = 5;
    camera.z = 200;
    const float killer[3] = {196, 5, 197}; // 5 blocks away
    camera_local_death(killer);
    EXPECT_EQ(camera.mode, CAMERA_DEATH);
    EXPECT_NEAR(camera_death_velocity[0], 3 * 0.8f, 1e-5);
    EXPECT_NEAR(camera_death_velocity[1], 0.0f, 1e-6);
    EXPECT_NEAR(camera_death_velocity[2], 3 * 0.6f, 1e-5);
    const float dt = 1 / 60.0f;
    camera_step(dt);
    EXPECT_NEAR(camera_death_velocity[1], -32 * dt, 1e-5);
    EXPECT_NEAR(camera.x, 200 + 2.4f * dt, 1e-4);
    // It bounces on the floor, losing half its speed each time, and ends
    // in third person around the body.
    int steps = 0;
    while (camera.mode == CAMERA_DEATH && steps < 6000) {
        camera_step(dt);
        steps++;
        ASSERT_GT(camera.y - 0.4f, 1.0f - 1e-3f) << "inside the floor after " << steps;
    }
    EXPECT_EQ(camera.mode, CAMERA_FOLLOW);
    EXPECT_EQ(camera_follow_id, 0);

    // No distinct killer: away from the origin; a killer in the camera: no NaN.
    camera.x = 3;
    camera.y = 0;
    camera.z = 4;
    camera_local_death(nullptr);
    EXPECT_NEAR(camera_death_velocity[0], 1.8f, 1e-5);
    EXPECT_NEAR(camera_death_velocity[2], 2.4f, 1e-5);
    const float here[3] = {3, 0, 4};
    camera_local_death(here);
    for (float v : camera_death_velocity) EXPECT_EQ(v, 0.0f);
}

// -------------------------------------------------------------- mode changes

TEST_F(CameraTest, LocalSpawnSetsModeAndFacing) {
    struct Case {
        int team;
        int mode;
        float yaw;
    };
    for (Case c : {Case{0, CAMERA_FIRST_PERSON, 1.57075f}, Case{1, CAMERA_FIRST_PERSON, 4.71225f},
                   Case{TEAM_SPECTATOR, CAMERA_SPECTATOR, 4.71225f}}) {
        camera_reset();
        camera_local_spawn(c.team, 30, 40, 50);
        EXPECT_EQ(camera.mode, c.mode) << c.team;
        EXPECT_FLOAT_EQ(camera.yaw, c.yaw) << c.team;
        EXPECT_FLOAT_EQ(camera.pitch, 1.57075f) << c.team;
        // Only a spectator is moved to the spawn point; players get the eye position.
        EXPECT_EQ(camera.x == 30, c.team == TEAM_SPECTATOR) << c.team;
    }
    camera_select_mode(CAMERA_OVERVIEW);
    EXPECT_EQ(camera.mode, CAMERA_OVERVIEW);
    camera_select_mode(CAMERA_DEATH); // not selectable
    EXPECT_EQ(camera.mode, CAMERA_OVERVIEW);
    camera_toggle_follow(); // only in modes 2 and 3
    EXPECT_EQ(camera_follow, 0);
    camera_select_mode(CAMERA_FOLLOW);
    camera_toggle_follow();
    EXPECT_EQ(camera_follow, 1);
}

TEST_F(CameraTest, ViewMatrices) {
    auto to_view = [](float x, float y, float z, float out[3]) {
        vec4 p = {x, y, z, 1}, v;
        glm_mat4_mulv(matrix_view, p, v);
        for (int i = 0; i < 3; i++) out[i] = v[i];
    };
    float v[3];

    // The overview looks straight down from (256, 79, 256) with north up.
    camera.mode = CAMERA_OVERVIEW;
    camera_step(1 / 60.0f);
    camera_view(matrix_view);
    to_view(256, 9, 256, v);
    EXPECT_NEAR(v[0], 0, 1e-4);
    EXPECT_NEAR(v[1], 0, 1e-4);
    EXPECT_NEAR(v[2], -70, 1e-3);
    to_view(266, 9, 240, v); // east and north of the centre
    EXPECT_NEAR(v[0], 10, 1e-3);
    EXPECT_NEAR(v[1], 16, 1e-3);

    // First person looks along the camera direction.
    Player& local = spawn(0, 0, 20, 30, 40);
    local.eye_pos[1] = 29.5f;
    camera.mode = CAMERA_FIRST_PERSON;
    camera.yaw = 0.7f;
    camera.pitch = 1.2f;
    camera_step(1 / 60.0f);
    EXPECT_FLOAT_EQ(camera.y, 29.5f + CAMERA_EYE_STANDING);
    camera_view(matrix_view);
    float d[3];
    camera_direction(camera.pitch, camera.yaw, d);
    to_view(camera.x + 4 * d[0], camera.y + 4 * d[1], camera.z + 4 * d[2], v);
    EXPECT_NEAR(v[0], 0, 1e-4);
    EXPECT_NEAR(v[1], 0, 1e-4);
    EXPECT_NEAR(v[2], -4, 1e-4);

    // An orbit camera pulled into its target (a wall 0.05 behind it) still gets a usable view.
    fill(100, 1, 95, 100, 20, 105);
    Player& target = spawn(3, 0, 101.22f, 10.5f, 100.5f);
    camera.mode = CAMERA_FOLLOW;
    camera.yaw = PI / 2;
    camera.pitch = PI / 2;
    camera_follow_id = 3;
    camera_follow_distance = 0;
    camera_step(1 / 60.0f);
    EXPECT_EQ(camera_follow_distance, 0.0f);
    EXPECT_EQ(camera.x, target.pos[0]);
    camera_view(matrix_view);
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) EXPECT_TRUE(std::isfinite(matrix_view[c][r]));
}

// --------------------------------------------------------------- grid walk

TEST_F(CameraTest, GridWalkStraightDown) {
    BlockPick b;
    ASSERT_TRUE(grid_walk(GRID_WALK_PLACEMENT, 10.5f, 70, 10.5f, 0, -1, 0, &b));
    EXPECT_EQ(b.x, 10);
    EXPECT_EQ(b.y, 1); // on top of the bottom layer
    EXPECT_EQ(b.z, 10);
    map_set(10, 5, 10, GREY);
    ASSERT_TRUE(grid_walk(GRID_WALK_PLACEMENT, 10.5f, 70, 10.5f, 0, -1, 0, &b));
    EXPECT_EQ(b.y, 6);
    ASSERT_TRUE(grid_walk(GRID_WALK_FIRST_SOLID, 10.5f, 70, 10.5f, 0, -1, 0, &b));
    EXPECT_EQ(b.y, 5);
    EXPECT_EQ(b.prev_y, 6);
    EXPECT_EQ(b.prev_x, 10);
    // A start inside a block has no air cell to place into until it leaves it.
    ASSERT_TRUE(grid_walk(GRID_WALK_FIRST_SOLID, 10.5f, 5.5f, 10.5f, 0, -1, 0, &b));
    EXPECT_EQ(b.y, 5);
    EXPECT_EQ(b.prev_y, 5);
    ASSERT_TRUE(grid_walk(GRID_WALK_PLACEMENT, 10.5f, 5.5f, 10.5f, 0, -1, 0, &b));
    EXPECT_EQ(b.y, 1);
}

TEST_F(CameraTest, GridWalkEndsAtMapEdgeAndRayEnd) {
    BlockPick b;
    struct Case {
        const char* what;
        float s[3], v[3];
    };
    const Case cases[] = {
        {"west out of the map", {5.5f, 10.5f, 5.5f}, {-1, 0, 0}},
        {"north out of the map", {5.5f, 10.5f, 5.5f}, {0, 0, -1}},
        {"up into the sky", {5.5f, 10.5f, 5.5f}, {0.3f, 1, 0.2f}},
        {"start outside", {-3, 10, 5}, {1, 0, 0}},
        {"start below", {5, -2, 5}, {0, 1, 0}},
        {"open ground", {5.5f, 10.5f, 5.5f}, {1, 0, 0}},
        {"not a number", {NAN, 10, 5}, {1, 0, 0}},
        {"infinite direction", {5, 10, 5}, {INFINITY, -1, 0}},
        // A server's nonsense: a trillion blocks up, falling a billion a step.
        {"far above, falling fast", {5.5f, 1e12f, 5.5f}, {0, -1e9f, 0}},
        {"far above, slanting", {5.5f, 1e9f, 5.5f}, {1e-3f, -1e6f, 1e-3f}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(grid_walk(GRID_WALK_FIRST_SOLID, c.s[0], c.s[1], c.s[2], c.v[0], c.v[1], c.v[2], &b)) << c.what;
    // The walk covers 128 direction lengths: a wall 128 blocks on is found, one block further is not.
    fill(133, 5, 0, 133, 15, 20);
    ASSERT_TRUE(grid_walk(GRID_WALK_FIRST_SOLID, 5.5f, 10.5f, 5.5f, 1, 0, 0, &b));
    EXPECT_EQ(b.x, 133);
    EXPECT_EQ(b.prev_x, 132);
    for (int y = 5; y <= 15; y++)
        for (int z = 0; z <= 20; z++) map_set(133, y, z, MAP_REMOVE);
    fill(134, 5, 0, 134, 15, 20);
    EXPECT_FALSE(grid_walk(GRID_WALK_FIRST_SOLID, 5.5f, 10.5f, 5.5f, 1, 0, 0, &b));
    // A longer direction walks further.
    EXPECT_TRUE(grid_walk(GRID_WALK_FIRST_SOLID, 5.5f, 10.5f, 5.5f, 2, 0, 0, &b));
    // Other modes test nothing.
    EXPECT_FALSE(grid_walk(7, 5.5f, 10.5f, 5.5f, 2, 0, 0, &b));
}

// Whatever the direction, the cell found is solid, the ray passes through it,
// the cell before it shares a face with it and is air, and no solid cell lies
// on the ray before it (checked by dense sampling).
TEST_F(CameraTest, GridWalkFindsTheFirstSolidCellOnRandomRays) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int i = 0; i < 2500; i++) {
        int x = 200 + static_cast<int>(unit(rng) * 40), y = 1 + static_cast<int>(unit(rng) * 40);
        int z = 200 + static_cast<int>(unit(rng) * 40);
        map_set(x, y, z, GREY);
    }
    auto solid = [](int x, int y, int z) { return y <= 63 && map_is_solid(x, z, 63 - y); };
    int found = 0;
    for (int ray = 0; ray < 400; ray++) {
        float s[3] = {210 + unit(rng) * 20, 10 + unit(rng) * 20, 210 + unit(rng) * 20};
        if (solid(static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2]))) continue;
        float v[3] = {unit(rng) * 2 - 1, unit(rng) * 2 - 1, unit(rng) * 2 - 1};
        // Every third ray runs almost along an axis or a face diagonal.
        if (ray % 3 == 1) v[ray % 2] *= 0.002f;
        if (ray % 3 == 2) v[ray % 2 ? 0 : 2] *= 0.0005f;
        float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (float& c : v) c = c / len;
        SCOPED_TRACE("ray " + std::to_string(ray));
        BlockPick b;
        bool hit = grid_walk(GRID_WALK_FIRST_SOLID, s[0], s[1], s[2], v[0], v[1], v[2], &b);
        float t_entry = 128; // in direction lengths
        if (hit) {
            found++;
            ASSERT_TRUE(solid(b.x, b.y, b.z));
            EXPECT_EQ(std::abs(b.x - b.prev_x) + std::abs(b.y - b.prev_y) + std::abs(b.z - b.prev_z), 1);
            EXPECT_FALSE(solid(b.prev_x, b.prev_y, b.prev_z));
            float tmin = 0, tmax = FLT_MAX;
            const int cell[3] = {b.x, b.y, b.z};
            for (int k = 0; k < 3; k++) {
                float t1 = (cell[k] - s[k]) / v[k], t2 = (cell[k] + 1 - s[k]) / v[k];
                tmin = std::max(tmin, std::min(t1, t2));
                tmax = std::min(tmax, std::max(t1, t2));
            }
            EXPECT_LE(tmin, tmax + 0.005f) << "the ray misses the cell found";
            t_entry = tmin;
        }
        for (float t = 0; t < t_entry - 0.0025f; t += 0.001f) {
            int c[3];
            for (int k = 0; k < 3; k++) c[k] = static_cast<int>(std::floor(s[k] + t * v[k]));
            ASSERT_FALSE(solid(c[0], c[1], c[2])) << "solid cell skipped at t = " << t;
        }
    }
    EXPECT_GT(found, 100);
}

TEST_F(CameraTest, BlockPickUsesTheCameraView) {
    camera.x = 50.5f;
    camera.y = 4.5f;
    camera.z = 50.5f;
    camera.pitch = 3.14f; // down
    camera.yaw = 0;
    BlockPick b;
    ASSERT_TRUE(block_pick(&b));
    EXPECT_EQ(b.x, 50);
    EXPECT_EQ(b.y, 1);
    EXPECT_EQ(b.z, 50);
}

// ---------------------------------------------------------------- hit test

TEST_F(CameraTest, HitBlockDistanceAndRange) {
    fill(20, 1, 0, 20, 20, 40);
    CameraHit hit;
    camera_hit(&hit, -1, 10.25f, 10.5f, 10.5f, 1, 0, 0, 128);
    ASSERT_EQ(hit.type, CAMERA_HIT_BLOCK);
    EXPECT_FLOAT_EQ(hit.distance, 9.75f);
    EXPECT_EQ(hit.x, 20);
    EXPECT_EQ(hit.y, 10);
    EXPECT_EQ(hit.prev_x, 19);
    // The distance is along the ray in blocks, whatever the direction's length.
    camera_hit(&hit, -1, 10.25f, 10.5f, 10.5f, 0.5f, 0, 0, 128);
    EXPECT_FLOAT_EQ(hit.distance, 9.75f);
    // The range is measured to the cell's corner.
    camera_hit(&hit, -1, 10.25f, 10.5f, 10.5f, 1, 0, 0, 9.5f);
    EXPECT_EQ(hit.type, CAMERA_HIT_NONE);
    EXPECT_EQ(hit.distance, 3.4028235e38f);
    camera_hit(&hit, -1, 10.25f, 10.5f, 10.5f, 1, 0, 0, 9.8f);
    EXPECT_EQ(hit.type, CAMERA_HIT_BLOCK);
    // Along an axis with zero direction components (slab test without NaN).
    camera_hit(&hit, -1, 5.0f, 30.0f, 5.0f, 0, -1, 0, 128);
    ASSERT_EQ(hit.type, CAMERA_HIT_BLOCK);
    EXPECT_FLOAT_EQ(hit.distance, 29.0f);
}

struct FakeBodies {
    static inline BodyHits hits[PLAYERS_MAX];
    static inline int calls = 0;
    static void test(int id, const float*, const float*, BodyHits* out) {
        calls++;
        *out = hits[id];
    }
};

TEST_F(CameraTest, HitPlayersSkipsShooterSpectatorsAndTheDistant) {
    for (BodyHits& h : FakeBodies::hits) h = {};
    FakeBodies::calls = 0;
    camera_body_test = FakeBodies::test;
    auto every_part_at = [](int id, float d) {
        for (int b = 0; b < BODY_BOX_COUNT; b++) {
            FakeBodies::hits[id].hit[b] = true;
            FakeBodies::hits[id].distance[b] = d;
        }
    };
    spawn(1, 0, 10, 10, 10);              // the shooter
    spawn(2, TEAM_SPECTATOR, 12, 10, 10); // never hit
    spawn(3, 1, 300, 10, 10);             // beyond the range horizontally
    spawn(4, 1, 20, 10, 10);
    spawn(5, 1, 18, 10, 10);
    players[5].alive = 0; // dead bodies are not hit
    for (int id = 1; id <= 5; id++) every_part_at(id, 1.0f + id);

    CameraHit hit;
    camera_hit(&hit, 1, 10, 11, 10, 1, 0, 0, 128);
    ASSERT_EQ(hit.type, CAMERA_HIT_PLAYER);
    EXPECT_EQ(hit.player_id, 4);
    EXPECT_FLOAT_EQ(hit.distance, 5.0f);
    EXPECT_EQ(hit.x, 20);
    EXPECT_EQ(FakeBodies::calls, 1);

    // The nearest part wins; ties keep the earlier of arms, legs, torso, head.
    struct Case {
        float d[BODY_BOX_COUNT]; // arms, leg, leg, torso, head; 0 = not hit
        int part;
    };
    const Case cases[] = {
        {{5, 5, 5, 5, 5}, BODY_ARMS},
        {{0, 0, 0, 4, 3}, BODY_HEAD},
        {{0, 6, 2, 4, 3}, BODY_LEGS},
        {{5, 0, 0, 4, 4}, BODY_TORSO},
        {{0, 0, 0, 0, 7}, BODY_HEAD},
    };
    for (const Case& c : cases) {
        for (int b = 0; b < BODY_BOX_COUNT; b++) {
            FakeBodies::hits[4].hit[b] = c.d[b] > 0;
            FakeBodies::hits[4].distance[b] = c.d[b];
        }
        camera_hit(&hit, 1, 10, 11, 10, 1, 0, 0, 128);
        EXPECT_EQ(hit.type, CAMERA_HIT_PLAYER);
        EXPECT_EQ(hit.body_part, c.part) << c.d[0] << c.d[1] << c.d[2] << c.d[3] << c.d[4];
    }

    // A block in front of the player hides it.
    every_part_at(4, 10.0f);
    fill(15, 1, 0, 15, 20, 20);
    camera_hit(&hit, 1, 10, 11, 10.5f, 1, 0, 0, 128);
    EXPECT_EQ(hit.type, CAMERA_HIT_BLOCK);
    // From a player's own eye the player itself is skipped.
    for (int y = 1; y <= 20; y++)
        for (int z = 0; z <= 20; z++) map_set(15, y, z, MAP_REMOVE);
    players[1].orientation[0] = 1;
    players[1].orientation[1] = players[1].orientation[2] = 0;
    gamestate.local_player_id = 0;
    camera_hit_player(&hit, 1, 128);
    EXPECT_EQ(hit.type, CAMERA_HIT_PLAYER);
    EXPECT_EQ(hit.player_id, 4);
}

} // namespace
