// The floating-structure search: the walk the client and server use beside
// the plain search (binary min-heap by height, HashTable of visited cells).
//   grounded/<map>: a cell under the top of the largest structure above the
//     grounded layers of map-c and map-d is dug; the cell above it is decided.
//   grounded/overhang: a 100 x 100 slab held by one pillar at a corner; the
//     far corner is dug and its neighbour decided (the walk crosses the slab).
//   floating/overhang: the pillar is cut under the slab: 10 000 cells float
//     and are collected.
#include "game/block_physics.h"
#include "test_files.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct Scene {
    VxlMap map{};
    int x = 0, y = 0, z = 0; // the cell decided
    bool ready = false;
};

// The top cell of the largest structure of cells above the grounded layers,
// with a cell of the structure right under it, which is dug.
bool prepare_real(Scene* s, const char* name) {
    std::vector<uint8_t> bytes = test_read_file(std::string(TARNWICK_SHARED_MAPS) + "/" + name);
    if (bytes.empty() || !vxl_load(&s->map, 512, 512, 64, bytes.data(), bytes.size())) return false;
    std::vector<uint8_t> seen(512 * 512 * 64, 0);
    auto index = [](int x, int y, int z) { return size_t(z) << 18 | size_t(y) << 9 | size_t(x); };
    size_t best = 0;
    std::vector<uint32_t> stack;
    for (int z = 0; z < BLOCK_GROUNDED_Z; z++) {
        for (int y = 0; y < 512; y++) {
            for (int x = 0; x < 512; x++) {
                if (seen[index(x, y, z)] || !vxl_solid_at(&s->map, x, y, z)) continue;
                size_t size = 0;
                int top[3] = {x, y, z};
                stack.assign(1, block_cell(x, y, z));
                seen[index(x, y, z)] = 1;
                while (!stack.empty()) {
                    uint32_t c = stack.back();
                    stack.pop_back();
                    size++;
                    int cx = block_cell_x(c), cy = block_cell_y(c), cz = block_cell_z(c);
                    const int n[6][3] = {{cx + 1, cy, cz}, {cx - 1, cy, cz}, {cx, cy + 1, cz},
                                         {cx, cy - 1, cz}, {cx, cy, cz + 1}, {cx, cy, cz - 1}};
                    for (const auto& v : n) {
                        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= 512 || v[1] >= 512 ||
                            v[2] >= BLOCK_GROUNDED_Z || seen[index(v[0], v[1], v[2])] ||
                            !vxl_solid_at(&s->map, v[0], v[1], v[2]))
                            continue;
                        seen[index(v[0], v[1], v[2])] = 1;
                        stack.push_back(block_cell(v[0], v[1], v[2]));
                    }
                }
                // z grows downward: the first cell met in this scan is the structure's top.
                if (size > best && top[2] + 2 < BLOCK_GROUNDED_Z && vxl_solid_at(&s->map, x, y, z + 1)) {
                    best = size;
                    s->x = top[0], s->y = top[1], s->z = top[2];
                }
            }
        }
    }
    if (best == 0) return false;
    vxl_dig(&s->map, s->x, s->y, s->z + 1);
    return true;
}

// A slab at depth 40 over x, y in [100, 200), resting on a pillar under its
// corner (100, 100).
void prepare_overhang(Scene* s, bool cut_pillar) {
    vxl_load(&s->map, 512, 512, 64, nullptr, 0);
    for (int x = 100; x < 200; x++)
        for (int y = 100; y < 200; y++) vxl_place(&s->map, x, y, 40, 0x777777);
    for (int z = 41; z < 63; z++) vxl_place(&s->map, 100, 100, z, 0x777777);
    if (cut_pillar) {
        vxl_dig(&s->map, 100, 100, 41);
        s->x = 100, s->y = 100, s->z = 40;
    } else {
        vxl_dig(&s->map, 199, 199, 40);
        s->x = 198, s->y = 199, s->z = 40;
    }
}

Scene* scene(int which) {
    static Scene scenes[4];
    Scene* s = &scenes[which];
    if (!s->ready) {
        s->ready = which == 0 ? prepare_real(s, "map-c.vxl") : which == 1 ? prepare_real(s, "map-d.vxl") : true;
        if (which >= 2) prepare_overhang(s, which == 3);
    }
    return s;
}

const char* const SCENE_NAMES[] = {"map-c", "map-d", "overhang", "overhang"};

void BM_walk(benchmark::State& state) {
    Scene* s = scene(int(state.range(0)));
    if (!s->ready) return state.SkipWithError("real maps not found");
    FloatingSearch search;
    bool floating = false;
    for (auto _ : state) {
        floating = block_floating(&s->map, s->x, s->y, s->z, &search);
        benchmark::DoNotOptimize(floating);
    }
    state.SetLabel(std::string(SCENE_NAMES[state.range(0)]) + (floating ? ": floats, " : ": grounded, ") +
                   std::to_string(search.cells.size()) + " cells");
}

void BM_reference(benchmark::State& state) {
    Scene* s = scene(int(state.range(0)));
    if (!s->ready) return state.SkipWithError("real maps not found");
    std::vector<uint32_t> cells;
    bool floating = false;
    for (auto _ : state) {
        floating = block_floating_reference(&s->map, s->x, s->y, s->z, &cells);
        benchmark::DoNotOptimize(floating);
    }
    state.SetLabel(std::string(SCENE_NAMES[state.range(0)]) + (floating ? ": floats" : ": grounded"));
}

BENCHMARK(BM_walk)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_reference)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

} // namespace
