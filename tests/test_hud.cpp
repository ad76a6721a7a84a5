// The in-game HUD's layout without a window: the 2D primitives record what
// they are asked to draw, and each state's texts (position, size, colour) and
// images (rectangle, texture region) are compared with the layout's formulas
// at 800 x 600 and 1280 x 720.
#include "base/assets.h"
#include "base/config.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tools.h"
#include "render/font.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/hud_ingame_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One hand-moved clock stands behind both hud_clock and gamestate_clock, so every interval in
// these tests is set by assignment and no test depends on real time. SetUp puts it back to 100,
// since the variable outlives a single test.
float test_now = 100.0f;
// Clip numbers in the order the HUD asked for them, filled by the effect_sound hook that SetUp
// installs. The list grows over several draw calls, so a sound repeated by a later frame shows up
// as an extra entry.
std::vector<int> sounds_played;

struct Color {
    float r, g, b;
};
constexpr Color WHITE = {1, 1, 1}, RED = {1, 0, 0}, YELLOW = {1, 1, 0}, GREY = {0.6f, 0.6f, 0.6f};

struct Resolution {
    int xres, yres;
};

// Each test runs once per resolution. At 1280 x 720 the scales differ (sx 1.6, sy 1.2), and the
// expected sizes use sy for widths as well as heights, so only anchors such as xres / 2 follow the
// window's width. Heights count upwards from the bottom edge and y names a top: a text of size 8
// with y 8 stands on the bottom of the window.
class HudLayout : public testing::TestWithParam<Resolution> {
  protected:
    // Runs once before the suite's tests. Either font pair will do, because width() measures with
    // the font that was loaded and no expected position holds a fixed text width. With the
    // fallback both font types come from the same file, so expect_text compares the recorded
    // font_type to tell them apart.
    static void SetUpTestSuite() {
        std::string fonts = std::string(TARNWICK_RUN_DIR) + "/fonts/";
        if (access((fonts + "Fixedsys.ttf").c_str(), R_OK) == 0)
            font_init_files((fonts + "Fixedsys.ttf").c_str(), (fonts + "Terminal.ttf").c_str());
        else
            font_init_files("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                            "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
        particles_init();
    }

    // The HUD reads global state that outlives a test, so it is put back here before each one. The
    // order matters: the resolution is set after settings_defaults and the game's fields after
    // gamestate_reset, so that the resets cannot undo them. A test that changes a global not
    // listed here has to restore it itself.
    void SetUp() override {
        settings_defaults(&settings);
        settings.xres = GetParam().xres;
        settings.yres = GetParam().yres;
        xres = float(settings.xres), yres = float(settings.yres);
        sx = xres / 800, sy = yres / 600;
        gamestate_reset();
        player_reset_all();
        memset(key_state, 0, sizeof key_state);
        camera_reset();
        camera_follow = 0;
        select_menu = SELECT_MENU_NONE;
        chat_input_mode = CHAT_INPUT_CLOSED;
        exit_prompt = false;
        test_now = 100.0f;
        // The lambda reads test_now when it is called, so a test can move the time between two
        // draws without installing the clock again.
        hud_clock = [] { return test_now; };
        gamestate_clock = [] { return test_now; };
        sounds_played.clear();
        particles_clear();
        effect_sound = [](int, int clip, int, float, float, float) { sounds_played.push_back(clip); };
        // Team colours are exact in eighths so colour comparisons stay exact.
        const uint8_t colors[2][3] = {{0, 0, 255}, {0, 255, 0}};
        memcpy(gamestate.team_color, colors, sizeof colors);
        strcpy(gamestate.team_name[0], "Blue");
        strcpy(gamestate.team_name[1], "Green");
        gamestate.connected = true;
        gamestate.in_game = true;
        gamestate.capture_limit = 10;
        gamestate.local_player_id = 3;
        gamestate.damage_time = -100;
        // Nobody is aimed at: player -1 at the largest finite float distance.
        // AimTextNamesTeamMatesOnly puts a real player number in the first field.
        tools_aim = {-1, 0, 3.4028235e38f};
    }

    // Takes the hook off again, so that effects from other suites in the same process do not end
    // up in sounds_played.
    void TearDown() override { effect_sound = nullptr; }

    // The local player alive in first person at (200, 40, 300), holding tool.
    Player& spawn_local(uint8_t team = 0, uint8_t tool = TOOL_GUN) {
        // The minimap tests build on this place: with sectors of 64 blocks, 200 / 64 gives column
        // 3 (D) and 300 / 64 gives row 4 (shown as 5), hence the label D5.
        const float pos[3] = {200, 40, 300};
        player_create(3, "Me", team, WEAPON_RIFLE, pos);
        // Slot 3 has to match the local_player_id set in SetUp. The reference points into the
        // global players array, so a test can go on changing the player between draws; calling
        // spawn_local again sets up the same slot anew, as the case loops do.
        Player& me = players[3];
        me.held_tool = tool;
        // The camera is placed by hand because nothing here runs a camera update. The minimap is
        // centred on the camera and not on the player, which
        // MinimapKeepsObjectivesOnItsEdgeAndDropsPlayersOutside uses by moving the camera alone.
        camera.mode = CAMERA_FIRST_PERSON;
        camera.x = 200, camera.y = 41, camera.z = 300;
        gamestate.local_ammo_clip = 10;
        gamestate.local_ammo_reserve = 50;
        return me;
    }

    // Records one frame. The recording pointer is set only around render_2d, so drawing outside
    // this call is not captured. Clearing draws invalidates every pointer that text, image or
    // chat_shadow returned earlier, so look commands up again after each draw.
    void draw() {
        draws.clear();
        draw_2d_recording = &draws;
        hud_ingame.render_2d(nullptr, sx, sy);
        draw_2d_recording = nullptr;
    }

    // Finds the first text that matches in full, or null. Tests use the null result to show that
    // something is not drawn.
    const Draw2dCommand* text(const std::string& s) const {
        for (const Draw2dCommand& d : draws)
            if (d.kind == DRAW_2D_TEXT && d.text == s) return &d;
        return nullptr;
    }
    const Draw2dCommand* image(const Texture* t, int nth = 0) const {
        // The order of the conditions matters: nth goes down only for commands that already match
        // the kind and the texture, so nth 0 is the first drawing of that texture and nth 1 the
        // second, in drawing order.
        for (const Draw2dCommand& d : draws)
            if ((d.kind == DRAW_2D_IMAGE || d.kind == DRAW_2D_ROTATED) && d.image == t && nth-- == 0) return &d;
        return nullptr;
    }
    // The only half-transparent rectangle of the HUD.
    const Draw2dCommand* chat_shadow() const {
        for (const Draw2dCommand& d : draws)
            if (d.kind == DRAW_2D_FILL && d.color[3] == 0.5f) return &d;
        return nullptr;
    }
    // Selects the font type before measuring, because the width depends on the selected font, and
    // leaves type 0 selected afterwards whatever was selected before.
    static float width(const char* s, float size, int type = 0) {
        font_select(type);
        float w = font_text_width(s, size);
        font_select(0);
        return w;
    }

    // A text at (x, top) with this size, colour and font.
    void expect_text(const std::string& s, float x, float top, float size, Color c, int type = 0) const {
        const Draw2dCommand* d = text(s);
        // A failed ASSERT leaves only this helper, not the test that called it, so the remaining
        // checks of the test still run.
        ASSERT_NE(d, nullptr) << "no text \"" << s << "\"";
        EXPECT_NEAR(d->x, x, 0.01f) << s;
        EXPECT_NEAR(d->y, top, 0.01f) << s;
        EXPECT_FLOAT_EQ(d->h, size) << s;
        EXPECT_EQ(d->font_type, type) << s;
        expect_color(d, c, s);
    }
    void expect_centred(const std::string& s, float centre, float top, float size, Color c, int type = 0) const {
        expect_text(s, centre - width(s.c_str(), size, type) / 2, top, size, c, type);
    }
    // Compares red, green and blue only; a test that cares about the alpha checks color[3] itself.
    static void expect_color(const Draw2dCommand* d, Color c, const std::string& what) {
        EXPECT_NEAR(d->color[0], c.r, 1e-4f) << what;
        EXPECT_NEAR(d->color[1], c.g, 1e-4f) << what;
        EXPECT_NEAR(d->color[2], c.b, 1e-4f) << what;
    }
    // Checks the rectangle of the nth drawing of the texture. Texture region, angle and colour are
    // left to the tests, which read them from image().
    void expect_image(const Texture* t, float x, float y, float w, float h, int nth = 0) const {
        const Draw2dCommand* d = image(t, nth);
        ASSERT_NE(d, nullptr);
        EXPECT_NEAR(d->x, x, 0.01f);
        EXPECT_NEAR(d->y, y, 0.01f);
        EXPECT_NEAR(d->w, w, 0.01f);
        EXPECT_NEAR(d->h, h, 0.01f);
    }

    std::vector<Draw2dCommand> draws;
    float xres = 0, yres = 0, sx = 0, sy = 0;
};

INSTANTIATE_TEST_SUITE_P(Sizes, HudLayout, testing::Values(Resolution{800, 600}, Resolution{1280, 720}),
                         [](const auto& info) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores; this gives 800x600 and
                             // 1280x720.
                             return std::to_string(info.param.xres) + "x" + std::to_string(info.param.yres);
                         });

