// The game-event readers, fed encoded packets (and raw bytes where the layout
// itself is the point) through the same dispatch table the connection uses.

#include "app/input.h"
#include "base/assets.h"
#include "game/effects.h"
#include "game/block_physics.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/player.h"
#include "net/events.h"
#include "net/network.h"
#include "packets.h"
#include "render/chunk.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The time the code under test reads once SetUp has put fake_clock into gamestate_clock. Tests
// assign it directly, so a stamp such as death_time can be compared exactly. It starts at 100
// rather than 0, which lets a field that is still 0 show that nothing stamped it.
float fake_now = 100;
float fake_clock() { return fake_now; }

// One outgoing packet as the send hook saw it. The id is kept apart, so payload comparisons start
// at the byte after it.
struct Sent {
    uint8_t id;
    std::vector<uint8_t> payload;
};
std::vector<Sent> sent;
// Stands in for the network as network_send_hook. The payload is copied because the pointer
// belongs to the caller and may be gone by the time a test looks at the record.
void capture_send(uint8_t id, const uint8_t* payload, size_t length) {
    sent.push_back({id, std::vector<uint8_t>(payload, payload + length)});
}

// Indexed by packet id, the first byte of a packet. A null entry means that no reader was
// registered for that id.
PacketHandler table[256];

// One call of the effect_sound hook. Positions are world frame, so y points up: a block at map z
// 58 sounds at y 63 - 58 + 0.5 = 5.5.
struct Sound {
    int local, clip, player;
    float x, y, z;
};
std::vector<Sound> sounds;
void record_sound(int local, int clip, int player, float x, float y, float z) {
    sounds.push_back({local, clip, player, x, y, z});
}

// The reader gets the payload without the id byte, and a length that leaves it out too. A packet
// that is just an id therefore arrives with length 0. A failed ASSERT here returns from dispatch
// but not from the calling test, so the test goes on to its own checks.
void dispatch(const std::vector<uint8_t>& bytes) {
    ASSERT_FALSE(bytes.empty());
    ASSERT_NE(table[bytes[0]], nullptr) << "no reader for id " << int(bytes[0]);
    table[bytes[0]](bytes.data() + 1, bytes.size() - 1);
}

// The result starts with the packet id, because dispatch picks the reader from bytes[0].
template <typename T> std::vector<uint8_t> encode(const T& packet) {
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    return bytes;
}

// Sends a packet through the encoder and then the reader, so the two must agree on the layout. An
// error made alike in both would not show here, which is why some tests spell out raw bytes
// instead.
template <typename T> void receive(const T& packet) { dispatch(encode(packet)); }

// Wire positions are map frame: (x, y, z down).
void create_player(uint8_t id, int8_t team, const char* name, uint8_t weapon = WEAPON_RIFLE,
                   float x = 10, float y = 20, float z = 30) {
    // Zeroed first, so a field that is not set below goes out as 0 rather than as stack contents.
    PacketCreatePlayer p{};
    p.player_id = id;
    p.weapon = weapon;
    p.team = team;
    p.pos[0] = x;
    p.pos[1] = y;
    p.pos[2] = z;
    // snprintf cuts a long name to the array and leaves room for the terminator. Names that fill
    // the wire field completely have to be built from raw bytes.
    snprintf(p.name, sizeof p.name, "%s", name);
    receive(p);
}

void chat(uint8_t id, uint8_t type, const std::string& text) { receive(PacketChatMessage{id, type, text}); }

// Returns a string so that EXPECT_EQ compares characters, not addresses. In these lists entry 1 is
// the newest line and higher entries are older; entry 0 of the chat list is the line being typed.
std::string line(const MessageLine* list, int i) { return list[i].text; }

// The readers work on globals: gamestate, players, camera, the map and the hooks. The fixture
// brings them to a known start before a test, so tests do not depend on the order they run in.
class EventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The resets come before the assignments below, since gamestate_reset empties the team
        // names and sets the local id back to 0.
        gamestate_reset();
        player_reset_all();
        camera_reset();
        map_init();
        chunk_dirty_init();
        select_menu = 0;
        gamestate_clock = fake_clock;
        fake_now = 100;
        sent.clear();
        network_send_hook = capture_send;
        // Cleared before registration so that an id without a reader stays null and dispatch can
        // report it, instead of calling whatever an earlier test left there.
        memset(table, 0, sizeof table);
        events_register(table);
        snprintf(gamestate.team_name[0], TEAM_NAME_SIZE, "Blue");
        snprintf(gamestate.team_name[1], TEAM_NAME_SIZE, "Green");
        // Components are stored red, green, blue, while a packed colour has blue in its high byte.
        // Index 2 at 200 gives 0xC80000 for team 0, and index 1 at 200 gives 0x00C800 for team 1;
        // the kill feed and chat tests expect these numbers.
        gamestate.team_color[0][2] = 200; // blue
        gamestate.team_color[1][1] = 200; // green
        // With this set, a join line is written as soon as the player appears. While it is false
        // the lines are held until state data brings the team names.
        gamestate.teams_known = true;
        gamestate.local_player_id = 0;
        sounds.clear();
        effect_sound = record_sound;
    }
    // The hooks are process-wide pointers into this file's recorders, so they are taken out again
    // before a test that does not use this fixture runs.
    void TearDown() override {
        network_send_hook = nullptr;
        effect_sound = nullptr;
        effect_particle_burst = nullptr;
    }
};

// Declared early because the test of held join lines needs it before its body, which sits with the
// state data tests.
std::vector<uint8_t> ctf_state_bytes();

// ---------------------------------------------------------------- message lists

TEST(GameState, ChatAddShiftsHistoryAndKeepsTheTypedLine) {
    // A plain TEST without the fixture, so it has to reset the state and install the clock itself.
    gamestate_reset();
    gamestate_clock = fake_clock;
    MessageLine* list = gamestate.chat_lines;
    snprintf(list[0].text, MESSAGE_TEXT_SIZE, "typing");
    snprintf(list[9].text, MESSAGE_TEXT_SIZE, "oldest");
    for (int i = 1; i <= 9; i++) {
        // Time, colour and text differ from line to line, so the checks below notice a shift that
        // moves one of them and leaves another behind.
        fake_now = float(i);
        chat_add(list, COLOR_WHITE + i, ("line " + std::to_string(i)).c_str());
    }
    EXPECT_EQ(line(list, 0), "typing");
    for (int i = 1; i <= 9; i++) {
        EXPECT_EQ(line(list, i), "line " + std::to_string(10 - i));
        EXPECT_EQ(list[i].color, COLOR_WHITE + uint32_t(10 - i));
        EXPECT_EQ(list[i].time, float(10 - i));
    }
    // The tenth line drops "line 1" from entry 9.
    chat_add(list, COLOR_RED, "line 10");
    EXPECT_EQ(line(list, 9), "line 2");

    // The kill feed goes through the same chat_add. A text of 400 characters is cut to 255 instead
    // of running past its entry.
    const std::string long_text(400, 'x');
    chat_add(gamestate.kill_feed, COLOR_RED, long_text.c_str());
    EXPECT_EQ(line(gamestate.kill_feed, 1), std::string(255, 'x'));
}

// ---------------------------------------------------------------- player life cycle

TEST_F(EventsTest, CreatePlayerFillsTheSlotAndRespawnIsNotAnnouncedTwice) {
    create_player(3, 1, "Deuce", WEAPON_SMG, 10, 20, 30);
    // A reference to the slot itself, not a copy, so it shows whatever later packets write there.
    const Player& p = players[3];
    EXPECT_EQ(line(gamestate.chat_lines, 1), "Deuce joined the Green team");
    EXPECT_EQ(gamestate.chat_lines[1].color, COLOR_RED);
    EXPECT_STREQ(p.name, "Deuce");
    EXPECT_EQ(p.team, 1);
    EXPECT_EQ(p.weapon, WEAPON_SMG);
    EXPECT_EQ(p.held_tool, TOOL_GUN);
    EXPECT_TRUE(p.alive && p.connected);
    // Map (10, 20, 30) is world (10, 33, 20).
    EXPECT_FLOAT_EQ(p.pos[0], 10);
    EXPECT_FLOAT_EQ(p.pos[1], 33);
    EXPECT_FLOAT_EQ(p.pos[2], 20);
    EXPECT_FLOAT_EQ(p.eye_pos[1], 33);
    // A spawn faces the player along x by team: team 1 looks towards -x, and team 0 towards +x as
    // checked for player 4 below. The smoothed direction starts equal to the real one, so it has
    // nothing to catch up with.
    EXPECT_FLOAT_EQ(p.orientation[0], -1);
    EXPECT_FLOAT_EQ(p.orientation_smooth[0], -1);
    EXPECT_EQ(p.ammo_clip, 30);
    EXPECT_EQ(p.ammo_reserve, 120u);
    // The grey a player builds with until a colour packet arrives; a spawn sets it.
    EXPECT_EQ(player_block_color(&p), 0x6F6F6Fu);
    EXPECT_FALSE(gamestate.in_game); // not the local player

    // Dead but still connected, with leftover speed and keys, as a player is just before a
    // respawn. The connected flag is what separates a respawn from a join, so entry 2 of the chat
    // list must stay empty, and the leftovers must not carry over into the new life.
    players[3].alive = 0;
    players[3].velocity[1] = -2;
    players[3].input_keys = INPUT_FORWARD;
    create_player(3, 1, "Deuce", WEAPON_SMG);
    EXPECT_EQ(line(gamestate.chat_lines, 2), "");
    EXPECT_TRUE(players[3].alive);
    EXPECT_EQ(players[3].velocity[1], 0);
    EXPECT_EQ(players[3].input_keys, 0);

    create_player(4, 0, "Other");
    EXPECT_FLOAT_EQ(players[4].orientation[0], 1);
}

