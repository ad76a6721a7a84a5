// The menus' immediate-mode UI layer.
//
// Sections:
//   1. Small helpers: rectangles, stacks, UTF-8 boundaries
//   2. Context and frame (ui_init, ui_begin, ui_end, window ordering)
//   3. Ids and focus
//   4. Clip stack
//   5. Input
//   6. Command list and drawing
//   7. Layout
//   8. Control helpers (hover, focus, frames, text)
//   9. Widgets
//  10. Containers: pools, windows, popups (the help popup), panels, scrollbars
#include "ui/ui.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ============================================================================
// 1. Small helpers
// ============================================================================

constexpr UiRect UNCLIPPED = {0, 0, 0x1000000, 0x1000000};
constexpr UiId HASH_INITIAL = 2166136261u; // 32-bit FNV-1a
// Commands of different sizes lie back to back in one byte buffer; rounding each size up to this
// keeps every command's start aligned for UiCommand.
constexpr int ALIGN = alignof(UiCommand);
// Both kinds are nonzero because a next_type of 0 means that no rectangle is waiting in the
// layout.
constexpr int LAYOUT_RELATIVE = 1;
constexpr int LAYOUT_ABSOLUTE = 2;

int imin(int a, int b) { return a < b ? a : b; }
int imax(int a, int b) { return a > b ? a : b; }
// NaN fails both comparisons and comes back unchanged, so callers that can receive one must test
// for it themselves.
float fclamp(float x, float a, float b) { return x < a ? a : (x > b ? b : x); }
int iclamp(int x, int a, int b) { return x < a ? a : (x > b ? b : x); }

UiRect expand_rect(UiRect r, int n) { return {r.x - n, r.y - n, r.w + n * 2, r.h + n * 2}; }

// Rectangles that do not meet give a size of 0, not a negative one: x ranges 0..10 and 20..25 give
// x1 = 20, x2 = 10 and a width of 0.
UiRect intersect_rects(UiRect a, UiRect b) {
    int x1 = imax(a.x, b.x), y1 = imax(a.y, b.y);
    int x2 = imin(a.x + a.w, b.x + b.w), y2 = imin(a.y + a.h, b.y + b.h);
    return {x1, y1, imax(0, x2 - x1), imax(0, y2 - y1)};
}

// The right and bottom edges are outside, so two adjoining rectangles never both contain the same
// point.
bool rect_contains(UiRect r, UiVec2 p) { return p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h; }

template <typename T, int N>
void stack_push(UiStack<T, N>& s, const T& v) {
    // A push onto a full stack is counted instead of stored, so that its matching pop does not
    // remove an entry belonging to an outer level.
    if (s.idx < N)
        s.items[s.idx++] = v;
    else
        s.lost++;
}

template <typename T, int N>
void stack_pop(UiStack<T, N>& s) {
    // The pushes that did not fit are the most recent ones, so they are undone first.
    if (s.lost > 0)
        s.lost--;
    else if (s.idx > 0)
        s.idx--;
}

template <typename T, int N>
T* stack_top(UiStack<T, N>& s) {
    // While pushes are lost this is the last entry that did fit, not the one pushed last; code
    // that needs the exact level checks lost first.
    return s.idx > 0 ? &s.items[s.idx - 1] : nullptr;
}

template <typename T, int N>
bool stack_full(const UiStack<T, N>& s) {
    return s.idx >= N;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Largest n' <= n such that cutting `s` after n' bytes does not split a
// multi-byte character (given that s[n] exists or is the end).
int utf8_cut(const char* s, int n) {
    // If the first byte left out is a continuation byte, the cut lies inside a character and moves
    // back to its lead byte. Cutting the two bytes C3 A9 after one gives 0.
    int cut = n;
    while (cut > 0 && is_continuation(s[cut])) cut--;
    return cut;
}

// Length of the last character of s[0..len): a lead byte with its
// continuation bytes, or one byte when the bytes do not form a sequence.
int utf8_last_char_len(const char* s, int len) {
    // A UTF-8 character has at most three bytes after its lead byte, so the search back stops
    // there.
    int i = len - 1, k = 0;
    while (i > 0 && k < 3 && is_continuation(s[i])) i--, k++;
    if (k > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0xC0) return len - i;
    return 1;
}

// Without a callback or without text the width is 0, so layout and drawing also work before a font
// has been connected.
int measure(UiContext* ctx, UiFont font, const char* s, int len) {
    return ctx->text_width && len > 0 ? ctx->text_width(font, s, len) : 0;
}

int line_height(UiContext* ctx, UiFont font) { return ctx->text_height ? ctx->text_height(font) : 0; }

// The border is drawn one pixel outside the rectangle, so it takes nothing from the control's
// area. Scrollbar parts and title bars get none, and a border colour with alpha 0 turns it off.
void draw_frame_default(UiContext* ctx, UiRect rect, int colorid) {
    ui_draw_rect(ctx, rect, ctx->style->colors[colorid]);
    if (colorid == UI_COLOR_SCROLLBASE || colorid == UI_COLOR_SCROLLTHUMB || colorid == UI_COLOR_TITLEBG) return;
    if (ctx->style->colors[UI_COLOR_BORDER].a) ui_draw_box(ctx, expand_rect(rect, 1), ctx->style->colors[UI_COLOR_BORDER]);
}

// The colours stand in the order of the UI_COLOR_ constants. The hover and focus shades must
// directly follow their base colour, because ui_draw_control_frame reaches them by adding 1 or 2.
const UiStyle DEFAULT_STYLE = {
    nullptr,  // font
    {68, 10}, // size
    5,        // padding
    4,        // spacing
    24,       // indent
    24,       // title_height
    12,       // scrollbar_size
    8,        // thumb_size
    {
        {230, 230, 230, 255}, // TEXT
        {25, 25, 25, 255},    // BORDER
        {50, 50, 50, 255},    // WINDOWBG
        {25, 25, 25, 255},    // TITLEBG
        {240, 240, 240, 255}, // TITLETEXT
        {0, 0, 0, 0},         // PANELBG
        {75, 75, 75, 255},    // BUTTON
        {95, 95, 95, 255},    // BUTTONHOVER
        {115, 115, 115, 255}, // BUTTONFOCUS
        {30, 30, 30, 255},    // BASE
        {35, 35, 35, 255},    // BASEHOVER
        {40, 40, 40, 255},    // BASEFOCUS
        {43, 43, 43, 255},    // SCROLLBASE
        {30, 30, 30, 255},    // SCROLLTHUMB
    },
};

// Forward declarations of the internal pieces used across sections.
int push_jump(UiContext* ctx);
void end_root_container(UiContext* ctx);
void pop_container(UiContext* ctx);
UiLayout* get_layout(UiContext* ctx);

// Positions in the list are kept as byte offsets and turned into pointers here; the offset must be
// the start of a command.
UiCommand* command_at(UiContext* ctx, int offset) {
    return reinterpret_cast<UiCommand*>(ctx->command_list.items + offset);
}

} // namespace

// ============================================================================
// 2. Context and frame
// ============================================================================

void ui_init(UiContext* ctx) {
    // This also clears the text_width and text_height callbacks, so they have to be set after this
    // call.
    memset(static_cast<void*>(ctx), 0, sizeof(UiContext));
    ctx->draw_frame = draw_frame_default;
    ctx->style_storage = DEFAULT_STYLE;
    // The pointer leads into the context itself, so a bytewise copy of a context would go on using
    // the style of the original.
    ctx->style = &ctx->style_storage;
}

// Resets what belongs to one frame; the pools, focus, hover and window order carry over. Input
// should be fed before this call, because the mouse movement of the frame is worked out here.
void ui_begin(UiContext* ctx) {
    // A zero-filled context has no style yet, which marks it as not initialised.
    if (!ctx->style) ui_init(ctx);
    ctx->command_list.idx = 0;
    ctx->command_list.full = 0;
    ctx->root_list.idx = ctx->root_list.lost = 0;
    ctx->container_stack.idx = ctx->container_stack.lost = 0;
    ctx->clip_stack.idx = ctx->clip_stack.lost = 0;
    ctx->id_stack.idx = ctx->id_stack.lost = 0;
    ctx->layout_stack.idx = ctx->layout_stack.lost = 0;
    ctx->scroll_target = nullptr;
    // Which window is topmost under the mouse is known only after all of them have begun, so each
    // frame works with the result of the previous one.
    ctx->hover_root = ctx->next_hover_root;
    ctx->next_hover_root = nullptr;
    ctx->mouse_delta = {ctx->mouse_pos.x - ctx->last_mouse_pos.x, ctx->mouse_pos.y - ctx->last_mouse_pos.y};
    ctx->frame++;
}

