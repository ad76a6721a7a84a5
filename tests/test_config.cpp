/*
 * Checks that an INI-style config.ini is turned into settings and key bindings and written back
 * without losing or changing what it keeps. A typical test passes text to load(), which resets the
 * settings, writes the file and parses it, then inspects the global settings or binding table and
 * compares the text returned by save(). Those globals, the two hooks and the process's working
 * directory are shared by the fixture's tests, so SetUp and TearDown put them back around each
 * one. The last test calls the menu's value formatters directly and needs none of this.
 */
#include "base/config.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a save writes for the default settings and bindings.
const std::string DEFAULT_FILE =
    "\r\n[client]\r\n"
    "name                           = DEV_CLIENT\r\n"
    "xres                           = 800\r\n"
    "yres                           = 600\r\n"
    "windowed                       = 1\r\n"
    "multisamples                   = 0\r\n"
    "greedy_meshing                 = 0\r\n"
    "vsync                          = 0\r\n"
    "mouse_sensitivity              = 5.000000\r\n"
    "show_news                      = 1\r\n"
    "vol                            = 10\r\n"
    "show_fps                       = 0\r\n"
    "voxlap_models                  = 0\r\n"
    "force_displaylist              = 0\r\n"
    "inverty                        = 0\r\n"
    "smooth_fog                     = 0\r\n"
    "ambient_occlusion              = 0\r\n"
    "camera_fov                     = 70.000000\r\n"
    "hold_down_sights               = 0\r\n"
    "chat_shadow                    = 0\r\n"
    "show_player_arms               = 0\r\n"
    "\r\n[controls]\r\n"
    "cube_color_down                = 264\r\n"
    "cube_color_left                = 263\r\n"
    "cube_color_right               = 262\r\n"
    "cube_color_up                  = 265\r\n"
    "cube_color_sample              = 69\r\n"
    "chat_global                    = 84\r\n"
    "chat_command                   = 47\r\n"
    "fullscreen                     = 300\r\n"
    "hide_hud                       = 295\r\n"
    "quit_game                      = 256\r\n"
    "save_map                       = 298\r\n"
    "screenshot                     = 294\r\n"
    "change_team                    = 44\r\n"
    "volume_down                    = 333\r\n"
    "volume_up                      = 334\r\n"
    "view_map                       = 77\r\n"
    "network_stats                  = 301\r\n"
    "view_score                     = 258\r\n"
    "move_backward                  = 83\r\n"
    "crouch                         = 341\r\n"
    "move_forward                   = 87\r\n"
    "jump                           = 32\r\n"
    "move_left                      = 65\r\n"
    "move_right                     = 68\r\n"
    "sneak                          = 86\r\n"
    "sprint                         = 340\r\n"
    "change_weapon                  = 46\r\n"
    "last_tool                      = 81\r\n"
    "reload                         = 82\r\n"
    "tool_block                     = 50\r\n"
    "tool_grenade                   = 52\r\n"
    "tool_gun                       = 51\r\n"
    "tool_spade                     = 49\r\n";

// One saved key line: the key padded to 31 columns.
std::string line(const std::string& key, const std::string& value) {
    std::string padded = key;
    // The size check also guards the unsigned subtraction: for a 40-character key, 31 - 40 would
    // wrap to a huge count and append would throw. Such a key comes out uncut and unpadded.
    if (padded.size() < 31) padded.append(31 - padded.size(), ' ');
    return padded + "= " + value + "\r\n";
}

// A string literal with its zero bytes.
template <size_t N> std::string bytes(const char (&text)[N]) { return std::string(text, N - 1); }

// Counts plain substring matches, not whole lines. The search resumes one character after each
// hit, so overlapping matches count too: "aaa" holds "aa" twice.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Returns a pointer into the live table, so look a binding up again after a load instead of
// keeping it. Tests dereference the result unchecked, which requires a name the table holds. Fixed
// controls all share the empty name and need binding_for_action instead.
const KeyBinding* binding_for(const char* name) {
    for (const KeyBinding& b : key_bindings)
        if (strcmp(b.name, name) == 0) return &b;
    return nullptr;
}

