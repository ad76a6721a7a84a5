// The game modes' objectives: the rules on their own under a clock the test
// sets (pickups, captures, drops, territory progress at its predicted times),
// then sessions of the real client against the local server in this process
// (carrying the intel home, a carrier killed, a map change mid-game).
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/player.h"
#include "net/events.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "packets.h"
#include "render/chunk.h"
#include "render/texture.h"
#include "server.h"
#include "server_modes.h"
#include "test_files.h"
#include "test_session.h"
#include "ui/hud.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- the rules

class ModeRules : public ::testing::Test {
  protected:
    // One generated map serves all tests of the fixture. What a test changes, the state, players
    // and random numbers, is a member and new for each test.
    static void SetUpTestSuite() {
        map = new ServerMap;
        server_map_generate(map, 7);
    }
    static void TearDownTestSuite() {
        server_map_release(map);
        delete map;
    }

    // Can be called again within a test: it lays out the objectives anew from wherever the random
    // sequence has got to.
    void place(bool territorial) { modes_place(&state, territorial, map, &random); }

    // Player id of team stands at pos (eye 2 above it).
    void stand(int id, int8_t team, const float pos[3]) {
        // Takes a point in the form of intel, base and territory positions, so these can be passed
        // directly. z grows downwards, so a point at z 60 puts the eye at 58. The player stays
        // there in later updates until the slot is reset.
        players[id].playing = true;
        players[id].team = team;
        players[id].pos[0] = pos[0], players[id].pos[1] = pos[1], players[id].pos[2] = pos[2] - 2;
    }

    // Runs one step of the rules at the given time in seconds and returns just what that step
    // produced, so an empty packet list means nothing was announced.
    ModeEvents update(double now) {
        ModeEvents events;
        modes_update(&state, players, 32, now, map, &random, &events);
        return events;
    }

    // The first byte of a packet is its id, so comparing this list checks both which packets were
    // sent and their order.
    static std::vector<uint8_t> ids(const ModeEvents& events) {
        std::vector<uint8_t> out;
        for (const auto& p : events.packets) out.push_back(p[0]);
        return out;
    }

    template <typename P> static P decode(const std::vector<uint8_t>& bytes) {
        P p{};
        // Skips the id byte. A packet that does not decode is recorded as a failure, but the test
        // goes on with whatever p holds.
        EXPECT_TRUE(packet_decode(bytes.data() + 1, bytes.size() - 1, p));
        return p;
    }

    static ServerMap* map;
    // A fixed seed makes the sequence, and with it the placements of a test, the same on each run.
    std::mt19937 random{3};
    ModeState state;
    // 32 slots, the count that update() passes on; the index is the player id.
    ModePlayer players[32];
};
ServerMap* ModeRules::map = nullptr;

TEST_F(ModeRules, IntelsAndBasesLieOnLandOnTheirTeamsSide) {
    // The random sequence runs on between rounds, so these are 20 different draws and not one
    // repeated.
    for (int round = 0; round < 20; round++) {
        place(false);
        for (int k = 0; k < 2; k++)
            for (const float* p : {state.intel[k], state.base[k]}) {
                // Team 0 gets the first quarter of the x range, 0 to 127, and team 1 the last, 384
                // to 511. Both stay within the middle half of y.
                EXPECT_GE(p[0], k == 0 ? 0 : 384);
                EXPECT_LT(p[0], k == 0 ? 128 : 512);
                EXPECT_GE(p[1], 128);
                EXPECT_LT(p[1], 384);
                EXPECT_LT(p[2], 62) << "on land";
                // The z of an objective is that of the topmost solid block, not of the air above
                // it.
                EXPECT_EQ(int(p[2]), server_map_ground(map, int(p[0]), int(p[1])));
            }
    }
}