TEST_P(HudLayout, FirstPersonWithTheGun) {
    spawn_local();
    draw();
    // The crosshair is 16 pixels at either resolution, without sy. With y naming the top edge,
    // (yres + 16) / 2 centres it: at 600 high it covers 308 down to 292.
    expect_image(&texture_target, (xres - 16) / 2, (yres + 16) / 2, 16, 16);
    expect_text("100", xres / 2 - width("100", 53 * sy), 53 * sy, 53 * sy, WHITE);
    expect_image(&texture_health, xres / 2, 44 * sy, 32 * sy, 32 * sy);
    expect_text("10-50", xres - 44 * sy - width("10-50", 53 * sy), 53 * sy, 53 * sy, YELLOW);
    expect_image(&texture_ammo_semi, xres - 44 * sy, 44 * sy, 32 * sy, 32 * sy);
    // Minimap of the 128 blocks around (200, 300): sector D5 in the team colour.
    expect_centred("D5", xres - 79 * sy, 456 * sy, 20 * sy, {0, 0, 1});
    const Draw2dCommand* overview = image(&map_overview_texture);
    ASSERT_NE(overview, nullptr);
    EXPECT_NEAR(overview->x, xres - 143 * sy, 0.01f);
    EXPECT_NEAR(overview->y, 585 * sy, 0.01f);
    EXPECT_NEAR(overview->w, 128 * sy, 0.01f);
    // The minimap window reaches 64 blocks to each side of the camera on a map of 512: it starts
    // at 200 - 64 = 136 and 300 - 64 = 236, and its 128 blocks are a quarter of the texture.
    EXPECT_FLOAT_EQ(overview->u, 136.0f / 512);
    EXPECT_FLOAT_EQ(overview->v, 236.0f / 512);
    EXPECT_FLOAT_EQ(overview->us, 0.25f);
    // The local player sits in the middle of the minimap.
    const Draw2dCommand* me = image(&texture_player);
    ASSERT_NE(me, nullptr);
    EXPECT_NEAR(me->x, xres - 143 * sy + 64 * sy, 0.01f);
    EXPECT_NEAR(me->y, (585 - 64) * sy, 0.01f);
    expect_color(me, {0, 1, 1}, "local player icon");
    EXPECT_TRUE(hud_ingame.render_localplayer);
}

