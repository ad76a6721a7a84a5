// Server discovery: the ping thread measures the round trip to every server
// of the fetched list ("HELLO", answered by "HI"), the LAN thread broadcasts
// "HELLOLAN" and turns each JSON answer into a list row. Each thread has its
// own UDP socket and request queue; results go to the callback, which runs on
// that thread (the browser's takes the list's lock).
#pragma once

#include "base/containers.h"
#include "net/json.h"

#include <cstdint>

inline constexpr float PING_WINDOW_SECONDS = 2.5f;
inline constexpr int PING_WINDOWS = 3;
inline constexpr float LAN_WINDOW_SECONDS = 8.0f;
inline constexpr int PING_RECEIVE_SIZE = 512;

// The server map's key: the address as the 8 bytes { port, host, 0 } (host in
// network order); packed, since the table compares keys byte by byte.
struct __attribute__((packed)) PingKey {
    uint16_t port;
    uint32_t host;
    uint16_t zero;
};

struct PingTarget {
    uint32_t host; // network order
    uint16_t port;
    char identifier[64];
    float send_time;
};

using PingMap = HashTable<PingKey, PingTarget>;

// (null, seconds, identifier) for a ping answer, (entry, seconds, null) for a LAN server.
using PingCallback = void (*)(const ServerEntry* entry, float seconds, const char* identifier);

// Where "HELLOLAN" goes: a host (network order) and a range of ports. By
// default the broadcast address and ports 32882 to 32891; set before ping_init.
struct LanTargets {
    uint32_t host;
    uint16_t first_port;
    uint16_t port_count;
};
extern LanTargets lan_targets;

// The clock of the send times and windows (seconds); main hands it the window clock.
extern float (*ping_clock)();

// Creates both sockets and starts both threads (once; later calls do nothing).
// False when a socket cannot be made; discovery is then off.
bool ping_init();
// The key of an address as the map stores it.
PingKey ping_key(uint32_t host, uint16_t port);
// Hands the map (made with hashtable_create) to the ping thread, which frees it.
void ping_post(PingMap* map, PingCallback callback);
void lan_post(PingCallback callback);
// Drops the requests neither thread has taken yet.
void ping_queues_clear();
// Drops the ping requests the ping thread has not taken yet; a LAN search waiting to start stays.
void ping_requests_clear();
// Empties both queues, asks both threads to end and waits for them (program
// exit): a request under way stops within a few hundredths of a second.
void ping_shutdown();

// The ping answer test: the first min(length, 3) bytes equal 'H', 'I', 0.
bool ping_answer_valid(const uint8_t* data, size_t length);
