// The real client in-process against the local server, which serves on a free
// port from a thread of its own: the pieces every such test sets up and steps
// the same way.
#pragma once

#include "game/gamestate.h"
#include "game/player.h"
#include "net/events.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "packets.h"
#include "render/chunk.h"
#include "server.h"
#include "ui/hud.h"
#include "world/map.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Seconds since the first call, on the steady clock.
inline float session_seconds() {
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    return duration<float>(steady_clock::now() - start).count();
}

// The client as at start-up on the steady clock, in the current directory:
// the game state, the meshing queues (without workers), an empty map, nothing
// left of an earlier test's download, and an empty cache/ for the next one.
inline void session_client_reset() {
    std::filesystem::create_directories("cache");
    gamestate_reset();
    gamestate_clock = session_seconds;
    network_clock = session_seconds;
    chunk_init_state();
    map_init();
    map_transfer_finish();
}

// What a connection needs besides: ENet, the packet readers, the screens (a
// disconnect returns to the server list), no players, and time-outs short
// enough that a test does not wait on a connection for seconds.
inline bool session_client_open() {
    if (network_init() != 1) return false;
    events_register(packet_handlers);
    hud_init();
    network_timeouts = NetworkTimeouts{1000, 300, 1000};
    player_reset_all();
    return true;
}

// Ends the connection, then the server (when there is one), and puts the
// time-outs back.
inline void session_client_close(Server* server) {
    network_disconnect();
    if (server) server_destroy(server);
    network_timeouts = NetworkTimeouts{};
}

// Null, with the reason in *error, when the server cannot start.
inline Server* session_server_start(ServerOptions options, std::string* error) {
    options.port = 0;
    Server* server = server_create(options, error);
    if (server && !server_run_thread(server)) {
        *error = "the server's thread did not start";
        server_destroy(server);
        return nullptr;
    }
    return server;
}

inline std::string session_address(const Server* server) {
    return "kzr://127.0.0.1:" + std::to_string(server_port(server));
}

// Runs the client's network step until done() holds; false on time-out or
// when the server disconnects.
template <typename Done> bool session_pump(Done done, float seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<float>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end || !network_update()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Straight to network_send, past network_send_packet's check of the game
// state, so that a test may send what the client's own modules hold back.
template <typename Packet> void session_send(const Packet& packet) {
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    network_send(bytes[0], bytes.data() + 1, bytes.size() - 1);
}
