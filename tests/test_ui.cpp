// The UI layer, driven frame by frame with a fixed-width text metric:
// every byte is 8 pixels wide and a line is 10 pixels high, so with the
// default style a control is 20 pixels high and 78 wide by default.
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs a UI context through frames of made-up input and checks what the widgets return, what the
// context remembers and which drawing commands come out. Input is queued first, then a frame calls
// a body of widgets between ui_begin and ui_end, and afterwards the command list of that frame can
// be read until the next one begins. Window order, focus and scroll live in the context and carry
// over, so tests that loop over independent cases initialise it again. The derived fixtures add a
// ready window with a text box, a scrolling panel or a single value widget.
int fixed_width(UiFont, const char*, int len) { return 8 * len; }
int fixed_height(UiFont) { return 10; }

// Without title, resize handle and scrollbar the body takes the whole window less a padding of 5,
// which is why the first control of such a window sits at (5, 5).
constexpr int PLAIN = UI_OPT_NOTITLE | UI_OPT_NORESIZE | UI_OPT_NOSCROLL;

bool same_color(UiColor a, UiColor b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
bool same_rect(UiRect a, UiRect b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }
// A clip is reset with a rectangle too large to cut anything, so this looks for a huge one instead
// of an exact value. The shift binds tighter than the comparison: the sides must reach 1,048,576.
bool is_unclipped(UiRect r) { return r.x <= 0 && r.y <= 0 && r.w >= 1 << 20 && r.h >= 1 << 20; }

// The mouse input of one frame. Zero in down or up means no button, and both set in one event make
// a complete click between two frames.
struct Event {
    int x, y;
    int down; // buttons pressed this frame
    int up;   // buttons released this frame (after the press)
};

class Ui : public ::testing::Test {
protected:
    // The context carries its command buffer inside itself, so it is kept on the heap rather than
    // in the fixture object.
    std::unique_ptr<UiContext> holder{new UiContext{}};
    UiContext* ctx = holder.get();

    void SetUp() override { prepare(ctx); }

    // Puts a context into its starting state, also in the middle of a test. The text callbacks are
    // set after ui_init so that the initialisation cannot undo them, and before any frame, because
    // the widgets measure their text through them.
    static void prepare(UiContext* c) {
        ui_init(c);
        c->text_width = fixed_width;
        c->text_height = fixed_height;
    }

    template <class F>
    void frame(F&& body) {
        ui_begin(ctx);
        body();
        ui_end(ctx);
    }

    template <class F>
    void frame(const Event& e, F&& body) {
        // The position is sent before the buttons, so that press and release happen at the new
        // place. The frame that follows sees the three inputs together.
        ui_input_mousemove(ctx, e.x, e.y);
        if (e.down) ui_input_mousedown(ctx, e.x, e.y, e.down);
        if (e.up) ui_input_mouseup(ctx, e.x, e.y, e.up);
        frame(body);
    }

    // Rests the mouse at (x, y) for two frames (so the window under it becomes
    // the hover root and the control the hovered one), then clicks.
    template <class F>
    void click(int x, int y, F&& body) {
        frame({x, y, 0, 0}, body);
        frame({x, y, 0, 0}, body);
        // The body runs four times in a click, and one more frame follows this one. A variable
        // that the body sets anew each time therefore shows the frame after the click, and a test
        // that wants the click's own result has to count or add up.
        frame({x, y, UI_MOUSE_LEFT, UI_MOUSE_LEFT}, body);
        frame({x, y, 0, 0}, body);
    }

    // Walks the command list from a null start. The pointers lead into the context's own buffer
    // and are only good until the next frame. The count limit ends the walk if the list should run
    // in a circle.
    std::vector<const UiCommand*> commands() {
        std::vector<const UiCommand*> out;
        UiCommand* cmd = nullptr;
        while (ui_next_command(ctx, &cmd) && out.size() < 100000) out.push_back(cmd);
        return out;
    }

    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const UiCommand* c : commands())
            if (c->type == UI_COMMAND_TEXT) out.emplace_back(c->text.str);
        return out;
    }

    // Window background rectangles in draw order: which window is drawn when.
    std::vector<UiRect> window_frames() {
        // Matches by colour alone, so a loose rectangle drawn in the window background colour is
        // returned as well. The window order test makes use of that.
        std::vector<UiRect> out;
        for (const UiCommand* c : commands())
            if (c->type == UI_COMMAND_RECT && same_color(c->rect.color, ctx->style->colors[UI_COLOR_WINDOWBG]))
                out.push_back(c->rect.rect);
        return out;
    }
};

// ---- Buttons ------------------------------------------------------------------

