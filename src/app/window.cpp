/*
 * Opens the GLFW window with its OpenGL context and keeps settings and gamepad state in step with
 * what the window system reports. window_open has to run first, and its GL calls wait until the
 * context is current. From then on GLFW calls back into this code for errors, joysticks and size
 * changes. The global settings are shared both ways: they choose the starting size, mode and
 * sample count, and a resize writes the new size back into them.
 */
#include "app/window.h"

#include "app/input.h"
#include "base/config.h"
#include "base/log.h"
#include "render/font.h"

#include <GL/glew.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

GLFWwindow* window = nullptr;
bool gamepad_present = false;
// Means something only while gamepad_present is true; a disconnect leaves the old number here.
int gamepad_id = 0;
GLFWgamepadstate gamepad_previous = {};
float gamepad_cursor[2] = {0, 0};

float window_time() { return static_cast<float>(glfwGetTime()); }

namespace {
// glGetString may return null, which must not reach a %s in the log calls.
const char* gl_string(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}
} // namespace

// Returns to GLFW after logging, so the caller still has to handle the failure, as window_open
// does with its null window.
void window_error_callback(int code, const char* text) {
    log_fatal("Major error occured: [%i] %s", code, text);
    // Give a console user the chance to read the error before going on. Only
    // a terminal is waited on: an idle pipe on standard input must not hang.
    if (isatty(STDIN_FILENO)) getchar();
}

void window_joystick_callback(int joystick, int event) {
    if (event == GLFW_CONNECTED) {
        gamepad_present = true;
        gamepad_id = joystick;
        const char* name = glfwGetJoystickName(joystick);
        log_info("Joystick detected: %s", name ? name : "");
    } else if (event == GLFW_DISCONNECTED) {
        gamepad_present = false;
        const char* name = glfwGetJoystickName(joystick);
        log_info("Joystick removed: %s", name ? name : "");
    }
}

// A vsync of 60 gives interval 0 here and main_frame sleeps instead; passed on as it is, it would
// wait 60 refreshes per swap.
void window_apply_swap_interval() { glfwSwapInterval(settings.vsync == 0 || settings.vsync == 1 ? settings.vsync : 0); }

void window_framebuffer_callback(GLFWwindow*, int width, int height) {
    font_reset(); // cached text depends on the window size
    glViewport(0, 0, width, height);
    // The 2D pass builds its projection and scale from these two, so they must follow the
    // framebuffer.
    settings.xres = width;
    settings.yres = height;
    window_apply_swap_interval();
}

bool window_size_usable(int width, int height) {
    return width >= 1 && width <= WINDOW_SIZE_MAX && height >= 1 && height <= WINDOW_SIZE_MAX;
}

namespace {
// config.ini is edited by hand: a size the window system refuses (GLFW aborts
// on a negative one) must not stop the start.
GLFWwindow* create_window(GLFWmonitor* primary) {
    if (!window_size_usable(settings.xres, settings.yres)) {
        log_warn("config.ini asks for a %ix%i window, which cannot be opened: using 800x600", settings.xres,
                 settings.yres);
        // The settings themselves are corrected, because window_open centres the window by them
        // afterwards.
        settings.xres = 800;
        settings.yres = 600;
    }
    // A null monitor means a windowed start, even with fullscreen set when there is no primary
    // monitor.
    return glfwCreateWindow(settings.xres, settings.yres, "Tarnwick v0.1.5",
                            settings.fullscreen && primary ? primary : nullptr, nullptr);
}
} // namespace

void window_open() {
    glfwSetErrorCallback(window_error_callback);
    if (!glfwInit()) {
        log_fatal("GLFW3 init failed");
        exit(1);
    }
    glfwSetJoystickCallback(window_joystick_callback);

    // Stays hidden until it has been centred, so it isn't seen jumping into place.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    if (settings.multisamples > 0) glfwWindowHint(GLFW_SAMPLES, settings.multisamples);

    GLFWmonitor* primary = glfwGetPrimaryMonitor();
    window = create_window(primary);
    if (!window) {
        log_fatal("Could not open window");
        glfwTerminate();
        exit(1);
    }

    // An 800 x 600 window on a 1920 x 1080 screen lands at (560, 240).
    if (const GLFWvidmode* mode = primary ? glfwGetVideoMode(primary) : nullptr)
        glfwSetWindowPos(window, static_cast<int>((mode->width - settings.xres) * 0.5f),
                         static_cast<int>((mode->height - settings.yres) * 0.5f));
    glfwShowWindow(window);
    // glewInit and the GL calls below need a current context.
    glfwMakeContextCurrent(window);

    glfwSetFramebufferSizeCallback(window, window_framebuffer_callback);
    glfwSetCursorPosCallback(window, input_cursor_callback);
    glfwSetKeyCallback(window, input_key_callback);
    glfwSetMouseButtonCallback(window, input_mouse_button_callback);
    glfwSetScrollCallback(window, input_scroll_callback);
    glfwSetCharCallback(window, input_char_callback);
    input_install_window_hooks();

    if (glfwRawMouseMotionSupported()) glfwSetInputMode(window, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);

    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    // GLEW reports a missing GLX extension string on some servers even though
    // every entry point loaded; only a real failure is worth the message.
    if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) log_error("Could not load extended OpenGL functions!");

    log_info("Vendor: %s", gl_string(GL_VENDOR));
    log_info("Renderer: %s", gl_string(GL_RENDERER));
    log_info("Version: %s", gl_string(GL_VERSION));

    if (settings.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        log_info("MSAAx%i on", settings.multisamples);
    }
    // Drains errors left by the start-up, so that a later glGetError reports only its own calls.
    while (glGetError() != GL_NO_ERROR) {}
}

// Leaves xres and yres to the framebuffer callback, which the size change triggers. Without a
// video mode nothing changes.
void window_toggle_fullscreen() {
    GLFWmonitor* primary = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = primary ? glfwGetVideoMode(primary) : nullptr;
    if (!mode) return;
    if (settings.fullscreen) {
        glfwSetWindowMonitor(window, nullptr, (mode->width - 800) / 2, (mode->height - 600) / 2, 800, 600,
                             GLFW_DONT_CARE);
        settings.fullscreen = 0;
    } else {
        glfwSetWindowMonitor(window, primary, 0, 0, mode->width, mode->height, mode->refreshRate);
        settings.fullscreen = 1;
    }
}
