// Fuzz target for the map cache: a PacketMapStart names a CRC whose file under
// cache/ (in a private folder) holds the input, as a cache file another
// program or a damaged disk left there.
//
// Input: byte 0, when odd, has the server send the input as map pieces after
// the announcement anyway; bytes 1 to 3 pick a column of a whole flat map's
// VXL bytes, and byte 0's bits 1 to 3 say what the rest of the input does at
// its start: overwrites the map's bytes (0), is inserted (1), ends the file,
// the map cut short after it (2 to 4), or is the whole file (5 to 7). (No
// whole map fits in an input.) A load reads the columns up to the first
// damaged one, and a file that keeps the map's tail is read whole (2 MiB), so
// most inputs are made cheap: the column is the low 18 bits of bytes 1 to 3
// shifted towards the first by their top 6 bits (one in 64 can reach every
// column), and the two splices that keep the tail have one value each. The client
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {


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

Splice splice_of(uint8_t first) {
    const uint8_t bits = first >> 1 & 7;
    return bits == 0 ? SPLICE_OVERWRITE : bits == 1 ? SPLICE_INSERT : bits <= 4 ? SPLICE_END : SPLICE_ALONE;
}

// The cache file, made of pieces: the splice never copies the map.
struct Piece {
    const uint8_t* bytes;
    size_t length;
};

// A cache file differs from the whole map only in [changed_from, changed_to)
// and in its length: an input rewrites that range and its own, so a splice
// into a 2 MiB map writes a few bytes. Each kind of splice has a file (and a
// CRC) of its own, so that one kind does not make the next input put back
// the map that another kind cut or shifted. (Rewritten in place rather than
// made anew: on a memory file system nothing flushes.)
struct CacheFile {
    uint32_t crc;
    int fd = -1;
    size_t changed_from = SIZE_MAX, changed_to = 0, length = 0;
};
CacheFile cache_files[3] = {{0x0A0B0C0D}, {0x0A0B0C0E}, {0x0A0B0C0F}}; // overwrite, insert, cut short

// Writes the bytes [from, to) of the pieces laid end to end.
void write_range(int fd, const Piece (&pieces)[3], size_t from, size_t to) {
    size_t start = 0;
    for (const Piece& p : pieces) {
        const size_t a = std::max(from, start), b = std::min(to, start + p.length);
        if (a < b) CHECK(pwrite(fd, p.bytes + (a - start), b - a, off_t(a)) == ssize_t(b - a));
        start += p.length;
    }
}

// Writes the input's cache file; returns it, its length set.
const CacheFile& write_cache_file(const uint8_t* data, size_t size) {
    Piece pieces[3] = {{data, size}, {nullptr, 0}, {nullptr, 0}};
    const Splice splice = splice_of(data[0]);
    size_t from = 0, to = SIZE_MAX; // where the file differs from the whole map
    if (size >= 4 && splice != SPLICE_ALONE) {
        const uint8_t* rest = data + 4;
        const size_t n = size - 4;
        const uint32_t bits = data[1] | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16;
        const uint32_t column = (bits & 0x3FFFF) >> std::min(bits >> 18, 31u);
        const size_t at = size_t{column} * 8 % whole_map.size();
        pieces[0] = {whole_map.data(), at};
        pieces[1] = {rest, n};
        if (splice == SPLICE_OVERWRITE && at + n < whole_map.size())
            pieces[2] = {whole_map.data() + at + n, whole_map.size() - at - n};
        else if (splice == SPLICE_INSERT)
            pieces[2] = {whole_map.data() + at, whole_map.size() - at};
        from = at;
        if (splice == SPLICE_OVERWRITE) to = at + n;
    } else if (size >= 4) {
        pieces[0] = {data + 4, size - 4};
    }
    CacheFile& file = cache_files[size >= 4 && splice < SPLICE_END ? splice : 2];
    const size_t total = pieces[0].length + pieces[1].length + pieces[2].length;
    write_range(file.fd, pieces, std::min(from, file.changed_from), std::min(total, std::max(to, file.changed_to)));
    if (total != file.length) CHECK(ftruncate(file.fd, off_t(total)) == 0);
    file.changed_from = from;
    file.changed_to = to; // past the end when the file ends before the map does
    file.length = total;
    return file;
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
    for (const CacheFile& file : cache_files) {
        char name[MAP_CACHE_NAME_SIZE];
        map_cache_name(file.crc, name);
        unlink((base + "/" + name).c_str());
    }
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
    for (CacheFile& file : cache_files) {
        char name[MAP_CACHE_NAME_SIZE];
        map_cache_name(file.crc, name);
        file.fd = open(name, O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (file.fd < 0 || write(file.fd, whole_map.data(), whole_map.size()) != ssize_t(whole_map.size())) abort();
        file.length = whole_map.size();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool pieces_follow = data[0] & 1;
    const CacheFile& file = write_cache_file(data, size);
    const size_t file_size = file.length;

    gamestate_reset();
    gamestate.connected = true;
    queue_replace_all(&chunk_work_queue, static_cast<const ChunkWorkItem*>(nullptr), 0);
    cached_answers = 0;
    cached_value = -1;

    PacketMapStart start{};
    start.map_size = uint32_t(file_size);
    start.has_crc = true;
    start.crc32 = file.crc;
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
