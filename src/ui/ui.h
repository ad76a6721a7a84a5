// The menus' immediate-mode UI layer: pure logic, no GL and no window calls.
//
// Each frame the program feeds input (ui_input_*), calls ui_begin, declares
// windows and widgets, calls ui_end and then walks the command list with
// ui_next_command to draw it. All state lives in one UiContext of fixed size:
// a byte buffer for commands, pools for containers and tree nodes and stacks
// for ids, clip rectangles and layouts. Nothing is allocated per frame. When
// a buffer, pool or stack is full the layer degrades instead of writing out
// of bounds: further draw commands are dropped, extra windows do not open,
// and pushes on a full stack are counted so that the matching pops balance.
//
// Coordinates are pixels, origin top-left, y pointing down.
#pragma once

#include <cstdint>

// ---- Capacities -------------------------------------------------------------

constexpr int UI_COMMANDLIST_SIZE = 256 * 1024; // bytes of draw commands per frame
constexpr int UI_ROOTLIST_SIZE = 32;            // windows and popups per frame
constexpr int UI_CONTAINERSTACK_SIZE = 32;      // nesting of windows and panels
constexpr int UI_CLIPSTACK_SIZE = 32;
constexpr int UI_IDSTACK_SIZE = 32;
constexpr int UI_LAYOUTSTACK_SIZE = 16;
constexpr int UI_CONTAINERPOOL_SIZE = 48;  // windows and panels remembered across frames
constexpr int UI_TREENODEPOOL_SIZE = 48;   // expanded headers and tree nodes
constexpr int UI_MAX_WIDTHS = 16;          // columns of one layout row
constexpr int UI_MAX_FMT = 127;            // formatted number text
constexpr int UI_INPUT_TEXT_SIZE = 256;    // typed text collected in one frame

// ---- Basic types --------------------------------------------------------------

using UiId = uint32_t;
using UiFont = void*; // opaque to the layer; handed back to the text callbacks

struct UiVec2 { int x, y; };
struct UiRect { int x, y, w, h; };
struct UiColor { uint8_t r, g, b, a; };

// ---- Enumerations -------------------------------------------------------------

enum { UI_CLIP_PART = 1, UI_CLIP_ALL };

enum {
    UI_COMMAND_JUMP = 1, // internal: links windows in z-order; never returned
    UI_COMMAND_CLIP,
    UI_COMMAND_RECT,
    UI_COMMAND_TEXT,
    UI_COMMAND_ICON,
};

enum {
    UI_COLOR_TEXT,
    UI_COLOR_BORDER,
    UI_COLOR_WINDOWBG,
    UI_COLOR_TITLEBG,
    UI_COLOR_TITLETEXT,
    UI_COLOR_PANELBG,
    UI_COLOR_BUTTON, // BUTTON, BUTTONHOVER, BUTTONFOCUS follow each other
    UI_COLOR_BUTTONHOVER,
    UI_COLOR_BUTTONFOCUS,
    UI_COLOR_BASE, // BASE, BASEHOVER, BASEFOCUS follow each other
    UI_COLOR_BASEHOVER,
    UI_COLOR_BASEFOCUS,
    UI_COLOR_SCROLLBASE,
    UI_COLOR_SCROLLTHUMB,
    UI_COLOR_MAX
};

// Icons the layer itself draws; the program picks its own ids above these.
enum { UI_ICON_CLOSE = 1, UI_ICON_CHECK, UI_ICON_COLLAPSED, UI_ICON_EXPANDED, UI_ICON_MAX };

// Widget results (bit flags).
enum { UI_RES_ACTIVE = 1 << 0, UI_RES_SUBMIT = 1 << 1, UI_RES_CHANGE = 1 << 2 };

// Options for widgets and containers (bit flags).
enum {
    UI_OPT_ALIGNCENTER = 1 << 0,
    UI_OPT_ALIGNRIGHT = 1 << 1,
    UI_OPT_NOINTERACT = 1 << 2,
    UI_OPT_NOFRAME = 1 << 3,
    UI_OPT_NORESIZE = 1 << 4,
    UI_OPT_NOSCROLL = 1 << 5,
    UI_OPT_NOCLOSE = 1 << 6,
    UI_OPT_NOTITLE = 1 << 7,
    UI_OPT_HOLDFOCUS = 1 << 8,
    UI_OPT_AUTOSIZE = 1 << 9,
    UI_OPT_POPUP = 1 << 10,
    UI_OPT_CLOSED = 1 << 11,   // a window that starts closed (popups)
    UI_OPT_EXPANDED = 1 << 12, // a header or tree node that starts expanded
};

