// Tests of the chunk meshers, the chunk queues, the Tesselator and the matrix
// stack: everything of the renderer's CPU side that runs without a display.
#include "base/config.h"
#include "base/tesselator.h"
#include "render/chunk.h"
#include "render/matrix.h"
#include "test_files.h"
#include "test_grouped_mesh.h"
#include "world/map.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// ---- fixtures ------------------------------------------------------------------

struct Quad {
    std::array<int, 12> v; // x, height, world z of 4 vertices
    std::array<uint32_t, 4> c;
    bool operator==(const Quad&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Quad& q) {
    os << "{";
    for (int i = 0; i < 4; i++) os << "(" << q.v[3 * i] << "," << q.v[3 * i + 1] << "," << q.v[3 * i + 2] << ")";
    char colors[64];
    snprintf(colors, sizeof colors, " %08x %08x %08x %08x}", q.c[0], q.c[1], q.c[2], q.c[3]);
    return os << colors;
}

std::vector<Quad> quads_of(const Tesselator& t) {
    std::vector<Quad> out(t.quad_count);
    const auto* v = static_cast<const int16_t*>(t.vertices);
    for (uint32_t q = 0; q < t.quad_count; q++) {
        for (int i = 0; i < 12; i++) out[q].v[i] = v[12 * q + i];
        for (int i = 0; i < 4; i++) out[q].c[i] = t.colors[4 * q + i];
    }
    return out;
}

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16 | 0xFF000000u; }

// A 512 x 512 x 64 map, flat (solid bottom layer) unless loaded otherwise.
struct Map {
    VxlMap m{};
    Map() { vxl_load(&m, 512, 512, 64, nullptr, 0); }
    Map(const Map&) = delete;
    ~Map() { vxl_release(&m); }
    void place(int x, int y, int z, uint32_t color = 0x808080) { vxl_place(&m, x, y, z, color); }
};

enum Mesher { SIMPLE, SIMPLE_AO, GREEDY };

std::vector<Quad> mesh(const VxlMap* m, int cx, int cz, Mesher mesher, int* max_height = nullptr) {
    ChunkSnapshot s;
    chunk_snapshot_from(&s, m, cx, cz);
    Tesselator t;
    tesselator_create(&t, 0);
    int h = mesher == GREEDY ? chunk_mesh_greedy(&s, &t) : chunk_mesh_simple(&s, &t, mesher == SIMPLE_AO);
    if (max_height) *max_height = h;
    std::vector<Quad> out = quads_of(t);
    tesselator_release(&t);
    return out;
}

// The quads lying inside the world box of map block (x, y, z).
std::vector<Quad> quads_of_block(const std::vector<Quad>& quads, int x, int y, int z) {
    std::vector<Quad> out;
    const int h = 63 - z;
    for (const Quad& q : quads) {
        bool inside = true;
        for (int i = 0; i < 4; i++)
            inside = inside && q.v[3 * i] >= x && q.v[3 * i] <= x + 1 && q.v[3 * i + 1] >= h &&
                     q.v[3 * i + 1] <= h + 1 && q.v[3 * i + 2] >= y && q.v[3 * i + 2] <= y + 1;
        if (inside) out.push_back(q);
    }
    return out;
}

// Unit normal (world frame) of a quad by the right-hand rule over its first
// three vertices: a front face's normal points out of the solid.
std::array<int, 3> normal_of(const Quad& q) {
    int a[3], b[3];
    for (int i = 0; i < 3; i++) a[i] = q.v[3 + i] - q.v[i], b[i] = q.v[6 + i] - q.v[i];
    std::array<int, 3> n = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    for (int& c : n) c = (c > 0) - (c < 0);
    return n;
}

std::string real_map_path(const char* name) { return std::string(TARNWICK_SHARED_MAPS) + "/" + name; }


// ---- the per-block mesher --------------------------------------------------------

TEST(SimpleMesher, LoneBlockGetsSixFacesInOrderWithTheirFactors) {
    Map map;
    map.place(0, 0, 0, 0xC08040);
    int max_height = 0;
    std::vector<Quad> block = quads_of_block(mesh(&map.m, 0, 0, SIMPLE, &max_height), 0, 0, 0);
    const std::vector<Quad> expected = {
        {{0, 63, 0, 0, 64, 0, 1, 64, 0, 1, 63, 0}, {}}, // -y, 0.875
        {{0, 63, 1, 1, 63, 1, 1, 64, 1, 0, 64, 1}, {}}, // +y, 0.625
        {{0, 63, 0, 0, 63, 1, 0, 64, 1, 0, 64, 0}, {}}, // -x, 0.75
        {{1, 63, 0, 1, 64, 0, 1, 64, 1, 1, 63, 1}, {}}, // +x, 0.75
        {{0, 64, 0, 0, 64, 1, 1, 64, 1, 1, 64, 0}, {}}, // top, 1
        {{0, 63, 0, 1, 63, 0, 1, 63, 1, 0, 63, 1}, {}}, // bottom, 0.5
    };
    const uint32_t colors[6] = {rgba(168, 112, 56), rgba(120, 80, 40), rgba(144, 96, 48),
                                rgba(144, 96, 48),  rgba(192, 128, 64), rgba(96, 64, 32)};
    const std::array<int, 3> outward[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    ASSERT_EQ(block.size(), 6u);
    for (int f = 0; f < 6; f++) {
        Quad q = expected[f];
        q.c = {colors[f], colors[f], colors[f], colors[f]};
        EXPECT_EQ(block[f], q) << "face " << f;
        EXPECT_EQ(normal_of(block[f]), outward[f]) << "face " << f << " must be counter-clockwise from outside";
    }
    EXPECT_EQ(max_height, 64);
}

TEST(SimpleMesher, NeighboursHideFacesAcrossChunkBordersAndTheMapEdge) {
    // The block at (0, 0, 0) sees x = 511 and y = 511 across the map edge, and
    // the block at (15, 15, 0) sees the next chunks at x = 16 and y = 16.
    struct Case {
        int bx, by, nx, ny;
        int hidden; // face index: 0 -y, 1 +y, 2 -x, 3 +x
    } cases[] = {
        {0, 0, 511, 0, 2}, {0, 0, 0, 511, 0}, {0, 0, 1, 0, 3}, {0, 0, 0, 1, 1},
        {15, 15, 16, 15, 3}, {15, 15, 15, 16, 1}, {15, 15, 14, 15, 2}, {15, 15, 15, 14, 0},
    };
    const std::array<int, 3> outward[4] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}};
    for (const Case& c : cases) {
        Map map;
        map.place(c.bx, c.by, 0);
        map.place(c.nx, c.ny, 0);
        std::vector<Quad> block = quads_of_block(mesh(&map.m, 0, 0, SIMPLE), c.bx, c.by, 0);
        // The neighbour inside the chunk has its own faces in the box; keep
        // those whose plane lies on the block's own faces.
        std::set<std::array<int, 3>> normals;
        for (const Quad& q : block) normals.insert(normal_of(q));
        EXPECT_EQ(normals.size(), 5u) << "block " << c.bx << "," << c.by << " neighbour " << c.nx << "," << c.ny;
        EXPECT_FALSE(normals.count(outward[c.hidden])) << "neighbour " << c.nx << "," << c.ny;
    }
}

TEST(SimpleMesher, BottomLayerHasOnlyTopFaces) {
    // The flat map: 256 blocks at z = 63, side neighbours solid, nothing below.
    Map map;
    int max_height = 0;
    std::vector<Quad> quads = mesh(&map.m, 3, 7, SIMPLE, &max_height);
    ASSERT_EQ(quads.size(), 256u);
    for (const Quad& q : quads) EXPECT_EQ(normal_of(q), (std::array<int, 3>{0, 1, 0})) << q;
    EXPECT_EQ(max_height, 1);
}

// Entries the store never makes: one outside the chunk and one below the map
// are skipped, a block listed twice gets its faces twice, and a list longer
// than any chunk holds (16 x 16 x 64 cells) is meshed up to 65535 entries.
TEST(SimpleMesher, EntriesNoMapMakesAreMeshedWithinBounds) {
    Map map;
    map.place(3, 4, 20, 0xC08040); // floating: six faces
    ChunkSnapshot s;
    chunk_snapshot_from(&s, &map.m, 0, 0);
    const uint32_t key = 4u << 20 | 3u << 8 | 20u;
    const VxlEntry block{key, 0xC08040};
    s.entries = {block, {4u << 20 | 40u << 8 | 20u, 0xFF}, {4u << 20 | 3u << 8 | 70u, 0xFF}, block};
    Tesselator t;
    tesselator_create(&t, 0);
    EXPECT_EQ(chunk_mesh_simple(&s, &t, true), 44);
    const std::vector<Quad> twice = quads_of(t);
    ASSERT_EQ(twice.size(), 12u);
    for (int i = 0; i < 6; i++) EXPECT_EQ(twice[i], twice[6 + i]) << "face " << i;

    s.entries.assign(70000, block);
    tesselator_clear(&t);
    chunk_mesh_simple(&s, &t, false);
    EXPECT_EQ(t.quad_count, 65535u * 6);
    tesselator_release(&t);
}

