// Fuzz target for the map cache: a PacketMapStart names a CRC whose file under
// cache/ (in a private folder) holds the input, as a cache file another
// program or a damaged disk left there.
//
// Input: byte 0, when odd, has the server send the input as map pieces after
// the announcement anyway; bytes 1 to 3 are an offset into a whole flat map's
// VXL bytes, and byte 0's bits 1 and 2 say what the rest of the input does
// there: overwrites the map's bytes, is inserted, ends the file (the map cut
// short after it), or is the whole file. (No whole map fits in an input.) The client
// answers PacketMapCached exactly once, with 1 only when the file loaded as a
// whole map (its columns then come from the file), installs what it read and
// queues every chunk for meshing; the end of the state data leaves a cached map
// as it is, whatever pieces arrived. The store's colour entries stay sorted,
// inside the map and on solid voxels.
#include "base/log.h"
#include "fuzz_check.h"
#include "game/gamestate.h"
#include "net/events.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "packets.h"
#include "render/chunk.h"
#include "vxl_internal.h"
#include "world/map.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t CRC = 0x0A0B0C0D;
constexpr const char* CACHE_FILE = "cache/0D0C0B0A.vxl";

std::vector<uint8_t> whole_map; // a flat map's VXL bytes

int cached_answers = 0;
int cached_value = -1;

float fake_clock() { return 1; }

void sent(uint8_t id, const uint8_t* payload, size_t length) {
    if (id != PACKET_MAP_CACHED) return;
    PacketMapCached packet{};
    CHECK(packet_decode(payload, length, packet));
    cached_answers++;
    cached_value = packet.cached;
}

enum Splice { SPLICE_OVERWRITE, SPLICE_INSERT, SPLICE_END, SPLICE_ALONE };

// The cache file, written in pieces: the splice never copies the map.
struct Piece {
    const uint8_t* bytes;
    size_t length;
};

size_t write_cache_file(const uint8_t* data, size_t size) {
    Piece pieces[3] = {{data, size}, {nullptr, 0}, {nullptr, 0}};
    const Splice splice = Splice(data[0] >> 1 & 3);
    if (size >= 4 && splice != SPLICE_ALONE) {
        const uint8_t* rest = data + 4;
        const size_t n = size - 4;
        const size_t at = (data[1] | size_t{data[2]} << 8 | size_t{data[3]} << 16) * 8 % whole_map.size();
        pieces[0] = {whole_map.data(), at};
        pieces[1] = {rest, n};
        if (splice == SPLICE_OVERWRITE && at + n < whole_map.size())
            pieces[2] = {whole_map.data() + at + n, whole_map.size() - at - n};
        else if (splice == SPLICE_INSERT)
            pieces[2] = {whole_map.data() + at, whole_map.size() - at};
    } else if (size >= 4) {
        pieces[0] = {data + 4, size - 4};
    }
    // A new file each time: rewriting one in place makes some file systems
    // flush it first.
    unlink(CACHE_FILE);
    FILE* f = fopen(CACHE_FILE, "wb");
    CHECK(f != nullptr);
    size_t total = 0;
    for (const Piece& p : pieces) {
        if (p.length) CHECK(fwrite(p.bytes, 1, p.length, f) == p.length);
        total += p.length;
    }
    fclose(f);
    return total;
}

template <typename P> void deliver(void (*reader)(const uint8_t*, size_t), const P& packet) {
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    reader(bytes.data() + 1, bytes.size() - 1);
}

uint32_t bits_crc() {
    size_t bytes = size_t(MAP_SIZE_X) * MAP_SIZE_Z * MAP_SIZE_Y / 8;
    return crc32(0, reinterpret_cast<const Bytef*>(map_vxl.solid_bits), static_cast<uInt>(bytes));
}

// The checks walk every colour entry of the map: without coverage hooks,
// which would guide nothing here, they cost a fraction of what they did.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

NO_COVERAGE bool solid_bit(uint32_t x, uint32_t y, uint32_t z) {
    const size_t i = z + size_t(MAP_SIZE_Y) * (x + size_t(y) * MAP_SIZE_X);
    return map_vxl.solid_bits[i / 32] >> (i % 32) & 1;
}

NO_COVERAGE void check_entries() {
    const uint32_t chunks_per_row = MAP_SIZE_X / 16;
    for (uint32_t i = 0; i < chunks_per_row * (MAP_SIZE_Z / 16); i++) {
        const VxlChunk& c = map_vxl.chunks[i];
        CHECK(c.count <= c.capacity);
        for (uint32_t j = 0; j < c.count; j++) {
            uint32_t k = c.items[j].key, x = k >> 8 & 0xFFF, y = k >> 20, z = k & 0xFF;
            CHECK(j == 0 || c.items[j - 1].key < k);
            CHECK(x < uint32_t(MAP_SIZE_X) && y < uint32_t(MAP_SIZE_Z) && z < uint32_t(MAP_SIZE_Y));
            CHECK((y / 16) * chunks_per_row + x / 16 == i);
            CHECK(solid_bit(x, y, z));
        }
    }
}

// On a memory file system where there is one: a cache file is a whole map.
char folder[64];

void remove_folder() {
    const std::string base = folder;
    unlink((base + "/" + CACHE_FILE).c_str());
    rmdir((base + "/cache").c_str());
    rmdir(folder);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_level = LOG_FATAL;
    struct stat shm;
    const bool in_memory = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0;
    std::snprintf(folder, sizeof folder, "%s/tarnwick-fuzz-cache-XXXXXX", in_memory ? "/dev/shm" : "/tmp");
    if (!mkdtemp(folder) || chdir(folder) != 0 || mkdir("cache", 0700) != 0) abort();
    atexit(remove_folder);
    gamestate_clock = fake_clock;
    network_clock = fake_clock;
    network_send_hook = sent;
    chunk_init_state();
    if (!network_init()) abort();
    map_init();
    whole_map = vxl_encode_to_vector(&map_vxl);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool pieces_follow = data[0] & 1;
    const size_t file_size = write_cache_file(data, size);

    gamestate_reset();
    gamestate.connected = true;
    queue_replace_all(&chunk_work_queue, static_cast<const ChunkWorkItem*>(nullptr), 0);
    cached_answers = 0;
    cached_value = -1;

    PacketMapStart start{};
    start.map_size = uint32_t(file_size);
    start.has_crc = true;
    start.crc32 = CRC;
    std::snprintf(start.name, sizeof start.name, "cached");
    deliver(read_PacketMapStart, start);

    CHECK(cached_answers == 1);
    CHECK(cached_value == (gamestate.map_from_cache ? 1 : 0));
    CHECK(queue_count(&chunk_work_queue) == CHUNK_REBUILD_JOBS);
    if (gamestate.map_from_cache) CHECK(map_vxl.data_used > 0 && map_vxl.data_used <= file_size);
    check_entries();

    const bool from_cache = gamestate.map_from_cache;
    const size_t used = map_vxl.data_used;
    const uint32_t before = from_cache ? bits_crc() : 0;
    if (pieces_follow) {
        PacketMapChunk piece;
        piece.data.assign(data, data + size);
        deliver(read_PacketMapChunk, piece);
    }
    map_transfer_finish();
    if (from_cache) CHECK(map_vxl.data_used == used && bits_crc() == before);
    return 0;
}