TEST_P(HudLayout, EachToolShowsItsStockAndImage) {
    struct Case {
        uint8_t tool;
        const char* text;
        const Texture* image;
        bool block_offset;
    };
    const Case cases[] = {
        {TOOL_SPADE, "50", &texture_block, false},
        {TOOL_BLOCK, "50", &texture_block, true},
        {TOOL_GUN, "10-50", &texture_ammo_semi, false},
        {TOOL_GRENADE, "3", &texture_grenade, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        spawn_local(0, c.tool);
        draw();
        // The block tool moves its icon and count left to make room for the palette in the corner.
        // The shift is cut to whole pixels while the other measures are not: at sy 1.2, 76.8
        // becomes 76.
        const float o = c.block_offset ? std::trunc(64 * sy) : 0;
        expect_image(c.image, xres - 44 * sy - o, 44 * sy, 32 * sy, 32 * sy);
        expect_text(c.text, xres - 44 * sy - o - width(c.text, 53 * sy), 53 * sy, 53 * sy, YELLOW);
        EXPECT_EQ(image(&texture_palette) != nullptr, c.tool == TOOL_BLOCK);
    }
}

TEST_P(HudLayout, BlockPaletteFramesTheHeldColour) {
    Player& me = spawn_local(0, TOOL_BLOCK);
    // Shade 3, hue 1 (pure red): column 3, row 1.
    me.block_color[0] = 223, me.block_color[1] = 0, me.block_color[2] = 0;
    test_now = 100.25f; // trunc(now x 4) odd: the frame is white
    draw();
    expect_image(&texture_palette, xres - 64 * sy, 64 * sy, 64 * sy, 64 * sy);
    const Draw2dCommand* frame = nullptr;
    // The frame has no texture or text to be found by, so it is recognised by its width of one
    // 8-unit palette cell.
    for (const Draw2dCommand& d : draws)
        if (d.kind == DRAW_2D_FILL && std::fabs(d.w - 8 * sy) < 0.01f) frame = &d;
    ASSERT_NE(frame, nullptr);
    // Column 3 starts 3 x 8 = 24 units into the palette, and row 1 lies 8 units below its top. The
    // 65 instead of 64 puts the frame one unit outside the cell, to the left and above.
    EXPECT_NEAR(frame->x, xres + (24 - 65) * sy, 0.01f);
    EXPECT_NEAR(frame->y, (65 - 8) * sy, 0.01f);
    expect_color(frame, WHITE, "palette frame");
    // 100.5 x 4 = 402 is even, so the same frame is now black.
    test_now = 100.5f;
    draw();
    for (const Draw2dCommand& d : draws)
        if (d.kind == DRAW_2D_FILL && std::fabs(d.w - 8 * sy) < 0.01f) expect_color(&d, {0, 0, 0}, "blink");
}

TEST_P(HudLayout, HealthAndAmmunitionTurnRedWhenLow) {
    struct Case {
        int health, clip, reserve;
        const char* health_text;
        Color health_color;
        const char* ammo_text;
        Color ammo_color;
    };
    // The pairs sit on both sides of the limits. Health 31 is still white and 30 is red;
    // ammunition goes by the clip alone, so an empty reserve stays yellow while an empty clip is
    // red even with 50 rounds in reserve.
    const Case cases[] = {
        {31, 10, 0, "31", WHITE, "10-0", YELLOW},
        {30, 0, 50, "30", RED, "0-50", RED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.health_text);
        spawn_local();
        gamestate.local_health = uint8_t(c.health);
        gamestate.local_ammo_clip = uint8_t(c.clip);
        gamestate.local_ammo_reserve = uint8_t(c.reserve);
        draw();
        expect_text(c.health_text, xres / 2 - width(c.health_text, 53 * sy), 53 * sy, 53 * sy, c.health_color);
        expect_text(c.ammo_text, xres - 44 * sy - width(c.ammo_text, 53 * sy), 53 * sy, 53 * sy, c.ammo_color);
    }
}

TEST_P(HudLayout, AimingShowsTheSightGrownByTheLastShot) {
    Player& me = spawn_local();
    me.input_buttons = BUTTON_SECONDARY;
    local_player.last_shot = test_now - 0.25f; // half the rifle's interval
    // The sight's proportions come from the texture's size, so the test sets one: square here, ten
    // times as wide as high further down. SetUp does not reset it, which is why the last line of
    // the test puts both sides back to 0.
    texture_zoom_semi.width = 100, texture_zoom_semi.height = 100;
    draw();
    // Half an interval after the shot the sight is 1.125 times the window's height. At 800 x 600
    // that is 675 x 675 with its left edge at 62.5 and its top at 637.5, so it reaches 37.5 pixels
    // past the window both above and below.
    const float k = 1.125f, h = k * yres, w = h, x = (xres - w) / 2, top = yres * (1 + k) / 2;
    expect_image(&texture_zoom_semi, x, top, w, h);
    // The edge columns stretched over the strips beside it.
    const Draw2dCommand* left = image(&texture_zoom_semi, 1);
    const Draw2dCommand* right = image(&texture_zoom_semi, 2);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_NEAR(left->w, x, 0.01f);
    EXPECT_FLOAT_EQ(left->u, 0);
    // The region is one texel column wide: the first column (u 0) fills the left strip and the
    // last (u 99/100) the right one.
    EXPECT_FLOAT_EQ(left->us, 1.0f / 100);
    EXPECT_NEAR(right->x, x + w, 0.01f);
    EXPECT_FLOAT_EQ(right->u, 99.0f / 100);
    EXPECT_EQ(image(&texture_target), nullptr);
    // A sight wider than the window has no strips beside it.
    texture_zoom_semi.width = 1000;
    draw();
    EXPECT_NE(image(&texture_zoom_semi), nullptr);
    EXPECT_EQ(image(&texture_zoom_semi, 1), nullptr);
    // Sprinting puts the sight away.
    me.input_keys = INPUT_SPRINT;
    draw();
    EXPECT_EQ(image(&texture_zoom_semi), nullptr);
    EXPECT_NE(image(&texture_target), nullptr);
    texture_zoom_semi.width = texture_zoom_semi.height = 0;
}

TEST_P(HudLayout, DeadWithCountdownBeepsAtThreeTwoOne) {
    Player& me = spawn_local();
    me.alive = 0;
    camera.mode = CAMERA_FOLLOW;
    camera_follow_id = 3;
    gamestate.respawn_seconds = 5;
    gamestate.death_time = test_now - 1.5f;
    draw();
    // 5 - 1.5 = 3.5 seconds remain and the countdown rounds up to 4. No sound belongs to 4, so the
    // list is still empty after this frame.
    expect_centred("INSERT COIN:4", xres / 2, 53 * sy, 53 * sy, RED);
    expect_centred("Click to switch players", xres / 2, yres, 18 * sy, YELLOW);
    EXPECT_TRUE(sounds_played.empty());
    const struct {
        float since;
        std::vector<int> sounds;
    } steps[] = {{2.1f, {SOUND_BEEP2}}, {2.9f, {SOUND_BEEP2}}, {3.0f, {SOUND_BEEP2, SOUND_BEEP2}},
                 {4.2f, {SOUND_BEEP2, SOUND_BEEP2, SOUND_BEEP1}}, {5.0f, {SOUND_BEEP2, SOUND_BEEP2, SOUND_BEEP1}}};
    // The sounds add up over the steps. At 2.1 s the count reaches 3 and beeps; at 2.9 s it is
    // still 3 and stays silent; 3.0 s gives 2, 4.2 s gives 1 with the other clip, and at 5.0 s the
    // count is over without a sound.
    for (const auto& step : steps) {
        test_now = gamestate.death_time + step.since;
        draw();
        EXPECT_EQ(sounds_played, step.sounds) << step.since;
    }
    EXPECT_EQ(text("INSERT COIN:0"), nullptr);
    EXPECT_EQ(image(&texture_health), nullptr); // not looking through anyone's eyes
    // Through the (dead) followed player's eyes: the countdown moves up, health shows 0 in red.
    camera_follow = 1;
    test_now = gamestate.death_time + 4.5f;
    draw();
    // Two text heights up (106 = 2 x 53), so that the countdown stands directly on top of the
    // health number. Half a second remains, which still counts as 1, and that has already beeped,
    // so the number of sounds stays at three.
    expect_centred("INSERT COIN:1", xres / 2, 106 * sy, 53 * sy, RED);
    expect_text("0", xres / 2 - width("0", 53 * sy), 53 * sy, 53 * sy, RED);
    EXPECT_EQ(sounds_played.size(), 3u);
}

TEST_P(HudLayout, ScoreboardInCaptureTheFlag) {
    spawn_local(0);
    const float pos[3] = {10, 40, 10};
    player_create(7, "Carrier", 1, WEAPON_SMG, pos);
    player_create(9, "Watcher", TEAM_SPECTATOR, WEAPON_RIFLE, pos);
    player_create(12, "Ace", 0, WEAPON_RIFLE, pos);
    players[7].score = 4, players[12].score = 9, players[3].score = 2;
    players[12].alive = 0;
    gamestate.team_score[0] = 3;
    gamestate.intel_flags = INTEL_HELD_TEAM_1; // team 0's intel carried by 7
    gamestate.intel[0].holder = 7;
    gamestate.net_stats[0].round_trip = 42;
    key_state[ACTION_VIEW_SCORE] = 1;
    draw();
    // Centres of the three columns: team 0, spectators, team 1. In each row the name ends at the
    // centre, the player number starts 8.82 units to its right and the score 44.1 units; rows are
    // one text size apart, so 427 is followed by 409.
    const float left = xres / 4, mid = xres / 2, right = 3 * xres / 4, size = 18 * sy;
    expect_centred("PING: 42ms", mid, 0.92f * yres, 8 * sy, RED, 1);
    expect_centred("3-10", left, 487 * sy, 53 * sy, {0, 0, 1});
    expect_centred("0-10", right, 487 * sy, 53 * sy, {0, 1, 0});
    expect_text("Blue", left - width("Blue", size) - width("3-10", 53 * sy) / 2, 460 * sy, size, {0, 0, 1});
    // Team 0 sorted by score: Ace (dead, grey) above Me (yellow).
    expect_text("Ace", left - width("Ace", size), 427 * sy, size, GREY);
    expect_text("#12", left + 8.82f * sy, 427 * sy, size, GREY);
    expect_text("9", left + 44.1f * sy, 427 * sy, size, GREY);
    expect_text("Me", left - width("Me", size), 409 * sy, size, YELLOW);
    expect_text("Carrier", right - width("Carrier", size), 427 * sy, size, WHITE);
    expect_image(&texture_intel, right - width("Carrier", size) - 27 * sy, 427 * sy, size, size);
    // Spectators in the middle, without a score.
    expect_text("Watcher", mid - width("Watcher", size), 427 * sy, size, WHITE);
    expect_text("#9", mid + 8.82f * sy, 427 * sy, size, WHITE);
    // Counts texts at the x where a score in the middle column would start, at whatever height, so
    // a score drawn on another row would be noticed too.
    int texts_at_spectator_score = 0;
    for (const Draw2dCommand& d : draws)
        texts_at_spectator_score += d.kind == DRAW_2D_TEXT && std::fabs(d.x - (mid + 44.1f * sy)) < 0.01f;
    EXPECT_EQ(texts_at_spectator_score, 0);
}

TEST_P(HudLayout, TerritoryCaptureBar) {
    spawn_local(0);
    gamestate.game_mode = GAME_MODE_TC;
    gamestate.territory_count = 3;
    // In the world frame (200, 40, 310): 10 blocks from the player.
    gamestate.territory[1] = {200, 310, 23, 1};
    gamestate.progress = {1, 0, 2.0f, 0.3f, test_now - 1.0f}; // 0.3 + 2 x 0.05 x 1 = 0.4
    draw();
    // The capturing team's part grows from the left and the owner's part fills the rest. The
    // owner's is drawn first, so it is number 0 of texture_white and the capturing part number 1.
    const float left = (xres - 440 * sy) / 2, p = 0.4f;
    expect_image(&texture_white, left + p * 440 * sy, yres / 4, (1 - p) * 440 * sy, 20 * sy);
    expect_color(image(&texture_white), {0, 1, 0}, "owner part");
    expect_image(&texture_white, left, yres / 4, p * 440 * sy, 20 * sy, 1);
    expect_color(image(&texture_white, 1), {0, 0, 1}, "capturing part");
    // Out of reach (20 blocks or more) the bar is gone.
    gamestate.territory[1].y = 320;
    // The territory now lies at 320 against the player's 300: exactly 20 blocks, which already
    // counts as out of reach.
    draw();
    EXPECT_EQ(image(&texture_white), nullptr);
}

TEST_P(HudLayout, FullMapPlacesGridLabelsAndObjectives) {
    spawn_local(0);
    const float pos[3] = {100, 40, 50};
    player_create(5, "Mate", 0, WEAPON_RIFLE, pos);
    player_create(6, "Enemy", 1, WEAPON_RIFLE, pos);
    gamestate.intel[0] = {50, 60, 20, 0};
    gamestate.intel[1] = {400, 100, 20, 0};
    gamestate.base[0][0] = 30, gamestate.base[0][1] = 256;
    key_state[ACTION_VIEW_MAP] = 1;
    draw();
    // L and T are the map's left and top edge, and one block measures sy pixels. Map z runs
    // downwards from T, so a place (x, z) lands at L + x * sy, T - z * sy. Objective icons are
    // centred there, hence the s / 2 to the left and upwards.
    const float L = (xres - 513 * sy) / 2, T = 556.5f * sy, s = 12 * sy;
    expect_image(&map_overview_texture, L, T, 512 * sy, 512 * sy);
    expect_centred("A", L + 32 * sy, T + 8 * sy, 8 * sy, WHITE, 1);
    // Labels stand at the middle of their 64-block sectors: A at 32, and H seven sectors on at 32
    // + 7 x 64 = 480.
    expect_centred("H", L + (32 + 448) * sy, T + 8 * sy, 8 * sy, WHITE, 1);
    expect_centred("8", L - 8 * sy, T - (28 + 448) * sy, 8 * sy, WHITE, 1);
    expect_image(&texture_intel, L + 50 * sy - s / 2, T - 60 * sy + s / 2, s, s);
    expect_color(image(&texture_intel), {0, 0, 1}, "intel 0");
    expect_image(&texture_intel, L + 400 * sy - s / 2, T - 100 * sy + s / 2, s, s, 1);
    expect_color(image(&texture_intel, 1), {0, 1, 0}, "intel 1");
    expect_image(&texture_medical, L + 30 * sy - s / 2, T - 256 * sy + s / 2, s, s);
    // Only the team mate and the local player appear.
    const Draw2dCommand* mate = image(&texture_player, 0);
    ASSERT_NE(mate, nullptr);
    EXPECT_NEAR(mate->x, L + 100 * sy, 0.01f);
    EXPECT_NEAR(mate->y, T - 50 * sy, 0.01f);
    const Draw2dCommand* me = image(&texture_player, 1);
    ASSERT_NE(me, nullptr);
    EXPECT_NEAR(me->x, L + 200 * sy, 0.01f);
    EXPECT_NEAR(me->angle, camera.yaw + 3.1415f, 1e-5f);
    EXPECT_EQ(image(&texture_player, 2), nullptr);
    EXPECT_EQ(text("D5"), nullptr); // no minimap with the full map open
}

TEST_P(HudLayout, MinimapKeepsObjectivesOnItsEdgeAndDropsPlayersOutside) {
    spawn_local(0);
    // The window now covers x from -54 to 74 and z from 436 to 564, and sector A8 follows from 10
    // / 64 = 0 and 500 / 64 = 7. The intel at (300, 460) is therefore beyond the right edge but
    // 460 - 436 = 24 blocks below the top, a height it keeps when moved to the edge.
    camera.x = 10, camera.z = 500; // near two map edges
    const float far[3] = {300, 40, 500};
    player_create(5, "Mate", 0, WEAPON_RIFLE, far);
    gamestate.intel[1] = {300, 460, 20, 0};
    gamestate.intel_flags = INTEL_HELD_TEAM_1; // the other intel is carried: not on the map
    draw();
    expect_centred("A8", xres - 79 * sy, 456 * sy, 20 * sy, {0, 0, 1});
    const float left = xres - 143 * sy, top = 585 * sy, s = 12 * sy;
    const Draw2dCommand* overview = image(&map_overview_texture);
    ASSERT_NE(overview, nullptr);
    EXPECT_FLOAT_EQ(overview->u, -54.0f / 512); // past the edge: the texture repeats
    EXPECT_FLOAT_EQ(overview->v, 436.0f / 512);
    // The intel is 290 blocks right of the window's corner: drawn on its right edge.
    expect_image(&texture_intel, left + 128 * sy - s / 2, top - 24 * sy + s / 2, s, s);
    // Only the local player's icon: the team mate is outside.
    EXPECT_NE(image(&texture_player, 0), nullptr);
    EXPECT_EQ(image(&texture_player, 1), nullptr);
}

TEST_P(HudLayout, TracersOnBothMapsAtTheirPlaces) {
    spawn_local(0);
    // The expected angle is atan2(-vz, vx) less a quarter turn, with z negated because it runs
    // down the map. For (0, -2) that is atan2(2, 0), a quarter turn, and for (-1, 1) it is
    // atan2(-1, -1), minus three eighths of a turn. The speed has no effect.
    const struct {
        float x, z, vx, vz;
        float angle;
        bool on_minimap; // the minimap shows 136 < x < 264, 236 < z < 364
    } shots[] = {
        {100, 50, 1, 0, -1.57075f, false},
        {210, 250, 0, -2, -1.57075f + 1.5707963f, true},
        {136, 300, -1, 1, -1.57075f - 2.3561945f, false}, // on the window's edge: not strictly inside
    };
    for (const auto& s : shots) {
        Tracer t{};
        t.pos[0] = s.x, t.pos[1] = 40, t.pos[2] = s.z;
        t.velocity[0] = s.vx, t.velocity[2] = s.vz;
        tracer_push(t);
    }
    key_state[ACTION_VIEW_MAP] = 1;
    draw();
    const float L = (xres - 513 * sy) / 2, T = 556.5f * sy;
    // Tracers are drawn in the order they were pushed, so the index of the shot is also the nth
    // drawing of the texture.
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const Draw2dCommand* d = image(&texture_tracer, i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->kind, DRAW_2D_ROTATED);
        EXPECT_NEAR(d->x, L + shots[i].x * sy, 0.01f);
        EXPECT_NEAR(d->y, T - shots[i].z * sy, 0.01f);
        EXPECT_NEAR(d->w, 15 * sy, 0.01f);
        EXPECT_NEAR(d->angle, shots[i].angle, 1e-5f);
        expect_color(d, WHITE, "tracer");
    }
    EXPECT_EQ(image(&texture_tracer, 3), nullptr);
    key_state[ACTION_VIEW_MAP] = 0;
    draw();
    const Draw2dCommand* d = image(&texture_tracer);
    ASSERT_NE(d, nullptr);
    EXPECT_NEAR(d->x, xres - 143 * sy + (210 - 136) * sy, 0.01f);
    EXPECT_NEAR(d->y, (585 - (250 - 236)) * sy, 0.01f);
    EXPECT_NEAR(d->angle, shots[1].angle, 1e-5f);
    EXPECT_EQ(image(&texture_tracer, 1), nullptr);
    // Drawing them removes nothing.
    EXPECT_EQ(tracers.count, 3);
}