TEST_F(ModeRules, CarryingTheIntelHomeScoresAndPutsItBack) {
    place(false);
    // A copy, because the capture further down moves state.intel[1].
    const float enemy_intel[3] = {state.intel[1][0], state.intel[1][1], state.intel[1][2]};
    // A team-1 player on its own intel takes nothing.
    stand(4, 1, enemy_intel);
    EXPECT_TRUE(update(0).packets.empty());
    // Empties the slot; otherwise player 4 would still stand on the intel in the updates that
    // follow.
    players[4] = ModePlayer{};

    // Just out of reach, then within 3 blocks on every axis.
    float near[3] = {enemy_intel[0] + 3.5f, enemy_intel[1], enemy_intel[2]};
    stand(2, 0, near);
    EXPECT_TRUE(update(1).packets.empty());
    // 2.9 off on two axes is about 4.1 in a straight line, so a pickup here shows that reach is
    // measured for each axis and not as a distance.
    near[0] = enemy_intel[0] + 2.9f, near[1] = enemy_intel[1] - 2.9f;
    stand(2, 0, near);
    ModeEvents pickup = update(2);
    ASSERT_EQ(ids(pickup), std::vector<uint8_t>{PACKET_INTEL_PICKUP});
    EXPECT_EQ(decode<PacketIntelPickup>(pickup.packets[0]).player_id, 2);
    EXPECT_TRUE(update(3).packets.empty()) << "carried intels are not picked up again";

    // Carrying needs no updates on the way: the next step finds the holder at its own base and
    // scores.
    stand(2, 0, state.base[0]);
    ModeEvents home = update(4);
    ASSERT_EQ(ids(home), (std::vector<uint8_t>{PACKET_INTEL_CAPTURE, PACKET_MOVE_OBJECT}));
    PacketIntelCapture capture = decode<PacketIntelCapture>(home.packets[0]);
    EXPECT_EQ(capture.player_id, 2);
    EXPECT_EQ(capture.winning, 0);
    PacketMoveObject moved = decode<PacketMoveObject>(home.packets[1]);
    // Object ids 0 and 1 are the intels of the two teams. The captured one gets a new place, still
    // on its own side.
    EXPECT_EQ(moved.object_id, 1);
    EXPECT_FLOAT_EQ(moved.pos[0], state.intel[1][0]);
    EXPECT_GE(moved.pos[0], 384);
    // A capture is worth 10 to the player who carried it, reported as a pair of id and amount.
    EXPECT_EQ(home.kills, (std::vector<std::pair<uint8_t, int>>{{2, 10}}));
    EXPECT_EQ(state.score[0], 1);
    EXPECT_FALSE(state.carried[1]);
    EXPECT_FALSE(home.round_over);
    // What a newly joined client would be told must agree: one point, and no intel marked as held.
    PacketStateData st{};
    modes_fill_state(&state, &st);
    EXPECT_EQ(st.team_score[0], 1);
    EXPECT_EQ(st.intel_flags, 0);
}

TEST_F(ModeRules, TheTenthCaptureEndsTheRound) {
    place(false);
    // Sets up the moment before the last capture directly, with player 5 already holding the enemy
    // intel, so no pickup packet appears.
    state.score[0] = 9;
    state.carried[1] = true;
    state.holder[1] = 5;
    stand(5, 0, state.base[0]);
    ModeEvents events = update(0);
    // The capture comes first, then one move for each of the four objects, both intels and both
    // bases. The intel just captured gets no extra move of its own.
    ASSERT_EQ(ids(events), (std::vector<uint8_t>{PACKET_INTEL_CAPTURE, PACKET_MOVE_OBJECT, PACKET_MOVE_OBJECT,
                                                 PACKET_MOVE_OBJECT, PACKET_MOVE_OBJECT}));
    EXPECT_EQ(decode<PacketIntelCapture>(events.packets[0]).winning, 1);
    for (int object = 0; object < 4; object++)
        EXPECT_EQ(decode<PacketMoveObject>(events.packets[size_t(1 + object)]).object_id, object);
    EXPECT_TRUE(events.round_over);
    // The scores are cleared in the same update, so a caller learns of the win only from the
    // winning field and round_over.
    EXPECT_EQ(state.score[0], 0);
    EXPECT_EQ(state.score[1], 0);
}