enum { UI_MOUSE_LEFT = 1 << 0, UI_MOUSE_RIGHT = 1 << 1, UI_MOUSE_MIDDLE = 1 << 2 };

enum {
    UI_KEY_SHIFT = 1 << 0,
    UI_KEY_CTRL = 1 << 1,
    UI_KEY_ALT = 1 << 2,
    UI_KEY_BACKSPACE = 1 << 3,
    UI_KEY_RETURN = 1 << 4,
};

// ---- Draw commands ------------------------------------------------------------
// Every command starts with its type and its size in bytes (a multiple of the
// command alignment). Text commands carry their NUL-terminated text inline.

struct UiBaseCommand { int type, size; };
struct UiJumpCommand { UiBaseCommand base; int dst; }; // dst: byte offset in the list
struct UiClipCommand { UiBaseCommand base; UiRect rect; };
struct UiRectCommand { UiBaseCommand base; UiRect rect; UiColor color; };
struct UiTextCommand { UiBaseCommand base; UiFont font; UiVec2 pos; UiColor color; char str[1]; };
struct UiIconCommand { UiBaseCommand base; UiRect rect; int id; UiColor color; };

union UiCommand {
    int type;
    UiBaseCommand base;
    UiJumpCommand jump;
    UiClipCommand clip;
    UiRectCommand rect;
    UiTextCommand text;
    UiIconCommand icon;
};

// ---- Context state ------------------------------------------------------------

// A fixed stack; a push on a full stack is counted in `lost` and undone by
// the next pop, so begin/end pairs stay balanced.
template <typename T, int N>
struct UiStack {
    int idx;
    int lost;
    T items[N];
};

struct UiPoolItem { UiId id; int last_update; };

struct UiLayout {
    UiRect body;     // content area, already moved by the container's scroll
    UiRect next;     // rectangle given by ui_layout_set_next
    UiVec2 position; // where the next item goes, relative to body
    UiVec2 size;     // default item size of the current row
    UiVec2 max;      // furthest bottom-right corner reached (absolute)
    int widths[UI_MAX_WIDTHS];
    int items;
    int item_index;
    int next_row;
    int next_type;
    int indent;
};

struct UiContainer {
    int head, tail;     // offsets of this frame's jump commands (windows only)
    int root;           // set for windows and popups, clear for panels
    UiRect rect;        // outer rectangle
    UiRect body;        // inner rectangle, without title and scrollbars
    UiVec2 content_size;
    UiVec2 scroll;
    UiVec2 scroll_max;  // largest scroll the content allows, as of this frame
    int zindex;
    int open;
};

struct UiStyle {
    UiFont font;
    UiVec2 size; // default control content size (plus padding on each side)
    int padding;
    int spacing;
    int indent;
    int title_height;
    int scrollbar_size;
    int thumb_size;
    UiColor colors[UI_COLOR_MAX];
};

struct UiContext;

// Text metrics supplied by the program. `len` is the byte count to measure and
// is never negative.
using UiTextWidthFn = int (*)(UiFont font, const char* text, int len);
using UiTextHeightFn = int (*)(UiFont font);
using UiDrawFrameFn = void (*)(UiContext* ctx, UiRect rect, int colorid);

struct UiCommandList {
    int idx;  // bytes in use
    int full; // a command was dropped this frame; everything after is dropped too
    alignas(UiCommand) char items[UI_COMMANDLIST_SIZE];
};