TEST_P(HudLayout, ChatOpenWithShadowAndKillFeed) {
    spawn_local(0);
    settings.chat_shadow = 1;
    chat_add(gamestate.chat_lines, COLOR_RED, "old line");
    test_now += 20; // older than 10 s: shown only while the chat is open
    // Added after the clock moved on, so this line is fresh while the chat line is 20 seconds old.
    chat_add(gamestate.kill_feed, COLOR_WHITE, "A killed B");
    chat_input_mode = CHAT_INPUT_ALL;
    // Entry 0 of chat_lines holds the text being typed, and the underscore expected below is the
    // cursor the HUD appends. From top to bottom come the heading, the typed line and the history,
    // 10 units apart.
    strcpy(gamestate.chat_lines[0].text, "hello");
    draw();
    const float x = 11 * sy, base = 0.15f * yres, size = 8 * sy;
    expect_text("Global:", x, base + 20 * sy, size, WHITE, 1);
    expect_text("hello_", x, base + 10 * sy, size, WHITE, 1);
    expect_text("old line", x, base, size, RED, 1);
    expect_text("A killed B", x, yres - 22 * sy, size, WHITE, 1);
    ASSERT_NE(chat_shadow(), nullptr);
    const Draw2dCommand& shadow = *chat_shadow();
    EXPECT_NEAR(shadow.x, 3 * sy, 0.01f);
    EXPECT_NEAR(shadow.y, base + 26 * sy, 0.01f);
    // The shadow is at least half the window wide and has a margin of 8 units on both sides, which
    // also puts its left edge at 11 - 8 = 3. Its height counts three lines of 10 units (heading,
    // typed line, old line) plus 6.
    EXPECT_NEAR(shadow.w, std::max(width("old line", size, 1), xres / 2) + 16 * sy, 0.01f);
    EXPECT_NEAR(shadow.h, (10 * 3 + 6) * sy, 0.01f);
    EXPECT_FLOAT_EQ(shadow.color[3], 0.5f);
    // Closed: the old line and its shadow are gone; without the setting there is never one.
    chat_input_mode = CHAT_INPUT_CLOSED;
    draw();
    EXPECT_EQ(text("old line"), nullptr);
    EXPECT_EQ(chat_shadow(), nullptr);
    // Open with no history at all: the shadow still frames the typed line.
    memset(gamestate.chat_lines, 0, sizeof gamestate.chat_lines);
    chat_input_mode = CHAT_INPUT_ALL;
    draw();
    ASSERT_NE(chat_shadow(), nullptr);
    EXPECT_NEAR(chat_shadow()->w, xres / 2 + 16 * sy, 0.01f);
    // Clearing the entries emptied the typed line as well, yet it still counts: heading and typed
    // line make 2 x 10 + 6.
    EXPECT_NEAR(chat_shadow()->h, (10 * 2 + 6) * sy, 0.01f);
    settings.chat_shadow = 0;
    chat_input_mode = CHAT_INPUT_TEAM;
    draw();
    expect_text("Team:", x, base + 20 * sy, size, WHITE, 1);
    EXPECT_EQ(chat_shadow(), nullptr);
}

