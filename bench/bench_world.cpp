// The world pass on a real map: its CPU time per frame and the draw calls it
// issues, for the overview and a spectator view over the middle of the map,
// with the per-block and the greedy meshes, on map-c and on map-c with 8
// floating checkerboard layers. Needs an X display; without one it starts a
// private virtual display (Xvfb) for itself.
//
// world_pass alone measures what the main thread spends issuing the frame;
// the ...Finished variants wait for the GL to finish it too and count the CPU
// time of the whole process (with a software renderer the rasterisation runs
// on the CPU, on the driver's own threads).
//
// --pictures=DIR writes the frame of each view as a PNG into DIR (overview,
// spectator, each with _checkerboard), so two builds can be compared picture
// by picture: `compare -metric AE old/spectator.png new/spectator.png diff.png`
// prints the number of pixels that differ.
#include "base/config.h"
#include "bench_gl.h"
#include "bench_maps.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "render/chunk.h"
#include "render/glmesh.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "render/world.h"
#include "world/map.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <lodepng.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool map_ready = false;
int meshed_flags = -1;
int placed_layers = -1; // the map in place: 1 with the checkerboard layers
pid_t xvfb_pid = 0;

bool open_gl() {
    if (!bench_window_open(settings.xres, settings.yres, "bench_world", &xvfb_pid)) return false;
    test_window_world_state();
    gl_mesh_detect_buffers();
    texture_init_generated();
    chunk_init_state();
    return true;
}