TEST_F(Ui, ButtonSubmitsOncePerLeftPressThatStartsOnIt) {
    // The button is the first cell of a plain window: (5, 5) to (83, 25).
    const int L = UI_MOUSE_LEFT;
    struct Case {
        const char* name;
        std::vector<Event> events;
        int submits;
    } cases[] = {
        {"hover, press, hold, release", {{20, 10, 0, 0}, {20, 10, 0, 0}, {20, 10, L, 0}, {20, 10, 0, 0}, {20, 10, 0, L}, {20, 10, 0, 0}}, 1},
        {"press and release between two frames", {{20, 10, 0, 0}, {20, 10, 0, 0}, {20, 10, L, L}, {20, 10, 0, 0}}, 1},
        {"two clicks", {{20, 10, 0, 0}, {20, 10, 0, 0}, {20, 10, L, L}, {20, 10, 0, 0}, {20, 10, L, L}, {20, 10, 0, 0}}, 2},
        {"pressed beside it, released on it", {{200, 150, 0, 0}, {200, 150, 0, 0}, {200, 150, L, 0}, {20, 10, 0, 0}, {20, 10, 0, L}, {20, 10, 0, 0}}, 0},
        {"right button", {{20, 10, 0, 0}, {20, 10, 0, 0}, {20, 10, UI_MOUSE_RIGHT, UI_MOUSE_RIGHT}, {20, 10, 0, 0}}, 0},
        {"outside every window", {{500, 500, 0, 0}, {500, 500, 0, 0}, {500, 500, L, L}, {500, 500, 0, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context keeps hover, focus and button state of one case from leaking into the
        // next.
        prepare(ctx);
        int submits = 0, other = 0;
        for (const Event& e : c.events) {
            frame(e, [&] {
                // Both buttons are declared in each frame, but a submit is reported in a single
                // one, so the counters add up over the whole event list.
                if (ui_begin_window_ex(ctx, "W", {0, 0, 300, 200}, PLAIN)) {
                    if (ui_button(ctx, "OK") & UI_RES_SUBMIT) submits++;
                    if (ui_button(ctx, "Other") & UI_RES_SUBMIT) other++;
                    ui_end_window(ctx);
                }
            });
        }
        EXPECT_EQ(submits, c.submits);
        // No event touches the second button, so a submit there would mean that a press was
        // credited to the wrong control.
        EXPECT_EQ(other, 0);
    }
}

TEST_F(Ui, ButtonUnderAnotherWindowDoesNotReact) {
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "declared inside the covering window" : "declared before it");
        prepare(ctx);
        int submits = 0;
        // Declares the lower window either before the upper one or between its begin and end. In
        // the second case the inner window begins while the outer one is still open, and still has
        // to count as covered.
        auto below = [&] {
            if (ui_begin_window_ex(ctx, "Below", {0, 0, 100, 100}, PLAIN)) {
                if (ui_button(ctx, "OK") & UI_RES_SUBMIT) submits++;
                ui_end_window(ctx);
            }
        };
        auto body = [&] {
            if (!nested) below();
            if (ui_begin_window_ex(ctx, "Above", {0, 0, 300, 200}, PLAIN)) {
                if (nested) below();
                ui_end_window(ctx);
            }
        };
        frame(body);
        // The first frame makes both windows known. Raising the upper one afterwards fixes the
        // order, so the sequence of declaration does not decide the result.
        ui_bring_to_front(ctx, ui_get_container(ctx, "Above"));
        // (20, 10) lies on the OK button, which spans (5, 5) to (83, 25), and also inside the
        // window on top.
        click(20, 10, body);
        EXPECT_EQ(submits, 0);
    }
}

// ---- Text box ---------------------------------------------------------------------

class UiTextbox : public Ui {
protected:
    // Larger than any bufsz used here. The bytes behind the part given to the widget hold a marker
    // that shows writes past the end.
    char storage[24];
    // Room for five bytes and the terminator.
    int bufsz = 6;
    int res = 0;

    void SetUp() override {
        Ui::SetUp();
        memset(storage, '#', sizeof(storage));
        storage[0] = '\0';
    }

    void box() {
        if (ui_begin_window_ex(ctx, "W", {0, 0, 300, 200}, PLAIN)) {
            // A width of -1 stretches the cell to the right edge of the body, so the box spans x 5
            // to 295 and the click in focus() lands on it.
            int full = -1;
            ui_layout_row(ctx, 1, &full, 0);
            res = ui_textbox(ctx, storage, bufsz);
            ui_end_window(ctx);
        }
    }

    // Must run before typing, since text goes only to the focused control. A failed assertion here
    // ends this helper but not the test that called it.
    void focus() {
        click(20, 10, [&] { box(); });
        ASSERT_NE(ctx->focus, 0u);
    }

    // Text has to be queued before the frame that consumes it, and the result belongs to that same
    // frame.
    int type(const char* text) {
        ui_input_text(ctx, text);
        frame([&] { box(); });
        return res;
    }

    // The key goes down before the frame and up after it, so one frame sees the press and the next
    // does not find the key still held.
    int key(int k) {
        ui_input_keydown(ctx, k);
        frame([&] { box(); });
        ui_input_keyup(ctx, k);
        return res;
    }

    // Pass the buffer size as the start: each byte from there on must still hold the marker.
    bool canary_intact(int from) {
        for (int i = from; i < static_cast<int>(sizeof(storage)); i++)
            if (storage[i] != '#') return false;
        return true;
    }
};

TEST_F(UiTextbox, TypingFillsTheBufferAndNeverPastIt) {
    EXPECT_EQ(type("ignored"), 0) << "typing without focus";
    EXPECT_STREQ(storage, "");

    focus();
    // Of the eleven bytes the first five fit. The rest is dropped and does not wait for a later
    // frame.
    EXPECT_EQ(type("hello world"), UI_RES_CHANGE);
    EXPECT_STREQ(storage, "hello");
    EXPECT_EQ(type("!"), 0) << "a full buffer takes nothing";
    EXPECT_STREQ(storage, "hello");
    EXPECT_TRUE(canary_intact(6));

    EXPECT_EQ(key(UI_KEY_BACKSPACE), UI_RES_CHANGE);
    EXPECT_STREQ(storage, "hell");
    EXPECT_EQ(type("o"), UI_RES_CHANGE);
    EXPECT_STREQ(storage, "hello");
}

TEST_F(UiTextbox, EnterSubmitsAndReleasesFocus) {
    focus();
    type("ab");
    // The text was already in the buffer before this frame, so Enter reports a submit without a
    // change.
    EXPECT_EQ(key(UI_KEY_RETURN), UI_RES_SUBMIT);
    EXPECT_EQ(ctx->focus, 0u);
    EXPECT_EQ(type("c"), 0);
    EXPECT_EQ(key(UI_KEY_BACKSPACE), 0);
    EXPECT_STREQ(storage, "ab");
}

TEST_F(UiTextbox, ClickElsewhereReleasesFocus) {
    focus();
    // (200, 150) is inside the window but below the box, which ends at y 25. Focus must go in the
    // very frame of the press.
    frame({200, 150, UI_MOUSE_LEFT, UI_MOUSE_LEFT}, [&] { box(); });
    EXPECT_EQ(ctx->focus, 0u);
    EXPECT_EQ(type("x"), 0);
}

TEST_F(UiTextbox, BackspaceRemovesOneWholeCharacter) {
    // A character is its lead byte plus the continuation bytes 0x80 to 0xBF after it. Backspace
    // steps back over continuation bytes to the lead byte. Malformed input must lose just the
    // stray byte and leave the letter before it.
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"ab", "a"},
        {"a\xC3\xA9", "a"},                            // two-byte character
        {"x\xE2\x82\xAC", "x"},                        // three bytes
        {"\xF0\x9F\x98\x80", ""},                      // four bytes
        {"\xF0\x9F\x98\x80y", "\xF0\x9F\x98\x80"},     // only the last one
        {"a\x80", "a"},                                // a stray continuation byte alone
        {"a\xE9", "a"},                                // a lone Latin-1 byte
        {"", ""},
    };
    bufsz = 16;
    focus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // Writing straight into the buffer works because the widget edits the caller's bytes in
        // each frame. The focus gained above stays while the text is exchanged.
        strcpy(storage, c.before);
        key(UI_KEY_BACKSPACE);
        EXPECT_STREQ(storage, c.after);
    }
}

TEST_F(UiTextbox, AppendNeverSplitsACharacter) {
    focus();
    type("abcd");
    // Four bytes plus two would need seven with the terminator, and the buffer has six. Taking the
    // one byte that fits would leave half a character at the end.
    EXPECT_EQ(type("\xC3\xA9"), 0) << "one byte of room is not enough for a two-byte character";
    EXPECT_STREQ(storage, "abcd");
    key(UI_KEY_BACKSPACE);
    // After the backspace there is room for two bytes. The accented letter takes both, so the z
    // after it is dropped while the call still reports a change.
    EXPECT_EQ(type("\xC3\xA9z"), UI_RES_CHANGE);
    EXPECT_STREQ(storage, "abc\xC3\xA9");
    EXPECT_TRUE(canary_intact(6));
}

