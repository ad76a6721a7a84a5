// From the last byte of a map download to the map in place: the last piece
// is inflated (every piece is, as it arrives), then the end of the state
// packet loads the map into the store and queues every chunk for meshing.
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

constexpr size_t PIECE = 8192; // what servers send

size_t last_piece_at(const std::vector<uint8_t>& stream) { return (stream.size() - 1) / PIECE * PIECE; }

// The download up to its last piece.
void receive_all_but_last(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> start;
    packet_encode(PacketMapStart{static_cast<uint32_t>(stream.size()), false, 0, {}}, start);
    read_PacketMapStart(start.data() + 1, start.size() - 1);
    for (size_t at = 0; at < last_piece_at(stream); at += PIECE) read_PacketMapChunk(stream.data() + at, PIECE);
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
    const size_t last = last_piece_at(stream);
    for (auto _ : state) {
        state.PauseTiming();
        receive_all_but_last(stream);
        state.ResumeTiming();
        read_PacketMapChunk(stream.data() + last, stream.size() - last);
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
