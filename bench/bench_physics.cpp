// One fixed movement step for 32 players walking, strafing, sprinting and
// jumping over a real map (map-c), with the map lock taken once for the step,
// and the same step with the lock taken for every clip test, for comparison.
#include "game/gamestate.h"
#include "game/physics.h"
#include "test_files.h"
#include "world/map.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <string>

namespace {

constexpr int MOVING_PLAYERS = 32;

float bench_time = 0;
Player start[MOVING_PLAYERS];
float bench_clock() { return bench_time; }

// The first solid cell of a column, from the top (map frame).
int ground(int x, int y) {
    int z = 0;
    while (z < 63 && !map_is_solid(x, y, z)) z++;
    return z;
}

bool set_up(benchmark::State& state) {
    static int ready = 0;
    if (ready == 0) {
        map_init();
        std::vector<uint8_t> data = test_read_file(std::string(TARNWICK_SHARED_MAPS) + "/map-c.vxl");
        ready = !data.empty() && map_replace(data.data(), data.size()) == 1 ? 1 : -1;
    }
    if (ready < 0) {
        state.SkipWithError("map-c.vxl not found under ../shared/maps");
        return false;
    }
    gamestate_clock = bench_clock;
    player_reset_all();
    static const uint8_t KEYS[4] = {INPUT_FORWARD, INPUT_FORWARD | INPUT_LEFT, INPUT_FORWARD | INPUT_SPRINT,
                                    INPUT_BACKWARD | INPUT_RIGHT};
    for (int i = 0; i < MOVING_PLAYERS; i++) {
        // Spread over the middle of the map, each facing its own way.
        const int x = 64 + (i % 8) * 48, y = 96 + (i / 8) * 80;
        const float pos[3] = {x + 0.5f, 63 - (ground(x, y) - 2.26f), y + 0.5f};
        player_create(static_cast<uint8_t>(i), "bench", static_cast<uint8_t>(i % 2), 0, pos);
        Player& p = players[i];
        const float heading = i * 0.7f;
        p.orientation[0] = std::cos(heading);
        p.orientation[2] = std::sin(heading);
        p.input_keys = KEYS[i % 4];
        start[i] = p;
    }
    return true;
}

// Every 40 steps the jumpers jump again, and every 10 s everybody is back at
// the start, so the mix of walking, climbing, flying and standing against
// walls stays the same however long the run.
void jump_some(int step) {
    if (step % 600 == 0)
        for (int i = 0; i < MOVING_PLAYERS; i++) players[i] = start[i];
    if (step % 40) return;
    for (int i = 0; i < MOVING_PLAYERS; i += 3) players[i].jump = 1;
}

void BM_player_physics_tick(benchmark::State& state) {
    if (!set_up(state)) return;
    int step = 0;
    for (auto _ : state) {
        jump_some(step++);
        bench_time += MOVEMENT_DT;
        player_physics_tick();
    }
    benchmark::DoNotOptimize(players[0].pos[0]);
}
BENCHMARK(BM_player_physics_tick);

int solid_locked(const void* map, int x, int y, int z) {
    std::shared_lock lock(map_lock);
    const VxlMap* vxl = static_cast<const VxlMap*>(map);
    return vxl_solid_at(vxl, static_cast<uint32_t>(x), static_cast<uint32_t>(y), z);
}

void BM_player_physics_tick_lock_per_test(benchmark::State& state) {
    if (!set_up(state)) return;
    const MovementMap map = {solid_locked, &map_vxl};
    int step = 0;
    for (auto _ : state) {
        jump_some(step++);
        bench_time += MOVEMENT_DT;
        for (Player& p : players)
            if (p.connected) movement_step(&p, map, bench_time);
    }
    benchmark::DoNotOptimize(players[0].pos[0]);
}
BENCHMARK(BM_player_physics_tick_lock_per_test);

} // namespace
