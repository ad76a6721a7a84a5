// Start-up, the main loop and its frame order, and shut-down.
#include "app/input.h"
#include "app/window.h"
#include "audio/sound.h"
#include "base/assets.h"
#include "base/config.h"
#include "base/file.h"
#include "base/frame.h"
#include "base/log.h"
#include "game/block_physics.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/player_pose.h"
#include "game/tools.h"
#include "net/events.h"
#include "net/network.h"
#include "net/ping.h"
#include "render/chunk.h"
#include "render/font.h"
#include "render/glmesh.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/player_render.h"
#include "render/screenshot.h"
#include "render/texture.h"
#include "render/world.h"
#include "ui/hud.h"
#include "ui/hud_ingame_draw.h"
#include "ui/ui.h"
#include "world/map.h"

#include <GL/glew.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

int fps = 0;

namespace {

FrameClock frame_clock;
std::atomic<bool> quit_requested{false};

void on_quit_signal(int) { quit_requested = true; }

// The address given on the command line while its connection is being made.
const char* command_line_address = nullptr;

[[noreturn]] void connect_failed() {
    log_error("Error: Connection failed (use --help for instructions)");
    exit(1);
}

void follow_command_line_connection() {
    switch (network_connect_state()) {
    case NETWORK_CONNECT_DONE:
        log_info("Connection to %s successful", command_line_address);
        command_line_address = nullptr;
        break;
    case NETWORK_CONNECT_FAILED: connect_failed();
    default: break;
    }
}

void make_directories() {
    for (const char* dir : {"logs", "cache", "screenshots", "vxl"})
        if (!file_dir_exists(dir)) mkdir(dir, 0755);
}

void open_log_file() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char path[32];
    strftime(path, sizeof path, "logs/%m-%d-%Y.log", &local);
    log_file = fopen(path, "a"); // without it, logging goes to the console only
}

// The menus change the window through these.
void install_window_hooks() {
    hud_set_title = [](const char* title) { glfwSetWindowTitle(window, title); };
    hud_key_name = [](int key) { return glfwGetKeyName(key, glfwGetKeyScancode(key)); };
    hud_apply_window = [] {
        // The samples of the running window stay; windows made from now on (the next start) get the new count.
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
        glfwSetWindowSize(window, settings.xres, settings.yres);
        window_apply_swap_interval();
        GLFWmonitor* primary = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = primary ? glfwGetVideoMode(primary) : nullptr;
        if (!mode) return;
        if (settings.fullscreen)
            glfwSetWindowMonitor(window, primary, 0, 0, settings.xres, settings.yres, mode->refreshRate);
        else
            glfwSetWindowMonitor(window, nullptr, (mode->width - settings.xres) / 2, (mode->height - settings.yres) / 2,
                                 settings.xres, settings.yres, GLFW_DONT_CARE);
    };
}

void main_init() {
    // GL defaults.
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);

    // World: the flat start-up map, its lock, the dirty-chunk set and the block-physics worker.
    map_init();
    chunk_dirty_init();
    block_physics_init();
    block_physics_start();

    gl_mesh_detect_buffers();

    font_init();
    particles_init();
    particles_install_hooks();
    // Without ENet the server browser still works; connecting fails.
    if (!network_init()) log_error("The network is not available");
    events_register(packet_handlers);
    ping_init();
    camera_body_test = player_body_test;
    kv6_load_all();
    config_before_save = kv6_release_all; // the next draw builds meshes in the saved mode
    texture_init();

    // Without a device the game runs silent: every sound call returns at once.
    sound_init();
    effect_sound = sound_create;
    config_volume_changed = sound_volume;

    hud_init();
    install_window_hooks();

    // The chunk grid, its queues and the meshing workers.
    chunk_init();

    grenade_init();
}

void main_deinit() {
    ping_shutdown();
    network_disconnect();
    sound_close();
    serverlist_release_news();
    glfwTerminate();
}

bool player_pose(int id, float pos[3], float velocity[3]) {
    const Player& p = players[id];
    if (!p.connected) return false;
    memcpy(pos, p.pos, sizeof p.pos);
    memcpy(velocity, p.velocity, sizeof p.velocity);
    return true;
}

// The listener is where the camera is; sources follow their players.
void sound_frame() {
    SoundListener listener = {{camera.x, camera.y, camera.z}, {}, camera.pitch, camera.yaw};
    memcpy(listener.velocity, camera_listener_velocity, sizeof listener.velocity);
    sound_update(listener, player_pose);
}