void ui_end(UiContext* ctx) {
    // Containers the program left open are closed here so that the command
    // list stays well formed.
    while (ctx->container_stack.lost > 0 || ctx->container_stack.idx > 0) {
        // The top entry says nothing about a container whose push was lost, so that one is popped
        // without looking at it.
        UiContainer* cnt = ctx->container_stack.lost > 0 ? nullptr : *stack_top(ctx->container_stack);
        if (cnt && cnt->root) {
            end_root_container(ctx);
        } else {
            pop_container(ctx);
        }
    }

    // The wheel is applied after everything has been laid out, so it shows in the next frame. The
    // limits are those scrollbar() stored for this container.
    if (ctx->scroll_target) {
        UiContainer* t = ctx->scroll_target;
        t->scroll.x = iclamp(t->scroll.x + ctx->scroll_delta.x, 0, imax(0, t->scroll_max.x));
        t->scroll.y = iclamp(t->scroll.y + ctx->scroll_delta.y, 0, imax(0, t->scroll_max.y));
    }

    // ui_update_control marks the focus as alive when its control is processed. A focused control
    // that was not shown this frame leaves the mark unset and loses the focus here.
    if (!ctx->updated_focus) ctx->focus = 0;
    ctx->updated_focus = 0;

    // A click on a window below the top one raises it.
    if (ctx->mouse_pressed && ctx->next_hover_root && ctx->next_hover_root->zindex < ctx->last_zindex &&
        ctx->next_hover_root->zindex >= 0)
        ui_bring_to_front(ctx, ctx->next_hover_root);

    // Presses, typed text and wheel steps last for one frame; mouse_down and key_down stay until
    // the matching release.
    ctx->key_pressed = 0;
    ctx->input_text[0] = '\0';
    ctx->mouse_pressed = 0;
    ctx->scroll_delta = {0, 0};
    ctx->last_mouse_pos = ctx->mouse_pos;

    // Order the windows by z-index (stable insertion sort, at most a few dozen).
    int n = ctx->root_list.idx;
    UiContainer** roots = ctx->root_list.items;
    for (int i = 1; i < n; i++) {
        UiContainer* c = roots[i];
        int j = i - 1;
        // The strict comparison leaves windows with the same z-index in the order in which they
        // were begun.
        while (j >= 0 && roots[j]->zindex > c->zindex) {
            roots[j + 1] = roots[j];
            j--;
        }
        roots[j + 1] = c;
    }

    // Each window's head jump already skips over it in the linear order, so
    // the walk first sees what was drawn outside windows, then reaches one
    // jump appended here that enters the windows in order; each window's tail
    // leads to the next one, the last to the end of the list.
    if (n > 0) {
        // Say window X was recorded before Y, but Y is lower. The walk skips X and Y by their head
        // jumps, meets this entry, goes to Y's contents, from Y's tail to X's contents, and from
        // X's tail to the end.
        int entry = push_jump(ctx);
        // Read after the entry jump is appended, so the last tail leads past it and not into it
        // again.
        int end = ctx->command_list.idx;
        // Jumps into a window land behind its head jump, since the head itself would skip the
        // window.
        int body = static_cast<int>(sizeof(UiJumpCommand) + ALIGN - 1) / ALIGN * ALIGN;
        // Jumps always fit (room is reserved for them); the checks are a backstop.
        if (entry >= 0 && roots[0]->head >= 0) command_at(ctx, entry)->jump.dst = roots[0]->head + body;
        for (int i = 0; i < n; i++) {
            int next = i + 1 < n && roots[i + 1]->head >= 0 ? roots[i + 1]->head + body : end;
            if (roots[i]->tail >= 0) command_at(ctx, roots[i]->tail)->jump.dst = next;
        }
    }
}

void ui_bring_to_front(UiContext* ctx, UiContainer* cnt) {
    // The counter only grows, so the raised window ends up above every one raised before it.
    if (cnt) cnt->zindex = ++ctx->last_zindex;
}

// ============================================================================
// 3. Ids and focus
// ============================================================================

UiId ui_get_id(UiContext* ctx, const void* data, int size) {
    UiId* top = stack_top(ctx->id_stack);
    // The hash starts from the enclosing id, so the same label gives different ids in different
    // windows, panels or pushed scopes.
    UiId h = top ? *top : HASH_INITIAL;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (int i = 0; i < size; i++) h = (h ^ p[i]) * 16777619u;
    // ui_begin_panel_ex reads this back to get the id it has just pushed.
    ctx->last_id = h;
    return h;
}

UiId ui_get_id(UiContext* ctx, const char* str) {
    // A null or empty string adds no bytes, so the result is the id of the enclosing scope itself.
    return ui_get_id(ctx, str, str ? static_cast<int>(strlen(str)) : 0);
}

// What is pushed is already combined with the ids below it, so one entry stands for the whole path
// of scopes. Each push needs a ui_pop_id.
void ui_push_id(UiContext* ctx, const void* data, int size) { stack_push(ctx->id_stack, ui_get_id(ctx, data, size)); }

void ui_pop_id(UiContext* ctx) { stack_pop(ctx->id_stack); }

void ui_set_focus(UiContext* ctx, UiId id) {
    ctx->focus = id;
    // Without this mark ui_end would clear a focus set in this frame. An id of 0 means that
    // nothing has the focus.
    ctx->updated_focus = 1;
}

UiId ui_last_id(const UiContext* ctx) { return ctx->last_id; }

// ============================================================================
// 4. Clip stack
// ============================================================================

void ui_push_clip_rect(UiContext* ctx, UiRect rect) {
    // Intersecting with the current clip means a nested area can narrow what is visible but not
    // widen it. Windows start afresh by pushing UNCLIPPED directly.
    stack_push(ctx->clip_stack, intersect_rects(rect, ui_get_clip_rect(ctx)));
}

void ui_pop_clip_rect(UiContext* ctx) { stack_pop(ctx->clip_stack); }

UiRect ui_get_clip_rect(UiContext* ctx) {
    UiRect* top = stack_top(ctx->clip_stack);
    return top ? *top : UNCLIPPED;
}

int ui_check_clip(UiContext* ctx, UiRect r) {
    UiRect c = ui_get_clip_rect(ctx);
    // The comparisons are strict, so a rectangle that merely touches the clip edge from outside
    // counts as partly clipped.
    if (r.x > c.x + c.w || r.x + r.w < c.x || r.y > c.y + c.h || r.y + r.h < c.y) return UI_CLIP_ALL;
    if (r.x >= c.x && r.x + r.w <= c.x + c.w && r.y >= c.y && r.y + r.h <= c.y + c.h) return 0;
    return UI_CLIP_PART;
}

// ============================================================================
// 5. Input
// ============================================================================

void ui_input_mousemove(UiContext* ctx, int x, int y) { ctx->mouse_pos = {x, y}; }

void ui_input_mousedown(UiContext* ctx, int x, int y, int button) {
    ui_input_mousemove(ctx, x, y);
    ctx->mouse_down |= button;
    // Kept apart from mouse_down so that a press and release arriving between two frames is still
    // seen as a click.
    ctx->mouse_pressed |= button;
}

void ui_input_mouseup(UiContext* ctx, int x, int y, int button) {
    ui_input_mousemove(ctx, x, y);
    ctx->mouse_down &= ~button;
}

void ui_input_scroll(UiContext* ctx, int x, int y) {
    // Several wheel events can arrive before one frame; they add up until ui_end clears the sum.
    ctx->scroll_delta.x += x;
    ctx->scroll_delta.y += y;
}

void ui_input_keydown(UiContext* ctx, int key) {
    // key_pressed reports the stroke for one frame, while key_down holds for as long as the key
    // does, as Shift needs for a click.
    ctx->key_pressed |= key;
    ctx->key_down |= key;
}

void ui_input_keyup(UiContext* ctx, int key) { ctx->key_down &= ~key; }

