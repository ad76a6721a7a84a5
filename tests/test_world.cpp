// The world pass's decisions and the screenshots without a window: field of
// view, frustum planes and culling, the chunk scan across the map edge, the
// fog ramp, game-mode objects; the framebuffer turned into an upright opaque
// image, the PNG file, file names and the exported map.
#include "base/config.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "render/matrix.h"
#include "render/screenshot.h"
#include "render/texture.h"
#include "render/world.h"
#include "world/map.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr float PI = 3.14159265f;

// ------------------------------------------------------------ field of view

TEST(WorldFov, ZoomOnlyThroughAimingEyes) {
    struct Case {
        const char* what;
        int mode;
        int follow;
        uint8_t tool, buttons, keys, alive;
        bool zoom;
    };
    const Case cases[] = {
        {"first person aiming", CAMERA_FIRST_PERSON, 0, TOOL_GUN, BUTTON_SECONDARY, 0, 1, true},
        {"sprinting", CAMERA_FIRST_PERSON, 0, TOOL_GUN, BUTTON_SECONDARY, INPUT_SPRINT, 1, false},
        {"not aiming", CAMERA_FIRST_PERSON, 0, TOOL_GUN, BUTTON_PRIMARY, 0, 1, false},
        {"holding the spade", CAMERA_FIRST_PERSON, 0, TOOL_SPADE, BUTTON_SECONDARY, 0, 1, false},
        {"dead", CAMERA_FIRST_PERSON, 0, TOOL_GUN, BUTTON_SECONDARY, 0, 0, false},
        {"spectator following", CAMERA_SPECTATOR, 1, TOOL_GUN, BUTTON_SECONDARY, INPUT_CROUCH, 1, true},
        {"spectator flying", CAMERA_SPECTATOR, 0, TOOL_GUN, BUTTON_SECONDARY, 0, 1, false},
        {"third person following", CAMERA_FOLLOW, 1, TOOL_GUN, BUTTON_SECONDARY, 0, 1, true},
        {"third person orbiting", CAMERA_FOLLOW, 0, TOOL_GUN, BUTTON_SECONDARY, 0, 1, false},
        {"overview", CAMERA_OVERVIEW, 1, TOOL_GUN, BUTTON_SECONDARY, 0, 1, false},
    };
    settings_defaults(&settings);
    settings.camera_fov = 90;
    for (const Case& c : cases) {
        player_reset_all();
        camera_reset();
        gamestate_reset();
        // The eye player is the local one (3) in first person, the followed one (9) otherwise.
        gamestate.local_player_id = 3;
        camera_follow_id = 9;
        const int eye = c.mode == CAMERA_FIRST_PERSON ? 3 : 9;
        Player& p = players[eye];
        p.connected = 1;
        p.alive = c.alive;
        p.held_tool = c.tool;
        p.input_buttons = c.buttons;
        p.input_keys = c.keys;
        camera.mode = c.mode;
        camera_follow = c.follow;
        EXPECT_FLOAT_EQ(world_fovy(), c.zoom ? ZOOM_FOV : PI / 2) << c.what;
    }
    // The other player's state counts for nothing.
    player_reset_all();
    camera.mode = CAMERA_FIRST_PERSON;
    players[9] = Player{};
    players[9].alive = 1;
    players[9].held_tool = TOOL_GUN;
    players[9].input_buttons = BUTTON_SECONDARY;
    EXPECT_FLOAT_EQ(world_fovy(), PI / 2);
}

// ------------------------------------------------------- frustum and culling

// The planes of a camera at eye looking at center, 70 degrees, 4:3, far 192.
void look(float ex, float ey, float ez, float cx, float cy, float cz) {
    mat4 projection, view, m;
    matrix_perspective(70 * PI / 180, 4.0f / 3.0f, 0.1f, 192.0f, projection);
    vec3 eye = {ex, ey, ez}, center = {cx, cy, cz}, up = {0, 1, 0};
    matrix_lookat(eye, center, up, view);
    glm_mat4_mul(projection, view, m);
    world_frustum_update(m);
}

// Planes that every point is inside.
void see_everything() {
    for (float* plane : frustum_planes) {
        plane[0] = plane[1] = plane[2] = 0;
        plane[3] = 1;
    }
}

