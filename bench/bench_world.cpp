// The world pass on a real map: its CPU time per frame and the draw calls it
// issues, for the overview and a spectator view over the middle of the map,
// with the per-block and the greedy meshes. Needs an X display; without one it
// starts a private virtual display (Xvfb) for itself.
//
// world_pass alone measures what the main thread spends issuing the frame;
// the ...Finished variants wait for the GL to finish it too (with a software
// renderer that is the rasterisation on the CPU).
#include "base/config.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "render/chunk.h"
#include "render/glmesh.h"
#include "render/texture.h"
#include "render/world.h"
#include "test_display.h"
#include "world/map.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* MAP = TARNWICK_SHARED_MAPS "/map-c.vxl";
bool map_ready = false;
int meshed_flags = -1;
pid_t xvfb_pid = 0;

bool open_gl() {
    if (!getenv("DISPLAY") && (xvfb_pid = test_display_start("1024x768x24")) < 0) return false;
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(settings.xres, settings.yres, "bench_world", nullptr, nullptr);
    if (!w) return false;
    glfwMakeContextCurrent(w);
    glfwSwapInterval(0);
    if (glewInit() != GLEW_OK) return false;
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDepthFunc(GL_LEQUAL);
    glViewport(0, 0, settings.xres, settings.yres);
    gl_mesh_detect_buffers();
    texture_init_generated();
    chunk_init_state();
    return true;
}

bool load_map() {
    std::ifstream in(MAP, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    map_init();
    return map_replace(data.data(), data.size()) == 1;
}

// Every chunk meshed on this thread with the given mesher and uploaded.
void mesh_all(int flags) {
    if (meshed_flags == flags) return;
    for (int cz = 0; cz < CHUNKS_PER_SIDE; cz++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
            ChunkMeshResult result;
            chunk_build(ChunkWorkItem{cx, cz, chunk_at(cx, cz), flags}, &result);
            queue_push(&chunk_result_queue, result);
        }
    chunk_upload_results();
    meshed_flags = flags;
}

enum View { OVERVIEW, SPECTATOR };

void place_camera(View view) {
    camera_reset();
    if (view == OVERVIEW) {
        camera.mode = CAMERA_OVERVIEW;
        camera_step(1 / 60.0f);
    } else {
        camera.mode = CAMERA_SPECTATOR;
        camera.x = 256;
        camera.y = 45;
        camera.z = 256;
        camera.pitch = 1.6f; // a little below the horizon
        camera.yaw = 0.7f;
    }
}

void run(benchmark::State& state, View view, bool greedy, bool finish) {
    if (!map_ready) {
        state.SkipWithError("no real map (map-c.vxl) beside the project, or no GL context");
        return;
    }
    settings.greedy_meshing = greedy;
    mesh_all(greedy ? CHUNK_MESH_GREEDY : 0);
    place_camera(view);
    for (auto _ : state) {
        world_pass();
        if (finish) glFinish();
    }
    glFinish();
    state.counters["draw_calls"] = world_stats.draw_calls;
    state.counters["chunks"] = world_stats.chunks_drawn;
}

void BM_WorldPass_Overview(benchmark::State& s) { run(s, OVERVIEW, false, false); }
void BM_WorldPass_Spectator(benchmark::State& s) { run(s, SPECTATOR, false, false); }
void BM_WorldPass_SpectatorGreedy(benchmark::State& s) { run(s, SPECTATOR, true, false); }
void BM_WorldPass_OverviewFinished(benchmark::State& s) { run(s, OVERVIEW, false, true); }
void BM_WorldPass_SpectatorFinished(benchmark::State& s) { run(s, SPECTATOR, false, true); }
void BM_WorldPass_SpectatorGreedyFinished(benchmark::State& s) { run(s, SPECTATOR, true, true); }
BENCHMARK(BM_WorldPass_Overview)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldPass_Spectator)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldPass_SpectatorGreedy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldPass_OverviewFinished)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldPass_SpectatorFinished)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldPass_SpectatorGreedyFinished)->Unit(benchmark::kMillisecond);

// The chunk scan and sort alone (no GL): what culling costs the main thread.
void BM_VisibleCells(benchmark::State& state) {
    if (!map_ready) {
        state.SkipWithError("no real map (map-c.vxl) beside the project, or no GL context");
        return;
    }
    place_camera(SPECTATOR);
    world_pass(); // the frustum of that view
    static ChunkCell cells[WORLD_MAX_CELLS];
    int n = 0;
    for (auto _ : state) {
        n = world_visible_cells(camera.x, camera.z, settings.render_distance,
                                [](int cx, int cz) { return chunk_at(cx, cz)->max_height; }, cells, WORLD_MAX_CELLS);
        benchmark::DoNotOptimize(cells);
    }
    state.counters["cells"] = n;
}
BENCHMARK(BM_VisibleCells)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    settings_defaults(&settings);
    gamestate_reset();
    benchmark::Initialize(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; i++) listing |= std::string(argv[i]).rfind("--benchmark_list_tests", 0) == 0;
    if (!listing) map_ready = open_gl() && load_map();
    if (!map_ready && !listing) fprintf(stderr, "bench_world: no GL context or no map at %s\n", MAP);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    glfwTerminate();
    test_display_stop(xvfb_pid);
    return 0;
}