void ui_input_text(UiContext* ctx, const char* text) {
    if (!text) return;
    // Text from several events in one frame is appended. What does not fit is dropped, and the cut
    // is moved back so that no partial character is stored.
    int len = static_cast<int>(strnlen(ctx->input_text, UI_INPUT_TEXT_SIZE - 1));
    int size = static_cast<int>(strlen(text));
    int n = imin(size, UI_INPUT_TEXT_SIZE - 1 - len);
    if (n < size) n = utf8_cut(text, n);
    memcpy(ctx->input_text + len, text, static_cast<size_t>(n));
    ctx->input_text[len + n] = '\0';
}

// ============================================================================
// 6. Command list and drawing
// ============================================================================

namespace {

// Integer division rounds up to the next multiple: with an alignment of 8, a size of 13 becomes 20
// / 8 * 8 = 16.
constexpr int aligned(int size) { return (size + ALIGN - 1) / ALIGN * ALIGN; }

constexpr int JUMP_SIZE = aligned(sizeof(UiJumpCommand));
constexpr int CLIP_SIZE = aligned(sizeof(UiClipCommand));
// Room kept for the jumps that link windows: two per window plus the entry.
constexpr int JUMP_RESERVE = (2 * UI_ROOTLIST_SIZE + 1) * JUMP_SIZE;

// The text is stored directly in the command, so the size counts from the start of str, plus the
// characters and their terminator.
int text_command_size(int len) { return aligned(static_cast<int>(offsetof(UiTextCommand, str)) + len + 1); }

// Whether `size` more bytes of drawing fit; once one command did not fit,
// nothing more is drawn this frame, so the list never shows a later command
// without an earlier one (a clip reset, for instance).
bool has_room(UiContext* ctx, int size) {
    UiCommandList& list = ctx->command_list;
    if (list.full) return false;
    // Drawing has to stop short of the reserve, so that a full list still has space for the jumps
    // that link the windows.
    if (size > UI_COMMANDLIST_SIZE - JUMP_RESERVE - list.idx) {
        list.full = 1;
        return false;
    }
    return true;
}

// Appends a command of `type` and `size` bytes (size already aligned) and
// returns its offset.
int push_raw(UiContext* ctx, int type, int size) {
    // No room check is made here; push_command and push_jump do that first. The zero fill gives
    // fields that the caller leaves unset a defined value.
    UiCommandList& list = ctx->command_list;
    int offset = list.idx;
    UiCommand* cmd = command_at(ctx, offset);
    memset(static_cast<void*>(cmd), 0, static_cast<size_t>(size));
    cmd->base.type = type;
    cmd->base.size = size;
    list.idx += size;
    return offset;
}

UiCommand* push_command(UiContext* ctx, int type, int size) {
    // Rounding here keeps list.idx a multiple of the alignment, which the next command's address
    // depends on.
    size = aligned(size);
    if (!has_room(ctx, size)) return nullptr;
    return command_at(ctx, push_raw(ctx, type, size));
}

int push_jump(UiContext* ctx) {
    // Tested against the full buffer, not has_room, since jumps may use the reserve even after
    // drawing has stopped.
    if (ctx->command_list.idx + JUMP_SIZE > UI_COMMANDLIST_SIZE) return -1; // cannot happen: reserved
    int offset = push_raw(ctx, UI_COMMAND_JUMP, JUMP_SIZE);
    // Until it is patched, a jump leads to the command right after it and so has no effect.
    command_at(ctx, offset)->jump.dst = offset + JUMP_SIZE;
    return offset;
}

void set_clip(UiContext* ctx, UiRect rect) {
    UiCommand* cmd = push_command(ctx, UI_COMMAND_CLIP, sizeof(UiClipCommand));
    if (cmd) cmd->clip.rect = rect;
}

} // namespace

int ui_next_command(UiContext* ctx, UiCommand** cmd) {
    UiCommandList& list = ctx->command_list;
    // Start with a null *cmd to get the first command. After that the pointer from the last call,
    // plus the size stored in it, gives the next position.
    int at = *cmd ? static_cast<int>(reinterpret_cast<char*>(*cmd) - list.items) + (*cmd)->base.size : 0;
    // Every jump moves forward into a later window or to the end, but guard
    // against a malformed list anyway.
    for (int jumps = 0; at >= 0 && at < list.idx && jumps <= 2 * UI_ROOTLIST_SIZE + 2; jumps++) {
        UiCommand* c = command_at(ctx, at);
        if (c->type != UI_COMMAND_JUMP) {
            *cmd = c;
            return 1;
        }
        // Jumps are followed here and not handed out, so the renderer receives drawing commands
        // already in window order.
        at = c->jump.dst;
    }
    // *cmd keeps the last command at the end of the list, so it must be set to null again before
    // another walk.
    return 0;
}

void ui_draw_rect(UiContext* ctx, UiRect rect, UiColor color) {
    // A rectangle can be cut to the clip area by arithmetic, so it needs no clip commands around
    // it, unlike text and icons.
    rect = intersect_rects(rect, ui_get_clip_rect(ctx));
    if (rect.w <= 0 || rect.h <= 0) return;
    UiCommand* cmd = push_command(ctx, UI_COMMAND_RECT, sizeof(UiRectCommand));
    if (!cmd) return;
    cmd->rect.rect = rect;
    cmd->rect.color = color;
}

void ui_draw_box(UiContext* ctx, UiRect r, UiColor color) {
    // The horizontal edges leave out the corners, which the vertical ones cover, so a translucent
    // colour is not blended twice there. For a box 10 wide at x = 0 the top edge covers 1 to 8.
    ui_draw_rect(ctx, {r.x + 1, r.y, r.w - 2, 1}, color);
    ui_draw_rect(ctx, {r.x + 1, r.y + r.h - 1, r.w - 2, 1}, color);
    ui_draw_rect(ctx, {r.x, r.y, 1, r.h}, color);
    ui_draw_rect(ctx, {r.x + r.w - 1, r.y, 1, r.h}, color);
}

void ui_draw_text(UiContext* ctx, UiFont font, const char* str, int len, UiVec2 pos, UiColor color) {
    if (!str) return;
    // A negative length means the whole string up to its terminator.
    if (len < 0) len = static_cast<int>(strlen(str));
    UiRect rect = {pos.x, pos.y, measure(ctx, font, str, len), line_height(ctx, font)};
    int clipped = ui_check_clip(ctx, rect);
    if (clipped == UI_CLIP_ALL) return;
    int size = text_command_size(len);
    // Space for the text and both clip commands is checked at once. A clip that was set could
    // otherwise stay in force because its reset no longer fitted.
    if (!has_room(ctx, size + (clipped ? 2 * CLIP_SIZE : 0))) return;
    if (clipped) set_clip(ctx, ui_get_clip_rect(ctx));
    // Taken before the push, this is the offset at which the text command will start.
    int offset = ctx->command_list.idx;
    UiCommand* cmd = push_command(ctx, UI_COMMAND_TEXT, size);
    // Write the text through the list's bytes: it runs past the declared array.
    char* dst = ctx->command_list.items + offset + offsetof(UiTextCommand, str);
    memcpy(dst, str, static_cast<size_t>(len));
    dst[len] = '\0';
    cmd->text.pos = pos;
    cmd->text.color = color;
    cmd->text.font = font;
    // The clip set above is for this text alone; the commands that follow must not inherit it.
    if (clipped) set_clip(ctx, UNCLIPPED);
}

void ui_draw_icon(UiContext* ctx, int id, UiRect rect, UiColor color) {
    int clipped = ui_check_clip(ctx, rect);
    if (clipped == UI_CLIP_ALL) return;
    // As for text, the icon and its two clip commands go in together or not at all, so the pushes
    // below have their room.
    if (!has_room(ctx, aligned(sizeof(UiIconCommand)) + (clipped ? 2 * CLIP_SIZE : 0))) return;
    if (clipped) set_clip(ctx, ui_get_clip_rect(ctx));
    UiCommand* cmd = push_command(ctx, UI_COMMAND_ICON, sizeof(UiIconCommand));
    cmd->icon.id = id;
    cmd->icon.rect = rect;
    cmd->icon.color = color;
    if (clipped) set_clip(ctx, UNCLIPPED);
}

// ============================================================================
// 7. Layout
// ============================================================================

