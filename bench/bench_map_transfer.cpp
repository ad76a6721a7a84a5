// From the last byte of a map download to the map in place: the end of the
// state packet inflates the collected stream, loads it into the store and
// queues every chunk for meshing.
// One benchmark per real map; the stream is what a server sends (zlib, level 6).
#include "base/log.h"
#include "game/gamestate.h"
#include "net/map_transfer.h"
#include "packets.h"
#include "render/chunk.h"
#include "test_files.h"
#include "world/map.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> compress(const std::vector<uint8_t>& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// The download up to its last byte, in pieces of the size servers use.
void receive(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> start;
    packet_encode(PacketMapStart{static_cast<uint32_t>(stream.size()), false, 0, {}}, start);
    read_PacketMapStart(start.data() + 1, start.size() - 1);
    for (size_t at = 0; at < stream.size(); at += 8192)
        read_PacketMapChunk(stream.data() + at, std::min<size_t>(8192, stream.size() - at));
}

void BM_map_transfer_finish(benchmark::State& state, const char* name) {
    std::vector<uint8_t> vxl = test_read_file(std::string(TARNWICK_SHARED_MAPS) + "/" + name);
    if (vxl.empty()) {
        state.SkipWithError("real maps not found");
        return;
    }
    log_level = LOG_WARN; // each install logs the map's size
    chunk_init_state(); // installing queues every chunk for meshing
    map_init();
    std::vector<uint8_t> stream = compress(vxl);
    for (auto _ : state) {
        state.PauseTiming();
        receive(stream);
        state.ResumeTiming();
        map_transfer_finish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * vxl.size()));
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
}

BENCHMARK_CAPTURE(BM_map_transfer_finish, map_a, "map-a.vxl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_transfer_finish, map_b, "map-b.vxl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_transfer_finish, map_c, "map-c.vxl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_map_transfer_finish, map_d, "map-d.vxl")->Unit(benchmark::kMillisecond);

} // namespace
