// config.ini with every setting at its default, byte for byte as the client's
// own save writes a file from scratch.

#include "assetgen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace assetgen {
namespace {

struct ClientKey {
    const char* key;
    const char* value;
};

// The [client] keys in the order the save walks them, with the values the
// default settings format to ("%i", "%0.6f" for the two floats).
constexpr ClientKey CLIENT_KEYS[] = {
    {"name", "DEV_CLIENT"},
    {"xres", "800"},
    {"yres", "600"},
    {"windowed", "1"},
    {"multisamples", "0"},
    {"greedy_meshing", "0"},
    {"vsync", "0"},
    {"mouse_sensitivity", "5.000000"},
    {"show_news", "1"},
    {"vol", "10"},
    {"show_fps", "0"},
    {"voxlap_models", "0"},
    {"force_displaylist", "0"},
    {"inverty", "0"},
    {"smooth_fog", "0"},
    {"ambient_occlusion", "0"},
    {"camera_fov", "70.000000"},
    {"hold_down_sights", "0"},
    {"chat_shadow", "0"},
    {"show_player_arms", "0"},
};

struct Binding {
    const char* name; // config key; empty for the fixed controls
    const char* display;
    const char* category;
    int key; // GLFW key code
};

// Every key binding in registration order, the fixed ones included, so that
// the sort below sees the same list as the client.
constexpr Binding BINDINGS[] = {
    {"move_forward", "Forward", "Movement", 87},
    {"move_backward", "Backward", "Movement", 83},
    {"move_left", "Left", "Movement", 65},
    {"move_right", "Right", "Movement", 68},
    {"jump", "Jump", "Movement", 32},
    {"sprint", "Sprint", "Movement", 340},
    {"", "", "", 340}, // key_shift
    {"cube_color_up", "Color up", "Block", 265},
    {"cube_color_down", "Color down", "Block", 264},
    {"cube_color_left", "Color left", "Block", 263},
    {"cube_color_right", "Color right", "Block", 262},
    {"", "", "", 259}, // key_backspace
    {"tool_spade", "Select spade", "Tools & Weapons", 49},
    {"tool_block", "Select block", "Tools & Weapons", 50},
    {"tool_gun", "Select gun", "Tools & Weapons", 51},
    {"tool_grenade", "Select grenade", "Tools & Weapons", 52},
    {"view_score", "Score", "Information", 258},
    {"quit_game", "Quit", "Game", 256},
    {"view_map", "Map", "Information", 77},
    {"crouch", "Crouch", "Movement", 341},
    {"sneak", "Sneak", "Movement", 86},
    {"", "", "", 257}, // key_enter
    {"", "", "", 290}, // camera_select_1 .. 4
    {"", "", "", 291},
    {"", "", "", 292},
    {"", "", "", 293},
    {"", "", "", 89}, // team_chat
    {"", "", "", 90}, // team_chat, second key
    {"", "", "", 78}, // confirm_no
    {"volume_up", "Volume up", "Game", 334},
    {"volume_down", "Volume down", "Game", 333},
    {"", "", "", 86}, // key_paste
    {"reload", "Reload", "Tools & Weapons", 82},
    {"chat_global", "Chat", "Game", 84},
    {"fullscreen", "Fullscreen", "Game", 300},
    {"screenshot", "Screenshot", "Game", 294},
    {"change_team", "Team select", "Game", 44},
    {"change_weapon", "Gun select", "Tools & Weapons", 46},
    {"cube_color_sample", "Pick color", "Block", 69},
    {"chat_command", "Command", "Game", 47},
    {"hide_hud", "Hide HUD", "Game", 295},
    {"last_tool", "Last tool", "Tools & Weapons", 81},
    {"network_stats", "Network stats", "Information", 301},
    {"save_map", "Save map", "Game", 298},
    {"", "", "", 49}, // select_1 .. 3
    {"", "", "", 50},
    {"", "", "", 51},
};

void append_line(std::string& text, const char* key, const char* value) {
    char line[128];
    std::snprintf(line, sizeof line, "%-31s= %s\r\n", key, value);
    text += line;
}

} // namespace

std::string default_config() {
    std::string text = "\r\n[client]\r\n";
    for (const ClientKey& entry : CLIENT_KEYS) append_line(text, entry.key, entry.value);

    std::vector<Binding> bindings(std::begin(BINDINGS), std::end(BINDINGS));
    std::stable_sort(bindings.begin(), bindings.end(), [](const Binding& a, const Binding& b) {
        if (int c = std::strcmp(a.category, b.category)) return c < 0;
        return std::strcmp(a.display, b.display) < 0;
    });
    text += "\r\n[controls]\r\n";
    for (const Binding& binding : bindings) {
        if (!*binding.name) continue;
        append_line(text, binding.name, std::to_string(binding.key).c_str());
    }
    return text;
}

} // namespace assetgen