TEST_F(ModeRules, AKilledCarrierDropsTheIntelOnTheGroundBelow) {
    place(false);
    state.carried[0] = true;
    state.holder[0] = 6;
    const int x = 300, y = 200, ground = server_map_ground(map, x, y);
    // A point in the air, 7.3 above the ground and off the middle of its cell. The drop has to
    // land at the centre, 300.5 and 200.5, with z on the ground block.
    const float above[3] = {x + 0.4f, y + 0.6f, float(ground) - 7.3f};
    ModeEvents other;
    // Player 9 holds nothing, so losing it must leave the intel with player 6.
    modes_player_lost(&state, 9, above, map, &other);
    EXPECT_TRUE(other.packets.empty()) << "only the carrier drops it";
    ModeEvents events;
    modes_player_lost(&state, 6, above, map, &events);
    ASSERT_EQ(ids(events), std::vector<uint8_t>{PACKET_INTEL_DROP});
    PacketIntelDrop drop = decode<PacketIntelDrop>(events.packets[0]);
    EXPECT_EQ(drop.player_id, 6);
    EXPECT_FLOAT_EQ(drop.pos[0], x + 0.5f);
    EXPECT_FLOAT_EQ(drop.pos[1], y + 0.5f);
    EXPECT_FLOAT_EQ(drop.pos[2], float(ground));
    EXPECT_FALSE(state.carried[0]);
    // It stays for its own team and goes with the next enemy.
    const float on_it[3] = {drop.pos[0], drop.pos[1], drop.pos[2]};
    stand(7, 0, on_it);
    EXPECT_TRUE(update(0).packets.empty());
    // Player 7 of the intel's own team still stands on the same spot, so the pickup can only be
    // due to player 8.
    stand(8, 1, on_it);
    EXPECT_EQ(ids(update(1)), std::vector<uint8_t>{PACKET_INTEL_PICKUP});
}

TEST_F(ModeRules, TerritoriesGrowWithTheLandAndAreSplitBetweenTheTeams) {
    place(true);
    ASSERT_GE(state.territory_count, 3);
    ASSERT_LE(state.territory_count, 7);
    // Teams 0 and 1, and a third entry for neutral: any team number above 1 is counted there by
    // the min.
    int owned[3] = {};
    for (int i = 0; i < state.territory_count; i++) {
        const ModeTerritory& t = state.territories[i];
        EXPECT_LT(t.pos[2], 62) << "on land";
        owned[std::min<int>(t.team, 2)]++;
    }
    EXPECT_EQ(owned[0], owned[1]);
    // An odd count leaves one neutral territory: 7 is split 3, 3 and 1, while 4 is split 2, 2 and
    // 0.
    EXPECT_EQ(owned[2], state.territory_count % 2);
    // Spawns stay within 32 blocks of one of the team's territories.
    for (int i = 0; i < 20; i++) {
        float pos[3];
        ASSERT_TRUE(modes_spawn(&state, 1, map, &random, pos));
        bool near = false;
        for (int k = 0; k < state.territory_count; k++) {
            const ModeTerritory& t = state.territories[k];
            // Within 32 on x and on y separately, so the area is a square and not a circle. One
            // matching territory is enough.
            near |= t.team == 1 && std::fabs(pos[0] - t.pos[0]) <= 32 && std::fabs(pos[1] - t.pos[1]) <= 32;
        }
        EXPECT_TRUE(near) << pos[0] << " " << pos[1];
    }
    float unused[3];
    // A team number with no territories gives no spawn point, and the caller has to check the
    // result before using the position.
    EXPECT_FALSE(modes_spawn(&state, -1, map, &random, unused));
}