TEST_P(HudLayout, SpectatorSeesNoStockAndTheTeamMenu) {
    spawn_local(TEAM_SPECTATOR);
    camera.mode = CAMERA_SPECTATOR;
    select_menu = SELECT_MENU_TEAM;
    draw();
    EXPECT_EQ(image(&texture_health), nullptr);
    EXPECT_EQ(text("100"), nullptr);
    expect_centred("Press 1 to join Blue", xres / 4, 61 * sy, 18 * sy, RED);
    expect_centred("Press 2 to join Green", 3 * xres / 4, 61 * sy, 18 * sy, RED);
    expect_centred("Press 3 to spectate", xres / 2, 61 * sy, 18 * sy, RED);
    EXPECT_FALSE(hud_ingame.render_localplayer);
    // The sector label takes the team's colour, and for a spectator it is black.
    expect_centred("D5", xres - 79 * sy, 456 * sy, 20 * sy, {0, 0, 0});
}

TEST_P(HudLayout, LoadingScreenSurvivesHideHud) {
    gamestate.map_loading = true;
    gamestate.map_size = 100 * 1024;
    gamestate.map_received = 25 * 1024;
    key_state[ACTION_HIDE_HUD] = 1;
    settings.show_fps = 1;
    hud_ingame_fps = 58;
    draw();
    const float h = 0.7f * yres, w = h * 4 / 3, left = (xres - 440 * sy) / 2;
    expect_image(&texture_splash, (xres - w) / 2, 560 * sy, w, h);
    // As in the territory bar, the remaining part is drawn first and the finished part second: 25
    // of 100 KB leaves three quarters, starting a quarter of the way along the 440-unit bar.
    expect_image(&texture_white, left + 0.25f * 440 * sy, yres / 4, 0.75f * 440 * sy, 20 * sy);
    expect_image(&texture_white, left, yres / 4, 0.25f * 440 * sy, 20 * sy, 1);
    expect_centred("Loading Map 25KB/100KB", xres / 2, 130 * sy, 27 * sy, {69 / 255.0f, 69 / 255.0f, 69 / 255.0f});
    expect_text(HUD_CREDIT_TEXT, 0, 8 * sy, 8 * sy, YELLOW, 1);
    expect_text("58", 11 * sy, 0.33f * yres - 20 * sy, 20 * sy, WHITE);
    // More bytes than announced keep the bar within its frame.
    gamestate.map_received = 300 * 1024;
    draw();
    // 300 of 100 KB would be three times the bar's width; the share stops at 1.
    expect_image(&texture_white, left, yres / 4, 440 * sy, 20 * sy, 1);
    // Once loaded, hiding the HUD leaves nothing.
    gamestate.map_loading = false;
    draw();
    // This covers the frame counter too, since show_fps is still on: the hide key suppresses
    // everything except the loading screen and what is drawn with it.
    EXPECT_TRUE(draws.empty());
}