TEST(SimpleMesher, SunlightFromTheMinusYDiagonal) {
    // Top face of a block coloured (255, 127, 3): each channel becomes
    // trunc(channel x s / 127) with s lowered by the blocks on the diagonal.
    struct Case {
        int x, y, z;
        std::vector<int> blockers; // d: a block at (x, y - d, z - d), y wrapping
        int s;
    } cases[] = {
        {5, 20, 1, {1}, 109},
        {5, 20, 1, {}, 127},
        {5, 20, 5, {3}, 113},
        {5, 20, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 37},
        {5, 30, 12, {10}, 127}, // beyond the walk's reach
        {5, 30, 12, {9}, 125},
        {5, 2, 9, {4}, 115}, // the walk crosses the map edge to y = 510
        {5, 0, 0, {}, 127},
    };
    for (const Case& c : cases) {
        Map map;
        map.place(c.x, c.y, c.z, 0xFF7F03);
        for (int d : c.blockers) map.place(c.x, (c.y - d + 512) % 512, c.z - d);
        std::vector<Quad> block = quads_of_block(mesh(&map.m, c.x / 16, c.y / 16, SIMPLE), c.x, c.y, c.z);
        const uint32_t expected = rgba(255 * c.s / 127, 127 * c.s / 127, 3 * c.s / 127);
        bool found = false;
        for (const Quad& q : block) {
            if (normal_of(q) != std::array<int, 3>{0, 1, 0}) continue;
            found = true;
            EXPECT_EQ(q.c[0], expected) << "z " << c.z << " s " << c.s;
        }
        EXPECT_TRUE(found) << "z " << c.z;
    }
}

TEST(SimpleMesher, AmbientOcclusionCornerRule) {
    // Top face of (5, 5, 10); its vertex at world (6, 54, 6) touches, in the
    // layer above, the sides (6, 5, 9) and (5, 6, 9) and the corner (6, 6, 9):
    // two solid sides give 0.25 whatever the corner.
    struct Case {
        bool side1, side2, corner;
        uint32_t channel; // 128 x ao
    } cases[] = {
        {false, false, false, 128}, {true, false, false, 96}, {false, true, false, 96}, {false, false, true, 96},
        {true, false, true, 64},    {true, true, false, 32},  {true, true, true, 32},
    };
    for (const Case& c : cases) {
        Map map;
        map.place(5, 5, 10, 0x808080);
        if (c.side1) map.place(6, 5, 9);
        if (c.side2) map.place(5, 6, 9);
        if (c.corner) map.place(6, 6, 9);
        std::vector<Quad> block = quads_of_block(mesh(&map.m, 0, 0, SIMPLE_AO), 5, 5, 10);
        const Quad* top = nullptr;
        for (const Quad& q : block)
            if (normal_of(q) == std::array<int, 3>{0, 1, 0} && q.v[1] == 54) top = &q;
        ASSERT_NE(top, nullptr);
        ASSERT_EQ((std::array<int, 3>{top->v[6], top->v[7], top->v[8]}), (std::array<int, 3>{6, 54, 6}));
        // The sides are also sides of the neighbouring vertices (5, 54, 6) and (6, 54, 5).
        auto grey = [](uint32_t v) { return rgba(v, v, v); };
        const std::array<uint32_t, 4> expected = {grey(128), grey(c.side2 ? 96 : 128), grey(c.channel),
                                                  grey(c.side1 ? 96 : 128)};
        EXPECT_EQ(top->c, expected) << c.side1 << c.side2 << c.corner;
    }
}

TEST(SimpleMesher, AmbientOcclusionOfSideFacesSeesTheFloorBelow) {
    // A block standing on the flat floor: the lower corners of its -y face
    // touch the floor in the layer in front, the upper ones nothing.
    Map map;
    map.place(40, 40, 62, 0x808080);
    std::vector<Quad> block = quads_of_block(mesh(&map.m, 2, 2, SIMPLE_AO), 40, 40, 62);
    const Quad* front = nullptr;
    for (const Quad& q : block)
        if (normal_of(q) == std::array<int, 3>{0, 0, -1}) front = &q;
    ASSERT_NE(front, nullptr);
    // (x,h,y) (x,h1,y) (x1,h1,y) (x1,h,y) with 128 x 0.875 = 112; a lower
    // corner has the floor as one side and as its corner: 0.5.
    const uint32_t lower = rgba(56, 56, 56), upper = rgba(112, 112, 112);
    EXPECT_EQ(front->c, (std::array<uint32_t, 4>{lower, upper, upper, lower}));
}

// ---- the greedy mesher -------------------------------------------------------------

TEST(GreedyMesher, FlatFloorIsOneQuadPerSide) {
    Map map;
    for (int x = 16; x < 32; x++)
        for (int y = 16; y < 32; y++) map.place(x, y, 40, 0x406080);
    int max_height = 0;
    std::vector<Quad> quads = mesh(&map.m, 1, 1, GREEDY, &max_height);
    EXPECT_EQ(max_height, 24);
    // Top, bottom, four sides, and the map's own bottom layer.
    ASSERT_EQ(quads.size(), 7u);
    std::map<std::array<int, 3>, std::vector<Quad>> by_normal;
    for (const Quad& q : quads) by_normal[normal_of(q)].push_back(q);
    const std::array<int, 3> up = {0, 1, 0}, down = {0, -1, 0}, minus_y = {0, 0, -1};
    auto uniform = [](const std::array<int, 12>& v, uint32_t c) { return Quad{v, {c, c, c, c}}; };
    ASSERT_EQ(by_normal[up].size(), 2u); // the floor's top and the bottom layer's
    const Quad& top = by_normal[up][0].v[1] == 24 ? by_normal[up][0] : by_normal[up][1];
    EXPECT_EQ(top, uniform({16, 24, 16, 16, 24, 32, 32, 24, 32, 32, 24, 16}, rgba(0x40, 0x60, 0x80)));
    ASSERT_EQ(by_normal[down].size(), 1u);
    EXPECT_EQ(by_normal[down][0], uniform({16, 23, 16, 32, 23, 16, 32, 23, 32, 16, 23, 32}, rgba(0x20, 0x30, 0x40)));
    ASSERT_EQ(by_normal[minus_y].size(), 1u);
    EXPECT_EQ(by_normal[minus_y][0], uniform({16, 23, 16, 16, 24, 16, 32, 24, 16, 32, 23, 16}, rgba(0x38, 0x54, 0x70)));
}

TEST(GreedyMesher, ColoursSplitRunsAndChunkBordersStopThem) {
    Map map;
    // Two colours side by side in chunk (1, 1).
    for (int x = 16; x < 32; x++)
        for (int y = 16; y < 32; y++) map.place(x, y, 40, x < 24 ? 0x406080 : 0x804060);
    // One colour over chunks (0, 0) and (1, 0).
    for (int x = 0; x < 32; x++)
        for (int y = 0; y < 16; y++) map.place(x, y, 30, 0x406080);

    auto tops_at = [](const std::vector<Quad>& quads, int height) {
        std::vector<Quad> out;
        for (const Quad& q : quads)
            if (normal_of(q) == std::array<int, 3>{0, 1, 0} && q.v[1] == height) out.push_back(q);
        return out;
    };
    std::vector<Quad> split = tops_at(mesh(&map.m, 1, 1, GREEDY), 24);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].v, (std::array<int, 12>{16, 24, 16, 16, 24, 32, 24, 24, 32, 24, 24, 16}));
    EXPECT_EQ(split[1].v, (std::array<int, 12>{24, 24, 16, 24, 24, 32, 32, 24, 32, 32, 24, 16}));

    for (int cx = 0; cx < 2; cx++) {
        std::vector<Quad> quads = mesh(&map.m, cx, 0, GREEDY);
        std::vector<Quad> tops = tops_at(quads, 34);
        ASSERT_EQ(tops.size(), 1u) << "chunk " << cx;
        EXPECT_EQ(tops[0].v, (std::array<int, 12>{16 * cx, 34, 0, 16 * cx, 34, 16, 16 * cx + 16, 34, 16, 16 * cx + 16, 34, 0}));
        for (const Quad& q : quads) {
            // No side face on the shared border at x = 16: the other chunk's block covers it.
            std::array<int, 3> n = normal_of(q);
            EXPECT_FALSE(n[0] != 0 && q.v[0] == 16) << "chunk " << cx << " " << q;
        }
    }
}