TEST_F(UiTextbox, LongPasteIsCutAtACharacterBoundary) {
    std::string paste;
    for (int i = 0; i < 400; i++) paste += "\xC3\xA9";
    // 800 bytes are queued for one frame. The box has no focus yet, so the frames run by focus()
    // below discard this text and the buffer is still empty afterwards.
    ui_input_text(ctx, paste.c_str());
    EXPECT_EQ(strlen(ctx->input_text), static_cast<size_t>(UI_INPUT_TEXT_SIZE - 2))
        << "the frame's text holds 255 bytes: 127 whole characters";

    bufsz = 23; // room for 22 bytes: 'a' and 10 characters, not half of an 11th
    focus();
    // The single letter shifts the pairs by one byte, so the cut does not fall on a character
    // boundary by chance: 1 + 10 x 2 = 21 bytes fit, and the 22nd would be half a character.
    ui_input_text(ctx, "a");
    type(paste.c_str());
    EXPECT_EQ(strlen(storage), 21u);
    // The last byte stored is the second byte of a pair, so the final character is whole.
    EXPECT_EQ(static_cast<unsigned char>(storage[20]), 0xA9);
    EXPECT_TRUE(canary_intact(23));
}

TEST_F(UiTextbox, UnterminatedBufferIsTerminatedInside) {
    // Six letters are copied without a terminator, and the widget is told that it owns four bytes.
    // It has to put a zero at index 3 and leave the bytes from index 4 alone, even though the box
    // has no focus.
    memcpy(storage, "abcdef", 6);
    bufsz = 4;
    frame([&] { box(); });
    EXPECT_EQ(storage[3], '\0');
    EXPECT_EQ(std::string(storage), "abc");
    EXPECT_EQ(storage[4], 'e');
}

// ---- Layout -----------------------------------------------------------------------

