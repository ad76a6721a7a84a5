// The settings and controls screens driven through their UI contexts under a
// private Xvfb: a setting and a binding changed by clicks and keys, and the
// config.ini they write compared byte for byte.
#include "app/input.h"
#include "base/config.h"
#include "test_files.h"
#include "test_screens.h"

#include <fstream>
#include <sstream>

namespace {

// Drives the settings and controls screens by simulated clicks and key presses, then checks three
// things: the live settings, what the screen shows, and the exact bytes of config.ini. Each test
// starts in its own directory with a small hand-written file already loaded, so a rewrite is easy
// to tell from an untouched file. Controls are located from the draw commands of the last frame,
// so a frame must be drawn before looking anything up. Edits to settings sit in settings_tmp until
// Apply copies them over, while key bindings are written at once.
const auto* screen_environment = testing::AddGlobalTestEnvironment(new ScreenEnvironment);

// Binary mode keeps the \r\n endings for the byte comparison; a file that cannot be opened reads
// as an empty string.
std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pads the key with spaces to 31 columns before the equals sign: "vol" gets 28 spaces, then "= 10"
// and \r\n. A key longer than 31 characters would be cut by the resize.
std::string line(const std::string& key, const std::string& value) {
    std::string out = key;
    out.resize(31, ' ');
    return out + "= " + value + "\r\n";
}

// The control the row labelled `label` holds: the frame drawn in the base
// colours on the label's line (a check box is square, a slider is not).
bool control_of(const std::string& label, bool square, UiRect* out) {
    UiVec2 at;
    if (!screen_find(label, &at)) return false;
    const UiStyle* style = hud_active->ctx->style;
    const int text_middle = at.y + hud_active->ctx->text_height(style->font) / 2;
    for (const UiCommand* c : screen_commands(UI_COMMAND_RECT)) {
        const UiRect& r = c->rect.rect;
        const UiColor& k = c->rect.color;
        bool base = false;
        // A control under the pointer or just clicked is drawn in the hover or focus shade, so all
        // three count as its frame.
        for (int id : {UI_COLOR_BASE, UI_COLOR_BASEHOVER, UI_COLOR_BASEFOCUS}) {
            const UiColor& b = style->colors[id];
            base |= k.r == b.r && k.g == b.g && k.b == b.b && k.a == b.a;
        }
        // The frame must lie to the right of the label, with its centre within 2 pixels of the
        // text's middle, which absorbs integer halving. The first match in drawing order wins.
        if (base && r.x > at.x && std::abs(r.y + r.h / 2 - text_middle) <= 2 && (r.w == r.h) == square) {
            *out = r;
            return true;
        }
    }
    return false;
}

class MenuTest : public testing::Test {
  protected:
    void SetUp() override {
        dir.enter(std::string("menus-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before config_load reads it.
        std::ofstream("config.ini", std::ios::binary) << "; written by hand\r\n[client]\r\nname = Zed\r\n";
        settings_defaults(&settings);
        config_load();
        // The counter is static so that the lambda below can reach it without a capture; it
        // therefore outlives each test and has to be zeroed here.
        applied = 0;
        hud_apply_window = [] { applied++; };
    }
    void TearDown() override {
        hud_apply_window = [] {};
        settings_defaults(&settings);
        dir.leave();
    }

    // What config_save writes for the settings as they are after this test's
    // changes: every [client] key, then every control.
    std::string expected_file(const std::string& xres, const std::string& show_fps, const std::string& color_up) {
        // The hand-written comment is absent because a save replaces the whole file.
        std::string out = "\r\n[client]\r\n";
        const std::pair<const char*, std::string> client[] = {
            {"name", "Zed"},          {"xres", xres},          {"yres", "600"},
            {"windowed", "1"},        {"multisamples", "0"},     {"greedy_meshing", "0"},
            {"vsync", "0"},           {"mouse_sensitivity", "5.000000"},
            {"show_news", "1"},       {"vol", "10"},             {"show_fps", show_fps},
            {"voxlap_models", "0"},   {"force_displaylist", "0"}, {"inverty", "0"},
            {"smooth_fog", "0"},      {"ambient_occlusion", "0"}, {"camera_fov", "70.000000"},
            {"hold_down_sights", "0"}, {"chat_shadow", "0"},     {"show_player_arms", "0"},
        };
        for (const auto& [key, value] : client) out += line(key, value);
        out += "\r\n[controls]\r\n";
        // Bindings with an empty name have no line in the file. Only cube_color_up varies between
        // the tests; the rest are expected at their default keys.
        for (const KeyBinding& b : key_bindings)
            if (b.name[0]) out += line(b.name, std::string(b.name) == "cube_color_up" ? color_up : std::to_string(b.default_key));
        return out;
    }

    TestDir dir;
    static inline int applied = 0;
};

TEST_F(MenuTest, SettingsChangedByClicksAreAppliedAndWritten) {
    hud_change(&hud_settings);
    screen_frame();
    UiRect box{}, slider{};
    ASSERT_TRUE(control_of("Show fps", true, &box));
    screen_click({box.x + box.w / 2, box.y + box.h / 2});
    ASSERT_TRUE(control_of("Game width", false, &slider));
    EXPECT_TRUE(screen_shows("default: 800px"));
    // The last pixel inside the slider: x + w itself would already be outside the frame.
    screen_click({slider.x + slider.w - 1, slider.y + slider.h / 2});
    screen_frame();
    EXPECT_TRUE(screen_shows("3840px")) << "the slider's right end is the last preset";
    EXPECT_EQ(settings_tmp.show_fps, 1);
    EXPECT_EQ(settings.show_fps, 0) << "nothing applies before Apply";
    EXPECT_EQ(read_text("config.ini"), "; written by hand\r\n[client]\r\nname = Zed\r\n");

    ASSERT_TRUE(screen_click_text("Apply changes"));
    EXPECT_EQ(settings.show_fps, 1);
    EXPECT_EQ(settings.xres, 3840);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(read_text("config.ini"), expected_file("3840", "1", "265"));

    // Edits left without Apply are gone on the next visit.
    screen_frame();
    ASSERT_TRUE(control_of("Show fps", true, &box));
    screen_click({box.x + box.w / 2, box.y + box.h / 2});
    // The box was on after Apply, so this click turns it off in the edited copy only;
    // settings.show_fps is still 1, which is what the return visit must bring back.
    EXPECT_EQ(settings_tmp.show_fps, 0);
    ASSERT_TRUE(screen_click_text("Controls"));
    ASSERT_EQ(hud_active, &hud_controls);
    ASSERT_TRUE(screen_click_text("Settings"));
    ASSERT_EQ(hud_active, &hud_settings);
    EXPECT_EQ(settings_tmp.show_fps, 1);
}

TEST_F(MenuTest, BindingCapturedFromTheNextKeyAndReset) {
    hud_change(&hud_controls);
    screen_frame();
    // The Reset button appears only while a binding differs from its default.
    EXPECT_FALSE(screen_shows("Reset"));

    // A second click on the key button ends the capture: the key goes nowhere.
    ASSERT_TRUE(screen_click_text("UP"));
    ASSERT_TRUE(screen_click_text("UP"));
    input_key_callback(nullptr, 74, 0, GLFW_PRESS, 0);
    EXPECT_EQ(read_text("config.ini"), "; written by hand\r\n[client]\r\nname = Zed\r\n");

    ASSERT_TRUE(screen_click_text("UP"));
    screen_frame();
    UiVec2 at;
    ASSERT_TRUE(screen_find("UP", &at));
    for (const UiCommand* c : screen_commands(UI_COMMAND_TEXT))
        if (std::string(c->text.str) == "UP") {
            EXPECT_EQ(c->text.color.r, 255) << "red while capturing";
            EXPECT_EQ(c->text.color.g, 0);
        }
    input_key_callback(nullptr, 74, 0, GLFW_PRESS, 0); // J, bound to nothing
    input_key_callback(nullptr, 74, 0, GLFW_RELEASE, 0);
    // No Apply is needed here: the captured key is saved at once, with the other settings at their
    // defaults.
    EXPECT_EQ(read_text("config.ini"), expected_file("800", "0", "74"));
    screen_frame();
    EXPECT_TRUE(screen_shows("J"));
    EXPECT_FALSE(screen_shows("UP"));

    ASSERT_TRUE(screen_click_text("Reset"));
    EXPECT_EQ(read_text("config.ini"), expected_file("800", "0", "265"));
    screen_frame();
    EXPECT_FALSE(screen_shows("Reset"));
}

// The document hosts are [client] keys that a file without them never gains.
TEST_F(MenuTest, HostsAreWrittenBackOnlyWhenRead) {
    config_save();
    const std::string without = read_text("config.ini");
    // One search covers both serverlist_host and project_host.
    EXPECT_EQ(without.find("_host"), std::string::npos);
    config_load();
    config_save();
    EXPECT_EQ(read_text("config.ini"), without);
    // The default host is in force in memory even though the file does not mention it.
    EXPECT_STREQ(settings.serverlist_host, CONFIG_DEFAULT_HOST);

    std::ofstream("config.ini", std::ios::binary)
        << "[client]\r\nserverlist_host = 127.0.0.1:8080\r\nproject_host = " << std::string(40, 'p') << "\r\n";
    config_load();
    EXPECT_STREQ(settings.serverlist_host, "127.0.0.1:8080");
    // 40 characters go in and 31 remain.
    EXPECT_EQ(strlen(settings.project_host), 31u) << "cut like every remembered value";
    // Changing the value in memory shows that the save writes the current host, not the text that
    // was read.
    snprintf(settings.serverlist_host, sizeof settings.serverlist_host, "10.0.0.1:81");
    config_save();
    const std::string with = read_text("config.ini");
    EXPECT_NE(with.find(line("serverlist_host", "10.0.0.1:81")), std::string::npos) << with;
    EXPECT_NE(with.find(line("project_host", std::string(31, 'p'))), std::string::npos) << with;
}

} // namespace
