// Players and models on a real map (map-c):
//   CameraHit32Players  camera_hit along a horizontal ray at eye height that
//                       meets no block within 128, with 32 players within 64
//                       blocks, 4 of them beside the ray (no GL); bodies:0
//                       leaves the players out, for the grid walk alone.
#include "base/config.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/player_pose.h"
#include "test_files.h"
#include "world/map.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* MAP = TARNWICK_SHARED_MAPS "/map-c.vxl";
bool map_ready = false;

// World height of the first air cell above the column's top block.
int ground_height(int x, int z) {
    for (int my = 0; my < MAP_SIZE_Y; my++)
        if (map_is_solid(x, z, my)) return MAP_SIZE_Y - my;
    return 0;
}

struct Ray {
    float o[3];
};

// The first eye-height start point whose ray along +x meets no block within 128.
bool find_open_ray(Ray* ray) {
    camera_body_test = nullptr;
    for (int z = 8; z < 512; z += 16)
        for (int x = 8; x < 512 - 140; x += 16) {
            float y = ground_height(x, z) + 1.1f + 0.85f;
            CameraHit hit;
            camera_hit(&hit, -1, x + 0.5f, y, z + 0.5f, 1, 0, 0, 128);
            if (hit.type == CAMERA_HIT_NONE || hit.distance > 128) {
                *ray = Ray{{x + 0.5f, y, z + 0.5f}};
                return true;
            }
        }
    return false;
}

void place_players(const Ray& ray) {
    player_reset_all();
    for (int i = 0; i < 32; i++) {
        float pos[3];
        if (i < 4) { // 2 blocks to the side of the ray: inside the bounding sphere, missed by every box
            pos[0] = ray.o[0] + 10 + 14 * i;
            pos[2] = ray.o[2] + (i % 2 ? 2.0f : -2.0f);
        } else { // spread over a 64-block circle, at least 8 blocks off the ray
            float a = i * 0.7f, r = 12 + (i * 37 % 50);
            pos[0] = ray.o[0] + r * std::cos(a);
            pos[2] = ray.o[2] + r * std::sin(a);
            if (std::fabs(pos[2] - ray.o[2]) < 8) pos[2] += pos[2] < ray.o[2] ? -8 : 8;
        }
        pos[1] = ray.o[1] - 1.1f - 0.85f + 1.1f;
        player_create(static_cast<uint8_t>(i + 1), "p", i % 2, 0, pos);
        Player& p = players[i + 1];
        for (int k = 0; k < 3; k++) p.eye_pos[k] = pos[k];
        p.eye_pos[1] = ray.o[1] - 1.1f;
    }
}

void BM_CameraHit32Players(benchmark::State& state) {
    Ray ray;
    if (!map_ready || !find_open_ray(&ray)) {
        state.SkipWithError("no real map (map-c.vxl) beside the project, or no open ray on it");
        return;
    }
    place_players(ray);
    camera_body_test = state.range(0) ? player_body_test : nullptr;
    CameraHit hit;
    for (auto _ : state) {
        camera_hit(&hit, 0, ray.o[0], ray.o[1], ray.o[2], 1, 0, 0, 128);
        benchmark::DoNotOptimize(hit);
    }
    if (hit.type != CAMERA_HIT_NONE) state.SkipWithError("the ray hit something");
}
BENCHMARK(BM_CameraHit32Players)->ArgName("bodies")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    settings_defaults(&settings);
    gamestate_reset();
    benchmark::Initialize(&argc, argv);
    std::vector<uint8_t> data = test_read_file(MAP);
    map_init();
    map_ready = !data.empty() && map_replace(data.data(), data.size()) == 1;
    if (!map_ready) fprintf(stderr, "bench_models: no map at %s\n", MAP);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
