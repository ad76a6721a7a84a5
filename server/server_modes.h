// The objectives of the two game modes on the local server: capture the flag
// (intel picked up, carried home, dropped; ten captures win the round) and
// territorial control (standing in a territory moves its capture progress;
// holding every territory wins). Pure rules on plain records: the server hands
// in its players and the time, and carries out the packets and rewards that
// come back, in their order. Map frame throughout (z down).
#pragma once

#include "packets.h"
#include "server_map.h"

#include <cstdint>
#include <random>
#include <vector>

inline constexpr int MODES_CAPTURE_LIMIT = 10;
inline constexpr uint8_t MODES_NEUTRAL = 2;      // a territory nobody owns
inline constexpr float MODES_INTEL_REACH = 3;    // blocks on every axis: pickup and capture
inline constexpr float MODES_TERRITORY_REACH = 16;
inline constexpr float MODES_TERRITORY_SPAWN = 32;
inline constexpr double MODES_PROGRESS_PER_PLAYER = 0.05; // per second

// What the rules need of one player slot.
struct ModePlayer {
    bool playing = false; // joined and alive
    int8_t team = -1;     // 0, 1, or -1 for a spectator
    float pos[3] = {};
};

struct ModeTerritory {
    float pos[3];
    uint8_t team;      // owner: 0, 1 or MODES_NEUTRAL
    int8_t capturing;  // the team whose progress is counted, -1 none
    int8_t rate;       // players of the capturing team minus the others', inside
    double progress;   // at rate_time, 0..1
    double rate_time;
};

struct ModeState {
    bool territorial = false; // else capture the flag
    // Capture the flag: team k's intel and base.
    float intel[2][3] = {};
    float base[2][3] = {};
    bool carried[2] = {};
    uint8_t holder[2] = {};
    uint8_t score[2] = {};
    // Territorial control.
    uint8_t territory_count = 0;
    ModeTerritory territories[PROTOCOL_MAX_TERRITORIES] = {};
};

// What the server carries out after a call, in this order: the packets to
// every client in the game, kills added to players, and at the end of a round
// a respawn of everyone in the game.
struct ModeEvents {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<std::pair<uint8_t, int>> kills;
    bool round_over = false;
};

// A new round on this map: intel and bases on each team's side, or 3 to 7
// territories on land (more with more land), split between the teams.
void modes_place(ModeState* state, bool territorial, const ServerMap* map, std::mt19937* random);
// The mode data of the state packet.
void modes_fill_state(const ModeState* state, PacketStateData* out);
// A spawn point near one of the team's territories (territorial control);
// false when the mode or the team has none, and the server's own choice applies.
bool modes_spawn(const ModeState* state, int8_t team, const ServerMap* map, std::mt19937* random, float pos[3]);

// One look at the players at time now (seconds): pickups and captures of the
// intel, or progress and captures of territories. Objectives placed again
// after a capture take their places from random.
void modes_update(ModeState* state, const ModePlayer players[], int count, double now, const ServerMap* map,
                  std::mt19937* random, ModeEvents* events);
// Player id died, changed team or left at pos: a carried intel falls to the
// top solid block below.
void modes_player_lost(ModeState* state, uint8_t id, const float pos[3], const ServerMap* map, ModeEvents* events);
