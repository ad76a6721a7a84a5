// The in-game screen's keyboard and mouse: the chat line, word completion, the
// team and weapon menus with the packets they send, the exit question, the
// volume keys and the keys that work only without a server. Keys go in
// through the GLFW key and character callbacks, as the window delivers them;
// the last tests join a local server through the menus.
#include "app/input.h"
#include "base/config.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/player.h"
#include "game/tools.h"
#include "net/events.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "render/chunk.h"
#include "render/texture.h"
#include "server.h"
#include "test_files.h"
#include "test_session.h"
#include "ui/hud.h"
#include "ui/hud_ingame.h"
#include "world/map.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Sent {
    uint8_t id;
    std::vector<uint8_t> payload;
};
std::vector<Sent> sent;
void capture_send(uint8_t id, const uint8_t* payload, size_t length) { sent.push_back({id, {payload, payload + length}}); }

std::vector<int> volume_changes;
void capture_volume(int volume) { volume_changes.push_back(volume); }

float fixed_clock() { return 42.0f; }

void press(int key, int mods = 0) { input_key_callback(nullptr, key, 0, GLFW_PRESS, mods); }
void release(int key, int mods = 0) { input_key_callback(nullptr, key, 0, GLFW_RELEASE, mods); }
void tap(int key) {
    press(key);
    release(key);
}
void type(const char* text) {
    for (const char* c = text; *c; c++) input_char_callback(nullptr, static_cast<unsigned char>(*c));
}

const char* chat_line() { return gamestate.chat_lines[0].text; }
void set_chat_line(const std::string& text) {
    snprintf(gamestate.chat_lines[0].text, sizeof gamestate.chat_lines[0].text, "%s", text.c_str());
}

using Bytes = std::vector<uint8_t>;

class KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        run_dir.enter("keyboard");
        FILE* f = fopen("config.ini", "w");
        fputs("[client]\nname = tester\n", f);
        fclose(f);
        config_load();

        gamestate_reset();
        gamestate_clock = fixed_clock;
        player_reset_all();
        camera_reset();
        for (int& s : key_state) s = 0;
        select_menu = 0;
        select_team = 0;
        settings.volume = 10;
        settings.mouse_sensitivity = 5; // mouse look turns by 0.002 per pixel
        settings.inverty = 0;
        sent.clear();
        network_send_hook = capture_send;
        volume_changes.clear();
        config_volume_changed = capture_volume;
        // The server list's own start (requests, disconnect) is not under test here.
        serverlist_init = hud_serverlist.init;
        hud_serverlist.init = nullptr;

        hud_set_cursor_captured(false);
        chat_input_mode = 2;
        exit_prompt = true;
        hud_change(&hud_ingame); // entering the game closes the chat and the question, captures the cursor
    }
    void TearDown() override {
        hud_serverlist.init = serverlist_init;
        network_send_hook = nullptr;
        config_volume_changed = nullptr;
        run_dir.leave();
    }

    // A server connection where the local player has the id 5 and a block
    // colour whose bytes show their order on the wire.
    void connect(bool in_game) {
        gamestate.connected = true;
        gamestate.in_game = in_game;
        gamestate.local_player_id = 5;
        players[5].block_color[0] = 10; // red
        players[5].block_color[1] = 20;
        players[5].block_color[2] = 30;
    }

    TestDir run_dir;
    void (*serverlist_init)() = nullptr;
};

TEST_F(KeyboardTest, EnteringTheGameResetsChatAndQuestionAndCapturesTheCursor) {
    EXPECT_EQ(chat_input_mode, 0);
    EXPECT_FALSE(exit_prompt);
    EXPECT_TRUE(hud_cursor_captured());
}

TEST_F(KeyboardTest, ChatOpensOnReleaseSoItsOwnKeyIsNotTyped) {
    type("w"); // typed while the chat is closed: goes nowhere
    press(GLFW_KEY_T);
    type("t");
    EXPECT_EQ(chat_input_mode, 0);
    release(GLFW_KEY_T);
    EXPECT_EQ(chat_input_mode, 1);
    EXPECT_STREQ(chat_line(), "");
    type("hi");
    EXPECT_STREQ(chat_line(), "hi");
}