TEST_P(HudLayout, AimTextNamesTeamMatesOnly) {
    spawn_local(0);
    const float pos[3] = {210, 40, 300};
    player_create(7, "Mate", 0, WEAPON_RIFLE, pos);
    player_create(8, "Foe", 1, WEAPON_RIFLE, pos);
    tools_aim = {7, BODY_HEAD, 10};
    draw();
    expect_centred("Mate's head", xres / 2, 0.2f * yres, 8 * sy, {0, 0, 1}, 1);
    tools_aim = {8, BODY_LEGS, 10};
    draw();
    EXPECT_EQ(text("Foe's legs"), nullptr);
    // A spectator is told about anyone.
    players[3].team = TEAM_SPECTATOR;
    draw();
    // The text takes the colour of the team of the player aimed at, here green for team 1, not
    // that of the viewer.
    expect_centred("Foe's legs", xres / 2, 0.2f * yres, 8 * sy, {0, 1, 0}, 1);
}

TEST_P(HudLayout, ExitPromptAndCentreMessage) {
    spawn_local(0);
    exit_prompt = true;
    test_now = 125.7f;
    center_message_show("Blue team captured the intel", COLOR_YELLOW, 5);
    draw();
    expect_centred("EXIT GAME? Y/N", xres / 2, yres / 2 + 53 * sy, 53 * sy, RED);
    // 125.7 seconds on the clock become 2 x 60 + 5, with the fraction dropped. The text ends at
    // the right edge with its top at the top of the window.
    expect_text("Playing for 2m5s", xres - width("Playing for 2m5s", 27 * sy), yres, 27 * sy, RED);
    // The message starts at yres / 2, exactly where the exit prompt's 53 units end, so both can be
    // shown at once without overlapping.
    expect_centred("Blue team captured the intel", xres / 2, yres / 2, 53 * sy, YELLOW);
    test_now += 5;
    draw();
    EXPECT_EQ(text("Blue team captured the intel"), nullptr);
}

} // namespace