// ---- the greedy mesher against a literal merge, on made-up chunks -----------------

// The merge written out cell by cell, with coverage masks and colour reads, in
// the order chunk_mesh_greedy gives a plain mesh: -y, +y, -x, +x, each pass
// whole, then tops and bottoms layer by layer from height 0 up.
std::vector<Quad> literal_greedy(const ChunkSnapshot& s) {
    auto solid = [&](int lx, int ly, int z) {
        if (z < 0) return false;
        if (z > 63) return true;
        return (s.columns[ly - SNAPSHOT_Y0][lx - SNAPSHOT_X0] >> z & 1) != 0;
    };
    std::vector<uint32_t> colors(16 * 16 * 64, 0);
    auto color = [&](int lx, int ly, int z) -> uint32_t& { return colors[(ly * 16 + lx) * 64 + z]; };
    for (const VxlEntry& e : s.entries) {
        const int lx = int(e.key >> 8 & 0xFFF) - 16 * s.cx, ly = int(e.key >> 20) - 16 * s.cz,
                  z = e.key & 0xFF;
        if (lx >= 0 && lx < 16 && ly >= 0 && ly < 16 && z < 64) color(lx, ly, z) = e.color & 0xFFFFFF;
    }
    const int step[6][3] = {{0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
    auto face = [&](int f, int lx, int ly, int z) {
        return solid(lx, ly, z) && !solid(lx + step[f][0], ly + step[f][1], z + step[f][2]);
    };
    const uint32_t eighths[6] = {7, 5, 6, 6, 8, 4};
    std::vector<Quad> out;
    auto emit = [&](int f, uint32_t c, std::array<int, 12> v) {
        const uint32_t k = eighths[f],
                       shaded = rgba((c >> 16 & 0xFF) * k / 8, (c >> 8 & 0xFF) * k / 8, (c & 0xFF) * k / 8);
        out.push_back(Quad{v, {shaded, shaded, shaded, shaded}});
    };
    const int x0 = 16 * s.cx, y0 = 16 * s.cz;
    for (int f = 0; f < 4; f++) {
        const bool slice_is_y = f < 2;
        for (int slice = 0; slice < 16; slice++) {
            bool covered[16][64] = {};
            auto cell = [&](int a, int z, uint32_t c) {
                const int lx = slice_is_y ? a : slice, ly = slice_is_y ? slice : a;
                return face(f, lx, ly, z) && !covered[a][z] && color(lx, ly, z) == c;
            };
            for (int a = 0; a < 16; a++)
                for (int z = 63; z >= 0; z--) {
                    const uint32_t c = color(slice_is_y ? a : slice, slice_is_y ? slice : a, z);
                    if (!cell(a, z, c)) continue;
                    int n = 1, w = 1;
                    while (z - n >= 0 && cell(a, z - n, c)) n++;
                    for (bool all = true; a + w < 16 && all; w += all)
                        for (int i = 0; i < n && all; i++) all = cell(a + w, z - i, c);
                    for (int i = 0; i < w; i++)
                        for (int j = 0; j < n; j++) covered[a + i][z - j] = true;
                    const int h = 63 - z, x = x0 + (slice_is_y ? a : slice),
                              y = y0 + (slice_is_y ? slice : a);
                    if (f == 0) emit(f, c, {x, h, y, x, h + n, y, x + w, h + n, y, x + w, h, y});
                    if (f == 1)
                        emit(f, c, {x, h, y + 1, x + w, h, y + 1, x + w, h + n, y + 1, x, h + n, y + 1});
                    if (f == 2) emit(f, c, {x, h, y, x, h, y + w, x, h + n, y + w, x, h + n, y});
                    if (f == 3)
                        emit(f, c, {x + 1, h, y, x + 1, h + n, y, x + 1, h + n, y + w, x + 1, h, y + w});
                }
        }
    }
    for (int h = 0; h < 64; h++)
        for (int f = 4; f < 6; f++) {
            const int z = 63 - h;
            bool covered[16][16] = {};
            auto cell = [&](int lx, int ly, uint32_t c) {
                return face(f, lx, ly, z) && !covered[lx][ly] && color(lx, ly, z) == c;
            };
            for (int lx = 0; lx < 16; lx++)
                for (int ly = 0; ly < 16; ly++) {
                    const uint32_t c = color(lx, ly, z);
                    if (!cell(lx, ly, c)) continue;
                    int w = 1, n = 1;
                    while (lx + w < 16 && cell(lx + w, ly, c)) w++;
                    for (bool all = true; ly + n < 16 && all; n += all)
                        for (int i = 0; i < w && all; i++) all = cell(lx + i, ly + n, c);
                    for (int i = 0; i < w; i++)
                        for (int j = 0; j < n; j++) covered[lx + i][ly + j] = true;
                    const int x = x0 + lx, y = y0 + ly;
                    if (f == 4)
                        emit(f, c, {x, h + 1, y, x, h + 1, y + n, x + w, h + 1, y + n, x + w, h + 1, y});
                    else
                        emit(f, c, {x, h, y, x + w, h, y, x + w, h, y + n, x, h, y + n});
                }
        }
    return out;
}

// Chunks no map file holds: few colours (so faces merge in every direction,
// across cells with and without entries and black ones), columns solid or
// air from top to bottom, entries on air and past the bottom, and an entry
// of another chunk. Each made from its seed, the same on every run.
ChunkSnapshot made_up_chunk(uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state](uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    ChunkSnapshot s{};
    s.cx = static_cast<int>(next(32));
    s.cz = static_cast<int>(next(32));
    const uint32_t density = 1 + next(7), palette_size = 1 + next(3);
    const uint32_t palette[4] = {0x000000, 0x306090, 0xFF306090, 0x905030}; // the third is the second
    for (auto& row : s.columns)
        for (uint64_t& column : row) {
            const uint32_t kind = next(6);
            if (kind == 0) continue; // air
            if (kind == 1) column = ~uint64_t{0};
            else if (kind == 2) column = ~uint64_t{0} << next(64); // ground from some height down
            else
                for (int z = 0; z < 64; z++) column |= uint64_t{next(8) < density} << z;
        }
    const uint32_t x0 = 16u * static_cast<uint32_t>(s.cx), y0 = 16u * static_cast<uint32_t>(s.cz);
    auto key = [](uint32_t x, uint32_t y, uint32_t z) { return y << 20 | x << 8 | z; };
    if (s.cx > 0) s.entries.push_back({key(x0 - 1, y0, 5), 0x306090}); // the chunk before's: ignored
    for (uint32_t ly = 0; ly < 16; ly++)
        for (uint32_t lx = 0; lx < 16; lx++) {
            const uint64_t column = s.columns[ly - SNAPSHOT_Y0][lx - SNAPSHOT_X0];
            for (uint32_t z = 0; z < 64; z++)
                if (next(8) < ((column >> z & 1) ? 7u : 1u))
                    s.entries.push_back({key(x0 + lx, y0 + ly, z), palette[next(palette_size + 1) % 4]});
            if (next(16) == 0) s.entries.push_back({key(x0 + lx, y0 + ly, 64 + next(192)), 0x905030});
        }
    return s;
}

TEST(GreedyMesher, MergesAsTheLiteralMergeDoesOnMadeUpChunks) {
    size_t merged = 0, quads = 0;
    for (uint32_t seed = 0; seed < 60; seed++) {
        const ChunkSnapshot s = made_up_chunk(seed);
        Tesselator t;
        tesselator_create(&t, 0);
        const int max_height = chunk_mesh_greedy(&s, &t);
        const std::vector<Quad> made = quads_of(t);
        tesselator_release(&t);
        const std::vector<Quad> expected = literal_greedy(s);
        ASSERT_EQ(made.size(), expected.size()) << "seed " << seed;
        for (size_t i = 0; i < made.size(); i++)
            ASSERT_EQ(made[i], expected[i]) << "seed " << seed << " quad " << i;
        int top = 64;
        for (int ly = 0; ly < 16; ly++)
            for (int lx = 0; lx < 16; lx++) {
                const uint64_t column = s.columns[ly - SNAPSHOT_Y0][lx - SNAPSHOT_X0];
                if (column) top = std::min(top, __builtin_ctzll(column));
            }
        EXPECT_EQ(max_height, top == 64 ? 1 : 64 - top) << "seed " << seed;
        for (const Quad& q : made) {
            int extent = 0;
            for (int a = 0; a < 3; a++)
                extent += std::max({q.v[a], q.v[3 + a], q.v[6 + a], q.v[9 + a]}) -
                          std::min({q.v[a], q.v[3 + a], q.v[6 + a], q.v[9 + a]});
            merged += extent > 2;
        }
        quads += made.size();
    }
    // The chunks do merge: in every direction, and along whole columns.
    EXPECT_GT(merged, quads / 4);
}

// ---- the overview tile ---------------------------------------------------------------

TEST(OverviewTile, TopBlockPerColumnWithGridLines) {
    // Chunk (4, 0) covers x 64..79: column x = 64 and row y = 0 are grid lines.
    std::vector<VxlEntry> entries = {
        {vxl_key(63, 3, 0), 0x777777}, // outside the chunk: drawn nowhere
        {vxl_key(64, 0, 10), 0x112233},
        {vxl_key(70, 3, 20), 0x0000FF}, // top of its column
        {vxl_key(70, 3, 21), 0xFF0000},
        {vxl_key(71, 3, 5), 0x00FF00},
        {vxl_key(64, 7, 30), 0x123456},
        {vxl_key(79, 15, 63), 0xABCDEF},
    };
    uint32_t tile[CHUNK_TILE_PIXELS];
    memset(tile, 0x5A, sizeof tile);
    chunk_overview_tile(entries.data(), static_cast<uint32_t>(entries.size()), 4, 0, tile);
    std::map<int, uint32_t> expected = {
        {0 * 16 + 0, 0xFFFFFFFF},         {3 * 16 + 6, rgba(0, 0, 0xFF)}, {3 * 16 + 7, rgba(0, 0xFF, 0)},
        {7 * 16 + 0, 0xFFFFFFFF},         {15 * 16 + 15, rgba(0xAB, 0xCD, 0xEF)},
    };
    for (int i = 0; i < CHUNK_TILE_PIXELS; i++) {
        auto it = expected.find(i);
        EXPECT_EQ(tile[i], it == expected.end() ? 0u : it->second) << "pixel " << i % 16 << "," << i / 16;
    }
}

// ---- the queues ---------------------------------------------------------------------

std::vector<ChunkWorkItem> drain_work() {
    std::vector<ChunkWorkItem> items;
    while (queue_count(&chunk_work_queue) > 0) {
        ChunkWorkItem item;
        queue_pop(&chunk_work_queue, &item);
        items.push_back(item);
    }
    return items;
}

class ChunkQueues : public ::testing::Test {
  protected:
    void SetUp() override {
        settings.ambient_occlusion = 0;
        settings.greedy_meshing = 0;
        map_init();
        chunk_init_state(); // no workers: the work queue stays as queued
        drain_work();
    }
    void TearDown() override {
        settings.ambient_occlusion = 0;
        settings.greedy_meshing = 0;
    }
};

TEST_F(ChunkQueues, DirtyChunksAreQueuedOnceWithTheMesherSettings) {
    settings.greedy_meshing = 1;
    map_set(16, 5, 16, 0x808080);
    map_set(17, 6, 17, 0x808080); // chunk (1, 1) again
    chunk_queue_dirty();
    std::set<std::pair<int, int>> chunks;
    for (const ChunkWorkItem& item : drain_work()) {
        EXPECT_TRUE(chunks.insert({item.cx, item.cz}).second) << item.cx << "," << item.cz << " queued twice";
        EXPECT_EQ(item.chunk, chunk_at(item.cx, item.cz));
        EXPECT_EQ(item.flags, CHUNK_MESH_GREEDY);
    }
    EXPECT_EQ(chunks, (std::set<std::pair<int, int>>{{1, 1}, {0, 1}, {1, 0}}));
    chunk_queue_dirty();
    EXPECT_TRUE(drain_work().empty()) << "the dirty set is emptied";

    settings.greedy_meshing = 0;
    settings.ambient_occlusion = 1;
    map_set(16, 5, 16, 0x808080);
    chunk_queue_dirty();
    chunks.clear();
    for (const ChunkWorkItem& item : drain_work()) {
        chunks.insert({item.cx, item.cz});
        EXPECT_EQ(item.flags, CHUNK_MESH_AMBIENT_OCCLUSION);
    }
    EXPECT_EQ(chunks, (std::set<std::pair<int, int>>{{1, 1}, {0, 1}, {1, 0}, {0, 0}}));
}

TEST_F(ChunkQueues, RebuildDropsQueuedWorkAndGoesOutwardFromTheCentre) {
    map_set(100, 5, 100, 0x808080);
    chunk_queue_dirty();
    ASSERT_GT(queue_count(&chunk_work_queue), 0);
    chunk_rebuild_all();
    std::vector<ChunkWorkItem> items = drain_work();
    ASSERT_EQ(items.size(), 1088u); // every ring's four corners twice
    const std::pair<int, int> first_ring[8] = {{15, 15}, {15, 16}, {15, 15}, {16, 15},
                                               {16, 15}, {16, 16}, {15, 16}, {16, 16}};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(std::make_pair(items[i].cx, items[i].cz), first_ring[i]) << "item " << i;
    // Ring k holds the chunks at distance k from the centre's four chunks.
    std::set<int> seen;
    size_t at = 0;
    for (int k = 1; k <= 16; k++) {
        for (int j = 0; j < 8 * k; j++, at++) {
            const ChunkWorkItem& item = items[at];
            int ring = std::max(std::max(15 - item.cx, item.cx - 16), std::max(15 - item.cz, item.cz - 16)) + 1;
            ASSERT_EQ(ring, k) << "item " << at << " chunk " << item.cx << "," << item.cz;
            EXPECT_EQ(item.chunk, chunk_at(item.cx, item.cz));
            seen.insert(item.cz * 32 + item.cx);
        }
    }
    EXPECT_EQ(seen.size(), 1024u);
}

TEST(ChunkWorkers, CountFollowsTheProcessors) {
    const int table[][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {15, 7}, {31, 15}, {32, 16}, {128, 16}};
    for (const auto& row : table) EXPECT_EQ(chunk_worker_count(row[0]), row[1]) << row[0] << " processors";
}

TEST_F(ChunkQueues, BuildSnapshotsTheMapAsItWasAndNumbersTheSnapshots) {
    map_set(40, 10, 40, 0x332211); // world: map (40, 40, 53), colour (0x11, 0x22, 0x33)
    ChunkMeshResult first, second;
    chunk_build(ChunkWorkItem{2, 2, chunk_at(2, 2), 0}, &first);
    map_set(40, 20, 40, 0x332211);
    chunk_build(ChunkWorkItem{2, 2, chunk_at(2, 2), 0}, &second);
    EXPECT_EQ(first.chunk, chunk_at(2, 2));
    EXPECT_EQ(first.max_height, 11);
    EXPECT_EQ(second.max_height, 21);
    EXPECT_GT(second.ticket, first.ticket);
    EXPECT_EQ(first.overview_tile[8 * 16 + 8], rgba(0x11, 0x22, 0x33));
    EXPECT_EQ(first.mesh.quad_count, 256u + 6); // the floor and a floating block
    EXPECT_EQ(second.mesh.quad_count, 256u + 12);
    EXPECT_EQ(second.overview_tile[8 * 16 + 8], rgba(0x11, 0x22, 0x33));
    chunk_result_release(&first);
    chunk_result_release(&second);
}

// ---- face groups ------------------------------------------------------------------

const std::array<int, 3> OUTWARD[CHUNK_FACES] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0},
                                                 {1, 0, 0},  {0, 1, 0}, {0, -1, 0}};

