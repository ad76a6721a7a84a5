// The meshing jobs: a chunk's snapshot of the map, the per-block and the
// greedy mesher, and the overview tile.
//
// Both meshers read the map as 64-bit columns (bit z set = solid), so a solid
// test is one shift. They are written once over a column source and run on a
// job's small snapshot or on a whole-map copy; both give the same quads.
#include "chunk.h"

#include "map.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

std::atomic<int> chunk_copy_mode{CHUNK_COPY_REGION};

namespace {

constexpr uint32_t MAP_W = 512, MAP_H = 512, MAP_D = 64;

// Later snapshots get larger numbers. Taken under the map's read lock, so a
// snapshot made after a change always outnumbers one made before it.
std::atomic<uint64_t> snapshot_tickets{0};

bool map_shape_ok(uint32_t width, uint32_t height, uint32_t depth, const void* bits) {
    return bits && width == MAP_W && height == MAP_H && depth == MAP_D;
}

// Column (x, y) of a 512 x 512 x 64 bit array: two consecutive words.
inline uint64_t bit_column(const uint32_t* bits, uint32_t x, uint32_t y) {
    size_t word = 2 * (size_t(x) + size_t(y) * MAP_W);
    return uint64_t(bits[word]) | uint64_t(bits[word + 1]) << 32;
}

// Solid test with the vertical rules of the meshers: above the top is air,
// below the bottom is solid.
inline int solid_bit(uint64_t column, int z) {
    if (z < 0) return 0;
    if (z > 63) return 1;
    return static_cast<int>(column >> z & 1);
}

// Columns relative to the chunk's corner: lx in -1 .. 16, ly in -9 .. 16.
struct RegionColumns {
    const ChunkSnapshot* s;
    uint64_t operator()(int lx, int ly) const { return s->columns[ly - SNAPSHOT_Y0][lx - SNAPSHOT_X0]; }
};

// The same over a whole-map copy, wrapping x and y around the map.
struct CopyColumns {
    const uint32_t* bits;
    int x0, y0;
    uint64_t operator()(int lx, int ly) const {
        return bit_column(bits, static_cast<uint32_t>(x0 + lx) & (MAP_W - 1), static_cast<uint32_t>(y0 + ly) & (MAP_H - 1));
    }
};

inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16 | 0xFF000000u; }

// trunc(channel x k / 8 x a / 4): the face factors are eighths (0.875, 0.625,
// 0.75, 1, 0.5) and the occlusion terms quarters, so integers are exact.
inline uint32_t shade(uint32_t r, uint32_t g, uint32_t b, uint32_t k, uint32_t a) {
    uint32_t f = k * a;
    return rgba(r * f / 32, g * f / 32, b * f / 32);
}

// Ambient occlusion in quarters (4 = none, 1 = darkest).
inline uint32_t occlusion(int side1, int side2, int corner) {
    if (side1 && side2) return 1;
    return static_cast<uint32_t>(4 - side1 - side2 - corner);
}

// Face table of the per-block mesher: the map-frame direction of the face's
// neighbour, its factor in eighths, and the corners as world offsets
// (x, height, world z) of the block's cell.
struct FaceDef {
    int nx, ny, nz;
    uint32_t factor;
    int8_t corner[4][3];
};

constexpr FaceDef FACES[6] = {
    {0, -1, 0, 7, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}}, // -y side
    {0, 1, 0, 5, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},  // +y side
    {-1, 0, 0, 6, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}}, // -x side
    {1, 0, 0, 6, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},  // +x side
    {0, 0, -1, 8, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}}, // top
    {0, 0, 1, 4, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},  // bottom
};

// ------------------------------------------------------------ per-block mesher