TEST_F(KeyboardTest, EnterSendsTheLineWithItsChatTypeAndTerminator) {
    struct Case {
        int open_key;
        int mode;
        Bytes payload;
    };
    const Case cases[] = {
        {GLFW_KEY_T, 1, {5, 0, 'g', 'o', 0}},
        {GLFW_KEY_Y, 2, {5, 1, 'g', 'o', 0}},
        {GLFW_KEY_Z, 2, {5, 1, 'g', 'o', 0}},
        {GLFW_KEY_SLASH, 1, {5, 0, '/', 'g', 'o', 0}},
    };
    connect(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open_key);
        sent.clear();
        tap(c.open_key);
        EXPECT_EQ(chat_input_mode, c.mode);
        type("go");
        press(GLFW_KEY_ENTER);
        EXPECT_TRUE(sent.empty()); // a key acts in the chat on its release
        release(GLFW_KEY_ENTER);
        EXPECT_EQ(chat_input_mode, 0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, 17);
        EXPECT_EQ(sent[0].payload, c.payload);
    }
}

TEST_F(KeyboardTest, ChatClosesWithoutSendingOnEscapeAnEmptyLineOrNoConnection) {
    connect(true);
    tap(GLFW_KEY_T);
    type("never mind");
    tap(GLFW_KEY_ESCAPE);
    EXPECT_EQ(chat_input_mode, 0);
    EXPECT_FALSE(exit_prompt); // ESC only closed the chat

    tap(GLFW_KEY_T);
    tap(GLFW_KEY_ENTER);
    EXPECT_EQ(chat_input_mode, 0);

    gamestate.connected = false;
    tap(GLFW_KEY_T);
    type("hello");
    tap(GLFW_KEY_ENTER);
    EXPECT_EQ(chat_input_mode, 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(KeyboardTest, ChatKeysActOnReleaseAndRepeatAndMovementStillRegisters) {
    tap(GLFW_KEY_T);
    type("abcd");
    press(GLFW_KEY_BACKSPACE);
    EXPECT_STREQ(chat_line(), "abcd");
    input_key_callback(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_REPEAT, 0);
    release(GLFW_KEY_BACKSPACE);
    EXPECT_STREQ(chat_line(), "ab");
    for (int i = 0; i < 3; i++) tap(GLFW_KEY_BACKSPACE);
    EXPECT_STREQ(chat_line(), "");

    // Keys that mean something else outside the chat only reach the line as characters.
    press(GLFW_KEY_W);
    type("w");
    release(GLFW_KEY_W);
    tap(GLFW_KEY_M);
    type("m");
    tap(GLFW_KEY_COMMA);
    EXPECT_STREQ(chat_line(), "wm");
    EXPECT_EQ(key_state[ACTION_VIEW_MAP], 0);
    EXPECT_EQ(select_menu, 0);
    EXPECT_EQ(chat_input_mode, 1);
    press(GLFW_KEY_W);
    EXPECT_EQ(key_state[ACTION_FORWARD], 1);
}

TEST_F(KeyboardTest, ChatLineHoldsAtMost128Characters) {
    tap(GLFW_KEY_T);
    type(std::string(130, 'a').c_str());
    EXPECT_EQ(strlen(chat_line()), 128u);

    char line[256] = {};
    chat_line_append(line, std::string(120, 'b').c_str());
    chat_line_append(line, "0123456789"); // a paste longer than the room left
    EXPECT_EQ(std::string(line), std::string(120, 'b') + "01234567");
    chat_line_append(line, "x");
    EXPECT_EQ(strlen(line), 128u);
}

TEST_F(KeyboardTest, TabCompletesTheLastWord) {
    auto join = [](int id, const char* name) {
        players[id].connected = 1;
        snprintf(players[id].name, sizeof players[id].name, "%s", name);
    };
    join(3, "Deadly");
    join(4, "ALICE");
    join(9, "alice");
    snprintf(players[6].name, sizeof players[6].name, "Ghost"); // left the game
    snprintf(gamestate.team_name[0], sizeof gamestate.team_name[0], "Blue");
    snprintf(gamestate.team_name[1], sizeof gamestate.team_name[1], "Green");

    const std::string room_for_it = std::string(115, 'x') + " /med";      // 120 + 7 stays below 128
    const std::string no_room = std::string(116, 'x') + " /med";          // 121 + 7 does not
    struct Case {
        std::string line, completed;
    };
    const Case cases[] = {
        {"/med", "/medkit"},
        {"/xyz", "/xyz"},          // nothing starts like it
        {"", ""},
        {"hi /vo", "hi /votekick"}, // only the word after the last blank
        {"hi ", "hi "},             // an empty last word matches nothing
        {"dea", "Deadly"},          // letter case is forgiven
        {"gre", "Green"},           // team names
        {"gho", "gho"},             // players who left are not offered
        {"alice", "alice"},         // the exact spelling outscores an earlier match
        {"/*ed", "/medkit"},        // '*' matches any character
        {"/pingpong", "/ping"},     // compared up to the shorter length
        {room_for_it, std::string(115, 'x') + " /medkit"},
        {no_room, no_room},
    };
    tap(GLFW_KEY_T);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        set_chat_line(c.line);
        press(GLFW_KEY_TAB);
        EXPECT_EQ(chat_line(), c.line); // completion comes with the release
        release(GLFW_KEY_TAB);
        EXPECT_EQ(chat_line(), c.completed);
    }
    EXPECT_EQ(chat_input_mode, 1);
}

TEST_F(KeyboardTest, JoinRequestCarriesTeamWeaponColourAndName) {
    struct Case {
        std::vector<int> keys;
        uint8_t team, weapon;
    };
    const Case cases[] = {
        {{GLFW_KEY_1, GLFW_KEY_1}, 0, 0},
        {{GLFW_KEY_2, GLFW_KEY_3}, 1, 2},
        {{GLFW_KEY_1, GLFW_KEY_2}, 0, 1},
        {{GLFW_KEY_3}, 0xFF, 0}, // spectating joins at once
    };
    connect(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.size());
        sent.clear();
        select_menu = 1; // as after a map load
        for (size_t i = 0; i + 1 < c.keys.size(); i++) {
            tap(c.keys[i]);
            EXPECT_EQ(select_menu, 2);
            EXPECT_EQ(select_team, c.team);
            EXPECT_TRUE(sent.empty());
        }
        tap(c.keys.back());
        EXPECT_EQ(select_menu, 0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, 9);
        const Bytes payload = {5, c.team, c.weapon, 2, 0, 0, 0, 0, 30, 20, 10, 't', 'e', 's', 't', 'e', 'r', 0};
        EXPECT_EQ(sent[0].payload, payload);
    }
}

