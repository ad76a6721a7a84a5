// The local server's game rules: the inventory of a life (health, ammunition,
// grenades, blocks), hits and damage, kills, reloads and restocks, the checks
// on block actions and lines, and the limits on names and chat. Everything
// here runs inside the service pass, with the server's lock held; times are
// the server's game clock.
#pragma once

#include "server.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct ServerMap;

inline constexpr uint8_t COMBAT_HEALTH = 100;
inline constexpr uint8_t COMBAT_BLOCKS = 50;
inline constexpr uint8_t COMBAT_GRENADES = 3;  // ServerPlayer::grenades; a throw takes one
inline constexpr size_t COMBAT_NAME_MAX = 15;  // longer names are refused
inline constexpr size_t COMBAT_CHAT_MAX = 108; // chat lines are cut to this
inline constexpr int COMBAT_RAPID_LIMIT = 10;  // too-fast block actions in a minute before the kick

// One weapon's numbers: what the client's gun does, and what a hit costs the victim.
struct CombatWeapon {
    float shot_interval; // seconds between shots
    uint8_t magazine;
    uint8_t reserve;
    uint8_t pellets;        // hits one shot may make
    uint8_t damage[4];      // by hit type: torso, head, arms, legs
    float destroy_interval; // seconds between the blocks its shots may destroy
};
extern const CombatWeapon COMBAT_WEAPONS[3]; // by weapon id
inline constexpr uint8_t COMBAT_MELEE_DAMAGE = 80;

// A player's bookkeeping beside its ServerPlayer record; a spawn resets it.
struct CombatState {
    bool firing = false;      // the primary button is held with the gun
    double fire_start = 0;    // when the first shot of this press is due
    int shots_counted = 0;    // shots of this press counted against the clip
    double last_shot = -1e9;  // when the last shot was due, with a round or not
    double last_round = -1e9; // when the last shot that had a round was due
    double hit_window = -1e9; // when the hits of the current shot began
    int hits_in_window = 0;
    double reload_due = -1;                // the next reload step; -1 when not reloading
    double last_block = -1e9;              // the last block action or line accepted
    double rapid[COMBAT_RAPID_LIMIT] = {}; // the latest too-fast ones, oldest first
    int rapid_count = 0;
    double last_restock = 0;
    bool warned = false; // bad input from this client was logged (kept across lives)
};

// ---- called by the server ----------------------------------------------------------

void combat_spawn(Server* s, uint8_t id);                    // a new life: full inventory, fresh state
void combat_buttons(Server* s, uint8_t id, uint8_t buttons); // before the new buttons are stored
void combat_tool(Server* s, uint8_t id, uint8_t tool);       // before the new tool is stored
void combat_tick(Server* s);                                 // reload steps and restocks that are due
double combat_next_due(Server* s);                           // the earliest reload step, or a large number

// Packet handlers (payload after the id byte).
void combat_on_hit(Server* s, uint8_t id, const uint8_t* data, size_t n);
void combat_on_block_action(Server* s, uint8_t id, const uint8_t* data, size_t n);
void combat_on_block_line(Server* s, uint8_t id, const uint8_t* data, size_t n);
void combat_on_weapon_reload(Server* s, uint8_t id, const uint8_t* data, size_t n);

// Damage from any cause (hits, grenades, falls): SetHp to the victim with the
// map-frame source (a fall's without the hit indicator), and at 0 the kill,
// credited to `attacker` unless it is the victim.
void combat_damage(Server* s, uint8_t victim, uint8_t attacker, int amount, uint8_t kill_type,
                   const float source[2]);

// The name a joining player gets in `out`: control characters replaced, a
// number added when another player has it. False, and the client is
// disconnected with "Invalid name", for a name over COMBAT_NAME_MAX characters.
bool combat_name(Server* s, uint8_t id, const char* requested, char out[SERVER_MAX_NAME + 1]);

// Input that a sound client never sends: logged once per client, dropped.
void combat_reject(Server* s, uint8_t id, const char* what);

// ---- what the rules need of the server (server.cpp) --------------------------------

struct CombatPlayer {
    ServerPlayer* info;
    CombatState* state;
};
// False unless a client holds the slot (and is not being kicked).
bool server_rules_player(Server* s, uint8_t id, CombatPlayer* out);
int server_rules_player_limit(const Server* s); // ids from 0 up to it are the ones clients hold
double server_rules_now(const Server* s);
ServerMap* server_rules_map(Server* s);
void server_rules_send(Server* s, uint8_t id, const std::vector<uint8_t>& bytes);
void server_rules_broadcast(Server* s, const std::vector<uint8_t>& bytes, int except = -1);
void server_rules_map_change(Server* s, const std::vector<uint8_t>& bytes); // held for transfers under way
void server_rules_kill(Server* s, uint8_t victim, uint8_t killer, uint8_t kill_type);
// A chat line from player 255 with the reason, then the disconnect with that data word.
void server_rules_kick(Server* s, uint8_t id, const char* reason, uint32_t disconnect_data);
// Where a team's players restock: the own base in CTF, every territory in TC.
int server_rules_supply_points(const Server* s, int8_t team, float points[][3], int max);