int face_of(const Quad& q) {
    for (int f = 0; f < CHUNK_FACES; f++)
        if (normal_of(q) == OUTWARD[f]) return f;
    return -1;
}

TEST(FaceGroups, EveryFaceOfEitherMesherLandsInItsGroupAndPlaneExactlySized) {
    Map map;
    map.place(3, 4, 20, 0xC08040); // a floating block: all six faces
    map.place(3, 5, 21, 0xC08040); // and one lower, so two planes of each
    map.place(9, 9, 62, 0x406080); // on the floor
    map.place(10, 9, 62, 0x406080);
    for (Mesher mesher : {SIMPLE, SIMPLE_AO, GREEDY}) {
        ChunkSnapshot s;
        chunk_snapshot_from(&s, &map.m, 0, 0);
        Tesselator made, grouped;
        tesselator_create(&made, 0);
        if (mesher == GREEDY)
            chunk_mesh_greedy(&s, &made);
        else
            chunk_mesh_simple(&s, &made, mesher == SIMPLE_AO);
        ChunkFaceLayout layout;
        chunk_mesh_group_faces(&made, &grouped, &layout);
        EXPECT_EQ(grouped.quad_count, made.quad_count);
        EXPECT_EQ(grouped.quad_capacity, made.quad_count) << "sized once, to the mesh";

        // Group by group; tops and bottoms from the highest plane down; the
        // mesher's order otherwise.
        std::vector<Quad> expected = quads_of(made);
        auto key = [](const Quad& q) {
            return face_of(q) * 100 + (face_of(q) >= CHUNK_FACE_TOP ? 64 - q.v[1] : 0);
        };
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const Quad& a, const Quad& b) { return key(a) < key(b); });
        EXPECT_EQ(quads_of(grouped), expected) << "mesher " << mesher;
        for (int f = 0; f < CHUNK_FACES; f++) {
            const auto n = std::count_if(expected.begin(), expected.end(),
                                         [&](const Quad& q) { return face_of(q) == f; });
            EXPECT_EQ(layout.face_quads[f], static_cast<uint32_t>(n)) << "mesher " << mesher << " face " << f;
            EXPECT_GT(n, 0) << "mesher " << mesher << " face " << f;
        }
        for (int k = 0; k < CHUNK_PLANES; k++) {
            uint32_t over = 0, from = 0;
            for (const Quad& q : expected) {
                over += face_of(q) == CHUNK_FACE_TOP && q.v[1] > k;
                from += face_of(q) == CHUNK_FACE_BOTTOM && q.v[1] >= k;
            }
            EXPECT_EQ(layout.tops_over[k], over) << "mesher " << mesher << " plane " << k;
            EXPECT_EQ(layout.bottoms_from[k], from) << "mesher " << mesher << " plane " << k;
        }
        tesselator_release(&made);
        tesselator_release(&grouped);
    }

    Tesselator none, grouped;
    tesselator_create(&none, 0);
    ChunkFaceLayout layout;
    chunk_mesh_group_faces(&none, &grouped, &layout);
    EXPECT_EQ(grouped.quad_count, 0u);
    uint32_t ranges[CHUNK_FACES][2];
    EXPECT_EQ(chunk_draw_ranges(&layout, 0, 0, 0, 0, 8, 30, 8, ranges), 0);
    tesselator_release(&none);
    tesselator_release(&grouped);
}