TEST_F(ModeRules, TerritoryProgressReachesCaptureAtThePredictedTime) {
    // Only the surplus of attackers counts: 3 against 1 is a rate of 2, which adds 0.1 a second
    // and fills the bar in 10 seconds, as two alone would.
    struct Case {
        int attackers, defenders;
        double seconds; // 1 / ((attackers - defenders) x 0.05)
    };
    const Case cases[] = {{1, 0, 20}, {2, 0, 10}, {3, 1, 10}, {4, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attackers);
        place(true);
        // The cases share one fixture, so the players of the case before have to be cleared or
        // they would change the rate.
        for (ModePlayer& p : players) p = ModePlayer{};
        // A reference into the state, so it follows the territory when its team changes.
        const ModeTerritory& target = state.territories[0]; // team 0's
        ASSERT_EQ(target.team, 0);
        for (int i = 0; i < c.attackers; i++) stand(i, 1, target.pos);
        // Defenders start at slot 10, clear of the attackers in slots 0 to 3.
        for (int i = 0; i < c.defenders; i++) stand(10 + i, 0, target.pos);
        // Not zero, so progress has to be counted from the moment the attack starts. Each case
        // goes back to 50, which works because place() has set up a new state.
        const double t0 = 50;
        ModeEvents start = update(t0);
        ASSERT_EQ(ids(start), std::vector<uint8_t>{PACKET_PROGRESS_BAR});
        PacketProgressBar bar = decode<PacketProgressBar>(start.packets[0]);
        EXPECT_EQ(bar.territory, 0);
        EXPECT_EQ(bar.team, 1);
        EXPECT_EQ(bar.rate, c.attackers - c.defenders);
        EXPECT_FLOAT_EQ(bar.progress, 0);
        // Progress at any time follows from the last announced value and rate, so a packet is due
        // only when the rate changes or the territory falls.
        EXPECT_TRUE(update(t0 + c.seconds / 2).packets.empty()) << "no packet while the rate holds";
        EXPECT_TRUE(update(t0 + c.seconds - 0.01).packets.empty());
        ModeEvents done = update(t0 + c.seconds);
        ASSERT_EQ(ids(done), std::vector<uint8_t>{PACKET_TERRITORY_CAPTURE});
        PacketTerritoryCapture captured = decode<PacketTerritoryCapture>(done.packets[0]);
        EXPECT_EQ(captured.territory, 0);
        EXPECT_EQ(captured.team, 1);
        // With at least three territories, one is still neutral or in the other team's hands, so
        // this capture cannot win.
        EXPECT_EQ(captured.winning, 0);
        EXPECT_EQ(state.territories[0].team, 1);
    }
}

TEST_F(ModeRules, ARateChangeIsAnnouncedAndProgressCarriesOn) {
    place(true);
    const ModeTerritory& target = state.territories[0];
    stand(0, 1, target.pos);
    update(0);
    stand(1, 1, target.pos); // a second attacker after 4 s: 0.2 done, twice as fast from then on
    ModeEvents faster = update(4);
    ASSERT_EQ(ids(faster), std::vector<uint8_t>{PACKET_PROGRESS_BAR});
    PacketProgressBar bar = decode<PacketProgressBar>(faster.packets[0]);
    EXPECT_EQ(bar.rate, 2);
    EXPECT_NEAR(bar.progress, 0.2f, 1e-6f);
    // From 0.2 at 4 s the bar needs 0.8 more at 0.1 a second, 8 s, so it is full at 12 and not a
    // moment before.
    EXPECT_TRUE(update(11.99).packets.empty());
    EXPECT_EQ(ids(update(12)), std::vector<uint8_t>{PACKET_TERRITORY_CAPTURE});
}

TEST_F(ModeRules, HoldingEveryTerritoryWinsAndStartsAgain) {
    place(true);
    // Gives away all but the first, the neutral one included, so a single capture completes the
    // set.
    for (int i = 1; i < state.territory_count; i++) state.territories[i].team = 1;
    stand(0, 1, state.territories[0].pos);
    update(0);
    // One attacker fills the bar in 20 seconds.
    ModeEvents events = update(20);
    ASSERT_GE(events.packets.size(), 1u + state.territory_count);
    EXPECT_EQ(decode<PacketTerritoryCapture>(events.packets[0]).winning, 1);
    for (int i = 0; i < state.territory_count; i++) {
        // After the capture follows one move for each territory in index order, carrying the team
        // it has in the new round.
        PacketMoveObject m = decode<PacketMoveObject>(events.packets[size_t(1 + i)]);
        EXPECT_EQ(m.object_id, i);
        EXPECT_EQ(m.team, state.territories[i].team);
    }
    EXPECT_TRUE(events.round_over);
    // The new layout is made within the winning update, so the state no longer shows who won.
    EXPECT_EQ(state.territories[0].team, 0) << "placed again for the new round";
}