namespace {

// Layout used when the stack is empty (widgets outside any container).
UiLayout* get_layout(UiContext* ctx) {
    static thread_local UiLayout fallback;
    UiLayout* top = stack_top(ctx->layout_stack);
    if (top) return top;
    // Cleared on each call, so nothing one stray widget does to the layout reaches the next.
    fallback = {};
    fallback.body = UNCLIPPED;
    return &fallback;
}

// Subtracting the scroll from the origin moves all contents at once; widgets need not know about
// scrolling.
void push_layout(UiContext* ctx, UiRect body, UiVec2 scroll) {
    UiLayout layout = {};
    layout.body = {body.x - scroll.x, body.y - scroll.y, body.w, body.h};
    // The extent starts far below any real coordinate, so the first widget placed sets it, even
    // when scrolling has moved it to a negative position.
    layout.max = {-0x1000000, -0x1000000};
    stack_push(ctx->layout_stack, layout);
    int width = 0;
    // If the push was lost, the top is still the enclosing layout, and setting a row here would
    // disturb its widths.
    if (ctx->layout_stack.lost == 0) ui_layout_row(ctx, 1, &width, 0);
}

} // namespace

void ui_layout_row(UiContext* ctx, int items, const int* widths, int height) {
    UiLayout* layout = get_layout(ctx);
    items = iclamp(items, 0, UI_MAX_WIDTHS);
    // Null widths keep those already stored, which is how ui_layout_next repeats a row.
    if (widths) memcpy(layout->widths, widths, static_cast<size_t>(items) * sizeof(int));
    layout->items = items;
    // Positions are relative to the layout's body. The indent is read when a row starts, so a
    // change to it shows from the next row on.
    layout->position = {layout->indent, layout->next_row};
    layout->size.y = height;
    layout->item_index = 0;
}

// Used for rows declared with 0 items; other rows take their widths from the array.
void ui_layout_width(UiContext* ctx, int width) { get_layout(ctx)->size.x = width; }

void ui_layout_height(UiContext* ctx, int height) { get_layout(ctx)->size.y = height; }

// The column takes one cell of the current row and uses it as the body of a nested layout, with
// rows of its own.
void ui_layout_begin_column(UiContext* ctx) { push_layout(ctx, ui_layout_next(ctx), {0, 0}); }

void ui_layout_end_column(UiContext* ctx) {
    // Either the column's own layout was lost or there is no parent below it, so there is nothing
    // to merge.
    if (ctx->layout_stack.lost > 0 || ctx->layout_stack.idx < 2) {
        stack_pop(ctx->layout_stack);
        return;
    }
    // b stays readable after the pop, because popping only lowers the index and nothing is pushed
    // before the last use.
    UiLayout* b = get_layout(ctx);
    stack_pop(ctx->layout_stack);
    UiLayout* a = get_layout(ctx);
    // The parent continues to the right of and below what the column used.
    a->position.x = imax(a->position.x, b->position.x + b->body.x - a->body.x);
    // next_row is relative to each layout's own body, so the distance between the two bodies
    // converts it. max is already in screen coordinates and is compared directly.
    a->next_row = imax(a->next_row, b->next_row + b->body.y - a->body.y);
    a->max.x = imax(a->max.x, b->max.x);
    a->max.y = imax(a->max.y, b->max.y);
}

// The rectangle replaces the next cell only. A relative one is offset by the body and counts as
// content; an absolute one is used as given.
void ui_layout_set_next(UiContext* ctx, UiRect rect, int relative) {
    UiLayout* layout = get_layout(ctx);
    layout->next = rect;
    layout->next_type = relative ? LAYOUT_RELATIVE : LAYOUT_ABSOLUTE;
}

UiRect ui_layout_next(UiContext* ctx) {
    UiLayout* layout = get_layout(ctx);
    UiStyle* style = ctx->style;
    UiRect res;

    if (layout->next_type) {
        int type = layout->next_type;
        layout->next_type = 0;
        res = layout->next;
        // Returned before the bookkeeping below, so it moves neither the row nor the extent from
        // which scrolling is worked out.
        if (type == LAYOUT_ABSOLUTE) {
            ctx->last_rect = res;
            return res;
        }
    } else {
        // A full row starts over below with the same widths and height, so one ui_layout_row call
        // serves any number of rows.
        if (layout->item_index >= layout->items && layout->items > 0) ui_layout_row(ctx, layout->items, nullptr, layout->size.y);
        // With 0 items there are no columns: each widget starts a new row, and widgets stack
        // downwards.
        if (layout->items == 0) ui_layout_row(ctx, 0, nullptr, layout->size.y);
        res.x = layout->position.x;
        res.y = layout->position.y;
        res.w = layout->items > 0 ? layout->widths[layout->item_index] : layout->size.x;
        res.h = layout->size.y;
        if (res.w == 0) res.w = style->size.x + style->padding * 2;
        if (res.h == 0) res.h = style->size.y + style->padding * 2;
        // Negative sizes count from the far edge, -1 reaching it exactly. With a body 200 wide and
        // x = 74, a width of -1 becomes -1 + 200 - 74 + 1 = 126, which ends at 200.
        if (res.w < 0) res.w += layout->body.w - res.x + 1;
        if (res.h < 0) res.h += layout->body.h - res.y + 1;
        layout->item_index++;
    }

    layout->position.x += res.w + style->spacing;
    // The tallest cell decides where the next row begins.
    layout->next_row = imax(layout->next_row, res.y + res.h + style->spacing);
    res.x += layout->body.x;
    res.y += layout->body.y;
    layout->max.x = imax(layout->max.x, res.x + res.w);
    layout->max.y = imax(layout->max.y, res.y + res.h);
    // Lets a caller draw over the widget it has just placed without having computed the cell
    // itself.
    ctx->last_rect = res;
    return res;
}

// ============================================================================
// 8. Control helpers
// ============================================================================

namespace {

// Whether the window under the mouse is the one the current widget is in.
bool in_hover_root(UiContext* ctx) {
    // Searched from the innermost container outwards. Stopping at the first window keeps a popup
    // begun inside another window from reacting when the mouse is over that outer window.
    for (int i = ctx->container_stack.idx - 1; i >= 0; i--) {
        UiContainer* c = ctx->container_stack.items[i];
        if (c == ctx->hover_root) return true;
        if (c->root) break; // panels belong to the window below them on the stack
    }
    return false;
}

void draw_control_text_n(UiContext* ctx, const char* str, int len, UiRect rect, int colorid, int opt) {
    UiFont font = ctx->style->font;
    int tw = measure(ctx, font, str, len);
    // Text wider than its cell is cut at the cell's edge; when centred it loses both ends equally.
    ui_push_clip_rect(ctx, rect);
    UiVec2 pos;
    pos.y = rect.y + (rect.h - line_height(ctx, font)) / 2;
    if (opt & UI_OPT_ALIGNCENTER)
        pos.x = rect.x + (rect.w - tw) / 2;
    else if (opt & UI_OPT_ALIGNRIGHT)
        pos.x = rect.x + rect.w - tw - ctx->style->padding;
    else
        pos.x = rect.x + ctx->style->padding;
    if (len > 0) ui_draw_text(ctx, font, str, len, pos, ctx->style->colors[colorid]);
    ui_pop_clip_rect(ctx);
}

} // namespace

int ui_mouse_over(UiContext* ctx, UiRect rect) {
    // The clip test keeps a control from reacting where it has been scrolled out of its panel.
    return rect_contains(rect, ctx->mouse_pos) && rect_contains(ui_get_clip_rect(ctx), ctx->mouse_pos) &&
           in_hover_root(ctx);
}

// Hover follows the mouse while no button is held; a press on the hovered
// control takes the focus, which is kept while the button is held (or, with
// HOLDFOCUS, until a press elsewhere). A press only reaches a control the
// mouse already rested on in an earlier frame.
void ui_update_control(UiContext* ctx, UiId id, UiRect rect, int opt) {
    int over = ui_mouse_over(ctx, rect);
    // Done before the NOINTERACT return, so a focused control keeps the focus even while it does
    // not react.
    if (ctx->focus == id) ctx->updated_focus = 1;
    if (opt & UI_OPT_NOINTERACT) return;
    if (over && !ctx->mouse_down) ctx->hover = id;
    if (ctx->focus == id) {
        if (ctx->mouse_pressed && !over) ui_set_focus(ctx, 0);
        // Text boxes pass HOLDFOCUS to go on receiving keys after the button is released; other
        // controls let go here.
        if (!ctx->mouse_down && !(opt & UI_OPT_HOLDFOCUS)) ui_set_focus(ctx, 0);
    }
    // This comes after the release test, so a press and release within one frame still give the
    // control the focus for this frame.
    if (ctx->hover == id) {
        if (!over)
            ctx->hover = 0; // moved away, maybe in the same frame as a press
        else if (ctx->mouse_pressed)
            ui_set_focus(ctx, id);
    }
}

