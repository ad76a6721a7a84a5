// The game connection.
//
//   address parsing    network_parse_address
//   connecting         network_connect, one attempt per protocol version
//   per-frame service  network_update: statistics, dispatch, disconnect reasons
//   sending            network_send, the movement packets
//   leaving            network_disconnect
#include "net/network.h"

#include "base/frame.h"
#include "base/log.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/tools.h"
#include "net/events.h"
#include "packets.h"

#include <enet/enet.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// Runs one ENet connection that is polled from the caller's loop. network_connect_start begins an
// attempt, and network_update must then be called repeatedly to carry it from waiting through
// watching to done or failed. Once the connect event has come, network_update also passes received
// packets to packet_handlers by their first byte and sends the local player's movement. Outgoing
// packets meet in network_send. The host, the server peer, the connecting record and
// gamestate.connected are shared by all these steps, so network_init has to succeed before a
// connection can start.
PacketHandler packet_handlers[256];
uint32_t network_packets_received = 0;
NetworkTimeouts network_timeouts;
size_t network_frame_bytes = NETWORK_FRAME_BYTES;
// Times the statistics and the movement packets. The connection deadlines use the steady clock
// instead, so replacing this function does not move them.
float (*network_clock)() = frame_clock_seconds;
// May be null. Called when an established connection is lost or when connecting fails for good,
// but not after network_disconnect.
void (*network_disconnected)() = nullptr;
void (*network_send_hook)(uint8_t id, const uint8_t* payload, size_t length) = nullptr;
MovementSent movement_sent;