// What a job makes for chunk (cx, cz) of the program's map with the given
// flags, in either copy mode: the plain mesher's quads regrouped by face,
// with their layout, in arrays of just their size.
::testing::AssertionResult build_is_the_grouped_mesh(int cx, int cz, int flags) {
    GroupedMesh grouped = grouped_mesh_of(&map_vxl, cx, cz, flags);
    const std::vector<Quad> expected = quads_of(grouped.mesh);
    const ChunkFaceLayout layout = grouped.layout;
    const int max_height = grouped.max_height;
    tesselator_release(&grouped.mesh);
    for (int mode : {CHUNK_COPY_REGION, CHUNK_COPY_WHOLE_MAP}) {
        chunk_copy_mode = mode;
        ChunkMeshResult r;
        chunk_build(ChunkWorkItem{cx, cz, chunk_at(cx, cz), flags}, &r);
        chunk_copy_mode = CHUNK_COPY_REGION;
        const std::vector<Quad> built = quads_of(r.mesh);
        const bool sized = r.mesh.quad_capacity == std::max<uint32_t>(r.mesh.quad_count, 1);
        const bool same_layout = memcmp(&r.faces, &layout, sizeof layout) == 0;
        const int built_height = r.max_height;
        chunk_result_release(&r);
        auto where = [&] {
            return "chunk " + std::to_string(cx) + "," + std::to_string(cz) + " flags " +
                   std::to_string(flags) + " mode " + std::to_string(mode);
        };
        if (built.size() != expected.size())
            return ::testing::AssertionFailure()
                   << where() << ": " << built.size() << " quads, grouped mesh " << expected.size();
        for (size_t i = 0; i < built.size(); i++)
            if (!(built[i] == expected[i]))
                return ::testing::AssertionFailure()
                       << where() << " quad " << i << ": " << built[i] << ", grouped mesh " << expected[i];
        if (!same_layout) return ::testing::AssertionFailure() << where() << ": layouts differ";
        if (!sized) return ::testing::AssertionFailure() << where() << ": mesh array not of the mesh's size";
        if (built_height != max_height) return ::testing::AssertionFailure() << where() << ": max height";
    }
    return ::testing::AssertionSuccess();
}

const int BUILD_FLAGS[] = {0, CHUNK_MESH_AMBIENT_OCCLUSION, CHUNK_MESH_GREEDY};

// Jobs write every quad straight into its group and plane: on floating blocks
// at every height, overhangs, a block in the top layer, colour changes that
// split greedy runs, layers that give each plane many tops and bottoms, and
// chunks at the map's edges (their neighbours wrap), for every mesher.
TEST_F(ChunkQueues, JobsMeshStraightIntoTheGroupsOfThePlainMesh) {
    for (int x = 0; x < 48; x++)
        for (int z = 0; z < 48; z++) {
            if ((x + z) % 2 == 0) map_set(x, 20 + (x / 16) * 7, z, 0x00406080);       // checkerboard layers
            if ((x * 7 + z * 3) % 11 == 0) map_set(x, 1 + (x * z) % 61, z, 0x00102030 * (1 + x % 3));
        }
    for (int h = 1; h < 63; h++) map_set(40, h, 40, 0x00FF0000 | h); // a pillar to the top layer
    for (int x = 36; x < 44; x++) map_set(x, 50, 44, 0x0000FF00);    // an overhang off it
    map_set(511, 63, 511, 0x000000FF);                              // the map's far corner, top layer
    map_set(0, 62, 0, 0x000000FF);
    const std::pair<int, int> chunks[] = {{0, 0}, {1, 1}, {2, 2}, {2, 1}, {31, 31}, {10, 20}};
    for (auto [cx, cz] : chunks)
        for (int flags : BUILD_FLAGS) EXPECT_TRUE(build_is_the_grouped_mesh(cx, cz, flags));
}

// A chunk where nothing merges: every other block of 40 layers shows all six
// faces, 30720 quads besides the floor's tops (256, or one merged), more than a
// worker's buffer holds at first (the greedy mesher's grows as it writes) and
// more than the per-block mesher's window of quads.
TEST_F(ChunkQueues, JobsOnAChunkFullOfFacesOutgrowTheWorkersBuffer) {
    for (int x = 64; x < 80; x++)
        for (int z = 64; z < 80; z++)
            for (int h = 10; h < 50; h++)
                if ((x + z + h) % 2 == 0) map_set(x, h, z, 0x00406080 + (x + z + h) % 7);
    const uint32_t quads[] = {30720 + 256, 30720 + 256, 30720 + 1}; // BUILD_FLAGS order
    for (int i = 0; i < 3; i++) {
        const int flags = BUILD_FLAGS[i];
        ChunkMeshResult r;
        chunk_build(ChunkWorkItem{4, 4, chunk_at(4, 4), flags}, &r);
        EXPECT_EQ(r.mesh.quad_count, quads[i]) << "flags " << flags;
        chunk_result_release(&r);
        chunk_worker_buffer_release(); // so that the next job starts from a buffer of the first size
        EXPECT_TRUE(build_is_the_grouped_mesh(4, 4, flags));
    }
}

// Finished meshes live in blocks that released results leave for the next
// jobs while a map is being rebuilt: a second round of the same chunks takes
// every block back (and meshes it the same), none is left over; once the map
// is on screen they all go back to the system, and later releases keep at
// most the idle limit.
TEST_F(ChunkQueues, MeshBlocksAreReusedWhileRebuildingAndHandedBackAfter) {
    for (int x = 48; x < 64; x++) // chunk (3, 3) full of faces: about 250 KB of mesh
        for (int z = 48; z < 64; z++)
            for (int h = 20; h < 36; h += 2)
                if ((x + z + h / 2) % 2 == 0) map_set(x, h, z, 0x00406080);
    const ChunkWorkItem item{3, 3, chunk_at(3, 3), 0};
    std::vector<ChunkMeshResult> results(40);
    auto build_all = [&] {
        for (ChunkMeshResult& r : results) chunk_build(item, &r);
    };
    auto release_all = [&] {
        for (ChunkMeshResult& r : results) chunk_result_release(&r);
    };
    chunk_mesh_memory_release();
    ASSERT_EQ(chunk_mesh_memory_unused(), 0u);

    chunk_mesh_memory_rebuilding();
    build_all();
    const std::vector<Quad> first = quads_of(results[0].mesh);
    ASSERT_GT(first.size(), 5000u);
    release_all();
    const size_t kept = chunk_mesh_memory_unused();
    EXPECT_GT(kept, CHUNK_MESH_IDLE_BYTES) << "a rebuild keeps every block";
    build_all();
    EXPECT_EQ(chunk_mesh_memory_unused(), 0u) << "every job took a block back";
    for (const ChunkMeshResult& r : results) ASSERT_EQ(quads_of(r.mesh), first);
    release_all();
    EXPECT_EQ(chunk_mesh_memory_unused(), kept);

    chunk_mesh_memory_release();
    EXPECT_EQ(chunk_mesh_memory_unused(), 0u);
    build_all();
    release_all();
    EXPECT_GT(chunk_mesh_memory_unused(), 0u);
    EXPECT_LE(chunk_mesh_memory_unused(), CHUNK_MESH_IDLE_BYTES);
    chunk_mesh_memory_release();
}