void ui_draw_control_frame(UiContext* ctx, UiId id, UiRect rect, int colorid, int opt) {
    if (opt & UI_OPT_NOFRAME) return;
    // Focus wins over hover; the shades are found by their distance from the base colour.
    colorid += ctx->focus == id ? 2 : ctx->hover == id ? 1 : 0;
    ctx->draw_frame(ctx, rect, colorid);
}

void ui_draw_control_text(UiContext* ctx, const char* str, UiRect rect, int colorid, int opt) {
    if (str) draw_control_text_n(ctx, str, static_cast<int>(strlen(str)), rect, colorid, opt);
}

// ============================================================================
// 9. Widgets
// ============================================================================

void ui_text(UiContext* ctx, const char* text) {
    UiFont font = ctx->style->font;
    UiColor color = ctx->style->colors[UI_COLOR_TEXT];
    int width = -1;
    // The column lets the text grow to any number of lines while the row outside sees a single
    // cell.
    ui_layout_begin_column(ctx);
    ui_layout_row(ctx, 1, &width, line_height(ctx, font));
    const char* p = text ? text : "";
    int space = measure(ctx, font, " ", 1);
    for (;;) {
        UiRect r = ui_layout_next(ctx);
        const char* line = p;
        const char* line_end = p;
        int w = 0;
        // Take whole words while they fit; a line always takes at least one.
        while (*p && *p != '\n') {
            const char* word = p;
            while (*p && *p != ' ' && *p != '\n') p++;
            int ww = measure(ctx, font, word, static_cast<int>(p - word));
            // With a line width of 100, words of 40 and a space of 5, two words reach 85. The
            // third would end at 130, so p goes back to its start and the next line begins with
            // it.
            if (line_end != line && w + ww > r.w) {
                p = word;
                break;
            }
            w += ww;
            line_end = p;
            if (*p == ' ') {
                // The space counts towards the next word's position but lies after line_end, so a
                // line is drawn without the space at which it was broken.
                w += space;
                p++;
            }
        }
        // An empty line still uses its row, which keeps blank lines between paragraphs.
        if (line_end > line) ui_draw_text(ctx, font, line, static_cast<int>(line_end - line), {r.x, r.y}, color);
        if (*p == '\n')
            p++;
        else if (!*p)
            break;
    }
    ui_layout_end_column(ctx);
}

void ui_label_ex(UiContext* ctx, const char* text, int opt) {
    ui_draw_control_text(ctx, text, ui_layout_next(ctx), UI_COLOR_TEXT, opt);
}

int ui_button_ex(UiContext* ctx, const char* label, int icon, int opt) {
    int res = 0;
    // Two buttons with the same label in one scope would share an id and react together; a pushed
    // id tells them apart.
    UiId id = label ? ui_get_id(ctx, label) : ui_get_id(ctx, &icon, sizeof(icon));
    UiRect r = ui_layout_next(ctx);
    ui_update_control(ctx, id, r, opt);
    // The button fires on the press, not the release. ui_update_control has just given it the
    // focus if the press was on it.
    if (ctx->mouse_pressed == UI_MOUSE_LEFT && ctx->focus == id) res |= UI_RES_SUBMIT;
    ui_draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, opt);
    if (label) ui_draw_control_text(ctx, label, r, UI_COLOR_TEXT, opt);
    if (icon) ui_draw_icon(ctx, icon, r, ctx->style->colors[UI_COLOR_TEXT]);
    return res;
}

int ui_checkbox(UiContext* ctx, const char* label, int* state) {
    int res = 0;
    // The address of the state is the identity, so it must stay the same between frames; the label
    // may be empty or repeated.
    UiId id = ui_get_id(ctx, &state, sizeof(state));
    UiRect r = ui_layout_next(ctx);
    // The box is a square at the left, but the click area is the whole cell, label included.
    UiRect box = {r.x, r.y, r.h, r.h};
    ui_update_control(ctx, id, r, 0);
    if (ctx->mouse_pressed == UI_MOUSE_LEFT && ctx->focus == id) {
        res |= UI_RES_CHANGE;
        *state = !*state;
    }
    ui_draw_control_frame(ctx, id, box, UI_COLOR_BASE, 0);
    if (*state) ui_draw_icon(ctx, UI_ICON_CHECK, box, ctx->style->colors[UI_COLOR_TEXT]);
    ui_draw_control_text(ctx, label, {r.x + box.w, r.y, r.w - box.w, r.h}, UI_COLOR_TEXT, 0);
    return res;
}

// Editing happens at the end of the text: typed characters are appended and backspace removes the
// last one. bufsz counts the terminator, and the caller's buffer is changed directly as the user
// types.
int ui_textbox_raw(UiContext* ctx, char* buf, int bufsz, UiId id, UiRect r, int opt) {
    if (!buf || bufsz <= 0) return 0;
    int res = 0;
    int len = static_cast<int>(strnlen(buf, static_cast<size_t>(bufsz)));
    if (len == bufsz) buf[--len] = '\0'; // keep the buffer terminated

    ui_update_control(ctx, id, r, opt | UI_OPT_HOLDFOCUS);

    if (ctx->focus == id) {
        int typed = static_cast<int>(strlen(ctx->input_text));
        // One byte stays free for the terminator. Text that does not fit is cut at a character
        // boundary and the rest is dropped.
        int n = imin(bufsz - len - 1, typed);
        if (n < typed) n = utf8_cut(ctx->input_text, n);
        if (n > 0) {
            memcpy(buf + len, ctx->input_text, static_cast<size_t>(n));
            len += n;
            buf[len] = '\0';
            res |= UI_RES_CHANGE;
        }
        if ((ctx->key_pressed & UI_KEY_BACKSPACE) && len > 0) {
            // Removes all bytes of the last character, so no incomplete UTF-8 sequence stays
            // behind.
            len -= utf8_last_char_len(buf, len);
            buf[len] = '\0';
            res |= UI_RES_CHANGE;
        }
        if (ctx->key_pressed & UI_KEY_RETURN) {
            // The text is already in the buffer, so Return just ends the editing; the box is drawn
            // unfocused in this same frame.
            ui_set_focus(ctx, 0);
            res |= UI_RES_SUBMIT;
        }
    }

    ui_draw_control_frame(ctx, id, r, UI_COLOR_BASE, opt);
    if (ctx->focus == id) {
        // Keep the end of the text and the caret in view.
        UiColor color = ctx->style->colors[UI_COLOR_TEXT];
        UiFont font = ctx->style->font;
        int textw = measure(ctx, font, buf, len);
        int texth = line_height(ctx, font);
        // In a box 100 wide with padding 5, a text of 30 gives 64, and the padding of 5 is used. A
        // text of 120 gives -26, so it starts left of the box and the caret lands at 94, still
        // inside.
        int ofx = r.w - ctx->style->padding - textw - 1;
        int textx = r.x + imin(ofx, ctx->style->padding);
        int texty = r.y + (r.h - texth) / 2;
        ui_push_clip_rect(ctx, r);
        ui_draw_text(ctx, font, buf, len, {textx, texty}, color);
        ui_draw_rect(ctx, {textx + textw, texty, 1, texth}, color);
        ui_pop_clip_rect(ctx);
    } else {
        draw_control_text_n(ctx, buf, len, r, UI_COLOR_TEXT, opt);
    }
    return res;
}

int ui_textbox_ex(UiContext* ctx, char* buf, int bufsz, int opt) {
    // Hashed from the buffer's address, so the buffer has to stay in place from frame to frame.
    UiId id = ui_get_id(ctx, &buf, sizeof(buf));
    UiRect r = ui_layout_next(ctx);
    return ui_textbox_raw(ctx, buf, bufsz, id, r, opt);
}

