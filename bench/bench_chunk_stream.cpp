// The client under a server that streams map chunks at 10 MiB/s.
//
// A well-behaved ENet sender keeps at most its reliable window (about 64 KiB)
// in flight, so against a client that services once a frame it cannot reach
// such a rate. The sender here is an ENet host on its own thread that sends
// the map packets unsequenced, which ENet neither windows nor (with the
// throttle held open) drops, paced to the rate, and sends a small reliable
// keep-alive every 25 ms whose acknowledgement it times through the packet's
// free callback (ENet frees a reliable packet when the peer acknowledges it).
//
// The client runs its frame as the main loop does, GL left out: network_update
// (dispatch, the map transfer, the movement packets), chunk_queue_dirty, the
// meshing pool at work, and the finished meshes taken off their queue; then it
// waits for the next 1/60 s like a synchronised swap. Every frame's duration is
// recorded. The benchmark's time is the longest frame.
//
//   frame_max_ms, frame_p99_ms   the longest and the 99th-percentile frame
//   install_max_ms               the longest state packet (the map's install)
//   answered                     keep-alives acknowledged within 250 ms
//   sent_MiB_s, read_MiB_s       the rate the sender reached and the client read
//
// Streams: "maps" sends map-c as a map change again and again (start, 1 KiB
// pieces, state: about eight installs a second); "endless" sends one download
// of map-c repeated 30 times (124 MB inflated) before its state packet, so the
// client inflates all the time. The variants compare the client as it is, the
// client with its per-frame read budget lifted, and the old way of collecting
// the whole stream and inflating it at the end (recreated below: the buffer
// grown in 1 MiB steps, each inflate retried from the start with 1 MiB more).
#include "base/log.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/events.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "packets.h"
#include "render/chunk.h"
#include "test_files.h"
#include "world/map.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double RATE = 10.0 * (1 << 20);       // bytes a second
constexpr size_t PIECE = 1024;                  // map bytes a chunk packet: one datagram
constexpr auto STREAM_TIME = std::chrono::seconds(5);
constexpr auto KEEPALIVE_EVERY = std::chrono::milliseconds(25);
constexpr auto ANSWER_WITHIN = std::chrono::milliseconds(250);
constexpr auto FRAME = std::chrono::microseconds(16667);

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---------------------------------------------------------------- the streams

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

template <typename Packet> std::vector<uint8_t> encoded(const Packet& packet) {
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    return bytes;
}

// One cycle of what the server sends: the start, the pieces, the state.
std::vector<std::vector<uint8_t>> download(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> packets;
    packets.push_back(encoded(PacketMapStart{static_cast<uint32_t>(stream.size()), false, 0, {}}));
    for (size_t at = 0; at < stream.size(); at += PIECE) {
        std::vector<uint8_t> p{PACKET_MAP_CHUNK};
        p.insert(p.end(), stream.begin() + at, stream.begin() + std::min(at + PIECE, stream.size()));
        packets.push_back(std::move(p));
    }
    PacketStateData state{};
    snprintf(state.team_name[0], sizeof state.team_name[0], "Blue");
    snprintf(state.team_name[1], sizeof state.team_name[1], "Green");
    packets.push_back(encoded(state));
    return packets;
}

enum StreamKind { STREAM_MAPS, STREAM_ENDLESS };

const std::vector<std::vector<uint8_t>>* stream_packets(StreamKind kind) {
    static std::vector<std::vector<uint8_t>> cycles[2];
    std::vector<std::vector<uint8_t>>& cycle = cycles[kind];
    if (cycle.empty()) {
        std::vector<uint8_t> vxl = test_read_file(std::string(TARNWICK_SHARED_MAPS) + "/map-c.vxl");
        if (vxl.empty()) return nullptr;
        if (kind == STREAM_MAPS) {
            cycle = download(zlib_compress(vxl, 6));
        } else {
            std::vector<uint8_t> long_map;
            for (int i = 0; i < 30; i++) long_map.insert(long_map.end(), vxl.begin(), vxl.end());
            cycle = download(zlib_compress(long_map, 1));
        }
    }
    return &cycle;
}

