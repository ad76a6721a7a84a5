// Per-query cost of the locked block access, on a real map when one is available.
#include "world/map.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// False both when the file cannot be opened and when map_replace does not return 1; the caller
// treats the two alike.
bool load_real_map() {
    std::string path = std::string(TARNWICK_SHARED_MAPS) + "/map-c.vxl";
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    fclose(f);
    return map_replace(data.data(), data.size()) == 1;
}

struct Query {
    int x, y, z;
};

std::vector<Query> make_queries() {
    // The fixed seed gives each benchmark here the same positions in the same order, so their
    // times compare.
    std::mt19937 rng(7);
    std::vector<Query> queries(4096);
    for (Query& q : queries)
        q = {static_cast<int>(rng() % 512), static_cast<int>(rng() % 64), static_cast<int>(rng() % 512)};
    return queries;
}

void set_up(benchmark::State& state) {
    // Shared by the three benchmarks: the first to run loads the map before its timed loop, and a
    // failed load is not retried.
    static bool ready = false;
    if (ready) return;
    map_init();
    if (!load_real_map()) state.SetLabel("flat map (real maps not found)");
    ready = true;
}

void BM_map_is_solid(benchmark::State& state) {
    set_up(state);
    std::vector<Query> queries = make_queries();
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index because 4096 is a power of two: i = 4096 reads query 0 again.
        const Query& q = queries[i++ & 4095];
        // Height goes last here, unlike in map_get.
        benchmark::DoNotOptimize(map_is_solid(q.x, q.z, q.y));
    }
}
BENCHMARK(BM_map_is_solid);

void BM_map_get(benchmark::State& state) {
    set_up(state);
    std::vector<Query> queries = make_queries();
    size_t i = 0;
    for (auto _ : state) {
        const Query& q = queries[i++ & 4095];
        benchmark::DoNotOptimize(map_get(q.x, q.y, q.z));
    }
}
BENCHMARK(BM_map_get);

// A player-sized box, as the movement physics asks every step.
void BM_map_box_collides(benchmark::State& state) {
    set_up(state);
    std::vector<Query> queries = make_queries();
    size_t i = 0;
    for (auto _ : state) {
        const Query& q = queries[i++ & 4095];
        // For q = (10, 20, 10) the box spans 9.85 to 10.75 sideways and 20.2 to 22.9 in height,
        // touching 2 x 3 x 2 cells; at q.x = 0 it starts at -0.15, off the map.
        float x = q.x + 0.3f, y = q.y + 0.2f, z = q.z + 0.3f;
        benchmark::DoNotOptimize(map_box_collides(x - 0.45f, y, z - 0.45f, x + 0.45f, y + 2.7f, z + 0.45f));
    }
}
BENCHMARK(BM_map_box_collides);

} // namespace
