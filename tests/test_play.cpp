// Play against the local server, in-process: the real client is player A,
// driven through its own hands (tools_mouse_click, tools_frame) and network
// step, and a bare protocol client is player B on the other team. One clock
// (the test's) drives the client and the server's game rules, and the server
// is serviced between the client's frames, so every packet is judged at the
// time it was sent. Both run the movement rules, so the players stand on
// the ground where the server puts them.
#include "base/config.h"
#include "base/frame.h"
#include "game/block_physics.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/player_pose.h"
#include "game/tools.h"
#include "game/weapons.h"
#include "net/events.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "packets.h"
#include "raw_client.h"
#include "render/chunk.h"
#include "server.h"
#include "server_map.h"
#include "test_files.h"
#include "ui/hud.h"
#include "ui/hud_ingame.h"
#include "world/chunk_dirty.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// 1/64 s is exact in binary, so the clock adds up without rounding.
constexpr double STEP = 1.0 / 64;
std::atomic<double> test_now{1000};
float client_clock() {
    return static_cast<float>(test_now.load());
}
double server_clock() {
    return test_now.load();
}

// What A sends, stamped with the clock and the tool in A's hand.
struct Sent {
    uint8_t id;
    Bytes payload;
    double time;
    uint8_t tool;
};
std::vector<Sent> sent;
void record_send(uint8_t id, const uint8_t* payload, size_t length) {
    sent.push_back(
        {id, {payload, payload + length}, test_now.load(), players[gamestate.local_player_id].held_tool});
}

Bytes encoded(VxlMap* map) {
    Bytes out;
    vxl_encode(
        map,
        [](const uint8_t* b, size_t n, void* user) {
            static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(), b, b + n);
        },
        &out);
    return out;
}

// Player B: a bare protocol client with its own copy of the map, changed by
// the server's rules on what the server sends.
struct RawClient : RawConnection {
    int lives = 0;
    std::vector<PacketSetHp> hp;
    std::vector<PacketKillAction> kills;
    int changes_by[256] = {};  // block actions and lines echoed, by player
    std::vector<uint8_t> gone; // players the server said left
    float seen[256][3] = {};   // each player's position in the last world update (map frame)

    void pump() {
        service([this](const Bytes& b) { receive(b); });
    }
    void receive(const Bytes& b) {
        const uint8_t* payload = b.data() + 1;
        const size_t n = b.size() - 1;
        PacketCreatePlayer create;
        if (b[0] == PACKET_CREATE_PLAYER && packet_decode(payload, n, create) && create.player_id == id)
            lives++;
        PacketSetHp h;
        if (b[0] == PACKET_SET_HP && packet_decode(payload, n, h)) hp.push_back(h);
        PacketKillAction k;
        if (b[0] == PACKET_KILL_ACTION && packet_decode(payload, n, k)) kills.push_back(k);
        PacketBlockAction a;
        if (b[0] == PACKET_BLOCK_ACTION && packet_decode(payload, n, a)) apply(a);
        PacketPlayerLeft left;
        if (b[0] == PACKET_PLAYER_LEFT && packet_decode(payload, n, left)) gone.push_back(left.player_id);
        PacketWorldUpdate update;
        if (b[0] == PACKET_WORLD_UPDATE && packet_decode(payload, n, update))
            for (const PacketWorldUpdateEntry& e : update.entries) memcpy(seen[e.player_id], e.pos, sizeof e.pos);
        PacketBlockLine line;
        if (b[0] == PACKET_BLOCK_LINE && packet_decode(payload, n, line)) apply(line);
    }
    // Builds in the grey both players keep.
    void apply(const PacketBlockAction& a) {
        const int x = a.block[0], y = a.block[1], z = a.block[2];
        if (a.action == BLOCK_BUILD) server_map_build(&map, x, y, z, 0x6F6F6F);
        if (a.action == BLOCK_DESTROY) server_map_remove(&map, x, y, z);
        if (a.action == BLOCK_SPADE_DESTROY) server_map_dig(&map, x, y, z);
        if (a.action == BLOCK_GRENADE_DESTROY) server_map_blast(&map, x, y, z);
        changes_by[a.player_id]++;
    }
    void apply(const PacketBlockLine& line) {
        int32_t cells[PROTOCOL_BLOCK_LINE_MAX][3];
        const int count = protocol_block_line(line.start, line.end, cells);
        for (int i = 0; i < count; i++)
            if (!server_map_solid(&map, cells[i][0], cells[i][1], cells[i][2]))
                server_map_build(&map, cells[i][0], cells[i][1], cells[i][2], 0x6F6F6F);
        changes_by[line.player_id]++;
    }
};

