#include "base/config.h"

#include "base/file.h"
#include "base/log.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

Settings settings;
Settings settings_tmp;
List<KeyBinding> key_bindings;
List<ConfigEntry> config_entries;
List<SettingEntry> settings_entries;
int32_t key_state[KEY_STATE_SIZE];

void (*config_volume_changed)(int volume) = nullptr;
void (*config_before_save)() = nullptr;

namespace {

constexpr const char* CONFIG_PATH = "config.ini";
constexpr int CONFIG_KEY_WIDTH = 31; // keys are padded to this, so "=" lands in column 32
constexpr size_t CONFIG_MAX_LINE = 199; // characters of a line the parser sees at once

// How a [client] key maps onto its Settings field.
enum ClientKind { CLIENT_TEXT, CLIENT_INT, CLIENT_FLOAT, CLIENT_WINDOWED, CLIENT_VOLUME, CLIENT_FOV };

struct ClientKey {
    const char* key;
    ClientKind kind;
    size_t offset; // of the field in Settings
};

// Both the order in which a [client] key is compared on reading and the order
// in which missing keys are appended on saving.
const ClientKey CLIENT_KEYS[] = {
    {"name", CLIENT_TEXT, offsetof(Settings, name)},
    {"xres", CLIENT_INT, offsetof(Settings, xres)},
    {"yres", CLIENT_INT, offsetof(Settings, yres)},
    {"windowed", CLIENT_WINDOWED, offsetof(Settings, fullscreen)},
    {"multisamples", CLIENT_INT, offsetof(Settings, multisamples)},
    {"greedy_meshing", CLIENT_INT, offsetof(Settings, greedy_meshing)},
    {"vsync", CLIENT_INT, offsetof(Settings, vsync)},
    {"mouse_sensitivity", CLIENT_FLOAT, offsetof(Settings, mouse_sensitivity)},
    {"show_news", CLIENT_INT, offsetof(Settings, show_news)},
    {"vol", CLIENT_VOLUME, offsetof(Settings, volume)},
    {"show_fps", CLIENT_INT, offsetof(Settings, show_fps)},
    {"voxlap_models", CLIENT_INT, offsetof(Settings, voxlap_models)},
    {"force_displaylist", CLIENT_INT, offsetof(Settings, force_displaylist)},
    {"inverty", CLIENT_INT, offsetof(Settings, inverty)},
    {"smooth_fog", CLIENT_INT, offsetof(Settings, smooth_fog)},
    {"ambient_occlusion", CLIENT_INT, offsetof(Settings, ambient_occlusion)},
    {"camera_fov", CLIENT_FOV, offsetof(Settings, camera_fov)},
    {"hold_down_sights", CLIENT_INT, offsetof(Settings, hold_down_sights)},
    {"chat_shadow", CLIENT_INT, offsetof(Settings, chat_shadow)},
    {"show_player_arms", CLIENT_INT, offsetof(Settings, show_player_arms)},
};

// Keys the program reads if present but never adds: a file without them stays
// byte for byte as it was.
const ClientKey HOST_KEYS[] = {
    {"serverlist_host", CLIENT_TEXT, offsetof(Settings, serverlist_host)},
    {"project_host", CLIENT_TEXT, offsetof(Settings, project_host)},
};

struct BindingDef {
    int32_t action;
    const char* name; // empty: a fixed control
    const char* display;
    const char* category;
    int32_t key;
    int32_t toggle;
};

const BindingDef BINDINGS[KEY_BINDING_COUNT] = {
    {ACTION_FORWARD, "move_forward", "Forward", "Movement", KEYCODE_W, 0},
    {ACTION_BACKWARD, "move_backward", "Backward", "Movement", KEYCODE_S, 0},
    {ACTION_LEFT, "move_left", "Left", "Movement", KEYCODE_A, 0},
    {ACTION_RIGHT, "move_right", "Right", "Movement", KEYCODE_D, 0},
    {ACTION_JUMP, "jump", "Jump", "Movement", KEYCODE_SPACE, 0},
    {ACTION_SPRINT, "sprint", "Sprint", "Movement", KEYCODE_LEFT_SHIFT, 0},
    {ACTION_KEY_SHIFT, "", "", "", KEYCODE_LEFT_SHIFT, 0}, // key_shift
    {ACTION_CUBE_COLOR_UP, "cube_color_up", "Color up", "Block", KEYCODE_UP, 0},
    {ACTION_CUBE_COLOR_DOWN, "cube_color_down", "Color down", "Block", KEYCODE_DOWN, 0},
    {ACTION_CUBE_COLOR_LEFT, "cube_color_left", "Color left", "Block", KEYCODE_LEFT, 0},
    {ACTION_CUBE_COLOR_RIGHT, "cube_color_right", "Color right", "Block", KEYCODE_RIGHT, 0},
    {ACTION_KEY_BACKSPACE, "", "", "", KEYCODE_BACKSPACE, 0}, // key_backspace
    {ACTION_TOOL_SPADE, "tool_spade", "Select spade", "Tools & Weapons", KEYCODE_1, 0},
    {ACTION_TOOL_BLOCK, "tool_block", "Select block", "Tools & Weapons", KEYCODE_2, 0},
    {ACTION_TOOL_GUN, "tool_gun", "Select gun", "Tools & Weapons", KEYCODE_3, 0},
    {ACTION_TOOL_GRENADE, "tool_grenade", "Select grenade", "Tools & Weapons", KEYCODE_4, 0},
    {ACTION_VIEW_SCORE, "view_score", "Score", "Information", KEYCODE_TAB, 0},
    {ACTION_QUIT_GAME, "quit_game", "Quit", "Game", KEYCODE_ESCAPE, 0},
    {ACTION_VIEW_MAP, "view_map", "Map", "Information", KEYCODE_M, 1},
    {ACTION_CROUCH, "crouch", "Crouch", "Movement", KEYCODE_LEFT_CONTROL, 0},
    {ACTION_SNEAK, "sneak", "Sneak", "Movement", KEYCODE_V, 0},
    {ACTION_KEY_ENTER, "", "", "", KEYCODE_ENTER, 0},  // key_enter
    {ACTION_CAMERA_SELECT_1, "", "", "", KEYCODE_F1, 0},  // camera_select_1
    {ACTION_CAMERA_SELECT_2, "", "", "", KEYCODE_F2, 0},  // camera_select_2
    {ACTION_CAMERA_SELECT_3, "", "", "", KEYCODE_F3, 0},  // camera_select_3
    {ACTION_CAMERA_SELECT_4, "", "", "", KEYCODE_F4, 0},  // camera_select_4
    {ACTION_TEAM_CHAT, "", "", "", KEYCODE_Y, 0},   // team_chat
    {ACTION_TEAM_CHAT, "", "", "", KEYCODE_Z, 0},   // team_chat, second key
    {ACTION_CONFIRM_NO, "", "", "", KEYCODE_N, 0},   // confirm_no
    {ACTION_VOLUME_UP, "volume_up", "Volume up", "Game", KEYCODE_KP_ADD, 0},
    {ACTION_VOLUME_DOWN, "volume_down", "Volume down", "Game", KEYCODE_KP_SUBTRACT, 0},
    {ACTION_KEY_PASTE, "", "", "", KEYCODE_V, 0},   // key_paste
    {ACTION_RELOAD, "reload", "Reload", "Tools & Weapons", KEYCODE_R, 0},
    {ACTION_CHAT_GLOBAL, "chat_global", "Chat", "Game", KEYCODE_T, 0},
    {ACTION_FULLSCREEN, "fullscreen", "Fullscreen", "Game", KEYCODE_F11, 0},
    {ACTION_SCREENSHOT, "screenshot", "Screenshot", "Game", KEYCODE_F5, 0},
    {ACTION_CHANGE_TEAM, "change_team", "Team select", "Game", KEYCODE_COMMA, 0},
    {ACTION_CHANGE_WEAPON, "change_weapon", "Gun select", "Tools & Weapons", KEYCODE_PERIOD, 0},
    {ACTION_CUBE_COLOR_SAMPLE, "cube_color_sample", "Pick color", "Block", KEYCODE_E, 0},
    {ACTION_CHAT_COMMAND, "chat_command", "Command", "Game", KEYCODE_SLASH, 0},
    {ACTION_HIDE_HUD, "hide_hud", "Hide HUD", "Game", KEYCODE_F6, 1},
    {ACTION_LAST_TOOL, "last_tool", "Last tool", "Tools & Weapons", KEYCODE_Q, 0},
    {ACTION_NETWORK_STATS, "network_stats", "Network stats", "Information", KEYCODE_F12, 1},
    {ACTION_SAVE_MAP, "save_map", "Save map", "Game", KEYCODE_F9, 0},
    {ACTION_SELECT_1, "", "", "", KEYCODE_1, 0},   // select_1
    {ACTION_SELECT_2, "", "", "", KEYCODE_2, 0},   // select_2
    {ACTION_SELECT_3, "", "", "", KEYCODE_3, 0},   // select_3
};

template <size_t N> void copy_text(char (&out)[N], const char* text) { snprintf(out, N, "%s", text ? text : ""); }

// A key cut to its field: blanks the cut leaves at the end are dropped too,
// since the parser drops them when the saved file is read again.
void drop_trailing_blanks(char* text) {
    size_t length = strlen(text);
    while (length > 0 && isspace(static_cast<unsigned char>(text[length - 1]))) text[--length] = '\0';
}

template <size_t N> void copy_key(char (&out)[N], const char* text) {
    copy_text(out, text);
    drop_trailing_blanks(out);
}

// A value as the parser reads it back from "key = value": cut to its field,
// without a comment (a ';' first or after a blank, which continuation lines
// and "key =;" let through) and without the blanks before its end.
template <size_t N> void copy_value(char (&out)[N], const char* text) {
    copy_text(out, text);
    for (size_t i = 0; out[i]; i++) {
        if (out[i] == ';' && (i == 0 || isspace(static_cast<unsigned char>(out[i - 1])))) {
            out[i] = '\0';
            break;
        }
    }
    drop_trailing_blanks(out);
}

int32_t clamp_to_int32(long long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Leading decimal digits (with blanks and a sign before them), 0 when there
// are none; values beyond the int32 range are held at its ends.
int32_t parse_int(const char* text) { return clamp_to_int32(strtoll(text, nullptr, 10)); }

// Like atof, but a value that is not a finite float (nan, inf, 1e999) reads as 0.
float parse_float(const char* text) {
    float value = static_cast<float>(strtod(text, nullptr));
    return std::isfinite(value) ? value : 0.0f;
}

// A key code, with 0x for hexadecimal and a leading 0 for octal.
int32_t parse_key_code(const char* text) { return clamp_to_int32(strtoll(text, nullptr, 0)); }

void read_client_key(const ClientKey& k, const char* value) {
    char* field = reinterpret_cast<char*>(&settings) + k.offset;
    switch (k.kind) {
    case CLIENT_TEXT:
        // Longer names are cut to 15 characters, hosts to 31 like every remembered value.
        if (k.offset == offsetof(Settings, name)) {
            copy_value(settings.name, value);
        } else {
            char host[CONFIG_HOST_SIZE];
            copy_value(host, value);
            memcpy(field, host, sizeof host);
        }
        break;
    case CLIENT_INT:
        *reinterpret_cast<int32_t*>(field) = parse_int(value);
        break;
    case CLIENT_FLOAT:
        *reinterpret_cast<float*>(field) = parse_float(value);
        break;
    case CLIENT_WINDOWED:
        settings.fullscreen = parse_int(value) == 0;
        break;
    case CLIENT_VOLUME:
        settings.volume = std::clamp(parse_int(value), 0, 10);
        if (config_volume_changed) config_volume_changed(settings.volume);
        break;
    case CLIENT_FOV:
        settings.camera_fov = std::clamp(parse_float(value), 70.0f, 100.0f);
        break;
    }
}

void format_float(char (&out)[32], float value) {
    int length = snprintf(out, sizeof out, "%0.6f", value);
    // Very large values do not fit in fixed notation; write them so that they read back the same.
    if (length < 0 || length >= static_cast<int>(sizeof out)) snprintf(out, sizeof out, "%.9g", value);
}

void format_client_key(const ClientKey& k, char (&out)[32]) {
    const char* field = reinterpret_cast<const char*>(&settings) + k.offset;
    switch (k.kind) {
    case CLIENT_TEXT:
        copy_text(out, field);
        break;
    case CLIENT_INT:
    case CLIENT_VOLUME:
        snprintf(out, sizeof out, "%i", *reinterpret_cast<const int32_t*>(field));
        break;
    case CLIENT_FLOAT:
    case CLIENT_FOV:
        format_float(out, *reinterpret_cast<const float*>(field));
        break;
    case CLIENT_WINDOWED:
        snprintf(out, sizeof out, "%i", settings.fullscreen ? 0 : 1);
        break;
    }
}

// A value a save writes: into every remembered line of its key in its section
// (a key may appear more than once; the last one read wins, so all must
// agree), and as a new line when the file had none and `append` is set.
struct SavedValue {
    const char* section;
    const char* key;
    char value[32];
    bool append;
    bool found;
};

// One pass over the lines with the values looked up by section and key, so
// that a save costs the lines plus the keys rather than their product. New
// lines go at the end in the values' order.
void store_values(std::vector<SavedValue>& values) {
    std::unordered_map<std::string, size_t> index;
    std::string name;
    for (size_t i = 0; i < values.size(); i++) {
        name.assign(values[i].section).append(1, '\0').append(values[i].key);
        index[name] = i;
    }
    for (ConfigEntry& entry : config_entries) {
        name.assign(entry.section).append(1, '\0').append(entry.key);
        auto found = index.find(name);
        if (found == index.end()) continue;
        copy_text(entry.value, values[found->second].value);
        values[found->second].found = true;
    }
    for (const SavedValue& v : values) {
        if (v.found || !v.append) continue;
        ConfigEntry entry;
        copy_text(entry.section, v.section);
        copy_text(entry.key, v.key);
        copy_text(entry.value, v.value);
        list_add(&config_entries, entry);
    }
}

// The parser reads a longer line in pieces and would take each further piece
// for a line of its own; keep only the first piece, so that the rest of an
// overlong line is ignored instead of misread.
std::string drop_overlong_tails(const char* text) {
    std::string kept;
    kept.reserve(strlen(text));
    while (*text) {
        const char* end = strchr(text, '\n');
        const size_t length = end ? size_t(end - text) : strlen(text);
        kept.append(text, std::min(length, CONFIG_MAX_LINE));
        if (!end) break;
        kept.push_back('\n');
        text = end + 1;
    }
    return kept;
}

template <typename T> void list_reset(List<T>* list) {
    if (list->items)
        list_clear(list);
    else
        list_create(list);
}

// The bindings table in the controls menu's order, sorted once.
const std::vector<KeyBinding>& sorted_bindings() {
    static const std::vector<KeyBinding> sorted = [] {
        std::vector<KeyBinding> out;
        for (const BindingDef& def : BINDINGS) {
            KeyBinding binding{};
            binding.action = def.action;
            binding.key = def.key;
            binding.default_key = def.key;
            binding.toggle = def.toggle;
            copy_text(binding.name, def.name);
            copy_text(binding.display, def.display);
            copy_text(binding.category, def.category);
            out.push_back(binding);
        }
        // Stable, so the fixed controls (all with empty strings) keep their registration order.
        std::stable_sort(out.begin(), out.end(), [](const KeyBinding& a, const KeyBinding& b) {
            int by_category = strcmp(a.category, b.category);
            if (by_category != 0) return by_category < 0;
            return strcmp(a.display, b.display) < 0;
        });
        return out;
    }();
    return sorted;
}

void register_bindings() {
    for (const KeyBinding& binding : sorted_bindings()) list_add(&key_bindings, binding);
}

struct SettingDef {
    void* value;
    int32_t type;
    int32_t min;
    int32_t max;
    const char* label;
    const char* help;
    std::initializer_list<int32_t> presets;
    SettingFormatter formatter;
};

void build_settings_entries() {
    const SettingDef rows[] = {
        {settings_tmp.name, SETTING_TEXT, 0, 15, "Name", "Ingame player name", {}, nullptr},
        {&settings_tmp.mouse_sensitivity, SETTING_FLOAT, 0, INT32_MAX, "Mouse sensitivity", "", {}, nullptr},
        {&settings_tmp.camera_fov, SETTING_FLOAT, 70, 100, "Camera FOV", "Field of View in degrees", {}, nullptr},
        {&settings_tmp.volume, SETTING_INT, 0, 10, "Volume", "", {}, nullptr},
        {&settings_tmp.xres, SETTING_INT, 0, INT32_MAX, "Game width", "Default: 800",
         {640, 800, 854, 1024, 1280, 1920, 3840}, config_format_pixels},
        {&settings_tmp.yres, SETTING_INT, 0, INT32_MAX, "Game height", "Default: 600",
         {480, 600, 720, 768, 1024, 1080, 2160}, config_format_pixels},
        {&settings_tmp.vsync, SETTING_INT, 0, INT32_MAX, "V-Sync", "Limits your game's fps", {0, 1, 60, 120, 144, 240},
         config_format_frame_cap},
        {&settings_tmp.fullscreen, SETTING_INT, 0, 1, "Fullscreen", "", {}, nullptr},
        {&settings_tmp.multisamples, SETTING_INT, 0, 16, "Multisamples", "Smooth out block edges", {0, 2, 4, 8, 16},
         config_format_samples},
        {&settings_tmp.chat_shadow, SETTING_INT, 0, 1, "Chat shadow", "Dark chat background", {}, nullptr},
        {&settings_tmp.voxlap_models, SETTING_INT, 0, 1, "Voxlap models", "Render models like in voxlap", {}, nullptr},
        {&settings_tmp.hold_down_sights, SETTING_INT, 0, 1, "Hold down sights", "Only aim while pressing RMB", {},
         nullptr},
        {&settings_tmp.greedy_meshing, SETTING_INT, 0, 1, "Greedy meshing", "Join similar mesh faces", {}, nullptr},
        {&settings_tmp.force_displaylist, SETTING_INT, 0, 1, "Force Displaylist", "Enable this on buggy drivers", {},
         nullptr},
        {&settings_tmp.smooth_fog, SETTING_INT, 0, 1, "Smooth fog", "Enable this on buggy drivers", {}, nullptr},
        {&settings_tmp.ambient_occlusion, SETTING_INT, 0, 1, "Ambient occlusion", "(won't work with greedy mesh)", {},
         nullptr},
        {&settings_tmp.show_fps, SETTING_INT, 0, 1, "Show fps", "Show current fps and ping ingame", {}, nullptr},
        {&settings_tmp.inverty, SETTING_INT, 0, 1, "Invert y", "Invert vertical mouse movement", {}, nullptr},
        {&settings_tmp.show_news, SETTING_INT, 0, 1, "Show news", "Show news on server list", {}, nullptr},
    };
    for (const SettingDef& row : rows) {
        SettingEntry entry{};
        entry.value = row.value;
        entry.type = row.type;
        entry.min = row.min;
        entry.max = row.max;
        copy_text(entry.label, row.label);
        copy_text(entry.help, row.help);
        for (int32_t preset : row.presets) entry.presets[entry.preset_count++] = preset;
        entry.formatter = row.formatter;
        list_add(&settings_entries, entry);
    }
}

} // namespace

void settings_defaults(Settings* s) {
    *s = Settings{};
    copy_text(s->name, "DEV_CLIENT");
    s->ambient_occlusion = 0;
    s->render_distance = 128.0f;
    s->xres = 800;
    s->yres = 600;
    s->multisamples = 0;
    s->show_player_arms = 0;
    s->fullscreen = 0;
    s->greedy_meshing = 0;
    s->vsync = 0;
    s->mouse_sensitivity = 5.0f; // 0.002 rad a pixel: a sweep across the window turns about 90 degrees
    s->show_news = 1;
    s->show_fps = 0;
    s->volume = 10;
    s->voxlap_models = 0;
    s->force_displaylist = 0;
    s->inverty = 0;
    s->smooth_fog = 0;
    s->camera_fov = 70.0f;
    s->hold_down_sights = 0;
    s->chat_shadow = 0;
    copy_text(s->serverlist_host, CONFIG_DEFAULT_HOST);
    copy_text(s->project_host, CONFIG_DEFAULT_HOST);
}

void config_load() {
    char* text = file_load(CONFIG_PATH); // a missing file ends the program
    config_load_text(text);
    free(text);
}

void config_load_text(const char* text) {
    list_reset(&config_entries);
    list_reset(&key_bindings);
    register_bindings();

    std::string lines = drop_overlong_tails(text);
    ini_parse_string(lines.c_str(), config_read_key, nullptr);

    // The settings menu starts from what was loaded.
    settings_tmp = settings;
    list_reset(&settings_entries);
    build_settings_entries();
}

int config_read_key(void* user, const char* section, const char* key, const char* value) {
    (void)user;
    if (!section) section = "";
    if (!key) key = "";
    if (!value) value = "";

    // A line without a key would be written back starting with blanks, which
    // reads as the continuation of the line before it.
    if (!*key) return 1;
    ConfigEntry entry;
    copy_text(entry.section, section);
    copy_key(entry.key, key);
    copy_value(entry.value, value);
    list_add(&config_entries, entry);

    if (strcmp(section, "client") == 0) {
        for (const ClientKey& k : CLIENT_KEYS) {
            if (strcmp(key, k.key) == 0) {
                read_client_key(k, value);
                break;
            }
        }
        for (const ClientKey& k : HOST_KEYS)
            if (strcmp(key, k.key) == 0) read_client_key(k, value);
    } else if (strcmp(section, "controls") == 0) {
        for (KeyBinding& binding : key_bindings) {
            if (strcmp(binding.name, key) == 0) {
                int32_t code = parse_key_code(value);
                log_debug("found override for %s, from %i to %i", binding.name, binding.key, code);
                binding.key = code;
                break;
            }
        }
    }
    return 1;
}

void config_save() {
    if (config_before_save) config_before_save();
    const std::string text = config_save_text();
    FILE* f = fopen(CONFIG_PATH, "wb");
    if (!f) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::string config_save_text() {
    std::vector<SavedValue> values;
    for (const ClientKey& k : CLIENT_KEYS) {
        values.push_back({"client", k.key, {}, true, false});
        format_client_key(k, values.back().value);
    }
    // The hosts are written back only when the file has them.
    for (const ClientKey& k : HOST_KEYS) {
        values.push_back({"client", k.key, {}, false, false});
        format_client_key(k, values.back().value);
    }
    for (const KeyBinding& binding : key_bindings) {
        if (!binding.name[0]) continue;
        values.push_back({"controls", binding.name, {}, true, false});
        snprintf(values.back().value, sizeof values.back().value, "%i", binding.key);
    }
    store_values(values);

    std::string text;
    const char* last_section = "";
    char line[CONFIG_KEY_WIDTH + 3 + sizeof ConfigEntry::value + 2];
    for (const ConfigEntry& entry : config_entries) {
        if (strcmp(entry.section, last_section) != 0) {
            text += "\r\n[";
            text += entry.section;
            text += "]\r\n";
            last_section = entry.section;
        }
        snprintf(line, sizeof line, "%-*s= %s\r\n", CONFIG_KEY_WIDTH, entry.key, entry.value);
        text += line;
    }
    return text;
}

void config_format_pixels(char* buffer, size_t size, int value, int preset_index) {
    (void)preset_index;
    if (value == 800 || value == 600)
        snprintf(buffer, size, "default: %ipx", value);
    else
        snprintf(buffer, size, "%ipx", value);
}

void config_format_frame_cap(char* buffer, size_t size, int value, int preset_index) {
    (void)preset_index;
    if (value == 0)
        snprintf(buffer, size, "disabled");
    else if (value == 1)
        snprintf(buffer, size, "enabled");
    else
        snprintf(buffer, size, "max %i fps", value);
}

void config_format_samples(char* buffer, size_t size, int value, int preset_index) {
    if (preset_index == 0)
        snprintf(buffer, size, "No MSAA");
    else
        snprintf(buffer, size, "%ix MSAA", value);
}