TEST_F(EventsTest, LocalSpawnSetsInventoryAndCameraByTeam) {
    // The angles are roughly a quarter turn and three quarters of a turn in radians (1.57075 * 3 =
    // 4.71225). A spectator starts with the same yaw as team 1 but flies freely instead of looking
    // through a player's eyes.
    struct Case {
        int8_t team;
        int mode;
        float yaw;
    } cases[] = {{-1, CAMERA_SPECTATOR, 4.71225f}, {0, CAMERA_FIRST_PERSON, 1.57075f}, {1, CAMERA_FIRST_PERSON, 4.71225f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.team));
        // Stale values are put in before each round. Without them the second and third rounds
        // would pass on what the first one left behind.
        gamestate.in_game = false;
        gamestate.local_health = 7;
        gamestate.local_reloading = true;
        gamestate.local_previous_tool = TOOL_SPADE;
        create_player(0, c.team, "Me", WEAPON_SHOTGUN, 100, 200, 40);
        EXPECT_TRUE(gamestate.in_game);
        EXPECT_EQ(gamestate.local_health, 100);
        EXPECT_EQ(gamestate.local_blocks, 50);
        EXPECT_EQ(gamestate.local_grenades, 3);
        // The ammunition follows the weapon in the packet: a shotgun has 6 in the clip and 48 in
        // reserve.
        EXPECT_EQ(gamestate.local_ammo_clip, 6);
        EXPECT_EQ(gamestate.local_ammo_reserve, 48);
        EXPECT_FALSE(gamestate.local_reloading);
        EXPECT_EQ(gamestate.local_previous_tool, TOOL_GUN);
        EXPECT_EQ(camera.mode, c.mode);
        EXPECT_FLOAT_EQ(camera.yaw, c.yaw);
        EXPECT_FLOAT_EQ(camera.pitch, 1.57075f);
    }
    // The spectator flies from the spawn point.
    create_player(0, -1, "Me", WEAPON_RIFLE, 100, 200, 40);
    EXPECT_FLOAT_EQ(camera.x, 100);
    // Map z 40 becomes world y 63 - 40 = 23, and map y 200 becomes world z.
    EXPECT_FLOAT_EQ(camera.y, 23);
    EXPECT_FLOAT_EQ(camera.z, 200);
    EXPECT_EQ(players[0].team, TEAM_SPECTATOR);
}

TEST_F(EventsTest, ExistingPlayerAndPlayerLeft) {
    // Id 9, team 0, shotgun, block, 12 kills, blue 3 green 2 red 1, then a
    // name longer than a record holds, running to the end of the payload.
    std::vector<uint8_t> bytes = {PACKET_EXISTING_PLAYER, 9, 0, WEAPON_SHOTGUN, TOOL_BLOCK, 12, 0, 0, 0, 3, 2, 1};
    // No terminator is added, so the payload length is what ends the name. The 23 characters are
    // cut to 16 in the record. The four bytes 12, 0, 0, 0 before the colour are the score, low
    // byte first.
    for (char c : std::string("AnExtremelyLongNameHere")) bytes.push_back(uint8_t(c));
    dispatch(bytes);
    const Player& q = players[9];
    EXPECT_STREQ(q.name, "AnExtremelyLongN");
    EXPECT_EQ(line(gamestate.chat_lines, 1), "AnExtremelyLongN joined the Blue team");
    EXPECT_EQ(q.team, 0);
    EXPECT_EQ(q.held_tool, TOOL_BLOCK);
    EXPECT_EQ(q.score, 12);
    EXPECT_EQ(player_block_color(&q), 0x030201u);
    EXPECT_EQ(q.ammo_clip, 6);
    EXPECT_TRUE(q.alive && q.connected);
    dispatch(bytes); // already there: no second line
    EXPECT_EQ(line(gamestate.chat_lines, 2), "");

    // The leave line still carries the name. The score goes back to 0, so a later player given id
    // 9 does not inherit the 12 kills.
    receive(PacketPlayerLeft{9});
    EXPECT_EQ(line(gamestate.chat_lines, 1), "AnExtremelyLongN disconnected");
    EXPECT_FALSE(q.alive || q.connected);
    EXPECT_EQ(q.score, 0);
}

TEST_F(EventsTest, JoinLinesBeforeTheStateDataWaitForTheTeamNames) {
    gamestate.teams_known = false;
    // Both ways of learning about a player, the create packet and the existing player packet, must
    // hold their line while the names are unknown.
    create_player(4, 1, "Early");
    PacketExistingPlayer q{};
    q.player_id = 5;
    q.team = -1;
    snprintf(q.name, sizeof q.name, "Watcher");
    receive(q);
    EXPECT_EQ(line(gamestate.chat_lines, 1), "") << "no line with an empty team name";

    // The held lines are written in the order the players arrived, so "Early" is the older one and
    // ends at entry 2. They use the names from this packet, not the ones SetUp gave.
    dispatch(ctf_state_bytes()); // names the teams "Red" and "BlueBlueXY"
    EXPECT_EQ(line(gamestate.chat_lines, 2), "Early joined the BlueBlueXY team");
    EXPECT_EQ(line(gamestate.chat_lines, 1), "Watcher joined the Spectator team");
    EXPECT_EQ(gamestate.chat_lines[1].color, COLOR_RED);
    create_player(6, 0, "Later");
    EXPECT_EQ(line(gamestate.chat_lines, 1), "Later joined the Red team");
    EXPECT_EQ(line(gamestate.chat_lines, 4), "") << "the held lines are added once";

    // A new connection forgets what was held for the last one.
    events_reset();
    create_player(7, 0, "Stale");
    events_reset();
    dispatch(ctf_state_bytes());
    EXPECT_EQ(line(gamestate.chat_lines, 1), "Later joined the Red team");
}

