// The client's picture of the running match outside the individual players:
// who the local player is, the two teams, the game mode with its scores, intel
// and territories, the fog colour, the local inventory and the message lists
// the HUD shows. One global instance, filled by the game events.
//
// Positions kept here (intel, bases, territories, damage source) stay in the
// map frame as they arrive. Colours are 0x00BBGGRR (red in the low byte).
#pragma once

#include "packets.h" // GAME_MODE_*

#include <cstdint>

inline constexpr uint32_t COLOR_RED = 0x0000FF;
inline constexpr uint32_t COLOR_WHITE = 0xFFFFFF;
inline constexpr uint32_t COLOR_YELLOW = 0x00FFFF;
inline constexpr uint32_t COLOR_BLACK = 0;

inline constexpr int MESSAGE_LINES = 10;     // entry 0 of chat_lines is the line being typed
inline constexpr int MESSAGE_TEXT_SIZE = 256; // 255 characters and a terminator
inline constexpr int TEAM_NAME_SIZE = 11;
inline constexpr int DISCONNECT_REASON_SIZE = 17;
inline constexpr int TERRITORY_MAX = 16;
inline constexpr int NET_STATS_SAMPLES = 40;

inline constexpr uint8_t INTEL_HELD_TEAM_1 = 1; // team 1's intel is carried
inline constexpr uint8_t INTEL_HELD_TEAM_2 = 2;

inline constexpr uint8_t RESPAWN_BEEP_NONE = 255;

struct MessageLine {
    char text[MESSAGE_TEXT_SIZE];
    uint32_t color;
    float time; // window clock
};

// Team k's intel: where it lies while on the ground; who carries it while the
// matching bit of intel_flags is set.
struct IntelState {
    float x, y, z;
    uint8_t holder;
};

struct Territory {
    float x, y, z;
    uint8_t team;
};

struct CaptureProgress {
    uint8_t territory;
    uint8_t team;
    float rate;
    float progress; // 0..1
    float start_time;
};

struct CenterMessage {
    char text[MESSAGE_TEXT_SIZE];
    uint32_t color;
    float duration; // shown while now - start_time < duration
    float start_time;
};

struct NetStatsSample {
    uint32_t bytes_sent;
    uint32_t bytes_received;
    uint32_t round_trip; // milliseconds, 0 while not connected
};

struct GameState {
    uint8_t local_player_id = 0;
    bool connected = false;
    bool in_game = false; // the local player exists; gates the movement packets

    bool map_loading = false;
    uint32_t map_size = 0;
    uint32_t map_received = 0;
    bool map_from_cache = false;

    bool teams_known = false; // the state data has named the teams on this connection
    char team_name[2][TEAM_NAME_SIZE] = {};
    uint8_t team_color[2][3] = {}; // r, g, b
    uint8_t game_mode = GAME_MODE_CTF;

    // CTF
    uint8_t team_score[2] = {};
    uint8_t capture_limit = 0;
    uint8_t intel_flags = 0;
    IntelState intel[2] = {};
    float base[2][3] = {};

    // TC
    uint8_t territory_count = 0;
    Territory territory[TERRITORY_MAX] = {};
    CaptureProgress progress = {};

    float fog_color[3] = {0.5f, 0.9098f, 1.0f}; // r, g, b in 0..1

    uint8_t local_health = 100;
    uint8_t local_blocks = 50;
    uint8_t local_grenades = 3;
    uint8_t local_ammo_clip = 0;
    uint8_t local_ammo_reserve = 0;
    bool local_reloading = false;
    uint8_t local_previous_tool = 2;

    float damage_time = 0;        // last weapon damage (HUD indicator)
    float damage_source[2] = {};  // map-frame x, y
    float death_time = 0;
    uint8_t respawn_seconds = 0;
    uint8_t respawn_beep_mark = RESPAWN_BEEP_NONE;

    MessageLine chat_lines[MESSAGE_LINES] = {};
    MessageLine kill_feed[MESSAGE_LINES] = {};
    CenterMessage center_message = {};
    char disconnect_reason[DISCONNECT_REASON_SIZE] = {};
    NetStatsSample net_stats[NET_STATS_SAMPLES] = {};
};

extern GameState gamestate;

// The clock every timestamp here is taken from; main hands it the window
// clock, tests may put their own in.
extern float (*gamestate_clock)();

// Puts every field back to its value before any server data arrived.
void gamestate_reset();

// Adds a line at entry 1 of a message list (chat_lines or kill_feed) with the
// current time: entries 1..8 move down, entry 9 is dropped, entry 0 is left
// alone. Text longer than 255 characters is cut. Lines of chat_lines are also
// logged.
void chat_add(MessageLine* list, uint32_t color, const char* text);

// Shows text in the middle of the screen from now on for duration seconds.
void center_message_show(const char* text, uint32_t color, float duration);

// A team colour as 0x00BBGGRR: team 0 and 1 only; black for any other team.
uint32_t gamestate_team_color(uint8_t team);
// The name used in messages: team 0 and 1 by the server's names, 255 "Spectator";
// null for any other team.
const char* gamestate_team_name(uint8_t team);

// Magazine and reserve a weapon starts with; 0 and 0 for a number above 2.
int weapon_default_clip(uint8_t weapon);
int weapon_default_reserve(uint8_t weapon);
