// The tarnwick-server program under a full load: 32 bot players who join,
// move, shoot, dig and chat as fast as its rules allow for 10 s of warm-up and
// 50 s measured. Reports how steady the world updates stay (their deviation
// from 100 ms at the 99th percentile, and the share of the expected updates
// that arrived), the longest ENet round trip, and how far the server's
// resident memory moved after the warm-up. One iteration is one minute.
#include "bots.h"
#include "server_program.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int PLAYERS = 32;
constexpr double WARM_UP_SECONDS = 10;
constexpr double MEASURE_SECONDS = 50;
constexpr double QUIET_SECONDS = 2;

struct Minute {
    BotReport report;
    long rss_warm = 0, rss_end = 0;
    bool maps_equal = false;
};

bool play_a_minute(Minute* m, std::string* error) {
    char pattern[] = "/tmp/tarnwick-bench-load-XXXXXX";
    if (!mkdtemp(pattern)) return *error = "no scratch folder", false;
    std::string dir = pattern;
    ServerProcess server;
    std::string port;
    Bots* bots = nullptr;
    bool ok = server_start(&server, TARNWICK_SERVER, dir) &&
              server_wait_for(server, "serving map", "on UDP port ", &port);
    if (!ok) *error = "the server did not start";
    if (ok) {
        bots = bots_create(std::atoi(port.c_str()), PLAYERS, error);
        ok = bots && bots_join(bots, 30);
        if (bots && !ok) *error = bots_report(bots).first_disconnect;
    }
    if (ok) {
        bots_play(bots, WARM_UP_SECONDS);
        m->rss_warm = rss_kib(server.pid);
        bots_reset_report(bots);
        bots_play(bots, MEASURE_SECONDS);
        m->rss_end = rss_kib(server.pid);
        bots_idle(bots, QUIET_SECONDS);
        m->report = bots_report(bots);
        std::string crc;
        m->maps_equal = server_map_crc(server, &crc);
        for (int i = 0; m->maps_equal && i < PLAYERS; i++) {
            char mine[16];
            std::snprintf(mine, sizeof mine, "%08X", bots_map_crc32(bots, i));
            m->maps_equal = crc == mine;
        }
    }
    bots_destroy(bots);
    server_stop(&server);
    std::remove(server.output.c_str());
    rmdir(dir.c_str());
    return ok;
}

void BM_FullServerForAMinute(benchmark::State& state) {
    for (auto _ : state) {
        Minute m;
        std::string error;
        if (!play_a_minute(&m, &error)) return state.SkipWithError(error.c_str());
        const BotReport& r = m.report;
        std::vector<double> deviation;
        for (double t : r.update_intervals) deviation.push_back(std::fabs(t - 0.1));
        state.SetIterationTime(MEASURE_SECONDS);
        state.counters["update_p50_ms"] = percentile(r.update_intervals, 50) * 1e3;
        state.counters["update_p99_ms"] = percentile(r.update_intervals, 99) * 1e3;
        state.counters["deviation_p99_ms"] = percentile(deviation, 99) * 1e3;
        state.counters["updates_share"] = double(r.update_intervals.size()) / (PLAYERS * MEASURE_SECONDS * 10);
        state.counters["round_trip_max_ms"] = percentile(r.round_trips, 100);
        state.counters["rss_warm_kib"] = double(m.rss_warm);
        state.counters["rss_drift_pct"] = 100.0 * double(m.rss_end - m.rss_warm) / double(m.rss_warm);
        state.counters["block_changes"] = double(r.block_changes_sent);
        state.counters["maps_equal"] = m.maps_equal;
        state.counters["disconnects"] = double(r.disconnects);
    }
}

BENCHMARK(BM_FullServerForAMinute)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