TEST_F(EventsTest, PlayersWithValuesOutOfRangeTouchNothing) {
    // A valid record that is not sent itself. Each case copies it and spoils one field, so a
    // rejection can be put down to that field. Team -1 is the spectator team and valid, which
    // makes -2 and 2 the nearest bad values.
    PacketExistingPlayer good{};
    good.player_id = 5;
    good.team = 1;
    snprintf(good.name, sizeof good.name, "x");
    struct Case {
        const char* what;
        int8_t team;
        uint8_t weapon, tool;
    } cases[] = {{"team 2", 2, 0, 0}, {"team -2", -2, 0, 0}, {"weapon 3", 0, 3, 0}, {"tool 4", 0, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PacketExistingPlayer bad = good;
        bad.team = c.team;
        bad.weapon = c.weapon;
        bad.held_tool = c.tool;
        receive(bad);
        EXPECT_FALSE(players[5].connected);
        // The create packet carries no tool, so the bad tool case does not apply to it.
        if (c.tool == 0) {
            // The two packets order their fields differently: here the weapon comes before the
            // team.
            PacketCreatePlayer create{5, c.weapon, c.team, {1, 2, 3}, "x"};
            receive(create);
            EXPECT_FALSE(players[5].connected);
        }
    }
    EXPECT_EQ(line(gamestate.chat_lines, 1), "");
}

// ---------------------------------------------------------------- kills

TEST_F(EventsTest, KillFeedTextsAndColours) {
    // One player for each role the feed tells apart: the local player, an ally, an enemy and a
    // spectator. The weapons differ because a plain weapon kill is named after the killer's gun.
    create_player(0, 0, "Me");
    create_player(1, 0, "Ally", WEAPON_SHOTGUN);
    create_player(2, 1, "Foe", WEAPON_SMG);
    create_player(3, -1, "Watcher");
    // A line takes the killer's team colour, so Foe's kills are green 0x00C800 and Ally's are blue
    // 0xC80000. It turns COLOR_RED when the local player is the killer or the victim. Falls and
    // changes of team or weapon name just one player.
    struct Case {
        uint8_t victim, killer, type;
        const char* text; // null: no line
        uint32_t color;
    } cases[] = {
        {1, 2, KILL_WEAPON, "Foe killed Ally (SMG)", 0x00C800},
        {2, 1, KILL_WEAPON, "Ally killed Foe (Shotgun)", 0xC80000},
        {1, 2, KILL_HEADSHOT, "Foe killed Ally (Headshot)", 0x00C800},
        {1, 2, KILL_MELEE, "Foe killed Ally (Spade)", 0x00C800},
        {1, 2, KILL_GRENADE, "Foe killed Ally (Grenade)", 0x00C800},
        {2, 2, KILL_FALL, "Foe fell too far", 0x00C800},
        {2, 2, KILL_TEAM_CHANGE, "Foe changed teams", 0x00C800},
        {1, 1, KILL_WEAPON_CHANGE, "Ally changed weapons", 0xC80000},
        {2, 0, KILL_WEAPON, "Me killed Foe (Rifle)", COLOR_RED},
        {0, 2, KILL_HEADSHOT, "Foe killed Me (Headshot)", COLOR_RED},
        {1, 3, KILL_WEAPON, nullptr, 0}, // a spectator killer: no line
        {3, 3, KILL_FALL, nullptr, 0},
        {1, 2, 7, nullptr, 0}, // unknown kill type: ignored entirely
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no line");
        // Emptied before each case, otherwise a case that expects no line would find the one from
        // the case before.
        gamestate.kill_feed[1] = {};
        // Brought back to life, because earlier cases may have killed the same victim and the
        // check below has to see this packet do it.
        players[c.victim].alive = 1;
        receive(PacketKillAction{c.victim, c.killer, c.type, 5});
        EXPECT_EQ(line(gamestate.kill_feed, 1), c.text ? c.text : "");
        if (c.text) {
            EXPECT_EQ(gamestate.kill_feed[1].color, c.color);
        }
        // Kill types run from 0 to 6. A type above that leaves the victim alive, while a
        // spectator's kill still takes effect even though it gets no line.
        EXPECT_EQ(players[c.victim].alive, c.type > 6 ? 1 : 0);
    }
    // Kill lines never reach the chat list.
    EXPECT_EQ(line(gamestate.chat_lines, 1), "Watcher joined the Spectator team");
}

TEST_F(EventsTest, KillScoresAndTheLocalDeath) {
    create_player(0, 0, "Me", WEAPON_RIFLE, 100, 100, 50);
    create_player(2, 1, "Foe", WEAPON_RIFLE, 110, 100, 50);
    players[0].input_keys = INPUT_FORWARD;
    players[0].input_buttons = BUTTON_PRIMARY;
    // The camera is put where the player stands: map (100, 100, 50) is world (100, 13, 100).
    camera.x = 100;
    camera.y = 13;
    camera.z = 100;
    fake_now = 250;
    receive(PacketKillAction{0, 2, KILL_WEAPON, 8});
    EXPECT_EQ(players[2].score, 1);
    // Held keys and buttons are dropped on death, so the dead player does not go on walking or
    // firing.
    EXPECT_EQ(players[0].input_keys, 0);
    EXPECT_EQ(players[0].input_buttons, 0);
    EXPECT_EQ(gamestate.death_time, 250);
    EXPECT_EQ(gamestate.respawn_seconds, 8);
    EXPECT_EQ(gamestate.respawn_beep_mark, RESPAWN_BEEP_NONE);
    EXPECT_EQ(gamestate.damage_time, 250);
    EXPECT_FLOAT_EQ(gamestate.damage_source[0], 110); // the killer's map x, y
    EXPECT_FLOAT_EQ(gamestate.damage_source[1], 100);
    EXPECT_EQ(camera.mode, CAMERA_DEATH);
    // Away from the killer, who stands 10 blocks towards +x.
    EXPECT_NEAR(camera_death_velocity[0], -3, 1e-4);

    // A fall: the death camera without a damage indicator, no score.
    fake_now = 300;
    // Set back by hand, since the first death already left the camera in death mode and the check
    // below would pass without the second packet doing anything.
    camera.mode = CAMERA_FIRST_PERSON;
    receive(PacketKillAction{0, 0, KILL_FALL, 5});
    EXPECT_EQ(camera.mode, CAMERA_DEATH);
    EXPECT_EQ(gamestate.death_time, 300);
    // Still the time of the first death: a fall has no attacker to point at.
    EXPECT_EQ(gamestate.damage_time, 250);
    EXPECT_EQ(players[0].score, 0);
}

// ---------------------------------------------------------------- per-player updates

TEST_F(EventsTest, WorldUpdateMovesOnlyOtherLivingPlayers) {
    create_player(0, 0, "Me", WEAPON_RIFLE, 1, 1, 1);
    create_player(1, 0, "A", WEAPON_RIFLE, 50, 60, 40);
    create_player(2, 0, "Dead", WEAPON_RIFLE, 5, 5, 5);
    players[2].alive = 0;
    PacketWorldUpdate p{false, {}};
    // In the layout without ids an entry's place in the list is the player id, so four entries
    // speak of players 0 to 3. Slot 3 has no player and must stay untouched.
    for (int i = 0; i < 4; i++) p.entries.push_back({uint8_t(i), {200, 200, 20}, {0, 1, 0}});
    // A shift of 0.05 blocks is treated as noise and the position is kept. The direction in the
    // same entry is still taken over, as the orientation check shows.
    p.entries[1].pos[0] = 50.05f; // within the jitter threshold of its position
    p.entries[1].pos[1] = 60;
    p.entries[1].pos[2] = 40;
    receive(p);
    EXPECT_FLOAT_EQ(players[0].pos[0], 1); // local
    EXPECT_FLOAT_EQ(players[1].pos[0], 50);
    EXPECT_FLOAT_EQ(players[1].orientation[2], 1); // map (0, 1, 0) is world (0, 0, 1)
    EXPECT_FLOAT_EQ(players[2].pos[0], 5);
    EXPECT_FALSE(players[3].connected);
    EXPECT_FLOAT_EQ(players[3].pos[0], 0);

    // Two blocks is well beyond the threshold, so this time the position follows the server.
    p.entries[1].pos[0] = 52;
    receive(p);
    EXPECT_FLOAT_EQ(players[1].pos[0], 52);

    // The layout with ids names its players.
    PacketWorldUpdate with_ids{true, {{1, {300, 300, 10}, {1, 0, 0}}}};
    // The entry is the first in the list but names player 1, so going by its place would move the
    // wrong player. Map z 10 gives world y 53.
    receive(with_ids);
    EXPECT_FLOAT_EQ(players[1].pos[0], 300);
    EXPECT_FLOAT_EQ(players[1].pos[1], 53);
}

TEST_F(EventsTest, InputAndFireBits) {
    create_player(0, 0, "Me");
    create_player(1, 0, "A");
    // The local player's keys come from this machine. The server's copy must not overwrite them,
    // but its jump bit is still passed on.
    players[0].input_keys = INPUT_LEFT;
    receive(PacketInputData{0, INPUT_FORWARD | INPUT_JUMP});
    EXPECT_EQ(players[0].input_keys, INPUT_LEFT);
    EXPECT_EQ(players[0].jump, 1);
    receive(PacketInputData{1, INPUT_BACKWARD});
    EXPECT_EQ(players[1].input_keys, INPUT_BACKWARD);
    EXPECT_EQ(players[1].jump, 0);

    players[1].input_buttons = 0x04; // a bit the server does not speak for
    fake_now = 120;
    // Just the two fire bits are taken from the packet: 0x80 is dropped and the 0x04 already
    // stored survives. The press time is stamped for the button that went down, so primary_time
    // stays 0.
    receive(PacketWeaponInput{1, BUTTON_SECONDARY | 0x80});
    EXPECT_EQ(players[1].input_buttons, 0x04 | BUTTON_SECONDARY);
    EXPECT_EQ(players[1].secondary_time, 120);
    EXPECT_EQ(players[1].primary_time, 0);
    receive(PacketWeaponInput{0, BUTTON_PRIMARY});
    EXPECT_EQ(players[0].input_buttons, 0);
}

TEST_F(EventsTest, ToolColourWeaponAndAmmunition) {
    create_player(0, 0, "Me", WEAPON_RIFLE);
    create_player(1, 0, "A", WEAPON_SMG);
    receive(PacketSetTool{0, TOOL_SPADE});
    EXPECT_EQ(players[0].held_tool, TOOL_SPADE);
    // Tools run from 0 to 3, so 4 is refused and the spade stays in hand.
    receive(PacketSetTool{0, 4});
    EXPECT_EQ(players[0].held_tool, TOOL_SPADE);
    receive(PacketSetColor{1, {10, 20, 30}});
    // Red 10, green 20 and blue 30 pack to 0x1E140A, with blue in the high byte.
    EXPECT_EQ(player_block_color(&players[1]), 0x1E140Au);

    receive(PacketChangeWeapon{1, WEAPON_SHOTGUN});
    EXPECT_EQ(players[1].weapon, WEAPON_SHOTGUN);
    receive(PacketChangeWeapon{1, 3});
    EXPECT_EQ(players[1].weapon, WEAPON_SHOTGUN);
    receive(PacketChangeWeapon{0, WEAPON_SMG}); // only a warning for ourselves
    EXPECT_EQ(players[0].weapon, WEAPON_RIFLE);

    // Another player's reload fills up whatever the packet says.
    players[1].ammo_clip = 1;
    players[1].ammo_reserve = 2;
    receive(PacketWeaponReload{1, 3, 4});
    EXPECT_EQ(players[1].ammo_clip, 6);
    EXPECT_EQ(players[1].ammo_reserve, 48u);
    // For the local player the packet's numbers are taken as they are.
    receive(PacketWeaponReload{0, 7, 33});
    EXPECT_EQ(gamestate.local_ammo_clip, 7);
    EXPECT_EQ(gamestate.local_ammo_reserve, 33);

    // After the first 0 come player id, health, blocks, grenades, clip, reserve and score. For
    // another player the ammunition and score are stored and the local status is left alone; the
    // same packet for id 0 goes to the local counters.
    receive(PacketPlayerProperties{0, 1, 55, 20, 1, 9, 90, 1234});
    EXPECT_EQ(players[1].ammo_clip, 9);
    EXPECT_EQ(players[1].ammo_reserve, 90u);
    EXPECT_EQ(players[1].score, 1234);
    EXPECT_EQ(gamestate.local_health, 100); // not ours
    receive(PacketPlayerProperties{0, 0, 55, 20, 1, 9, 90, 7});
    EXPECT_EQ(gamestate.local_health, 55);
    EXPECT_EQ(gamestate.local_blocks, 20);
    EXPECT_EQ(gamestate.local_grenades, 1);
    EXPECT_EQ(gamestate.local_ammo_clip, 9);
    EXPECT_EQ(gamestate.local_ammo_reserve, 90);
}

TEST_F(EventsTest, LocalStatusPackets) {
    create_player(0, 0, "Me", WEAPON_SMG);
    fake_now = 130;
    // Type 0 is a health change that is not a hit. Health and source are stored, but damage_time
    // stays 0, so no damage indicator starts. The weapon hit that follows does stamp it.
    receive(PacketSetHp{40, 0, {12, 34}});
    EXPECT_EQ(gamestate.local_health, 40);
    EXPECT_FLOAT_EQ(gamestate.damage_source[0], 12);
    EXPECT_EQ(gamestate.damage_time, 0);
    receive(PacketSetHp{30, DAMAGE_WEAPON, {1, 2}});
    EXPECT_EQ(gamestate.damage_time, 130);

    // Everything is run down first so that the refill shows. A restock fills the reserve to the
    // SMG's 120 but leaves the 3 rounds in the clip, and it calls off a reload in progress.
    gamestate.local_ammo_clip = 3;
    gamestate.local_ammo_reserve = 0;
    gamestate.local_blocks = 0;
    gamestate.local_reloading = true;
    receive(PacketRestock{0});
    EXPECT_EQ(gamestate.local_health, 100);
    EXPECT_EQ(gamestate.local_blocks, 50);
    EXPECT_EQ(gamestate.local_grenades, 3);
    EXPECT_EQ(gamestate.local_ammo_clip, 3);
    EXPECT_EQ(gamestate.local_ammo_reserve, 120);
    EXPECT_FALSE(gamestate.local_reloading);

    // One ignored byte, then blue, green, red.
    dispatch({PACKET_FOG_COLOR, 0xEE, 255, 0, 51});
    // Red is the last byte on the wire but the first component in memory: 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(gamestate.fog_color[0], 0.2f);
    EXPECT_FLOAT_EQ(gamestate.fog_color[1], 0);
    EXPECT_FLOAT_EQ(gamestate.fog_color[2], 1);

    receive(PacketPositionData{{5, 6, 7}});
    EXPECT_FLOAT_EQ(players[0].pos[1], 56);
    receive(PacketOrientationData{{0, 0, 1}});
    // A direction just changes sign along the vertical axis. The offset of 63 belongs to
    // positions: map z 7 became world y 56 above.
    EXPECT_FLOAT_EQ(players[0].orientation[1], -1);
}

// ---------------------------------------------------------------- state data

// A CTF state: local id 2, fog (r 51, g 102, b 153), team names "Red"/"Blue".
std::vector<uint8_t> ctf_state_bytes() {
    // Built byte by byte, so the layout is checked without help from the encoder. The sizes are 1
    // for the id, 10 for local id and colours, 20 for names, 5 for mode, scores, limit and flags,
    // 24 for two intel records and 24 for two bases: 84 together.
    std::vector<uint8_t> b;
    auto put = [&](std::initializer_list<int> values) {
        for (int v : values) b.push_back(uint8_t(v));
    };
    // Copies the float's bytes in the machine's own order, which matches the wire on a
    // little-endian host.
    auto f32 = [&](float v) {
        uint8_t bytes[4];
        memcpy(bytes, &v, 4);
        for (uint8_t x : bytes) b.push_back(x);
    };
    // Colours go out blue first: 153, 102, 51 is the fog, then 3, 2, 1 and 6, 5, 4 are the teams.
    put({PACKET_STATE_DATA, 2, 153, 102, 51, 3, 2, 1, 6, 5, 4});
    // Each name has a fixed field of ten bytes. The first is padded with zeros; the second fills
    // its field, so a reader that looked for a terminator would run on into the mode byte.
    put({'R', 'e', 'd', 0, 0, 0, 0, 0, 0, 0, 'B', 'l', 'u', 'e', 'B', 'l', 'u', 'e', 'X', 'Y'});
    put({GAME_MODE_CTF, 2, 1, 5, INTEL_HELD_TEAM_2});
    f32(100), f32(200), f32(30);                   // team 1's intel on the ground
    // An intel record is 12 bytes in either form: three floats when it lies on the ground, or the
    // holder's id and 11 bytes of padding. The flags decide how it is read, so they come before
    // it.
    put({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});     // team 2's intel carried by 7
    f32(10), f32(20), f32(30), f32(40), f32(50), f32(60); // the bases
    return b;
}

TEST_F(EventsTest, StateDataSetsTeamsModeAndLocalStatus) {
    std::vector<uint8_t> bytes = ctf_state_bytes();
    ASSERT_EQ(bytes.size(), 84u);
    // Slot 2 is the one the packet makes local. Its weapon is set beforehand because the
    // ammunition is worked out from it, giving 30 and 120.
    players[2].weapon = WEAPON_SMG;
    // These stand for a map change during a game. State data ends the loading, so it also has to
    // clear the reload and the centre message left from the old map.
    gamestate.map_loading = true;
    gamestate.local_reloading = true;
    gamestate.center_message.duration = 10;
    camera.mode = CAMERA_FIRST_PERSON;
    dispatch(bytes);
    EXPECT_STREQ(gamestate.team_name[0], "Red");
    EXPECT_STREQ(gamestate.team_name[1], "BlueBlueXY"); // ten characters, no terminator on the wire
    EXPECT_EQ(gamestate_team_color(0), 0x030201u);
    EXPECT_EQ(gamestate_team_color(1), 0x060504u);
    EXPECT_EQ(gamestate.game_mode, GAME_MODE_CTF);
    EXPECT_EQ(gamestate.team_score[0], 2);
    EXPECT_EQ(gamestate.team_score[1], 1);
    EXPECT_EQ(gamestate.capture_limit, 5);
    EXPECT_EQ(gamestate.intel_flags, INTEL_HELD_TEAM_2);
    EXPECT_FLOAT_EQ(gamestate.intel[0].y, 200);
    EXPECT_EQ(gamestate.intel[1].holder, 7);
    EXPECT_FLOAT_EQ(gamestate.base[1][2], 60);
    EXPECT_FLOAT_EQ(gamestate.fog_color[0], 0.2f);
    EXPECT_FLOAT_EQ(gamestate.fog_color[2], 0.6f);
    EXPECT_EQ(gamestate.local_player_id, 2);
    EXPECT_EQ(gamestate.local_ammo_clip, 30);
    EXPECT_EQ(gamestate.local_ammo_reserve, 120);
    EXPECT_FALSE(gamestate.local_reloading);
    EXPECT_EQ(player_block_color(&players[2]), 0x6F6F6Fu);
    // The player has not picked a team yet, so the view goes to the overview and the team menu
    // opens.
    EXPECT_EQ(camera.mode, CAMERA_OVERVIEW);
    EXPECT_EQ(select_menu, 1);
    EXPECT_FALSE(gamestate.map_loading);
    EXPECT_EQ(gamestate.center_message.duration, 0);
}

TEST_F(EventsTest, StateDataOtherModesAndShortPayloads) {
    PacketStateData tc{};
    tc.game_mode = GAME_MODE_TC;
    // The count says 3, but the payload has 16 fixed records and the last one is stored as well.
    // With 13 bytes per record that makes 32 + 16 * 13 = 240 bytes of payload.
    tc.territory_count = 3;
    tc.territories[2] = {{130, 10, 5}, 1};
    tc.territories[15] = {{1, 1, 1}, 0};
    receive(tc);
    EXPECT_EQ(gamestate.game_mode, GAME_MODE_TC);
    EXPECT_EQ(gamestate.territory_count, 3);
    EXPECT_FLOAT_EQ(gamestate.territory[2].x, 130);
    EXPECT_EQ(gamestate.territory[2].team, 1);
    EXPECT_FLOAT_EQ(gamestate.territory[15].x, 1);

    // An unknown mode is reported and the rest still applies.
    std::vector<uint8_t> bytes = ctf_state_bytes();
    // Byte 31 is the mode: one id byte, ten of ids and colours, and twenty of names come before
    // it. The packet is then cut right after it, so there is nothing left to read as mode data.
    bytes[31] = 9;
    bytes.resize(32);
    dispatch(bytes);
    EXPECT_EQ(gamestate.game_mode, 9);
    EXPECT_EQ(gamestate.local_player_id, 2);
    EXPECT_STREQ(gamestate.team_name[0], "Red");
    EXPECT_EQ(gamestate.territory_count, 3); // no mode data read

    // CTF data one byte short is rejected whole.
    gamestate_reset();
    bytes = ctf_state_bytes();
    bytes.pop_back();
    dispatch(bytes);
    EXPECT_EQ(gamestate.local_player_id, 0);
    EXPECT_STREQ(gamestate.team_name[0], "");
}

// ---------------------------------------------------------------- game modes

TEST_F(EventsTest, IntelPickupDropAndWinningCapture) {
    gamestate.game_mode = GAME_MODE_CTF;
    create_player(4, 0, "Runner");
    create_player(5, -1, "Ghost");
    // Runner is on team 0 and so takes the other team's intel: record 1, the flag for team 2, and
    // Green in the text.
    receive(PacketIntelPickup{4});
    EXPECT_EQ(gamestate.intel_flags, INTEL_HELD_TEAM_2);
    EXPECT_EQ(gamestate.intel[1].holder, 4);
    EXPECT_EQ(line(gamestate.chat_lines, 1), "Runner has the Green Intel");

    // The drop clears the held flag and stores the place in map frame; z stays 3 and is not turned
    // into a world height.
    receive(PacketIntelDrop{4, {1, 2, 3}});
    EXPECT_EQ(gamestate.intel_flags, 0);
    EXPECT_FLOAT_EQ(gamestate.intel[1].z, 3);
    EXPECT_EQ(line(gamestate.chat_lines, 1), "Runner has dropped the Green Intel");

    // Uneven scores that are not 0, so that the plain capture (2 becomes 3) and the reset after
    // the winning one can both be seen.
    gamestate.team_score[0] = 2;
    gamestate.team_score[1] = 4;
    receive(PacketIntelCapture{4, 0});
    EXPECT_EQ(gamestate.team_score[0], 3);
    EXPECT_EQ(players[4].score, 10);
    EXPECT_EQ(line(gamestate.chat_lines, 1), "Runner has captured the Green Intel");
    EXPECT_EQ(gamestate.center_message.duration, 0);

    fake_now = 140;
    // The second field marks the capture that wins the game. Both scores go back to 0 for the next
    // round, and the notice stays for 5 seconds from the current time.
    receive(PacketIntelCapture{4, 1});
    EXPECT_EQ(gamestate.team_score[0], 0);
    EXPECT_EQ(gamestate.team_score[1], 0);
    EXPECT_STREQ(gamestate.center_message.text, "Blue Team Wins!");
    EXPECT_EQ(gamestate.center_message.color, COLOR_RED);
    EXPECT_EQ(gamestate.center_message.duration, 5);
    EXPECT_EQ(gamestate.center_message.start_time, 140);

    // A spectator changes nothing, and neither does any of it in TC.
    const GameState before = gamestate;
    receive(PacketIntelPickup{5});
    receive(PacketIntelCapture{5, 1});
    gamestate.game_mode = GAME_MODE_TC;
    receive(PacketIntelPickup{4});
    receive(PacketIntelCapture{4, 0});
    receive(PacketMoveObject{CTF_INTEL_TEAM_1, 0, {9, 9, 9}});
    EXPECT_EQ(gamestate.intel_flags, before.intel_flags);
    EXPECT_EQ(gamestate.team_score[0], 0);
    EXPECT_FLOAT_EQ(gamestate.intel[0].x, before.intel[0].x);
    EXPECT_EQ(line(gamestate.chat_lines, 1), line(before.chat_lines, 1));
}

TEST_F(EventsTest, MoveObjectByMode) {
    gamestate.game_mode = GAME_MODE_CTF;
    // Both are held, so the check can tell clearing one team's flag from clearing the whole field.
    gamestate.intel_flags = INTEL_HELD_TEAM_1 | INTEL_HELD_TEAM_2;
    receive(PacketMoveObject{CTF_INTEL_TEAM_2, 0, {1, 2, 3}});
    EXPECT_EQ(gamestate.intel_flags, INTEL_HELD_TEAM_1);
    EXPECT_FLOAT_EQ(gamestate.intel[1].y, 2);
    receive(PacketMoveObject{CTF_BASE_TEAM_1, 0, {4, 5, 6}});
    EXPECT_FLOAT_EQ(gamestate.base[0][2], 6);
    // CTF has objects 0 to 3, two intels and two bases. Object 4 must not spill into the last
    // base.
    receive(PacketMoveObject{4, 0, {7, 7, 7}});
    EXPECT_FLOAT_EQ(gamestate.base[1][0], 0);

    gamestate.game_mode = GAME_MODE_TC;
    gamestate.territory_count = 2;
    receive(PacketMoveObject{1, 1, {8, 9, 10}});
    EXPECT_FLOAT_EQ(gamestate.territory[1].y, 9);
    EXPECT_EQ(gamestate.territory[1].team, 1);
    // Territory 2 is past the count of 2 and is refused, although the array has room for it.
    receive(PacketMoveObject{2, 1, {8, 9, 10}});
    EXPECT_EQ(gamestate.territory[2].team, 0);
}

TEST_F(EventsTest, TerritoryCaptureAndProgress) {
    gamestate.game_mode = GAME_MODE_TC;
    gamestate.territory_count = 2;
    // The name of a square comes from steps of 64 blocks, a letter for x and a number for y. Here
    // 130 / 64 is 2, the third letter C, and 10 / 64 is 0, which is row 1.
    gamestate.territory[1] = {130, 10, 40, 0};
    receive(PacketTerritoryCapture{1, 0, 1});
    EXPECT_EQ(gamestate.territory[1].team, 1);
    EXPECT_EQ(line(gamestate.chat_lines, 1), "Green have captured C1");
    EXPECT_EQ(gamestate.center_message.duration, 0);

    // Near the far corner: 511.5 / 64 rounds down to 7, the letter H, and 448 / 64 is exactly 7,
    // so row 8. The second field is set, which makes this the winning capture.
    gamestate.territory[0] = {511.5f, 448, 40, 1};
    receive(PacketTerritoryCapture{0, 1, 0});
    EXPECT_EQ(line(gamestate.chat_lines, 1), "Blue have captured H8");
    EXPECT_STREQ(gamestate.center_message.text, "Blue Team Wins!");

    // A neutral owner is stored but not announced; an unknown territory is ignored.
    receive(PacketTerritoryCapture{0, 1, 2});
    // The owner changed but no line was added, so the two earlier lines have not moved down.
    EXPECT_EQ(gamestate.territory[0].team, 2);
    receive(PacketTerritoryCapture{2, 1, 0});
    EXPECT_EQ(line(gamestate.chat_lines, 2), "Green have captured C1");
    EXPECT_EQ(line(gamestate.chat_lines, 3), "");

    // A position that is not a number still names a square.
    gamestate.territory[1].x = std::nanf("");
    // The result is kept within the grid: the x that is not a number gives column A, and the
    // negative y gives row 1.
    gamestate.territory[1].y = -100;
    receive(PacketTerritoryCapture{1, 0, 0});
    EXPECT_EQ(line(gamestate.chat_lines, 1), "Blue have captured A1");

    fake_now = 150;
    // Progress is limited to 0 to 1, so 1.5 is stored as 1. The rate is signed and keeps its -3.
    receive(PacketProgressBar{1, 0, -3, 1.5f});
    EXPECT_EQ(gamestate.progress.territory, 1);
    EXPECT_EQ(gamestate.progress.rate, -3);
    EXPECT_EQ(gamestate.progress.progress, 1);
    EXPECT_EQ(gamestate.progress.start_time, 150);
    // A value that is not a number fails ordinary comparisons and could slip through a plain
    // clamp; it has to come out as 0.
    receive(PacketProgressBar{0, 1, 2, std::nanf("")});
    EXPECT_EQ(gamestate.progress.progress, 0);
    // Territory 2 is out of range, so the bar stays on the territory of the packet before.
    receive(PacketProgressBar{2, 1, 2, 0.5f});
    EXPECT_EQ(gamestate.progress.territory, 0);
}

// ---------------------------------------------------------------- chat

TEST_F(EventsTest, ChatLineFormatsAndColours) {
    // The local player is on the green team, unlike Alice. That separates the sender's colour from
    // the local one: team chat from the unknown id 9 falls back to green.
    create_player(0, 1, "Me");
    create_player(1, 0, "Alice");
    create_player(2, -1, "Eve");
    gamestate.chat_lines[1] = {};
    struct Case {
        uint8_t sender, type;
        const char* line;
        uint32_t color;
    } cases[] = {
        {1, CHAT_ALL, "Alice (Blue): hi", COLOR_WHITE},
        {1, CHAT_TEAM, "Alice (Blue): hi", 0xC80000},
        {2, CHAT_ALL, "Eve (Spectator): hi", COLOR_WHITE},
        {2, CHAT_TEAM, "Eve (Spectator): hi", COLOR_BLACK},
        {9, CHAT_ALL, ": hi", COLOR_WHITE},
        {9, CHAT_TEAM, ": hi", 0x00C800}, // the local player's team colour
        {1, CHAT_SYSTEM, "hi", COLOR_RED},
        {1, 7, "hi", COLOR_WHITE},
        {1, 200, "hi", COLOR_WHITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        chat(c.sender, c.type, "hi");
        EXPECT_EQ(line(gamestate.chat_lines, 1), c.line);
        EXPECT_EQ(gamestate.chat_lines[1].color, c.color);
    }

    // The whole line, prefix included, stays within 255 characters.
    chat(1, CHAT_ALL, std::string(300, 'y'));
    // The prefix "Alice (Blue): " takes 14 characters, so 241 of the 300 fit after it.
    EXPECT_EQ(strlen(gamestate.chat_lines[1].text), 255u);
}

TEST_F(EventsTest, CentreNoticesAndTheKickReason) {
    struct Case {
        uint8_t type;
        uint32_t color;
    } cases[] = {{3, COLOR_RED}, {4, COLOR_WHITE}, {5, COLOR_YELLOW}, {6, COLOR_RED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // A different time for each type, so start_time cannot match by being left over from the
        // previous notice.
        fake_now = 160 + c.type;
        chat(1, c.type, "notice " + std::to_string(c.type));
        EXPECT_EQ(std::string(gamestate.center_message.text), "notice " + std::to_string(c.type));
        EXPECT_EQ(gamestate.center_message.color, c.color);
        EXPECT_EQ(gamestate.center_message.duration, 5);
        EXPECT_EQ(gamestate.center_message.start_time, fake_now);
    }
    chat(1, CHAT_BIG, std::string(300, 'z'));
    EXPECT_EQ(strlen(gamestate.center_message.text), 255u);
    EXPECT_EQ(line(gamestate.chat_lines, 1), ""); // none of it in the chat list

    // Sender 255 with the system type is not a chat line but the reason for a kick. It is kept for
    // the disconnect screen and cut to 16 characters, which here end with the space after
    // "kicked".
    chat(255, CHAT_SYSTEM, "You were kicked for spamming");
    EXPECT_STREQ(gamestate.disconnect_reason, "You were kicked ");
    EXPECT_EQ(line(gamestate.chat_lines, 1), "");
}

// ---------------------------------------------------------------- blocks

TEST_F(EventsTest, BlockActionsChangeTheMap) {
    create_player(1, 0, "Builder");
    // The colour has to arrive before the build, because a build packet carries none. Red 200,
    // green 100 and blue 50 become 0x3264C8 in the map.
    receive(PacketSetColor{1, {200, 100, 50}});
    // Map (x, y, z) is world (x, 63 - z, y).
    receive(PacketBlockAction{1, BLOCK_BUILD, {10, 20, 60}});
    EXPECT_EQ(map_get(10, 3, 20), 0x3264C8u);

    for (int y = 1; y <= 4; y++) map_set(30, y, 30, 0x112233);
    receive(PacketBlockAction{1, BLOCK_DESTROY, {30, 30, 62}}); // world y 1
    EXPECT_EQ(map_get(30, 1, 30), 0u);
    // Map z 63 is world y 0, the lowest layer.
    receive(PacketBlockAction{1, BLOCK_DESTROY, {30, 30, 63}}); // the bottom layer stays
    EXPECT_NE(map_get(30, 0, 30), 0u);

    // The spade takes the block and its neighbours above and below, never below y 2.
    map_set(30, 1, 30, 0x112233);
    // The dig covers world y 1 to 3. Layer 1 was just put back so that the lower limit has a block
    // to protect.
    receive(PacketBlockAction{1, BLOCK_SPADE_DESTROY, {30, 30, 61}}); // world y 2
    EXPECT_NE(map_get(30, 1, 30), 0u);
    EXPECT_EQ(map_get(30, 2, 30), 0u);
    EXPECT_EQ(map_get(30, 3, 30), 0u);
    EXPECT_NE(map_get(30, 4, 30), 0u);

    // A grenade clears the 3 x 3 x 3 cube from y 2 up.
    for (int x = 99; x <= 101; x++)
        for (int z = 99; z <= 101; z++)
            for (int y = 1; y <= 5; y++) map_set(x, y, z, 0x445566);
    // The cube covers y 1 to 3, so the same limit spares layer 1, and layer 4 is simply out of
    // reach.
    receive(PacketBlockAction{1, BLOCK_GRENADE_DESTROY, {100, 100, 61}}); // world y 2
    for (int x = 99; x <= 101; x++)
        for (int z = 99; z <= 101; z++) {
            EXPECT_NE(map_get(x, 1, z), 0u);
            EXPECT_EQ(map_get(x, 2, z), 0u);
            EXPECT_EQ(map_get(x, 3, z), 0u);
            EXPECT_NE(map_get(x, 4, z), 0u);
        }

    // Cells off the map and unknown actions do nothing (and do not crash).
    chunk_dirty_take();
    // The dirty list was emptied just before, so a change to the map would show in it afterwards.
    // The values sit one step outside an edge or at the limits of int32_t, where 63 - z or adding
    // a neighbour's offset would overflow unless the range is checked first. The grenade at x -2
    // has its whole cube, x -3 to -1, off the map.
    for (const PacketBlockAction& p : {PacketBlockAction{1, BLOCK_BUILD, {512, 0, 10}},
                                       PacketBlockAction{1, BLOCK_BUILD, {0, -1, 10}},
                                       PacketBlockAction{1, BLOCK_BUILD, {0, 0, 64}},
                                       PacketBlockAction{1, BLOCK_DESTROY, {INT32_MIN, INT32_MAX, INT32_MIN}},
                                       PacketBlockAction{1, BLOCK_GRENADE_DESTROY, {-2, 5, 5}},
                                       PacketBlockAction{1, BLOCK_GRENADE_DESTROY, {INT32_MAX, INT32_MAX, INT32_MIN}},
                                       PacketBlockAction{1, BLOCK_GRENADE_DESTROY, {INT32_MIN, INT32_MIN, INT32_MAX}},
                                       PacketBlockAction{1, BLOCK_SPADE_DESTROY, {5, 5, INT32_MIN}},
                                       PacketBlockAction{1, BLOCK_SPADE_DESTROY, {5, 5, INT32_MAX}},
                                       PacketBlockAction{1, 4, {10, 10, 10}}})
        receive(p);
    EXPECT_TRUE(chunk_dirty_take().empty());
}

TEST_F(EventsTest, BlockActionSoundsParticlesAndTheRemovedBlocks) {
    struct Burst {
        uint32_t color;
        float x, y, z, speed, size;
    };
    // A lambda turns into a plain function pointer just when it captures nothing, and a static can
    // be used without capturing. It outlives the test run, hence the clear on the next line.
    static std::vector<Burst> bursts;
    bursts.clear();
    effect_particle_burst = [](uint32_t color, float x, float y, float z, float speed, float size) {
        bursts.push_back({color, x, y, z, speed, size});
    };
    create_player(1, 0, "Builder");

    // A build sounds only where the cell was empty.
    block_action_apply(1, BLOCK_BUILD, 10, 20, 58);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].clip, SOUND_BUILD);
    EXPECT_EQ(sounds[0].local, 0);
    EXPECT_FLOAT_EQ(sounds[0].y, 5.5f);
    // The cell is filled now, so the repeated build stays silent.
    block_action_apply(1, BLOCK_BUILD, 10, 20, 58);
    EXPECT_EQ(sounds.size(), 1u);

    map_set(40, 5, 40, 0x123456);
    block_action_apply(1, BLOCK_DESTROY, 40, 40, 58);
    ASSERT_EQ(bursts.size(), 1u);
    // The burst needs the block's colour, so it has to be read before the cell is emptied. It
    // starts at the cell's centre, x 40 + 0.5.
    EXPECT_EQ(bursts[0].color, 0x123456u);
    EXPECT_FLOAT_EQ(bursts[0].x, 40.5f);
    EXPECT_FLOAT_EQ(bursts[0].speed, 2.5f);
    EXPECT_FLOAT_EQ(bursts[0].size, 0.25f);
    EXPECT_EQ(map_get(40, 5, 40), 0u);

    // The dig shows pieces of its middle block only.
    for (int y = 2; y <= 4; y++) map_set(50, y, 50, 0x010101 * uint32_t(y));
    block_action_apply(1, BLOCK_SPADE_DESTROY, 50, 50, 60);
    for (int y = 2; y <= 4; y++) EXPECT_EQ(map_get(50, y, 50), 0u);
    ASSERT_EQ(bursts.size(), 2u);
    // The three blocks have colours that give away their height. Map z 60 is world y 3, so the
    // burst shows 0x030303.
    EXPECT_EQ(bursts[1].color, 0x030303u);
    // Map z 53 is world y 10, which makes y 9 to 11 the full height of the grenade's cube.
    for (int dx = -1; dx <= 1; dx++)
        for (int y = 9; y <= 11; y++) map_set(100 + dx, y, 100, 0x222222);
    block_action_apply(1, BLOCK_GRENADE_DESTROY, 100, 100, 53);
    for (int dx = -1; dx <= 1; dx++)
        for (int y = 9; y <= 11; y++) EXPECT_EQ(map_get(100 + dx, y, 100), 0u);
    EXPECT_EQ(bursts.size(), 2u) << "a grenade shows its own debris";

    // A line sounds once, at its middle in integer halves: map (10..14, 20, 60) is world y 3.
    sounds.clear();
    receive(PacketBlockLine{1, {10, 20, 60}, {15, 20, 60}});
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].clip, SOUND_BUILD);
    // (10 + 15) / 2 is 12 in integers, plus half a block to the cell's centre.
    EXPECT_FLOAT_EQ(sounds[0].x, 12.5f);
    EXPECT_FLOAT_EQ(sounds[0].y, 3.5f);
    EXPECT_FLOAT_EQ(sounds[0].z, 20.5f);
}

