#include "server_map.h"

#include "base/file.h"
#include "base/log.h"
#include "game/block_physics.h"
#include "mapgen.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>

namespace {

constexpr int W = int(MAP_WIDTH), H = int(MAP_HEIGHT), D = int(MAP_DEPTH);
// A VXL column is at most a header and a colour per voxel plus a header per
// span; a file larger than every column at its largest is not a map.
constexpr size_t MAX_FILE_BYTES = size_t(W) * H * (2 * D + 2) * 4;
void append_bytes(const uint8_t* bytes, size_t length, void* user) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), bytes, bytes + length);
}

// The store wraps the map horizontally, so a change at x = 0 can alter the
// colours at x = W - 1. Five columns never span more than two chunks a way.
void mark(ServerMap* map, int x, int y) {
    const int xs[2] = {(x + W - 2) % W / SERVER_MAP_CHUNK, (x + 2) % W / SERVER_MAP_CHUNK};
    const int ys[2] = {(y + H - 2) % H / SERVER_MAP_CHUNK, (y + 2) % H / SERVER_MAP_CHUNK};
    for (int cy : ys)
        for (int cx : xs) map->touched[size_t(cy) * SERVER_MAP_CHUNKS_X + size_t(cx)] = true;
}

// Every change of the store goes through these two.
void place(ServerMap* map, int x, int y, int z, uint32_t color) {
    if (!server_map_inside(x, y, z)) return;
    mark(map, x, y);
    vxl_place(&map->vxl, x, y, z, color);
}

void dig(ServerMap* map, int x, int y, int z) {
    if (!server_map_inside(x, y, z)) return;
    mark(map, x, y);
    vxl_dig(&map->vxl, x, y, z);
}

} // namespace

bool server_map_load(ServerMap* map, const char* path, std::string* error) {
    map->replaced = true;
    size_t length = 0;
    if (file_size(path) > MAX_FILE_BYTES) {
        *error = std::string("the map file '") + path + "' is too large for a 512 x 512 x 64 VXL map";
        return false;
    }
    char* data = file_try_load(path, &length);
    if (!data) {
        *error = std::string("cannot read the map file '") + path + "'";
        return false;
    }
    int ok = length > 0 && vxl_load(&map->vxl, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH,
                                    reinterpret_cast<const uint8_t*>(data), length);
    free(data);
    if (!ok) {
        vxl_release(&map->vxl);
        map->vxl = VxlMap{};
        *error = std::string("the map file '") + path + "' is not a valid 512 x 512 x 64 VXL map";
        return false;
    }
    const char* base = log_base_name(path);
    map->name = base;
    if (map->name.size() > 4 && map->name.compare(map->name.size() - 4, 4, ".vxl") == 0)
        map->name.resize(map->name.size() - 4);
    if (map->name.size() > 63) map->name.resize(63);
    map->encoded_valid = false;
    return true;
}

void server_map_generate(ServerMap* map, uint32_t seed) {
    if (!mapgen_generate(&map->vxl, seed)) {
        log_fatal("the map generator made a map the store refused (seed %u)", seed);
        exit(1);
    }
    map->name = "Hills " + std::to_string(seed);
    map->encoded_valid = false;
    map->replaced = true;
}

void server_map_release(ServerMap* map) {
    vxl_release(&map->vxl);
    map->vxl = VxlMap{};
    map->encoded.clear();
    map->zlib.reset();
    map->encoded_valid = false;
    map->replaced = true;
}

void server_map_encode(ServerMap* map) {
    if (map->encoded_valid) return;
    map->encoded.clear();
    vxl_encode(&map->vxl, append_bytes, &map->encoded);
    map->crc32 = libdeflate_crc32(0, map->encoded.data(), map->encoded.size());

    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    if (!compressor) OUT_OF_MEMORY();
    auto zlib = std::make_shared<std::vector<uint8_t>>(
        libdeflate_zlib_compress_bound(compressor, map->encoded.size()));
    size_t size =
        libdeflate_zlib_compress(compressor, map->encoded.data(), map->encoded.size(), zlib->data(), zlib->size());
    libdeflate_free_compressor(compressor);
    if (size == 0) OUT_OF_MEMORY(); // cannot happen with the bound's room
    zlib->resize(size);
    map->zlib = std::move(zlib);
    map->encoded_valid = true;
}

bool server_map_inside(int x, int y, int z) { return x >= 0 && y >= 0 && z >= 0 && x < W && y < H && z < D; }

bool server_map_solid(const ServerMap* map, int x, int y, int z) {
    return server_map_inside(x, y, z) && vxl_solid_at(&map->vxl, uint32_t(x), uint32_t(y), z);
}

uint32_t server_map_color(const ServerMap* map, int x, int y, int z) {
    return server_map_inside(x, y, z) ? vxl_color_at(&map->vxl, x, y, z) : 0;
}

int server_map_ground(const ServerMap* map, int x, int y) {
    for (int z = 0; z < D; z++)
        if (server_map_solid(map, x, y, z)) return z;
    return D - 1;
}

void server_map_build(ServerMap* map, int x, int y, int z, uint32_t color) {
    if (!server_map_inside(x, y, z)) return;
    place(map, x, y, z, color & 0xFFFFFFu);
    map->encoded_valid = false;
}

namespace {

// What the clients do after a removal: each listed cell that is still solid
// and above the two lowest layers is searched on its own, and a structure that
// reaches no grounded cell goes.
void drop_floating(ServerMap* map, const int (*cells)[3], int count) {
    static thread_local FloatingSearch search;
    for (int i = 0; i < count; i++) {
        if (!block_floating(&map->vxl, cells[i][0], cells[i][1], cells[i][2], &search)) continue;
        for (uint32_t c : search.cells) dig(map, block_cell_x(c), block_cell_y(c), block_cell_z(c));
    }
}

} // namespace

