#include "ui/hud.h"

#include "base/config.h"
#include "base/frame.h"
#include "game/tools.h"
#include "net/network.h"
#include "render/font.h"
#include "render/texture.h"
#include "ui/hud_ingame.h"
#include "ui/hud_ingame_draw.h"
#include "ui/ui.h"

#include <cstdlib>
#include <cstring>

// The in-game screen simulates and draws the world, takes its input through
// the callbacks of hud_ingame.cpp and draws its overlays in
// hud_ingame_draw.cpp. The menus each own a UI context.
HudScreen hud_ingame = {
    .init = hud_ingame_init,
    .render_3d = hud_ingame_render_3d,
    .render_2d = hud_ingame_render_2d,
    .keyboard = hud_ingame_keyboard,
    .mouse_motion = hud_ingame_mouse_motion,
    .mouse_click = tools_mouse_click,
    .mouse_scroll = hud_ingame_mouse_scroll,
    .render_world = true,
    .render_localplayer = true,
};
HudScreen hud_settings = {};
HudScreen hud_controls = {};
HudScreen* hud_active = nullptr;

namespace {

bool cursor_captured_without_window = false;

int text_width(UiFont, const char* text, int length) { return font_ui_text_width(text, length); }
int text_height(UiFont) { return font_ui_text_height(); }

} // namespace

bool (*hud_cursor_captured)() = [] { return cursor_captured_without_window; };
void (*hud_set_cursor_captured)(bool captured) = [](bool captured) { cursor_captured_without_window = captured; };
const char* (*hud_clipboard)() = [] { return static_cast<const char*>(nullptr); };
float (*hud_clock)() = frame_clock_seconds;

void hud_init() {
    network_disconnected = [] { hud_change(&hud_serverlist); };
    tools_palette_color = texture_block_color; // the colour keys walk the palette the HUD shows
    for (HudScreen* screen : {&hud_serverlist, &hud_settings, &hud_controls}) {
        // One block per context for the whole run.
        if (screen->ctx) continue;
        screen->ctx = static_cast<UiContext*>(malloc(sizeof(UiContext)));
        if (!screen->ctx) OUT_OF_MEMORY();
    }
}

void hud_change(HudScreen* screen) {
    // Toggled views (map, statistics) are switched off by any screen change.
    for (const KeyBinding& binding : key_bindings)
        if (binding.toggle) key_state[binding.action] = 0;

    hud_active = screen;

    if (screen->ctx) {
        UiContext* ctx = screen->ctx;
        memset(static_cast<void*>(ctx), 0, sizeof(UiContext));
        ui_init(ctx);
        ctx->text_width = text_width;
        ctx->text_height = text_height;
        ctx->style->colors[UI_COLOR_BUTTONHOVER] = {95, 95, 70, 255};
        ctx->style->colors[UI_COLOR_PANELBG] = {10, 10, 10, 192};
        ctx->style->colors[UI_COLOR_SCROLLTHUMB] = {128, 128, 128, 255};
    }

    if (screen->init) screen->init();
}