TEST_F(Ui, LayoutRowWidths) {
    // The body of a plain 300 x 200 window at the origin starts at (5, 5)
    // and is 290 x 190.
    struct Case {
        const char* name;
        // Cells are 4 pixels apart. In the first case 5 + 50 + 4 = 59 and 59 + 78 + 4 = 141, and
        // the rest up to the right edge at 295 is 154. A width of -1 ends at that edge and each
        // further step down leaves one pixel more, so -20 ends at 276 and gives 276 - 109 = 167.
        std::vector<int> widths;
        int height;
        std::vector<UiRect> cells;
    } cases[] = {
        {"absolute, default, fill", {50, 0, -1}, 0, {{5, 5, 50, 20}, {59, 5, 78, 20}, {141, 5, 154, 20}}},
        {"one cell fills the row", {-1}, 0, {{5, 5, 290, 20}}},
        {"negative leaves a margin", {100, -20}, 0, {{5, 5, 100, 20}, {109, 5, 167, 20}}},
        {"row repeats below", {40, -1}, 30, {{5, 5, 40, 30}, {49, 5, 246, 30}, {5, 39, 40, 30}, {49, 39, 246, 30}}},
        {"height to the bottom", {-1}, -1, {{5, 5, 290, 190}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UiRect> got;
        frame([&] {
            if (ui_begin_window_ex(ctx, "W", {0, 0, 300, 200}, PLAIN)) {
                ui_layout_row(ctx, static_cast<int>(c.widths.size()), c.widths.data(), c.height);
                // Asking for more cells than there are widths starts the row again below: with a
                // height of 30 the next row is at 5 + 30 + 4 = 39.
                for (size_t i = 0; i < c.cells.size(); i++) got.push_back(ui_layout_next(ctx));
                ui_end_window(ctx);
            }
        });
        ASSERT_EQ(got.size(), c.cells.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_TRUE(same_rect(got[i], c.cells[i]))
                << "cell " << i << ": " << got[i].x << "," << got[i].y << " " << got[i].w << "x" << got[i].h;
        }
    }
}

TEST_F(Ui, LayoutColumnsAndExplicitRects) {
    UiRect in_column[2], after, below, relative, absolute;
    frame([&] {
        // The window is away from the origin so that body coordinates and screen coordinates
        // differ. Its body starts at (105, 55).
        ASSERT_TRUE(ui_begin_window_ex(ctx, "W", {100, 50, 300, 200}, PLAIN));
        int widths[] = {100, -1};
        ui_layout_row(ctx, 2, widths, 0);
        // A column takes one cell of the outer row and has a layout of its own, so the row set
        // inside it does not replace the two widths outside.
        ui_layout_begin_column(ctx);
        int full = -1;
        ui_layout_row(ctx, 1, &full, 0);
        in_column[0] = ui_layout_next(ctx);
        in_column[1] = ui_layout_next(ctx);
        ui_layout_end_column(ctx);
        // The cell beside the column starts at 105 + 100 + 4 = 209 and reaches the body's right
        // edge at 395. The column's items end at 99, so the next outer row starts at 99 + 4 = 103.
        after = ui_layout_next(ctx);
        below = ui_layout_next(ctx);
        // The last argument chooses the origin: 1 adds the body's corner to the rectangle, giving
        // (115, 65), while 0 takes it as screen coordinates.
        ui_layout_set_next(ctx, {10, 10, 30, 30}, 1);
        relative = ui_layout_next(ctx);
        ui_layout_set_next(ctx, {10, 10, 30, 30}, 0);
        absolute = ui_layout_next(ctx);
        ui_end_window(ctx);
    });
    EXPECT_TRUE(same_rect(in_column[0], {105, 55, 100, 20}));
    EXPECT_TRUE(same_rect(in_column[1], {105, 79, 100, 20}));
    EXPECT_TRUE(same_rect(after, {209, 55, 186, 20})) << "next to the column";
    EXPECT_EQ(below.y, 103) << "the next row starts under the column's two items";
    EXPECT_TRUE(same_rect(relative, {115, 65, 30, 30}));
    EXPECT_TRUE(same_rect(absolute, {10, 10, 30, 30}));
}

TEST_F(Ui, TextWrapsAtWordsWithinTheRow) {
    // Two short words take 9 x 8 = 72 pixels, and a third would make 112, more than the 100
    // available. The long word needs 168 and is put on a line of its own instead of being split.
    // The line break ends its line early.
    const char* text = "aaaa bbbb cccc dddd\nee averyveryverylongword f";
    frame([&] {
        ASSERT_TRUE(ui_begin_window_ex(ctx, "W", {0, 0, 300, 200}, PLAIN));
        int width = 100; // 12 bytes fit
        ui_layout_row(ctx, 1, &width, 0);
        ui_text(ctx, text);
        ui_end_window(ctx);
    });
    std::vector<std::string> expected = {"aaaa bbbb", "cccc dddd", "ee", "averyveryverylongword", "f"};
    EXPECT_EQ(texts(), expected);
    std::vector<int> ys;
    for (const UiCommand* c : commands())
        if (c->type == UI_COMMAND_TEXT) ys.push_back(c->text.pos.y);
    for (size_t i = 1; i < ys.size(); i++) EXPECT_GT(ys[i], ys[i - 1]) << "one line each";
}

// ---- Commands ---------------------------------------------------------------------

TEST_F(Ui, WindowCommandStreamIsFrameThenTitleThenContentWithClipsRestored) {
    const UiRect win = {10, 10, 200, 100};
    frame([&] {
        if (ui_begin_window(ctx, "Shape", win)) {
            ui_label(ctx, "short");
            ui_label(ctx, "a label far too long for its cell");
            ui_end_window(ctx);
        }
    });
    std::vector<const UiCommand*> cmds = commands();
    ASSERT_FALSE(cmds.empty());
    ASSERT_EQ(cmds[0]->type, UI_COMMAND_RECT);
    EXPECT_TRUE(same_rect(cmds[0]->rect.rect, win));
    EXPECT_TRUE(same_color(cmds[0]->rect.color, ctx->style->colors[UI_COLOR_WINDOWBG]));

    // Positions in the command list, with -1 for not found.
    int title = -1, shortt = -1, longt = -1, close = -1;
    for (int i = 0; i < static_cast<int>(cmds.size()); i++) {
        const UiCommand* c = cmds[i];
        if (c->type == UI_COMMAND_RECT) {
            UiRect r = c->rect.rect;
            // One pixel of tolerance on each side allows for the border, which may be drawn just
            // outside the window rectangle.
            EXPECT_TRUE(r.x >= win.x - 1 && r.y >= win.y - 1 && r.x + r.w <= win.x + win.w + 1 && r.y + r.h <= win.y + win.h + 1)
                << "rect " << i << " outside the window";
        }
        if (c->type == UI_COMMAND_ICON && c->icon.id == UI_ICON_CLOSE) close = i;
        // From here on only text commands are looked at. The strings are unique in this frame, so
        // each index is set once.
        if (c->type != UI_COMMAND_TEXT) continue;
        std::string s = c->text.str;
        if (s == "Shape") title = i;
        if (s == "short") shortt = i;
        if (s == "a label far too long for its cell") longt = i;
    }
    ASSERT_GE(title, 0);
    ASSERT_GE(shortt, 0);
    ASSERT_GE(longt, 0);
    EXPECT_GE(close, 0);
    EXPECT_LT(title, shortt);
    EXPECT_LT(shortt, longt);
    EXPECT_NE(cmds[shortt - 1]->type, UI_COMMAND_CLIP) << "text that fits needs no clip";

    // The long label is clipped to its cell, and the clip is reset after it.
    ASSERT_GT(longt, 0);
    ASSERT_LT(longt + 1, static_cast<int>(cmds.size()));
    ASSERT_EQ(cmds[longt - 1]->type, UI_COMMAND_CLIP);
    // last_rect is the cell of the control laid out last, and the long label is declared last. It
    // needs 33 x 8 = 264 pixels in a cell of 78.
    EXPECT_TRUE(same_rect(cmds[longt - 1]->clip.rect, ctx->last_rect));
    ASSERT_EQ(cmds[longt + 1]->type, UI_COMMAND_CLIP);
    EXPECT_TRUE(is_unclipped(cmds[longt + 1]->clip.rect));

    // Every clip that narrows is followed by its drawing and a reset.
    for (size_t i = 0; i < cmds.size(); i++) {
        if (cmds[i]->type != UI_COMMAND_CLIP || is_unclipped(cmds[i]->clip.rect)) continue;
        ASSERT_LT(i + 2, cmds.size() + 1);
        ASSERT_EQ(cmds[i + 2]->type, UI_COMMAND_CLIP);
        EXPECT_TRUE(is_unclipped(cmds[i + 2]->clip.rect));
    }
}

// Puts a known block of bytes right behind the context, so that a command written past the end of
// the buffer changes the block instead of unrelated memory.
struct Guarded {
    UiContext ctx;
    unsigned char guard[4096];
};
// The guard only detects overflow if nothing lies between the command bytes
// and the end of the context.
static_assert(offsetof(UiContext, command_list) + sizeof(UiCommandList) == sizeof(UiContext));
static_assert(offsetof(UiCommandList, items) + UI_COMMANDLIST_SIZE == sizeof(UiCommandList));
static_assert(offsetof(Guarded, guard) == sizeof(UiContext));

TEST_F(Ui, CommandOverflowDropsCommandsAndStaysWellFormed) {
    std::unique_ptr<Guarded> g(new Guarded{});
    // Filled after the allocation has zeroed the struct. The pattern is not zero, because a stray
    // zero byte would otherwise go unnoticed.
    memset(g->guard, 0xA5, sizeof(g->guard));
    // The fixture's helpers work through ctx, so pointing it at the guarded context is enough to
    // redirect them. The first context stays owned by holder.
    ctx = &g->ctx;
    prepare(ctx);

    std::string longtext(300, 'x');
    int labels = 0;
    frame([&] {
        ASSERT_TRUE(ui_begin_window_ex(ctx, "Big", {0, 0, 4000, 4000}, PLAIN));
        for (int i = 0; i < 20000; i++, labels++) {
            // All labels are put on the same spot. Left to the normal layout they would soon run
            // out of the window, where text is not drawn and no longer fills the buffer.
            ui_layout_set_next(ctx, {20, 40, 100, 20}, 0);
            ui_label(ctx, "label");                                                      // fits its cell
            // The changing length gives commands of different sizes, so the buffer does not fill
            // in equal steps. At x 3900 about twelve bytes fit before the window's edge, and
            // longer texts also need a clip command before and after them.
            ui_draw_text(ctx, nullptr, longtext.c_str(), i % 300, {3900, 50}, {255, 255, 255, 255}); // clipped
        }
        ui_end_window(ctx);
        // Opened when the buffer is already full. The root window's own bookkeeping must survive
        // not getting its commands.
        if (ui_begin_window_ex(ctx, "Later", {10, 10, 50, 50}, PLAIN)) {
            ui_label(ctx, "late");
            ui_end_window(ctx);
        }
    });

    for (size_t i = 0; i < sizeof(g->guard); i++) ASSERT_EQ(g->guard[i], 0xA5) << "byte " << i << " past the context";
    ASSERT_LE(ctx->command_list.idx, UI_COMMANDLIST_SIZE);

    const char* begin = ctx->command_list.items;
    const char* end = begin + ctx->command_list.idx;
    std::vector<const UiCommand*> cmds = commands();
    int text_count = 0;
    for (size_t i = 0; i < cmds.size(); i++) {
        const char* p = reinterpret_cast<const char*>(cmds[i]);
        // The whole command has to lie inside the used part of the buffer, not just its first
        // byte.
        ASSERT_TRUE(p >= begin && p + cmds[i]->base.size <= end) << "command " << i;
        if (cmds[i]->type == UI_COMMAND_TEXT) {
            text_count++;
            // The search stops at the end of the used bytes, so a text cut off without its
            // terminator is found.
            ASSERT_NE(memchr(cmds[i]->text.str, 0, static_cast<size_t>(end - cmds[i]->text.str)), nullptr);
        }
    }
    // Each round asks for two texts, so fewer commands than that prove that some were dropped. The
    // lower bound on the next line makes sure that the buffer was really used.
    EXPECT_LT(text_count, 2 * labels) << "the buffer was meant to overflow";
    EXPECT_GT(text_count, 1000);
    EXPECT_TRUE(same_color(cmds[0]->rect.color, ctx->style->colors[UI_COLOR_WINDOWBG]));
    // Nothing is left clipped: the last clip in the stream is a reset.
    for (size_t i = cmds.size(); i-- > 0;) {
        if (cmds[i]->type == UI_COMMAND_CLIP) {
            EXPECT_TRUE(is_unclipped(cmds[i]->clip.rect));
            break;
        }
    }

    // The next frame starts empty again.
    frame([&] {
        if (ui_begin_window_ex(ctx, "Later", {10, 10, 50, 50}, PLAIN)) {
            ui_label(ctx, "late");
            ui_end_window(ctx);
        }
    });
    EXPECT_EQ(texts(), std::vector<std::string>{"late"});
}

// ---- Windows: order, moving, closing, popups -----------------------------------------

TEST_F(Ui, WindowsDrawInZOrderWhateverTheOrderTheyAreDeclared) {
    const UiRect a = {0, 0, 100, 100}, b = {50, 50, 100, 100};
    bool b_first = false;
    auto body = [&] {
        // The same rectangle is passed in each frame, whatever the order. The position in the
        // stack belongs to the context and is found again by name.
        auto win = [&](const char* name, UiRect r) {
            if (ui_begin_window_ex(ctx, name, r, PLAIN)) ui_end_window(ctx);
        };
        if (b_first) win("B", b);
        win("A", a);
        if (!b_first) win("B", b);
        // Uses the window background colour so that window_frames() picks it up. Its x of 500
        // tells it apart from the two windows.
        ui_draw_rect(ctx, {500, 500, 5, 5}, ctx->style->colors[UI_COLOR_WINDOWBG]); // outside any window
    };
    auto order = [&] {
        std::vector<int> out;
        // The x coordinate serves as the name: 0 is A, 50 is B and 500 the loose rectangle.
        for (UiRect r : window_frames()) out.push_back(r.x);
        return out;
    };
    const std::vector<int> a_below = {500, 0, 50}, a_above = {500, 50, 0};

    frame(body);
    EXPECT_EQ(order(), a_below) << "the newer window starts on top; loose drawing goes under all";
    // Swapping the declarations must not change the picture once both windows exist.
    b_first = true;
    frame(body);
    EXPECT_EQ(order(), a_below);

    ui_bring_to_front(ctx, ui_get_container(ctx, "A"));
    frame(body);
    EXPECT_EQ(order(), a_above);

    b_first = false;
    // A covers 0 to 100 and B 50 to 150 in both directions, so (140, 140) hits B alone, (75, 75)
    // both and (10, 10) A alone.
    click(140, 140, body); // on the part of B that A does not cover
    EXPECT_EQ(order(), a_below);
    click(75, 75, body); // where they overlap, B is on top and stays there
    EXPECT_EQ(order(), a_below);
    click(10, 10, body);
    EXPECT_EQ(order(), a_above);
}

TEST_F(Ui, TitleDragMovesAndCloseBoxCloses) {
    int opened = 0;
    auto body = [&] {
        // The rectangle counts only when the window first appears. The body keeps passing the old
        // one, and the window must still stay where it was dragged.
        opened = ui_begin_window(ctx, "Movable", {100, 100, 200, 150});
        if (opened) ui_end_window(ctx);
    };
    // The title bar is 24 pixels high; the close box is its right end.
    frame({150, 110, 0, 0}, body);
    frame({150, 110, 0, 0}, body);
    // The button goes down on the title bar and stays down. The window then follows the movement
    // of (20, 30), from (100, 100) to (120, 130).
    frame({150, 110, UI_MOUSE_LEFT, 0}, body);
    frame({170, 140, 0, 0}, body);
    frame({170, 140, 0, UI_MOUSE_LEFT}, body);
    frame({170, 140, 0, 0}, body);
    UiContainer* cnt = ui_get_container(ctx, "Movable");
    EXPECT_EQ(cnt->rect.x, 120);
    EXPECT_EQ(cnt->rect.y, 130);
    EXPECT_EQ(cnt->rect.w, 200);

    // The box is the last 24 pixels of the title bar, from x 296 to 320 after the move, so this
    // click at (310, 140) also shows that it moved along.
    click(120 + 200 - 10, 130 + 10, body);
    EXPECT_EQ(opened, 0);
    frame(body);
    EXPECT_EQ(opened, 0) << "stays closed";
}

TEST_F(Ui, PopupOpensAtTheMouseAndClosesOnAClickOutside) {
    bool open_it = false;
    int shown = 0;
    UiRect popup_rect = {};
    auto body = [&] {
        if (ui_begin_window_ex(ctx, "Main", {0, 0, 400, 300}, PLAIN)) {
            // Requested in a single frame only. Asking again in each frame would reopen the popup
            // and it could never be seen to close.
            if (open_it) ui_open_popup(ctx, "Help");
            shown = ui_begin_popup(ctx, "Help");
            if (shown) {
                ui_label(ctx, "help text");
                popup_rect = ui_get_current_container(ctx)->rect;
                ui_end_popup(ctx);
            }
            ui_end_window(ctx);
        }
    };
    frame({50, 60, 0, 0}, body);
    EXPECT_EQ(shown, 0) << "closed until opened";
    open_it = true;
    // The same press that opens the popup must not count as a click outside it and close it again
    // at once.
    frame({50, 60, UI_MOUSE_LEFT, UI_MOUSE_LEFT}, body); // the click that opens it
    open_it = false;
    EXPECT_NE(shown, 0);
    // The popup's size follows from content laid out in an earlier frame, so its rectangle is read
    // after two more frames. It has to stay where the mouse was at the opening.
    frame({50, 60, 0, 0}, body);
    frame({50, 60, 0, 0}, body);
    EXPECT_NE(shown, 0);
    EXPECT_EQ(popup_rect.x, 50);
    EXPECT_EQ(popup_rect.y, 60);
    EXPECT_GE(popup_rect.w, 78) << "sized to its content";

    click(55, 65, body); // inside keeps it
    EXPECT_NE(shown, 0);
    // Inside the main window but well away from the popup, so the press counts as outside.
    click(300, 250, body);
    EXPECT_EQ(shown, 0);
}

// As on the settings screens: the buttons in a panel, each row under an id of
// its own, the popup after the panel.
TEST_F(Ui, EachHelpButtonOpensThePopupOnItsOwnText) {
    UiRect buttons[2] = {};
    UiRect popup_rect = {};
    // Both texts contain the word help, which the check for a closed popup searches for. The
    // button labels do not.
    const char* helps[2] = {"first help", "the second one's help"};
    auto body = [&] {
        if (ui_begin_window_ex(ctx, "Main", {0, 0, 400, 300}, PLAIN)) {
            int full[] = {-1};
            ui_layout_row(ctx, 1, full, 100);
            ui_begin_panel(ctx, "Content");
            int widths[] = {30};
            ui_layout_row(ctx, 1, widths, 0);
            for (int i = 0; i < 2; i++) {
                // Both buttons show the same question mark, so their ids would be equal without
                // this. The bytes of i are hashed, which makes the id depend on the row and not on
                // the address.
                ui_push_id(ctx, &i, sizeof i);
                ui_help_button(ctx, helps[i]);
                buttons[i] = ctx->last_rect;
                ui_pop_id(ctx);
            }
            ui_end_panel(ctx);
            // Called once for both buttons, after the panel has ended and therefore at the level
            // of the window. The text shown must be the one belonging to the button last pressed.
            ui_help_popup(ctx);
            if (UiContainer* popup = ui_get_container(ctx, "Help"); popup->open) popup_rect = popup->rect;
            ui_end_window(ctx);
        }
    };
    frame(body);
    std::vector<std::string> shown = texts();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "?"), 2);
    for (const std::string& t : shown) EXPECT_EQ(t.find("help"), std::string::npos) << "closed until asked";

    click(buttons[1].x + 5, buttons[1].y + 5, body);
    // One more frame lets the popup take the size of the text it has just laid out. The text has
    // 21 bytes, so it needs at least 168 pixels.
    frame(body);
    shown = texts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "the second one's help"), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "first help"), shown.end());
    EXPECT_GE(popup_rect.w, 8 * 21) << "sized to the text";

    // Closes the open popup first, so that the next click starts from a closed one and cannot be
    // taken for the press that closes it.
    click(350, 250, body); // outside: closed
    click(buttons[0].x + 5, buttons[0].y + 5, body);
    frame(body);
    shown = texts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "first help"), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "the second one's help"), shown.end());
}

