// The controls screen: the bindings with a label, grouped by category, each
// with a key button that captures the next key, and "Reset" where the key is
// not the default. Every change is written to config.ini at once.
#include "ui/hud.h"

#include "base/config.h"
#include "ui/ui.h"

#include <cstdio>
#include <cstring>

namespace {

KeyBinding* capturing = nullptr; // the binding waiting for its new key

struct KeyName {
    int key;
    const char* name;
};

// Keys the keyboard layout has no printable name for (and all keys when
// there is no window to ask).
constexpr KeyName KEY_NAMES[] = {
    {32, "SPACE"},       {256, "ESCAPE"},      {257, "ENTER"},       {258, "TAB"},         {259, "BACKSPACE"},
    {260, "INSERT"},     {261, "DELETE"},      {262, "RIGHT"},       {263, "LEFT"},        {264, "DOWN"},
    {265, "UP"},         {266, "PAGE UP"},     {267, "PAGE DOWN"},   {268, "HOME"},        {269, "END"},
    {280, "CAPS LOCK"},  {281, "SCROLL LOCK"}, {282, "NUM LOCK"},    {283, "PRINT"},       {284, "PAUSE"},
    {320, "KP 0"},       {321, "KP 1"},        {322, "KP 2"},        {323, "KP 3"},        {324, "KP 4"},
    {325, "KP 5"},       {326, "KP 6"},        {327, "KP 7"},        {328, "KP 8"},        {329, "KP 9"},
    {330, "KP ."},       {331, "KP /"},        {332, "KP *"},        {333, "KP -"},        {334, "KP +"},
    {335, "KP ENTER"},   {336, "KP ="},        {340, "LEFT SHIFT"},  {341, "LEFT CTRL"},   {342, "LEFT ALT"},
    {343, "LEFT SUPER"}, {344, "RIGHT SHIFT"}, {345, "RIGHT CTRL"},  {346, "RIGHT ALT"},   {347, "RIGHT SUPER"},
    {348, "MENU"},
};

void key_text(int key, char* out, size_t size) {
    if (const char* name = hud_key_name(key); name && name[0]) {
        snprintf(out, size, "%.31s", name);
        return;
    }
    for (const KeyName& k : KEY_NAMES) {
        if (k.key == key) {
            snprintf(out, size, "%s", k.name);
            return;
        }
    }
    if (key > 32 && key < 97) snprintf(out, size, "%c", key);
    else if (key >= 290 && key <= 314) snprintf(out, size, "F%i", key - 289);
    else snprintf(out, size, "KEY %i", key);
}

void binding_row(UiContext* ctx, KeyBinding& binding, int panel_width) {
    const bool changed = binding.key != binding.default_key;
    const int reset_width = static_cast<int>(1.5f * ctx->text_width(ctx->style->font, "Reset", 5));
    const int label = static_cast<int>(0.65f * panel_width), key = -static_cast<int>(0.05f * panel_width);
    const int three[] = {label, key, -1}, four[] = {label, reset_width, key, -1};
    ui_layout_row(ctx, changed ? 4 : 3, changed ? four : three, 0);
    ui_label(ctx, binding.display);
    if (changed && ui_button(ctx, "Reset")) {
        binding.key = binding.default_key;
        config_save();
    }
    char name[32];
    key_text(binding.key, name, sizeof name);
    const UiColor normal = ctx->style->colors[UI_COLOR_TEXT];
    if (capturing == &binding) ctx->style->colors[UI_COLOR_TEXT] = {255, 0, 0, 255};
    bool clicked = ui_button(ctx, name);
    ctx->style->colors[UI_COLOR_TEXT] = normal;
    if (clicked) capturing = capturing == &binding ? nullptr : &binding;
    ui_help_button(ctx, binding.name);
}

void hud_controls_render(UiContext* ctx, float, float) {
    if (!hud_menu_begin(ctx, &hud_controls, nullptr)) return;
    int full[] = {-1};
    ui_layout_row(ctx, 1, full, -1);
    ui_begin_panel(ctx, "Content");
    const int width = ui_get_current_container(ctx)->body.w;
    const char* category = nullptr;
    bool expanded = false;
    int index = 0;
    for (KeyBinding& binding : key_bindings) {
        index++;
        if (!binding.display[0]) continue;
        if (!category || strcmp(category, binding.category) != 0) {
            category = binding.category;
            ui_layout_row(ctx, 1, full, 0);
            expanded = ui_header_ex(ctx, category, UI_OPT_EXPANDED) != 0;
        }
        if (!expanded) continue;
        ui_push_id(ctx, &index, sizeof index);
        binding_row(ctx, binding, width);
        ui_pop_id(ctx);
    }
    ui_end_panel(ctx);
    ui_help_popup(ctx);
    ui_end_window(ctx);
}

// The first key event of any kind is the new key: it is not checked against
// the other bindings, which share keys on purpose.
void hud_controls_keyboard(int, int, int, int key) {
    if (!capturing) return;
    capturing->key = key;
    capturing = nullptr;
    config_save();
}

} // namespace

HudScreen hud_controls = {
    .init = [] { capturing = nullptr; },
    .render_2d = hud_controls_render,
    .keyboard = hud_controls_keyboard,
    .ui_images = hud_menu_images,
};
