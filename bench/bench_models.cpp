// Players and models on a real map (map-c):
//   CameraHit32Players  camera_hit along a horizontal ray at eye height that
//                       meets no block within 128, with 32 players within 64
//                       blocks, 4 of them beside the ray (no GL); bodies:0
//                       leaves the players out, for the grid walk alone.
//   MeshModels          cube meshes of the 21 generated models (no GL):
//                       the faces, then joined, then over shared corners.
//   WorldPass           the world pass with players:0 or 32 posed players
//                       5 to 60 blocks in front of the camera, under a GL
//                       context (a private Xvfb without a display), models
//                       in cube mode, greedy cube mode or point mode; each
//                       frame finished (glFinish), its time the CPU time of
//                       the whole process, the software rasteriser's
//                       threads included.
//   --pictures=PREFIX   instead of measuring, writes the crowd's frame in
//                       each mode to PREFIX-cube.ppm, PREFIX-greedy.ppm and
//                       PREFIX-point.ppm, to compare builds pixel by pixel.
//   PlayerPass          the same frames, the world alone and the world with
//                       the 32 players in turn, so both see the same load:
//                       world_ms and players_ms are the process CPU time of
//                       each, added_pct what the players add; main_world_ms
//                       and main_added_pct the same for the calling thread,
//                       where the driver transforms and sets up triangles.
#include "base/assets.h"
#include "base/config.h"
#include "base/tesselator.h"
#include "bench_gl.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/player_pose.h"
#include "render/chunk.h"
#include "render/glmesh.h"
#include "render/kv6.h"
#include "render/player_render.h"
#include "render/texture.h"
#include "render/world.h"
#include "test_files.h"
#include "world/map.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char* MAP = TARNWICK_SHARED_MAPS "/map-c.vxl";
bool map_ready = false;
bool gl_ready = false;
pid_t xvfb_pid = 0;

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
        if (i < 4) { // 1.2 blocks to the side: inside the bounding cylinder, missed by every box
            pos[0] = ray.o[0] + 10 + 14 * i;
            pos[2] = ray.o[2] + (i % 2 ? 1.2f : -1.2f);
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

void load_models() {
    for (int i = 0; i < KV6_MODEL_COUNT; i++)
        kv6_load(&kv6_models[i], (std::string(TARNWICK_RUN_DIR) + "/" + MODEL_ASSETS[i].path).c_str(),
                 MODEL_ASSETS[i].scale);
    kv6_models[KV6_BLOCK].tint_with_block = 1;
}

// stage 0: the faces alone; 1: joined as well; 2: and shared into corners,
// all a model's first draw in cube mode does before the upload.
void BM_MeshModels(benchmark::State& state) {
    const bool greedy = state.range(0);
    const int stage = static_cast<int>(state.range(1));
    Tesselator own, team;
    tesselator_create(&own, 1);
    tesselator_create(&team, 1);
    uint32_t quads = 0, corners = 0;
    std::vector<uint32_t> kept, indices;
    for (auto _ : state) {
        quads = corners = 0;
        for (Kv6Model& m : kv6_models) {
            tesselator_clear(&own);
            tesselator_clear(&team);
            kv6_build_cubes(&m, greedy, &own, &team);
            for (Tesselator* t : {&own, &team}) {
                if (stage >= 1) kv6_join_faces(t);
                quads += t->quad_count;
                if (stage < 2) continue;
                gl_mesh_share_corners(t->quad_count, static_cast<const int16_t*>(t->vertices), t->colors,
                                      t->normals, nullptr, &kept, &indices);
                corners += static_cast<uint32_t>(kept.size());
            }
        }
        benchmark::DoNotOptimize(own.vertices);
    }
    state.counters["quads"] = quads;
    if (stage == 2) state.counters["corners"] = corners;
    tesselator_release(&own);
    tesselator_release(&team);
}
BENCHMARK(BM_MeshModels)
    ->ArgNames({"greedy", "stage"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

bool open_gl() {
    if (!bench_window_open(settings.xres, settings.yres, "bench_models", &xvfb_pid)) return false;
    test_window_world_state();
    gl_mesh_detect_buffers();
    texture_init_generated();
    chunk_init_state();
    return true;
}

// Every chunk meshed on this thread with the mesher of the setting, and uploaded.
void mesh_map(bool greedy) {
    static int meshed = -1;
    if (meshed == greedy) return;
    for (int cz = 0; cz < CHUNKS_PER_SIDE; cz++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
            ChunkMeshResult result;
            chunk_build(ChunkWorkItem{cx, cz, chunk_at(cx, cz), greedy ? CHUNK_MESH_GREEDY : 0}, &result);
            queue_push(&chunk_result_queue, result);
        }
    chunk_upload_results();
    meshed = greedy;
}

// 32 players in a fan 5 to 60 blocks ahead of a camera over the middle of the
// map, standing on the ground, facing every way, some walking, some crouched.
void place_crowd() {
    player_reset_all();
    camera_reset();
    camera.mode = CAMERA_SPECTATOR;
    camera.x = 256, camera.z = 256;
    camera.y = ground_height(256, 256) + 4.0f;
    camera.yaw = 0.7f;
    camera.pitch = 1.65f;
    const uint8_t red[3] = {200, 40, 30}, green[3] = {40, 170, 40};
    memcpy(gamestate.team_color[0], red, 3);
    memcpy(gamestate.team_color[1], green, 3);
    float d[3];
    camera_direction(camera.pitch, camera.yaw, d);
    for (int i = 0; i < 32; i++) {
        float distance = 5 + 55 * i / 31.0f, side = (i % 5 - 2) * 0.12f * distance;
        float x = camera.x + d[0] * distance + d[2] * side, z = camera.z + d[2] * distance - d[0] * side;
        float pos[3] = {x, ground_height(static_cast<int>(x), static_cast<int>(z)) + 1.25f, z};
        player_create(static_cast<uint8_t>(i + 1), "p", i % 2, i % 3, pos);
        Player& p = players[i + 1];
        for (int k = 0; k < 3; k++) p.eye_pos[k] = pos[k];
        float a = i * 0.9f;
        p.orientation[0] = p.orientation_smooth[0] = std::cos(a);
        p.orientation[1] = p.orientation_smooth[1] = 0;
        p.orientation[2] = p.orientation_smooth[2] = std::sin(a);
        p.held_tool = static_cast<uint8_t>(i % 4);
        p.input_keys = i % 4 == 1 ? INPUT_CROUCH : 0;
        p.velocity[0] = i % 2 ? 0.2f : 0;
    }
}

void BM_WorldPass(benchmark::State& state) {
    if (!map_ready || !gl_ready) {
        state.SkipWithError("no real map (map-c.vxl) beside the project, or no GL context");
        return;
    }
    settings.greedy_meshing = state.range(1) == 1;
    settings.voxlap_models = state.range(1) == 2;
    mesh_map(settings.greedy_meshing);
    kv6_release_all();
    place_crowd();
    if (!state.range(0)) player_reset_all();
    players_draw_local = false;
    world_pass(); // meshes of the models are built on their first draw
    glFinish();
    for (auto _ : state) {
        world_pass();
        glFinish();
    }
}
// models: 0 cube mode, 1 greedy cube mode (greedy chunks too), 2 point mode.
BENCHMARK(BM_WorldPass)
    ->ArgNames({"players", "models"})
    ->ArgsProduct({{0, 32}, {0, 1, 2}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

double cpu_ms(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The process CPU time of one finished world pass; main: the calling thread's.
double frame_cpu_ms(double* main) {
    double start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID), start_main = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    world_pass();
    glFinish();
    *main += cpu_ms(CLOCK_THREAD_CPUTIME_ID) - start_main;
    return cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - start;
}

void crowd_connected(bool connected) {
    for (int i = 1; i <= 32; i++) players[i].connected = connected;
}

void BM_PlayerPass(benchmark::State& state) {
    if (!map_ready || !gl_ready) {
        state.SkipWithError("no real map (map-c.vxl) beside the project, or no GL context");
        return;
    }
    settings.greedy_meshing = state.range(0) == 1;
    settings.voxlap_models = state.range(0) == 2;
    mesh_map(settings.greedy_meshing);
    kv6_release_all();
    place_crowd();
    players_draw_local = false;
    double world = 0, with_players = 0, world_main = 0, with_players_main = 0;
    frame_cpu_ms(&world_main);
    world_main = 0;
    for (auto _ : state) {
        crowd_connected(false);
        world += frame_cpu_ms(&world_main);
        crowd_connected(true);
        with_players += frame_cpu_ms(&with_players_main);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["world_ms"] = world / n;
    state.counters["players_ms"] = (with_players - world) / n;
    state.counters["added_pct"] = 100 * (with_players - world) / world;
    state.counters["main_world_ms"] = world_main / n;
    state.counters["main_added_pct"] = 100 * (with_players_main - world_main) / world_main;
}
BENCHMARK(BM_PlayerPass)
    ->ArgName("models")
    ->DenseRange(0, 2)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The crowd's frame in each mode as binary PPM files (top row first).
bool write_pictures(const std::string& prefix) {
    const char* modes[3] = {"cube", "greedy", "point"};
    std::vector<uint8_t> rgb(size_t(settings.xres) * settings.yres * 3);
    for (int mode = 0; mode < 3; mode++) {
        settings.greedy_meshing = mode == 1;
        settings.voxlap_models = mode == 2;
        mesh_map(settings.greedy_meshing);
        kv6_release_all();
        place_crowd();
        players_draw_local = false;
        world_pass();
        glFinish();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, settings.xres, settings.yres, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        std::string path = prefix + "-" + modes[mode] + ".ppm";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return false;
        fprintf(f, "P6\n%d %d\n255\n", settings.xres, settings.yres);
        for (int y = settings.yres - 1; y >= 0; y--)
            fwrite(&rgb[size_t(y) * settings.xres * 3], 3, settings.xres, f);
        fclose(f);
        printf("%s\n", path.c_str());
    }
    return true;
}

// The same poses in every frame and every run: walks and swings follow the clock.
float fixed_clock() {
    return 100.0f;
}

} // namespace

int main(int argc, char** argv) {
    settings_defaults(&settings);
    gamestate_reset();
    gamestate_clock = fixed_clock;
    std::string pictures;
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]).rfind("--pictures=", 0) == 0) {
            pictures = argv[i] + strlen("--pictures=");
            for (int k = i; k < argc; k++) argv[k] = argv[k + 1];
            argc--;
            break;
        }
    benchmark::Initialize(&argc, argv);
    std::vector<uint8_t> data = test_read_file(MAP);
    map_init();
    map_ready = !data.empty() && map_replace(data.data(), data.size()) == 1;
    if (!map_ready) fprintf(stderr, "bench_models: no map at %s\n", MAP);
    load_models();
    bool listing = false;
    for (int i = 1; i < argc; i++) listing |= std::string(argv[i]).rfind("--benchmark_list_tests", 0) == 0;
    if (map_ready && !listing) gl_ready = open_gl();
    int status = 0;
    if (!pictures.empty())
        status = gl_ready && write_pictures(pictures) ? 0 : 1;
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    glfwTerminate();
    test_display_stop(xvfb_pid);
    return status;
}