TEST_F(Ui, HelpPopupOpenedNearTheRightEdgeEndsInsideTheWindow) {
    UiRect button = {}, popup_rect = {};
    auto body = [&] {
        if (ui_begin_window_ex(ctx, "Main", {0, 0, 400, 300}, PLAIN)) {
            // The first cell leaves a strip at the right: it ends at 366, so the button starts at
            // 370 and is 25 pixels wide.
            int widths[] = {-30, -1};
            ui_layout_row(ctx, 2, widths, 0);
            // Takes the wide first cell without drawing anything, which moves the button to the
            // right edge.
            ui_layout_next(ctx);
            ui_help_button(ctx, "a help text far wider than the button");
            button = ctx->last_rect;
            ui_help_popup(ctx);
            if (UiContainer* popup = ui_get_container(ctx, "Help"); popup->open) popup_rect = popup->rect;
            ui_end_window(ctx);
        }
    };
    frame(body);
    // The click is at x 375 and the text is 37 x 8 = 296 pixels wide. Opened at the mouse without
    // a correction, the popup would reach x 671.
    click(button.x + 5, button.y + 5, body);
    // Two frames, since the width has to be known from a laid out frame before the popup can be
    // moved by it.
    frame(body);
    frame(body);
    EXPECT_GT(popup_rect.w, 30);
    EXPECT_LE(popup_rect.x + popup_rect.w, 400);
    EXPECT_GE(popup_rect.x, 0);
}