PacketExistingPlayer join_request(uint8_t id, int8_t team, uint8_t weapon, uint8_t tool, const char* name) {
    PacketExistingPlayer join{};
    join.player_id = id;
    join.team = team;
    join.weapon = weapon;
    join.held_tool = tool;
    memset(join.color, 0x6F, sizeof join.color);
    snprintf(join.name, sizeof join.name, "%s", name);
    return join;
}

class Play : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.enter("play");
        test_now = 1000;
        gamestate_reset();
        gamestate_clock = client_clock;
        network_clock = client_clock;
        network_timeouts = NetworkTimeouts{1000, 200, 1000};
        player_reset_all();
        camera_reset();
        tools_reset();
        weapon_spread_state = 1;
        local_player = LocalPlayer{}; // its times are of the last test's clock
        chat_input_mode = CHAT_INPUT_CLOSED;
        chunk_init_state();
        map_init();
        map_transfer_finish();
        chunk_dirty_init();
        block_physics_init();
        ASSERT_EQ(network_init(), 1);
        events_register(packet_handlers);
        hud_init();
        // The server list's own start (its requests) is not under test here.
        serverlist_init = hud_serverlist.init;
        hud_serverlist.init = nullptr;
        hud_change(&hud_ingame);
        camera_body_test = player_body_test;
        sent.clear();
        network_send_hook = record_send;
    }
    void TearDown() override {
        stop_thread();
        network_send_hook = nullptr;
        camera_body_test = nullptr;
        network_disconnect();
        if (server) server_destroy(server);
        network_timeouts = NetworkTimeouts{};
        hud_serverlist.init = serverlist_init;
        dir.leave();
    }

    // Both players in the game: A (the client) on team 0 with the weapon, B on team 1.
    void start(uint8_t weapon, int respawn_seconds = 8) {
        ServerOptions options;
        options.port = 0;
        options.clock = server_clock;
        options.respawn_seconds = respawn_seconds;
        std::string error;
        server = server_create(options, &error);
        ASSERT_NE(server, nullptr) << error;
        const std::string address = "kzr://127.0.0.1:" + std::to_string(server_port(server));
        ASSERT_TRUE(network_connect_start(address.c_str()));
        ASSERT_TRUE(settle([] { return network_connect_state() != NETWORK_CONNECT_PENDING; }));
        ASSERT_EQ(network_connect_state(), NETWORK_CONNECT_DONE);
        ASSERT_TRUE(settle([] { return gamestate.map_size > 0 && !gamestate.map_loading; }))
            << "no map for A";
        a = gamestate.local_player_id;
        ASSERT_TRUE(b.connect(server_port(server)));
        ASSERT_TRUE(settle([&] { return b.has_map; })) << "no map for B";
        network_send_packet(join_request(a, 0, weapon, TOOL_GUN, "alpha"));
        b.send(join_request(b.id, 1, WEAPON_RIFLE, TOOL_GUN, "bravo"));
        ASSERT_TRUE(settle([&] { return gamestate.in_game && b.lives == 1 && players[b.id].alive; }))
            << "no spawn";
        ASSERT_EQ(camera.mode, CAMERA_FIRST_PERSON);
        // A's first position report would overtake a move by the server: wait
        // for it, and for a turn sent after it to arrive.
        ASSERT_TRUE(settle([&] { return movement_sent.pos_time > 0; }));
        const float turned[3] = {0.6f, 0, 0.8f};
        turn(turned);
        ASSERT_TRUE(frame());
        ASSERT_TRUE(settle([&] {
            ServerPlayer p;
            return server_player(server, a, &p) && std::fabs(p.orientation[0] - 0.6f) < 1e-4f &&
                   std::fabs(p.orientation[1] - 0.8f) < 1e-4f;
        }));
    }

    // One pass of everything that is not a frame: A's network step, the
    // block-physics checks, the server, B.
    void service() {
        network_update();
        while (queue_count(&block_check_queue) > 0) block_physics_next(&search);
        if (!thread_running && server) server_service(server, 0);
        b.pump();
    }
    // Passes on the same clock until done() holds; false after 10 s of real time.
    template <typename Done> bool settle(Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            service();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // One frame of A at the next tick of the clock; the server sees what A sent
    // before the clock moves on (the echo of every block change, which a
    // server that drops one never sends: then false).
    bool frame() {
        test_now = test_now + STEP;
        for (fixed_time += STEP; fixed_time >= FIXED_STEP; fixed_time -= FIXED_STEP) player_physics_tick();
        player_smooth_remote(static_cast<float>(STEP));
        camera_step(static_cast<float>(STEP));
        tools_frame();
        service();
        const int changes = count_block_changes();
        return settle([&] { return b.changes_by[a] >= changes || !gamestate.connected; }) &&
               gamestate.connected;
    }
    bool run(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds / STEP + 0.5); i++)
            if (!frame()) return false;
        return true;
    }

    static int count_block_changes() {
        int n = 0;
        for (const Sent& s : sent) n += s.id == PACKET_BLOCK_ACTION || s.id == PACKET_BLOCK_LINE;
        return n;
    }

    // A patch of level ground from x0 + west to x0 + east and y0 +- side (map
    // columns); top is the world height of its top cells.
    void find_level(int west, int east, int side) {
        for (int y = 64; y < 448 && x0 < 0; y += 4)
            for (int x = 64; x < 440 && x0 < 0; x++) {
                const int g = server_map_ground(&b.map, x, y);
                bool level = g > 8 && g < 60;
                for (int dx = west; dx <= east && level; dx++)
                    for (int dy = -side; dy <= side && level; dy++)
                        level = server_map_ground(&b.map, x + dx, y + dy) == g;
                if (level) x0 = x, y0 = y, top = 63 - g;
            }
        ASSERT_GE(x0, 0) << "no level ground";
    }

    // Puts a player over map column (x, y), just above the ground cell z, and
    // lets it land; A's client has it there.
    void place(uint8_t id, float x, float y, int ground) {
        const float pos[3] = {x, y, ground - 3.0f};
        ASSERT_TRUE(server_move_player(server, id, pos));
        float world[3];
        protocol_point_to_world(pos, world);
        ASSERT_TRUE(settle([&] {
            const float* p = players[id].pos;
            return std::fabs(p[0] - world[0]) < 0.01f && std::fabs(p[2] - world[2]) < 0.01f;
        })) << "player "
            << int(id) << " did not arrive";
        ASSERT_TRUE(run(1));
        ASSERT_FALSE(players[id].airborne) << "player " << int(id) << " did not land";
    }

    // A looks at a world point, the camera and the orientation it shoots along alike.
    void aim(const float target[3]) {
        camera_step(static_cast<float>(STEP));
        const float d[3] = {target[0] - camera.x, target[1] - camera.y, target[2] - camera.z};
        turn(d);
    }
    void turn(const float direction[3]) {
        const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                       direction[2] * direction[2]);
        float d[3];
        for (int i = 0; i < 3; i++) d[i] = direction[i] / length;
        memcpy(players[a].orientation, d, sizeof d);
        memcpy(players[a].orientation_smooth, d, sizeof d);
        camera.pitch = std::acos(d[1]);
        camera.yaw = std::atan2(d[0], d[2]);
        if (camera.yaw < 0) camera.yaw += CAMERA_YAW_TURN;
    }
    // Heights over a standing player's position: the head box spans 0.9 to 1.4,
    // the torso 0 to 0.8 (the arms in front of it about 0.65).
    void aim_at_player(uint8_t id, float height) {
        const float* p = players[id].pos;
        const float target[3] = {p[0], p[1] + height, p[2]};
        aim(target);
    }

    // Frames with the aim held on a point against the recoil.
    bool hold_aim(const float target[3], double seconds) {
        for (int i = 0; i < static_cast<int>(seconds / STEP + 0.5); i++) {
            aim(target);
            if (!frame()) return false;
        }
        return true;
    }

    static void press(int button) { tools_mouse_click(0, 0, button, 0, 0); }
    static void release(int button) { tools_mouse_click(0, 0, button, 1, 0); }

    bool maps_equal() {
        const Bytes served = server_map_vxl(server);
        return !block_physics_busy() && queue_count(&block_result_queue) == 0 &&
               served == encoded(&map_vxl) && served == encoded(&b.map.vxl);
    }

    void start_thread() {
        ASSERT_TRUE(server_run_thread(server));
        thread_running = true;
    }
    void stop_thread() {
        if (thread_running) server_stop(server);
        thread_running = false;
    }

    TestDir dir;
    Server* server = nullptr;
    bool thread_running = false;
    RawClient b;
    uint8_t a = 0;
    FloatingSearch search;
    double fixed_time = 0;
    int x0 = -1, y0 = -1, top = 0;
    void (*serverlist_init)() = nullptr;
};

