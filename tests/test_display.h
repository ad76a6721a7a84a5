// A private virtual X display (Xvfb) for the tests that need a GL context,
// and a window with that context on it.
// Xvfb picks a free display number and writes it to a pipe (-displayfd); when
// many tests start at once two servers may race for the same number and one
// gives up, so a start is tried a few times before it counts as failed.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Starts Xvfb with the given screen ("WxHxD") and points DISPLAY at it.
// Returns its pid, or -1 when it could not be started.
inline pid_t test_display_start(const char* screen) {
    for (int attempt = 0; attempt < 5; attempt++) {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return -1;
        }
        if (pid == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        struct pollfd p = {fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            setenv("DISPLAY", (":" + number).c_str(), 1);
            return pid;
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        usleep(50000 * (attempt + 1));
    }
    return -1;
}

inline void test_display_stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Every test of a binary with a GL window needs it: a step of its set-up that
// fails ends the run with the reason instead of letting each test fail alone.
inline void test_require(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "%s\n", what);
    exit(1);
}

struct TestWindow {
    pid_t xvfb_pid = -1;
    GLFWwindow* window = nullptr;
};

// A width x height window on a private display of the given screen, its GL
// context current (GLEW loaded) and the viewport the whole window.
inline TestWindow test_window_open(const char* screen, int width, int height, const char* title,
                                   bool visible = true) {
    TestWindow w;
    w.xvfb_pid = test_display_start(screen);
    test_require(w.xvfb_pid > 0, "Xvfb did not start (is it installed?)");
    test_require(glfwInit(), "GLFW could not be initialised on the virtual display");
    if (!visible) glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    w.window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    test_require(w.window != nullptr, "no GL window on the virtual display");
    glfwMakeContextCurrent(w.window);
    test_require(glewInit() == GLEW_OK, "GLEW could not be initialised");
    glViewport(0, 0, width, height);
    return w;
}

inline void test_window_close(TestWindow* w) {
    glfwTerminate();
    test_display_stop(w->xvfb_pid);
    *w = {};
}

// The depth and face state the client's world pass expects.
inline void test_window_world_state() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDepthFunc(GL_LEQUAL);
}