// ---- Panels and scrolling ---------------------------------------------------------

class UiPanel : public Ui {
protected:
    // Taken from inside the frame: the rectangles of the first and last row as scrolled, and the
    // visible area of the panel.
    UiRect first = {}, last = {}, body = {};
    UiContainer* panel = nullptr;
    int rows = 20;
    int scroll_after_wheel = 0;

    void draw() {
        frame([&] {
            if (ui_begin_window_ex(ctx, "S", {0, 0, 200, 200}, PLAIN)) {
                int full = -1;
                ui_layout_row(ctx, 1, &full, 100);
                ui_begin_panel(ctx, "P");
                // Between begin and end of the panel the current container is the panel and not
                // the window. The pointer is kept for reading the scroll position after the frame.
                panel = ui_get_current_container(ctx);
                body = panel->body;
                ui_layout_row(ctx, 1, &full, 0);
                for (int i = 0; i < rows; i++) {
                    ui_label(ctx, "row");
                    if (i == 0) first = ctx->last_rect;
                    last = ctx->last_rect;
                }
                ui_end_panel(ctx);
                ui_end_window(ctx);
            }
        });
    }

    // Two frames with the mouse at rest make the container under it the target, then the wheel
    // amount is queued for the third. The scroll value is noted right after that frame, and a
    // fourth shows the rows at their new place.
    void wheel(int x, int y, int dy) {
        ui_input_mousemove(ctx, x, y);
        draw();
        draw();
        ui_input_scroll(ctx, 0, dy);
        draw();
        scroll_after_wheel = panel->scroll.y;
        draw();
    }
};

TEST_F(UiPanel, WheelScrollStopsAtBothEndsOfTheContent) {
    wheel(50, 50, 30);
    EXPECT_EQ(first.y, body.y + 5 - 30) << "scrolled by the wheel amount";

    // Twenty rows of 20 with gaps of 4 are 476 pixels, or 486 with the padding. In a body of 100
    // the scroll can therefore reach 386 at most, whatever the wheel asks for.
    wheel(50, 50, 100000);
    EXPECT_EQ(last.y + last.h, body.y + body.h - 5) << "the last row rests at the bottom";
    EXPECT_EQ(scroll_after_wheel, panel->scroll.y) << "already clamped when the frame ends";
    UiRect at_bottom = last;
    wheel(50, 50, 500);
    EXPECT_TRUE(same_rect(last, at_bottom)) << "no further";
    EXPECT_LE(ui_get_container(ctx, "S")->scroll.y, 0) << "the window itself does not scroll";

    wheel(50, 50, -100000);
    EXPECT_EQ(first.y, body.y + 5);
}

TEST_F(UiPanel, ShrinkingContentPullsTheScrollBack) {
    // The content's size is known once a frame has laid it out, so the
    // second frame after the change shows it in place.
    wheel(50, 50, 100000);
    rows = 6; // 144 pixels of rows: still scrolls, but less
    draw();
    draw();
    EXPECT_EQ(last.y + last.h, body.y + body.h - 5);
    // Two rows need 54 pixels with the padding and fit into 100, so the scroll has to return to 0
    // although the wheel did not turn.
    rows = 2;
    draw();
    draw();
    EXPECT_EQ(first.y, body.y + 5);
}