TEST_F(KeyboardTest, ToolKeysWheelButtonsAndReloadReachTheHands) {
    tools_reset();
    tools_palette_color = texture_block_color;
    gamestate.local_player_id = 5;
    Player& me = players[5];
    me.held_tool = TOOL_GUN;
    gamestate.local_ammo_clip = 5;
    gamestate.local_ammo_reserve = 10;

    camera.mode = CAMERA_OVERVIEW;
    tap(GLFW_KEY_1);
    tap(GLFW_KEY_R);
    input_scroll_callback(nullptr, 0, -1);
    EXPECT_EQ(me.held_tool, TOOL_GUN) << "tools change in first person only";
    EXPECT_FALSE(gamestate.local_reloading);

    camera.mode = CAMERA_FIRST_PERSON;
    select_menu = 2;
    tap(GLFW_KEY_1); // with a menu open the digit chooses in the menu
    EXPECT_EQ(me.held_tool, TOOL_GUN);
    EXPECT_EQ(select_menu, 0);
    tap(GLFW_KEY_R);
    EXPECT_TRUE(gamestate.local_reloading);
    tap(GLFW_KEY_1);
    EXPECT_EQ(me.held_tool, TOOL_SPADE);
    tap(GLFW_KEY_Q);
    EXPECT_EQ(me.held_tool, TOOL_GUN);
    input_scroll_callback(nullptr, 0, 1); // up from the gun: the block
    EXPECT_EQ(me.held_tool, TOOL_BLOCK);

    protocol_color_bytes(texture_block_color(3, 3), me.block_color);
    tap(GLFW_KEY_RIGHT);
    EXPECT_EQ(player_block_color(&me), texture_block_color(4, 3));

    input_mouse_button_callback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    EXPECT_TRUE(tools_input.left_held);
    input_mouse_button_callback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    EXPECT_FALSE(tools_input.left_held);

    // Watching, the right button follows the next player of the team.
    camera.mode = CAMERA_SPECTATOR;
    me.team = 0;
    players[9].connected = players[9].alive = 1;
    players[9].team = 0;
    input_mouse_button_callback(nullptr, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_EQ(camera_follow_id, 9);
    EXPECT_EQ(camera_follow, 1);
}

TEST_F(KeyboardTest, MenusAdvanceWithoutAServerButSendNothing) {
    select_menu = 1;
    tap(GLFW_KEY_2);
    EXPECT_EQ(select_menu, 2);
    EXPECT_EQ(select_team, 1);
    tap(GLFW_KEY_1);
    EXPECT_EQ(select_menu, 0);
    select_menu = 1;
    tap(GLFW_KEY_3);
    EXPECT_EQ(select_menu, 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(KeyboardTest, InGameMenusSendTeamAndWeaponChanges) {
    struct Case {
        int menu_key, choice_key;
        uint8_t id;
        Bytes payload;
    };
    const Case cases[] = {
        {GLFW_KEY_COMMA, GLFW_KEY_2, 29, {5, 1}},
        {GLFW_KEY_COMMA, GLFW_KEY_3, 29, {5, 0xFF}},
        {GLFW_KEY_PERIOD, GLFW_KEY_3, 30, {5, 2}},
        {GLFW_KEY_PERIOD, GLFW_KEY_1, 30, {5, 0}},
    };
    connect(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice_key);
        sent.clear();
        tap(c.menu_key);
        EXPECT_EQ(select_menu, c.id == 29 ? 1 : 2);
        tap(c.choice_key);
        EXPECT_EQ(select_menu, 0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, c.id);
        EXPECT_EQ(sent[0].payload, c.payload);
    }
}

TEST_F(KeyboardTest, MenusCloseInGameOrOfflineButStayWhileJoining) {
    struct Case {
        bool connected, in_game;
        int open_menu, key;
        int menu_after;
        bool prompt_after;
    };
    const Case cases[] = {
        {true, false, 1, GLFW_KEY_COMMA, 1, false},  // joining: the team menu stays
        {true, false, 2, GLFW_KEY_PERIOD, 2, false}, // and so does the weapon menu
        {true, false, 1, GLFW_KEY_ESCAPE, 1, true},  // ESC asks about leaving instead
        {true, false, 1, GLFW_KEY_PERIOD, 1, false}, // the other menu's key does nothing
        {true, true, 1, GLFW_KEY_COMMA, 0, false},
        {true, true, 2, GLFW_KEY_PERIOD, 0, false},
        {true, true, 2, GLFW_KEY_ESCAPE, 0, false},
        {false, false, 1, GLFW_KEY_COMMA, 0, false},
        {false, false, 2, GLFW_KEY_ESCAPE, 0, false},
        {true, true, 0, GLFW_KEY_COMMA, 1, false},
        {true, true, 0, GLFW_KEY_PERIOD, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.connected << c.in_game << c.open_menu << " key " << c.key);
        gamestate.connected = c.connected;
        gamestate.in_game = c.in_game;
        select_menu = c.open_menu;
        exit_prompt = false;
        tap(c.key);
        EXPECT_EQ(select_menu, c.menu_after);
        EXPECT_EQ(exit_prompt, c.prompt_after);
    }
}

TEST_F(KeyboardTest, ExitQuestionFreesTheCursorAndIsAnswered) {
    tap(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(exit_prompt);
    EXPECT_FALSE(hud_cursor_captured());
    tap(GLFW_KEY_N);
    EXPECT_FALSE(exit_prompt);
    EXPECT_TRUE(hud_cursor_captured());

    tap(GLFW_KEY_ESCAPE);
    tap(GLFW_KEY_ESCAPE); // a second ESC also closes it
    EXPECT_FALSE(exit_prompt);
    EXPECT_TRUE(hud_cursor_captured());
    tap(GLFW_KEY_N); // N without the question does nothing
    EXPECT_FALSE(exit_prompt);
    EXPECT_EQ(hud_active, &hud_ingame);

    tap(GLFW_KEY_ESCAPE);
    tap(GLFW_KEY_Y);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(chat_input_mode, 0); // Y left the game instead of opening the team chat
    EXPECT_FALSE(exit_prompt);
}

// The cursor's first position in the game may lie anywhere; only what it
// moves from there turns the camera, each time the game is entered.
TEST_F(KeyboardTest, FirstCursorPositionInTheGameDoesNotTurn) {
    const float yaw = camera.yaw, pitch = camera.pitch;
    hud_ingame_mouse_motion(400, 300);
    EXPECT_EQ(camera.yaw, yaw);
    EXPECT_EQ(camera.pitch, pitch);
    hud_ingame_mouse_motion(410, 300);
    EXPECT_NEAR(camera.yaw, yaw - 0.02f, 1e-5);

    hud_set_cursor_captured(false); // as the server list leaves it
    hud_change(&hud_ingame);
    const float turned = camera.yaw;
    hud_ingame_mouse_motion(40, 30);
    EXPECT_EQ(camera.yaw, turned);
}

TEST_F(KeyboardTest, MouseLookStopsWhileTheQuestionIsShown) {
    hud_ingame_mouse_motion(100, 100);
    float yaw = camera.yaw;
    hud_ingame_mouse_motion(110, 100);
    EXPECT_NEAR(camera.yaw, yaw - 0.02f, 1e-5);

    tap(GLFW_KEY_ESCAPE);
    yaw = camera.yaw;
    hud_ingame_mouse_motion(150, 100);
    EXPECT_EQ(camera.yaw, yaw);
    tap(GLFW_KEY_ESCAPE);
    hud_ingame_mouse_motion(160, 100); // the delta counts from where the cursor was last seen
    EXPECT_NEAR(camera.yaw, yaw - 0.02f, 1e-5);
}

TEST_F(KeyboardTest, VolumeKeysStepWithinRangeAndSayIt) {
    struct Case {
        int start, key, result;
    };
    const Case cases[] = {
        {10, GLFW_KEY_KP_ADD, 10},
        {9, GLFW_KEY_KP_ADD, 10},
        {5, GLFW_KEY_KP_SUBTRACT, 4},
        {0, GLFW_KEY_KP_SUBTRACT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        settings.volume = c.start;
        volume_changes.clear();
        tap(c.key);
        EXPECT_EQ(settings.volume, c.result);
        EXPECT_EQ(volume_changes, std::vector<int>{c.result});
        EXPECT_EQ(std::string(gamestate.chat_lines[1].text), "Volume: " + std::to_string(c.result));
        EXPECT_EQ(gamestate.chat_lines[1].color, 0x0000FFu);
    }
}

TEST_F(KeyboardTest, CameraAndPlayerKeysWorkOnlyWithoutAServer) {
    tap(GLFW_KEY_F1);
    EXPECT_EQ(camera.mode, CAMERA_OVERVIEW);
    tap(GLFW_KEY_F4);
    EXPECT_EQ(camera.mode, CAMERA_FOLLOW);
    tap(GLFW_KEY_V);
    EXPECT_EQ(players[0].pos[0], 256);
    EXPECT_EQ(players[0].pos[1], 63);
    EXPECT_EQ(players[0].pos[2], 256);
    EXPECT_EQ(camera_follow, 1); // in mode 3 sneak also switches following
    tap(GLFW_KEY_LEFT_CONTROL);
    EXPECT_EQ(players[0].alive, 1);
    tap(GLFW_KEY_LEFT_CONTROL);
    EXPECT_EQ(players[0].alive, 0);

    connect(true);
    players[5].alive = 1;
    tap(GLFW_KEY_F2);
    EXPECT_EQ(camera.mode, CAMERA_FOLLOW);
    tap(GLFW_KEY_LEFT_CONTROL);
    EXPECT_EQ(players[5].alive, 1);
    tap(GLFW_KEY_V);
    EXPECT_EQ(players[5].pos[0], 0);
    EXPECT_EQ(camera_follow, 0);
}

// ---------------------------------------------------------------- against the local server

class KeyboardSessionTest : public KeyboardTest {
  protected:
    void SetUp() override {
        KeyboardTest::SetUp();
        gamestate_clock = session_seconds;
        network_clock = session_seconds;
        network_timeouts = NetworkTimeouts{1000, 300, 1000};
        chunk_init_state();
        map_init();
        map_transfer_finish();
        ASSERT_EQ(network_init(), 1);
        events_register(packet_handlers);
        std::string error;
        server = session_server_start({}, &error);
        ASSERT_NE(server, nullptr) << error;
        ASSERT_EQ(network_connect(session_address(server).c_str()), 1);
        ASSERT_TRUE(pump([] { return gamestate.map_size > 0 && !gamestate.map_loading; })) << "no map arrived";
        id = gamestate.local_player_id;
    }
    void TearDown() override {
        session_client_close(server);
        KeyboardTest::TearDown();
    }

    template <typename Done> bool pump(Done done, float seconds = 5) { return session_pump(done, seconds); }

    ServerPlayer server_view() {
        ServerPlayer p;
        EXPECT_TRUE(server_player(server, id, &p));
        return p;
    }

    Server* server = nullptr;
    uint8_t id = 0;
};

TEST_F(KeyboardSessionTest, TeamAndWeaponMenusJoinThenChangeTheTeam) {
    EXPECT_EQ(select_menu, 1) << "the map's arrival opens the team menu";
    tap(GLFW_KEY_ESCAPE); // while joining ESC asks about leaving and leaves the menu open
    EXPECT_EQ(select_menu, 1);
    tap(GLFW_KEY_N);
    tap(GLFW_KEY_2);
    tap(GLFW_KEY_2);
    EXPECT_EQ(select_menu, 0);
    ASSERT_TRUE(pump([] { return gamestate.in_game; })) << "no spawn";
    EXPECT_EQ(camera.mode, CAMERA_FIRST_PERSON);
    ServerPlayer joined = server_view();
    EXPECT_TRUE(joined.joined);
    EXPECT_EQ(joined.team, 1);
    EXPECT_EQ(joined.weapon, 1);
    EXPECT_STREQ(joined.name, "tester");
    EXPECT_EQ(players[id].team, 1);

    tap(GLFW_KEY_COMMA);
    tap(GLFW_KEY_1);
    EXPECT_TRUE(pump([&] { return server_view().team == 0; })) << "the team change did not arrive";
}

TEST_F(KeyboardSessionTest, BlockActionsFromTheHandsChangeTheServersMapAndComeBack) {
    tap(GLFW_KEY_1);
    tap(GLFW_KEY_1);
    ASSERT_TRUE(pump([] { return gamestate.in_game; })) << "no spawn";
    // An air cell on top of the ground beside the player.
    const Player& me = players[id];
    const int x = static_cast<int>(me.pos[0]) + 1, z = static_cast<int>(me.pos[2]);
    int y = MAP_SIZE_Y - 2;
    while (y > 1 && !map_get(x, y - 1, z)) y--;
    ASSERT_GT(y, 1);
    const int32_t cell[3] = {x, y, z};
    PacketBlockAction build{id, BLOCK_BUILD, {}};
    protocol_block_to_map(cell, build.block);

    // The server takes a build only from the block tool, a dig from the spade.
    tap(GLFW_KEY_2);
    ASSERT_TRUE(pump([&] { return server_view().tool == TOOL_BLOCK; })) << "the tool change did not arrive";
    tools_queue_block_action(build, BLOCK_SEND_INTERVAL);
    const float built_at = gamestate_clock();
    tools_flush_block_queue(built_at);
    ASSERT_TRUE(pump([&] { return map_get(x, y, z) != 0; })) << "the server's echo did not build it";
    uint32_t served = 0;
    ASSERT_TRUE(server_map_block(server, build.block[0], build.block[1], build.block[2], &served));
    EXPECT_EQ(map_swap_rb(served), map_get(x, y, z));
    EXPECT_EQ(map_get(x, y, z), 0x6F6F6Fu);

    tap(GLFW_KEY_1);
    ASSERT_TRUE(pump([&] { return server_view().tool == TOOL_SPADE; })) << "the tool change did not arrive";
    PacketBlockAction destroy = build;
    destroy.action = BLOCK_DESTROY;
    tools_queue_block_action(destroy, BLOCK_SEND_INTERVAL);
    // Asked at a time of the test's choosing: on a loaded machine the waits above may outlast the interval.
    tools_flush_block_queue(built_at + BLOCK_SEND_INTERVAL / 2);
    EXPECT_EQ(tools_block_queue_size(), 1) << "too soon after the build";
    // The server judges the pace on its own clock, and it had the build before its echo came back.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    tools_flush_block_queue(gamestate_clock());
    ASSERT_TRUE(pump([&] { return map_get(x, y, z) == 0; })) << "the server's echo did not dig it";
    EXPECT_FALSE(server_map_block(server, build.block[0], build.block[1], build.block[2]));
}

TEST_F(KeyboardSessionTest, LeavingThroughTheExitQuestionDisconnects) {
    tap(GLFW_KEY_3);
    ASSERT_TRUE(pump([] { return gamestate.in_game; })) << "no spawn";
    tap(GLFW_KEY_ESCAPE);
    tap(GLFW_KEY_Y);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_FALSE(gamestate.connected);
    EXPECT_FALSE(gamestate.in_game);
    // The server sees the player go.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ServerPlayer p;
    while (server_player(server, id, &p) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(server_player(server, id, &p));
}

TEST_F(KeyboardSessionTest, SpectatorJoinsFromTheTeamMenuAtOnce) {
    tap(GLFW_KEY_3);
    EXPECT_EQ(select_menu, 0);
    ASSERT_TRUE(pump([] { return gamestate.in_game; })) << "no spawn";
    EXPECT_EQ(server_view().team, -1);
    EXPECT_EQ(players[id].team, TEAM_SPECTATOR);
    EXPECT_EQ(camera.mode, CAMERA_SPECTATOR);
}

} // namespace