namespace {

ENetHost* host = nullptr;
// Set only once the connect event arrives; until then the peer is held in connecting.peer. While
// it is null, network_send transmits nothing.
ENetPeer* server = nullptr;
// The network_clock time at which the current statistics sample was opened.
float stats_time = 0;

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point after_ms(uint32_t ms) { return SteadyClock::now() + std::chrono::milliseconds(ms); }

// Clamped at 0 because a negative remainder cast to unsigned would become a wait of weeks.
uint32_t ms_until(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

void dispatch(const ENetPacket* packet) {
    const size_t length = packet->dataLength;
    // Counted before any check, so empty and unknown packets show in the statistics too.
    gamestate.net_stats[0].bytes_received += static_cast<uint32_t>(length);
    network_packets_received++;
    if (length == 0) {
        log_error("Empty packet dropped");
        return;
    }
    // A byte can only index 0 to 255, so the table of 256 needs no range check; an id without a
    // handler is a null entry.
    const uint8_t id = packet->data[0];
    if (PacketHandler handler = packet_handlers[id]) {
        log_debug("Packet id %i", id);
        // The handler sees the payload without the id byte. The packet is destroyed as soon as
        // dispatch returns, so a handler must copy whatever it keeps.
        handler(packet->data + 1, length - 1);
    } else {
        log_error("Invalid packet id %i, length: %i", id, static_cast<int>(length - 1));
    }
}

void statistics_step() {
    if (!gamestate.connected) return;
    float now = network_clock();
    if (now - stats_time < 1.0f) return;
    NetStatsSample* stats = gamestate.net_stats;
    // Sample 0 is the one being filled. Once a second all samples move one place back, the oldest
    // falls off the end, and a fresh one with zero byte counts and the current round-trip time
    // takes its place. The ranges overlap, hence memmove.
    memmove(stats + 1, stats, sizeof(NetStatsSample) * (NET_STATS_SAMPLES - 1));
    stats[0] = NetStatsSample{0, 0, server ? server->roundTripTime : 0};
    stats_time = now;
}

// The connection being made: one attempt per protocol version, each first
// waiting for ENet's connect event and then watching for a refusal, while the
// frames go on.
enum class Phase { NONE, WAITING, WATCHING };
struct Connecting {
    Phase phase = Phase::NONE;
    NetworkAddress target;
    // Stays 0 until an attempt has really started; attempt_failed reads it to decide whether
    // another version is left.
    uint32_t version = 0;
    ENetPeer* peer = nullptr;
    // The deadline for the connect event while WAITING, then the end of the refusal period while
    // WATCHING.
    SteadyClock::time_point until;
    bool unresolved = false; // the host has no address: no version will reach it
};
Connecting connecting;
NetworkConnectState connect_state = NETWORK_CONNECT_IDLE;

// Starts the attempt with this version as connect data; false if it cannot.
bool attempt(uint32_t version) {
    ENetAddress target;
    if (enet_address_set_host(&target, connecting.target.host) != 0) {
        log_error("Could not resolve %s", connecting.target.host);
        connecting.unresolved = true;
        return false;
    }
    target.port = connecting.target.port;
    connecting.peer = enet_host_connect(host, &target, 1, version);
    gamestate.in_game = false;
    memset(gamestate.net_stats, 0, sizeof gamestate.net_stats);
    // Cleared so that a reason left by an earlier server is not shown for this attempt's
    // disconnect.
    gamestate.disconnect_reason[0] = 0;
    if (!connecting.peer) return false;
    connecting.version = version;
    connecting.phase = Phase::WAITING;
    connecting.until = after_ms(network_timeouts.connect_ms);
    return true;
}

// Ends the attempt either way. Success leaves the peer and the connected flag as the connect event
// set them; failure clears both before the callback runs, so the callback already sees a closed
// connection.
void connect_over(NetworkConnectState result) {
    connecting.phase = Phase::NONE;
    connect_state = result;
    if (result == NETWORK_CONNECT_FAILED) {
        gamestate.connected = false;
        server = nullptr;
        if (network_disconnected) network_disconnected();
    }
}

// The one host, with room for one server.
bool host_create() {
    // No address to listen on, one peer, one channel and no bandwidth limits. With a single peer
    // slot, an old peer must be disconnected or reset before enet_host_connect can succeed.
    host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!host) {
        log_error("Could not create the network host");
        return false;
    }
    // Compression belongs to the host, so it is set again for each host made here, including the
    // one for the second version.
    enet_host_compress_with_range_coder(host);
    return true;
}

// The attempt failed: version 4 comes after version 3, then it is over. The
// server that refused may still be resending its disconnect until it hears our
// acknowledgement, and ENet would take one arriving while the next attempt
// waits for its connect event as the end of that attempt: the next one starts
// from a socket of its own.
void attempt_failed() {
    // Drops the peer without telling the server, and must come before the host that owns it is
    // destroyed.
    if (connecting.peer) enet_peer_reset(connecting.peer);
    connecting.peer = nullptr;
    gamestate.connected = false;
    server = nullptr;
    if (connecting.version == PROTOCOL_VERSION_3) {
        enet_host_destroy(host);
        if (host_create() && attempt(PROTOCOL_VERSION_4)) return;
    }
    connect_over(NETWORK_CONNECT_FAILED);
}

// Waiting for the connect event: nothing else is read meanwhile.
void wait_for_connect() {
    ENetEvent event;
    // The phase is tested before each event, so the loop stops at the connect event and leaves
    // packets behind it for network_update to dispatch.
    while (connecting.phase == Phase::WAITING && enet_host_service(host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(event.packet);
        } else if (event.type == ENET_EVENT_TYPE_CONNECT && event.peer == connecting.peer) {
            network_packets_received = 0;
            // What the previous server was told means nothing to this one, so the record of sent
            // movement starts afresh.
            movement_sent = MovementSent{};
            tools_reset();
            events_reset();
            server = connecting.peer;
            gamestate.connected = true;
            // A server that refuses this version says so right after the connect.
            connecting.phase = Phase::WATCHING;
            connecting.until = after_ms(network_timeouts.watch_ms);
        }
    }
    if (connecting.phase == Phase::WAITING && SteadyClock::now() >= connecting.until) {
        center_message_show("No response", COLOR_RED, 3);
        attempt_failed();
    }
}

} // namespace

// ---------------------------------------------------------------- connection

int network_init() {
    tools_send = network_send_encoded;
    // A repeated call keeps the existing host and any connection on it.
    if (host) return 1;

    if (enet_initialize() != 0) {
        log_error("Could not initialise ENet");
        return 0;
    }
    return host_create();
}

int network_parse_address(const char* text, NetworkAddress* out) {
    const char* start = text ? strstr(text, "kzr://") : nullptr;
    if (!start) return 0;
    start += 6;

    const char* colon = strchr(start, ':');
    // The host is the text between the prefix and the first colon, or the end if there is none. A
    // length equal to the buffer size is refused too, since the terminating zero needs a byte.
    size_t host_length = colon ? static_cast<size_t>(colon - start) : strlen(start);
    if (host_length >= sizeof out->host) return 0;

    out->port = PROTOCOL_DEFAULT_PORT;
    if (colon) {
        const char* digits = colon + 1;
        char* end = nullptr;
        unsigned long port = strtoul(digits, &end, 10);
        // strtoul accepts a sign and would wrap a negative number, so signs are refused by hand. A
        // colon with no digits after it fails as well, while text following the digits is ignored.
        if (end == digits || *digits == '-' || *digits == '+' || port > 65535) return 0;
        out->port = static_cast<uint16_t>(port);
    }

    char host_text[NETWORK_HOST_SIZE];
    memcpy(host_text, start, host_length);
    host_text[host_length] = 0;
    if (memchr(host_text, '.', host_length)) {
        memcpy(out->host, host_text, host_length + 1);
    } else {
        // A bare number is an IPv4 address, lowest byte first.
        uint32_t n = static_cast<uint32_t>(strtoull(host_text, nullptr, 10));
        snprintf(out->host, sizeof out->host, "%u.%u.%u.%u", n & 0xFF, n >> 8 & 0xFF, n >> 16 & 0xFF, n >> 24);
    }
    return 1;
}