template <typename Columns>
int mesh_simple(const Columns& column, const VxlEntry* entries, uint32_t count, int cx, int cz, Tesselator* t,
                bool ambient_occlusion) {
    const int x0 = cx * CHUNK_SIZE, y0 = cz * CHUNK_SIZE;
    int max_height = 1;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t key = entries[i].key;
        const int x = static_cast<int>(key >> 8 & 0xFFF), y = static_cast<int>(key >> 20), z = static_cast<int>(key & 0xFF);
        const int lx = x - x0, ly = y - y0;
        // The store keeps a chunk's entries inside it; anything else is ignored.
        if (lx < 0 || lx >= CHUNK_SIZE || ly < 0 || ly >= CHUNK_SIZE || z >= static_cast<int>(MAP_D)) continue;

        // Neighbourhood columns n[dy + 1][dx + 1].
        uint64_t n[3][3];
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                if (ambient_occlusion || dx == 0 || dy == 0) n[dy + 1][dx + 1] = column(lx + dx, ly + dy);
        const uint64_t self = n[1][1];

        uint32_t r = entries[i].color >> 16 & 0xFF, g = entries[i].color >> 8 & 0xFF, b = entries[i].color & 0xFF;
        if (z > 0) {
            // Sunlight from the -y side at 45 degrees: blocks on the diagonal
            // up toward -y shade this one, nearer ones more.
            int s = 127;
            const int reach = std::min(9, z);
            for (int d = 1; d <= reach; d++)
                if (column(lx, ly - d) >> (z - d) & 1) s -= 20 - 2 * d;
            r = r * static_cast<uint32_t>(s) / 127;
            g = g * static_cast<uint32_t>(s) / 127;
            b = b * static_cast<uint32_t>(s) / 127;
        }

        const int h = 63 - z;
        if (h + 1 > max_height) max_height = h + 1;
        const bool exposed[6] = {
            !(n[0][1] >> z & 1),
            !(n[2][1] >> z & 1),
            !(n[1][0] >> z & 1),
            !(n[1][2] >> z & 1),
            z == 0 || !(self >> (z - 1) & 1),
            z < 63 && !(self >> (z + 1) & 1),
        };
        for (int f = 0; f < 6; f++) {
            if (!exposed[f]) continue;
            const FaceDef& face = FACES[f];
            int16_t coords[12];
            for (int v = 0; v < 4; v++) {
                coords[3 * v] = static_cast<int16_t>(x + face.corner[v][0]);
                coords[3 * v + 1] = static_cast<int16_t>(h + face.corner[v][1]);
                coords[3 * v + 2] = static_cast<int16_t>(y + face.corner[v][2]);
            }
            if (!ambient_occlusion) {
                tesselator_set_color(t, shade(r, g, b, face.factor, 4));
                tesselator_add_quad(t, coords);
                continue;
            }
            // The layer the face looks into; each corner is darkened by the
            // three blocks of that layer that touch it.
            uint32_t colors[4];
            for (int v = 0; v < 4; v++) {
                // Map-frame steps toward the corner along the two axes in the face's plane.
                const int sx = face.nx ? face.nx : (face.corner[v][0] ? 1 : -1);
                const int sy = face.ny ? face.ny : (face.corner[v][2] ? 1 : -1);
                const int sz = face.nz ? face.nz : (face.corner[v][1] ? -1 : 1);
                // Front position, then its two edge neighbours and the diagonal one.
                const int fx = face.nx, fy = face.ny, fz = z + face.nz;
                int side1, side2, corner;
                if (face.nx) {
                    side1 = solid_bit(n[fy + sy + 1][fx + 1], fz);
                    side2 = solid_bit(n[fy + 1][fx + 1], z + sz);
                    corner = solid_bit(n[fy + sy + 1][fx + 1], z + sz);
                } else if (face.ny) {
                    side1 = solid_bit(n[fy + 1][fx + sx + 1], fz);
                    side2 = solid_bit(n[fy + 1][fx + 1], z + sz);
                    corner = solid_bit(n[fy + 1][fx + sx + 1], z + sz);
                } else {
                    side1 = solid_bit(n[1][sx + 1], fz);
                    side2 = solid_bit(n[sy + 1][1], fz);
                    corner = solid_bit(n[sy + 1][sx + 1], fz);
                }
                colors[v] = shade(r, g, b, face.factor, occlusion(side1, side2, corner));
            }
            tesselator_add_quad_colors(t, coords, colors);
        }
    }
    return max_height;
}