TEST(WorldFrustum, BoxesInsidePartlyAndOutside) {
    look(0, 0, 0, 0, 0, -1); // looking along -z
    for (const float* plane : frustum_planes)
        EXPECT_NEAR(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2], 1.0f, 1e-5);
    struct Case {
        const char* what;
        float x, y, z, w, h;
        int want;
    };
    const Case cases[] = {
        {"ahead", 0, 0, -20, 1, 1, 2},
        {"ahead, tall", 0, -5, -50, 2, 10, 2},
        {"around the eye", 0, 0, 0, 1, 1, 1},
        {"across the left edge", -18.5f, 0, -20, 1, 1, 1}, // the edge is at x = -18.67
        {"left of the view", -40, 0, -20, 1, 1, 0},
        {"above the view", 0, 30, -20, 1, 1, 0},
        {"reaching up into the view", 0, -30, -20, 1, 25, 1},
        {"behind", 0, 0, 20, 1, 1, 0},
        {"across the far plane", 0, 0, -192, 1, 1, 1},
        {"beyond the far plane", 0, 0, -200, 1, 1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(box_in_frustum(c.x, c.y, c.z, c.w, c.h), c.want) << c.what;
}

int flat_chunks(int, int) { return 1; }
int tall_chunks(int, int) { return 64; }
int tall_at_20_16(int cx, int cz) { return cx == 20 && cz == 16 ? 64 : 1; }

TEST(WorldChunks, ScanRangeAndDistanceCircle) {
    EXPECT_EQ(world_scan_margin(128), 9);
    EXPECT_EQ(world_scan_margin(64), 5);
    EXPECT_EQ(world_scan_margin(1e9f), 32); // the map repeats once on each side, no further
    see_everything();
    static ChunkCell cells[WORLD_MAX_CELLS];
    int n = world_visible_cells(256, 256, 128, flat_chunks, cells, WORLD_MAX_CELLS);
    // Chunk centres within 128 + 22.624 of the camera, whole map inside.
    int want = 0;
    for (int cz = -9; cz <= 40; cz++)
        for (int cx = -9; cx <= 40; cx++) {
            float dx = 16 * cx + 8 - 256.0f, dz = 16 * cz + 8 - 256.0f;
            want += dx * dx + dz * dz <= 150.624f * 150.624f;
        }
    EXPECT_EQ(n, want);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(cells[i].ox, 0);
        EXPECT_EQ(cells[i].oz, 0);
    }
    // Nearest first.
    auto d2 = [](const ChunkCell& c) {
        float dx = 16 * c.cx + 8 - 256.0f, dz = 16 * c.cz + 8 - 256.0f;
        return dx * dx + dz * dz;
    };
    for (int i = 1; i < n; i++) EXPECT_LE(d2(cells[i - 1]), d2(cells[i])) << i;
    EXPECT_EQ(d2(cells[0]), 128.0f); // one of the four chunks around the centre
    // A short buffer gets the nearest ones.
    ChunkCell few[4];
    EXPECT_EQ(world_visible_cells(256, 256, 128, flat_chunks, few, 4), 4);
    for (const ChunkCell& c : few) EXPECT_EQ(d2(c), 128.0f);
}

TEST(WorldChunks, MapRepeatsAcrossItsEdges) {
    see_everything();
    static ChunkCell cells[WORLD_MAX_CELLS];
    int n = world_visible_cells(2, 2, 128, flat_chunks, cells, WORLD_MAX_CELLS);
    bool west_copy_of_31 = false, corner_copy = false, east_copy = false;
    for (int i = 0; i < n; i++) {
        const ChunkCell& c = cells[i];
        if (c.cx == 31 && c.ox == -1 && c.cz == 0 && c.oz == 0) west_copy_of_31 = true;
        if (c.cx == 31 && c.cz == 31 && c.ox == -1 && c.oz == -1) corner_copy = true;
        if (c.ox == 1 || c.oz == 1) east_copy = true;
        // A copy only ever stands in for the chunk at its own place one map away.
        EXPECT_LE(std::abs(c.ox), 1);
        if (c.ox == -1) {
            EXPECT_GE(c.cx, 32 - 9);
        }
    }
    EXPECT_TRUE(west_copy_of_31);
    EXPECT_TRUE(corner_copy);
    EXPECT_FALSE(east_copy); // 512 blocks away
    // The order follows each grid chunk's own centre, wherever the copy is drawn.
    auto own_d2 = [](const ChunkCell& c) {
        float dx = 16 * c.cx + 8 - 2.0f, dz = 16 * c.cz + 8 - 2.0f;
        return dx * dx + dz * dz;
    };
    for (int i = 1; i < n; i++) EXPECT_LE(own_d2(cells[i - 1]), own_d2(cells[i])) << i;
}

