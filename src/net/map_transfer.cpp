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
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint8_t* map_pages(size_t bytes);

// The transfer in progress. Each piece is inflated as it arrives into pages
// reserved for the largest possible map (pages never written cost nothing),
// so the last byte leaves only the stream's tail and the load to do.
struct Transfer {
    bool active = false;  // announced, and neither refused nor over
    bool refused = false; // a limit was passed: nothing is installed
    bool ended = false;   // the zlib stream reached its end
    bool corrupt = false; // the stream does not inflate
    bool trailing = false; // bytes came after the end of the stream
    uint32_t announced = 0;
    z_stream zs{};
    InflatedMap out;
};
Transfer transfer;

void transfer_free() {
    if (transfer.active) inflateEnd(&transfer.zs);
    map_inflated_release(&transfer.out);
    transfer = Transfer{};
}

void refuse(const char* why) {
    log_error("%s; the map is not loaded", why);
    inflateEnd(&transfer.zs);
    map_inflated_release(&transfer.out);
    transfer.active = false;
    transfer.refused = true;
}

// Tells the player, in the log and in the centre of the screen, that the map
// shown is not the server's.
void report_bad_map(const char* what) {
    log_warn("%s", what);
    center_message_show(what, COLOR_RED, 10);
}

int install(const uint8_t* data, size_t length) {
    int ok = map_replace(data, length);
    chunk_rebuild_all();
    return ok;
}

// The cached copy of the announced map, if there is one that loads.
bool load_cached(const char* name) {
    if (!file_exists(name)) return false;
    size_t length = 0;
    char* data = file_try_load(name, &length);
    if (!data) return false;
    int loaded = install(reinterpret_cast<uint8_t*>(data), length);
    free(data);
    // A damaged file leaves a partial map; the download that follows replaces it.
    if (!loaded) log_warn("%s is damaged; downloading the map", name);
    return loaded;
}

void inflate_piece(const uint8_t* data, size_t length) {
    if (transfer.ended) {
        if (length && !transfer.trailing) log_warn("map data goes on past the end of its stream; the rest is ignored");
        transfer.trailing = transfer.trailing || length;
        return;
    }
    z_stream& zs = transfer.zs;
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(length);
    int result = inflate(&zs, Z_NO_FLUSH);
    transfer.out.length = zs.total_out;
    if (result == Z_STREAM_END) {
        transfer.ended = true;
        if (zs.avail_in) inflate_piece(nullptr, zs.avail_in); // reports the rest
    } else if (zs.avail_out == 0 && (zs.avail_in || result == Z_BUF_ERROR)) {
        char why[96];
        snprintf(why, sizeof why, "map data inflates past %zu bytes", MAP_TRANSFER_MAX_INFLATED);
        refuse(why);
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
        log_warn("map data does not inflate (%s)", zs.msg ? zs.msg : "zlib error");
        transfer.corrupt = true;
        inflateEnd(&zs);
        map_inflated_release(&transfer.out);
        transfer.active = false;
    }
}

} // namespace

void map_cache_name(uint32_t crc, char name[MAP_CACHE_NAME_SIZE]) {
    snprintf(name, MAP_CACHE_NAME_SIZE, "cache/%02X%02X%02X%02X.vxl", crc & 0xFF, crc >> 8 & 0xFF,
             crc >> 16 & 0xFF, crc >> 24);
}

size_t map_transfer_inflated() { return transfer.out.length; }

void read_PacketMapStart(const uint8_t* payload, size_t length) {
    PacketMapStart packet;
    if (!packet_decode(payload, length, packet)) return;

    transfer_free();
    if (inflateInit(&transfer.zs) != Z_OK) OUT_OF_MEMORY();
    transfer.out.mapped = MAP_TRANSFER_MAX_INFLATED;
    transfer.out.data = map_pages(transfer.out.mapped);
    transfer.zs.next_out = transfer.out.data;
    transfer.zs.avail_out = static_cast<uInt>(MAP_TRANSFER_MAX_INFLATED);
    transfer.active = true;
    transfer.announced = packet.map_size;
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
    // No transfer announced, or one refused or corrupt: the pieces are dropped.
    if (!transfer.active) return;
    PacketMapChunk packet;
    if (!packet_decode(payload, length, packet)) return;
    const size_t received = gamestate.map_received, piece = packet.data.size();
    if (piece > MAP_TRANSFER_MAX_COMPRESSED - received) {
        char why[96];
        snprintf(why, sizeof why, "map data passes %zu bytes", MAP_TRANSFER_MAX_COMPRESSED);
        refuse(why);
        return;
    }
    gamestate.map_received = static_cast<uint32_t>(received + piece);
    if (!gamestate.map_from_cache) inflate_piece(packet.data.data(), piece);
}

void map_transfer_finish() {
    log_info("map data was %i bytes", static_cast<int>(gamestate.map_received));
    const bool announced = transfer.active || transfer.refused || transfer.corrupt;
    if (announced && !gamestate.map_from_cache) {
        if (transfer.announced && transfer.announced != gamestate.map_received)
            log_warn("the server announced %u bytes of map data and sent %u", transfer.announced,
                     gamestate.map_received);
        if (!transfer.active || !transfer.ended) {
            report_bad_map(transfer.active ? "The map download was cut short; the map is not loaded"
                                           : "The map download is damaged; the map is not loaded");
        } else if (!install(transfer.out.data, transfer.out.length)) {
            report_bad_map("The downloaded map is damaged; only part of it is shown");
        } else if (map_vxl.data_used < transfer.out.length) {
            log_warn("the downloaded map has %zu bytes past its last column",
                     transfer.out.length - map_vxl.data_used);
            report_bad_map("The downloaded map holds data past its end");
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