// --------------------------------------------------------------- greedy mesher

enum GreedyFace { FACE_NEG_Y, FACE_POS_Y, FACE_NEG_X, FACE_POS_X, FACE_TOP, FACE_BOTTOM };

struct GreedyInput {
    uint64_t faces[6][CHUNK_SIZE][CHUNK_SIZE]; // [face][ly][lx]: bit z takes part in the face
    uint32_t colors[CHUNK_SIZE][CHUNK_SIZE][64]; // [ly][lx][z], 0 where there is no entry
};

template <typename Columns>
int greedy_prepare(const Columns& column, const VxlEntry* entries, uint32_t count, int cx, int cz, GreedyInput* in) {
    int top_z = 64;
    for (int ly = 0; ly < CHUNK_SIZE; ly++) {
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            const uint64_t c = column(lx, ly);
            if (c) top_z = std::min(top_z, __builtin_ctzll(c));
            in->faces[FACE_NEG_Y][ly][lx] = c & ~column(lx, ly - 1);
            in->faces[FACE_POS_Y][ly][lx] = c & ~column(lx, ly + 1);
            in->faces[FACE_NEG_X][ly][lx] = c & ~column(lx - 1, ly);
            in->faces[FACE_POS_X][ly][lx] = c & ~column(lx + 1, ly);
            in->faces[FACE_TOP][ly][lx] = c & ~(c << 1);                     // above z = 0 is air
            in->faces[FACE_BOTTOM][ly][lx] = c & ~(c >> 1 | uint64_t{1} << 63); // below z = 63 is solid
        }
    }
    memset(in->colors, 0, sizeof in->colors);
    const int x0 = cx * CHUNK_SIZE, y0 = cz * CHUNK_SIZE;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t key = entries[i].key;
        const int lx = static_cast<int>(key >> 8 & 0xFFF) - x0, ly = static_cast<int>(key >> 20) - y0;
        const uint32_t z = key & 0xFF;
        if (lx < 0 || lx >= CHUNK_SIZE || ly < 0 || ly >= CHUNK_SIZE || z >= MAP_D) continue;
        in->colors[ly][lx][z] = entries[i].color & 0xFFFFFF;
    }
    return top_z == 64 ? 1 : 64 - top_z;
}

void greedy_quad(Tesselator* t, uint32_t color, uint32_t factor, const int16_t coords[12]) {
    tesselator_set_color(t, shade(color >> 16 & 0xFF, color >> 8 & 0xFF, color & 0xFF, factor, 4));
    tesselator_add_quad(t, coords);
}

