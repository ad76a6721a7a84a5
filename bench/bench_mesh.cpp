// Chunk meshing on the real maps: each mesher over all 1024 chunks of a map
// (per-chunk time, quads per second), and a full rebuild through the worker
// pool from chunk_rebuild_all to the last result taken, with per-job region
// snapshots and, side by side, with whole-map copies, with every mesher, on
// the real maps and on a dense one (map-c with 8 floating checkerboard layers).
#include "base/config.h"
#include "bench_maps.h"
#include "render/chunk.h"
#include "world/map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The last one is map-c with the checkerboard layers.
const char* const MAPS[] = {"map-a.vxl", "map-b.vxl", "map-c.vxl", "map-d.vxl", "map-c.vxl+checkerboard"};
constexpr int DENSE = 4;

// Loads map `index` into the program's map unless it is there already.
bool use_map(benchmark::State& state, int index) {
    static int loaded = -1;
    if (loaded == index) return true;
    if (!bench_place_map(index == DENSE ? "map-c.vxl" : MAPS[index], index == DENSE)) {
        state.SkipWithError("real maps not found");
        return false;
    }
    loaded = index;
    return true;
}

enum Mesher { SIMPLE, SIMPLE_AO, GREEDY };

// Each mesher over every chunk of a map, from snapshots taken beforehand; a
// fresh Tesselator per chunk as a worker makes it.
void BM_mesh(benchmark::State& state) {
    const int map_index = static_cast<int>(state.range(0));
    const Mesher mesher = static_cast<Mesher>(state.range(1));
    if (!use_map(state, map_index)) return;
    std::vector<ChunkSnapshot> snapshots(CHUNK_COUNT);
    for (int i = 0; i < CHUNK_COUNT; i++) chunk_snapshot_from(&snapshots[i], &map_vxl, i % 32, i / 32);

    uint64_t quads = 0, mesh_bytes = 0, entries = 0;
    for (const ChunkSnapshot& s : snapshots) entries += s.entries.size();
    for (auto _ : state) {
        quads = 0;
        mesh_bytes = 0;
        for (const ChunkSnapshot& s : snapshots) {
            Tesselator t;
            tesselator_create(&t, 0);
            int h =
                mesher == GREEDY ? chunk_mesh_greedy(&s, &t) : chunk_mesh_simple(&s, &t, mesher == SIMPLE_AO);
            benchmark::DoNotOptimize(h);
            quads += t.quad_count;
            mesh_bytes += tesselator_memory_bytes(&t);
            tesselator_release(&t);
        }
    }
    state.SetLabel(std::string(MAPS[map_index]) + (mesher == SIMPLE      ? " simple"
                                                   : mesher == SIMPLE_AO ? " simple+ao"
                                                                         : " greedy"));
    state.counters["quads"] = static_cast<double>(quads);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["quads/s"] =
        benchmark::Counter(static_cast<double>(quads), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["s/chunk"] = benchmark::Counter(
        CHUNK_COUNT, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // GL memory of the map's meshes: 4 vertices of 6 coordinate and 4 colour bytes a quad.
    state.counters["gl_MiB"] = static_cast<double>(quads) * 40 / (1 << 20);
    state.counters["cpu_MiB"] = static_cast<double>(mesh_bytes) / (1 << 20);
}
BENCHMARK(BM_mesh)->ArgsProduct({{0, 1, 2, 3}, {SIMPLE, SIMPLE_AO, GREEDY}})->Unit(benchmark::kMillisecond);

// The pool, started once: as many workers as the client starts.
int start_pool() {
    static int workers = 0;
    if (workers) return workers;
    settings_defaults(&settings);
    chunk_init_state();
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    workers = chunk_worker_count(processors > 0 ? static_cast<int>(processors) : 1);
    chunk_workers_start(workers);
    return workers;
}

// Runs one full rebuild of the loaded map through the pool and takes all its
// results; returns the seconds from chunk_rebuild_all to the last result.
// The results' quads (newest per chunk) go to *quads.
double rebuild_once(std::vector<ChunkMeshResult>& results, uint64_t* quads) {
    auto start = std::chrono::steady_clock::now();
    chunk_rebuild_all();
    // Taken as the client's frame takes them: whatever has arrived, without
    // ever waiting in queue_pop, so no worker pays for waking this thread.
    // Between looks at the queue this thread stays off its mutex for 20 us
    // (a frame's look comes every few milliseconds).
    for (size_t taken = 0; taken < results.size();) {
        int32_t ready = queue_count(&chunk_result_queue);
        if (ready == 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
            continue;
        }
        for (int32_t i = 0; i < ready && taken < results.size(); i++)
            queue_pop(&chunk_result_queue, &results[taken++]);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<uint32_t> newest(CHUNK_COUNT, 0);
    for (const ChunkMeshResult& r : results) newest[r.chunk - chunk_grid] = r.mesh.quad_count;
    *quads = 0;
    for (uint32_t q : newest) *quads += q;
    for (ChunkMeshResult& r : results) chunk_result_release(&r);
    return seconds;
}

constexpr int REBUILD_JOBS = CHUNK_REBUILD_JOBS;

const char* mesher_name(Mesher m) {
    return m == SIMPLE ? "simple" : m == SIMPLE_AO ? "simple+ao" : "greedy";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A whole map rebuilt by the pool with region snapshots, per mesher.
void BM_rebuild(benchmark::State& state) {
    const int map_index = static_cast<int>(state.range(0));
    const Mesher mesher = static_cast<Mesher>(state.range(1));
    if (!use_map(state, map_index)) return;
    const int workers = start_pool();
    settings.ambient_occlusion = mesher == SIMPLE_AO;
    settings.greedy_meshing = mesher == GREEDY;
    chunk_copy_mode = CHUNK_COPY_REGION;
    std::vector<ChunkMeshResult> results(REBUILD_JOBS);
    uint64_t quads = 0;
    for (auto _ : state) state.SetIterationTime(rebuild_once(results, &quads));
    settings.ambient_occlusion = settings.greedy_meshing = 0;
    state.SetLabel(std::string(MAPS[map_index]) + " " + mesher_name(mesher) + ", " + std::to_string(workers) +
                   " workers");
    state.counters["quads"] = static_cast<double>(quads);
    state.counters["gl_MiB"] = static_cast<double>(quads) * 40 / (1 << 20);
}
BENCHMARK(BM_rebuild)
    ->ArgsProduct({{0, 1, 2, 3, DENSE}, {SIMPLE, SIMPLE_AO, GREEDY}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The same rebuild with region snapshots and with whole-map copies per job,
// alternating in every iteration so both see the same load on the machine.
// The time is the region run's; the counters are both runs' medians and
// their ratio.
void BM_rebuild_region_vs_whole_map(benchmark::State& state) {
    const int map_index = static_cast<int>(state.range(0));
    const Mesher mesher = static_cast<Mesher>(state.range(1));
    if (!use_map(state, map_index)) return;
    const int workers = start_pool();
    settings.ambient_occlusion = mesher == SIMPLE_AO;
    settings.greedy_meshing = mesher == GREEDY;
    std::vector<ChunkMeshResult> results(REBUILD_JOBS);
    std::vector<double> region, whole;
    uint64_t quads = 0, whole_quads = 0;
    for (auto _ : state) {
        chunk_copy_mode = CHUNK_COPY_REGION;
        region.push_back(rebuild_once(results, &quads));
        state.SetIterationTime(region.back());
        chunk_copy_mode = CHUNK_COPY_WHOLE_MAP;
        whole.push_back(rebuild_once(results, &whole_quads));
    }
    chunk_copy_mode = CHUNK_COPY_REGION;
    settings.ambient_occlusion = settings.greedy_meshing = 0;
    if (quads != whole_quads) state.SkipWithError("the two copies gave different meshes");
    state.SetLabel(std::string(MAPS[map_index]) + " " + mesher_name(mesher) + ", " + std::to_string(workers) +
                   " workers");
    state.counters["quads"] = static_cast<double>(quads);
    state.counters["region_ms"] = median(region) * 1e3;
    state.counters["whole_map_ms"] = median(whole) * 1e3;
    state.counters["speedup"] = median(whole) / median(region);
}
BENCHMARK(BM_rebuild_region_vs_whole_map)
    ->ArgsProduct({{0, 1, 2, 3, DENSE}, {SIMPLE, SIMPLE_AO, GREEDY}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// One worker's jobs done in a row: snapshot, mesher and overview tile of every
// chunk, without the pool.
void BM_build_jobs(benchmark::State& state) {
    const int map_index = static_cast<int>(state.range(0));
    const Mesher mesher = static_cast<Mesher>(state.range(1));
    if (!use_map(state, map_index)) return;
    start_pool();
    chunk_mesh_memory_rebuilding(); // the results' blocks are kept between iterations, as in a rebuild
    const int32_t flags = mesher == SIMPLE_AO ? CHUNK_MESH_AMBIENT_OCCLUSION : mesher == GREEDY ? CHUNK_MESH_GREEDY : 0;
    std::vector<ChunkMeshResult> results(CHUNK_COUNT);
    for (auto _ : state) {
        for (int i = 0; i < CHUNK_COUNT; i++)
            chunk_build(ChunkWorkItem{i % 32, i / 32, &chunk_grid[i], flags}, &results[i]);
        state.PauseTiming();
        for (ChunkMeshResult& r : results) chunk_result_release(&r);
        state.ResumeTiming();
    }
    state.SetLabel(std::string(MAPS[map_index]) + " " + mesher_name(mesher));
    state.counters["s/chunk"] = benchmark::Counter(
        CHUNK_COUNT, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_build_jobs)
    ->ArgsProduct({{0, 1, 2, 3, DENSE}, {SIMPLE, SIMPLE_AO, GREEDY}})
    ->Unit(benchmark::kMillisecond);

} // namespace