// A load reserves room for every chunk's entries at a bound; whole pages of
// it that the map leaves unused are not resident once the load is over.
TEST(MapStore, RoomALoadLeftUnusedIsNotResident) {
    std::vector<uint8_t> data = test_read_file(real_map_path("map-c.vxl"));
    if (data.empty()) GTEST_SKIP() << "real maps not found under " << TARNWICK_SHARED_MAPS;
    VxlMap map{};
    ASSERT_EQ(vxl_load(&map, 512, 512, 64, data.data(), data.size()), 1);
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    size_t pages = 0, resident = 0;
    for (int i = 0; i < CHUNK_COUNT; i++) {
        const VxlChunk& c = map.chunks[i];
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(c.items + c.count) + page - 1) & ~(page - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(c.items + c.capacity) & ~(page - 1);
        for (uintptr_t p = begin; p < end; p += page) {
            unsigned char in_core = 0;
            ASSERT_EQ(mincore(reinterpret_cast<void*>(p), page, &in_core), 0);
            pages++;
            resident += in_core & 1;
        }
    }
    EXPECT_GT(pages, 100u) << "map-c's chunks leave pages of room";
    EXPECT_EQ(resident, 0u);
    vxl_release(&map);
}

// A quad is left out only when it cannot face the eye: for eyes around,
// inside, above, below and between the layers of a chunk full of faces of
// every kind, and for the chunk's copies past the map's edges, every quad left
// out has the eye on or behind its plane; the tops and bottoms drawn are
// exactly those in front of the eye, and the side groups drawn are the table's.
TEST(FaceGroups, QuadsLeftOutNeverFaceTheEye) {
    Map map;
    for (int y = 16; y < 32; y += 3)
        for (int x = 32; x < 48; x += 3)
            for (int z = 5 + (x + y) % 7; z < 63; z += 9) map.place(x, y, z, 0x808080);
    ChunkSnapshot s;
    chunk_snapshot_from(&s, &map.m, 2, 1);
    Tesselator made, grouped;
    tesselator_create(&made, 0);
    chunk_mesh_simple(&s, &made, false);
    ChunkFaceLayout layout;
    chunk_mesh_group_faces(&made, &grouped, &layout);
    const std::vector<Quad> quads = quads_of(grouped);

    struct Case {
        float shift_x, shift_z, eye_x, eye_y, eye_z;
        int sides; // bit f: side group f drawn; -1: not checked
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {0, 0, 40.5f, 30.5f, 24.5f, 0xF},   // inside the chunk, between layers
        {0, 0, 32.0f, 64.0f, 16.0f, 0x5},   // on its north-west corner, at the top: -y, -x
        {0, 0, 20.0f, 79.0f, 8.0f, 0x5},    // north-west, high up: the same
        {0, 0, 60.0f, 79.0f, 40.0f, 0xA},   // south-east, above: +y, +x
        {0, 0, 256.0f, 79.0f, 256.0f, 0xA}, // the overview's eye
        {0, 0, 40.0f, 0.5f, 24.0f, 0xF},    // below every top face
        {0, 0, 40.0f, 27.0f, 24.0f, 0xF},   // level with a layer of tops and bottoms
        {0, 0, 47.0f, 30.0f, 31.0f, 0xA},   // on the last -y and -x planes: those groups go
        {512, 0, 40.0f, 30.0f, 24.0f, 0x7}, // the copy past the east edge: no +x
        {-512, -512, 40.0f, 30.0f, 24.0f, -1}, {0, 0, nan, 30.0f, 24.0f, 0xF}, // no eye: everything
    };
    for (const Case& c : cases) {
        uint32_t ranges[CHUNK_FACES][2];
        const int n =
            chunk_draw_ranges(&layout, 2, 1, c.shift_x, c.shift_z, c.eye_x, c.eye_y, c.eye_z, ranges);
        ASSERT_LE(n, 5);
        std::vector<bool> drawn(quads.size(), false);
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(ranges[i][0] % 4, 0u);
            ASSERT_LE((ranges[i][0] + ranges[i][1]) / 4, quads.size());
            for (uint32_t q = ranges[i][0] / 4; q < (ranges[i][0] + ranges[i][1]) / 4; q++) drawn[q] = true;
        }
        int sides = 0;
        for (size_t i = 0; i < quads.size(); i++) {
            const Quad& q = quads[i];
            const int f = face_of(q);
            const std::array<int, 3> nv = OUTWARD[f];
            const float toward = nv[0] * (c.eye_x - (q.v[0] + c.shift_x)) + nv[1] * (c.eye_y - q.v[1]) +
                                 nv[2] * (c.eye_z - (q.v[2] + c.shift_z));
            const bool faces_eye = !(toward <= 0); // a missing eye faces everything
            if (f < CHUNK_FACE_TOP) sides |= drawn[i] << f;
            if (!drawn[i]) {
                ASSERT_FALSE(faces_eye)
                    << "quad " << q << " eye " << c.eye_x << " " << c.eye_y << " " << c.eye_z;
            }
            if (f >= CHUNK_FACE_TOP && std::isfinite(c.eye_x)) {
                ASSERT_EQ(drawn[i], faces_eye) << "quad " << q << " eye height " << c.eye_y;
            }
        }
        if (c.sides >= 0) {
            EXPECT_EQ(sides, c.sides) << "eye " << c.eye_x << " " << c.eye_y << " " << c.eye_z;
        }
    }
    tesselator_release(&made);
    tesselator_release(&grouped);
}

// ---- real maps: snapshots against whole-map copies and a literal mesher ---------------