// Passes A and B: faces on vertical planes. The slice is a map y (A) or a map x
// (B); a runs along the other horizontal axis. Runs grow upward first, then
// along a one whole column at a time.
void greedy_vertical(const GreedyInput* in, int x0, int y0, Tesselator* t, bool slice_is_y) {
    const GreedyFace dirs[2] = {slice_is_y ? FACE_NEG_Y : FACE_NEG_X, slice_is_y ? FACE_POS_Y : FACE_POS_X};
    const uint32_t factors[2] = {slice_is_y ? 7u : 6u, slice_is_y ? 5u : 6u};
    for (int slice = 0; slice < CHUNK_SIZE; slice++) {
        uint64_t covered[2][CHUNK_SIZE] = {};
        auto cell_face = [&](int d, int a) -> uint64_t {
            return slice_is_y ? in->faces[dirs[d]][slice][a] : in->faces[dirs[d]][a][slice];
        };
        auto cell_color = [&](int a, int z) -> uint32_t {
            return slice_is_y ? in->colors[slice][a][z] : in->colors[a][slice][z];
        };
        for (int a = 0; a < CHUNK_SIZE; a++) {
            for (int z = 63; z >= 0; z--) {
                for (int d = 0; d < 2; d++) {
                    const uint64_t bit = uint64_t{1} << z;
                    if (!(cell_face(d, a) & bit) || (covered[d][a] & bit)) continue;
                    const uint32_t color = cell_color(a, z);
                    auto qualifies = [&](int aa, int zz) {
                        const uint64_t b = uint64_t{1} << zz;
                        return (cell_face(d, aa) & b) && !(covered[d][aa] & b) && cell_color(aa, zz) == color;
                    };
                    int n = 1;
                    while (z - n >= 0 && qualifies(a, z - n)) n++;
                    int w = 1;
                    while (a + w < CHUNK_SIZE) {
                        bool all = true;
                        for (int i = 0; i < n && all; i++) all = qualifies(a + w, z - i);
                        if (!all) break;
                        w++;
                    }
                    const uint64_t run = (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << (z - n + 1);
                    for (int i = 0; i < w; i++) covered[d][a + i] |= run;

                    const int h = 63 - z;
                    int16_t q[12];
                    auto put = [&q](int v, int px, int ph, int py) {
                        q[3 * v] = static_cast<int16_t>(px);
                        q[3 * v + 1] = static_cast<int16_t>(ph);
                        q[3 * v + 2] = static_cast<int16_t>(py);
                    };
                    if (slice_is_y) {
                        const int x = x0 + a, y = y0 + slice;
                        if (d == 0) put(0, x, h, y), put(1, x, h + n, y), put(2, x + w, h + n, y), put(3, x + w, h, y);
                        else put(0, x, h, y + 1), put(1, x + w, h, y + 1), put(2, x + w, h + n, y + 1), put(3, x, h + n, y + 1);
                    } else {
                        const int x = x0 + slice, y = y0 + a;
                        if (d == 0) put(0, x, h, y), put(1, x, h, y + w), put(2, x, h + n, y + w), put(3, x, h + n, y);
                        else put(0, x + 1, h, y), put(1, x + 1, h + n, y), put(2, x + 1, h + n, y + w), put(3, x + 1, h, y + w);
                    }
                    greedy_quad(t, color, factors[d], q);
                }
            }
        }
    }
}

// Pass C: top and bottom faces, one height layer at a time; runs grow toward
// +x first, then toward +y.
void greedy_horizontal(const GreedyInput* in, int x0, int y0, Tesselator* t) {
    const GreedyFace dirs[2] = {FACE_TOP, FACE_BOTTOM};
    const uint32_t factors[2] = {8, 4};
    for (int h = 0; h < 64; h++) {
        const int z = 63 - h;
        const uint64_t bit = uint64_t{1} << z;
        uint32_t covered[2][CHUNK_SIZE] = {}; // [d][lx]: bit ly
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            for (int ly = 0; ly < CHUNK_SIZE; ly++) {
                for (int d = 0; d < 2; d++) {
                    if (!(in->faces[dirs[d]][ly][lx] & bit) || (covered[d][lx] >> ly & 1)) continue;
                    const uint32_t color = in->colors[ly][lx][z];
                    auto qualifies = [&](int ax, int ay) {
                        return (in->faces[dirs[d]][ay][ax] & bit) && !(covered[d][ax] >> ay & 1) &&
                               in->colors[ay][ax][z] == color;
                    };
                    int w = 1;
                    while (lx + w < CHUNK_SIZE && qualifies(lx + w, ly)) w++;
                    int n = 1;
                    while (ly + n < CHUNK_SIZE) {
                        bool all = true;
                        for (int i = 0; i < w && all; i++) all = qualifies(lx + i, ly + n);
                        if (!all) break;
                        n++;
                    }
                    const uint32_t run = ((uint32_t{1} << n) - 1) << ly;
                    for (int i = 0; i < w; i++) covered[d][lx + i] |= run;

                    const int x = x0 + lx, y = y0 + ly;
                    int16_t q[12];
                    auto put = [&q](int v, int px, int ph, int py) {
                        q[3 * v] = static_cast<int16_t>(px);
                        q[3 * v + 1] = static_cast<int16_t>(ph);
                        q[3 * v + 2] = static_cast<int16_t>(py);
                    };
                    if (d == 0) put(0, x, h + 1, y), put(1, x, h + 1, y + n), put(2, x + w, h + 1, y + n), put(3, x + w, h + 1, y);
                    else put(0, x, h, y), put(1, x + w, h, y), put(2, x + w, h, y + n), put(3, x, h, y + n);
                    greedy_quad(t, color, factors[d], q);
                }
            }
        }
    }
}