namespace {

// Shift + click turns a slider or number field into a text box. Returns true
// while the field is a text box this frame (drawn as such); when the edit
// ends the typed number is stored and CHANGE is reported if it differs.
bool number_textbox(UiContext* ctx, float* value, UiRect r, UiId id, int* res) {
    if (ctx->mouse_pressed == UI_MOUSE_LEFT && (ctx->key_down & UI_KEY_SHIFT) && ctx->hover == id) {
        // One id and one buffer serve all numeric fields, so at most one of them is being typed
        // into at a time.
        ctx->number_edit = id;
        snprintf(ctx->number_edit_buf, sizeof(ctx->number_edit_buf), "%.3g", static_cast<double>(*value));
    }
    if (ctx->number_edit != id) return false;
    // The box uses the field's own id, so the click that starts the edit also gives it the focus
    // in this call and the test below does not end the edit at once.
    int r2 = ui_textbox_raw(ctx, ctx->number_edit_buf, sizeof(ctx->number_edit_buf), id, r, 0);
    if ((r2 & UI_RES_SUBMIT) || ctx->focus != id) {
        // Text that does not begin with a number reads as 0. Limits are left to the caller.
        float typed = strtof(ctx->number_edit_buf, nullptr);
        if (typed != *value) *res |= UI_RES_CHANGE;
        *value = typed;
        ctx->number_edit = 0;
    } else {
        *res |= UI_RES_ACTIVE;
    }
    return true;
}

void draw_number_text(UiContext* ctx, const char* fmt, float v, UiRect r, int opt) {
    if (!fmt) return;
    // Longer output is cut to UI_MAX_FMT characters by snprintf.
    char text[UI_MAX_FMT + 1];
    snprintf(text, sizeof(text), fmt, static_cast<double>(v));
    ui_draw_control_text(ctx, text, r, UI_COLOR_TEXT, opt);
}

} // namespace

int ui_slider_ex(UiContext* ctx, float* value, float low, float high, float step, const char* fmt, int opt) {
    int res = 0;
    float last = *value;
    UiId id = ui_get_id(ctx, &value, sizeof(value));
    UiRect base = ui_layout_next(ctx);

    // low may be greater than high for a slider that runs backwards; the clamp needs the two in
    // order.
    float lo = low < high ? low : high, hi = low < high ? high : low;
    if (number_textbox(ctx, value, base, id, &res)) {
        *value = fclamp(*value, lo, hi);
        // The change was judged before clamping. At 10 in a range of 0 to 10, typing 50 ends at 10
        // again, which is no change.
        if (*value == last) res &= ~UI_RES_CHANGE;
        return res;
    }
    float v = *value;

    ui_update_control(ctx, id, base, opt);
    // Including mouse_pressed lets a click that was already released before the frame still move
    // the slider.
    if (ctx->focus == id && ((ctx->mouse_down | ctx->mouse_pressed) == UI_MOUSE_LEFT) && base.w > 0) {
        // The mouse position in the bar maps linearly to the range: 130 pixels into a bar of 200
        // over 0 to 10 gives 6.5. With a step of 2, 6.5 / 2 + 0.5 = 3.75 is cut to 3, giving 6.
        v = low + static_cast<float>(ctx->mouse_pos.x - base.x) * (high - low) / static_cast<float>(base.w);
        if (step > 0) v = static_cast<float>(static_cast<long long>((v - low) / step + 0.5f)) * step + low;
    }
    *value = v = fclamp(v, lo, hi);
    // Clamping also happens without any mouse action, so a stored value outside the range is
    // corrected and reported as changed.
    if (last != v) res |= UI_RES_CHANGE;

    ui_draw_control_frame(ctx, id, base, UI_COLOR_BASE, opt);
    int w = ctx->style->thumb_size;
    // The thumb travels the bar's width less its own, so it stays inside at both ends. Equal
    // limits would divide by zero and put it at the left instead.
    int x = high != low ? static_cast<int>((v - low) * static_cast<float>(base.w - w) / (high - low)) : 0;
    ui_draw_control_frame(ctx, id, {base.x + x, base.y, w, base.h}, UI_COLOR_BUTTON, opt);
    draw_number_text(ctx, fmt, v, base, opt);
    return res;
}

int ui_number_ex(UiContext* ctx, float* value, float step, const char* fmt, int opt) {
    int res = 0;
    UiId id = ui_get_id(ctx, &value, sizeof(value));
    UiRect base = ui_layout_next(ctx);
    float last = *value;

    if (number_textbox(ctx, value, base, id, &res)) return res;

    ui_update_control(ctx, id, base, opt);
    // Dragging is relative: 12 pixels to the right with a step of 0.1 add 1.2. There is no range
    // here, so a caller that needs limits applies them to the result.
    if (ctx->focus == id && ctx->mouse_down == UI_MOUSE_LEFT) *value += static_cast<float>(ctx->mouse_delta.x) * step;
    if (*value != last) res |= UI_RES_CHANGE;

    ui_draw_control_frame(ctx, id, base, UI_COLOR_BASE, opt);
    draw_number_text(ctx, fmt, *value, base, opt);
    return res;
}

namespace {

int pool_get(UiPoolItem* items, int n, UiId id) {
    for (int i = 0; i < n; i++)
        if (items[i].id == id) return i;
    return -1;
}

// Takes the least recently used slot not used in this frame; -1 if every
// slot was used in this frame.
int pool_init(UiContext* ctx, UiPoolItem* items, int n, UiId id) {
    // Starting from the current frame with a strict comparison rules out slots used in this frame.
    // Unused slots have last_update 0 and are older than any frame, since ui_begin counts from 1.
    int best = -1, oldest = ctx->frame;
    for (int i = 0; i < n; i++) {
        if (items[i].last_update < oldest) {
            oldest = items[i].last_update;
            best = i;
        }
    }
    if (best >= 0) {
        // The previous owner's id is overwritten, so it will no longer be found and begins again
        // from its default state.
        items[best].id = id;
        items[best].last_update = ctx->frame;
    }
    return best;
}

// Shared by headers and tree nodes. The click is handled before the result is worked out, so the
// contents appear or vanish in the same frame.
int header(UiContext* ctx, const char* label, bool treenode, int opt, UiId* out_id) {
    UiId id = ui_get_id(ctx, label);
    *out_id = id;
    int idx = pool_get(ctx->treenode_pool, UI_TREENODEPOOL_SIZE, id);
    int width = -1;
    ui_layout_row(ctx, 1, &width, 0);

    // A pool entry means "toggled from the default".
    int toggled = idx >= 0;
    UiRect r = ui_layout_next(ctx);
    ui_update_control(ctx, id, r, 0);
    if (ctx->mouse_pressed == UI_MOUSE_LEFT && ctx->focus == id) toggled = !toggled;
    // Refreshing the entry each frame protects it from being recycled; clearing it returns the
    // header to its default state.
    if (idx >= 0) {
        if (toggled)
            ctx->treenode_pool[idx].last_update = ctx->frame;
        else
            ctx->treenode_pool[idx] = {};
    } else if (toggled) {
        // If every slot was used in this frame the toggle is not remembered, and it holds for this
        // frame only.
        pool_init(ctx, ctx->treenode_pool, UI_TREENODEPOOL_SIZE, id);
    }
    // With EXPANDED the default is open and an entry means closed; without it the meaning is
    // reversed.
    int expanded = (opt & UI_OPT_EXPANDED) ? !toggled : toggled;

    if (treenode) {
        if (ctx->hover == id) ctx->draw_frame(ctx, r, UI_COLOR_BUTTONHOVER);
    } else {
        ui_draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, 0);
    }
    ui_draw_icon(ctx, expanded ? UI_ICON_EXPANDED : UI_ICON_COLLAPSED, {r.x, r.y, r.h, r.h},
                 ctx->style->colors[UI_COLOR_TEXT]);
    // The label starts after the square icon. One padding is taken off because the text drawing
    // adds it again: with a height of 30 and padding 5 the text begins at 30.
    r.x += r.h - ctx->style->padding;
    r.w -= r.h - ctx->style->padding;
    ui_draw_control_text(ctx, label, r, UI_COLOR_TEXT, 0);
    return expanded ? UI_RES_ACTIVE : 0;
}

} // namespace

int ui_header_ex(UiContext* ctx, const char* label, int opt) {
    UiId id;
    return header(ctx, label, false, opt, &id);
}

int ui_begin_treenode_ex(UiContext* ctx, const char* label, int opt) {
    UiId id;
    int res = header(ctx, label, true, opt, &id);
    // Indent and id are set up only for an open node, so ui_end_treenode is to be called only when
    // this returned ACTIVE.
    if (res & UI_RES_ACTIVE) {
        get_layout(ctx)->indent += ctx->style->indent;
        // The id is pushed as it is, without hashing again, so widgets in the node get ids beneath
        // the node's own.
        stack_push(ctx->id_stack, id);
    }
    return res;
}

