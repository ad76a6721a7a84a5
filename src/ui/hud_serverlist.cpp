// The main menu: the screen the client starts on and returns to after a game.
#include "ui/hud.h"

#include "base/config.h"
#include "render/texture.h"
#include "ui/ui.h"

#include <GL/glew.h>

namespace {

// The background texture tinted grey and drifting slowly.
void draw_background() {
    float width = settings.xres, height = settings.yres;
    float drift = hud_clock() / 32.0f;
    glColor3f(0.5f, 0.5f, 0.5f);
    texture_draw_sub(&texture_ui_bg, 0, height, width, height, drift, drift, width / 512.0f, height / 512.0f);
    glColor3f(1, 1, 1);
}

void hud_serverlist_render(UiContext* ctx, float, float) {
    draw_background();
    const int width = settings.xres, height = settings.yres;
    if (ui_begin_window_ex(ctx, "Main", UiRect{width / 8, 0, width * 3 / 4, height},
                           UI_OPT_NOTITLE | UI_OPT_NOFRAME | UI_OPT_NORESIZE)) {
        int row[] = {-1};
        ui_layout_row(ctx, 1, row, 0);
        ui_label(ctx, "No servers");
        ui_layout_row(ctx, 1, row, -1);
        ui_begin_panel_ex(ctx, "Servers", 0);
        ui_layout_row(ctx, 1, row, 0);
        ui_label(ctx, "Fetching servers...");
        ui_end_panel(ctx);
        ui_end_window(ctx);
    }
}

} // namespace

HudScreen hud_serverlist = {
    .render_2d = hud_serverlist_render,
};
