#include "hud.h"

#include "config.h"
#include "font.h"
#include "input.h"
#include "ui.h"

#include <cstdlib>
#include <cstring>

// The in-game screen simulates and draws the world and takes its input
// through the callbacks of input.cpp. The menus each own a UI context.
HudScreen hud_ingame = {
    .init = input_ingame_init,
    .keyboard = input_ingame_keyboard,
    .mouse_motion = input_ingame_mouse_motion,
    .render_world = true,
    .render_localplayer = true,
};
HudScreen hud_settings = {};
HudScreen hud_controls = {};
HudScreen* hud_active = nullptr;

namespace {

int text_width(UiFont, const char* text, int length) { return font_ui_text_width(text, length); }
int text_height(UiFont) { return font_ui_text_height(); }

} // namespace

void hud_init_contexts() {
    for (HudScreen* screen : {&hud_serverlist, &hud_settings, &hud_controls}) {
        // One block per context for the whole run.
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