// Reaches the fixed controls, which have no name to search for. Where an action has two bindings,
// as 15 does with keys 89 and 90, the first in table order is returned.
const KeyBinding* binding_for_action(int action) {
    for (const KeyBinding& b : key_bindings)
        if (b.action == action) return &b;
    return nullptr;
}

// Lives outside the fixture so that the plain function used as the hook can reach it. SetUp
// empties it, since it would otherwise carry calls over from an earlier test.
std::vector<int> volume_calls;
void record_volume(int volume) { volume_calls.push_back(volume); }
// 1234 differs from the default 800, so finding it in the file shows that the hook's change was
// made in time to be written.
void bump_xres_before_save() { settings.xres = 1234; }

// Each test runs in a fresh temporary working directory with default settings.
class Config : public ::testing::Test {
protected:
    void SetUp() override {
        previous_dir_ = fs::current_path();
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/tarnwick_config_XXXXXX";
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to
        // write config.ini into the directory the run started from.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The config file is opened by a relative name, so changing directory is what isolates a
        // test. The working directory belongs to the whole process, which rules out running these
        // tests in parallel threads.
        fs::current_path(dir_);
        // Resets the settings but not the binding and entry tables. Those are filled by a load, so
        // tests that inspect them load something first, even an empty text.
        settings_defaults(&settings);
        config_volume_changed = nullptr;
        config_before_save = nullptr;
        volume_calls.clear();
    }
    void TearDown() override {
        config_volume_changed = nullptr;
        config_before_save = nullptr;
        // Leave the temporary directory before deleting it; otherwise the next SetUp would ask for
        // the path of a working directory that no longer exists.
        fs::current_path(previous_dir_);
        fs::remove_all(dir_);
    }

