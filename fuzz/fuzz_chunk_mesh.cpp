// Fuzz target for the chunk meshers: any bytes become block edits in and
// around one chunk of an otherwise flat map. For every mesher setting, the
// job a worker runs must make exactly the face-grouped mesh of the mesher's
// plain form, with arrays of the mesh's size, its overview tile and its
// height, and every quad must lie in the chunk's columns and the map's height.
//
// Input: records of four bytes, x (0..17 from the column left of the chunk),
// y (0..25 from nine rows above it, as far as the sunlight reaches), z (0..63)
// and a paint: 0 digs, 1..7 place one of seven colours (black among them, which
// merges with cells that have no colour), 8..255 place a column of that colour
// from z down to the bottom. Changes past the first 2048 are ignored, which
// keeps an input's edits (each a store insertion) quick.
#include "base/config.h"
#include "base/log.h"
#include "base/tesselator.h"
#include "fuzz_check.h"
#include "render/chunk.h"
#include "test_grouped_mesh.h"
#include "world/map.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int CX = 1, CZ = 1; // the chunk meshed: columns 16..31 of rows 16..31
constexpr int X0 = CX * CHUNK_SIZE - 1, Y0 = CZ * CHUNK_SIZE - 9, SPAN_X = 18, SPAN_Y = 26;
constexpr uint32_t COLOURS[7] = {0x000000, 0x808080, 0x808081, 0xFF0000, 0x00FF00, 0x2040C0, 0xFFFFFF};

struct Cell {
    int x, y, z;
    bool solid; // and its colour, as they were before the change
    uint32_t color;
};

// Every cell an input changed, to put the flat map back before the next one.
std::vector<Cell> touched;
constexpr size_t MOST_CHANGES = 2048;

void change(int x, int y, int z, uint32_t paint) {
    if (touched.size() == MOST_CHANGES) return;
    touched.push_back(Cell{x, y, z, vxl_solid_at(&map_vxl, x, y, z) != 0, vxl_color_at(&map_vxl, x, y, z)});
    if (paint)
        vxl_place(&map_vxl, x, y, z, paint);
    else
        vxl_dig(&map_vxl, x, y, z);
}

void restore() {
    // Last change first, so each cell ends as it was before its first one.
    for (auto it = touched.rbegin(); it != touched.rend(); ++it) {
        if (it->solid)
            vxl_place(&map_vxl, it->x, it->y, it->z, it->color);
        else
            vxl_dig(&map_vxl, it->x, it->y, it->z);
    }
    touched.clear();
}

struct Quad {
    int16_t v[12];
    uint32_t c[4];
    bool operator==(const Quad& o) const { return memcmp(this, &o, sizeof o) == 0; }
};

std::vector<Quad> quads_of(const Tesselator& t) {
    std::vector<Quad> out(t.quad_count);
    for (uint32_t q = 0; q < t.quad_count; q++) {
        memcpy(out[q].v, static_cast<const int16_t*>(t.vertices) + 12 * q, sizeof out[q].v);
        memcpy(out[q].c, t.colors + 4 * q, sizeof out[q].c);
    }
    return out;
}

void check_jobs(int flags) {
    GroupedMesh grouped = grouped_mesh_of(&map_vxl, CX, CZ, flags);
    const std::vector<Quad> expected = quads_of(grouped.mesh);
    const ChunkFaceLayout layout = grouped.layout;
    const int max_height = grouped.max_height;
    tesselator_release(&grouped.mesh);
    for (const Quad& q : expected)
        for (int k = 0; k < 4; k++) {
            CHECK(q.v[3 * k] >= CX * CHUNK_SIZE && q.v[3 * k] <= (CX + 1) * CHUNK_SIZE);
            CHECK(q.v[3 * k + 1] >= 0 && q.v[3 * k + 1] <= 64);
            CHECK(q.v[3 * k + 2] >= CZ * CHUNK_SIZE && q.v[3 * k + 2] <= (CZ + 1) * CHUNK_SIZE);
        }
    CHECK(max_height >= 1 && max_height <= 64);

    uint32_t tile[CHUNK_TILE_PIXELS];
    const VxlChunk& chunk = map_vxl.chunks[CZ * CHUNKS_PER_SIDE + CX];
    chunk_overview_tile(chunk.items, chunk.count, CX, CZ, tile);
    ChunkMeshResult r;
    chunk_build(ChunkWorkItem{CX, CZ, chunk_at(CX, CZ), flags}, &r);
    CHECK(quads_of(r.mesh) == expected);
    CHECK(r.mesh.quad_capacity == std::max<uint32_t>(r.mesh.quad_count, 1));
    CHECK(memcmp(&r.faces, &layout, sizeof layout) == 0);
    CHECK(r.max_height == max_height);
    CHECK(memcmp(r.overview_tile, tile, sizeof tile) == 0);
    chunk_result_release(&r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        log_level = LOG_FATAL + 1;
        settings_defaults(&settings);
        map_init();
        chunk_init_state(); // no workers: jobs run on this thread
        return true;
    }();
    (void)ready;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const int x = X0 + data[i] % SPAN_X, y = Y0 + data[i + 1] % SPAN_Y, z = data[i + 2] % 64;
        const uint8_t paint = data[i + 3];
        if (paint < 8) {
            change(x, y, z, paint ? COLOURS[paint - 1] : 0);
        } else {
            const uint32_t color = 0x010101u * paint;
            for (int zz = z; zz < 64; zz++) change(x, y, zz, color);
        }
    }
    for (int flags : {0, int{CHUNK_MESH_AMBIENT_OCCLUSION}, int{CHUNK_MESH_GREEDY}}) check_jobs(flags);
    restore();
    return 0;
}
