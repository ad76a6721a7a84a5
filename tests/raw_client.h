// A bare protocol client for tests that play against the local server: ENet
// straight to 127.0.0.1, no client modules. The free functions are the pieces
// every such client needs (the load-test bots use them for many at once);
// RawConnection is one client that downloads the map into a copy of its own
// and hands every packet to the test's own reader; QueuedClient keeps the
// packets for the server tests to take one by one.
#pragma once

#include "mapgen.h"
#include "packets.h"
#include "server_map.h"

#include <enet/enet.h>
#include <libdeflate.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// A host of one peer connecting with the protocol version, with the range
// coder the server compresses with; false when ENet gives no host or peer.
inline bool raw_connect(int port, ENetHost** host, ENetPeer** peer, uint32_t version = PROTOCOL_VERSION_3) {
    *host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!*host) return false;
    enet_host_compress_with_range_coder(*host);
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = enet_uint16(port);
    *peer = enet_host_connect(*host, &address, 1, version);
    return *peer != nullptr;
}

// The map download's zlib stream into the store; `scratch` holds the inflated
// bytes and bounds them (an inflated 512 x 512 x 64 map is far under 64 MiB).
inline bool raw_load_map(libdeflate_decompressor* inflater, const std::vector<uint8_t>& zlib,
                         std::vector<uint8_t>* scratch, VxlMap* map) {
    size_t size = 0;
    if (libdeflate_zlib_decompress(inflater, zlib.data(), zlib.size(), scratch->data(), scratch->size(), &size) !=
        LIBDEFLATE_SUCCESS)
        return false;
    return vxl_load(map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, scratch->data(), size) == 1;
}

struct RawConnection {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false;
    uint8_t id = 0;
    bool has_map = false; // the download arrived whole and loaded
    std::vector<uint8_t> compressed;
    ServerMap map;

    RawConnection() = default;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection() {
        if (peer) enet_peer_disconnect_now(peer, 0);
        if (host) enet_host_destroy(host);
        server_map_release(&map);
    }

    bool connect(int port) { return raw_connect(port, &host, &peer); }

    // Takes what has arrived: the map chunks and the game state here, then
    // every packet (id byte first, never empty) to `read`.
    template <typename Read> void service(Read read) {
        ENetEvent event;
        while (host && enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
            if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
            std::vector<uint8_t> b(event.packet->data, event.packet->data + event.packet->dataLength);
            enet_packet_destroy(event.packet);
            if (b.empty()) continue;
            take_map(b);
            read(b);
        }
    }

    template <typename P> void send(const P& p) {
        std::vector<uint8_t> b;
        packet_encode(p, b);
        enet_peer_send(peer, 0, enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }

  private:
    void take_map(const std::vector<uint8_t>& b) {
        const uint8_t* payload = b.data() + 1;
        const size_t n = b.size() - 1;
        if (b[0] == PACKET_MAP_CHUNK) compressed.insert(compressed.end(), payload, payload + n);
        PacketStateData state;
        if (b[0] != PACKET_STATE_DATA || !packet_decode(payload, n, state)) return;
        id = state.player_id;
        std::vector<uint8_t> vxl(64u << 20);
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        has_map = raw_load_map(d, compressed, &vxl, &map.vxl);
        libdeflate_free_decompressor(d);
    }
};

struct QueuedClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false, disconnected = false;
    uint32_t disconnect_data = 0;
    std::vector<std::vector<uint8_t>> received; // game packets, in order, not yet taken
    uint8_t id = 0;

    QueuedClient() = default;
    QueuedClient(const QueuedClient&) = delete;
    QueuedClient& operator=(const QueuedClient&) = delete;
    ~QueuedClient() {
        if (peer && connected) enet_peer_disconnect_now(peer, 0);
        if (host) enet_host_destroy(host);
    }

    // Waits up to `ms` for an event, then takes every one that has arrived.
    void pump(int ms) {
        ENetEvent e;
        for (int r = enet_host_service(host, &e, enet_uint32(ms)); r > 0; r = enet_host_service(host, &e, 0)) {
            if (e.type == ENET_EVENT_TYPE_CONNECT) connected = true;
            if (e.type == ENET_EVENT_TYPE_DISCONNECT) connected = false, disconnected = true, disconnect_data = e.data;
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                received.emplace_back(e.packet->data, e.packet->data + e.packet->dataLength);
                enet_packet_destroy(e.packet);
            }
        }
    }

    void send(const std::vector<uint8_t>& bytes) {
        enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }
    template <typename P> void send_packet(const P& p) {
        std::vector<uint8_t> b;
        packet_encode(p, b);
        send(b);
    }
};

// Pumps `self` every pump_ms until done() holds, and the other clients of
// `all` meanwhile, so that none goes quiet long enough for the server to time
// it out; false after timeout_ms.
template <typename C>
bool queued_wait(C* self, const std::vector<C*>& all, const std::function<bool()>& done, int timeout_ms,
                 int pump_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        self->pump(pump_ms);
        for (C* other : all)
            if (other != self) other->pump(0);
    }
    return true;
}
