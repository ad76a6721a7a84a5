// The window, its GL context, the window clock and the window-system callbacks.
#pragma once

#include <GLFW/glfw3.h>

extern GLFWwindow* window;

// Gamepad bridge state: the joystick in use and last frame's state.
extern bool gamepad_present;
extern int gamepad_id;
extern GLFWgamepadstate gamepad_previous;
extern float gamepad_cursor[2];

// Seconds since the window system started, in single precision like every
// timestamp of the program.
float window_time();

// The largest window side config.ini may ask for; larger or non-positive sizes
// open an 800 x 600 window instead.
constexpr int WINDOW_SIZE_MAX = 16384;
bool window_size_usable(int width, int height);

// Initialises GLFW and opens the window with its context current, the
// callbacks installed and the GL extensions loaded. Exits with status 1 when
// GLFW or the window cannot be brought up.
void window_open();

// vsync 0 or 1 is the swap interval; larger values are a software frame cap.
void window_apply_swap_interval();

// Switches between an 800 x 600 window and full screen on the primary monitor.
void window_toggle_fullscreen();

void window_error_callback(int code, const char* text);
void window_joystick_callback(int joystick, int event);
void window_framebuffer_callback(GLFWwindow* w, int width, int height);