// ---------------------------------------------------------------- shots

// A and B 6 blocks apart along x on level ground; A at the west end.
class Duel : public Play {
  protected:
    void face_off() {
        find_level(-2, 8, 2);
        place(a, x0 + 0.5f, y0 + 0.5f, 63 - top);
        place(b.id, x0 + 6.5f, y0 + 0.5f, 63 - top);
    }
};

struct DuelCase {
    const char* name;
    uint8_t weapon;
    float height;            // where A aims on B: 1.15 the head, 0.3 the torso
    double hold;             // seconds the trigger is held
    std::vector<int> health; // what B is told after each hit
    uint8_t kill_type;
    const char* line; // A's kill feed
};

void PrintTo(const DuelCase& c, std::ostream* out) {
    *out << c.name;
}

class Duels : public Duel, public ::testing::WithParamInterface<DuelCase> {};

TEST_P(Duels, ShotsThroughTheHandsCostTheirDamageAndTheKillReachesBoth) {
    const DuelCase& c = GetParam();
    start(c.weapon);
    face_off();
    ASSERT_TRUE(run(1)); // the gun is up
    press(0);
    for (int i = 0; i < static_cast<int>(c.hold / STEP + 0.5); i++) {
        aim_at_player(b.id, c.height); // held on B against the recoil
        ASSERT_TRUE(frame());
    }
    release(0);
    ASSERT_TRUE(run(STEP));
    ASSERT_TRUE(settle([&] { return !b.kills.empty() && std::strlen(gamestate.kill_feed[1].text) > 0; }));

    std::vector<int> health;
    for (const PacketSetHp& h : b.hp) health.push_back(h.health);
    EXPECT_EQ(health, c.health);
    EXPECT_EQ(b.hp.back().damage_type, DAMAGE_WEAPON);
    EXPECT_FLOAT_EQ(b.hp.back().source[0], x0 + 0.5f) << "the shooter's position";
    ASSERT_EQ(b.kills.size(), 1u);
    EXPECT_EQ(b.kills[0].victim_id, b.id);
    EXPECT_EQ(b.kills[0].killer_id, a);
    EXPECT_EQ(b.kills[0].kill_type, c.kill_type);
    EXPECT_STREQ(gamestate.kill_feed[1].text, c.line);
    EXPECT_FALSE(players[b.id].alive);
    EXPECT_EQ(players[a].score, 1);
    // Every hit came from the hands, after the trigger was reported.
    ASSERT_FALSE(sent.empty());
    int first_trigger = -1, first_hit = -1;
    for (int i = 0; i < static_cast<int>(sent.size()); i++) {
        if (sent[i].id == PACKET_WEAPON_INPUT && first_trigger < 0) first_trigger = i;
        if (sent[i].id == PACKET_HIT && first_hit < 0) first_hit = i;
    }
    ASSERT_GE(first_hit, 0);
    EXPECT_LT(first_trigger, first_hit);
}

