// The one game connection: kzr:// addresses, connecting with the protocol
// version as connect data (3, then 4), the per-frame service that dispatches
// every received packet by its id through packet_handlers, traffic statistics,
// disconnect reasons, and the movement packets the local player sends.
//
// Everything here runs on the main thread.
#pragma once

#include "game/gamestate.h"
#include "packets.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A reader of one received packet: the payload just past the id byte and its
// length without it. The bytes are gone when the reader returns.
using PacketHandler = void (*)(const uint8_t* payload, size_t length);

// One slot per packet id; an empty slot drops the packet with an error line.
extern PacketHandler packet_handlers[256];

inline constexpr int NETWORK_HOST_SIZE = 256;
// 512 KiB a frame is 30 MiB/s at 60 frames a second, and a few milliseconds
// of map inflating in the worst frame.
inline constexpr size_t NETWORK_FRAME_BYTES = size_t{512} << 10;
// The budget network_update keeps to: NETWORK_FRAME_BYTES; tests and benchmarks
// change it to show what it bounds.
extern size_t network_frame_bytes;

// ------------------------------------------------------------ connection

// ENet and the client host (one peer, one channel, range coder); the readers
// are put into packet_handlers by events_register. Returns 0 if ENet or the
// host cannot be brought up; connecting then fails.
int network_init();

// Starts connecting to "kzr://host[:port]" and returns at once (false when the
// address is not one or the host is missing); an existing connection is closed
// gracefully first. network_update then carries the attempt on while frames
// are drawn: protocol version 3, then 4, each waiting up to the connect time-out
// for ENet's connect event and then watching for a refusal; packets the server
// sends meanwhile (the map) are read as usual. A failed connection calls
// network_disconnected, like a disconnect.
enum NetworkConnectState {
    NETWORK_CONNECT_IDLE,    // nothing started yet
    NETWORK_CONNECT_PENDING, // an attempt is under way
    NETWORK_CONNECT_DONE,    // the server kept the connection through the watch
    NETWORK_CONNECT_FAILED,
};
bool network_connect_start(const char* address);
NetworkConnectState network_connect_state();

// The same, waiting for the outcome: returns 1 on success, 0 on failure.
int network_connect(const char* address);

// Once per frame: statistics step, dispatch of the waiting packets, the
// movement packets while in game. At most network_frame_bytes of packets are
// read per call (the rest wait for the next frame), so a server that streams
// faster than the client reads cannot hold a frame.
// Returns 0 if the server disconnected during this call, else 1.
int network_update();

// Graceful disconnect if connected (the exit handler and a reconnect use it):
// waits for the server's acknowledgement, then drops the peer.
void network_disconnect();

// Sends id + payload reliably on channel 0 and counts 1 + length bytes.
// Without a connection nothing goes out (the send hook still sees it).
void network_send(uint8_t id, const void* payload, size_t length);

// Encodes a packet and sends it while connected (gamestate.connected); before
// a connection or after it ended nothing goes out, not even to the send hook.
// Every outgoing packet of the client goes through here.
// The simulation's packets (tools_send) take the same path, already encoded.
void network_send_encoded(const std::vector<uint8_t>& packet);
template <typename Packet> void network_send_packet(const Packet& packet) {
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    network_send_encoded(bytes);
}

// Called when the server ends the connection, after the reason is shown and
// the connection state cleared (the screens set it to return to the server list).
extern void (*network_disconnected)();

// Packets received (dispatched or dropped) since the last connect.
extern uint32_t network_packets_received;

// ------------------------------------------------------------ pieces, for callers and tests

struct NetworkAddress {
    char host[NETWORK_HOST_SIZE]; // dotted address or host name, as ENet resolves it
    uint16_t port;
};

// Parses "...kzr://host[:port]..." (port 32887 when absent). A host without a
// dot is a 32-bit number whose bytes, lowest first, make the dotted address
// (16777343 is 127.0.0.1; "localhost" is 0.0.0.0). Returns 0 without "kzr://",
// with a host that does not fit, or with a port that is not a number in 0..65535.
int network_parse_address(const char* text, NetworkAddress* out);

// Time-outs, in milliseconds; tests shorten them.
struct NetworkTimeouts {
    uint32_t connect_ms = 2500;    // waiting for the connect event of one attempt
    uint32_t watch_ms = 1000;      // after connecting, a refusal in this window fails the attempt
    uint32_t disconnect_ms = 3000; // waiting for the acknowledgement of a graceful disconnect
};
extern NetworkTimeouts network_timeouts;

// The clock (seconds) of the statistics step, the refusal watch and the
// movement packets; main hands it the window clock.
extern float (*network_clock)();

// When set, sees every packet network_send is asked to send (tests).
extern void (*network_send_hook)(uint8_t id, const uint8_t* payload, size_t length);

// ------------------------------------------------------------ movement packets

// What was last sent for the local player (the fire bits are the tools'
// last_sent_buttons, which shots report too).
struct MovementSent {
    uint8_t keys;
    uint8_t tool;
    float pos[3];         // world frame
    float orientation[3]; // world frame
    float pos_time;
    float orientation_time;
};
extern MovementSent movement_sent;

// Sends the local player's input bits, fire bits, tool, position and
// orientation where they changed, as the send rules allow at time now. Does
// nothing unless connected and in game with the local player alive and not
// spectating. network_update calls it with network_clock().
void network_send_movement(float now);