void ui_end_treenode(UiContext* ctx) {
    get_layout(ctx)->indent -= ctx->style->indent;
    ui_pop_id(ctx);
}

// ============================================================================
// 10. Containers
// ============================================================================

namespace {

// The slot index is shared by container_pool, which holds id and age, and containers, which holds
// the state. A null result means either that no slot was free or that CLOSED was given and the
// container does not exist yet.
UiContainer* get_container(UiContext* ctx, UiId id, int opt) {
    int idx = pool_get(ctx->container_pool, UI_CONTAINERPOOL_SIZE, id);
    if (idx >= 0) {
        // A closed popup that is merely looked up is not refreshed, so its slot can be reused.
        if (ctx->containers[idx].open || !(opt & UI_OPT_CLOSED)) ctx->container_pool[idx].last_update = ctx->frame;
        return &ctx->containers[idx];
    }
    if (opt & UI_OPT_CLOSED) return nullptr;
    idx = pool_init(ctx, ctx->container_pool, UI_CONTAINERPOOL_SIZE, id);
    if (idx < 0) return nullptr;
    UiContainer* cnt = &ctx->containers[idx];
    *cnt = {};
    cnt->open = 1;
    ui_bring_to_front(ctx, cnt);
    return cnt;
}

void pop_container(UiContext* ctx) {
    // When either stack has lost a push, its top belongs to another container, and the size would
    // be stored in the wrong place.
    if (ctx->container_stack.lost == 0 && ctx->layout_stack.lost == 0) {
        UiContainer* cnt = ui_get_current_container(ctx);
        UiLayout* layout = stack_top(ctx->layout_stack);
        // Both values contain the scroll offset, so it cancels out. The size is used in the next
        // frame, for scrollbars and automatic sizing.
        if (cnt && layout) cnt->content_size = {layout->max.x - layout->body.x, layout->max.y - layout->body.y};
    }
    // Each container has one entry on the container, layout and id stacks, and they have to be
    // popped together.
    stack_pop(ctx->container_stack);
    stack_pop(ctx->layout_stack);
    ui_pop_id(ctx);
}

void begin_root_container(UiContext* ctx, UiContainer* cnt) {
    stack_push(ctx->container_stack, cnt);
    stack_push(ctx->root_list, cnt);
    cnt->root = 1;
    // Every window starts with a jump so that its commands can be taken out of the recording
    // order; its target is set in end_root_container, and the tail's in ui_end.
    cnt->head = push_jump(ctx);
    cnt->tail = -1;
    // The topmost window under the mouse becomes the hover root next frame.
    if (rect_contains(cnt->rect, ctx->mouse_pos) && (!ctx->next_hover_root || cnt->zindex > ctx->next_hover_root->zindex))
        ctx->next_hover_root = cnt;
    // A window is not clipped by whatever encloses it.
    stack_push(ctx->clip_stack, UNCLIPPED);
}

void end_root_container(UiContext* ctx) {
    UiContainer* cnt = ui_get_current_container(ctx);
    if (cnt && cnt->root) {
        // The tail is appended before the head is patched, so the skip lands behind the tail as
        // well.
        cnt->tail = push_jump(ctx);
        // In the linear walk the head jump skips the whole window.
        if (cnt->head >= 0) command_at(ctx, cnt->head)->jump.dst = ctx->command_list.idx;
    }
    ui_pop_clip_rect(ctx);
    pop_container(ctx);
}

// b is the visible area, already reduced by scrollbars(); the bar lies just outside its right or
// lower edge.
void scrollbar(UiContext* ctx, UiContainer* cnt, UiRect* b, UiVec2 cs, bool vertical) {
    int maxscroll = vertical ? cs.y - b->h : cs.x - b->w;
    int* scroll = vertical ? &cnt->scroll.y : &cnt->scroll.x;
    (vertical ? cnt->scroll_max.y : cnt->scroll_max.x) = imax(0, maxscroll);
    int extent = vertical ? b->h : b->w;
    // Content that fits also resets the scroll, so it does not stay shifted after shrinking.
    if (maxscroll <= 0 || extent <= 0) {
        *scroll = 0;
        return;
    }
    UiRect base = *b;
    if (vertical) {
        base.x = b->x + b->w;
        base.w = ctx->style->scrollbar_size;
    } else {
        base.y = b->y + b->h;
        base.h = ctx->style->scrollbar_size;
    }
    UiId id = ui_get_id(ctx, vertical ? "!scrollbary" : "!scrollbarx");
    ui_update_control(ctx, id, base, 0);
    int length = vertical ? base.h : base.w;
    // The movement is scaled from the bar to the content: with a bar of 200 and content of 800,
    // dragging 10 pixels scrolls by 40.
    if (ctx->focus == id && ctx->mouse_down == UI_MOUSE_LEFT && length > 0)
        *scroll += (vertical ? ctx->mouse_delta.y * cs.y : ctx->mouse_delta.x * cs.x) / length;
    *scroll = iclamp(*scroll, 0, maxscroll);

    ctx->draw_frame(ctx, base, UI_COLOR_SCROLLBASE);
    UiRect thumb = base;
    if (vertical) {
        // The thumb shows the visible share: 200 * 200 / 800 = 50 pixels. Scrolled to 300 of 600
        // it sits at 300 * (200 - 50) / 600 = 75, and at the end it meets the end of the bar.
        thumb.h = imax(ctx->style->thumb_size, base.h * b->h / cs.y);
        thumb.y += *scroll * (base.h - thumb.h) / maxscroll;
    } else {
        thumb.w = imax(ctx->style->thumb_size, base.w * b->w / cs.x);
        thumb.x += *scroll * (base.w - thumb.w) / maxscroll;
    }
    ctx->draw_frame(ctx, thumb, UI_COLOR_SCROLLTHUMB);
    // The wheel scrolls the innermost scrollable container under the mouse.
    if (ui_mouse_over(ctx, *b)) ctx->scroll_target = cnt;
}

void scrollbars(UiContext* ctx, UiContainer* cnt, UiRect* body) {
    int sz = ctx->style->scrollbar_size;
    // The size measured in the previous frame; a new container has 0 here and gets its bars one
    // frame later.
    UiVec2 cs = cnt->content_size;
    cs.x += ctx->style->padding * 2;
    cs.y += ctx->style->padding * 2;
    ui_push_clip_rect(ctx, *body);
    // Room for the bars; one bar can make the other one necessary.
    bool need_y = cs.y > body->h;
    bool need_x = cs.x > body->w - (need_y ? sz : 0);
    // In a body of 100 by 100 with bars of 12, content of 110 by 95 needs the horizontal bar. That
    // leaves a height of 88, so the vertical one is needed too.
    if (need_x && !need_y) need_y = cs.y > body->h - sz;
    if (need_y) body->w -= sz;
    if (need_x) body->h -= sz;
    scrollbar(ctx, cnt, body, cs, true);
    scrollbar(ctx, cnt, body, cs, false);
    ui_pop_clip_rect(ctx);
}

void push_container_body(UiContext* ctx, UiContainer* cnt, UiRect body, int opt) {
    if (!(opt & UI_OPT_NOSCROLL))
        scrollbars(ctx, cnt, &body);
    else
        cnt->scroll = cnt->scroll_max = {0, 0};
    // body is a copy from which the bars have been taken off. Widgets are laid out inside the
    // padding, while cnt->body keeps the full visible area for clipping.
    push_layout(ctx, expand_rect(body, -ctx->style->padding), cnt->scroll);
    cnt->body = body;
}

} // namespace

UiContainer* ui_get_current_container(UiContext* ctx) {
    UiContainer** top = stack_top(ctx->container_stack);
    return top ? *top : nullptr;
}

// Creates the container, open and in front, if the name is new in the current id scope.
UiContainer* ui_get_container(UiContext* ctx, const char* name) { return get_container(ctx, ui_get_id(ctx, name), 0); }

