// Screens. Exactly one HudScreen is active; all input and 2D drawing is routed
// through its callbacks, and hud_change is the only way to switch.
#pragma once

struct UiContext;
struct Texture;

struct HudScreen {
    void (*init)() = nullptr;
    void (*render_3d)() = nullptr;
    void (*render_2d)(UiContext* ctx, float scale_x, float scale_y) = nullptr;
    void (*keyboard)(int action, int key_action, int ctrl, int key) = nullptr;
    void (*mouse_motion)(double x, double y) = nullptr;
    void (*mouse_click)(double x, double y, int button, int action, int ctrl) = nullptr;
    void (*mouse_scroll)(double y_offset) = nullptr;
    void (*touch)(void* event) = nullptr; // part of the record; the desktop frame never calls it
    Texture* (*ui_images)(int icon_id, bool* keep_square) = nullptr;
    bool render_world = false;       // while set, the simulation runs and the world is drawn
    bool render_localplayer = false; // while set, the world pass draws the local player's model
    UiContext* ctx = nullptr;        // the screen's UI state, or null
};

extern HudScreen hud_ingame;
extern HudScreen hud_serverlist;
extern HudScreen hud_settings;
extern HudScreen hud_controls;
extern HudScreen* hud_active;

// Allocates the UI contexts of the three menu screens (once, at start-up).
void hud_init_contexts();

// Makes the screen active: clears toggled actions, resets the screen's UI
// context to its default style, then runs the screen's init.
void hud_change(HudScreen* screen);