bool network_connect_start(const char* address) {
    NetworkAddress target;
    if (!network_parse_address(address, &target)) {
        log_error("Not a kzr:// address: %s", address ? address : "");
        connect_state = NETWORK_CONNECT_FAILED;
        return false;
    }
    if (!host) {
        connect_state = NETWORK_CONNECT_FAILED;
        return false;
    }
    log_info("Connecting to %s at port %i", target.host, target.port);

    // Reached only after the address and the host have been checked, so a bad address leaves the
    // current connection running.
    network_disconnect();
    // network_disconnect does nothing for an attempt still waiting, because connected is not yet
    // set; its peer is reset here to free the only slot.
    if (connecting.peer && connecting.phase != Phase::NONE) enet_peer_reset(connecting.peer);
    connecting = Connecting{};
    connecting.target = target;
    connect_state = NETWORK_CONNECT_PENDING;
    // Version 4 is tried at once only when version 3 could not even start. A refusal or a timeout
    // later reaches it through attempt_failed.
    if (attempt(PROTOCOL_VERSION_3) || (!connecting.unresolved && attempt(PROTOCOL_VERSION_4))) return true;
    connect_over(NETWORK_CONNECT_FAILED);
    return false;
}

NetworkConnectState network_connect_state() { return connect_state; }

// Blocks until the attempt is decided. Success also takes the whole watching period, because only
// its end sets NETWORK_CONNECT_DONE.
int network_connect(const char* address) {
    if (!network_connect_start(address)) return 0;
    while (connect_state == NETWORK_CONNECT_PENDING) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return connect_state == NETWORK_CONNECT_DONE;
}

// Returns 0 only in the call that sees the server disconnect, even if an attempt with the next
// version has just begun; otherwise 1, also without a host.
int network_update() {
    if (!host) return 1;
    if (connecting.phase == Phase::WAITING) {
        wait_for_connect();
        return 1;
    }
    statistics_step();

    ENetEvent event;
    size_t read = 0;
    // The budget is tested before each packet, so the last one may pass it: with a budget of 1000
    // and packets of 600 bytes, two are read. The rest wait for the next call.
    while (read < network_frame_bytes && enet_host_service(host, &event, 0) > 0) {
        switch (event.type) {
        case ENET_EVENT_TYPE_RECEIVE:
            read += event.packet->dataLength;
            dispatch(event.packet);
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT: {
            // A reason text already stored in gamestate wins over the one derived from the
            // disconnect code.
            const char* reason = gamestate.disconnect_reason[0] ? gamestate.disconnect_reason
                                                                : protocol_disconnect_reason(event.data);
            center_message_show(reason, COLOR_RED, 10);
            log_error("server disconnected! reason: %s", reason);
            gamestate.connected = false;
            gamestate.in_game = false;
            server = nullptr;
            tools_reset();
            if (connecting.phase == Phase::WATCHING)
                attempt_failed(); // refused: the next version, or the end
            else if (network_disconnected)
                network_disconnected();
            // Leaves the loop at once, since attempt_failed may have destroyed the host it was
            // reading from.
            return 0;
        }
        default: break;
        }
    }

    if (connecting.phase == Phase::WATCHING && SteadyClock::now() >= connecting.until) {
        connect_over(NETWORK_CONNECT_DONE);
    }
    if (gamestate.in_game) network_send_movement(network_clock());
    return 1;
}

