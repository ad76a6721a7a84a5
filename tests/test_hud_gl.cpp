// The in-game HUD drawn with a real GL context at 800 x 600 on a private
// virtual display (Xvfb, started here), with the generated images and fonts:
// the crosshair's pixels in the centre, the health number at its place, the
// minimap showing the map overview one texel a pixel, and the texts of a full
// scoreboard going out in a few draws.
#include "base/config.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/player.h"
#include "render/font.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "test_display.h"
#include "ui/hud.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WIDTH = 800, HEIGHT = 600;
pid_t xvfb_pid = 0;
GLFWwindow* gl_window = nullptr;

class GlEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        auto require = [](bool ok, const char* what) {
            if (ok) return;
            fprintf(stderr, "%s\n", what);
            exit(1);
        };
        xvfb_pid = test_display_start("1024x768x24");
        require(xvfb_pid > 0, "Xvfb did not start (is it installed?)");
        require(glfwInit(), "GLFW could not be initialised on the virtual display");
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        gl_window = glfwCreateWindow(WIDTH, HEIGHT, "test_hud_gl", nullptr, nullptr);
        require(gl_window != nullptr, "no GL window on the virtual display");
        glfwMakeContextCurrent(gl_window);
        require(glewInit() == GLEW_OK, "GLEW could not be initialised");
        glViewport(0, 0, WIDTH, HEIGHT);
        // The images and fonts the asset generator wrote.
        require(chdir(TARNWICK_RUN_DIR) == 0, "no run directory");
        texture_init();
        font_init();
    }
    void TearDown() override {
        glfwTerminate();
        test_display_stop(xvfb_pid);
    }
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
    int lit = 0;
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < 16; i++) {
            const uint32_t t = texture_target.pixels[j * 16 + i];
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

} // namespace
