// Loading, saving and chunk copies of the map store on the real maps, and a
// straightforward loader that sets voxel by voxel, for comparison.
//
// Every benchmark runs 10 repetitions and reports mean, median, stddev and cv;
// the store_bytes counter of BM_vxl_load is the memory the loaded map holds.
// BM_vxl_load replaces a map as the client does (release, then load), so the
// load reuses the block the release kept; BM_vxl_load_cold frees that block
// each time.
#include "vxl.h"
#include "vxl_internal.h"
#include "vxl_reference.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char* const MAPS[] = {"map-a.vxl", "map-b.vxl", "map-c.vxl", "map-d.vxl"};
constexpr uint32_t SIZE = 512, DEPTH = 64;

// The map files' bytes, read once; empty when the file is absent.
const std::vector<uint8_t>& map_bytes(const std::string& name) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    std::vector<uint8_t>& data = cache[name];
    std::string path = std::string(TARNWICK_SHARED_MAPS) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return data;
}

bool same_store(const VxlMap& a, const VxlMap& b) {
    size_t words = (size_t(a.width) * a.height * a.depth + 31) / 32;
    if (std::memcmp(a.solid_bits, b.solid_bits, words * 4)) return false;
    for (size_t i = 0; i < size_t((a.width + 15) / 16) * ((a.height + 15) / 16); i++) {
        if (a.chunks[i].count != b.chunks[i].count) return false;
        if (std::memcmp(a.chunks[i].items, b.chunks[i].items, a.chunks[i].count * sizeof(VxlEntry))) return false;
    }
    return true;
}

// ---- benchmarks ------------------------------------------------------------------

bool have(benchmark::State& state, const std::vector<uint8_t>& data, const char* name) {
    if (!data.empty()) return true;
    state.SkipWithError((std::string("no real map ") + TARNWICK_SHARED_MAPS + "/" + name).c_str());
    return false;
}

// How a run of loads gets its memory and threads.
enum class Loads {
    REUSED,     // release, then load, as the client replaces a map: the block the release keeps is reused
    ONE_THREAD, // the same on the calling thread alone, without helper threads (a single-core machine)
    FRESH,      // the kept block is freed every time, so every load pays for new pages as a first load does
};

void run_loads(benchmark::State& state, const char* name, Loads kind) {
    const std::vector<uint8_t>& data = map_bytes(name);
    if (!have(state, data, name)) return;
    size_t bytes = 0;
    for (auto _ : state) {
        VxlMap map{};
        int ok = kind == Loads::ONE_THREAD ? vxl_load_helped(&map, SIZE, SIZE, DEPTH, data.data(), data.size(), 0)
                                           : vxl_load(&map, SIZE, SIZE, DEPTH, data.data(), data.size());
        if (ok != 1) {
            state.SkipWithError("vxl_load failed");
            vxl_release(&map);
            return;
        }
        if (kind == Loads::REUSED) bytes = vxl_memory_bytes(&map);
        vxl_release(&map);
        if (kind == Loads::FRESH) vxl_drop_spare_block();
    }
    if (kind == Loads::REUSED) state.counters["store_bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

void BM_vxl_load(benchmark::State& state, const char* name) { run_loads(state, name, Loads::REUSED); }
void BM_vxl_load_one_thread(benchmark::State& state, const char* name) { run_loads(state, name, Loads::ONE_THREAD); }
void BM_vxl_load_cold(benchmark::State& state, const char* name) { run_loads(state, name, Loads::FRESH); }

void BM_reference_load(benchmark::State& state, const char* name) {
    const std::vector<uint8_t>& data = map_bytes(name);
    if (!have(state, data, name)) return;
    {
        // The comparison only means something if both give the same store.
        VxlMap ours{}, ref{};
        vxl_load(&ours, SIZE, SIZE, DEPTH, data.data(), data.size());
        int ok = vxl_reference_load(&ref, SIZE, SIZE, DEPTH, data.data(), data.size());
        bool same = ok && same_store(ours, ref);
        vxl_release(&ours);
        vxl_reference_release(&ref);
        if (!same) {
            state.SkipWithError("the reference loader disagrees with vxl_load");
            return;
        }
    }
    for (auto _ : state) {
        VxlMap map{};
        vxl_reference_load(&map, SIZE, SIZE, DEPTH, data.data(), data.size());
        vxl_reference_release(&map);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

struct Loaded {
    VxlMap map{};
    bool ok = false;
    explicit Loaded(const std::vector<uint8_t>& data) {
        ok = !data.empty() && vxl_load(&map, SIZE, SIZE, DEPTH, data.data(), data.size()) == 1;
    }
    ~Loaded() { vxl_release(&map); }
};

void BM_vxl_encode(benchmark::State& state, const char* name) {
    const std::vector<uint8_t>& data = map_bytes(name);
    if (!have(state, data, name)) return;
    Loaded m(data);
    std::vector<uint8_t> out;
    out.reserve(data.size() * 2);
    size_t total = 0;
    for (auto _ : state) {
        out.clear();
        total = vxl_encode(
            &m.map,
            [](const uint8_t* b, size_t n, void* u) {
                auto* v = static_cast<std::vector<uint8_t>*>(u);
                v->insert(v->end(), b, b + n);
            },
            &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["blob_bytes"] = double(total);
    state.SetBytesProcessed(int64_t(state.iterations() * total));
}

void BM_vxl_save_file(benchmark::State& state, const char* name) {
    const std::vector<uint8_t>& data = map_bytes(name);
    if (!have(state, data, name)) return;
    Loaded m(data);
    std::string path = "/tmp/bench_vxl_" + std::to_string(::getpid()) + ".vxl";
    size_t total = 0;
    for (auto _ : state) total = vxl_save(&m.map, path.c_str());
    std::remove(path.c_str());
    if (!total) state.SkipWithError("vxl_save wrote nothing");
    state.SetBytesProcessed(int64_t(state.iterations() * total));
}

// One meshing job's snapshot: the whole bit array and one chunk, then freed.
void BM_vxl_chunk_copy(benchmark::State& state, const char* name) {
    const std::vector<uint8_t>& data = map_bytes(name);
    if (!have(state, data, name)) return;
    Loaded m(data);
    uint32_t i = 0;
    for (auto _ : state) {
        VxlChunkCopy copy{};
        vxl_chunk_copy(&m.map, &copy, (i * 16) % SIZE, (i * 16 / SIZE * 16) % SIZE);
        benchmark::DoNotOptimize(copy.items);
        vxl_chunk_copy_release(&copy);
        i++;
    }
}

using Bench = void (*)(benchmark::State&, const char*);

const int registered = [] {
    const std::pair<const char*, Bench> benches[] = {
        {"BM_vxl_load/", BM_vxl_load},           {"BM_vxl_load_cold/", BM_vxl_load_cold},
        {"BM_vxl_load_one_thread/", BM_vxl_load_one_thread},
        {"BM_reference_load/", BM_reference_load},
        {"BM_vxl_encode/", BM_vxl_encode},       {"BM_vxl_save_file/", BM_vxl_save_file},
        {"BM_vxl_chunk_copy/", BM_vxl_chunk_copy},
    };
    for (const auto& [label, fn] : benches)
        for (const char* name : MAPS) {
            std::string n = name;
            benchmark::RegisterBenchmark((label + n.substr(0, n.size() - 4)).c_str(), fn, name)
                ->Unit(benchmark::kMicrosecond)
                ->Repetitions(10)
                ->ReportAggregatesOnly(true);
        }
    return 0;
}();

} // namespace
