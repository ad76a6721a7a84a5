// The menu screens in-process: a GL window on a private Xvfb, the client's
// fonts and textures loaded from the run directory, and frames drawn the way
// the main loop draws them. Input goes through the screen's UI context;
// widgets are found by the text they show.
#pragma once

#include "base/config.h"
#include "render/font.h"
#include "render/texture.h"
#include "test_display.h"
#include "ui/hud.h"
#include "ui/ui.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

inline constexpr int SCREEN_WIDTH = 800, SCREEN_HEIGHT = 600;

class ScreenEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        window = test_window_open("800x600x24", SCREEN_WIDTH, SCREEN_HEIGHT, "test_screens");
        // Assets are read relative to the run directory, as the program does.
        auto previous = std::filesystem::current_path();
        std::filesystem::current_path(TARNWICK_RUN_DIR);
        settings_defaults(&settings);
        font_init();
        texture_init();
        std::filesystem::current_path(previous);
        hud_init();
    }
    void TearDown() override { test_window_close(&window); }

    TestWindow window;
};

// One frame of the active screen: its UI from input to command list, as
// frame_render makes it; with `draw` the commands are drawn too.
inline void screen_frame(bool draw = false) {
    UiContext* ctx = hud_active->ctx;
    if (!ctx) return; // the in-game screen
    if (draw) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, settings.xres, 0, settings.yres, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    ctx->style->padding = 5;
    ctx->style->spacing = 4;
    ctx->style->title_height = 24;
    ctx->style->scrollbar_size = 12;
    ctx->style->thumb_size = 8;
    ui_begin(ctx);
    hud_active->render_2d(ctx, settings.xres / 800.0f, settings.yres / 600.0f);
    ui_end(ctx);
    if (draw) hud_draw_commands(ctx);
}

inline std::vector<const UiCommand*> screen_commands(int type) {
    std::vector<const UiCommand*> out;
    if (!hud_active->ctx) return out;
    UiCommand* cmd = nullptr;
    while (ui_next_command(hud_active->ctx, &cmd))
        if (cmd->type == type) out.push_back(cmd);
    return out;
}

inline std::vector<std::string> screen_texts() {
    std::vector<std::string> out;
    for (const UiCommand* c : screen_commands(UI_COMMAND_TEXT)) out.emplace_back(c->text.str);
    return out;
}

inline bool screen_shows(const std::string& text) {
    for (const std::string& t : screen_texts())
        if (t == text) return true;
    return false;
}

// Where the n-th text equal to `text` starts; false when it is not shown.
inline bool screen_find(const std::string& text, UiVec2* at, int n = 0) {
    for (const UiCommand* c : screen_commands(UI_COMMAND_TEXT))
        if (text == c->text.str && n-- == 0) {
            *at = c->text.pos;
            return true;
        }
    return false;
}

// Rests the mouse on the point for two frames (the window under it becomes
// the hover root, the control the hovered one), then clicks.
// A click may switch screens; the release goes to whichever is active then.
inline void screen_click(UiVec2 at) {
    UiContext* ctx = hud_active->ctx;
    ui_input_mousemove(ctx, at.x, at.y);
    screen_frame();
    screen_frame();
    ui_input_mousedown(ctx, at.x, at.y, UI_MOUSE_LEFT);
    screen_frame();
    if (!hud_active->ctx) return;
    ui_input_mouseup(hud_active->ctx, at.x, at.y, UI_MOUSE_LEFT);
    screen_frame();
}

// Clicks a little inside the text that labels a control.
inline bool screen_click_text(const std::string& text, int n = 0) {
    screen_frame();
    UiVec2 at;
    if (!screen_find(text, &at, n)) return false;
    screen_click({at.x + 2, at.y + 2});
    return true;
}
