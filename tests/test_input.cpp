/*
 * Drives the input layer by calling its callbacks and the key and gamepad functions directly, then
 * checks what reaches the active screen and what stays in key_state. A fake screen takes the place
 * of a real one, and its handlers append each event to global vectors that the tests count and
 * index. The fixture clears those vectors, the key states and the chat mode before each test,
 * because all of them outlive a single test. The gamepad state is not part of that reset, so the
 * gamepad test sets it up itself.
 */
#include "app/input.h"
#include "app/window.h"
#include "base/config.h"
#include "game/ingame.h"
#include "test_files.h"
#include "ui/hud.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Call {
    int action, key_action, key;
};
// Global because the screen's handlers are plain function pointers and cannot carry a reference to
// the fixture.
std::vector<Call> calls;

void record_keyboard(int action, int key_action, int, int key) { calls.push_back({action, key_action, key}); }

struct Click {
    int button, action;
};
std::vector<Click> clicks;
void record_click(double, double, int button, int action, int) { clicks.push_back({button, action}); }

std::vector<std::pair<double, double>> motions;
void record_motion(double x, double y) { motions.push_back({x, y}); }

HudScreen test_screen = {.keyboard = record_keyboard, .mouse_motion = record_motion, .mouse_click = record_click};
// Has no handlers, so a key routed here leaves no entry in calls.
HudScreen other_screen = {};

// Switches screens from inside a key handler, as a menu key does.
void switching_keyboard(int action, int key_action, int ctrl, int key) {
    // Recorded before the switch, so the key that causes the change still counts as seen by the
    // old screen.
    record_keyboard(action, key_action, ctrl, key);
    hud_active = &other_screen;
}

class InputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        run_dir.enter("input");
        FILE* f = fopen("config.ini", "w");
        fputs("[client]\nname = tester\n", f);
        // Closing flushes the buffered text, so config_load must come after it.
        fclose(f);
        config_load();
        for (int& s : key_state) s = 0;
        calls.clear();
        clicks.clear();
        motions.clear();
        chat_input_mode = 0;
        hud_active = &test_screen;
        // A test may have put switching_keyboard here, and the screen object lives on into the
        // next test.
        test_screen.keyboard = record_keyboard;
        other_screen.keyboard = nullptr;
    }
    void TearDown() override { run_dir.leave(); }
    TestDir run_dir;
};

TEST(InputMapping, KeyActionsAndMouseButtons) {
    EXPECT_EQ(input_key_action(GLFW_PRESS), KEY_PRESS);
    EXPECT_EQ(input_key_action(GLFW_RELEASE), KEY_RELEASE);
    EXPECT_EQ(input_key_action(GLFW_REPEAT), KEY_REPEAT);
    EXPECT_EQ(input_key_action(7), -1);
    EXPECT_EQ(input_mouse_button(GLFW_MOUSE_BUTTON_LEFT), 0);
    EXPECT_EQ(input_mouse_button(GLFW_MOUSE_BUTTON_RIGHT), 2);
    EXPECT_EQ(input_mouse_button(GLFW_MOUSE_BUTTON_MIDDLE), 1);
    // A button without a mapping of its own gives 0, the same as the left button, while an unknown
    // key action gives -1.
    EXPECT_EQ(input_mouse_button(GLFW_MOUSE_BUTTON_5), 0);
}

TEST_F(InputTest, HeldActionFollowsPressAndReleaseAndIgnoresRepeat) {
    keys(ACTION_JUMP, KEY_PRESS, 0);
    EXPECT_EQ(key_state[ACTION_JUMP], 1);
    keys(ACTION_JUMP, KEY_REPEAT, 0);
    EXPECT_EQ(key_state[ACTION_JUMP], 1);
    keys(ACTION_JUMP, KEY_RELEASE, 0);
    EXPECT_EQ(key_state[ACTION_JUMP], 0);
}

TEST_F(InputTest, ToggleActionFlipsOnPressOnlyWhileChatIsClosed) {
    const int view_map = 32;
    keys(view_map, KEY_PRESS, 0);
    keys(view_map, KEY_RELEASE, 0);
    EXPECT_EQ(key_state[view_map], 1);
    chat_input_mode = 1;
    keys(view_map, KEY_PRESS, 0);
    // Still 1 because the press during chat was ignored; had it flipped, the press after closing
    // would end at 1 instead of 0.
    EXPECT_EQ(key_state[view_map], 1);
    chat_input_mode = 0;
    keys(view_map, KEY_PRESS, 0);
    EXPECT_EQ(key_state[view_map], 0);

    // Any screen change switches toggled views off.
    keys(view_map, KEY_PRESS, 0);
    // The press before this set the state back to 1, so the 0 afterwards can only come from the
    // screen change.
    hud_change(&other_screen);
    EXPECT_EQ(key_state[view_map], 0);
}

