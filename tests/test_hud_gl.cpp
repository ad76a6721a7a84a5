// The in-game HUD drawn with a real GL context at 800 x 600 on a private
// virtual display (Xvfb, started here), with the generated images and fonts:
// the crosshair's pixels in the centre, the health number at its place, the
// minimap showing the map overview one texel a pixel, and the texts of a full
// scoreboard going out in a few draws; the 3D overlay's models (the menus'
// guns and soldiers, the lowered tools, the carried intel) inside the screen
// boxes their placements project to.
#include "base/assets.h"
#include "base/config.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/player.h"
#include "render/font.h"
#include "render/glmesh.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "test_display.h"
#include "texture_readback.h"
#include "ui/hud.h"
#include "world/map.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WIDTH = 800, HEIGHT = 600;
TestWindow window;

class GlEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        window = test_window_open("1024x768x24", WIDTH, HEIGHT, "test_hud_gl", false);
        // The images and fonts the asset generator wrote.
        test_require(chdir(TARNWICK_RUN_DIR) == 0, "no run directory");
        texture_init();
        font_init();
        gl_mesh_detect_buffers();
        map_init(); // an empty map: the models get the open sky's light
        for (int i = 0; i < KV6_MODEL_COUNT; i++)
            kv6_load(&kv6_models[i], MODEL_ASSETS[i].path, MODEL_ASSETS[i].scale);
        kv6_models[KV6_BLOCK].tint_with_block = 1;
    }
    void TearDown() override { test_window_close(&window); }
};
const auto* environment = testing::AddGlobalTestEnvironment(new GlEnvironment);

struct Rgb {
    int r, g, b;
};

class HudPicture : public testing::Test {
  protected:
    void SetUp() override {
        settings_defaults(&settings);
        settings.xres = WIDTH, settings.yres = HEIGHT;
        gamestate_reset();
        player_reset_all();
        memset(key_state, 0, sizeof key_state);
        camera_reset();
        select_menu = SELECT_MENU_NONE;
        chat_input_mode = CHAT_INPUT_CLOSED;
        exit_prompt = false;
        hud_clock = [] { return 100.0f; };
        gamestate.local_player_id = 0;
        gamestate.damage_time = -100;
        gamestate.intel_flags = 3; // no intel icons on the minimap
        const float pos[3] = {200, 40, 300};
        player_create(0, "Me", 0, WEAPON_RIFLE, pos);
        camera.mode = CAMERA_FIRST_PERSON;
        camera.x = 200, camera.z = 300;
    }