// ---------------------------------------------------------------- the sender

struct Sender {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr; // the client, once connected
    const std::vector<std::vector<uint8_t>>* packets = nullptr;
    std::atomic<bool> streaming{false};
    std::atomic<bool> quit{false};
    std::thread thread;

    // Sender thread only until it is joined.
    std::vector<Clock::time_point> keepalive_sent;
    std::vector<Clock::time_point> keepalive_acked; // time_point{} until acknowledged
    size_t bytes_sent = 0;
    double stream_seconds = 0;
};

Sender* active_sender = nullptr;

void keepalive_freed(ENetPacket* packet) {
    Sender* s = active_sender;
    size_t i = reinterpret_cast<uintptr_t>(packet->userData);
    if (s && !s->quit && i < s->keepalive_acked.size()) s->keepalive_acked[i] = Clock::now();
}

// The client compresses what it sends with the range coder, so the sender must
// read that; it sends uncompressed, as compressing 10 MiB/s of deflate output
// would cost it more than the client.
size_t no_compress(void*, const ENetBuffer*, size_t, size_t, enet_uint8*, size_t) { return 0; }
size_t range_decompress(void* context, const enet_uint8* in, size_t in_length, enet_uint8* out, size_t limit) {
    return enet_range_coder_decompress(context, in, in_length, out, limit);
}

void send_keepalive(Sender* s) {
    // A version request: small, reliable, and answered by the client as well.
    ENetPacket* p = enet_packet_create(nullptr, 1, ENET_PACKET_FLAG_RELIABLE);
    p->data[0] = PACKET_VERSION_GET;
    p->userData = reinterpret_cast<void*>(static_cast<uintptr_t>(s->keepalive_sent.size()));
    p->freeCallback = keepalive_freed;
    s->keepalive_sent.push_back(Clock::now());
    s->keepalive_acked.push_back(Clock::time_point{});
    if (enet_peer_send(s->peer, 0, p) != 0) enet_packet_destroy(p);
}

void send_stream_packet(Sender* s, size_t index) {
    const std::vector<uint8_t>& bytes = (*s->packets)[index];
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_UNSEQUENCED);
    if (enet_peer_send(s->peer, 0, p) != 0) enet_packet_destroy(p);
    s->bytes_sent += bytes.size();
}

void service(Sender* s) {
    ENetEvent event;
    while (enet_host_service(s->host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            s->peer = event.peer;
            // The throttle would drop unreliable packets as the round trip
            // grows; held at its maximum it never does.
            enet_peer_throttle_configure(event.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                         ENET_PEER_PACKET_THROTTLE_SCALE, 0);
            enet_peer_timeout(event.peer, 0, 30000, 60000);
        } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(event.packet);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            s->peer = nullptr;
        }
    }
}