TEST_F(InputTest, OneKeyDrivesEveryBindingThatHoldsIt) {
    // V is both sneak and the paste key; an unbound key reaches the screen with action 0.
    input_key_callback(nullptr, GLFW_KEY_V, 0, GLFW_PRESS, 0);
    EXPECT_EQ(key_state[ACTION_SNEAK], 1);
    EXPECT_EQ(key_state[ACTION_KEY_PASTE], 1);
    // ASSERT ends the test on a wrong count, so the indexing below never reads past the end.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].key_action, GLFW_PRESS); // the screen sees GLFW's own action code
    input_key_callback(nullptr, GLFW_KEY_F7, 0, GLFW_PRESS, 0);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].action, 0);
    EXPECT_EQ(calls[2].key, GLFW_KEY_F7);
}

TEST_F(InputTest, ScreenChangeMidKeyRoutesTheRestToTheNewScreen) {
    test_screen.keyboard = switching_keyboard;
    // The first binding's call switches screens, so the second finds no keyboard handler: one call
    // is recorded, yet both key states are set.
    input_key_callback(nullptr, GLFW_KEY_LEFT_SHIFT, 0, GLFW_PRESS, 0); // sprint and key_shift
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(hud_active, &other_screen);
    EXPECT_EQ(key_state[ACTION_SPRINT], 1);
    EXPECT_EQ(key_state[ACTION_KEY_SHIFT], 1);
}

TEST_F(InputTest, RebindingMovesTheAction) {
    FILE* f = fopen("config.ini", "w");
    // 0x47 is 71, the ASCII code of G, which GLFW also uses as its key code. Opening with "w" has
    // already dropped the fixture's settings.
    fputs("[controls]\njump = 0x47\n", f); // G
    fclose(f);
    config_load();
    input_key_callback(nullptr, GLFW_KEY_SPACE, 0, GLFW_PRESS, 0);
    EXPECT_EQ(key_state[ACTION_JUMP], 0);
    input_key_callback(nullptr, GLFW_KEY_G, 0, GLFW_PRESS, 0);
    EXPECT_EQ(key_state[ACTION_JUMP], 1);
}

TEST_F(InputTest, GamepadEdgesBecomeKeysAndClicksAndTheLeftStickOverwritesMovement) {
    gamepad_previous = {};
    gamepad_cursor[0] = gamepad_cursor[1] = 100;
    key_state[ACTION_BACKWARD] = 1; // set from the keyboard; the stick takes over

    GLFWgamepadstate down = {};
    down.buttons[GLFW_GAMEPAD_BUTTON_DPAD_UP] = GLFW_PRESS;
    down.buttons[GLFW_GAMEPAD_BUTTON_A] = GLFW_PRESS;
    // Negative Y is the stick pushed up, hence forward.
    down.axes[GLFW_GAMEPAD_AXIS_LEFT_Y] = -0.5f;
    down.axes[GLFW_GAMEPAD_AXIS_LEFT_X] = 0.2f; // inside the dead zone
    down.axes[GLFW_GAMEPAD_AXIS_RIGHT_X] = 1.0f;
    input_gamepad(&down);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action, ACTION_TOOL_SPADE);
    EXPECT_EQ(calls[0].key_action, 0); // going down
    EXPECT_EQ(key_state[ACTION_TOOL_SPADE], 1);
    EXPECT_EQ(key_state[ACTION_FORWARD], 1);
    EXPECT_EQ(key_state[ACTION_BACKWARD], 0);
    EXPECT_EQ(key_state[ACTION_RIGHT], 0);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].button, 0);
    EXPECT_EQ(clicks[0].action, 0);
    ASSERT_EQ(motions.size(), 1u);
    // Full right deflection of 1.0 moves the cursor by 15 in this call, from 100 to 115; y stays
    // put.
    EXPECT_EQ(motions[0], std::make_pair(115.0, 100.0));

    // Edges come from comparing with this state, so equal states yield no calls or clicks.
    gamepad_previous = down;
    input_gamepad(&down); // held: no new edges
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(clicks.size(), 1u);

    GLFWgamepadstate up = {};
    up.buttons[GLFW_GAMEPAD_BUTTON_B] = GLFW_PRESS;
    input_gamepad(&up);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].action, ACTION_TOOL_SPADE);
    EXPECT_EQ(calls[1].key_action, 1); // going up
    EXPECT_EQ(key_state[ACTION_TOOL_SPADE], 0);
    EXPECT_EQ(key_state[ACTION_FORWARD], 0);
    // One click from before, plus A's release and B's press, both found in the same call.
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks[1].button, 0); // A released
    EXPECT_EQ(clicks[1].action, 1);
    EXPECT_EQ(clicks[2].button, 2); // B is the right button
    EXPECT_EQ(clicks[2].action, 0);
}

} // namespace