// ---------------------------------------------------------------- sessions

// The packet ids the client handled, in order, for the objective packets.
std::vector<uint8_t> objective_packets;
PacketHandler original_handlers[256];
// A handler gets the payload without its id, so the id is a template argument and each one has its
// own function. The packet is noted, then passed on, so the client still acts on it.
template <uint8_t ID> void recorded(const uint8_t* payload, size_t length) {
    objective_packets.push_back(ID);
    original_handlers[ID](payload, length);
}

// Runs a real client against a server in this process. A test calls start() first, which sets
// server and id; the other helpers depend on them.
class ModeSession : public ::testing::Test {
  protected:
    void SetUp() override {
        run_dir.enter(std::string("modes-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        session_client_reset();
        ASSERT_TRUE(session_client_open());
        // Taken after the client is open and before the lines below replace entries. If the copy
        // held one of the recorders, that recorder would call itself without end.
        std::copy(packet_handlers, packet_handlers + 256, original_handlers);
        packet_handlers[PACKET_INTEL_PICKUP] = recorded<PACKET_INTEL_PICKUP>;
        packet_handlers[PACKET_INTEL_CAPTURE] = recorded<PACKET_INTEL_CAPTURE>;
        packet_handlers[PACKET_INTEL_DROP] = recorded<PACKET_INTEL_DROP>;
        packet_handlers[PACKET_MOVE_OBJECT] = recorded<PACKET_MOVE_OBJECT>;
        objective_packets.clear();
    }
    void TearDown() override {
        session_client_close(server);
        run_dir.leave();
    }

    void start() {
        ServerOptions options;
        // A short respawn time, so that waiting for a spawn fits within the 5 seconds pump()
        // allows.
        options.respawn_seconds = 1;
        std::string error;
        server = session_server_start(options, &error);
        ASSERT_NE(server, nullptr) << error;
        ASSERT_EQ(network_connect(session_address(server).c_str()), 1);
        // Both conditions are needed: that no map is loading does not by itself say that one has
        // arrived.
        ASSERT_TRUE(pump([] { return gamestate.map_size > 0 && !gamestate.map_loading; })) << "no map";
        id = gamestate.local_player_id;
        join();
    }

    // Joins as team 0, so intel[1] is the enemy's and base[0] is home. It returns once the client
    // itself sees the player alive, and is used again after a map change.
    void join() {
        PacketExistingPlayer join{};
        join.player_id = id;
        join.team = 0;
        join.held_tool = TOOL_GUN;
        snprintf(join.name, sizeof join.name, "runner");
        send(join);
        ASSERT_TRUE(pump([] { return gamestate.in_game && players[gamestate.local_player_id].alive; })) << "no spawn";
    }

    template <typename Done> bool pump(Done done, float seconds = 5) { return session_pump(done, seconds); }
    template <typename Packet> void send(const Packet& packet) { session_send(packet); }

    // The server puts the local player with its eye 2 blocks above a map-frame
    // point (a client's own report is taken only near where the server has it).
    void walk_to(float x, float y, float z) {
        const float pos[3] = {x, y, z - 2};
        ASSERT_TRUE(server_move_player(server, id, pos));
    }

    bool loading_screen_drawn() {
        std::vector<Draw2dCommand> draws;
        // While this pointer is set, 2D drawing is collected in the list. It is reset before the
        // function ends, since the list is a local variable.
        draw_2d_recording = &draws;
        hud_ingame.render_2d(nullptr, 1, 1);
        draw_2d_recording = nullptr;
        // rfind with position 0 tests whether the text starts with these words; anything may
        // follow them.
        for (const Draw2dCommand& d : draws)
            if (d.text.rfind("Loading Map", 0) == 0) return true;
        return false;
    }

    TestDir run_dir;
    Server* server = nullptr;
    uint8_t id = 0;
};

TEST_F(ModeSession, CarryingTheEnemyIntelHome) {
    start();
    // A copy of where the intel lay before the pickup; the entry in gamestate changes while the
    // test runs.
    const IntelState intel = gamestate.intel[1];
    walk_to(intel.x, intel.y, intel.z);
    ASSERT_TRUE(pump([] { return (gamestate.intel_flags & INTEL_HELD_TEAM_2) != 0; }));
    EXPECT_EQ(gamestate.intel[1].holder, id);
    walk_to(gamestate.base[0][0], gamestate.base[0][1], gamestate.base[0][2]);
    // Waits for the score and the cleared flag together, so the checks below see the capture in
    // full.
    ASSERT_TRUE(pump([] { return gamestate.team_score[0] == 1 && gamestate.intel_flags == 0; }));
    EXPECT_EQ(objective_packets,
              (std::vector<uint8_t>{PACKET_INTEL_PICKUP, PACKET_INTEL_CAPTURE, PACKET_MOVE_OBJECT}));
    // The client's score and the server's count are kept apart and must both show the 10 for the
    // capture.
    EXPECT_EQ(players[id].score, 10);
    ServerPlayer me;
    ASSERT_TRUE(server_player(server, id, &me));
    EXPECT_EQ(me.kills, 10u);
}

TEST_F(ModeSession, ACarrierKilledDropsTheIntel) {
    start();
    const IntelState intel = gamestate.intel[1];
    walk_to(intel.x, intel.y, intel.z);
    ASSERT_TRUE(pump([] { return (gamestate.intel_flags & INTEL_HELD_TEAM_2) != 0; }));
    // Away from the pickup point and off the ground, so a drop at the old place or in the air
    // would be noticed.
    walk_to(intel.x + 10, intel.y, intel.z - 10); // in the air, 10 blocks off
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(PacketChangeWeapon{id, WEAPON_SMG}); // the server kills for a weapon change
    ASSERT_TRUE(pump([] { return gamestate.intel_flags == 0; }));
    EXPECT_EQ(objective_packets, (std::vector<uint8_t>{PACKET_INTEL_PICKUP, PACKET_INTEL_DROP}));
    // On the first solid block below where the carrier was.
    const int x = int(intel.x + 10), y = int(intel.y);
    EXPECT_FLOAT_EQ(gamestate.intel[1].x, float(x) + 0.5f);
    // Follows the fall by hand. walk_to puts the eye 2 above its point, so for an intel at z 50
    // the carrier's eye is at 38 and the search goes down from there.
    int below = int(std::ceil(intel.z - 12));
    while (!server_map_block(server, x, y, below)) below++;
    EXPECT_FLOAT_EQ(gamestate.intel[1].z, float(below));
}

TEST_F(ModeSession, AMapChangeReturnsToTheLoadingScreenThenTheTeamChoice) {
    start();
    {
        // The inner block closes the file, so all bytes are written before the server is asked to
        // load it. The content is the server's current map, which makes it a valid one.
        std::ofstream out("next.vxl", std::ios::binary);
        std::vector<uint8_t> bytes = server_map_vxl(server);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string error;
    // A map that cannot be loaded is refused with a message, and the server must still accept the
    // good one right after it.
    EXPECT_FALSE(server_change_map(server, "missing.vxl", &error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(server_change_map(server, "next.vxl", &error)) << error;
    // Cleared here so that the team menu seen later can only come from the map change.
    select_menu = SELECT_MENU_NONE;
    // Loading has to be seen starting before its end is awaited; otherwise the second wait could
    // pass at once on the old map.
    ASSERT_TRUE(pump([] { return gamestate.map_loading; }));
    EXPECT_TRUE(loading_screen_drawn());
    ASSERT_TRUE(pump([] { return !gamestate.map_loading; }));
    EXPECT_EQ(select_menu, SELECT_MENU_TEAM);
    EXPECT_FALSE(loading_screen_drawn());
    EXPECT_EQ(gamestate.local_player_id, id) << "the id is kept";
    ServerPlayer me;
    ASSERT_TRUE(server_player(server, id, &me));
    // The connection keeps its id but is no longer in the game until it joins again, which the
    // last line does on the new map.
    EXPECT_FALSE(me.joined);
    join();
}

} // namespace
