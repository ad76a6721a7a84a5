// Screens. Exactly one HudScreen is active; all input and 2D drawing is routed
// through its callbacks, and hud_change is the only way to switch.
#pragma once

struct UiContext;
struct Texture;

// A screen's keyboard callback gets the window system's codes for what the key
// did (the program-wide action table takes its own, see KeyAction).
enum ScreenKeyAction { SCREEN_KEY_RELEASE = 0, SCREEN_KEY_PRESS = 1, SCREEN_KEY_REPEAT = 2 };
// A screen's mouse-click callback: the button and whether it went down or up.
enum MouseButton { MOUSE_BUTTON_LEFT = 0, MOUSE_BUTTON_MIDDLE = 1, MOUSE_BUTTON_RIGHT = 2 };
enum MouseAction { MOUSE_PRESS = 0, MOUSE_RELEASE = 1 };

struct HudScreen {
    void (*init)() = nullptr;
    void (*render_3d)() = nullptr;
    void (*render_2d)(UiContext* ctx, float scale_x, float scale_y) = nullptr;
    void (*keyboard)(int action, int key_action, int ctrl, int key) = nullptr; // key_action: ScreenKeyAction
    void (*mouse_motion)(double x, double y) = nullptr;
    void (*mouse_click)(double x, double y, int button, int action, int ctrl) = nullptr; // MouseButton, MouseAction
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

// Allocates the UI contexts of the three menu screens (once, at start-up) and
// lets a disconnect by the server return to the server list.
void hud_init();

// What the screens need of the window, set by the input layer: the cursor
// (captured for mouse look, or free), the clipboard's text (null when empty)
// and the clock. Without a window the cursor state is only remembered, the
// clipboard is empty and the clock is the frame module's.
extern bool (*hud_cursor_captured)();
extern void (*hud_set_cursor_captured)(bool captured);
extern const char* (*hud_clipboard)();
extern float (*hud_clock)();

// Makes the screen active: clears toggled actions, resets the screen's UI
// context to its default style, then runs the screen's init.
void hud_change(HudScreen* screen);