TEST(BlockLine, CellsOfALine) {
    int32_t cells[PROTOCOL_BLOCK_LINE_MAX][3];
    const int32_t a[3] = {10, 10, 50};
    const int32_t b[3] = {13, 10, 50};
    // Both ends belong to the line, so x 10 to 13 makes four cells.
    ASSERT_EQ(protocol_block_line(a, b, cells), 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(cells[i][0], 10 + i);
        EXPECT_EQ(cells[i][1], 10);
        EXPECT_EQ(cells[i][2], 50);
    }
    // A diagonal steps one axis at a time and reaches its end.
    const int32_t c[3] = {12, 8, 48};
    const int n = protocol_block_line(a, c, cells);
    // Two steps along each of three axes make 6, plus the starting cell.
    EXPECT_EQ(n, 7);
    for (int i = 1; i < n; i++) {
        int moved = 0;
        for (int k = 0; k < 3; k++) moved += std::abs(cells[i][k] - cells[i - 1][k]);
        EXPECT_EQ(moved, 1);
    }
    EXPECT_EQ(cells[n - 1][0], 12);
    EXPECT_EQ(cells[n - 1][1], 8);
    EXPECT_EQ(cells[n - 1][2], 48);
    // Long lines stop at 64 cells; walks end where they leave the map.
    const int32_t far[3] = {200, 10, 50};
    // With null for the cells the function just counts. The full line would have 191 cells.
    EXPECT_EQ(protocol_block_line(a, far, nullptr), PROTOCOL_BLOCK_LINE_MAX);
    const int32_t up[3] = {10, 10, 70};
    EXPECT_EQ(protocol_block_line(a, up, nullptr), 14); // z 50..63
    // The distance between these ends does not fit in 32 bits, so the walk must work out its
    // differences in a wider type.
    const int32_t lo[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    const int32_t hi[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    EXPECT_EQ(protocol_block_line(lo, hi, nullptr), 2); // one step up, then y leaves the map
    EXPECT_EQ(protocol_block_line(hi, lo, nullptr), 1);
}

TEST_F(EventsTest, BlockLineBuildsEmptyCellsInThePlayersColour) {
    create_player(1, 0, "Builder");
    receive(PacketSetColor{1, {1, 2, 3}});
    map_set(12, 3, 20, 0x0000FF); // already there: keeps its colour
    receive(PacketBlockLine{1, {10, 20, 60}, {14, 20, 60}});
    // The packet covers five cells, and the one at x 12 was filled beforehand and is skipped.
    for (int x = 10; x <= 14; x++) EXPECT_EQ(map_get(x, 3, 20), x == 12 ? 0x0000FFu : 0x030201u) << x;

    // A one-cell line sets its cell whatever is there.
    receive(PacketBlockLine{1, {12, 20, 60}, {12, 20, 60}});
    EXPECT_EQ(map_get(12, 3, 20), 0x030201u);

    chunk_dirty_take();
    receive(PacketBlockLine{1, {600, 20, 60}, {600, 20, 60}});
    receive(PacketBlockLine{1, {-5, 20, 60}, {-5, 40, 60}});
    EXPECT_TRUE(chunk_dirty_take().empty());
}

TEST_F(EventsTest, ReadersPlayTheirSounds) {
    create_player(0, 0, "Me");
    create_player(3, 1, "Other", WEAPON_SHOTGUN, 40, 50, 20);
    // Drops whatever was recorded while the players were set up.
    sounds.clear();
    struct Case {
        std::vector<uint8_t> bytes;
        int clip; // -1: silent
        int local;
    };
    gamestate.game_mode = GAME_MODE_CTF;
    // The cases share one state, so their order matters. The state data comes last because it
    // makes id 2 the local player and replaces the team names, which would change what the packets
    // before it mean.
    const std::vector<Case> cases = {
        {encode(PacketSetHp{50, DAMAGE_WEAPON, {1, 2}}), SOUND_HITPLAYER, 1},
        {encode(PacketSetHp{50, 0, {1, 2}}), -1, 0},
        {encode(PacketRestock{0}), SOUND_SWITCH, 1},
        {encode(PacketWeaponReload{3, 1, 2}), SOUND_SHOTGUNRELOAD, 0},
        {encode(PacketWeaponReload{0, 1, 2}), -1, 0},
        {encode(PacketIntelPickup{3}), SOUND_PICKUP, 1},
        {encode(PacketIntelCapture{3, 0}), SOUND_PICKUP, 1},
        {encode(PacketIntelCapture{3, 1}), SOUND_HORN, 1},
        {encode(PacketChatMessage{3, CHAT_WARNING, "w"}), SOUND_BEEP1, 1},
        {encode(PacketChatMessage{3, CHAT_ERROR, "e"}), SOUND_BEEP2, 1},
        {encode(PacketChatMessage{3, CHAT_BIG, "b"}), -1, 0},
        {encode(PacketKillAction{0, 3, KILL_WEAPON, 5}), SOUND_DEATH, 1},
        {encode(PacketKillAction{3, 0, KILL_WEAPON, 5}), -1, 0},
        {ctf_state_bytes(), SOUND_INTRO, 1},
    };
    for (const Case& c : cases) {
        sounds.clear();
        dispatch(c.bytes);
        SCOPED_TRACE(testing::Message() << "packet id " << int(c.bytes[0]) << " clip " << c.clip);
        if (c.clip < 0) {
            EXPECT_TRUE(sounds.empty());
            continue;
        }
        // An ASSERT, because the lines below index the first element. It also catches a sound
        // played twice.
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0].clip, c.clip);
        EXPECT_EQ(sounds[0].local, c.local);
    }
    // Another player's reload is heard where that player stands, following it.
    sounds.clear();
    receive(PacketWeaponReload{3, 1, 2});
    EXPECT_EQ(sounds[0].player, 3);
    EXPECT_FLOAT_EQ(sounds[0].x, 40);
    EXPECT_FLOAT_EQ(sounds[0].y, 63 - 20);

    // The last case above put the game into CTF, where territory packets do not apply.
    gamestate.game_mode = GAME_MODE_TC;
    gamestate.territory_count = 1;
    for (uint8_t winning : {0, 1}) {
        sounds.clear();
        receive(PacketTerritoryCapture{0, winning, 7}); // even for a team that is named nowhere
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0].clip, winning ? SOUND_HORN : SOUND_PICKUP);
    }
}

