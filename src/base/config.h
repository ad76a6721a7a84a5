// The player's settings and key bindings, read from and written to config.ini.
#pragma once

#include "base/list.h"

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int CONFIG_HOST_SIZE = 32; // as long as a config.ini value may be
inline constexpr const char* CONFIG_DEFAULT_HOST = "127.0.0.1:32886";

struct Settings {
    char name[16];
    int32_t ambient_occlusion;
    float render_distance;
    int32_t xres;
    int32_t yres;
    int32_t multisamples;
    int32_t show_player_arms;
    int32_t fullscreen;
    int32_t greedy_meshing;
    int32_t vsync;
    float mouse_sensitivity;
    int32_t show_news;
    int32_t show_fps;
    int32_t volume;
    int32_t voxlap_models;
    int32_t force_displaylist;
    int32_t inverty;
    int32_t smooth_fog;
    float camera_fov;
    int32_t hold_down_sights;
    int32_t chat_shadow;
    // Hosts ("name" or "name:port") of the server list and of the version and
    // news documents; [client] keys written back only when the file has them.
    char serverlist_host[CONFIG_HOST_SIZE];
    char project_host[CONFIG_HOST_SIZE];
};

// Action ids: KeyBinding.action and the index into key_state.
enum Action {
    ACTION_FORWARD = 1,
    ACTION_BACKWARD = 2,
    ACTION_LEFT = 3,
    ACTION_RIGHT = 4,
    ACTION_SNEAK = 5,
    ACTION_CROUCH = 6,
    ACTION_SPRINT = 7,
    ACTION_JUMP = 8,
    ACTION_CUBE_COLOR_UP = 9,
    ACTION_CUBE_COLOR_DOWN = 10,
    ACTION_CUBE_COLOR_LEFT = 11,
    ACTION_CUBE_COLOR_RIGHT = 12,
    ACTION_VIEW_SCORE = 13,
    ACTION_QUIT_GAME = 14,
    ACTION_TEAM_CHAT = 15,
    ACTION_CONFIRM_NO = 16,
    ACTION_RELOAD = 17,
    ACTION_TOOL_SPADE = 18,
    ACTION_TOOL_BLOCK = 19,
    ACTION_TOOL_GUN = 20,
    ACTION_TOOL_GRENADE = 21,
    ACTION_CUBE_COLOR_SAMPLE = 22,
    ACTION_CHAT_GLOBAL = 23,
    ACTION_CAMERA_SELECT_1 = 24,
    ACTION_CAMERA_SELECT_2 = 25,
    ACTION_CAMERA_SELECT_3 = 26,
    ACTION_CAMERA_SELECT_4 = 27,
    ACTION_CHANGE_TEAM = 28,
    ACTION_CHANGE_WEAPON = 29,
    ACTION_KEY_ENTER = 30,
    ACTION_KEY_BACKSPACE = 31,
    ACTION_VIEW_MAP = 32,
    ACTION_VOLUME_UP = 33,
    ACTION_VOLUME_DOWN = 34,
    ACTION_KEY_PASTE = 35,
    ACTION_FULLSCREEN = 36,
    ACTION_SCREENSHOT = 37,
    ACTION_CHAT_COMMAND = 38,
    ACTION_HIDE_HUD = 39,
    ACTION_LAST_TOOL = 40,
    ACTION_NETWORK_STATS = 41,
    ACTION_KEY_SHIFT = 42,
    ACTION_SAVE_MAP = 43,
    ACTION_SELECT_1 = 44,
    ACTION_SELECT_2 = 45,
    ACTION_SELECT_3 = 46,
};

// Key codes as config.ini stores them (the window system's codes); the
// bindings table and the fixed controls name the ones they use.
enum KeyCode {
    KEYCODE_SPACE = 32,
    KEYCODE_COMMA = 44,
    KEYCODE_PERIOD = 46,
    KEYCODE_SLASH = 47,
    KEYCODE_1 = 49,
    KEYCODE_2 = 50,
    KEYCODE_3 = 51,
    KEYCODE_4 = 52,
    KEYCODE_A = 65,
    KEYCODE_D = 68,
    KEYCODE_E = 69,
    KEYCODE_M = 77,
    KEYCODE_N = 78,
    KEYCODE_Q = 81,
    KEYCODE_R = 82,
    KEYCODE_S = 83,
    KEYCODE_T = 84,
    KEYCODE_V = 86,
    KEYCODE_W = 87,
    KEYCODE_Y = 89,
    KEYCODE_Z = 90,
    KEYCODE_ESCAPE = 256,
    KEYCODE_ENTER = 257,
    KEYCODE_TAB = 258,
    KEYCODE_BACKSPACE = 259,
    KEYCODE_RIGHT = 262,
    KEYCODE_LEFT = 263,
    KEYCODE_DOWN = 264,
    KEYCODE_UP = 265,
    KEYCODE_F1 = 290,
    KEYCODE_F2 = 291,
    KEYCODE_F3 = 292,
    KEYCODE_F4 = 293,
    KEYCODE_F5 = 294,
    KEYCODE_F6 = 295,
    KEYCODE_F9 = 298,
    KEYCODE_F11 = 300,
    KEYCODE_F12 = 301,
    KEYCODE_KP_SUBTRACT = 333,
    KEYCODE_KP_ADD = 334,
    KEYCODE_LEFT_SHIFT = 340,
    KEYCODE_LEFT_CONTROL = 341,
};

struct KeyBinding {
    int32_t action; // index into key_state
    int32_t key;    // GLFW key code bound now
    int32_t default_key;
    int32_t toggle; // 1: each press flips the action's state
    char name[24];  // config key in [controls]; empty for fixed controls
    char display[24];
    char category[24];
};

struct ConfigEntry {
    char section[32];
    char key[32];
    char value[32];
};

enum SettingType { SETTING_TEXT = 0, SETTING_INT = 1, SETTING_FLOAT = 2 };

using SettingFormatter = void (*)(char* buffer, size_t size, int value, int preset_index);

struct SettingEntry {
    void* value; // points into settings_tmp
    int32_t type;
    int32_t min;
    int32_t max; // for text: maximum length
    char label[32];
    char help[48]; // one-line explanation; the longest is 32 characters
    int32_t presets[8];
    int32_t preset_count;
    SettingFormatter formatter;
};

inline constexpr int KEY_BINDING_COUNT = 47;
inline constexpr int KEY_STATE_SIZE = 64;

extern Settings settings;
extern Settings settings_tmp; // the settings menu's working copy
extern List<KeyBinding> key_bindings;
extern List<ConfigEntry> config_entries;
extern List<SettingEntry> settings_entries;
extern int32_t key_state[KEY_STATE_SIZE];

// Called when a [client] vol line changes the volume (the sound module sets it).
extern void (*config_volume_changed)(int volume);
// Called first by config_save, so that models are rebuilt with the new settings.
extern void (*config_before_save)();

void settings_defaults(Settings* s);
void config_load();
void config_save();
// The same on memory: the text of a config.ini (up to its first NUL), and the
// bytes a save writes (the entries are brought up to date as by a save).
void config_load_text(const char* text);
std::string config_save_text();
int config_read_key(void* user, const char* section, const char* key, const char* value);

// Formatters of the settings menu's presets.
void config_format_pixels(char* buffer, size_t size, int value, int preset_index);
void config_format_frame_cap(char* buffer, size_t size, int value, int preset_index);
void config_format_samples(char* buffer, size_t size, int value, int preset_index);