template <typename Columns>
int mesh_greedy(const Columns& column, const VxlEntry* entries, uint32_t count, int cx, int cz, Tesselator* t) {
    // 80 KiB: kept off the worker's stack, one per thread.
    thread_local std::unique_ptr<GreedyInput, decltype(&free)> holder(static_cast<GreedyInput*>(malloc(sizeof(GreedyInput))), &free);
    GreedyInput* in = holder.get();
    if (!in) log_out_of_memory("chunk_mesh_greedy", __LINE__);
    const int max_height = greedy_prepare(column, entries, count, cx, cz, in);
    const int x0 = cx * CHUNK_SIZE, y0 = cz * CHUNK_SIZE;
    greedy_vertical(in, x0, y0, t, true);
    greedy_vertical(in, x0, y0, t, false);
    greedy_horizontal(in, x0, y0, t);
    return max_height;
}

bool copy_usable(const VxlChunkCopy* copy) {
    return copy && map_shape_ok(copy->width, copy->height, copy->depth, copy->solid_bits);
}

} // namespace

// ------------------------------------------------------------------ snapshots

void chunk_snapshot_from(ChunkSnapshot* s, const VxlMap* map, int cx, int cz) {
    s->cx = cx;
    s->cz = cz;
    s->entries.clear();
    if (!map || !map_shape_ok(map->width, map->height, map->depth, map->solid_bits) || cx < 0 || cz < 0 ||
        cx >= CHUNKS_PER_SIDE || cz >= CHUNKS_PER_SIDE) {
        memset(s->columns, 0, sizeof s->columns); // no map: an empty chunk
        return;
    }
    const int x0 = cx * CHUNK_SIZE + SNAPSHOT_X0, y0 = cz * CHUNK_SIZE + SNAPSHOT_Y0;
    for (int row = 0; row < SNAPSHOT_H; row++) {
        const uint32_t y = static_cast<uint32_t>(y0 + row) & (MAP_H - 1);
        for (int col = 0; col < SNAPSHOT_W; col++)
            s->columns[row][col] = bit_column(map->solid_bits, static_cast<uint32_t>(x0 + col) & (MAP_W - 1), y);
    }
    const VxlChunk& chunk = map->chunks[cz * CHUNKS_PER_SIDE + cx];
    s->entries.assign(chunk.items, chunk.items + chunk.count);
}

void chunk_snapshot_take(ChunkSnapshot* s, int cx, int cz) {
    std::shared_lock lock(map_lock);
    chunk_snapshot_from(s, &map_vxl, cx, cz);
    s->ticket = ++snapshot_tickets;
}

// -------------------------------------------------------------------- meshers

int chunk_mesh_simple(const ChunkSnapshot* s, Tesselator* t, bool ambient_occlusion) {
    return mesh_simple(RegionColumns{s}, s->entries.data(), static_cast<uint32_t>(s->entries.size()), s->cx, s->cz, t,
                       ambient_occlusion);
}

int chunk_mesh_greedy(const ChunkSnapshot* s, Tesselator* t) {
    return mesh_greedy(RegionColumns{s}, s->entries.data(), static_cast<uint32_t>(s->entries.size()), s->cx, s->cz, t);
}