    static void write_config(const std::string& text) {
        // Binary mode keeps line ends and zero bytes exactly as given. The stream closes when the
        // function returns, so the text is on disk before a load reads it.
        std::ofstream out("config.ini", std::ios::binary);
        out << text;
    }
    static std::string read_config() {
        std::ifstream in("config.ini", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void load(const std::string& text) {
        // A load changes just the settings its text mentions, so without this reset a value from
        // the previous case would survive and could hide a failure.
        settings_defaults(&settings);
        write_config(text);
        config_load();
    }
    // Returns what is on disk after the save, so comparisons cover the file's bytes and not the
    // state in memory.
    static std::string save() {
        config_save();
        return read_config();
    }

private:
    fs::path previous_dir_;
    fs::path dir_;
};

TEST_F(Config, BindingsAreRegisteredAndSortedByCategoryThenLabel) {
    load("");
    struct Expected {
        int action;
        const char* name;
        int key;
    };
    // Fixed controls (empty category and label) first, in registration order.
    const Expected expected[KEY_BINDING_COUNT] = {
        {42, "", 340}, {31, "", 259}, {30, "", 257}, {24, "", 290}, {25, "", 291}, {26, "", 292}, {27, "", 293},
        {15, "", 89}, {15, "", 90}, {16, "", 78}, {35, "", 86}, {44, "", 49}, {45, "", 50}, {46, "", 51},
        // Block
        {10, "cube_color_down", 264}, {11, "cube_color_left", 263}, {12, "cube_color_right", 262},
        {9, "cube_color_up", 265}, {22, "cube_color_sample", 69},
        // Game
        {23, "chat_global", 84}, {38, "chat_command", 47}, {36, "fullscreen", 300}, {39, "hide_hud", 295},
        {14, "quit_game", 256}, {43, "save_map", 298}, {37, "screenshot", 294}, {28, "change_team", 44},
        {34, "volume_down", 333}, {33, "volume_up", 334},
        // Information
        {32, "view_map", 77}, {41, "network_stats", 301}, {13, "view_score", 258},
        // Movement
        {2, "move_backward", 83}, {6, "crouch", 341}, {1, "move_forward", 87}, {8, "jump", 32},
        {3, "move_left", 65}, {4, "move_right", 68}, {5, "sneak", 86}, {7, "sprint", 340},
        // Tools & Weapons
        {29, "change_weapon", 46}, {40, "last_tool", 81}, {17, "reload", 82}, {19, "tool_block", 50},
        {21, "tool_grenade", 52}, {20, "tool_gun", 51}, {18, "tool_spade", 49},
    };
    // Fatal on mismatch, because the loop below indexes the table up to this count. The expected
    // rows are 14 fixed controls and 33 rebindable ones.
    ASSERT_EQ(key_bindings.count, KEY_BINDING_COUNT);
    for (int i = 0; i < KEY_BINDING_COUNT; i++) {
        SCOPED_TRACE(i);
        const KeyBinding& b = key_bindings[i];
        EXPECT_EQ(b.action, expected[i].action);
        EXPECT_STREQ(b.name, expected[i].name);
        EXPECT_EQ(b.key, expected[i].key);
        EXPECT_EQ(b.default_key, expected[i].key);
        // The toggles are view_map (32), hide_hud (39) and network_stats (41).
        EXPECT_EQ(b.toggle, b.action == 32 || b.action == 39 || b.action == 41);
        if (!b.name[0]) {
            EXPECT_STREQ(b.display, "");
            EXPECT_STREQ(b.category, "");
        }
    }
    // The order within a category follows the label shown to the user, not the name in the file,
    // which is why move_backward stands before crouch. Renaming a label can therefore move its
    // row.
    EXPECT_STREQ(binding_for("change_weapon")->display, "Gun select");
    EXPECT_STREQ(binding_for("change_weapon")->category, "Tools & Weapons");
}

TEST_F(Config, SaveFromAnEmptyFileWritesEveryKeyAndReloadsUnchanged) {
    load("");
    // With nothing read from the file, all the lines come from the save itself, in the fixed order
    // of DEFAULT_FILE.
    EXPECT_EQ(save(), DEFAULT_FILE);

    // Loading again (lists cleared, not appended to) and saving gives the same bytes.
    load(DEFAULT_FILE);
    EXPECT_EQ(key_bindings.count, KEY_BINDING_COUNT);
    // 20 client keys plus 33 rebindable controls. The 14 fixed controls have no name and so no
    // line in the file.
    EXPECT_EQ(config_entries.count, 20 + 33);
    EXPECT_EQ(settings_entries.count, 19);
    EXPECT_EQ(save(), DEFAULT_FILE);
    // Saving must not append entries for keys the file already had, or the list would grow with
    // each save.
    EXPECT_EQ(config_entries.count, 20 + 33);
}

TEST_F(Config, ClientValuesAreParsedClampedAndWrittenBack) {
    struct Case {
        const char* input;
        double (*field)();
        double expected;
        const char* key;
        const char* saved;
    };
    // Fields are read as double, which holds these int and float values exactly, so plain equality
    // works. windowed is stored inverted as fullscreen. Volume is held to 0..10 and the field of
    // view to 70..100, with nan becoming 70, while an infinite sensitivity becomes 0. Client
    // integers are decimal: "1024px" gives 1024, but "0x10" stops at the x and gives 0, unlike key
    // codes in [controls].
    const Case cases[] = {
        {"windowed = 0", [] { return double(settings.fullscreen); }, 1, "windowed", "0"},
        {"windowed = 1", [] { return double(settings.fullscreen); }, 0, "windowed", "1"},
        {"vol = 15", [] { return double(settings.volume); }, 10, "vol", "10"},
        {"vol = -3", [] { return double(settings.volume); }, 0, "vol", "0"},
        {"vol = 7", [] { return double(settings.volume); }, 7, "vol", "7"},
        {"camera_fov = 120", [] { return double(settings.camera_fov); }, 100, "camera_fov", "100.000000"},
        {"camera_fov = 40", [] { return double(settings.camera_fov); }, 70, "camera_fov", "70.000000"},
        {"camera_fov = 85.5", [] { return double(settings.camera_fov); }, 85.5, "camera_fov", "85.500000"},
        {"camera_fov = nan", [] { return double(settings.camera_fov); }, 70, "camera_fov", "70.000000"},
        {"mouse_sensitivity = 0.5", [] { return double(settings.mouse_sensitivity); }, 0.5, "mouse_sensitivity",
         "0.500000"},
        {"mouse_sensitivity = inf", [] { return double(settings.mouse_sensitivity); }, 0, "mouse_sensitivity",
         "0.000000"},
        {"xres = 1024px", [] { return double(settings.xres); }, 1024, "xres", "1024"},
        {"yres = wide", [] { return double(settings.yres); }, 0, "yres", "0"},
        {"multisamples = 0x10", [] { return double(settings.multisamples); }, 0, "multisamples", "0"},
        {"vsync = 99999999999", [] { return double(settings.vsync); }, INT_MAX, "vsync", "2147483647"},
        {"show_player_arms = 1", [] { return double(settings.show_player_arms); }, 1, "show_player_arms", "1"},
        {"name = ABCDEFGHIJKLMNOPQRSTUVWXYZ", [] { return double(strlen(settings.name)); }, 15, "name",
         "ABCDEFGHIJKLMNO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The header is required: a key ahead of the first section is ignored.
        load(std::string("[client]\n") + c.input + "\n");
        EXPECT_EQ(c.field(), c.expected);
        std::string saved = save();
        // Exactly one match means the line that was read got the corrected value in place, with no
        // second one appended.
        EXPECT_EQ(occurrences(saved, line(c.key, c.saved)), 1u) << saved;
    }
}

TEST_F(Config, SavedValuesReadBackAsSaved) {
    // A repeated key: the last one read wins, so a save must update both lines.
    load("[client]\nvol = 3\nvol = 4\n");
    EXPECT_EQ(settings.volume, 4);
    // 8 differs from 3, from 4 and from the default 10 that load() restores, so the final check
    // can pass only if the value went through the file.
    settings.volume = 8;
    save();
    load(read_config());
    EXPECT_EQ(settings.volume, 8);

    // A float too large for fixed notation in 31 characters.
    load("[client]\nmouse_sensitivity = 1e35\n");
    // In fixed notation 1e35 needs 36 digits before the point and six after it, 43 characters in
    // all. The parsed float is kept for comparison because the round trip must return that same
    // float, not the decimal 1e35.
    float sensitivity = settings.mouse_sensitivity;
    save();
    load(read_config());
    EXPECT_EQ(settings.mouse_sensitivity, sensitivity);
}

TEST_F(Config, VolumeHookHearsClampedClientVolumeOnly) {
    config_volume_changed = record_volume;
    load("[client]\nvol = 15\n[other]\nvol = 3\n");
    // A single call with 10: the client's 15 arrives already clamped, and the vol under [other]
    // does not reach the hook.
    EXPECT_EQ(volume_calls, std::vector<int>{10});
    volume_calls.clear();
    load("[client]\nxres = 640\n");
    EXPECT_TRUE(volume_calls.empty());
}

TEST_F(Config, BeforeSaveHookRunsBeforeTheFileIsWritten) {
    load("");
    config_before_save = bump_xres_before_save;
    EXPECT_EQ(occurrences(save(), line("xres", "1234")), 1u);
}

TEST_F(Config, ControlsOverrideKeysWithBasePrefixes) {
    load("[controls]\n"
         "jump = 0x20\n"
         "reload = 070\n"
         "sprint = 65\n"
         "= 65\n"
         "dance = 5\n"
         "[client]\n"
         "move_left = 1\n");
    EXPECT_EQ(binding_for("jump")->key, 32);
    // The leading zero means octal in the file as it does in this literal: 070 is 56, and the save
    // below writes it as decimal 56.
    EXPECT_EQ(binding_for("reload")->key, 070);
    EXPECT_EQ(binding_for("sprint")->key, 65);
    // Rebinding changes key alone; default_key keeps the registered value.
    EXPECT_EQ(binding_for("sprint")->default_key, 340);
    EXPECT_EQ(binding_for_action(42)->key, 340); // an empty key names no fixed control
    EXPECT_EQ(binding_for("move_left")->key, 65); // only [controls] rebinds

    std::string saved = save();
    // The line without a key is not kept: written back it would continue the line before it.
    EXPECT_EQ(saved.find("\r\n[controls]\r\n" + line("jump", "32") + line("reload", "56") + line("sprint", "65") +
                         line("dance", "5") + "\r\n[client]\r\n" + line("move_left", "1") +
                         line("name", "DEV_CLIENT")),
              0u)
        << saved;
    // The rebindable controls the file lacked follow under a repeated header.
    size_t controls_again = saved.find("\r\n[controls]\r\n", 1);
    // The search started at offset 1 because the file's own [controls] header sits at offset 0.
    // The result is used as a start position next, so a miss has to stop the test here.
    ASSERT_NE(controls_again, std::string::npos);
    // move_left = 1 under [client] is kept as an unknown line and does not count as the control,
    // so the control's own line is still added with its key 65.
    EXPECT_NE(saved.find(line("move_left", "65"), controls_again), std::string::npos);
    EXPECT_EQ(occurrences(saved, line("jump", "32")), 1u);
}

TEST_F(Config, UnknownLinesAreKeptCommentsAndMalformedLinesDropped) {
    const std::string long_value(40, 'v');
    const std::string long_key(40, 'k');
    load("\xEF\xBB\xBF; settings\n"
         "# by hand\n"
         "\n"
         "[client]\n"
         "name = Tester ; a comment\n"
         "mystery = " + long_value + "\n" +
         long_key + " = long key\n"
         "this line is malformed\n"
         "\n"
         "[other]\n"
         "vol = 3\n"
         "fullscreen : 1\n");
    // The trailing comment is stripped together with the blank before the semicolon.
    EXPECT_STREQ(settings.name, "Tester");
    // vol and fullscreen stand under [other], so both settings keep their defaults.
    EXPECT_EQ(settings.volume, 10);
    EXPECT_EQ(settings.fullscreen, 0);

    std::string saved = save();
    const std::string kept = "\r\n[client]\r\n" + line("name", "Tester") + line("mystery", long_value.substr(0, 31)) +
                             long_key.substr(0, 31) + "= long key\r\n"
                             "\r\n[other]\r\n" +
                             line("vol", "3") + line("fullscreen", "1") + "\r\n[client]\r\n" + line("xres", "800");
    // A match at offset 0 shows that the comments and blank lines at the top left nothing behind.
    // Unknown keys and values are cut to 31 characters, which leaves the long key no padding, and
    // the colon separator comes back as an equals sign.
    EXPECT_EQ(saved.find(kept), 0u) << saved;
    EXPECT_EQ(saved.find_first_of(";#"), std::string::npos);
    EXPECT_EQ(saved.find("malformed"), std::string::npos);
    // One header comes from the file. The other is added because [other] follows it, and the
    // missing client settings must not land in that section.
    EXPECT_EQ(occurrences(saved, "[client]"), 2u);
    EXPECT_EQ(occurrences(saved, line("vol", "10")), 1u);
    // [other] fullscreen is not the control of that name, which is appended to [controls].
    size_t controls = saved.find("\r\n[controls]\r\n");
    ASSERT_NE(controls, std::string::npos);
    EXPECT_NE(saved.find(line("fullscreen", "300"), controls), std::string::npos);

    load(saved);
    EXPECT_EQ(binding_for("fullscreen")->key, 300);
    // A saved file is a fixed point: loading it and saving again gives the same bytes.
    EXPECT_EQ(save(), saved);
}

// The memory entry points read and write exactly what the file ones do.
TEST_F(Config, TextLoadAndSaveMatchTheFile) {
    const std::string text = "[client]\nname = Memory\nvol = 4\nmystery = kept\n[other]\nkey = value\n"
                             "[controls]\njump = 74\n[client]\ncamera_fov = 90.5\n";
    load(text);
    // Copied now because the reset below overwrites the global settings.
    const Settings from_file = settings;
    const std::string file = save();
    // The text already has two [client] headers and ends in the second, so the missing client
    // settings join it without a third.
    EXPECT_EQ(occurrences(file, "[client]"), 2u) << file;

    settings_defaults(&settings);
    config_load_text(text.c_str());
    // Comparing bytes covers fields added later without touching the test. It also compares the
    // bytes of name after its terminator, so both load paths must leave those alike.
    EXPECT_EQ(std::memcmp(&settings, &from_file, sizeof settings), 0);
    EXPECT_EQ(binding_for("jump")->key, 74);
    EXPECT_EQ(config_save_text(), file);
}

TEST_F(Config, MissingShowPlayerArmsIsAppendedUnderARepeatedClientHeader) {
    std::string without_arms = DEFAULT_FILE;
    const std::string arms = line("show_player_arms", "0");
    // If the line's format changed, find would return npos and erase would throw, so the test
    // cannot go on with an unmodified file.
    without_arms.erase(without_arms.find(arms), arms.size());
    load(without_arms + "\r\n[other]\r\nkey = value\r\n");
    EXPECT_EQ(save(), without_arms + "\r\n[other]\r\n" + line("key", "value") + "\r\n[client]\r\n" + arms);
}

TEST_F(Config, MalformedFilesLoadWithoutEffect) {
    struct Case {
        const char* label;
        std::string text;
        int volume;
    };
    // A volume of 10 means the default was left alone. The indented "  4" continues the vol line
    // and replaces 3. In the line length case, "mystery = " plus 189 letters fill exactly 199
    // characters, so "vol = 2" starts just past the limit. In the name case the blank is the 15th
    // character, the last that fits; in the two kept cases it is the 31st.
    const Case cases[] = {
        {"unclosed section", "[client\nvol = 5\n", 10},
        {"key before any section", "vol = 5\n[client]\n", 10},
        {"key without value", "[client]\nvol\n", 10},
        {"empty value", "[client]\nvol =\n", 0},
        {"stops at a zero byte", bytes("[client]\nvol = 3\n\0vol = 4\n"), 3},
        {"continuation line", "[client]\nvol = 3\n  4\n", 4},
        {"binary", bytes("\x01\xff[\x00]=\n\x80\x81=\xfe\n[[[]]]\n==\n::\n"), 10},
        {"overlong lines", "[client]\nname = " + std::string(1000, 'x') + "\n[" + std::string(300, 's') + "]\n",
         10},
        // Past 199 characters the rest of a line is ignored, not read as a line of its own.
        {"key past the line length", "[client]\nmystery = " + std::string(189, 'a') + "vol = 2\n", 10},
        // Values cut to their fields must not end in a blank the next load would drop.
        {"name cut before a blank", "[client]\nname = abcdefghijklmn opq\n", 10},
        {"kept value cut before a blank", "[other]\nkey = " + std::string(30, 'a') + " b\n", 10},
        {"kept key cut before a blank", "[other]\n" + std::string(30, 'k') + "\tk = v\n", 10},
        {"value starting with a semicolon", "[other]\nkey =;text\n", 10},
        {"comment in a continuation line", "[other]\nkey = a\n  b ; c\n", 10},
        // Written back, a line without a key would continue the line before it.
        {"line without a key", "[client]\nvol = 3\n= 7\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        load(c.text);
        EXPECT_EQ(settings.volume, c.volume);
        // Bindings are registered whatever the text holds, so even binary input leaves a complete
        // table.
        EXPECT_EQ(key_bindings.count, KEY_BINDING_COUNT);
        std::string saved = save();
        load(saved); // whatever was kept reads back and saves the same
        EXPECT_EQ(save(), saved);
    }
}

TEST_F(Config, SaveStopsSilentlyWhenTheFileCannotBeOpened) {
    load("");
    fs::remove("config.ini");
    // A directory under the file's name makes opening it for writing fail even for a user whom
    // file permissions would not stop.
    fs::create_directory("config.ini");
    // Coming back from this call is part of the check: a failed save returns, whereas a failed
    // load exits.
    config_save();
    EXPECT_TRUE(fs::is_directory("config.ini"));
}

TEST_F(Config, MissingFileEndsTheProgram) {
    // The fresh directory holds no config.ini. EXPECT_EXIT runs the load in a child process, so
    // the exit does not end the test run, and matches the message as a regular expression against
    // stderr.
    EXPECT_EXIT(config_load(), ::testing::ExitedWithCode(1), "ERROR: failed to open 'config.ini', exiting");
}

TEST_F(Config, SettingsRowsEditTheWorkingCopy) {
    load("[client]\nvol = 3\n");
    // A load also fills settings_tmp. The menu rows point into that copy, so editing a row leaves
    // the active settings alone.
    EXPECT_EQ(settings_tmp.volume, 3);
    ASSERT_EQ(settings_entries.count, 19);
    const SettingEntry& name = settings_entries[0];
    EXPECT_EQ(name.value, settings_tmp.name);
    EXPECT_EQ(name.type, SETTING_TEXT);
    // The same limit at which loading cuts a name, so a name typed in the menu survives a save and
    // reload.
    EXPECT_EQ(name.max, 15);
    const SettingEntry& volume = settings_entries[3];
    EXPECT_EQ(volume.value, &settings_tmp.volume);
    EXPECT_STREQ(volume.label, "Volume");
    const SettingEntry& width = settings_entries[4];
    EXPECT_EQ(width.preset_count, 7);
    EXPECT_EQ(width.presets[6], 3840);
    EXPECT_EQ(width.formatter, config_format_pixels);
    EXPECT_EQ(settings_entries[6].formatter, config_format_frame_cap);
    EXPECT_EQ(settings_entries[8].formatter, config_format_samples);
    EXPECT_EQ(settings_entries[8].max, 16);
    EXPECT_STREQ(settings_entries[16].help, "Show current fps and ping ingame"); // 32 characters
    EXPECT_EQ(settings_entries[18].value, &settings_tmp.show_news);
    // Catches a row bound to settings instead of settings_tmp: each pointer must fall inside the
    // working copy, with its end excluded.
    for (const SettingEntry& row : settings_entries) {
        EXPECT_GE(static_cast<const char*>(row.value), reinterpret_cast<const char*>(&settings_tmp));
        EXPECT_LT(static_cast<const char*>(row.value), reinterpret_cast<const char*>(&settings_tmp + 1));
    }
}

// Uses no fixture, since the formatters work from their arguments and need neither a directory nor
// loaded settings.
TEST(ConfigFormat, PresetsAreRenderedForTheMenu) {
    struct Case {
        SettingFormatter formatter;
        int value;
        int index;
        const char* text;
    };
    const Case cases[] = {
        {config_format_pixels, 800, 1, "default: 800px"}, {config_format_pixels, 600, 1, "default: 600px"},
        {config_format_pixels, 1024, 3, "1024px"},        {config_format_frame_cap, 0, 0, "disabled"},
        {config_format_frame_cap, 1, 1, "enabled"},       {config_format_frame_cap, 144, 4, "max 144 fps"},
        {config_format_samples, 0, 0, "No MSAA"},         {config_format_samples, 4, 2, "4x MSAA"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        c.formatter(buffer, sizeof buffer, c.value, c.index);
        EXPECT_STREQ(buffer, c.text);
    }
    char small[5] = "xxxx";
    // The size passed counts the terminator: with 4, three characters of "default: 800px" fit. The
    // text still begins with "default" at index 0, so the label depends on the value 800 and not
    // on index 1.
    config_format_pixels(small, 4, 800, 0);
    EXPECT_STREQ(small, "def");
}

} // namespace