TEST_F(EventsTest, ServerPositionMovesTheEyeAndIsNotSentBack) {
    create_player(0, 0, "Me");
    receive(PacketPositionData{{5, 6, 7}});
    EXPECT_FLOAT_EQ(players[0].eye_pos[0], 5);
    EXPECT_FLOAT_EQ(players[0].eye_pos[1], 56);
    EXPECT_FLOAT_EQ(players[0].eye_pos[2], 6);
    // Recording the server's position as the one last sent means the movement code sees no change
    // and does not report it back.
    EXPECT_FLOAT_EQ(movement_sent.pos[1], 56);
}

// ---------------------------------------------------------------- answers

TEST_F(EventsTest, HandshakeVersionAndExtensionAnswers) {
    // Answers go out just while connected; the end of the test turns this off again.
    gamestate.connected = true;
    dispatch({PACKET_HANDSHAKE_INIT, 0xDE, 0xAD, 0x00, 0x01});
    dispatch({PACKET_VERSION_GET});
    // The list is a count followed by pairs of id and version. The answer is the client's own full
    // list of four, not the part both sides share: 0xC1 and 0xC2 were not offered here.
    dispatch({PACKET_EXT_INFO, 2, 0x00, 1, 0xC0, 1});
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].id, PACKET_HANDSHAKE_RETURN);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0xDE, 0xAD, 0x00, 0x01}));
    EXPECT_EQ(sent[1].id, PACKET_VERSION_SEND);
    ASSERT_GE(sent[1].payload.size(), 4u);
    EXPECT_EQ(sent[1].payload[0], 'T');
    EXPECT_EQ(sent[1].payload[1], 0);
    EXPECT_EQ(sent[1].payload[2], 1);
    EXPECT_EQ(sent[1].payload[3], 5);
    const std::string text(sent[1].payload.begin() + 4, sent[1].payload.end());
    EXPECT_EQ(text, std::string("Tarnwick (Windows) ") + PROTOCOL_BUILD_ID);
    // The fixed part has 19 characters and the build id 7. A terminator sent along would make it
    // 27.
    EXPECT_EQ(text.size(), 26u);
    EXPECT_EQ(sent[2].id, PACKET_EXT_INFO);
    EXPECT_EQ(sent[2].payload, (std::vector<uint8_t>{4, 0x00, 1, 0xC0, 1, 0xC1, 1, 0xC2, 1}));

    // A list shorter than its count gets no answer; nothing goes out offline.
    dispatch({PACKET_EXT_INFO, 3, 0x00, 1, 0xC0, 1});
    gamestate.connected = false;
    dispatch({PACKET_HANDSHAKE_INIT, 1});
    dispatch({PACKET_VERSION_GET});
    dispatch({PACKET_EXT_INFO, 0});
    // Still the first three, which covers both the list cut short and the requests made while
    // offline.
    EXPECT_EQ(sent.size(), 3u);
}

