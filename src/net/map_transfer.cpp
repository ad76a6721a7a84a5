// The map download and the map cache.
#include "net/map_transfer.h"

#include "base/file.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/network.h"
#include "packets.h"
#include "render/chunk.h"
#include "world/map.h"

#include <libdeflate.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The compressed stream of the transfer in progress; null between transfers
// and after a stream outgrew MAP_TRANSFER_MAX_COMPRESSED.
uint8_t* compressed = nullptr;
size_t compressed_capacity = 0;

void transfer_free() {
    free(compressed);
    compressed = nullptr;
    compressed_capacity = 0;
}

void install(const uint8_t* data, size_t length, int* loaded) {
    int ok = map_replace(data, length);
    if (loaded) *loaded = ok;
    chunk_rebuild_all();
}

// The cached copy of the announced map, if there is one that loads.
bool load_cached(const char* name) {
    if (!file_exists(name)) return false;
    size_t length = 0;
    char* data = file_try_load(name, &length);
    if (!data) return false;
    int loaded = 0;
    install(reinterpret_cast<uint8_t*>(data), length, &loaded);
    free(data);
    // A damaged file leaves a partial map; the download that follows replaces it.
    if (!loaded) log_warn("%s is damaged; downloading the map", name);
    return loaded;
}

} // namespace

void map_cache_name(uint32_t crc, char name[MAP_CACHE_NAME_SIZE]) {
    snprintf(name, MAP_CACHE_NAME_SIZE, "cache/%02X%02X%02X%02X.vxl", crc & 0xFF, crc >> 8 & 0xFF,
             crc >> 16 & 0xFF, crc >> 24);
}

void read_PacketMapStart(const uint8_t* payload, size_t length) {
    PacketMapStart packet;
    if (!packet_decode(payload, length, packet)) return;

    transfer_free();
    compressed = static_cast<uint8_t*>(malloc(MAP_TRANSFER_STEP));
    if (!compressed) OUT_OF_MEMORY();
    compressed_capacity = MAP_TRANSFER_STEP;
    gamestate.map_received = 0;
    gamestate.in_game = false;
    gamestate.map_loading = true;
    gamestate.map_from_cache = false;
    gamestate.map_size = packet.map_size;

    if (packet.has_crc) {
        log_info("map name: %s", packet.name);
        log_info("map crc32: 0x%08X", packet.crc32);
        char name[MAP_CACHE_NAME_SIZE];
        map_cache_name(packet.crc32, name);
        log_info("%s", name);
        gamestate.map_from_cache = load_cached(name);
        network_send_packet(PacketMapCached{gamestate.map_from_cache ? uint8_t{1} : uint8_t{0}});
    }

    player_reset_all();
    camera.mode = CAMERA_OVERVIEW;
}

void read_PacketMapChunk(const uint8_t* payload, size_t length) {
    if (!compressed) return; // no transfer announced, or it was refused
    PacketMapChunk packet;
    if (!packet_decode(payload, length, packet)) return;
    const size_t received = gamestate.map_received, piece = packet.data.size();
    if (piece > MAP_TRANSFER_MAX_COMPRESSED - received) {
        log_error("map data passes %zu bytes; the map is not loaded", MAP_TRANSFER_MAX_COMPRESSED);
        transfer_free();
        return;
    }
    if (compressed_capacity < received + piece) {
        size_t capacity = compressed_capacity;
        while (capacity < received + piece) capacity += MAP_TRANSFER_STEP;
        uint8_t* grown = static_cast<uint8_t*>(realloc(compressed, capacity));
        if (!grown) OUT_OF_MEMORY();
        compressed = grown;
        compressed_capacity = capacity;
    }
    if (piece) memcpy(compressed + received, packet.data.data(), piece);
    gamestate.map_received = static_cast<uint32_t>(received + piece);
}

void map_transfer_finish() {
    log_info("map data was %i bytes", static_cast<int>(gamestate.map_received));
    if (compressed && !gamestate.map_from_cache) {
        InflatedMap vxl;
        if (map_inflate(compressed, gamestate.map_received, &vxl)) {
            install(vxl.data, vxl.length, nullptr);
            map_inflated_release(&vxl);
        }
    }
    transfer_free();
}

namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;

// Fresh anonymous pages, in transparent huge pages where the system has them:
// a few page faults for a whole map instead of one per 4 KiB. Heap memory
// would be the previous download's buffer, whose lines the loader's threads
// still hold in their caches; writing over those costs more than clearing
// fresh pages, and the buffer goes back to the system once the map is in.
uint8_t* map_pages(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) OUT_OF_MEMORY();
    madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(p);
}

} // namespace

bool map_inflate(const uint8_t* data, size_t length, InflatedMap* out) {
    *out = InflatedMap{};
    if (!data || length == 0) return false;
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (!decompressor) OUT_OF_MEMORY();

    // Maps shrink about 3 to 8 times; starting at 8 times the stream mostly
    // inflates in one pass, and each retry doubles the room. Pages past the
    // end of the map are never touched and cost nothing.
    size_t room = std::clamp(length * 8, MAP_TRANSFER_STEP, MAP_TRANSFER_MAX_INFLATED);
    bool ok = false;
    for (;;) {
        out->mapped = (room + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        out->data = map_pages(out->mapped);
        libdeflate_result result =
            libdeflate_zlib_decompress(decompressor, data, length, out->data, room, &out->length);
        if (result == LIBDEFLATE_SUCCESS) {
            ok = true;
            break;
        }
        map_inflated_release(out);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE && room < MAP_TRANSFER_MAX_INFLATED) {
            room = std::min(room * 2, MAP_TRANSFER_MAX_INFLATED);
            continue;
        }
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
            log_error("map data inflates past %zu bytes; the map is not loaded", MAP_TRANSFER_MAX_INFLATED);
        break;
    }
    libdeflate_free_decompressor(decompressor);
    return ok;
}

void map_inflated_release(InflatedMap* inflated) {
    if (inflated->data) munmap(inflated->data, inflated->mapped);
    *inflated = InflatedMap{};
}