TEST_F(UiPanel, WheelOnlyScrollsWhatIsUnderTheMouseAndOverflows) {
    // The panel ends at y 105, so the mouse is over the window alone. The window does not scroll,
    // and the turn must not be passed on to the panel.
    wheel(50, 150, 100); // below the panel, on the window
    EXPECT_EQ(first.y, body.y + 5);

    rows = 2; // fits
    wheel(50, 50, 100);
    EXPECT_EQ(first.y, body.y + 5);
    // The window's 200 pixels less a padding of 5 on both sides.
    EXPECT_EQ(body.w, 190) << "no room taken for a scrollbar";
}

// ---- Value widgets ------------------------------------------------------------------

class UiValue : public Ui {
protected:
    int res = 0;
    template <class W>
    auto in_window(W widget) {
        // Returns a body that runs one widget across the full row and stores its result in res.
        // The widget is copied in, but it refers to variables of the calling test, so the body
        // must not outlive them.
        return [this, widget] {
            if (ui_begin_window_ex(ctx, "W", {0, 0, 300, 200}, PLAIN)) {
                int full = -1;
                ui_layout_row(ctx, 1, &full, 0);
                res = widget();
                ui_end_window(ctx);
            }
        };
    }
};

TEST_F(UiValue, CheckboxFlipsOnClick) {
    int state = 0;
    auto body = in_window([&] { return ui_checkbox(ctx, "Fullscreen", &state); });
    int changes = 0;
    for (int round = 1; round <= 2; round++) {
        frame({100, 10, 0, 0}, body);
        frame({100, 10, UI_MOUSE_LEFT, UI_MOUSE_LEFT}, body);
        // Read right after the frame of the click, because the next frame overwrites res.
        changes += res == UI_RES_CHANGE;
        frame({100, 10, 0, 0}, body);
        // Off at the start, so the first click leaves 1 and the second 0.
        EXPECT_EQ(state, round % 2);
    }
    EXPECT_EQ(changes, 2);
    bool has_check = false;
    for (const UiCommand* c : commands()) has_check |= c->type == UI_COMMAND_ICON && c->icon.id == UI_ICON_CHECK;
    EXPECT_FALSE(has_check) << "unchecked draws no check mark";
}

TEST_F(UiValue, SliderFollowsTheMouseSnapsAndClamps) {
    // The slider spans x 5 .. 295.
    float value = 5;
    auto body = in_window([&] { return ui_slider_ex(ctx, &value, 0, 10, 1, "%.0f", 0); });
    struct Case {
        int x;
        float expect;
    } cases[] = {{5, 0}, {103, 3}, {294, 10}, {150, 5}};
    // The value is the share of the 290 pixels times 10, rounded to the step of 1: x 103 gives 98
    // / 290 x 10 = 3.4 and so 3, and x 294 gives 9.97 and so 10.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        frame({c.x, 10, 0, 0}, body);
        frame({c.x, 10, 0, 0}, body);
        frame({c.x, 10, UI_MOUSE_LEFT, 0}, body);
        frame({c.x, 10, 0, UI_MOUSE_LEFT}, body);
        EXPECT_FLOAT_EQ(value, c.expect);
    }
    // The button stays down for the next frames. The slider has to go on following the mouse far
    // outside the window, held by its focus rather than by hover.
    frame({100, 10, UI_MOUSE_LEFT, 0}, body);
    frame({900, 10, 0, 0}, body); // dragged far past the end
    EXPECT_FLOAT_EQ(value, 10);
    EXPECT_EQ(res, UI_RES_CHANGE);
    frame({950, 10, 0, 0}, body);
    EXPECT_EQ(res, 0) << "no change once at the end";
    frame({900, 10, 0, UI_MOUSE_LEFT}, body);
    EXPECT_EQ(texts(), std::vector<std::string>{"10"});
}

TEST_F(UiValue, NumberDragsByStepPerPixel) {
    float value = 1;
    auto body = in_window([&] { return ui_number_ex(ctx, &value, 0.5f, "%.1f", 0); });
    frame({100, 10, 0, 0}, body);
    frame({100, 10, 0, 0}, body);
    frame({100, 10, UI_MOUSE_LEFT, 0}, body);
    // Only sideways movement counts: 7 pixels right add 3.5, the next frame takes back 3 pixels or
    // 1.5, and the value ends at 3. The move of 2 pixels down has no effect.
    frame({107, 12, 0, 0}, body);
    EXPECT_EQ(res, UI_RES_CHANGE);
    frame({104, 12, 0, 0}, body);
    frame({104, 12, 0, UI_MOUSE_LEFT}, body);
    EXPECT_FLOAT_EQ(value, 1 + 0.5f * 4);
    frame({200, 12, 0, 0}, body);
    EXPECT_FLOAT_EQ(value, 3) << "moving without the button held changes nothing";
}

TEST_F(UiValue, ShiftClickTypesAValue) {
    for (bool slider : {false, true}) {
        SCOPED_TRACE(slider ? "slider" : "number");
        prepare(ctx);
        float value = 2.5f;
        auto body = in_window([&] {
            // The slider's step is 0, which means no snapping, and its range includes -3.5. Both
            // widgets can therefore be checked against the same typed value.
            return slider ? ui_slider_ex(ctx, &value, -5, 5, 0, "%.2f", 0) : ui_number_ex(ctx, &value, 1, "%.2f", 0);
        });
        frame({100, 10, 0, 0}, body);
        frame({100, 10, 0, 0}, body);
        ui_input_keydown(ctx, UI_KEY_SHIFT);
        // Shift must already be down when the press arrives, because that makes it open the text
        // editor instead of starting a drag.
        frame({100, 10, UI_MOUSE_LEFT, UI_MOUSE_LEFT}, body);
        ui_input_keyup(ctx, UI_KEY_SHIFT);
        EXPECT_EQ(texts(), std::vector<std::string>{"2.5"}) << "editing starts from the value";
        // One backspace for each byte of 2.5. The edited text is the short form and not the two
        // decimals of the display format, which would need four.
        for (int i = 0; i < 3; i++) {
            ui_input_keydown(ctx, UI_KEY_BACKSPACE);
            frame(body);
        }
        ui_input_text(ctx, "-3.5");
        frame(body);
        EXPECT_EQ(res, UI_RES_ACTIVE);
        EXPECT_FLOAT_EQ(value, 2.5f) << "unchanged while typing";
        // Return is what writes the typed text back to the value; until then the widget reports
        // that it is active and keeps the old number.
        ui_input_keydown(ctx, UI_KEY_RETURN);
        frame(body);
        EXPECT_EQ(res, UI_RES_CHANGE);
        EXPECT_FLOAT_EQ(value, -3.5f);
        EXPECT_EQ(texts(), std::vector<std::string>{"-3.5"}) << "drawn once, as typed";
        frame(body);
        EXPECT_EQ(res, 0);
        EXPECT_EQ(texts(), std::vector<std::string>{"-3.50"}) << "drawn with its format again";
    }
}