// ---------------------------------------------------------------- hostile payloads

// Every reader, fed its packet cut short by one byte or more, changes nothing.
TEST_F(EventsTest, ShortPayloadsTouchNothing) {
    create_player(0, 0, "Me");
    create_player(1, 1, "Other");
    // The state is set so that complete packets would take effect: territory 1 exists, the mode
    // fits the territory packets and answers could be sent. Otherwise a short packet might be
    // ignored for another reason than its length.
    gamestate.game_mode = GAME_MODE_TC;
    gamestate.territory_count = 4;
    gamestate.connected = true;
    PacketExistingPlayer existing{};
    existing.player_id = 2;
    snprintf(existing.name, sizeof existing.name, "x");
    PacketStateData tc{};
    tc.game_mode = GAME_MODE_TC;
    // The layout size leaves out the id byte. For packets ending in a name or text it covers the
    // fixed part, since an empty text is valid: an existing player needs 4 + 4 + 3 = 11 bytes.
    struct Case {
        std::vector<uint8_t> bytes;
        size_t layout; // the shortest payload the layout allows
    };
    const Case cases[] = {
        {encode(PacketPositionData{{1, 2, 3}}), 12},
        {encode(PacketOrientationData{{1, 0, 0}}), 12},
        {encode(PacketWorldUpdate{false, {{1, {1, 2, 3}, {1, 0, 0}}}}), 24},
        {encode(PacketInputData{1, 0xFF}), 2},
        {encode(PacketWeaponInput{1, 3}), 2},
        {encode(PacketSetHp{1, 1, {1, 2}}), 10},
        {encode(PacketSetTool{1, TOOL_SPADE}), 2},
        {encode(PacketSetColor{1, {1, 2, 3}}), 4},
        {encode(existing), 11},
        {encode(PacketMoveObject{1, 1, {1, 2, 3}}), 14},
        {encode(PacketCreatePlayer{2, 0, 0, {1, 2, 3}, "x"}), 15},
        {encode(PacketBlockAction{1, BLOCK_BUILD, {1, 2, 60}}), 14},
        {encode(PacketBlockLine{1, {1, 2, 60}, {5, 2, 60}}), 25},
        {encode(tc), 240},
        {encode(PacketKillAction{1, 0, 0, 5}), 4},
        {encode(PacketChatMessage{1, CHAT_BIG, "x"}), 2},
        {encode(PacketPlayerLeft{1}), 1},
        {encode(PacketTerritoryCapture{1, 1, 1}), 3},
        {encode(PacketProgressBar{1, 1, 1, 0.5f}), 7},
        {encode(PacketRestock{0}), 1},
        {encode(PacketFogColor{{1, 2, 3}}), 4},
        {encode(PacketWeaponReload{0, 1, 2}), 3},
        {encode(PacketChangeWeapon{1, 2}), 2},
        {encode(PacketExtInfo{{{0xC0, 1}}}), 3},
        {encode(PacketPlayerProperties{0, 0, 1, 2, 3, 4, 5, 6}), 11},
    };
    auto* const state_before = new GameState;
    auto* const players_before = new Player[PLAYERS_MAX];
    for (const Case& c : cases) {
        for (size_t n = 0; n < c.layout; n++) {
            SCOPED_TRACE(testing::Message() << "id " << int(c.bytes[0]) << " with " << n << " bytes");
            // Copied as raw bytes because memcmp also compares padding, which an ordinary
            // assignment need not carry over. The cast to void tells the compiler that copying
            // over a class object this way is intended.
            memcpy(static_cast<void*>(state_before), &gamestate, sizeof gamestate);
            memcpy(static_cast<void*>(players_before), players, sizeof players);
            chunk_dirty_take();
            // The id and n payload bytes go into a vector of exactly that size, so a memory
            // checker can notice a reader that goes past the end.
            dispatch(std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + 1 + n));
            EXPECT_EQ(memcmp(state_before, &gamestate, sizeof gamestate), 0);
            EXPECT_EQ(memcmp(players_before, players, sizeof players), 0);
            EXPECT_TRUE(chunk_dirty_take().empty());
        }
    }
    // The extension list is among the packets cut short, and none of its pieces may be answered.
    EXPECT_TRUE(sent.empty());
    delete state_before;
    delete[] players_before;
}

} // namespace
