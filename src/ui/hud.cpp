#include "ui/hud.h"

#include "base/assets.h"
#include "base/config.h"
#include "base/frame.h"
#include "base/log.h"
#include "game/tools.h"
#include "net/network.h"
#include "render/font.h"
#include "render/texture.h"
#include "ui/hud_ingame.h"
#include "ui/hud_ingame_draw.h"
#include "ui/ui.h"

#include <GL/glew.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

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
HudScreen* hud_active = nullptr;

namespace {

bool cursor_captured_without_window = false;

int text_width(UiFont, const char* text, int length) { return font_ui_text_width(text, length); }
int text_height(UiFont) { return font_ui_text_height(); }

// The program is started directly with the URL as its one argument: no shell
// ever sees the text, which comes from the network. A thread reaps it.
void open_url_with_xdg_open(const char* url) {
    char program[] = "xdg-open";
    std::string argument = url;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        log_warn("Could not start xdg-open for %s", url);
        return;
    }
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

// The background texture tinted grey and drifting slowly.
void draw_background() {
    float width = settings.xres, height = settings.yres;
    float drift = hud_clock() / 32.0f;
    glColor3f(0.5f, 0.5f, 0.5f);
    texture_draw_sub(&texture_ui_bg, 0, height, width, height, drift, drift, width / 512.0f, height / 512.0f);
    glColor3f(1, 1, 1);
}

int text_width_of(UiContext* ctx, const char* text) {
    return ctx->text_width(ctx->style->font, text, static_cast<int>(strlen(text)));
}

} // namespace

bool (*hud_cursor_captured)() = [] { return cursor_captured_without_window; };
void (*hud_set_cursor_captured)(bool captured) = [](bool captured) { cursor_captured_without_window = captured; };
const char* (*hud_clipboard)() = [] { return static_cast<const char*>(nullptr); };
float (*hud_clock)() = frame_clock_seconds;
void (*hud_set_title)(const char* title) = [](const char*) {};
void (*hud_apply_window)() = [] {};
const char* (*hud_key_name)(int key) = [](int) { return static_cast<const char*>(nullptr); };
void (*hud_open_url)(const char* url) = open_url_with_xdg_open;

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
    // The menus' images (each menu owns a UI context) are not held in a game.
    if (screen->ctx) texture_menu_images_create();
    if (screen == &hud_ingame) texture_menu_images_release();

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

bool hud_menu_begin(UiContext* ctx, const HudScreen* current, const char* right_text) {
    draw_background();
    const UiRect rect = {settings.xres / 8, 0, static_cast<int>(settings.xres * 0.75f), settings.yres};
    // The screens lay their content out to fit; the window itself never scrolls.
    const int opt = UI_OPT_NOTITLE | UI_OPT_NOFRAME | UI_OPT_NORESIZE | UI_OPT_NOSCROLL;
    if (!ui_begin_window_ex(ctx, "Main", rect, opt)) return false;
    // The window follows the window's size, whatever the layer remembered.
    UiContainer* window = ui_get_current_container(ctx);
    window->rect = rect;

    struct Tab {
        const char* label;
        HudScreen* screen;
    };
    const Tab tabs[] = {{"Servers", &hud_serverlist}, {"Settings", &hud_settings}, {"Controls", &hud_controls}};
    int widths[4];
    for (int i = 0; i < 3; i++) widths[i] = static_cast<int>(1.5f * text_width_of(ctx, tabs[i].label));
    widths[3] = -1;
    ui_layout_row(ctx, 4, widths, 0);
    for (const Tab& tab : tabs) {
        if (tab.screen == current) {
            const UiColor normal = ctx->style->colors[UI_COLOR_TEXT];
            ctx->style->colors[UI_COLOR_TEXT] = {255, 255, 0, 255};
            ui_label_ex(ctx, tab.label, UI_OPT_ALIGNCENTER);
            ctx->style->colors[UI_COLOR_TEXT] = normal;
        } else if (ui_button(ctx, tab.label)) {
            hud_change(tab.screen);
        }
    }
    if (right_text)
        ui_label_ex(ctx, right_text, UI_OPT_ALIGNRIGHT);
    else
        ui_button_ex(ctx, "", 0, UI_OPT_NOINTERACT);
    return true;
}

// The UI's y axis points down; the 2D pass has its origin at the bottom left.
void hud_draw_commands(UiContext* ctx) {
    const int yres = settings.yres;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    UiCommand* cmd = nullptr;
    while (ui_next_command(ctx, &cmd)) {
        switch (cmd->type) {
        case UI_COMMAND_CLIP: {
            const UiRect& r = cmd->clip.rect;
            glScissor(r.x, yres - (r.y + r.h), r.w, r.h);
            break;
        }
        case UI_COMMAND_RECT: {
            const UiRect& r = cmd->rect.rect;
            glColor4ub(cmd->rect.color.r, cmd->rect.color.g, cmd->rect.color.b, cmd->rect.color.a);
            texture_draw_empty(r.x, yres - r.y, r.w, r.h);
            break;
        }
        case UI_COMMAND_TEXT:
            glColor4ub(cmd->text.color.r, cmd->text.color.g, cmd->text.color.b, cmd->text.color.a);
            font_render(cmd->text.pos.x, yres - cmd->text.pos.y, font_ui_text_height(), cmd->text.str);
            glEnable(GL_BLEND);
            break;
        case UI_COMMAND_ICON: {
            const UiRect& r = cmd->icon.rect;
            glColor4ub(cmd->icon.color.r, cmd->icon.color.g, cmd->icon.color.b, cmd->icon.color.a);
            int size = std::min(r.w, r.h);
            int id = cmd->icon.id;
            if (id <= 62) {
                bool keep_square = false;
                Texture* image = hud_active->ui_images ? hud_active->ui_images(id, &keep_square) : nullptr;
                if (image)
                    texture_draw(image, r.x, yres - r.y, keep_square ? size : r.w, keep_square ? size : r.h);
            } else {
                float u = 0, v = 0.9375f;
                if (id >= 64) {
                    u = (id - 64) % FLAG_COLUMNS * 0.0703125f;
                    v = (id - 64) / FLAG_COLUMNS * 0.046875f;
                }
                texture_draw_sub(&texture_ui_flags, r.x, yres - (r.y + 0.167f * size), size, 0.667f * size, u, v,
                                 0.0703125f, 0.046875f);
            }
            glEnable(GL_BLEND);
            break;
        }
        default: break;
        }
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
}