TEST(WorldChunks, FrustumAndChunkHeightCull) {
    static ChunkCell cells[WORLD_MAX_CELLS];
    auto has = [&](int n, int cx, int cz) {
        for (int i = 0; i < n; i++)
            if (cells[i].cx == cx && cells[i].cz == cz) return true;
        return false;
    };
    // High above the middle, looking east along the horizon: the lower edge of
    // the view meets height 1 only far away, while tall chunks show up close.
    look(256, 100, 264, 300, 100, 264);
    int n = world_visible_cells(256, 264, 128, flat_chunks, cells, WORLD_MAX_CELLS);
    EXPECT_FALSE(has(n, 20, 16)); // 72 blocks ahead, only 1 high
    EXPECT_FALSE(has(n, 10, 16)); // behind
    n = world_visible_cells(256, 264, 128, tall_at_20_16, cells, WORLD_MAX_CELLS);
    EXPECT_TRUE(has(n, 20, 16));
    EXPECT_FALSE(has(n, 21, 16));
    n = world_visible_cells(256, 264, 128, tall_chunks, cells, WORLD_MAX_CELLS);
    EXPECT_TRUE(has(n, 20, 16));
    EXPECT_FALSE(has(n, 10, 16)); // still behind
    EXPECT_FALSE(has(n, 16, 2));  // far off to the side
}

// -------------------------------------------------------------------- fog

// Eye-linear texture coordinates of a world point through the fog planes,
// looked up in the fog ramp: the grey level is the fog share, growing with the
// horizontal distance to full fog at the render distance.
TEST(WorldFog, PlanesAndRampGiveTheHorizontalDistance) {
    const float cam_x = 300, cam_z = 120, r = 128;
    float s_plane[4], t_plane[4];
    world_fog_planes(cam_x, cam_z, r, s_plane, t_plane);
    struct Case {
        float dx, y, dz;
    };
    for (Case c : {Case{0, 5, 0}, Case{32, 60, 0}, Case{0, 0, -64}, Case{45, 10, 45}, Case{-100, 2, 30},
                   Case{128, 30, 0}, Case{90, 7, 90}, Case{-200, 0, 10}, Case{300, 1, -300}}) {
        const float p[4] = {cam_x + c.dx, c.y, cam_z + c.dz, 1};
        float s = 0, t = 0;
        for (int k = 0; k < 4; k++) {
            s += s_plane[k] * p[k];
            t += t_plane[k] * p[k];
        }
        // Clamp to edge, as the texture is set up.
        int i = std::clamp(static_cast<int>(std::floor(s * 512)), 0, 511);
        int j = std::clamp(static_cast<int>(std::floor(t * 512)), 0, 511);
        float share = (texture_fog_texel(i, j) & 0xFF) / 255.0f;
        float want = std::min(1.0f, std::sqrt(c.dx * c.dx + c.dz * c.dz) / r);
        EXPECT_NEAR(share, want, 0.02f) << c.dx << "," << c.dz;
        EXPECT_EQ(texture_fog_texel(i, j) >> 24, 255u);
    }
}

// ------------------------------------------------------- game-mode objects

TEST(WorldObjects, ByGameMode) {
    gamestate_reset();
    WorldObject objects[WORLD_MAX_OBJECTS];
    gamestate.game_mode = GAME_MODE_CTF;
    gamestate.intel[0] = {10, 20, 40, 0};
    gamestate.intel[1] = {500, 300, 35, 0};
    gamestate.base[0][0] = 30;
    gamestate.base[0][1] = 0; // on the edge of the map: still a base
    gamestate.base[0][2] = 50;
    gamestate.base[1][0] = 0; // never sent
    gamestate.base[1][1] = 0;
    int n = world_game_objects(objects);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(objects[0].model, WORLD_OBJECT_INTEL);
    EXPECT_EQ(objects[0].color_index, 0);
    EXPECT_FLOAT_EQ(objects[0].pos[0], 10);
    EXPECT_FLOAT_EQ(objects[0].pos[1], 24); // one block above map z 40
    EXPECT_FLOAT_EQ(objects[0].pos[2], 20);
    EXPECT_EQ(objects[1].color_index, 1);
    EXPECT_EQ(objects[2].model, WORLD_OBJECT_TENT);
    EXPECT_FLOAT_EQ(objects[2].pos[1], 14);
    // A carried intel is not drawn on the ground.
    gamestate.intel_flags = INTEL_HELD_TEAM_1;
    n = world_game_objects(objects);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(objects[0].model, WORLD_OBJECT_INTEL);
    EXPECT_EQ(objects[0].color_index, 1);
    gamestate.intel_flags = INTEL_HELD_TEAM_1 | INTEL_HELD_TEAM_2;
    EXPECT_EQ(world_game_objects(objects), 1);

    gamestate.game_mode = GAME_MODE_TC;
    gamestate.territory_count = 3;
    gamestate.territory[0] = {1, 2, 3, 0};
    gamestate.territory[1] = {4, 5, 6, 1};
    gamestate.territory[2] = {7, 8, 9, 255};
    n = world_game_objects(objects);
    ASSERT_EQ(n, 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(objects[i].model, WORLD_OBJECT_TENT);
    EXPECT_EQ(objects[2].color_index, 2); // neutral
    EXPECT_FLOAT_EQ(objects[1].pos[1], 58);
    gamestate.territory_count = 200; // a hostile count is held to the table
    EXPECT_EQ(world_game_objects(objects), TERRITORY_MAX);
    gamestate.game_mode = 7;
    EXPECT_EQ(world_game_objects(objects), 0);
}

// Runs a test in a fresh working directory, removed afterwards.
class InTempDir : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/test_world_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(dir_);
        gamestate_reset();
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    fs::path dir_, previous_;
};