// map-c, with the checkerboard layers or without, unless it is in place.
bool use_map(bool checkerboard) {
    if (placed_layers == static_cast<int>(checkerboard)) return true;
    meshed_flags = -1;
    placed_layers = -1;
    if (!bench_place_map("map-c.vxl", checkerboard)) return false;
    placed_layers = checkerboard;
    return true;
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

void run(benchmark::State& state, View view, bool greedy, bool finish, bool checkerboard) {
    if (!map_ready || !use_map(checkerboard)) {
        state.SkipWithError("no real map (map-c.vxl) beside the project, or no GL context");
        return;
    }
    settings.greedy_meshing = greedy;
    mesh_all(greedy ? CHUNK_MESH_GREEDY : 0);
    place_camera(view);
    glClearColor(gamestate.fog_color[0], gamestate.fog_color[1], gamestate.fog_color[2], 1); // as each frame does
    for (auto _ : state) {
        world_pass();
        if (finish) glFinish();
    }
    glFinish();
    state.counters["draw_calls"] = world_stats.draw_calls;
    state.counters["chunks"] = world_stats.chunks_drawn;
}

void BM_WorldPass_Overview(benchmark::State& s, bool layers) {
    run(s, OVERVIEW, false, false, layers);
}
void BM_WorldPass_Spectator(benchmark::State& s, bool layers) {
    run(s, SPECTATOR, false, false, layers);
}
void BM_WorldPass_SpectatorGreedy(benchmark::State& s, bool layers) {
    run(s, SPECTATOR, true, false, layers);
}
void BM_WorldPass_OverviewFinished(benchmark::State& s, bool layers) {
    run(s, OVERVIEW, false, true, layers);
}
void BM_WorldPass_SpectatorFinished(benchmark::State& s, bool layers) {
    run(s, SPECTATOR, false, true, layers);
}
void BM_WorldPass_SpectatorGreedyFinished(benchmark::State& s, bool layers) {
    run(s, SPECTATOR, true, true, layers);
}
#define WORLD_PASS(name)                                                                                     \
    BENCHMARK_CAPTURE(name, map_c, false)->Unit(benchmark::kMicrosecond);                                    \
    BENCHMARK_CAPTURE(name, map_c_checkerboard, true)->Unit(benchmark::kMicrosecond)
#define WORLD_PASS_FINISHED(name)                                                                            \
    BENCHMARK_CAPTURE(name, map_c, false)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();           \
    BENCHMARK_CAPTURE(name, map_c_checkerboard, true)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()
WORLD_PASS(BM_WorldPass_Overview);
WORLD_PASS(BM_WorldPass_Spectator);
WORLD_PASS(BM_WorldPass_SpectatorGreedy);
WORLD_PASS_FINISHED(BM_WorldPass_OverviewFinished);
WORLD_PASS_FINISHED(BM_WorldPass_SpectatorFinished);
WORLD_PASS_FINISHED(BM_WorldPass_SpectatorGreedyFinished);
#undef WORLD_PASS
#undef WORLD_PASS_FINISHED

// What a frame of each view submits: the vertices of the runs drawn (facing
// the eye, at heights within the frustum) against those of the whole meshes
// of the chunks in view (no timing of its own).
void BM_SubmittedVertices(benchmark::State& state, View view, bool checkerboard) {
    if (!map_ready || !use_map(checkerboard)) {
        state.SkipWithError("no real map (map-c.vxl) beside the project, or no GL context");
        return;
    }
    settings.greedy_meshing = 0;
    mesh_all(0);
    place_camera(view);
    world_pass(); // the frustum and the view of that camera
    mat4 view_inverse;
    glm_mat4_inv(matrix_view, view_inverse);
    static ChunkCell cells[WORLD_MAX_CELLS];
    uint64_t drawn = 0, whole = 0;
    for (auto _ : state) {
        const int n = world_visible_cells(
            camera.x, camera.z, settings.render_distance,
            [](int cx, int cz) { return chunk_at(cx, cz)->max_height; }, cells, WORLD_MAX_CELLS);
        drawn = whole = 0;
        for (int i = 0; i < n; i++) {
            const Chunk* c = chunk_at(cells[i].cx, cells[i].cz);
            uint32_t facing[CHUNK_FACES][2], ranges[CHUNK_FACES][2];
            const float shift_x = 512.0f * cells[i].ox, shift_z = 512.0f * cells[i].oz;
            const int facing_runs = chunk_draw_ranges(&c->faces, c->cx, c->cz, shift_x, shift_z, view_inverse[3][0],
                                                      view_inverse[3][1], view_inverse[3][2], facing);
            const WorldHeightSpan span = world_column_span(16.0f * c->cx + shift_x, 16.0f * c->cz + shift_z);
            const int runs = world_clip_runs(&c->faces, c->max_height, span, facing, facing_runs, ranges);
            for (int r = 0; r < runs; r++) drawn += ranges[r][1];
            whole += c->mesh.vertex_count;
        }
        benchmark::DoNotOptimize(drawn);
    }
    state.counters["vertices"] = static_cast<double>(drawn);
    state.counters["whole_meshes"] = static_cast<double>(whole);
    state.counters["share"] = whole ? static_cast<double>(drawn) / static_cast<double>(whole) : 0;
}
BENCHMARK_CAPTURE(BM_SubmittedVertices, overview_map_c, OVERVIEW, false)->Iterations(1);
BENCHMARK_CAPTURE(BM_SubmittedVertices, spectator_map_c, SPECTATOR, false)->Iterations(1);
BENCHMARK_CAPTURE(BM_SubmittedVertices, overview_map_c_checkerboard, OVERVIEW, true)->Iterations(1);
BENCHMARK_CAPTURE(BM_SubmittedVertices, spectator_map_c_checkerboard, SPECTATOR, true)->Iterations(1);

// The chunk scan and sort alone (no GL): what culling costs the main thread.
void BM_VisibleCells(benchmark::State& state) {
    if (!map_ready || !use_map(false)) {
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

// One frame of the view, read back and written to DIR/NAME.png.
bool write_picture(const std::string& dir, const char* name, View view, bool checkerboard) {
    if (!use_map(checkerboard)) return false;
    settings.greedy_meshing = 0;
    mesh_all(0);
    place_camera(view);
    glClearColor(gamestate.fog_color[0], gamestate.fog_color[1], gamestate.fog_color[2], 1);
    world_pass();
    glFinish();
    const int w = settings.xres, h = settings.yres;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4), image(pixels.size());
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (int y = 0; y < h; y++) // GL's rows go up, the image's down
        memcpy(&image[static_cast<size_t>(y) * w * 4], &pixels[static_cast<size_t>(h - 1 - y) * w * 4], w * 4u);
    const std::string path = dir + "/" + name + ".png";
    if (lodepng_encode32_file(path.c_str(), image.data(), w, h) != 0) return false;
    printf("%s\n", path.c_str());
    return true;
}

bool write_pictures(const std::string& dir) {
    return write_picture(dir, "overview", OVERVIEW, false) && write_picture(dir, "spectator", SPECTATOR, false) &&
           write_picture(dir, "overview_checkerboard", OVERVIEW, true) &&
           write_picture(dir, "spectator_checkerboard", SPECTATOR, true);
}

} // namespace

int main(int argc, char** argv) {
    settings_defaults(&settings);
    gamestate_reset();
    std::string pictures;
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]).rfind("--pictures=", 0) == 0) pictures = argv[i] + strlen("--pictures=");
    benchmark::Initialize(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; i++) listing |= std::string(argv[i]).rfind("--benchmark_list_tests", 0) == 0;
    if (!listing) map_ready = open_gl();
    if (!map_ready && !listing) fprintf(stderr, "bench_world: no GL context\n");
    if (!pictures.empty()) {
        const bool written = map_ready && write_pictures(pictures);
        if (!written) fprintf(stderr, "bench_world: pictures not written to %s\n", pictures.c_str());
        glfwTerminate();
        test_display_stop(xvfb_pid);
        return written ? 0 : 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    glfwTerminate();
    test_display_stop(xvfb_pid);
    return 0;
}