    // The 2D pass as the frame runs it, over black.
    void draw() {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        matrix_ortho(0, WIDTH, 0, HEIGHT, -1, 1, matrix_projection);
        matrix_upload_p();
        matrix_identity(matrix_model);
        matrix_identity(matrix_view);
        matrix_upload();
        hud_ingame.render_2d(nullptr, 1, 1);
        glFinish();
        pixels.resize(size_t(WIDTH) * HEIGHT * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }

    // x from the left, y_top from the top of the window (rows of the 2D layout run upward).
    Rgb at(int x, int y_top) const {
        const uint8_t* p = &pixels[(size_t(HEIGHT - 1 - y_top) * WIDTH + size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }

    std::vector<uint8_t> pixels;
};

void expect_near(Rgb got, Rgb want, int x, int y) {
    EXPECT_NEAR(got.r, want.r, 2) << x << "," << y;
    EXPECT_NEAR(got.g, want.g, 2) << x << "," << y;
    EXPECT_NEAR(got.b, want.b, 2) << x << "," << y;
}

TEST_F(HudPicture, CrosshairInTheCentre) {
    ASSERT_EQ(texture_target.width, 16);
    draw();
    // Top-left corner at ((800 - 16) / 2, (600 + 16) / 2) in the layout: row 600 - 308 = 292 from the top.
    const std::vector<uint32_t> target = texture_readback(texture_target);
    ASSERT_EQ(target.size(), 16u * 16u);
    int lit = 0;
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < 16; i++) {
            const uint32_t t = target[j * 16 + i];
            const int a = int(t >> 24);
            const Rgb want = {int(t & 0xFF) * a / 255, int(t >> 8 & 0xFF) * a / 255, int(t >> 16 & 0xFF) * a / 255};
            expect_near(at(392 + i, 292 + j), want, i, j);
            lit += a > 0;
        }
    EXPECT_GT(lit, 0) << "the crosshair image is not empty";
    // Nothing of it outside its square.
    for (int i = 0; i < 16; i++) {
        expect_near(at(392 + i, 291), {0, 0, 0}, i, -1);
        expect_near(at(392 + i, 308), {0, 0, 0}, i, 16);
    }
}

TEST_F(HudPicture, HealthNumberEndsAtTheMiddle) {
    gamestate.local_health = 100;
    draw();
    // "100", 53 high with its top 53 above the bottom edge, ending at x = 400, in white.
    const float width = font_text_width("100", 53);
    int lit = 0, leftmost = WIDTH, rightmost = -1;
    for (int y = HEIGHT - 53; y < HEIGHT; y++)
        for (int x = 100; x < 400; x++) {
            const Rgb p = at(x, y);
            if (p.r < 128) continue;
            EXPECT_NEAR(p.r, p.g, 2);
            EXPECT_NEAR(p.r, p.b, 2);
            lit++;
            leftmost = std::min(leftmost, x);
            rightmost = std::max(rightmost, x);
        }
    EXPECT_GT(lit, 100);
    EXPECT_GE(leftmost, int(400 - width) - 1);
    EXPECT_LT(rightmost, 400);
    // Low health turns it red.
    gamestate.local_health = 20;
    draw();
    bool red = false;
    for (int y = HEIGHT - 53; y < HEIGHT && !red; y++)
        for (int x = 300; x < 400 && !red; x++) red = at(x, y).r > 200 && at(x, y).g < 60;
    EXPECT_TRUE(red);
}

TEST_F(HudPicture, MinimapShowsTheOverviewOneTexelAPixel) {
    // A pattern no two neighbours share, in the overview texture.
    std::vector<uint32_t> pattern(512 * 512);
    for (int j = 0; j < 512; j++)
        for (int i = 0; i < 512; i++)
            pattern[j * 512 + i] = uint32_t(i * 7 & 0xFF) | uint32_t(j * 5 & 0xFF) << 8 | uint32_t((i + j) & 0xFF) << 16 |
                                   0xFF000000u;
    glBindTexture(GL_TEXTURE_2D, map_overview_texture.texture_id);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, pattern.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    gamestate.connected = false; // no own icon in the middle
    draw();
    // The 128 x 128 square at (800 - 143, top 585) shows texels from (camera - 64).
    const int left = WIDTH - 143, top = HEIGHT - 585;
    for (int j = 0; j < 128; j++)
        for (int i = 0; i < 128; i++) {
            const uint32_t t = pattern[size_t(236 + j) * 512 + size_t(136 + i)];
            expect_near(at(left + i, top + j), {int(t & 0xFF), int(t >> 8 & 0xFF), int(t >> 16 & 0xFF)}, i, j);
            if (HasFailure()) return;
        }
    // Its black frame one pixel around it.
    expect_near(at(left - 1, top + 64), {0, 0, 0}, -1, 64);
    expect_near(at(left + 128, top + 64), {0, 0, 0}, 128, 64);
}

TEST_F(HudPicture, AFullScoreboardsTextsGoOutInAFewDraws) {
    for (int id = 1; id < 32; id++) {
        const float pos[3] = {100, 40, 100};
        char name[16];
        snprintf(name, sizeof name, "player%d", id);
        player_create(uint8_t(id), name, uint8_t(id % 3 == 2 ? TEAM_SPECTATOR : id % 3), WEAPON_RIFLE, pos);
        players[id].score = id;
    }
    key_state[ACTION_VIEW_SCORE] = 1;
    std::vector<Draw2dCommand> recorded;
    draw_2d_recording = &recorded;
    hud_ingame.render_2d(nullptr, 1, 1);
    draw_2d_recording = nullptr;
    int texts = 0;
    for (const Draw2dCommand& d : recorded) texts += d.kind == DRAW_2D_TEXT;
    ASSERT_GT(texts, 90);
    const int before = font_draw_calls;
    draw();
    EXPECT_LE(font_draw_calls - before, 12) << texts << " texts";
}

// ---------------------------------------------------------------- the 3D overlay

float overlay_now = 0;

// A model's box where the overlay puts it: its corners at scale x (0 .. size
// - pivot) voxels, scaled by s, moved by offset and then to at, unturned.
struct PlacedBox {
    float lo[3], hi[3];
    int shift_x = 0, shift_y = 0; // the viewport's move, in pixels
};
PlacedBox placed(Kv6ModelId id, const float at[3], const float offset[3], float s) {
    const Kv6Model& m = kv6_models[id];
    const float size[3] = {float(m.size_x), float(m.size_z), float(m.size_y)};
    const float pivot[3] = {m.pivot_x, m.pivot_height, m.pivot_y};
    PlacedBox b;
    for (int i = 0; i < 3; i++) {
        b.lo[i] = at[i] + offset[i] + s * m.scale * -pivot[i];
        b.hi[i] = at[i] + offset[i] + s * m.scale * (size[i] - pivot[i]);
    }
    return b;
}

class OverlayPicture : public HudPicture {
  protected:
    void SetUp() override {
        HudPicture::SetUp();
        gamestate.intel_flags = 0;
        gamestate.in_game = true;
        gamestate.local_blocks = 50, gamestate.local_grenades = 3;
        gamestate.local_ammo_clip = 10, gamestate.local_ammo_reserve = 50;
        memset(gamestate.team_color, 0, sizeof gamestate.team_color);
        gamestate.team_color[0][0] = 255; // team 0 red, team 1 green
        gamestate.team_color[1][1] = 255;
        overlay_now = 0; // every spin at its starting angle
        hud_clock = [] { return overlay_now; };
        gamestate_clock = [] { return overlay_now; };
    }

    // The overlay alone over a plain background, as render_3d draws it after the world pass.
    void draw_overlay() {
        glClearColor(0.25f, 0.5f, 0.75f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        matrix_identity(matrix_model);
        hud_ingame.render_3d();
        glFinish();
        pixels.resize(size_t(WIDTH) * HEIGHT * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glDepthRange(0, 1);
        glDisable(GL_DEPTH_TEST);
    }

    bool background(int x, int y_bottom) const {
        const uint8_t* p = &pixels[(size_t(y_bottom) * WIDTH + size_t(x)) * 4];
        return std::abs(p[0] - 64) <= 2 && std::abs(p[1] - 128) <= 2 && std::abs(p[2] - 191) <= 2;
    }

    // The pixel rectangle (rows from the bottom) a box projects to, a pixel to spare.
    static void screen_box(const PlacedBox& b, int out[4]) {
        out[0] = WIDTH, out[1] = HEIGHT, out[2] = -1, out[3] = -1;
        for (int c = 0; c < 8; c++) {
            vec4 p = {c & 1 ? b.hi[0] : b.lo[0], c & 2 ? b.hi[1] : b.lo[1], c & 4 ? b.hi[2] : b.lo[2], 1}, q;
            glm_mat4_mulv(matrix_projection, p, q);
            const int x = int((q[0] / q[3] + 1) / 2 * WIDTH) + b.shift_x;
            const int y = int((q[1] / q[3] + 1) / 2 * HEIGHT) + b.shift_y;
            out[0] = std::min(out[0], x - 1), out[1] = std::min(out[1], y - 1);
            out[2] = std::max(out[2], x + 1), out[3] = std::max(out[3], y + 1);
        }
    }

    // Every drawn pixel lies in one of the boxes, and each box holds a model.
    void expect_models_in(const std::vector<PlacedBox>& boxes) const {
        std::vector<std::array<int, 4>> rects(boxes.size());
        std::vector<int> inside(boxes.size(), 0);
        for (size_t i = 0; i < boxes.size(); i++) screen_box(boxes[i], rects[i].data());
        int outside = 0;
        for (int y = 0; y < HEIGHT; y++)
            for (int x = 0; x < WIDTH; x++) {
                if (background(x, y)) continue;
                bool in_any = false;
                for (size_t i = 0; i < rects.size(); i++)
                    if (x >= rects[i][0] && x <= rects[i][2] && y >= rects[i][1] && y <= rects[i][3]) {
                        inside[i]++;
                        in_any = true;
                    }
                outside += !in_any;
            }
        for (size_t i = 0; i < boxes.size(); i++) EXPECT_GT(inside[i], 30) << "model " << i;
        EXPECT_EQ(outside, 0);
    }
};

TEST_F(OverlayPicture, WeaponMenuShowsTheThreeGunsSideBySide) {
    select_menu = SELECT_MENU_WEAPON;
    // Nothing over the loading screen, nothing while the HUD is hidden.
    for (int step = 0; step < 2; step++) {
        gamestate.map_loading = step == 0;
        key_state[ACTION_HIDE_HUD] = step == 1;
        draw_overlay();
        expect_models_in({});
    }
    key_state[ACTION_HIDE_HUD] = 0;
    draw_overlay();
    std::vector<PlacedBox> boxes;
    const Kv6ModelId guns[3] = {KV6_RIFLE, KV6_SMG, KV6_SHOTGUN};
    for (int i = 0; i < 3; i++) {
        const Kv6Model& m = kv6_models[guns[i]];
        const float at[3] = {-1.5f + 1.5f * i, -1.25f, -3.25f};
        const float centre[3] = {(m.pivot_x - 0.5f * m.size_x) * m.scale,
                                 (m.pivot_height - 0.5f * m.size_z) * m.scale,
                                 (m.pivot_y - 0.5f * m.size_y) * m.scale};
        boxes.push_back(placed(guns[i], at, centre, 1));
    }
    expect_models_in(boxes);
}

// Each soldier in its team's colour on its own side, its shirt and helmet
// around the middle of its body: the base point 0.85 above the placement.
TEST_F(OverlayPicture, TeamMenuShowsBothTeamsSoldiers) {
    select_menu = SELECT_MENU_TEAM;
    draw_overlay();
    struct Side {
        int count = 0;
        double x = 0, y = 0;
        int wrong_half = 0;
    } red, green;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) {
            const uint8_t* p = &pixels[(size_t(y) * WIDTH + size_t(x)) * 4];
            Side* s = p[0] > 60 && p[1] * 3 < p[0] && p[2] * 3 < p[0]   ? &red
                      : p[1] > 60 && p[0] * 3 < p[1] && p[2] * 3 < p[1] ? &green
                                                                          : nullptr;
            if (!s) continue;
            s->count++, s->x += x, s->y += y;
            s->wrong_half += (s == &red) != (x < WIDTH / 2);
        }
    // Where the middle of the team-coloured parts projects to, for the figure at x.
    auto expected = [](float x, int out[2]) {
        vec4 p = {x, -2 + 0.85f - 0.25f, -3, 1}, q;
        glm_mat4_mulv(matrix_projection, p, q);
        out[0] = int((q[0] / q[3] + 1) / 2 * WIDTH), out[1] = int((q[1] / q[3] + 1) / 2 * HEIGHT);
    };
    int left[2], right[2];
    expected(-1.4f, left);
    expected(1.4f, right);
    for (const auto& [side, at] : {std::pair{&red, left}, std::pair{&green, right}}) {
        SCOPED_TRACE(side == &red ? "team 0, red" : "team 1, green");
        ASSERT_GT(side->count, 500);
        EXPECT_EQ(side->wrong_half, 0);
        EXPECT_NEAR(side->x / side->count, at[0], 40);
        EXPECT_NEAR(side->y / side->count, at[1], 40);
    }
    // The same soldier twice, only turned the other way.
    EXPECT_NEAR(double(red.count) / green.count, 1.0, 0.25);
}

TEST_F(OverlayPicture, LoweredToolsInARowTheHeldOneLarger) {
    players[0].item_lowered = 1;
    players[0].held_tool = TOOL_GUN;
    const uint8_t magenta[3] = {255, 0, 255};
    memcpy(players[0].block_color, magenta, 3);
    gamestate.local_grenades = 0; // no grenade left: its slot stays empty
    draw_overlay();
    std::vector<PlacedBox> boxes;
    const Kv6ModelId tools[3] = {KV6_SPADE, KV6_BLOCK, KV6_RIFLE};
    for (int k = 0; k < 3; k++) {
        const Kv6Model& m = kv6_models[tools[k]];
        const bool held = k == TOOL_GUN;
        const float at[3] = {-2.25f + 1.5f * k, held ? -2.0f : -1.5f, -6};
        const float centre[3] = {(m.pivot_x - m.size_x / 2) * 0.05f, (m.pivot_height - m.size_z / 2) * 0.05f,
                                 (m.pivot_y - m.size_y / 2) * 0.05f};
        boxes.push_back(placed(tools[k], at, centre, held ? 1.5f : 1));
    }
    expect_models_in(boxes);
    // The block in the held colour.
    int block_pixels = 0, rect[4];
    screen_box(boxes[1], rect);
    for (int y = rect[1]; y <= rect[3]; y++)
        for (int x = rect[0]; x <= rect[2]; x++) {
            const uint8_t* p = &pixels[(size_t(y) * WIDTH + size_t(x)) * 4];
            block_pixels += p[0] > 60 && std::abs(p[0] - p[2]) <= 2 && p[1] * 3 < p[0];
        }
    EXPECT_GT(block_pixels, 30);
    // The row is for first person only, and only once the map is in.
    for (int step = 0; step < 2; step++) {
        if (step == 0) camera.mode = CAMERA_SPECTATOR;
        else camera.mode = CAMERA_FIRST_PERSON, gamestate.map_loading = true;
        draw_overlay();
        expect_models_in({});
    }
}

// The enemy intel we carry, or the territory we stand in, towards the lower
// left in the colour of its team; nothing for anything else.
TEST_F(OverlayPicture, ObjectiveModelAtTheLowerLeft) {
    struct Case {
        const char* what;
        uint8_t mode, intel_flags, holder, territory_team;
        float territory_z; // map frame; the player stands at (200, 300) in the map's x and y
        int model;         // -1: none
        bool green;        // else red
    };
    const Case cases[] = {
        {"the enemy intel in our hands", GAME_MODE_CTF, INTEL_HELD_TEAM_2, 0, 0, 0, KV6_INTEL, true},
        {"our own intel in someone's hands", GAME_MODE_CTF, INTEL_HELD_TEAM_1, 0, 0, 0, -1, false},
        {"the enemy intel in a mate's hands", GAME_MODE_CTF, INTEL_HELD_TEAM_2, 5, 0, 0, -1, false},
        {"in a green territory", GAME_MODE_TC, 0, 0, 1, 63 - 40 - 19.9f, KV6_TENT, true},
        {"in a red territory", GAME_MODE_TC, 0, 0, 0, 63 - 40 + 19.9f, KV6_TENT, false},
        {"20.1 blocks under a territory", GAME_MODE_TC, 0, 0, 1, 63 - 40 + 20.1f, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gamestate.game_mode = c.mode;
        gamestate.intel_flags = c.intel_flags;
        gamestate.intel[0].holder = gamestate.intel[1].holder = c.holder;
        gamestate.territory_count = 2;
        gamestate.territory[0] = {10, 10, 10, 1}; // far away
        gamestate.territory[1] = {200, 300, c.territory_z, c.territory_team};
        draw_overlay();
        if (c.model < 0) {
            expect_models_in({});
            continue;
        }
        const Kv6Model& m = kv6_models[c.model];
        const float at[3] = {0, -(0.5f * m.size_z + m.pivot_height) * m.scale, -10}, none[3] = {};
        PlacedBox box = placed(Kv6ModelId(c.model), at, none, 1);
        box.shift_x = int(-0.4f * WIDTH), box.shift_y = int(0.2f * HEIGHT);
        expect_models_in({box});
        int team_coloured = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const int main = pixels[i + (c.green ? 1 : 0)], other = pixels[i + (c.green ? 0 : 1)];
            team_coloured += main > 60 && other * 3 < main && pixels[i + 2] * 3 < main;
        }
        EXPECT_GT(team_coloured, 30);
    }
}

// A quarter turn a second: after one second the intel (centred on its axis)
// shows its narrow side, 3 voxels deep where it was 8 wide.
TEST_F(OverlayPicture, ObjectiveTurnsAQuarterASecond) {
    gamestate.intel_flags = INTEL_HELD_TEAM_2;
    gamestate.intel[1].holder = 0;
    const Kv6Model& m = kv6_models[KV6_INTEL];
    ASSERT_FLOAT_EQ(m.pivot_x, 0.5f * m.size_x);
    ASSERT_FLOAT_EQ(m.pivot_y, 0.5f * m.size_y);
    const float at[3] = {0, -(0.5f * m.size_z + m.pivot_height) * m.scale, -10}, none[3] = {};
    PlacedBox box = placed(KV6_INTEL, at, none, 1);
    // Turned about the vertical axis through at: x and z trade their extents.
    const float half_x = box.hi[0] - at[0], half_z = box.hi[2] - at[2];
    box.lo[0] = at[0] - half_z, box.hi[0] = at[0] + half_z;
    box.lo[2] = at[2] - half_x, box.hi[2] = at[2] + half_x;
    box.shift_x = int(-0.4f * WIDTH), box.shift_y = int(0.2f * HEIGHT);
    overlay_now = 1;
    draw_overlay();
    expect_models_in({box});
    overlay_now = 0; // unturned it is wider than that box
    draw_overlay();
    int outside = 0, rect[4];
    screen_box(box, rect);
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
            outside += !background(x, y) && (x < rect[0] || x > rect[2] || y < rect[1] || y > rect[3]);
    EXPECT_GT(outside, 30);
}

} // namespace