INSTANTIATE_TEST_SUITE_P(
    Weapons, Duels,
    ::testing::Values(
        DuelCase{"RifleHead", WEAPON_RIFLE, 1.15f, STEP, {0}, KILL_HEADSHOT, "alpha killed bravo (Headshot)"},
        // Held, the rifle fires at 0, 0.5 and 1 s: 49 a shot.
        DuelCase{
            "RifleTorso", WEAPON_RIFLE, 0.3f, 1.1, {51, 2, 0}, KILL_WEAPON, "alpha killed bravo (Rifle)"},
        DuelCase{"SmgTorso", WEAPON_SMG, 0.3f, 0.5, {71, 42, 13, 0}, KILL_WEAPON, "alpha killed bravo (SMG)"},
        DuelCase{"SmgHead", WEAPON_SMG, 1.15f, 0.5, {25, 0}, KILL_HEADSHOT, "alpha killed bravo (Headshot)"},
        // One blast: 27 a pellet on the torso, 16 on the arms (the spread is the same every run),
        // and the pellets after the kill count for nothing.
        DuelCase{"ShotgunTorso",
                 WEAPON_SHOTGUN,
                 0.3f,
                 STEP,
                 {73, 46, 30, 14, 0},
                 KILL_WEAPON,
                 "alpha killed bravo (Shotgun)"}),
    [](const ::testing::TestParamInfo<DuelCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- blocks

// A standing on a level patch of ground. World cells of the ground's top layer
// are (x, top, y) for map columns (x, y).
class Ground : public Play {
  protected:
    void stand() {
        find_level(-3, 3, 3);
        place(a, x0 + 0.5f, y0 + 0.5f, 63 - top);
    }
    // The middle of the top face of the ground (or what is built on it) at column dx, dy from A.
    void aim_at_top(int dx, int dy, int above = 0) {
        const float target[3] = {x0 + dx + 0.5f, top + 1.0f + above, y0 + dy + 0.5f};
        aim(target);
    }
    // A's block changes the server echoed, all of them.
    ::testing::AssertionResult all_echoed() {
        const int sent_count = count_block_changes();
        if (b.changes_by[a] == sent_count) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << b.changes_by[a] << " of " << sent_count << " echoed";
    }
};

TEST_F(Ground, DiggingAndBuildingThroughTheHandsLeaveEveryMapEqualToTheServers) {
    start(WEAPON_RIFLE);
    stand();
    const Bytes before = server_map_vxl(server);

    tools_select(TOOL_BLOCK);
    ASSERT_TRUE(run(1));
    aim_at_top(2, 0);
    press(0); // builds every 0.5 s, each block on the last one seen from above
    ASSERT_TRUE(run(1.1));
    release(0);
    EXPECT_GE(b.changes_by[a], 2);
    // A line of three along the ground, dragged with the right button.
    ASSERT_TRUE(run(0.6));
    aim_at_top(0, 2);
    press(2);
    ASSERT_TRUE(frame());
    aim_at_top(-2, 2);
    release(2);
    ASSERT_TRUE(run(0.5));
    EXPECT_TRUE(server_map_block(server, x0 - 1, y0 + 2, 62 - top)) << "the middle of the line";

    tools_select(TOOL_SPADE);
    ASSERT_TRUE(run(1));
    // The spade reaches 4 blocks to the lowest corner of a cell: the middle of the line.
    aim_at_top(-1, 2, 1);
    press(2); // the spade digs a column of three every second
    ASSERT_TRUE(run(1.1));
    release(2);
    EXPECT_FALSE(server_map_block(server, x0 - 1, y0 + 2, 62 - top));
    EXPECT_FALSE(server_map_block(server, x0 - 1, y0 + 2, 63 - top));
    aim_at_top(0, -1);
    press(0); // two blows break a block
    ASSERT_TRUE(run(1));
    release(0);
    ASSERT_TRUE(run(0.5));
    EXPECT_FALSE(server_map_block(server, x0, y0 - 1, 63 - top));

    EXPECT_TRUE(all_echoed());
    EXPECT_GE(count_block_changes(), 5);
    EXPECT_NE(server_map_vxl(server), before);
    EXPECT_TRUE(settle([&] { return maps_equal(); })) << "A's and B's maps equal the server's";
}

// ---------------------------------------------------------------- the pace servers keep

// The wait a server wants before a block change, by the tool in hand when it comes.
double block_wait(uint8_t tool, uint8_t weapon) {
    if (tool == TOOL_GUN) return weapon_info(weapon).destroy_interval;
    return tool == TOOL_GRENADE ? BLOCK_SEND_INTERVAL_GRENADE : BLOCK_SEND_INTERVAL;
}

::testing::AssertionResult paced(uint8_t weapon) {
    const Sent* last = nullptr;
    for (const Sent& s : sent) {
        if (s.id != PACKET_BLOCK_ACTION && s.id != PACKET_BLOCK_LINE) continue;
        // The clock is a sum of exact steps: no rounding to allow for beyond a float's.
        if (last && s.time - last->time < block_wait(s.tool, weapon) - 1e-4)
            return ::testing::AssertionFailure()
                   << "a block change " << s.time - last->time << " s after the last";
        last = &s;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(Ground, AShotgunBlastThatBreaksSeveralBlocksSendsThemAtTheGunsPace) {
    start(WEAPON_SHOTGUN);
    stand();
    ASSERT_TRUE(run(1));
    // Straight down on the corner of four cells: the pellets share them, and
    // the second blast breaks more than one.
    const float corner[3] = {x0 + 1.0f, top + 1.0f, y0 + 1.0f};
    aim(corner);
    int most_waiting = 0;
    press(0);
    for (int i = 0; i < 1.1 / STEP; i++) {
        aim(corner); // against the recoil
        ASSERT_TRUE(frame()) << "a block change was dropped at frame " << i;
        most_waiting = std::max(most_waiting, tools_block_queue_size());
    }
    release(0); // as after a tap: the blast's blocks still go out after the trigger is let go
    ASSERT_TRUE(run(1));
    EXPECT_GE(most_waiting, 1) << "blocks of one blast wait";
    EXPECT_EQ(tools_block_queue_size(), 0);
    EXPECT_TRUE(paced(WEAPON_SHOTGUN));
    EXPECT_TRUE(all_echoed());
    EXPECT_GE(count_block_changes(), 2);
    EXPECT_TRUE(settle([&] { return maps_equal(); }));
}

TEST_F(Ground, PuttingTheGunAwayDropsTheShotBlocksStillWaiting) {
    start(WEAPON_SHOTGUN);
    stand();
    ASSERT_TRUE(run(1));
    const float corner[3] = {x0 + 1.0f, top + 1.0f, y0 + 1.0f};
    aim(corner);
    press(0);
    for (const double until = test_now + 3; tools_block_queue_size() == 0 && test_now < until;) {
        aim(corner);
        ASSERT_TRUE(frame());
    }
    ASSERT_GE(tools_block_queue_size(), 1) << "a blast broke more than one block";
    const int sent_with_the_gun = count_block_changes();
    release(0);
    // The server would take a destroy with the block in hand for a dig, or refuse it.
    tools_select(TOOL_BLOCK);
    ASSERT_TRUE(run(1));
    EXPECT_EQ(tools_block_queue_size(), 0);
    EXPECT_EQ(count_block_changes(), sent_with_the_gun);
    EXPECT_TRUE(all_echoed());
    EXPECT_TRUE(settle([&] { return maps_equal(); }));
}

TEST_F(Ground, AHeldSmgAndFastBuildingNeverGetTheClientKicked) {
    start(WEAPON_SMG);
    stand();
    ASSERT_TRUE(run(1));
    const float corner[3] = {x0 + 1.0f, top + 1.0f, y0 + 1.0f};
    press(0);
    ASSERT_TRUE(hold_aim(corner, 2.5));
    release(0);
    const int shot_blocks = count_block_changes();
    EXPECT_GE(shot_blocks, 4);

    // A build, and a block line let go one frame after it: the line waits.
    tools_select(TOOL_BLOCK);
    ASSERT_TRUE(run(1));
    for (int column : {-2, 2})
        for (int row : {-3, -1, 1}) {
            aim_at_top(column, row);
            press(2);
            ASSERT_TRUE(frame());
            aim_at_top(column, row + 2);
            ASSERT_TRUE(run(0.6));
            const int before = count_block_changes();
            press(0);
            for (int i = 0; i < 32 && count_block_changes() == before; i++) ASSERT_TRUE(frame());
            EXPECT_EQ(count_block_changes(), before + 1) << "built";
            release(2);
            release(0);
            ASSERT_TRUE(run(0.6)) << "column " << column << " row " << row;
            ASSERT_TRUE(run(0.6));
        }
    EXPECT_TRUE(gamestate.connected) << "kicked";
    EXPECT_TRUE(paced(WEAPON_SMG));
    EXPECT_TRUE(all_echoed());
    EXPECT_EQ(count_block_changes(), shot_blocks + 12);
    EXPECT_TRUE(settle([&] { return maps_equal(); }));
}

TEST_F(Ground, PositionsAreSentNoSoonerThanServersTakeThem) {
    start(WEAPON_RIFLE);
    stand();
    // A holds the forward key for 6 s, facing along x.
    const float east[3] = {1, 0, 0};
    turn(east);
    key_state[ACTION_FORWARD] = 1;
    const float start_x = players[a].pos[0];
    for (int i = 0; i < 6 / STEP; i++) ASSERT_TRUE(frame());
    key_state[ACTION_FORWARD] = 0;
    EXPECT_GT(players[a].pos[0] - start_x, 2) << "A walked (the ground ahead may stop it)";
    std::vector<double> times;
    for (const Sent& s : sent)
        if (s.id == PACKET_POSITION_DATA) times.push_back(s.time);
    ASSERT_GE(times.size(), 5u);
    for (size_t i = 1; i < times.size(); i++) EXPECT_GE(times[i] - times[i - 1], 0.7) << "position " << i;
    ServerPlayer p;
    ASSERT_TRUE(server_player(server, a, &p));
    EXPECT_NEAR(p.pos[0], players[a].pos[0], 8) << "the server follows within a second's walk";

    // At rest again, the server's record and A's own stand in the same place: they run the same steps on
    // the same clock, so no correction moves A.
    ASSERT_TRUE(run(2));
    ASSERT_TRUE(server_player(server, a, &p));
    float here[3];
    protocol_point_to_map(players[a].pos, here);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(p.pos[i], here[i], 0.05) << "axis " << i;
}

TEST_F(Ground, BSeesAWalkAsFarAsTheMovementRulesTakeIt) {
    start(WEAPON_RIFLE);
    stand();
    const float east[3] = {1, 0, 0};
    turn(east);
    // The world updates go out ten times a second of the server's own time: settling lets them come.
    auto b_sees_a = [&] {
        return settle([&] { return std::fabs(b.seen[a][0] - players[a].pos[0]) < 0.01f; });
    };
    ASSERT_TRUE(b_sees_a()) << "B sees A where A stands";
    const float from = players[a].pos[0];
    // 3 s of the forward key on level ground, the client and the server running the same steps.
    key_state[ACTION_FORWARD] = 1;
    ASSERT_TRUE(run(3));
    key_state[ACTION_FORWARD] = 0;
    ASSERT_GT(players[a].pos[0] - from, 2) << "A walked (the ground ahead may stop it)";
    ASSERT_TRUE(run(0.5)); // A comes to rest
    EXPECT_TRUE(b_sees_a()) << "B sees A as far as A's own steps took it: the server's record walked as far";
}

// Every position the server tells A, and where A's own steps had A then (map frame).
struct Told {
    double time;
    float told[3];
    float predicted[3];
};
std::vector<Told> told;
PacketHandler read_position = nullptr;
void record_told(const uint8_t* payload, size_t length) {
    PacketPositionData p;
    if (packet_decode(payload, length, p)) {
        Told t{test_now.load(), {p.pos[0], p.pos[1], p.pos[2]}, {}};
        protocol_point_to_map(players[gamestate.local_player_id].pos, t.predicted);
        told.push_back(t);
    }
    read_position(payload, length);
}

TEST_F(Ground, AClientMovingByTheRulesIsNeverCorrected) {
    start(WEAPON_RIFLE);
    stand();
    const float east[3] = {1, 0, 0};
    turn(east);
    told.clear();
    read_position = packet_handlers[PACKET_POSITION_DATA];
    packet_handlers[PACKET_POSITION_DATA] = record_told;
    const size_t sent_before = sent.size();
    // Each phase holds its keys for a while; the ground ahead may rise or fall.
    const struct {
        const char* what;
        std::vector<int> keys;
        double seconds;
    } phases[] = {
        {"stands", {}, 2.5},
        {"walks", {ACTION_FORWARD}, 1.5},
        {"stops", {}, 1.2},
        {"walks back crouched", {ACTION_BACKWARD, ACTION_CROUCH}, 2.5},
        {"stands up", {}, 1.5},
        {"jumps on the spot", {ACTION_JUMP}, 2.5},
        {"sprints and jumps", {ACTION_FORWARD, ACTION_SPRINT, ACTION_JUMP}, 1.5},
        {"walks back", {ACTION_BACKWARD}, 1.5},
        {"lands and stands", {}, 2.5},
    };
    bool crouched = false, jumped = false;
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.what);
        for (int action : phase.keys) key_state[action] = 1;
        for (int i = 0; i < static_cast<int>(phase.seconds / STEP + 0.5); i++) {
            ASSERT_TRUE(frame());
            crouched = crouched || (players[a].input_keys & INPUT_CROUCH);
            jumped = jumped || players[a].airborne;
        }
        for (int action : phase.keys) key_state[action] = 0;
    }
    packet_handlers[PACKET_POSITION_DATA] = read_position;
    EXPECT_TRUE(crouched && jumped) << "A crouched and jumped";
    EXPECT_FALSE(players[a].airborne) << "A landed";
    int reports = 0;
    for (size_t i = sent_before; i < sent.size(); i++) reports += sent[i].id == PACKET_POSITION_DATA;
    EXPECT_GE(reports, 12) << "A reported where it went about once a second";

    // A correction that only restates where A is costs nothing; any other moves A off its own steps.
    for (const Told& t : told)
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(t.told[i], t.predicted[i], 1e-3) << "corrected at " << t.time << " s, axis " << i;
    ServerPlayer p;
    ASSERT_TRUE(server_player(server, a, &p));
    float here[3];
    protocol_point_to_map(players[a].pos, here);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(p.pos[i], here[i], 1e-3) << "at rest, axis " << i;
}

// ---------------------------------------------------------------- leaving

// The server on its own thread, as it acknowledges a disconnect while the
// client waits for it.
class Leaving : public Play {
  protected:
    void SetUp() override {
        Play::SetUp();
        start(WEAPON_RIFLE);
        start_thread();
    }
    void leave_through_the_exit_question() {
        hud_ingame_toggle_exit_prompt();
        ASSERT_TRUE(exit_prompt);
        hud_ingame_keyboard(ACTION_TEAM_CHAT, SCREEN_KEY_RELEASE, 0, 0); // Y
    }
    void expect_back_at_the_server_list() {
        EXPECT_EQ(hud_active, &hud_serverlist);
        EXPECT_FALSE(gamestate.connected);
        EXPECT_FALSE(gamestate.in_game);
        EXPECT_EQ(tools_block_queue_size(), 0);
        ServerPlayer p;
        EXPECT_TRUE(settle([&] { return !server_player(server, a, &p); })) << "the server still holds A";
        EXPECT_TRUE(settle([&] { return b.gone == std::vector<uint8_t>{a}; })) << "B was not told";
    }
};

TEST_F(Leaving, TheExitQuestionDisconnectsAndReturnsToTheServerList) {
    leave_through_the_exit_question();
    expect_back_at_the_server_list();
}

TEST_F(Leaving, ADisconnectByTheServerReturnsToTheServerList) {
    ASSERT_TRUE(server_kick(server, a, "Go away"));
    ASSERT_TRUE(settle([] { return !gamestate.connected; }));
    expect_back_at_the_server_list();
    EXPECT_STREQ(gamestate.center_message.text, "Go away") << "the reason the server gave";
}

TEST_F(Leaving, AServerThatKeepsSendingCannotHoldTheClient) {
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        Bytes chat;
        packet_encode(PacketChatMessage{b.id, CHAT_ALL, std::string(100, 'x')}, chat);
        while (!stop && server_send_raw(server, a, chat.data(), chat.size()))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
    // Until the client is reading the flood.
    const uint32_t received = network_packets_received;
    ASSERT_TRUE(settle([&] { return network_packets_received > received + 100; }));
    const uint32_t before_leaving = network_packets_received;
    leave_through_the_exit_question();
    EXPECT_EQ(network_packets_received, before_leaving) << "what came while leaving was read as game data";
    const bool stopped = settle([&] {
        ServerPlayer p;
        return !server_player(server, a, &p);
    });
    stop = true;
    flood.join();
    EXPECT_TRUE(stopped) << "the server still holds A";
    expect_back_at_the_server_list();
}

} // namespace
