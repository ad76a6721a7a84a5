// The settings screen: every row of settings_entries edits settings_tmp, and
// "Apply changes" makes it the program's settings and writes config.ini.
#include "ui/hud.h"

#include "base/config.h"
#include "render/texture.h"
#include "ui/ui.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

const char* HELP_TEXT =
    "To edit a value directly, [SHIFT]+LMB on its container to change it using the keyboard. You can also drag "
    "on a container to modify its value relative to its current one.\n\nWhen finished click [Apply changes] so "
    "that your settings are not lost.";

// The limits are tested on the double, before the cast, because casting a value outside the
// int32_t range is undefined. 2.5 gives 3, -2.5 gives -3, and 1e12 gives INT32_MAX.
int32_t rounded_int(float value) {
    double r = std::round(static_cast<double>(value)); // halves away from zero
    // Negated so that NaN, for which every ordered comparison is false, also returns here instead
    // of reaching the cast.
    if (!(r > INT32_MIN)) return INT32_MIN;
    if (r >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(r);
}

// The highest preset at or below the value, 0 when there is none.
int preset_position(const SettingEntry& entry, int32_t value) {
    // The last match wins, so the presets must be in ascending order. With 30, 60, 120 and the
    // value 90 the result is position 1.
    int position = 0;
    for (int i = 0; i < entry.preset_count; i++)
        if (entry.presets[i] <= value) position = i;
    return position;
}

// The slider moves over preset positions, not values, so unevenly spaced presets get equal room.
// The value is written only on a change, so one that lies between two presets survives until the
// user moves the slider.
void preset_slider(UiContext* ctx, const SettingEntry& entry, int32_t* value) {
    float position = static_cast<float>(preset_position(entry, *value));
    // Without a format the slider draws no number of its own; the formatter's text goes over it
    // below, in the cell that last_rect still holds. A position of 1.4 picks preset 1, and 1.5
    // picks preset 2.
    if (ui_slider_ex(ctx, &position, 0, static_cast<float>(entry.preset_count - 1), 0, nullptr, 0) & UI_RES_CHANGE)
        *value = entry.presets[std::clamp(rounded_int(position), 0, entry.preset_count - 1)];
    char text[64] = "";
    if (entry.formatter) entry.formatter(text, sizeof text, *value, preset_position(entry, *value));
    ui_draw_control_text(ctx, text, ctx->last_rect, UI_COLOR_TEXT, UI_OPT_ALIGNCENTER);
}

// The tests run from special to general: a maximum of 1 means a checkbox even if the entry has
// presets, and INT32_MAX means there is no upper bound for a slider to span.
void integer_control(UiContext* ctx, const SettingEntry& entry, int32_t* value) {
    if (entry.max == 1) {
        ui_checkbox(ctx, "", value); // a left click flips 0 and 1
    } else if (entry.preset_count > 0) {
        preset_slider(ctx, entry, value);
    } else if (entry.max == INT32_MAX) {
        // A float holds integers exactly only up to 16777216, so the value is stored back only on
        // a change; an untouched larger number would otherwise be rounded.
        float number = static_cast<float>(*value);
        if (ui_number_ex(ctx, &number, 1, "%.0f", UI_OPT_ALIGNCENTER) & UI_RES_CHANGE)
            *value = std::max(rounded_int(number), 0);
    } else {
        float number = static_cast<float>(*value);
        if (ui_slider_ex(ctx, &number, static_cast<float>(entry.min), static_cast<float>(entry.max), 0, "%.0f",
                         UI_OPT_ALIGNCENTER) &
            UI_RES_CHANGE)
            *value = rounded_int(number);
    }
}

// ui_slider_ex clamps to its range itself, while ui_number_ex has no limits, so the minimum is
// enforced here after a change.
void float_control(UiContext* ctx, const SettingEntry& entry, float* value) {
    if (entry.max == INT32_MAX) {
        if (ui_number_ex(ctx, value, 0.1f, "%.2f", UI_OPT_ALIGNCENTER) & UI_RES_CHANGE)
            *value = std::max(*value, static_cast<float>(entry.min));
    } else {
        ui_slider_ex(ctx, value, static_cast<float>(entry.min), static_cast<float>(entry.max), 0, "%.2f",
                     UI_OPT_ALIGNCENTER);
    }
    // NaN gets through both std::max and the slider's clamp, because its comparisons are false.
    if (!std::isfinite(*value)) *value = static_cast<float>(entry.min); // a typed "inf" or "nan"
}

void setting_row(UiContext* ctx, const SettingEntry& entry, const int* widths) {
    ui_layout_row(ctx, 3, widths, 0);
    ui_label(ctx, entry.label);
    switch (entry.type) {
    // max counts the characters without the terminator, so the array behind value must hold max +
    // 1 bytes.
    case SETTING_TEXT: ui_textbox_ex(ctx, static_cast<char*>(entry.value), entry.max + 1, 0); break;
    case SETTING_INT: integer_control(ctx, entry, static_cast<int32_t*>(entry.value)); break;
    case SETTING_FLOAT: float_control(ctx, entry, static_cast<float*>(entry.value)); break;
    default: break;
    }
    if (entry.help[0]) {
        ui_help_button(ctx, entry.help);
    } else {
        ui_layout_next(ctx); // an empty help cell
    }
}

void apply_changes() {
    // Copied first, since the volume callback below is handed the value from settings.
    settings = settings_tmp;
    hud_apply_window();
    if (config_volume_changed) config_volume_changed(settings.volume);
    config_save();
}

void hud_settings_render(UiContext* ctx, float, float) {
    if (!hud_menu_begin(ctx, &hud_settings, nullptr)) return;
    int full[] = {-1};
    ui_layout_row(ctx, 1, full, -1);
    ui_begin_panel(ctx, "Content");
    const int width = ui_get_current_container(ctx)->body.w;
    // A negative width is measured from the right edge. In a body 1000 wide the label gets 650,
    // the control ends about 50 before the edge, and the help cell takes the rest.
    const int widths[] = {static_cast<int>(0.65f * width), -static_cast<int>(0.05f * width), -1};
    if (ui_header_ex(ctx, "All settings", UI_OPT_EXPANDED)) {
        int index = 0;
        for (const SettingEntry& entry : settings_entries) {
            // Each row has a "?" button with the same label, and ids are hashed from labels; the
            // row index keeps them apart.
            ui_push_id(ctx, &index, sizeof index);
            setting_row(ctx, entry, widths);
            ui_pop_id(ctx);
            index++;
        }
        ui_layout_row(ctx, 3, widths, 0);
        ui_layout_next(ctx);
        if (ui_button(ctx, "Apply changes")) apply_changes();
        ui_layout_next(ctx);
    }
    if (ui_header(ctx, "Help")) {
        ui_layout_row(ctx, 1, full, 0);
        ui_text(ctx, HELP_TEXT);
    }
    ui_end_panel(ctx);
    // Called after the panel is closed and before the window is, so that the window is the current
    // container that the popup is fitted into.
    ui_help_popup(ctx);
    ui_end_window(ctx);
}

} // namespace

Texture* hud_menu_images(int id, bool* keep_square) {
    *keep_square = false;
    switch (id) {
    case UI_ICON_CHECK: return &texture_ui_box_check;
    case UI_ICON_COLLAPSED: return &texture_ui_collapsed;
    case UI_ICON_EXPANDED: return &texture_ui_expanded;
    default: return nullptr;
    }
}

// init starts the editing from the current settings, which drops edits that were not applied.
HudScreen hud_settings = {
    .init = [] { settings_tmp = settings; },
    .render_2d = hud_settings_render,
    .ui_images = hud_menu_images,
};