// The per-block mesher written out face by face, over the whole-map copy and
// with float factors, as a reference for the one the workers run.
struct ReferenceFace {
    int nx, ny, nz; // map frame
    float factor;
    int corner[4][3]; // world offsets (x, height, world z)
};
const ReferenceFace REFERENCE_FACES[6] = {
    {0, -1, 0, 0.875f, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {0, 1, 0, 0.625f, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {-1, 0, 0, 0.75f, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {1, 0, 0, 0.75f, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    {0, 0, -1, 1.0f, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {0, 0, 1, 0.5f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
};

int reference_solid(const VxlChunkCopy* copy, int x, int y, int z) {
    if (z < 0) return 0;
    if (z > 63) return 1;
    return vxl_chunk_solid_at(copy, static_cast<uint32_t>((x + 512) % 512), static_cast<uint32_t>((y + 512) % 512),
                              static_cast<uint32_t>(z));
}

// World cell (min corner) to its solid bit.
int reference_solid_world(const VxlChunkCopy* copy, int wx, int wh, int wz) {
    return reference_solid(copy, wx, wz, 63 - wh);
}

std::vector<Quad> reference_simple(const VxlChunkCopy* copy, bool ambient_occlusion) {
    std::vector<Quad> out;
    for (uint32_t i = 0; i < copy->count; i++) {
        const uint32_t key = copy->items[i].key, color = copy->items[i].color;
        const int x = key >> 8 & 0xFFF, y = key >> 20, z = key & 0xFF;
        int ch[3] = {int(color >> 16 & 0xFF), int(color >> 8 & 0xFF), int(color & 0xFF)};
        if (z > 0) {
            int s = 127;
            for (int d = 1; d <= std::min(9, z); d++)
                if (reference_solid(copy, x, y - d, z - d)) s -= 20 - 2 * d;
            for (int& c : ch) c = c * s / 127;
        }
        const int h = 63 - z;
        for (const ReferenceFace& f : REFERENCE_FACES) {
            if (f.nz == -1 ? z != 0 && reference_solid(copy, x, y, z - 1)
                           : f.nz == 1 ? z == 63 || reference_solid(copy, x, y, z + 1)
                                       : reference_solid(copy, x + f.nx, y + f.ny, z))
                continue;
            Quad q;
            // The front cell in world terms.
            const int front[3] = {x + f.nx, h - f.nz, y + f.ny};
            for (int v = 0; v < 4; v++) {
                const int p[3] = {x + f.corner[v][0], h + f.corner[v][1], y + f.corner[v][2]};
                for (int a = 0; a < 3; a++) q.v[3 * v + a] = p[a];
                float ao = 1;
                if (ambient_occlusion) {
                    // The front layer's cells that touch the vertex, beside the front cell itself.
                    int sides = 0, corners = 0, side_count = 0;
                    for (int da = -1; da <= 1; da++) {
                        for (int db = -1; db <= 1; db++) {
                            int cell[3] = {front[0], front[1], front[2]};
                            int axis = 0, moved = 0;
                            const int normal_axis = f.nx ? 0 : f.nz ? 1 : 2;
                            for (int a = 0; a < 3; a++) {
                                if (a == normal_axis) continue;
                                cell[a] += axis++ == 0 ? da : db;
                            }
                            bool touches = true;
                            for (int a = 0; a < 3; a++) {
                                if (a == normal_axis) continue;
                                touches = touches && cell[a] <= p[a] && p[a] <= cell[a] + 1;
                                moved += cell[a] != front[a];
                            }
                            if (!touches || moved == 0) continue;
                            int solid = reference_solid_world(copy, cell[0], cell[1], cell[2]);
                            if (moved == 1) sides += solid, side_count++;
                            else corners += solid;
                        }
                    }
                    EXPECT_EQ(side_count, 2);
                    ao = sides == 2 ? 0.25f : 1 - 0.25f * (sides + corners);
                }
                uint32_t c[3];
                for (int a = 0; a < 3; a++) c[a] = static_cast<uint32_t>(ch[a] * f.factor * ao);
                q.c[v] = rgba(c[0], c[1], c[2]);
            }
            out.push_back(q);
        }
    }
    return out;
}

// Every exposed face of the chunk's solid cells, covered exactly once by the
// greedy quads, each quad in its cells' colour times the face's factor.
void check_greedy_cover(const VxlChunkCopy* copy, int cx, int cz, const std::vector<Quad>& quads) {
    std::map<std::tuple<int, int, int, int>, int> cover; // (map x, y, z, face) -> times covered
    const std::map<std::array<int, 3>, int> face_of = {{{0, 0, -1}, 0}, {{0, 0, 1}, 1}, {{-1, 0, 0}, 2},
                                                       {{1, 0, 0}, 3},  {{0, 1, 0}, 4}, {{0, -1, 0}, 5}};
    const float factors[6] = {0.875f, 0.625f, 0.75f, 0.75f, 1.0f, 0.5f};
    for (const Quad& q : quads) {
        const int f = face_of.at(normal_of(q));
        int lo[3], hi[3];
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min({q.v[a], q.v[3 + a], q.v[6 + a], q.v[9 + a]});
            hi[a] = std::max({q.v[a], q.v[3 + a], q.v[6 + a], q.v[9 + a]});
        }
        const int axis = f >= 4 ? 1 : f >= 2 ? 0 : 2;
        const int positive = f == 1 || f == 3 || f == 4;
        // Cells behind the face: the plane minus one on a positive face.
        lo[axis] -= positive;
        hi[axis] = lo[axis] + 1;
        for (int wx = lo[0]; wx < hi[0]; wx++)
            for (int wh = lo[1]; wh < hi[1]; wh++)
                for (int wz = lo[2]; wz < hi[2]; wz++) {
                    cover[{wx, wz, 63 - wh, f}]++;
                    uint32_t color = vxl_chunk_color_at(copy, wx, wz, 63 - wh);
                    uint32_t expected = rgba(uint32_t((color >> 16 & 0xFF) * factors[f]), uint32_t((color >> 8 & 0xFF) * factors[f]),
                                             uint32_t((color & 0xFF) * factors[f]));
                    ASSERT_EQ(q.c[0], expected) << q;
                }
    }
    const int n[6][3] = {{0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}}; // map frame
    size_t exposed = 0;
    for (int y = cz * 16; y < cz * 16 + 16; y++)
        for (int x = cx * 16; x < cx * 16 + 16; x++)
            for (int z = 0; z < 64; z++) {
                if (!reference_solid(copy, x, y, z)) continue;
                for (int f = 0; f < 6; f++) {
                    if (reference_solid(copy, x + n[f][0], y + n[f][1], z + n[f][2])) continue;
                    exposed++;
                    auto it = cover.find({x, y, z, f});
                    ASSERT_TRUE(it != cover.end() && it->second == 1)
                        << "face " << f << " of " << x << "," << y << "," << z << " covered "
                        << (it == cover.end() ? 0 : it->second) << " times";
                }
            }
    size_t covered = 0;
    for (const auto& [cell, times] : cover) covered += times;
    ASSERT_EQ(covered, exposed) << "greedy quads cover faces that are not exposed";
}

class RealMaps : public ::testing::TestWithParam<const char*> {};

TEST_P(RealMaps, SnapshotsMeshLikeWholeMapCopiesAndTheReference) {
    std::vector<uint8_t> data = test_read_file(real_map_path(GetParam()));
    if (data.empty()) GTEST_SKIP() << "real maps not found under " << TARNWICK_SHARED_MAPS;
    map_init();
    ASSERT_EQ(map_replace(data.data(), data.size()), 1);
    // A view of the whole map as a worker's copy would hold it.
    VxlChunkCopy view = {map_vxl.width, map_vxl.height, map_vxl.depth, map_vxl.solid_bits, nullptr, 0};
    size_t quads[3] = {};
    for (int cz = 0; cz < 32; cz++) {
        for (int cx = 0; cx < 32; cx++) {
            const VxlChunk& chunk = map_vxl.chunks[cz * 32 + cx];
            view.items = chunk.items;
            view.count = chunk.count;
            for (Mesher m : {SIMPLE, SIMPLE_AO, GREEDY}) {
                int max_region = 0;
                std::vector<Quad> region = mesh(&map_vxl, cx, cz, m, &max_region);
                Tesselator t;
                tesselator_create(&t, 0);
                uint32_t tile[CHUNK_TILE_PIXELS] = {}, expected_tile[CHUNK_TILE_PIXELS];
                int max_copy = m == GREEDY ? chunk_mesh_greedy(&view, cx, cz, &t)
                                           : chunk_mesh_simple(&view, cx, cz, &t, m == SIMPLE_AO, tile);
                if (m != GREEDY) {
                    // The tile the per-block mesher writes on its way is the entry walk's.
                    chunk_overview_tile(chunk.items, chunk.count, cx, cz, expected_tile);
                    ASSERT_EQ(0, memcmp(tile, expected_tile, sizeof tile)) << "chunk " << cx << "," << cz;
                }
                std::vector<Quad> copy = quads_of(t);
                tesselator_release(&t);
                ASSERT_EQ(region.size(), copy.size()) << "chunk " << cx << "," << cz << " mesher " << m;
                ASSERT_TRUE(region == copy) << "chunk " << cx << "," << cz << " mesher " << m;
                ASSERT_EQ(max_region, max_copy);
                quads[m] += region.size();
                if (m == GREEDY) {
                    check_greedy_cover(&view, cx, cz, region);
                    if (HasFatalFailure()) return;
                } else {
                    std::vector<Quad> reference = reference_simple(&view, m == SIMPLE_AO);
                    ASSERT_EQ(region.size(), reference.size()) << "chunk " << cx << "," << cz << " mesher " << m;
                    for (size_t i = 0; i < region.size(); i++)
                        ASSERT_EQ(region[i], reference[i]) << "chunk " << cx << "," << cz << " mesher " << m << " quad " << i;
                }
            }
        }
    }
    for (int i = 0; i < CHUNK_COUNT; i++)
        for (int flags : BUILD_FLAGS) ASSERT_TRUE(build_is_the_grouped_mesh(i % 32, i / 32, flags));
    EXPECT_GT(quads[GREEDY], 0u);
    EXPECT_LT(quads[GREEDY], quads[SIMPLE]);
    EXPECT_EQ(quads[SIMPLE], quads[SIMPLE_AO]);
}

// Blocks of a made-up chunk in the layers where a column's bits are read
// differently: the top layer (air above it), both sides of the seam between
// a column's two halves (z 31 and 32), and above the solid floor, with the
// plain and the occlusion mesher against the literal one.
TEST(SimpleMesher, TopLayerHalvesSeamAndFloorMeshAsTheReference) {
    Map map;
    uint32_t state = 12345; // a fixed pattern, a quarter of the cells solid
    for (int z : {0, 1, 2, 30, 31, 32, 33, 61, 62})
        for (int y = 6; y < 34; y++)
            for (int x = 14; x < 34; x++) {
                state = state * 1103515245u + 12345u;
                if (state >> 30 == 0) map.place(x, y, z, 0x402010 + (state >> 8 & 0xBFBFBF));
            }
    const VxlChunk& chunk = map.m.chunks[1 * 32 + 1];
    const VxlChunkCopy view = {map.m.width, map.m.height, map.m.depth, map.m.solid_bits, chunk.items, chunk.count};
    for (Mesher m : {SIMPLE, SIMPLE_AO}) {
        const std::vector<Quad> region = mesh(&map.m, 1, 1, m), reference = reference_simple(&view, m == SIMPLE_AO);
        ASSERT_EQ(region.size(), reference.size()) << "mesher " << m;
        for (size_t i = 0; i < region.size(); i++) ASSERT_EQ(region[i], reference[i]) << "mesher " << m << " quad " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, RealMaps, ::testing::Values("map-a.vxl", "map-b.vxl", "map-c.vxl", "map-d.vxl"),
                         [](const auto& info) { return std::string(1, info.param[4]); });

// ---- the Tesselator -------------------------------------------------------------------

TEST(Tesselator, GrowsByDoublingAndKeepsItsQuads) {
    Tesselator t;
    tesselator_create(&t, 1);
    ASSERT_EQ(t.quad_capacity, 128u);
    for (int q = 0; q < 129; q++) {
        tesselator_set_color(&t, 0xFF000000u | q);
        tesselator_set_normal(&t, static_cast<int8_t>(q % 100), -1, 2);
        int16_t coords[12];
        for (int i = 0; i < 12; i++) coords[i] = static_cast<int16_t>(q * 12 + i);
        tesselator_add_quad(&t, coords);
        if (q == 127) {
            EXPECT_EQ(t.quad_capacity, 128u);
        }
    }
    EXPECT_EQ(t.quad_count, 129u);
    EXPECT_EQ(t.quad_capacity, 256u);
    const auto* v = static_cast<const int16_t*>(t.vertices);
    for (int q = 0; q < 129; q++) {
        for (int i = 0; i < 12; i++) ASSERT_EQ(v[q * 12 + i], q * 12 + i) << "quad " << q;
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(t.colors[q * 4 + i], 0xFF000000u | q);
            ASSERT_EQ(t.normals[q * 12 + 3 * i], q % 100);
            ASSERT_EQ(t.normals[q * 12 + 3 * i + 1], -1);
            ASSERT_EQ(t.normals[q * 12 + 3 * i + 2], 2);
        }
    }
    tesselator_release(&t);

    Tesselator plain;
    tesselator_create(&plain, 0);
    EXPECT_EQ(plain.normals, nullptr);
    const int16_t coords[12] = {};
    const uint32_t colors[4] = {1, 2, 3, 4};
    for (int q = 0; q < 300; q++) tesselator_add_quad_colors(&plain, coords, colors);
    EXPECT_EQ(plain.normals, nullptr);
    EXPECT_EQ(plain.quad_capacity, 512u);
    EXPECT_EQ(plain.colors[299 * 4 + 3], 4u);
    tesselator_release(&plain);
}

TEST(Tesselator, CubeFacesFaceOutward) {
    Tesselator t;
    tesselator_create(&t, 0, TESSELATOR_FLOAT);
    const std::array<int, 3> outward[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int face : {0, 1, 2, 3, 4, 5, 7, -1}) tesselator_add_cube_face(&t, face, 1, 2, 3, 2);
    ASSERT_EQ(t.quad_count, 8u);
    const auto* v = static_cast<const float*>(t.vertices);
    for (int q = 0; q < 8; q++) {
        Quad quad{};
        for (int i = 0; i < 12; i++) quad.v[i] = static_cast<int>(v[q * 12 + i]);
        const int face = q < 6 ? q : 0;
        EXPECT_EQ(normal_of(quad), outward[face]) << "quad " << q;
        // Every vertex on the face's plane of the cube [1,3] x [2,4] x [3,5].
        const int axis = face / 2, plane = (face % 2 ? 3 : 1) + axis;
        for (int i = 0; i < 4; i++) EXPECT_EQ(quad.v[3 * i + axis], plane) << "quad " << q;
    }
    for (int i = 0; i < 12; i++) EXPECT_EQ(v[6 * 12 + i], v[i]) << "face 7 is face 0";
    EXPECT_EQ(tesselator_memory_bytes(&t), 128u * (48 + 16));
    tesselator_release(&t);
}

// ---- the matrix stack -------------------------------------------------------------------

TEST(MatrixStack, OverflowIsIgnoredAndUnderflowLeavesTheMatrix) {
    ASSERT_EQ(matrix_stack_size(), 0);
    mat4 m;
    for (int i = 0; i < 9; i++) {
        matrix_identity(m);
        matrix_translate(m, float(i), 0, 0);
        matrix_push(m); // the ninth is refused
    }
    EXPECT_EQ(matrix_stack_size(), 8);
    matrix_pop(m);
    EXPECT_EQ(m[3][0], 7.0f) << "the ninth pop's partner restores the eighth matrix";
    for (int i = 0; i < 7; i++) matrix_pop(m);
    EXPECT_EQ(m[3][0], 0.0f);
    matrix_translate(m, 5, 0, 0);
    matrix_pop(m);
    EXPECT_EQ(m[3][0], 5.0f) << "underflow leaves the target alone";
    EXPECT_EQ(matrix_stack_size(), 0);
}

TEST(MatrixStack, PointToTurnsPlusXAlongTheDirection) {
    const float dirs[][3] = {{1, 0, 0}, {0, 0, 1}, {-2, 0, 0}, {3, 4, 0}, {1, -1, 1}, {0, 1, 0}, {0, 0, 0}};
    for (const auto& d : dirs) {
        matrix_identity(matrix_model);
        matrix_point_to(d[0], d[1], d[2]);
        vec4 x_axis = {1, 0, 0, 0}, out;
        glm_mat4_mulv(matrix_model, x_axis, out);
        float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const float expected[3] = {len ? d[0] / len : 1, len ? d[1] / len : 0, len ? d[2] / len : 0};
        for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], expected[i], 1e-5f) << d[0] << "," << d[1] << "," << d[2];
    }
    matrix_identity(matrix_model);
}


// ---- real maps: what every job makes, pinned ------------------------------------------

// FNV-1a over what a job hands the main thread for every chunk of the
// program's map with the given flags: quads, layout, overview tile and height.
uint64_t build_checksum(int flags) {
    uint64_t h = 0xCBF29CE484222325ull;
    auto add = [&h](const void* data, size_t bytes) {
        for (size_t i = 0; i < bytes; i++) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001B3ull;
    };
    for (int i = 0; i < CHUNK_COUNT; i++) {
        ChunkMeshResult r;
        chunk_build(ChunkWorkItem{i % 32, i / 32, &chunk_grid[i], flags}, &r);
        add(&r.max_height, sizeof r.max_height);
        add(&r.faces, sizeof r.faces);
        add(&r.mesh.quad_count, sizeof r.mesh.quad_count);
        add(r.mesh.vertices, size_t(r.mesh.quad_count) * 24);
        add(r.mesh.colors, size_t(r.mesh.quad_count) * 16);
        add(r.overview_tile, CHUNK_TILE_PIXELS * sizeof(uint32_t));
        chunk_result_release(&r);
    }
    return h;
}

// Every block of layers z = 1, 3 .. 15 where x + y + z / 2 is even, each in a
// colour of its own: nearly every block shows all six faces.
void add_checkerboard_layers(VxlMap* map) {
    for (int z = 1; z <= 15; z += 2)
        for (int y = 0; y < 512; y++)
            for (int x = (y + z / 2) & 1; x < 512; x += 2)
                vxl_place(map, x, y, z, 0x204060u + static_cast<uint32_t>(x * 7 + y * 13 + z * 29) % 0x80);
}

// Faster meshers must make the same bytes: the jobs' output on the real maps
// and on a dense one, for every mesher, with and without SSE2, is what it
// was when these sums were taken.
TEST_F(ChunkQueues, JobsOnTheRealMapsMakeThePinnedMeshes) {
    struct Case {
        const char* map;
        bool checkerboard;
        uint64_t sums[3]; // BUILD_FLAGS order
    };
    const Case cases[] = {
        {"map-a.vxl", false, {0x0d18194882c677d8ull, 0x4b7a7296f475eb77ull, 0x495051e88f1f73acull}},
        {"map-b.vxl", false, {0x3ac30ce49b048fc1ull, 0xbef5e8b13958da9full, 0xf32392769d916dafull}},
        {"map-c.vxl", false, {0x312f84f28bf03d87ull, 0xb09a75ee3a738a37ull, 0x06118c91baa37645ull}},
        {"map-d.vxl", false, {0xfae28bf2ae389c53ull, 0x22806e4f912fb0ebull, 0x6b6083238d39d654ull}},
        {"map-c.vxl", true, {0x84bf473821c5137aull, 0x0cc151b963f8e25bull, 0x16e3457bc3a2f010ull}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = test_read_file(real_map_path(c.map));
        if (data.empty()) GTEST_SKIP() << "real maps not found under " << TARNWICK_SHARED_MAPS;
        ASSERT_EQ(map_replace(data.data(), data.size()), 1);
        if (c.checkerboard) add_checkerboard_layers(&map_vxl);
        for (int i = 0; i < 3; i++) {
            const uint64_t sum = build_checksum(BUILD_FLAGS[i]);
            EXPECT_EQ(sum, c.sums[i]) << c.map << (c.checkerboard ? " with the layers" : "") << ", flags "
                                      << BUILD_FLAGS[i];
        }
    }
}

} // namespace
