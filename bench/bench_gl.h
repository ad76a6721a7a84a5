// The GL window of the drawing benchmarks: hidden, on the X display of the
// environment or, without one, on a private virtual display (Xvfb).
#pragma once

#include "test_display.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdlib>

// A width x height window with its GL context current (GLEW loaded, no
// vsync, the viewport the whole window). A private display's pid goes to
// *xvfb_pid (test_display_stop ends it). False when a step fails.
inline bool bench_window_open(int width, int height, const char* title, pid_t* xvfb_pid) {
    if (!getenv("DISPLAY") && (*xvfb_pid = test_display_start("1024x768x24")) < 0) return false;
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (!w) return false;
    glfwMakeContextCurrent(w);
    glfwSwapInterval(0);
    if (glewInit() != GLEW_OK) return false;
    glViewport(0, 0, width, height);
    return true;
}