int ui_begin_window_ex(UiContext* ctx, const char* title, UiRect rect, int opt) {
    if (!title) title = "";
    UiId id = ui_get_id(ctx, title);
    UiContainer* cnt = get_container(ctx, id, opt);
    // Returning 0 means nothing was pushed, so ui_end_window must be called only after a nonzero
    // result.
    if (!cnt || !cnt->open) return 0;
    // Without room for one more window on the stacks, it stays shut this frame.
    if (stack_full(ctx->root_list) || stack_full(ctx->container_stack) || ctx->container_stack.lost) return 0;
    stack_push(ctx->id_stack, id);

    // The caller's rectangle counts only until the window has a width; from then on the window
    // keeps the place and size the user gave it.
    if (cnt->rect.w == 0) cnt->rect = rect;
    begin_root_container(ctx, cnt);
    rect = cnt->rect;
    UiRect body = rect;

    if (!(opt & UI_OPT_NOFRAME)) ctx->draw_frame(ctx, rect, UI_COLOR_WINDOWBG);

    if (!(opt & UI_OPT_NOTITLE)) {
        UiRect tr = rect;
        tr.h = ctx->style->title_height;
        ctx->draw_frame(ctx, tr, UI_COLOR_TITLEBG);
        if (!(opt & UI_OPT_NOCLOSE)) {
            UiId close = ui_get_id(ctx, "!close");
            UiRect r = {tr.x + tr.w - tr.h, tr.y, tr.h, tr.h};
            // The title area is shortened by the close button, so a press on the button does not
            // also start a drag.
            tr.w -= r.w;
            ui_draw_icon(ctx, UI_ICON_CLOSE, r, ctx->style->colors[UI_COLOR_TITLETEXT]);
            ui_update_control(ctx, close, r, opt);
            // The window is already on the stacks, so it is still completed in this frame and
            // stays away from the next one on.
            if (ctx->mouse_pressed == UI_MOUSE_LEFT && ctx->focus == close) cnt->open = 0;
        }
        // Dragging the title moves the window.
        UiId drag = ui_get_id(ctx, "!title");
        ui_update_control(ctx, drag, tr, opt);
        ui_draw_control_text(ctx, title, tr, UI_COLOR_TITLETEXT, opt);
        if (ctx->focus == drag && ctx->mouse_down == UI_MOUSE_LEFT) {
            // rect was copied before, so the window is drawn in its old place this frame and moves
            // in the next.
            cnt->rect.x += ctx->mouse_delta.x;
            cnt->rect.y += ctx->mouse_delta.y;
        }
        body.y += ctx->style->title_height;
        body.h -= ctx->style->title_height;
    }

    push_container_body(ctx, cnt, body, opt);

    if (!(opt & UI_OPT_NORESIZE)) {
        int sz = ctx->style->title_height;
        UiId resize = ui_get_id(ctx, "!resize");
        UiRect r = {rect.x + rect.w - sz, rect.y + rect.h - sz, sz, sz};
        ui_update_control(ctx, resize, r, opt);
        if (ctx->focus == resize && ctx->mouse_down == UI_MOUSE_LEFT) {
            // The lower limits keep the window large enough to be grasped again.
            cnt->rect.w = imax(96, cnt->rect.w + ctx->mouse_delta.x);
            cnt->rect.h = imax(64, cnt->rect.h + ctx->mouse_delta.y);
        }
    }

    if (opt & UI_OPT_AUTOSIZE) {
        UiRect r = get_layout(ctx)->body;
        // The difference is what the frame adds around the content. A new popup of width 1 with
        // padding 5 has a layout width of -9, so content of 100 gives 100 + (1 + 9) = 110.
        cnt->rect.w = cnt->content_size.x + (cnt->rect.w - r.w);
        cnt->rect.h = cnt->content_size.y + (cnt->rect.h - r.h);
    }

    // A popup closes on any click outside it.
    if ((opt & UI_OPT_POPUP) && ctx->mouse_pressed && ctx->hover_root != cnt) cnt->open = 0;

    // Pushed last, so title, close button and scrollbars lie outside this clip; ui_end_window pops
    // it first.
    ui_push_clip_rect(ctx, cnt->body);
    return UI_RES_ACTIVE;
}

void ui_end_window(UiContext* ctx) {
    ui_pop_clip_rect(ctx);
    end_root_container(ctx);
}

void ui_open_popup(UiContext* ctx, const char* name) {
    // The name is hashed in the current id scope, so the popup must be opened in the same scope in
    // which ui_begin_popup is called.
    UiContainer* cnt = ui_get_container(ctx, name);
    if (!cnt) return;
    // Counted as hovered so the click that opened it does not close it.
    ctx->hover_root = ctx->next_hover_root = cnt;
    // Starts at the mouse with a size of 1 by 1; automatic sizing enlarges it once its content has
    // been measured.
    cnt->rect = {ctx->mouse_pos.x, ctx->mouse_pos.y, 1, 1};
    cnt->open = 1;
    ui_bring_to_front(ctx, cnt);
}

int ui_begin_popup(UiContext* ctx, const char* name) {
    // CLOSED keeps the popup from being created by the drawing call, so this returns 0 until
    // ui_open_popup has made it.
    int opt = UI_OPT_POPUP | UI_OPT_AUTOSIZE | UI_OPT_NORESIZE | UI_OPT_NOSCROLL | UI_OPT_NOTITLE | UI_OPT_CLOSED;
    return ui_begin_window_ex(ctx, name, {0, 0, 0, 0}, opt);
}

void ui_end_popup(UiContext* ctx) { ui_end_window(ctx); }

void ui_help_button(UiContext* ctx, const char* text) {
    if (!ui_button(ctx, "?")) return;
    // The pointer is kept, not a copy, so the text must stay valid for as long as the popup can be
    // shown.
    ctx->help_text = text;
    // The buttons sit in panels and rows with ids of their own; a popup opened
    // there would be another container than the one ui_help_popup shows.
    ctx->help_requested = true;
}

void ui_help_popup(UiContext* ctx) {
    // Opening is put off until here, where the id scope is the one in which the popup is begun
    // below. The call belongs inside the window, after its panels are closed.
    if (ctx->help_requested) ui_open_popup(ctx, "Help");
    ctx->help_requested = false;
    // Opened at a "?" near the window's right edge, the popup would run past it
    // (and off the screen): it is moved left to end inside the window.
    const UiContainer* owner = ui_get_current_container(ctx);
    UiContainer* popup = get_container(ctx, ui_get_id(ctx, "Help"), UI_OPT_CLOSED);
    if (owner && popup && popup->open) {
        // In a window at 100 with a width of 600, a popup 150 wide may start at 550 at most, so
        // one opened at 680 moves there. If it is wider than the window, the window's left edge
        // wins.
        const int last_x = owner->rect.x + owner->rect.w - popup->rect.w;
        popup->rect.x = imax(owner->rect.x, imin(popup->rect.x, last_x));
    }
    if (!ui_begin_popup(ctx, "Help")) return;
    const char* text = ctx->help_text ? ctx->help_text : "";
    // The label puts padding before the text, so the row is made wider by one padding on each
    // side.
    int width[] = {ctx->text_width(ctx->style->font, text, static_cast<int>(strlen(text))) + 2 * ctx->style->padding};
    ui_layout_row(ctx, 1, width, 0);
    ui_label(ctx, text);
    ui_end_popup(ctx);
}

void ui_begin_panel_ex(UiContext* ctx, const char* name, int opt) {
    ui_push_id(ctx, name ? name : "", name ? static_cast<int>(strlen(name)) : 0);
    // ui_push_id has just stored the panel's id in last_id, so the container and the scope of its
    // widgets share one id.
    UiContainer* cnt = get_container(ctx, ctx->last_id, opt);
    if (!cnt) {
        // The pool is exhausted: the panel works this frame but keeps no state.
        cnt = &ctx->spare_container;
        *cnt = {};
        cnt->open = 1;
    }
    // Not a window: its commands stay in line with those of the enclosing window, and the hover
    // search passes through it to that window.
    cnt->root = 0;
    // A panel takes its place from the layout in every frame, unlike a window, which remembers its
    // rectangle.
    cnt->rect = ui_layout_next(ctx);
    if (!(opt & UI_OPT_NOFRAME)) ctx->draw_frame(ctx, cnt->rect, UI_COLOR_PANELBG);
    stack_push(ctx->container_stack, cnt);
    push_container_body(ctx, cnt, cnt->rect, opt);
    ui_push_clip_rect(ctx, cnt->body);
}

void ui_end_panel(UiContext* ctx) {
    // The clip goes before the container, the reverse of the order in ui_begin_panel_ex;
    // pop_container also removes the id pushed there.
    ui_pop_clip_rect(ctx);
    pop_container(ctx);
}