struct UiContext {
    // callbacks
    UiTextWidthFn text_width;
    UiTextHeightFn text_height;
    UiDrawFrameFn draw_frame;
    // style: `style` points at `style_storage` after ui_init
    UiStyle style_storage;
    UiStyle* style;
    // interaction state
    UiId hover;
    UiId focus;
    UiId last_id;
    UiRect last_rect; // rectangle of the last laid-out item
    int last_zindex;
    int updated_focus;
    int frame;
    UiContainer* hover_root;
    UiContainer* next_hover_root;
    UiContainer* scroll_target;
    char number_edit_buf[UI_MAX_FMT + 1];
    UiId number_edit;
    const char* help_text; // of the "Help" popup ui_help_button opened last
    bool help_requested;   // a help button was clicked this frame; ui_help_popup opens the popup
    // stacks
    UiStack<UiContainer*, UI_ROOTLIST_SIZE> root_list;
    UiStack<UiContainer*, UI_CONTAINERSTACK_SIZE> container_stack;
    UiStack<UiRect, UI_CLIPSTACK_SIZE> clip_stack;
    UiStack<UiId, UI_IDSTACK_SIZE> id_stack;
    UiStack<UiLayout, UI_LAYOUTSTACK_SIZE> layout_stack;
    // retained state
    UiPoolItem container_pool[UI_CONTAINERPOOL_SIZE];
    UiContainer containers[UI_CONTAINERPOOL_SIZE];
    UiContainer spare_container; // stands in for a panel when the pool is exhausted
    UiPoolItem treenode_pool[UI_TREENODEPOOL_SIZE];
    // input of the current frame
    UiVec2 mouse_pos;
    UiVec2 last_mouse_pos;
    UiVec2 mouse_delta;
    UiVec2 scroll_delta;
    int mouse_down;
    int mouse_pressed;
    int key_down;
    int key_pressed;
    char input_text[UI_INPUT_TEXT_SIZE];
    // draw commands (kept last: the largest member)
    UiCommandList command_list;
};

// ---- Rectangles and colours -------------------------------------------------

inline UiVec2 ui_vec2(int x, int y) { return {x, y}; }
inline UiRect ui_rect(int x, int y, int w, int h) { return {x, y, w, h}; }
inline UiColor ui_color(int r, int g, int b, int a) {
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), static_cast<uint8_t>(a)};
}

// ---- Context and frame ------------------------------------------------------

// Zeroes the context and installs the default style and frame drawer. The
// program then sets text_width and text_height.
void ui_init(UiContext* ctx);
void ui_begin(UiContext* ctx);
// Closes containers left open, applies wheel scrolling and focus changes,
// raises a clicked window, clears this frame's input and orders the windows.
void ui_end(UiContext* ctx);

// ---- Ids, hover and focus -----------------------------------------------------

UiId ui_get_id(UiContext* ctx, const void* data, int size);
UiId ui_get_id(UiContext* ctx, const char* str);
void ui_push_id(UiContext* ctx, const void* data, int size);
void ui_pop_id(UiContext* ctx);
void ui_set_focus(UiContext* ctx, UiId id);
UiId ui_last_id(const UiContext* ctx);

// ---- Input ---------------------------------------------------------------------

void ui_input_mousemove(UiContext* ctx, int x, int y);
void ui_input_mousedown(UiContext* ctx, int x, int y, int button);
void ui_input_mouseup(UiContext* ctx, int x, int y, int button);
void ui_input_scroll(UiContext* ctx, int x, int y);
void ui_input_keydown(UiContext* ctx, int key);
void ui_input_keyup(UiContext* ctx, int key);
// Appends typed text for this frame; what does not fit is cut at a character
// boundary.
void ui_input_text(UiContext* ctx, const char* text);

// ---- Commands and custom drawing ----------------------------------------------

// Steps through the commands in draw order: first anything drawn outside a
// window, then the windows from the lowest z-index to the highest. Start with
// *cmd = nullptr; returns 0 at the end.
int ui_next_command(UiContext* ctx, UiCommand** cmd);

void ui_push_clip_rect(UiContext* ctx, UiRect rect); // intersected with the current clip
void ui_pop_clip_rect(UiContext* ctx);
UiRect ui_get_clip_rect(UiContext* ctx);
int ui_check_clip(UiContext* ctx, UiRect rect); // 0, UI_CLIP_PART or UI_CLIP_ALL

void ui_draw_rect(UiContext* ctx, UiRect rect, UiColor color);
void ui_draw_box(UiContext* ctx, UiRect rect, UiColor color); // 1-pixel outline
void ui_draw_text(UiContext* ctx, UiFont font, const char* str, int len, UiVec2 pos, UiColor color); // len < 0: whole string
void ui_draw_icon(UiContext* ctx, int id, UiRect rect, UiColor color);

// ---- Layout --------------------------------------------------------------------

// Starts a row of `items` cells. Widths: positive = pixels, 0 = the style's
// default control width, negative = up to that many pixels (minus one) from
// the right edge. widths may be null to keep the previous ones. height 0 =
// default control height, negative = up to the bottom edge likewise.
void ui_layout_row(UiContext* ctx, int items, const int* widths, int height);
void ui_layout_width(UiContext* ctx, int width);
void ui_layout_height(UiContext* ctx, int height);
void ui_layout_begin_column(UiContext* ctx);
void ui_layout_end_column(UiContext* ctx);
// The next item gets this rectangle: relative to the layout body, or absolute.
void ui_layout_set_next(UiContext* ctx, UiRect rect, int relative);
UiRect ui_layout_next(UiContext* ctx);