TEST(Screenshot, FramebufferBecomesUprightAndOpaque) {
    // 3 x 2 pixels read bottom row first; alpha 0 everywhere.
    const uint8_t framebuffer[2 * 3 * 4] = {
        1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, // bottom row
        4, 4, 4, 0, 5, 5, 5, 0, 6, 6, 6, 0, // top row
    };
    uint8_t image[sizeof framebuffer];
    memset(image, 0xEE, sizeof image);
    screenshot_to_image(framebuffer, 3, 2, image);
    const uint8_t want[sizeof framebuffer] = {
        4, 4, 4, 255, 5, 5, 5, 255, 6, 6, 6, 255, // the top of the window comes first
        1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255,
    };
    EXPECT_EQ(memcmp(image, want, sizeof want), 0);
}

TEST_F(InTempDir, PngFileHoldsTheImage) {
    const int w = 800, h = 600;
    std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 7 + i / 3200);
    ASSERT_TRUE(screenshot_write_png("shot.png", image.data(), w, h));
    unsigned char* decoded = nullptr;
    unsigned dw = 0, dh = 0;
    ASSERT_EQ(lodepng_decode32_file(&decoded, &dw, &dh, "shot.png"), 0u);
    EXPECT_EQ(dw, 800u);
    EXPECT_EQ(dh, 600u);
    EXPECT_EQ(memcmp(decoded, image.data(), image.size()), 0);
    free(decoded);
    // Nowhere to write, or nothing to write: false, and no file.
    EXPECT_FALSE(screenshot_write_png("missing/shot.png", image.data(), w, h));
    EXPECT_FALSE(fs::exists("missing"));
    EXPECT_FALSE(screenshot_write_png("empty.png", image.data(), 0, 600));
    EXPECT_FALSE(fs::exists("empty.png"));
}

TEST(Screenshot, FileNameIsLocalDateAndTime) {
    const char* saved = getenv("TZ");
    std::string previous = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();
    char name[128];
    screenshot_file_name(0, name, sizeof name);
    EXPECT_STREQ(name, "screenshots/1970-01-01_00-00-00.png");
    screenshot_file_name(1700000000, name, sizeof name);
    EXPECT_STREQ(name, "screenshots/2023-11-14_22-13-20.png");
    char tiny[8];
    screenshot_file_name(0, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "");
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(InTempDir, MapExportWritesTheMapAndSaysSo) {
    map_init();
    map_set(100, 20, 200, 0x123456); // world (x, y, z), colour 0x00BBGGRR
    map_set(5, 1, 6, 0xABCDEF);
    fs::create_directory("vxl");
    time_t before = time(nullptr);
    map_save();
    time_t after = time(nullptr);

    std::string path;
    for (const auto& entry : fs::directory_iterator("vxl")) path = entry.path().string();
    ASSERT_FALSE(path.empty()) << "no file under vxl/";
    long stamp = strtol(path.c_str() + 4, nullptr, 10);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(path, "vxl/" + std::to_string(stamp) + ".vxl");
    EXPECT_EQ(std::string(gamestate.chat_lines[1].text), "Saved map as " + path);
    EXPECT_EQ(gamestate.chat_lines[1].color, COLOR_RED);

    // The file is the map: load it back and compare with the store.
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes(fs::file_size(path));
    ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    fclose(file);
    VxlMap copy = {};
    ASSERT_EQ(vxl_load(&copy, 512, 512, 64, bytes.data(), bytes.size()), 1);
    for (int x : {0, 5, 100, 511})
        for (int y : {0, 6, 200, 511})
            for (int z = 0; z < 64; z++) {
                ASSERT_EQ(vxl_solid_at(&copy, x, y, z), vxl_solid_at(&map_vxl, x, y, z)) << x << "," << y << "," << z;
                ASSERT_EQ(vxl_color_at(&copy, x, y, z), vxl_color_at(&map_vxl, x, y, z)) << x << "," << y << "," << z;
            }
    EXPECT_EQ(vxl_color_at(&copy, 100, 200, 43), 0x563412u);
    vxl_release(&copy);

    // Without the folder nothing is written, and the line still appears.
    fs::remove_all("vxl");
    map_save();
    EXPECT_FALSE(fs::exists("vxl"));
    EXPECT_EQ(std::string(gamestate.chat_lines[2].text), "Saved map as " + path);
    EXPECT_EQ(std::string(gamestate.chat_lines[1].text).rfind("Saved map as vxl/", 0), 0u);
}

} // namespace
