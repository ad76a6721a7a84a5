// The local server's CPU time per world-update tick (100 ms of play) with 32
// bot players who build, dig, shoot and chat as fast as its rules allow. The
// server is serviced on the benchmark's thread, whose CPU clock is the
// measure; the bots play from a thread of their own.
#include "bots.h"
#include "server.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace {

constexpr int PLAYERS = 32;
constexpr double TICK_SECONDS = 0.1;
constexpr double WARM_UP_SECONDS = 2;

double thread_cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void serve_for(Server* server, double seconds) {
    double end = wall_seconds() + seconds;
    for (double now = wall_seconds(); now < end; now = wall_seconds())
        server_service(server, int(std::ceil((end - now) * 1000)));
}

void BM_ServerTick32Players(benchmark::State& state) {
    ServerOptions options;
    options.port = 0;
    std::string error;
    Server* server = server_create(options, &error);
    if (!server) return state.SkipWithError(error.c_str());
    std::atomic<int> joined{0}; // 1 playing, -1 failed
    std::atomic<bool> stop{false};
    std::thread players([&] {
        std::string bots_error;
        Bots* bots = bots_create(server_port(server), PLAYERS, &bots_error);
        bool ok = bots && bots_join(bots, 60);
        joined = ok ? 1 : -1;
        if (ok) bots_play(bots, 3600, &stop);
        bots_destroy(bots);
    });
    while (joined == 0) server_service(server, 5);
    if (joined < 0) {
        state.SkipWithError("the bots did not join");
    } else {
        serve_for(server, WARM_UP_SECONDS);
        for (auto _ : state) {
            double cpu = thread_cpu_seconds();
            serve_for(server, TICK_SECONDS);
            state.SetIterationTime(thread_cpu_seconds() - cpu);
        }
    }
    stop = true;
    players.join();
    server_destroy(server);
    state.counters["players"] = PLAYERS;
}

// A tick lasts 100 ms of wall time whatever it costs: a fixed count keeps a run short.
BENCHMARK(BM_ServerTick32Players)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

} // namespace