// ---- Control helpers -------------------------------------------------------------

int ui_mouse_over(UiContext* ctx, UiRect rect);
void ui_update_control(UiContext* ctx, UiId id, UiRect rect, int opt);
void ui_draw_control_frame(UiContext* ctx, UiId id, UiRect rect, int colorid, int opt);
void ui_draw_control_text(UiContext* ctx, const char* str, UiRect rect, int colorid, int opt);

// ---- Widgets --------------------------------------------------------------------

void ui_text(UiContext* ctx, const char* text); // word-wrapped to the row width
void ui_label_ex(UiContext* ctx, const char* text, int opt);
int ui_button_ex(UiContext* ctx, const char* label, int icon, int opt); // label or icon may be absent
int ui_checkbox(UiContext* ctx, const char* label, int* state);
// Edits a NUL-terminated string of at most bufsz - 1 bytes. Typing and
// backspace give CHANGE, Enter gives SUBMIT and releases the focus.
int ui_textbox_ex(UiContext* ctx, char* buf, int bufsz, int opt);
int ui_textbox_raw(UiContext* ctx, char* buf, int bufsz, UiId id, UiRect rect, int opt);
// Slider and number field: drag to change; shift + click to type a value.
// fmt may be null for no text.
int ui_slider_ex(UiContext* ctx, float* value, float low, float high, float step, const char* fmt, int opt);
int ui_number_ex(UiContext* ctx, float* value, float step, const char* fmt, int opt);
int ui_header_ex(UiContext* ctx, const char* label, int opt); // ACTIVE while expanded
int ui_begin_treenode_ex(UiContext* ctx, const char* label, int opt); // call end only if ACTIVE
void ui_end_treenode(UiContext* ctx);

inline void ui_label(UiContext* ctx, const char* text) { ui_label_ex(ctx, text, 0); }
inline int ui_button(UiContext* ctx, const char* label) { return ui_button_ex(ctx, label, 0, UI_OPT_ALIGNCENTER); }
inline int ui_textbox(UiContext* ctx, char* buf, int bufsz) { return ui_textbox_ex(ctx, buf, bufsz, 0); }
inline int ui_slider(UiContext* ctx, float* value, float low, float high) {
    return ui_slider_ex(ctx, value, low, high, 0, "%.2f", UI_OPT_ALIGNCENTER);
}
inline int ui_number(UiContext* ctx, float* value, float step) {
    return ui_number_ex(ctx, value, step, "%.2f", UI_OPT_ALIGNCENTER);
}
inline int ui_header(UiContext* ctx, const char* label) { return ui_header_ex(ctx, label, 0); }
// A "?" button that opens the "Help" popup on `text`, which must outlive the
// popup; ui_help_popup, each frame inside the window, shows it while open.
void ui_help_button(UiContext* ctx, const char* text);
void ui_help_popup(UiContext* ctx);
inline int ui_begin_treenode(UiContext* ctx, const char* label) { return ui_begin_treenode_ex(ctx, label, 0); }

// ---- Containers ---------------------------------------------------------------

// Returns nonzero when the window is open; only then call ui_end_window.
// `rect` is used the first time the window appears.
int ui_begin_window_ex(UiContext* ctx, const char* title, UiRect rect, int opt);
void ui_end_window(UiContext* ctx);
inline int ui_begin_window(UiContext* ctx, const char* title, UiRect rect) {
    return ui_begin_window_ex(ctx, title, rect, 0);
}

// Popups open at the mouse, size themselves and close on a click outside.
void ui_open_popup(UiContext* ctx, const char* name);
int ui_begin_popup(UiContext* ctx, const char* name); // call end only if nonzero
void ui_end_popup(UiContext* ctx);

// A scrollable region in the next layout cell; always paired with ui_end_panel.
void ui_begin_panel_ex(UiContext* ctx, const char* name, int opt);
void ui_end_panel(UiContext* ctx);
inline void ui_begin_panel(UiContext* ctx, const char* name) { ui_begin_panel_ex(ctx, name, 0); }

UiContainer* ui_get_current_container(UiContext* ctx); // null outside any container
UiContainer* ui_get_container(UiContext* ctx, const char* name); // window by title, created if new
void ui_bring_to_front(UiContext* ctx, UiContainer* cnt);