void network_disconnect() {
    if (!gamestate.connected || !server) return;
    enet_peer_disconnect(server, 0);
    gamestate.connected = false;
    gamestate.in_game = false;
    tools_reset();

    // Packets still arriving are dropped; a server that keeps sending cannot
    // hold the client past the deadline.
    bool acknowledged = false;
    auto deadline = after_ms(network_timeouts.disconnect_ms);
    ENetEvent event;
    while (!acknowledged && enet_host_service(host, &event, ms_until(deadline)) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        else if (event.type == ENET_EVENT_TYPE_DISCONNECT) acknowledged = true;
        // With no time left, enet_host_service only polls and can still return queued events, so
        // the deadline has to be tested here as well.
        if (ms_until(deadline) == 0) break;
    }
    // After an acknowledgement ENet has already reset the peer; without one it is dropped by force
    // so that its slot is free again.
    if (!acknowledged) enet_peer_reset(server);
    server = nullptr;
}

// Expects the id in the first byte and the payload after it, and splits them for network_send.
void network_send_encoded(const std::vector<uint8_t>& packet) {
    if (!gamestate.connected || packet.empty()) return;
    network_send(packet[0], packet.data() + 1, packet.size() - 1);
}

void network_send(uint8_t id, const void* payload, size_t length) {
    gamestate.net_stats[0].bytes_sent += static_cast<uint32_t>(1 + length);
    // Bytes are counted and the hook is called even when no server is connected.
    if (network_send_hook) network_send_hook(id, static_cast<const uint8_t*>(payload), length);
    if (!server) return;
    ENetPacket* packet = enet_packet_create(nullptr, 1 + length, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) OUT_OF_MEMORY();
    packet->data[0] = id;
    if (length) memcpy(packet->data + 1, payload, length);
    // ENet takes ownership of the packet only when the send succeeds; on failure it must be
    // destroyed here.
    if (enet_peer_send(server, 0, packet) != 0) enet_packet_destroy(packet);
}

// ---------------------------------------------------------------- movement packets

void network_send_movement(float now) {
    if (!gamestate.connected || !gamestate.in_game) return;
    const uint8_t id = gamestate.local_player_id;
    const Player& player = players[id];
    if (!player.alive || player.team == TEAM_SPECTATOR) return;
    MovementSent& sent = movement_sent;

    if (player.input_keys != sent.keys) network_send_packet(PacketInputData{id, player.input_keys});
    // Each kind of state is compared with what was last sent, so unchanged input costs no traffic.
    sent.keys = player.input_keys;

    // While sprinting the fire bits wait: the change goes out once sprinting stops.
    const uint8_t buttons = player.input_buttons & (BUTTON_PRIMARY | BUTTON_SECONDARY);
    // The weapon code reports them before a shot too; both share what was sent.
    uint8_t& sent_buttons = tools_input.last_sent_buttons;
    if (!(player.input_keys & INPUT_SPRINT) && buttons != sent_buttons) {
        network_send_packet(PacketWeaponInput{id, buttons});
        sent_buttons = buttons;
    }

    if (player.held_tool != sent.tool) {
        network_send_packet(PacketSetTool{id, player.held_tool});
        sent.tool = player.held_tool;
    }

    if (now - sent.pos_time > 1.0f) {
        float dx = player.pos[0] - sent.pos[0], dy = player.pos[1] - sent.pos[1], dz = player.pos[2] - sent.pos[2];
        // Compares squared distance, so the threshold is 0.1 units: a move of 0.05 gives 0.0025
        // and is held back, one of 0.2 gives 0.04 and is sent. The time advances only on a send,
        // so a player who has stood still for over a second reports the first such move at once.
        if (dx * dx + dy * dy + dz * dz > 0.01f) {
            PacketPositionData packet;
            protocol_point_to_map(player.pos, packet.pos);
            network_send_packet(packet);
            memcpy(sent.pos, player.pos, sizeof sent.pos);
            sent.pos_time = now;
        }
    }

    // At most about 120 orientation packets a second.
    if (now - sent.orientation_time > 0.008333334f) {
        const float* o = player.orientation;
        float dot = o[0] * sent.orientation[0] + o[1] * sent.orientation[1] + o[2] * sent.orientation[2];
        // Sends once the view has turned about half a degree from the last sent direction, so slow
        // turns add up: at 0.2 degrees a frame, the third frame sends. Rounding can push the dot
        // product of two unit vectors just past 1, where acos gives NaN and the comparison would
        // be false; hence the clamp.
        if (std::acos(std::fmax(-1.0f, std::fmin(1.0f, dot))) > 0.008726389f) {
            PacketOrientationData packet;
            protocol_vector_to_map(o, packet.orientation);
            network_send_packet(packet);
            memcpy(sent.orientation, o, sizeof sent.orientation);
            sent.orientation_time = now;
        }
    }
}
