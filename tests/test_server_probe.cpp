// A one-shot game client for the server's process test: connects to
// 127.0.0.1:PORT with protocol version 3, downloads the map and prints
// "map N bytes, CRC-32 0xXXXXXXXX". Exit status 1 on any failure.
#include "packets.h"

#include <enet/enet.h>
#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2 || enet_initialize() != 0) return 1;
    // Room for one peer and one channel, with no bandwidth limit either way.
    ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
    // ENet needs the same compressor at both ends, so it is set before any packet is sent.
    enet_host_compress_with_range_coder(host);
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = enet_uint16(std::atoi(argv[1]));
    ENetPeer* peer = enet_host_connect(host, &address, 1, PROTOCOL_VERSION_3);
    std::vector<uint8_t> compressed;
    bool done = false;
    ENetEvent event;
    // The 5 seconds apply to each wait for an event, not to the whole download; a time-out (0) or
    // an error (negative) leaves done false.
    while (!done && enet_host_service(host, &event, 5000) > 0) {
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            std::fprintf(stderr, "disconnected with reason %u\n", event.data);
            return 1;
        }
        if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
        const uint8_t* d = event.packet->data;
        size_t n = event.packet->dataLength;
        // The first byte is the packet id and the rest is map data, joined in order of arrival.
        // The state packet marks the end.
        if (n > 0 && d[0] == PACKET_MAP_CHUNK) compressed.insert(compressed.end(), d + 1, d + n);
        done = n > 0 && d[0] == PACKET_STATE_DATA;
        enet_packet_destroy(event.packet);
    }
    if (!done) {
        std::fprintf(stderr, "no map from the server\n");
        return 1;
    }
    // Room for 64 MiB; a larger map fails to inflate. The checksum covers only the size bytes
    // written.
    std::vector<uint8_t> vxl(64u << 20);
    size_t size = 0;
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    auto r = libdeflate_zlib_decompress(inflater, compressed.data(), compressed.size(), vxl.data(), vxl.size(), &size);
    libdeflate_free_decompressor(inflater);
    if (r != LIBDEFLATE_SUCCESS) {
        std::fprintf(stderr, "the map does not inflate\n");
        return 1;
    }
    std::printf("map %zu bytes, CRC-32 0x%08X\n", size, libdeflate_crc32(0, vxl.data(), size));
    // Notifies the server at once without waiting for an event, so the host can go next.
    enet_peer_disconnect_now(peer, 0);
    enet_host_destroy(host);
    return 0;
}