TEST_F(UiValue, SliderClampsATypedValue) {
    float value = 1;
    auto body = in_window([&] { return ui_slider_ex(ctx, &value, 0, 10, 0, "%.0f", 0); });
    frame({100, 10, 0, 0}, body);
    frame({100, 10, 0, 0}, body);
    ui_input_keydown(ctx, UI_KEY_SHIFT);
    frame({100, 10, UI_MOUSE_LEFT, UI_MOUSE_LEFT}, body);
    ui_input_keyup(ctx, UI_KEY_SHIFT);
    ui_input_keydown(ctx, UI_KEY_BACKSPACE);
    frame(body);
    // Text and Return arrive in the same frame. The text has to be taken in before Return ends the
    // editing, so 99 is what gets clamped to the upper end of 10.
    ui_input_text(ctx, "99");
    ui_input_keydown(ctx, UI_KEY_RETURN);
    frame(body);
    EXPECT_FLOAT_EQ(value, 10);
}

// ---- Headers and tree nodes -------------------------------------------------------

TEST_F(Ui, HeadersRememberTheirStateAndTreeNodesIndent) {
    int header = 0, open_by_default = 0, tree = 0;
    UiRect child = {};
    auto body = [&] {
        if (ui_begin_window_ex(ctx, "W", {0, 0, 300, 300}, PLAIN)) {
            // Nothing is drawn beneath the two headers when they open, so the rows further down
            // keep the y ranges noted here and the clicks stay valid.
            header = ui_header(ctx, "All settings");                                 // y 5..25
            open_by_default = ui_header_ex(ctx, "Help", UI_OPT_EXPANDED);             // y 29..49
            tree = ui_begin_treenode(ctx, "Node");                                    // y 53..73
            if (tree) {
                ui_label(ctx, "child");
                child = ctx->last_rect;
                ui_end_treenode(ctx);
            }
            ui_end_window(ctx);
        }
    };
    frame(body);
    EXPECT_EQ(header, 0);
    EXPECT_EQ(open_by_default, UI_RES_ACTIVE);
    EXPECT_EQ(tree, 0);

    click(100, 15, body);
    EXPECT_EQ(header, UI_RES_ACTIVE);
    // This header starts open, so the click closes it. What is remembered must be able to override
    // the default in both directions.
    click(100, 39, body);
    EXPECT_EQ(open_by_default, 0);
    click(100, 63, body);
    ASSERT_EQ(tree, UI_RES_ACTIVE);
    EXPECT_EQ(child.x, 5 + ctx->style->indent);

    // The state is kept in the context between frames, although the body passes the same arguments
    // each time.
    for (int i = 0; i < 5; i++) frame(body);
    EXPECT_EQ(header, UI_RES_ACTIVE) << "kept across frames";
    EXPECT_EQ(open_by_default, 0);
    click(100, 15, body);
    EXPECT_EQ(header, 0);
}

// ---- Limits: stacks, pools and unbalanced calls -----------------------------------------

TEST_F(Ui, MoreWindowsThanTheRootListOpenOnlyUpToIt) {
    int opened = 0;
    frame([&] {
        // Each name is new, so each window needs a place of its own. When the list is full the
        // begin call returns 0 and the matching end is skipped, as in any body that checks the
        // result.
        for (int i = 0; i < UI_ROOTLIST_SIZE + 8; i++) {
            std::string name = "win" + std::to_string(i);
            if (ui_begin_window_ex(ctx, name.c_str(), {i, i, 50, 50}, PLAIN)) {
                opened++;
                ui_label(ctx, name.c_str());
                ui_end_window(ctx);
            }
        }
    });
    EXPECT_EQ(opened, UI_ROOTLIST_SIZE);
    EXPECT_EQ(static_cast<int>(texts().size()), UI_ROOTLIST_SIZE);
}

TEST_F(Ui, DeepNestingAndManyPanelsStayBalanced) {
    const int depth = UI_CONTAINERSTACK_SIZE + 10; // also beyond the layout, clip and id stacks
    const int panels = UI_CONTAINERPOOL_SIZE + 10;
    UiId before = 0, after = 0;
    frame([&] {
        // An id depends on what is on the id stack, so the same name gives the same id before and
        // after only if each push was undone.
        before = ui_get_id(ctx, "x");
        ASSERT_TRUE(ui_begin_window_ex(ctx, "W", {0, 0, 400, 400}, PLAIN));
        for (int i = 0; i < depth; i++) ui_begin_panel(ctx, "nested");
        ui_label(ctx, "deep");
        // Begin returns nothing that would tell whether a panel found room, so the ends are called
        // just as often as the begins, also beyond the depth of the stacks.
        for (int i = 0; i < depth; i++) ui_end_panel(ctx);
        for (int i = 0; i < panels; i++) {
            std::string name = "p" + std::to_string(i);
            // More panels in one frame than the pool can hold, one after another. These test the
            // pool and not the stacks.
            ui_begin_panel(ctx, name.c_str());
            ui_end_panel(ctx);
        }
        ui_end_window(ctx);
        after = ui_get_id(ctx, "x");
    });
    EXPECT_EQ(before, after) << "the id stack is back where it started";
    EXPECT_EQ(ctx->container_stack.idx, 0);

    // A following frame lays out from the top of a fresh window.
    UiRect r = {};
    frame([&] {
        if (ui_begin_window_ex(ctx, "W", {0, 0, 400, 400}, PLAIN)) {
            ui_label(ctx, "top");
            r = ctx->last_rect;
            ui_end_window(ctx);
        }
    });
    // The first default cell of a plain window. Layout state left over from the deep nesting would
    // move or resize it.
    EXPECT_TRUE(same_rect(r, {5, 5, 78, 20}));
}

TEST_F(Ui, WindowLeftOpenIsClosedByTheFrameEnd) {
    frame([&] {
        ASSERT_TRUE(ui_begin_window_ex(ctx, "Open", {0, 0, 100, 100}, PLAIN));
        // Two levels are left open here, the panel and the window around it, and the frame's end
        // has to take both off the stacks.
        ui_begin_panel(ctx, "never ended");
        ui_label(ctx, "inside");
    });
    EXPECT_EQ(texts(), std::vector<std::string>{"inside"});
    frame([&] {
        if (ui_begin_window_ex(ctx, "Other", {0, 0, 100, 100}, PLAIN)) {
            ui_label(ctx, "fine");
            ui_end_window(ctx);
        }
    });
    // Just the text of the new frame: the abandoned window must neither be drawn again nor swallow
    // the next one.
    EXPECT_EQ(texts(), std::vector<std::string>{"fine"});
}

} // namespace
