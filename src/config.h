// The player's settings and key bindings, read from and written to config.ini.
#pragma once

#include "list.h"

#include <cstddef>
#include <cstdint>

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
int config_read_key(void* user, const char* section, const char* key, const char* value);

// Formatters of the settings menu's presets.
void config_format_pixels(char* buffer, size_t size, int value, int preset_index);
void config_format_frame_cap(char* buffer, size_t size, int value, int preset_index);
void config_format_samples(char* buffer, size_t size, int value, int preset_index);
