// Screens. Exactly one HudScreen is active; all input and 2D drawing is routed
// through its callbacks, and hud_change is the only way to switch.
#pragma once

#include "net/json.h" // ServerEntry

#include <mutex>
#include <vector>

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
// The window's title; what the settings screen applies to the window (samples
// for windows made later, size, swap interval, full screen); the name of a key
// code as the keyboard layout shows it (null: none). Without a window the
// first two do nothing and keys are named from a fixed table.
extern void (*hud_set_title)(const char* title);
extern void (*hud_apply_window)();
extern const char* (*hud_key_name)(int key);
// Opens a web page in the system's browser; by default "xdg-open URL" is
// started directly, never through a shell.
extern void (*hud_open_url)(const char* url);

// The frame the three menu screens share: the drifting background, the window
// "Main" over the middle three quarters of the window, and the tab row with the
// current screen's tab in yellow. right_text fills the rest of the row (null: an
// empty inactive cell). True while the window is open; end it with ui_end_window.
bool hud_menu_begin(UiContext* ctx, const HudScreen* current, const char* right_text);

// Draws a UI context's command list in the 2D pass: clips, rectangles, texts,
// the screen's images (ids up to 62) and flags from the atlas (63 and up).
void hud_draw_commands(UiContext* ctx);

// The images of the UI layer's own icons (check, collapsed, expanded).
Texture* hud_menu_images(int id, bool* keep_square);

// ---- The server browser (hud_serverlist.cpp) -----------------------------------

// The rows, shared with the ping and LAN threads: hold the lock for any access.
extern std::vector<ServerEntry> server_list;
extern std::mutex server_list_lock;

struct ServerBrowser {
    int players_total;      // players of the fetched list
    bool news_loaded;       // a news document was read; kept across refreshes
    bool update_available;  // the newest version differs from this one
    char address_text[128]; // the address box, also the filter
    float retry_delay;      // seconds before a failed list is fetched again (5 doubling to 60)
    float retry_time;       // when it is, or 0 with no retry waiting
};
extern ServerBrowser serverlist;

// Drops untaken discovery requests, leaves a game, empties the list and
// starts the list, version and news requests and the LAN search.
void serverlist_refresh();
// Opens a local map file of that name to walk in, else connects to the
// kzr:// address; true when the in-game screen was entered.
bool serverlist_join(const char* address, const char* name);
// The ping and LAN threads' result callback (see PingCallback).
void serverlist_ping_result(const ServerEntry* entry, float seconds, const char* identifier);
// Index of a country code in the flag atlas, or -1.
int serverlist_flag_index(const char* country);
// Gives back the news pictures (their textures and pixels); new news do it
// too. The exit handler calls it while the GL context is still there.
void serverlist_release_news();

// Makes the screen active: clears toggled actions, resets the screen's UI
// context to its default style, then runs the screen's init.
void hud_change(HudScreen* screen);