int chunk_mesh_simple(const VxlChunkCopy* copy, int cx, int cz, Tesselator* t, bool ambient_occlusion) {
    if (!copy_usable(copy)) return 1;
    CopyColumns columns{copy->solid_bits, cx * CHUNK_SIZE, cz * CHUNK_SIZE};
    return mesh_simple(columns, copy->items, copy->count, cx, cz, t, ambient_occlusion);
}

int chunk_mesh_greedy(const VxlChunkCopy* copy, int cx, int cz, Tesselator* t) {
    if (!copy_usable(copy)) return 1;
    CopyColumns columns{copy->solid_bits, cx * CHUNK_SIZE, cz * CHUNK_SIZE};
    return mesh_greedy(columns, copy->items, copy->count, cx, cz, t);
}

// ------------------------------------------------------------- overview tiles

void chunk_overview_tile(const VxlEntry* entries, uint32_t count, int cx, int cz, uint32_t* tile) {
    memset(tile, 0, CHUNK_TILE_PIXELS * sizeof(uint32_t));
    const int x0 = cx * CHUNK_SIZE, y0 = cz * CHUNK_SIZE;
    // Entries run down each column (z grows downward), so the first entry of
    // a column is the block seen from above.
    uint32_t previous_column = ~0u;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t key = entries[i].key, column = key >> 8;
        if (column == previous_column) continue;
        previous_column = column;
        const int x = static_cast<int>(key >> 8 & 0xFFF), y = static_cast<int>(key >> 20);
        const int lx = x - x0, ly = y - y0;
        if (lx < 0 || lx >= CHUNK_SIZE || ly < 0 || ly >= CHUNK_SIZE) continue;
        const uint32_t c = entries[i].color;
        // Grid lines every 64 blocks.
        tile[ly * CHUNK_SIZE + lx] = (x % 64 == 0 || y % 64 == 0) ? 0xFFFFFFFFu : rgba(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF);
    }
}

// ----------------------------------------------------------------------- jobs

void chunk_build(const ChunkWorkItem& item, ChunkMeshResult* result) {
    result->chunk = item.chunk;
    tesselator_create(&result->mesh, 0);
    result->overview_tile = static_cast<uint32_t*>(malloc(CHUNK_TILE_PIXELS * sizeof(uint32_t)));
    if (!result->overview_tile) log_out_of_memory("chunk_build", __LINE__);
    const bool greedy = item.flags & CHUNK_MESH_GREEDY, ao = item.flags & CHUNK_MESH_AMBIENT_OCCLUSION;

    if (chunk_copy_mode.load(std::memory_order_relaxed) == CHUNK_COPY_WHOLE_MAP) {
        VxlChunkCopy copy = {};
        {
            std::shared_lock lock(map_lock);
            vxl_chunk_copy(&map_vxl, &copy, static_cast<uint32_t>(item.cx * CHUNK_SIZE), static_cast<uint32_t>(item.cz * CHUNK_SIZE));
            result->ticket = ++snapshot_tickets;
        }
        result->max_height = greedy ? chunk_mesh_greedy(&copy, item.cx, item.cz, &result->mesh)
                                    : chunk_mesh_simple(&copy, item.cx, item.cz, &result->mesh, ao);
        chunk_overview_tile(copy.items, copy.solid_bits ? copy.count : 0, item.cx, item.cz, result->overview_tile);
        vxl_chunk_copy_release(&copy);
        return;
    }

    // The snapshot's entry buffer is reused from job to job.
    thread_local ChunkSnapshot snapshot;
    chunk_snapshot_take(&snapshot, item.cx, item.cz);
    result->ticket = snapshot.ticket;
    result->max_height = greedy ? chunk_mesh_greedy(&snapshot, &result->mesh) : chunk_mesh_simple(&snapshot, &result->mesh, ao);
    chunk_overview_tile(snapshot.entries.data(), static_cast<uint32_t>(snapshot.entries.size()), item.cx, item.cz,
                        result->overview_tile);
}

void chunk_result_release(ChunkMeshResult* result) {
    tesselator_release(&result->mesh);
    free(result->overview_tile);
    result->overview_tile = nullptr;
}
