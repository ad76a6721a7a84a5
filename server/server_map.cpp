#include "server_map.h"

#include "base/file.h"
#include "base/log.h"
#include "game/block_physics.h"
#include "mapgen.h"

#include <algorithm>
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

} // namespace

bool server_map_load(ServerMap* map, const char* path, std::string* error) {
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
}

void server_map_release(ServerMap* map) {
    vxl_release(&map->vxl);
    map->vxl = VxlMap{};
    map->encoded.clear();
    map->zlib.reset();
    map->encoded_valid = false;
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
    vxl_place(&map->vxl, x, y, z, color & 0xFFFFFFu);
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
        for (uint32_t c : search.cells) vxl_dig(&map->vxl, block_cell_x(c), block_cell_y(c), block_cell_z(c));
    }
}

} // namespace

void server_map_remove(ServerMap* map, int x, int y, int z) {
    if (!server_map_inside(x, y, z) || z >= D - 1 || !server_map_solid(map, x, y, z)) return;
    vxl_dig(&map->vxl, x, y, z);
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
            vxl_dig(&map->vxl, x, y, k);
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
                    vxl_dig(&map->vxl, x + dx, y + dy, z + dz);
    map->encoded_valid = false;
    int n[54][3];
    drop_floating(map, n, block_blast_neighbours(x, y, z, n));
}