void frame_render() {
    if (gamestate.map_loading)
        glClearColor(0, 0, 0, 1);
    else
        glClearColor(gamestate.fog_color[0], gamestate.fog_color[1], gamestate.fog_color[2], 1);
    players_draw_local = hud_active->render_localplayer;
    if (hud_active->render_world) world_pass();
    if (hud_active->render_3d) hud_active->render_3d();

    // 2D pass: window pixels, origin at the bottom left.
    glDisable(GL_DEPTH_TEST);
    if (settings.multisamples > 0) glDisable(GL_MULTISAMPLE);
    matrix_ortho(0, settings.xres, 0, settings.yres, -1, 1, matrix_projection);
    matrix_upload_p();
    matrix_identity(matrix_model);
    matrix_identity(matrix_view);
    matrix_upload();

    float scale_x = settings.xres / 800.0f, scale_y = settings.yres / 600.0f;
    hud_ingame_fps = fps;
    if (UiContext* ctx = hud_active->ctx) {
        int s = static_cast<int>(scale_y);
        ctx->style->padding = 10 * s - 5;
        ctx->style->spacing = 8 * s - 4;
        ctx->style->title_height = 48 * s - 24;
        ctx->style->scrollbar_size = 12 * s;
        ctx->style->thumb_size = 8 * s;
        ui_begin(ctx);
        if (hud_active->render_2d) hud_active->render_2d(ctx, scale_x, scale_y);
        ui_end(ctx);
        hud_draw_commands(ctx);
    } else if (hud_active->render_2d) {
        hud_active->render_2d(nullptr, scale_x, scale_y);
    }
    if (settings.multisamples > 0) glEnable(GL_MULTISAMPLE);
}

void main_frame() {
    double now = window_time();
    double dt = frame_begin(&frame_clock, now);

    frame_simulate(
        &frame_clock, dt, hud_active->render_world,
        [] {
            player_physics_tick();
            grenade_step_all(static_cast<float>(FIXED_STEP));
        },
        [](double step) {
            player_smooth_remote(static_cast<float>(step));
            camera_step(static_cast<float>(step));
            tracers_step(static_cast<float>(step));
            particles_step(static_cast<float>(step));
            falling_bodies_step(static_cast<float>(step));
        });

    if (hud_active->render_world) tools_frame(); // before the world pass draws the players and the preview
    frame_render();
    screenshot_frame_drawn(); // a screenshot asked for by the last key events

    sound_frame();
    network_update();
    chunk_queue_dirty(); // the blocks the packets changed go to the meshers

    glfwSwapBuffers(window);
    glfwPollEvents();

    GLFWgamepadstate state;
    if (gamepad_present && glfwJoystickIsGamepad(gamepad_id) && glfwGetGamepadState(gamepad_id, &state)) {
        input_gamepad(&state);
        gamepad_previous = state;
    }

    if (settings.vsync > 1) {
        double t = window_time();
        if (1.0 / settings.vsync > t - frame_clock.frame_start) {
            double sleep = frame_cap_sleep(settings.vsync, frame_clock.frame_start, window_time());
            struct timespec ts;
            ts.tv_sec = static_cast<time_t>(sleep);
            ts.tv_nsec = static_cast<long>((sleep - ts.tv_sec) * 1e9);
            nanosleep(&ts, nullptr);
        }
    }

    fps = frame_fps(dt, fps);
}

} // namespace

int main(int argc, char** argv) {
    settings_defaults(&settings);
    make_directories();
    log_level = LOG_INFO;
    open_log_file();
    srand(static_cast<unsigned>(time(nullptr)));
    log_info("Game started!");

    config_load();
    // Every timestamp of the program is the window clock's.
    gamestate_clock = window_time;
    network_clock = window_time;
    ping_clock = window_time;
    window_open();
    main_init();
    atexit(main_deinit);
    window_apply_swap_interval();

    if (argc > 1) {
        if (strcmp(argv[1], "--help") == 0) {
            log_info("Usage: client                     [server browser]");
            log_info("       client -kzr://<ip>:<port>  [custom address]");
            exit(0);
        }
        // The argument is the address after a leading dash. The connection is
        // made while the frames go on; if it fails, so does the program.
        const char* address = argv[1][0] ? argv[1] + 1 : argv[1];
        if (!network_connect_start(address)) connect_failed();
        command_line_address = address;
        hud_change(&hud_ingame);
    } else {
        // Only a player who starts at the browser needs its list, news and
        // pings now; one who joins directly gets them on returning to it.
        hud_change(&hud_serverlist);
    }

    // A terminal's Ctrl+C or a polite kill closes the window like its close button.
    signal(SIGINT, on_quit_signal);
    signal(SIGTERM, on_quit_signal);

    while (!glfwWindowShouldClose(window)) {
        if (quit_requested) glfwSetWindowShouldClose(window, GLFW_TRUE);
        main_frame();
        if (command_line_address) follow_command_line_connection();
    }
    return 0;
}
