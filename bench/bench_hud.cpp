// The in-game HUD's 2D pass at 800 x 600 in its busiest state: a full
// scoreboard (32 players), six chat lines, six kill-feed lines and the full
// map open, with the generated images and fonts. Needs an X display; without
// one it starts a private virtual display (Xvfb) for itself.
//
// Hud2d measures what the main thread spends issuing the pass; Hud2dFinished
// waits for the GL to finish it too (with a software renderer that is the
// rasterisation on the CPU). The counter is the text draw calls per frame.
#include "base/config.h"
#include "bench_gl.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "render/font.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "ui/hud.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

pid_t xvfb_pid = 0;

bool open_gl() {
    settings_defaults(&settings);
    settings.xres = 800, settings.yres = 600;
    if (!bench_window_open(settings.xres, settings.yres, "bench_hud", &xvfb_pid)) return false;
    if (chdir(TARNWICK_RUN_DIR) != 0) return false;
    texture_init();
    font_init();
    return true;
}

void busiest_state() {
    gamestate_reset();
    player_reset_all();
    camera_reset();
    hud_clock = [] { return 100.0f; };
    gamestate_clock = hud_clock;
    gamestate.connected = gamestate.in_game = true;
    gamestate.local_player_id = 0;
    strcpy(gamestate.team_name[0], "Blue");
    strcpy(gamestate.team_name[1], "Green");
    for (int id = 0; id < 32; id++) {
        const float pos[3] = {float(16 * id), 40, float(8 * id)};
        char name[16];
        snprintf(name, sizeof name, "player%02d", id);
        player_create(uint8_t(id), name, uint8_t(id % 2), WEAPON_RIFLE, pos);
        players[id].score = id * 3 % 17;
    }
    for (int i = 0; i < 6; i++) {
        char line[96];
        snprintf(line, sizeof line, "player%02d: a chat line of ordinary length, number %d", i, i);
        chat_add(gamestate.chat_lines, COLOR_WHITE, line);
        snprintf(line, sizeof line, "player%02d killed player%02d", i, i + 10);
        chat_add(gamestate.kill_feed, COLOR_RED, line);
    }
    settings.chat_shadow = 1;
    camera.mode = CAMERA_FIRST_PERSON;
    camera.x = 200, camera.z = 300;
    memset(key_state, 0, sizeof key_state);
    key_state[ACTION_VIEW_SCORE] = 1;
    key_state[ACTION_VIEW_MAP] = 1;
}

void pass() {
    matrix_ortho(0, 800, 0, 600, -1, 1, matrix_projection);
    matrix_upload_p();
    matrix_identity(matrix_model);
    matrix_identity(matrix_view);
    matrix_upload();
    hud_ingame.render_2d(nullptr, 1, 1);
}

bool ready = false;

void run(benchmark::State& state, bool finished) {
    if (!ready) {
        state.SkipWithError("no GL context");
        return;
    }
    busiest_state();
    glDisable(GL_DEPTH_TEST);
    pass(); // bakes the atlases
    glFinish();
    const int calls = font_draw_calls;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        pass();
        if (finished) glFinish();
    }
    glFinish();
    state.counters["text_draws"] = double(font_draw_calls - calls) / double(state.iterations());
}

void Hud2d(benchmark::State& state) { run(state, false); }
void Hud2dFinished(benchmark::State& state) { run(state, true); }

BENCHMARK(Hud2d)->Unit(benchmark::kMicrosecond);
BENCHMARK(Hud2dFinished)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; i++) listing |= std::string(argv[i]).rfind("--benchmark_list_tests", 0) == 0;
    if (!listing) ready = open_gl();
    if (!ready && !listing) fprintf(stderr, "bench_hud: no GL context or no assets in %s\n", TARNWICK_RUN_DIR);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    glfwTerminate();
    test_display_stop(xvfb_pid);
    return 0;
}
