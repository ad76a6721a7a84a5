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

// ---- the voxel-by-voxel loader ---------------------------------------------------

void ref_push(VxlChunk* c, uint32_t key, uint32_t color) {
    if (c->count == c->capacity) {
        c->capacity *= 2;
        c->items = static_cast<VxlEntry*>(std::realloc(c->items, c->capacity * sizeof(VxlEntry)));
    }
    c->items[c->count++] = {key, color};
}

VxlChunk* ref_chunk(VxlMap* m, uint32_t x, uint32_t y) { return &m->chunks[(y / 16) * ((m->width + 15) / 16) + x / 16]; }

bool ref_bit(const VxlMap* m, uint32_t x, uint32_t y, uint32_t z) {
    size_t i = z + size_t(m->depth) * (x + size_t(y) * m->width);
    return (m->solid_bits[i / 32] >> (i % 32)) & 1;
}

void ref_insert_absent(VxlMap* m, uint32_t x, uint32_t y, uint32_t z) {
    VxlChunk* c = ref_chunk(m, x, y);
    uint32_t key = vxl_key(x, y, z), lo = 0, hi = c->count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (c->items[mid].key < key) lo = mid + 1;
        else hi = mid;
    }
    if (lo < c->count && c->items[lo].key == key) return;
    if (c->count == c->capacity) {
        c->capacity *= 2;
        c->items = static_cast<VxlEntry*>(std::realloc(c->items, c->capacity * sizeof(VxlEntry)));
    }
    std::memmove(&c->items[lo + 1], &c->items[lo], (c->count - lo) * sizeof(VxlEntry));
    c->items[lo] = {key, VXL_DEFAULT_COLOR};
    c->count++;
}

uint32_t ref_word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Same result as vxl_load on well-formed data; reads each voxel's state and sets
// its bit one at a time, appends entry by entry, and tests the edges voxel by voxel.
int reference_load(VxlMap* m, uint32_t w, uint32_t h, uint32_t d, const uint8_t* data, size_t len) {
    m->width = w, m->height = h, m->depth = d, m->open_streams = 0;
    size_t chunks = size_t((w + 15) / 16) * ((h + 15) / 16);
    m->chunks = static_cast<VxlChunk*>(std::malloc(chunks * sizeof(VxlChunk)));
    for (size_t i = 0; i < chunks; i++)
        m->chunks[i] = {static_cast<VxlEntry*>(std::malloc(512 * sizeof(VxlEntry))), 512, 0};
    m->solid_bits = static_cast<uint32_t*>(std::calloc((size_t(w) * h * d + 31) / 32, 4));
    size_t off = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            bool air[256] = {};
            VxlChunk* c = ref_chunk(m, x, y);
            for (;;) {
                if (off + 4 > len) return 0;
                const uint8_t* s = data + off;
                uint32_t n = s[0], top = s[1], end = s[2], a = s[3];
                if (off + (n ? 4 * n : 4 * (end - top + 2)) > len) return 0;
                for (uint32_t z = a; z < top; z++) air[z] = true;
                for (uint32_t z = top; z <= end; z++) ref_push(c, vxl_key(x, y, z), ref_word(s + 4 + 4 * (z - top)));
                if (!n) {
                    off += 4 * (end - top + 2);
                    break;
                }
                off += 4 * n;
                if (off + 4 > len) return 0;
                int k = int(n) - 2 - int(end - top);
                uint32_t next_a = data[off + 3];
                if (k > 0 && uint32_t(k) <= next_a)
                    for (int i = 0; i < k; i++)
                        ref_push(c, vxl_key(x, y, next_a - k + i), ref_word(s + 4 + 4 * (end - top + 1 + i)));
            }
            for (uint32_t z = 0; z < d; z++)
                if (!air[z]) {
                    size_t i = z + size_t(d) * (x + size_t(y) * w);
                    m->solid_bits[i / 32] |= 1u << (i % 32);
                }
        }
    auto pair = [&](uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2, uint32_t z) {
        bool a = ref_bit(m, x1, y1, z), b = ref_bit(m, x2, y2, z);
        if (a && !b) ref_insert_absent(m, x1, y1, z);
        else if (!a && b) ref_insert_absent(m, x2, y2, z);
    };
    for (uint32_t z = 0; z < d; z++) {
        for (uint32_t x = 0; x < w; x++) pair(x, 0, x, h - 1, z);
        for (uint32_t y = 0; y < h; y++) pair(0, y, w - 1, y, z);
    }
    return 1;
}

void reference_release(VxlMap* m) {
    for (size_t i = 0; i < size_t((m->width + 15) / 16) * ((m->height + 15) / 16); i++) std::free(m->chunks[i].items);
    std::free(m->chunks);
    std::free(m->solid_bits);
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

void BM_vxl_load(benchmark::State& state, const char* name) {
    const std::vector<uint8_t>& data = map_bytes(name);
    if (!have(state, data, name)) return;
    size_t bytes = 0;
    for (auto _ : state) {
        VxlMap map{};
        if (vxl_load(&map, SIZE, SIZE, DEPTH, data.data(), data.size()) != 1) {
            state.SkipWithError("vxl_load failed");
            vxl_release(&map);
            return;
        }
        bytes = vxl_memory_bytes(&map);
        vxl_release(&map);
    }
    state.counters["store_bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

// vxl_load from fresh memory: the block the release keeps for the next load
// is freed every time, so every load pays for new pages as a first load does.
void BM_vxl_load_cold(benchmark::State& state, const char* name) {
    const std::vector<uint8_t>& data = map_bytes(name);
    if (!have(state, data, name)) return;
    for (auto _ : state) {
        VxlMap map{};
        if (vxl_load(&map, SIZE, SIZE, DEPTH, data.data(), data.size()) != 1) {
            state.SkipWithError("vxl_load failed");
            vxl_release(&map);
            return;
        }
        vxl_release(&map);
        vxl_drop_spare_block();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

void BM_reference_load(benchmark::State& state, const char* name) {
    const std::vector<uint8_t>& data = map_bytes(name);
    if (!have(state, data, name)) return;
    {
        // The comparison only means something if both give the same store.
        VxlMap ours{}, ref{};
        vxl_load(&ours, SIZE, SIZE, DEPTH, data.data(), data.size());
        int ok = reference_load(&ref, SIZE, SIZE, DEPTH, data.data(), data.size());
        bool same = ok && same_store(ours, ref);
        vxl_release(&ours);
        reference_release(&ref);
        if (!same) {
            state.SkipWithError("the reference loader disagrees with vxl_load");
            return;
        }
    }
    for (auto _ : state) {
        VxlMap map{};
        reference_load(&map, SIZE, SIZE, DEPTH, data.data(), data.size());
        reference_release(&map);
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