void sender_run(Sender* s) {
    size_t next = 0;
    Clock::time_point start{}, next_keepalive{};
    bool started = false;
    while (!s->quit) {
        service(s);
        if (s->streaming && s->peer) {
            if (!started) {
                started = true;
                start = next_keepalive = Clock::now();
            }
            const double due = RATE * seconds_since(start);
            while (static_cast<double>(s->bytes_sent) < due) {
                send_stream_packet(s, next);
                next = (next + 1) % s->packets->size();
            }
            if (Clock::now() >= next_keepalive) {
                send_keepalive(s);
                next_keepalive += KEEPALIVE_EVERY;
            }
            enet_host_flush(s->host);
        } else if (started && s->stream_seconds == 0) {
            s->stream_seconds = seconds_since(start);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool sender_start(Sender* s, const std::vector<std::vector<uint8_t>>* packets) {
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    s->host = enet_host_create(&address, 1, 1, 0, 0);
    if (!s->host) return false;
    ENetCompressor compressor{enet_range_coder_create(), no_compress, range_decompress, enet_range_coder_destroy};
    enet_host_compress(s->host, &compressor); // the host keeps a copy and destroys the context
    s->packets = packets;
    active_sender = s;
    s->thread = std::thread(sender_run, s);
    return true;
}

void sender_stop(Sender* s) {
    s->quit = true;
    s->thread.join();
    active_sender = nullptr;
    enet_host_destroy(s->host); // frees what was never acknowledged, uncounted
}

// ---------------------------------------------------------------- the old collect-then-inflate path

struct Collected {
    uint8_t* data = nullptr;
    size_t capacity = 0;
};
Collected collected;
PacketHandler state_reader = nullptr;

void old_map_start(const uint8_t* payload, size_t length) {
    PacketMapStart packet;
    if (!packet_decode(payload, length, packet)) return;
    free(collected.data);
    collected.capacity = MAP_TRANSFER_STEP;
    collected.data = static_cast<uint8_t*>(malloc(collected.capacity));
    gamestate.map_received = 0;
    gamestate.in_game = false;
    gamestate.map_loading = true;
    gamestate.map_from_cache = false;
    gamestate.map_size = packet.map_size;
    player_reset_all();
    camera.mode = CAMERA_OVERVIEW;
}

void old_map_chunk(const uint8_t* payload, size_t length) {
    if (!collected.data) return;
    size_t need = gamestate.map_received + length;
    if (need > collected.capacity) {
        while (collected.capacity < need) collected.capacity += MAP_TRANSFER_STEP;
        collected.data = static_cast<uint8_t*>(realloc(collected.data, collected.capacity));
    }
    memcpy(collected.data + gamestate.map_received, payload, length);
    gamestate.map_received = static_cast<uint32_t>(need);
}

void old_state(const uint8_t* payload, size_t length) {
    state_reader(payload, length); // the game state; the new transfer has nothing collected
    if (!collected.data) return;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t room = MAP_TRANSFER_STEP, out_length = 0;
    uint8_t* out = static_cast<uint8_t*>(malloc(room));
    libdeflate_result r;
    while ((r = libdeflate_zlib_decompress(d, collected.data, gamestate.map_received, out, room, &out_length)) ==
           LIBDEFLATE_INSUFFICIENT_SPACE) {
        room += MAP_TRANSFER_STEP;
        out = static_cast<uint8_t*>(realloc(out, room));
    }
    if (r == LIBDEFLATE_SUCCESS) {
        map_replace(out, out_length);
        chunk_rebuild_all();
    }
    free(out);
    libdeflate_free_decompressor(d);
    free(collected.data);
    collected = Collected{};
}

// ---------------------------------------------------------------- the client's frames

// The state packet ends a download and installs the map: the single largest
// piece of work the stream hands a frame, timed on its own.
PacketHandler timed_reader = nullptr;
double install_longest = 0;
void timed_state(const uint8_t* payload, size_t length) {
    Clock::time_point start = Clock::now();
    timed_reader(payload, length);
    install_longest = std::max(install_longest, seconds_since(start));
}

enum ClientVariant { CLIENT_AS_IS, CLIENT_NO_BUDGET, CLIENT_OLD_PATH };

void client_setup(ClientVariant variant) {
    static bool once = false;
    if (!once) {
        once = true;
        log_level = LOG_ERROR; // installs log their sizes, and "map holds data past its end" each endless cycle
        chunk_init_state();
        chunk_workers_start(chunk_worker_count(static_cast<int>(std::thread::hardware_concurrency())));
        map_init();
        network_init();
    }
    events_register(packet_handlers);
    network_frame_bytes = variant == CLIENT_NO_BUDGET ? SIZE_MAX : NETWORK_FRAME_BYTES;
    network_timeouts = NetworkTimeouts{2000, 200, 3000};
    if (variant == CLIENT_OLD_PATH) {
        state_reader = packet_handlers[PACKET_STATE_DATA];
        packet_handlers[PACKET_MAP_START] = old_map_start;
        packet_handlers[PACKET_MAP_CHUNK] = old_map_chunk;
        packet_handlers[PACKET_STATE_DATA] = old_state;
    }
    timed_reader = packet_handlers[PACKET_STATE_DATA];
    packet_handlers[PACKET_STATE_DATA] = timed_state;
}

// What the frame does with the finished meshes, GL left out: takes them off
// the queue so that the workers' results do not pile up.
void drop_mesh_results() {
    ChunkMeshResult r;
    while (queue_count(&chunk_result_queue) > 0) {
        queue_pop(&chunk_result_queue, &r);
        chunk_result_release(&r);
    }
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_chunk_stream(benchmark::State& state, StreamKind kind, ClientVariant variant) {
    const std::vector<std::vector<uint8_t>>* packets = stream_packets(kind);
    if (!packets) {
        state.SkipWithError("real maps not found");
        return;
    }
    client_setup(variant);
    for (auto _ : state) {
        Sender sender;
        if (!sender_start(&sender, packets)) {
            state.SkipWithError("no sender host");
            return;
        }
        const std::string address = "kzr://127.0.0.1:" + std::to_string(sender.host->address.port);
        if (network_connect(address.c_str()) != 1) {
            sender_stop(&sender);
            state.SkipWithError("the client did not connect");
            return;
        }

        install_longest = 0;
        sender.streaming = true;
        std::vector<double> frames;
        const Clock::time_point end = Clock::now() + STREAM_TIME;
        Clock::time_point frame_start = Clock::now();
        while (frame_start < end) {
            network_update();
            chunk_queue_dirty();
            drop_mesh_results();
            Clock::time_point next = std::max(frame_start + FRAME, Clock::now());
            std::this_thread::sleep_until(next);
            frames.push_back(std::chrono::duration<double>(next - frame_start).count());
            frame_start = next;
        }
        sender.streaming = false;
        uint32_t read = 0;
        for (const NetStatsSample& s : gamestate.net_stats) read += s.bytes_received;
        network_disconnect();
        while (sender.stream_seconds == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sender_stop(&sender);

        size_t answered = 0;
        for (size_t i = 0; i < sender.keepalive_sent.size(); i++)
            if (sender.keepalive_acked[i] != Clock::time_point{} &&
                sender.keepalive_acked[i] - sender.keepalive_sent[i] <= ANSWER_WITHIN)
                answered++;
        const double longest = *std::max_element(frames.begin(), frames.end());
        state.SetIterationTime(longest);
        state.counters["frame_max_ms"] = longest * 1e3;
        state.counters["frame_p99_ms"] = percentile(frames, 0.99) * 1e3;
        state.counters["install_max_ms"] = install_longest * 1e3;
        state.counters["frames"] = static_cast<double>(frames.size());
        state.counters["keepalives"] = static_cast<double>(sender.keepalive_sent.size());
        state.counters["answered"] =
            sender.keepalive_sent.empty() ? 0 : double(answered) / double(sender.keepalive_sent.size());
        state.counters["sent_MiB_s"] = double(sender.bytes_sent) / sender.stream_seconds / (1 << 20);
        state.counters["read_MiB_s"] = double(read) / std::chrono::duration<double>(STREAM_TIME).count() / (1 << 20);
    }
    events_register(packet_handlers);
    network_frame_bytes = NETWORK_FRAME_BYTES;
}

#define CHUNK_STREAM(name, kind, variant)                                                                       \
    BENCHMARK_CAPTURE(BM_chunk_stream, name, kind, variant)                                                    \
        ->Iterations(1)                                                                                        \
        ->UseManualTime()                                                                                      \
        ->Unit(benchmark::kMillisecond)

CHUNK_STREAM(maps, STREAM_MAPS, CLIENT_AS_IS);
CHUNK_STREAM(maps_no_budget, STREAM_MAPS, CLIENT_NO_BUDGET);
CHUNK_STREAM(maps_old_path, STREAM_MAPS, CLIENT_OLD_PATH);
CHUNK_STREAM(endless, STREAM_ENDLESS, CLIENT_AS_IS);
CHUNK_STREAM(endless_no_budget, STREAM_ENDLESS, CLIENT_NO_BUDGET);
CHUNK_STREAM(endless_old_path, STREAM_ENDLESS, CLIENT_OLD_PATH);

} // namespace
