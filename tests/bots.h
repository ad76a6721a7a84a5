// Bot players for load tests: N raw ENet clients, serviced from the calling
// thread, that connect to a game server on 127.0.0.1, download its map, join
// (even bots on team 1, odd on team 2) and then play as hard as the server's
// rules let a client: input, orientation and position packets, a gun held on
// blocks and on enemies in range, building, digging, block lines and chat.
//
// Each bot keeps its own copy of the map from the transfer and every block
// change it receives, applied with the server's own map rules (what the client
// does too), so that after a quiet moment every copy should equal the server's.
// Each bot also checks that the chat lines of every other bot arrive without a
// gap, and records the intervals between world updates and its ENet round trip.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct Bots;

// What the bots saw since bots_create or the last bots_reset_report.
struct BotReport {
    std::vector<double> update_intervals; // seconds between two world updates, every bot
    std::vector<double> round_trips;      // ENet round trips in ms, a sample per bot per second
    int disconnects = 0;                  // connections that ended before bots_destroy
    std::string first_disconnect;         // "bot N: reason" of the first one
    uint64_t block_changes_sent = 0;      // block actions and lines
    uint64_t block_changes_received = 0;
    uint64_t hits_sent = 0;
    uint64_t kills_seen = 0;
    uint64_t chat_sent = 0;
    uint64_t chat_received = 0;
    uint64_t chat_gaps = 0;    // a bot's line that came other than right after its previous one
    uint64_t chat_missing = 0; // (receiver, sender) pairs whose last line has not arrived
};

// Null, with the reason in *error, when ENet cannot be set up.
Bots* bots_create(int port, int count, std::string* error);
void bots_destroy(Bots* bots); // disconnects every bot

// Services the bots until every one has the map and has spawned; false after
// timeout_seconds or when a connection ends first.
bool bots_join(Bots* bots, double timeout_seconds);
// Plays for `seconds`, or until *stop becomes true (stop may be null).
void bots_play(Bots* bots, double seconds, const std::atomic<bool>* stop = nullptr);
// Keeps receiving without acting, so that what is under way arrives.
void bots_idle(Bots* bots, double seconds);

BotReport bots_report(const Bots* bots);
void bots_reset_report(Bots* bots);

int bots_count(const Bots* bots);
// The CRC-32 of the bot's copy of the map, encoded as VXL.
uint32_t bots_map_crc32(Bots* bots, int bot);
