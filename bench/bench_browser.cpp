// The server browser with a list of 2 000 servers (a large public list): the
// time of one frame of the screen, its UI built by hud_serverlist_render, with
// the list unfiltered, filtered and sorted by a header; the Drawn variant also
// draws the commands and waits for the GL (with a software renderer, the
// rasterisation on the CPU). The rows are sorted and filtered once per change of the list or of
// the filter, not per frame; the Changing variant has a ping result arrive
// every frame, which costs a sort and a filter each time. Needs an X display;
// without one it starts a private virtual display (Xvfb) for itself.
#include "base/config.h"
#include "bench_gl.h"
#include "render/font.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/ui.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int SERVERS = 2000;
pid_t xvfb_pid = 0;
bool ready = false;

bool open_screen() {
    settings_defaults(&settings);
    if (!bench_window_open(settings.xres, settings.yres, "bench_browser", &xvfb_pid)) return false;
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(TARNWICK_RUN_DIR);
    font_init();
    texture_init();
    std::filesystem::current_path(previous);
    // No document host answers here, and the clock stands still, so nothing is fetched again.
    snprintf(settings.serverlist_host, sizeof settings.serverlist_host, "127.0.0.1:1");
    snprintf(settings.project_host, sizeof settings.project_host, "127.0.0.1:1");
    hud_clock = [] { return 100.0f; };
    hud_init();
    hud_change(&hud_serverlist);
    return true;
}

void fill_list() {
    std::lock_guard lock(server_list_lock);
    server_list.clear();
    for (int i = 0; i < SERVERS; i++) {
        ServerEntry e{};
        e.players_current = i % 33;
        e.players_max = 32;
        snprintf(e.name, sizeof e.name, "Server %04d %s", (i * 7919) % SERVERS, i % 3 ? "ctf fun" : "tc push");
        snprintf(e.map, sizeof e.map, "map%03d", i % 97);
        snprintf(e.game_mode, sizeof e.game_mode, "%s", i % 3 ? "ctf" : "tc");
        e.ping = i % 5 ? 20 + i % 300 : -1;
        snprintf(e.identifier, sizeof e.identifier, "kzr://10.%d.%d.1:32887", i / 250, i % 250);
        snprintf(e.country, sizeof e.country, "%s", i % 4 ? "DE" : "US");
        server_list.push_back(e);
    }
}

// With `draw` the commands are drawn and the GL waited for; without, the
// frame ends with the command list built (the screen's own work).
void frame(bool draw = true) {
    UiContext* ctx = hud_active->ctx;
    if (draw) glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, settings.xres, 0, settings.yres, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    ui_begin(ctx);
    hud_active->render_2d(ctx, 1, 1);
    ui_end(ctx);
    if (!draw) return;
    hud_draw_commands(ctx);
    glFinish();
}

// filter: the address box's text; sort_by: a header to click first (or null);
// changing: a ping result arrives before every frame.
void run(benchmark::State& state, const char* filter, const char* sort_by, bool changing, bool draw = false) {
    if (!ready && !(ready = open_screen())) {
        state.SkipWithError("no GL context (is Xvfb installed?)");
        return;
    }
    fill_list();
    serverlist_ping_result(nullptr, 0.05f, "kzr://10.0.1.1:32887"); // the default order
    snprintf(serverlist.address_text, sizeof serverlist.address_text, "%s", filter);
    if (sort_by) {
        // Click the header as a player would: rest on it, press, release.
        frame();
        UiCommand* cmd = nullptr;
        UiVec2 at = {-1, -1};
        while (ui_next_command(hud_active->ctx, &cmd))
            if (cmd->type == UI_COMMAND_TEXT && std::string(cmd->text.str) == sort_by) at = cmd->text.pos;
        ui_input_mousemove(hud_active->ctx, at.x + 2, at.y + 2);
        frame();
        frame();
        ui_input_mousedown(hud_active->ctx, at.x + 2, at.y + 2, UI_MOUSE_LEFT);
        frame();
        ui_input_mouseup(hud_active->ctx, at.x + 2, at.y + 2, UI_MOUSE_LEFT);
        ui_input_mousemove(hud_active->ctx, 0, 0);
    }
    int i = 0;
    for (auto _ : state) {
        if (changing) serverlist_ping_result(nullptr, 0.001f * (i++ % 400), "kzr://10.3.100.1:32887");
        frame(draw);
    }
}

void BM_ServerList(benchmark::State& state) { run(state, "", nullptr, false); }
void BM_ServerListFiltered(benchmark::State& state) { run(state, "ctf", nullptr, false); }
void BM_ServerListSortedByName(benchmark::State& state) { run(state, "", "Name", false); }
void BM_ServerListChanging(benchmark::State& state) { run(state, "ctf", nullptr, true); }
void BM_ServerListDrawn(benchmark::State& state) { run(state, "ctf", "Name", false, true); }

BENCHMARK(BM_ServerList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerListFiltered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerListSortedByName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerListChanging)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerListDrawn)->Unit(benchmark::kMicrosecond);

} // namespace