void server_map_remove(ServerMap* map, int x, int y, int z) {
    if (!server_map_inside(x, y, z) || z >= D - 1 || !server_map_solid(map, x, y, z)) return;
    dig(map, x, y, z);
    map->encoded_valid = false;
    int n[6][3];
    drop_floating(map, n, block_removal_neighbours(x, y, z, n));
}

void server_map_dig(ServerMap* map, int x, int y, int z) {
    // All three go before anything is searched, as on the clients: a cell
    // that hung on one of them by way of another must not be judged on a map
    // that still has that other.
    int dug[3][3], count = 0;
    for (int k = z - 1; k <= z + 1; k++)
        if (server_map_inside(x, y, k) && k < BLOCK_GROUNDED_Z && server_map_solid(map, x, y, k)) {
            dig(map, x, y, k);
            dug[count][0] = x, dug[count][1] = y, dug[count][2] = k;
            count++;
        }
    if (!count) return;
    map->encoded_valid = false;
    for (int i = 0; i < count; i++) {
        int n[6][3];
        drop_floating(map, n, block_removal_neighbours(dug[i][0], dug[i][1], dug[i][2], n));
    }
}

void server_map_blast(ServerMap* map, int x, int y, int z) {
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dz = -1; dz <= 1; dz++)
                if (server_map_inside(x + dx, y + dy, z + dz) && z + dz < BLOCK_GROUNDED_Z)
                    dig(map, x + dx, y + dy, z + dz);
    map->encoded_valid = false;
    int n[54][3];
    drop_floating(map, n, block_blast_neighbours(x, y, z, n));
}

// ---- change tracking ----------------------------------------------------------

namespace {

constexpr int COLUMN_WORDS = D / 32;

const uint32_t* column_bits(const ServerMap* map, int x, int y) {
    return map->vxl.solid_bits + (size_t(y) * W + size_t(x)) * COLUMN_WORDS;
}

// Digs what `original` has as air, then builds what it has as solid in its
// colour.
void restore_cells(ServerMap* map, const ServerMap* original, int x0, int y0) {
    for (int pass = 0; pass < 2; pass++)
        for (int y = y0; y < y0 + SERVER_MAP_CHUNK; y++)
            for (int x = x0; x < x0 + SERVER_MAP_CHUNK; x++) {
                const uint32_t *now = column_bits(map, x, y), *then = column_bits(original, x, y);
                for (int w = 0; w < COLUMN_WORDS; w++) {
                    uint32_t differ = (now[w] ^ then[w]) & (pass == 0 ? now[w] : then[w]);
                    for (; differ; differ &= differ - 1) {
                        const int z = w * 32 + std::countr_zero(differ);
                        if (pass == 0)
                            vxl_dig(&map->vxl, x, y, z);
                        else
                            vxl_place(&map->vxl, x, y, z, vxl_color_at(&original->vxl, x, y, z));
                    }
                }
            }
}

// Gives every coloured voxel of `original`'s chunk its colour back: one that
// was uncovered and covered again, or dug next to, has the store's default.
void restore_colors(ServerMap* map, const ServerMap* original, int index) {
    const VxlChunk& then = original->vxl.chunks[index];
    for (uint32_t i = 0; i < then.count; i++) {
        const uint32_t key = then.items[i].key, color = then.items[i].color & 0xFFFFFFu;
        const int x = int(key >> 8 & 0xFFF), y = int(key >> 20), z = int(key & 0xFF);
        if (vxl_color_at(&map->vxl, x, y, z) != color) vxl_place(&map->vxl, x, y, z, color);
    }
}

int chunk_x0(int index) { return index % SERVER_MAP_CHUNKS_X * SERVER_MAP_CHUNK; }
int chunk_y0(int index) { return index / SERVER_MAP_CHUNKS_X * SERVER_MAP_CHUNK; }

} // namespace

void server_map_clear_marks(ServerMap* map) {
    map->touched.fill(false);
    map->replaced = false;
}

bool server_map_restore(ServerMap* map, const ServerMap* original) {
    if (map->replaced) return false;
    std::vector<int> marked;
    for (int i = 0; i < SERVER_MAP_CHUNKS; i++)
        if (map->touched[size_t(i)]) marked.push_back(i);
    if (marked.empty()) return true;
    for (int i : marked) restore_cells(map, original, chunk_x0(i), chunk_y0(i));
    for (int i : marked) restore_colors(map, original, i);
    bool same = true;
    for (int i : marked) same = same && server_map_same_chunk(map, original, i);
    server_map_clear_marks(map);
    map->encoded_valid = false;
    return same;
}

bool server_map_same_chunk(const ServerMap* a, const ServerMap* b, int index) {
    const int x0 = chunk_x0(index), y0 = chunk_y0(index);
    const size_t row_bytes = sizeof(uint32_t) * COLUMN_WORDS * SERVER_MAP_CHUNK;
    for (int y = y0; y < y0 + SERVER_MAP_CHUNK; y++)
        if (std::memcmp(column_bits(a, x0, y), column_bits(b, x0, y), row_bytes) != 0) return false;
    const VxlChunk &ca = a->vxl.chunks[index], &cb = b->vxl.chunks[index];
    if (ca.count != cb.count) return false;
    for (uint32_t i = 0; i < ca.count; i++)
        if (ca.items[i].key != cb.items[i].key || ((ca.items[i].color ^ cb.items[i].color) & 0xFFFFFFu) != 0)
            return false;
    return true;
}
