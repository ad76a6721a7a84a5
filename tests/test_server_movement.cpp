// The server's side of movement: the rules for reported positions and fall
// damage on its own records, then a client over ENet whose keys move the
// server's record and whose far-off position is corrected.
#include "packets.h"
#include "raw_client.h"
#include "server.h"
#include "server_map.h"
#include "server_movement.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// ------------------------------------------------------------------ the records

// A flat map: the bottom layer, and a 40 x 40 floor at map z 40 around (100, 100).
struct FlatMap {
    ServerMap map;
    FlatMap() {
        vxl_load(&map.vxl, 512, 512, 64, nullptr, 0);
        for (int x = 80; x < 120; x++)
            for (int y = 80; y < 120; y++) vxl_place(&map.vxl, x, y, 40, 0x808080);
    }
    ~FlatMap() { vxl_release(&map.vxl); }
    MovementMap view() const { return server_movement_map(&map); }
};

// A spawned player whose feet are `height` blocks above the floor at (100.5, 100.5).
ServerPlayer spawned(ServerMovement* m, float height) {
    ServerPlayer info;
    info.joined = info.alive = true;
    info.team = 0;
    info.pos[0] = info.pos[1] = 100.5f;
    info.pos[2] = 40 - 2.26f - height;
    server_movement_spawn(m, info);
    return info;
}

TEST(ServerMovement, ReportedPositionsAreTakenOnlyNearAndNotTooOften) {
    // Each row reports a position relative to the server's (100.5, 100.5, 37.74)
    // at a time, after a position was last taken at `last` (-1: never).
    struct Case {
        const char* what;
        float dx, dy, dz, now, last;
        bool taken;
    } cases[] = {
        {"near, the first report", 3, -2, 1, 5, -1, true},
        {"10 blocks on every axis", 10, -10, 10, 5, -1, true},
        {"10.5 blocks along x", 10.5f, 0, 0, 5, -1, false},
        {"11 blocks down", 0, 0, 11, 5, -1, false},
        {"0.65 s after the last", 1, 0, 0, 5.65f, 5, false},
        {"0.75 s after the last", 1, 0, 0, 5.75f, 5, true},
        {"not a number", NAN, 0, 0, 5, -1, false},
    };
    FlatMap map;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerMovement m;
        ServerPlayer info = spawned(&m, 0);
        if (c.last >= 0) m.position_time = c.last;
        const ServerPlayer before = info;
        const float pos[3] = {info.pos[0] + c.dx, info.pos[1] + c.dy, info.pos[2] + c.dz};
        EXPECT_EQ(server_movement_position(&m, &info, pos, c.now), c.taken);
        const float* expected = c.taken ? pos : before.pos;
        for (int i = 0; i < 3; i++) EXPECT_EQ(info.pos[i], expected[i]);
        // The record moves with it (world frame: map (x, y, z) is (x, 63 - z, y)).
        EXPECT_EQ(m.body.pos[1], 63 - expected[2]);
        EXPECT_EQ(m.body.pos[2], expected[1]);
    }
}

TEST(ServerMovement, FallDamageGrowsWithTheSquareOfTheLandingSpeedOver058) {
    // (v - 0.58)^2 x 4096, whole points, at most the whole health. A 10-block
    // fall lands at 0.5971: 0.0171^2 x 4096 = 1.2.
    struct Case {
        float speed;
        int damage;
    } cases[] = {{0.5f, 0}, {0.58f, 0}, {0.5971f, 1}, {0.7f, 58}, {0.7464f, 100}, {INFINITY, 100}, {NAN, 0}};
    for (const Case& c : cases) EXPECT_EQ(server_fall_damage(c.speed), c.damage) << c.speed;
}

TEST(ServerMovement, LandingsReportTheirDamageOnce) {
    // Falls from rest land at 0.3705 (3 blocks), 0.5971 (10) and 0.8 or more (30).
    struct Case {
        float height;
        int damage;
    } cases[] = {{3, 0}, {10, 1}, {30, 100}};
    FlatMap map;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        ServerMovement m;
        ServerPlayer info = spawned(&m, c.height);
        int total = 0, landings = 0;
        float t = 1;
        for (int i = 0; i < 300; i++) {
            const int damage = server_movement_step(&m, &info, map.view(), t += MOVEMENT_DT);
            total += damage;
            landings += damage > 0;
        }
        EXPECT_EQ(total, c.damage);
        EXPECT_LE(landings, 1);
        EXPECT_NEAR(info.pos[2], 40 - 2.25f, 0.01f) << "on the floor";
    }

    // A spectator floats where it spawned.
    ServerMovement m;
    ServerPlayer info = spawned(&m, 30);
    info.team = PROTOCOL_TEAM_SPECTATOR;
    for (int i = 0; i < 300; i++) EXPECT_EQ(server_movement_step(&m, &info, map.view(), 1 + i * MOVEMENT_DT), 0);
    EXPECT_EQ(info.pos[2], 40 - 2.26f - 30);
}

TEST(ServerMovement, KeysMoveTheRecordByTheClientsRules) {
    FlatMap map;
    ServerMovement m;
    ServerPlayer info = spawned(&m, 0);
    float t = 1;
    auto step = [&] { server_movement_step(&m, &info, map.view(), t += MOVEMENT_DT); };
    for (int i = 0; i < 10; i++) step();
    const float start[3] = {info.pos[0], info.pos[1], info.pos[2]};

    // Walking along the facing (map +x) for 1 s: 6.0416 blocks, as on the client.
    server_movement_input(&m, &info, INPUT_FORWARD, map.view(), t);
    EXPECT_EQ(info.input_keys, INPUT_FORWARD);
    for (int i = 0; i < 60; i++) step();
    EXPECT_NEAR(info.pos[0] - start[0], 6.0416f, 2e-3f);
    EXPECT_EQ(info.pos[1], start[1]);

    // The crouch bit crouches the record; under a ceiling it cannot stand up.
    server_movement_input(&m, &info, INPUT_CROUCH, map.view(), t);
    EXPECT_NEAR(info.pos[2] - start[2], 0.9f, 0.01f);
    const int x = int(info.pos[0]), y = int(info.pos[1]);
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++) vxl_place(&map.map.vxl, x + dx, y + dy, 37, 0x808080);
    server_movement_input(&m, &info, 0, map.view(), t);
    EXPECT_TRUE(m.body.input_keys & INPUT_CROUCH);
    EXPECT_NEAR(info.pos[2] - start[2], 0.9f, 0.01f);

    // A held jump jumps again on every landing, as the client asks each step.
    vxl_dig(&map.map.vxl, x, y, 37);
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++) vxl_dig(&map.map.vxl, x + dx, y + dy, 37);
    server_movement_input(&m, &info, INPUT_JUMP, map.view(), t);
    int takeoffs = 0;
    for (int i = 0; i < 120; i++) {
        const bool was_airborne = m.body.airborne;
        step();
        takeoffs += !was_airborne && m.body.airborne;
    }
    EXPECT_GE(takeoffs, 2) << "39 steps a jump: three in 2 s";
}

// ------------------------------------------------------------------ over the wire

struct Client : QueuedClient {
    bool wait(const std::function<bool()>& done, int timeout_ms = 5000) {
        return queued_wait<Client>(this, {}, done, timeout_ms, 5);
    }

    template <typename P> bool take(uint8_t id, P* p) {
        return wait([&] {
            for (size_t i = 0; i < received.size(); i++)
                if (received[i][0] == id) {
                    bool ok = packet_decode(received[i].data() + 1, received[i].size() - 1, *p);
                    received.erase(received.begin(), received.begin() + long(i) + 1);
                    return ok;
                }
            return false;
        });
    }

    template <typename P> void send(const P& p) { send_packet(p); }
};

TEST(ServerMovementWire, KeysMoveTheServersPlayerAndFarOrEarlyPositionsAreCorrected) {
    ServerOptions options;
    options.port = 0;
    std::string error;
    Server* server = server_create(options, &error);
    ASSERT_NE(server, nullptr) << error;
    server_run_thread(server);

    Client c;
    ASSERT_TRUE(raw_connect(server_port(server), &c.host, &c.peer));
    PacketStateData state;
    ASSERT_TRUE(c.take(PACKET_STATE_DATA, &state));
    PacketExistingPlayer join{};
    join.player_id = state.player_id;
    join.team = 0;
    join.held_tool = TOOL_GUN;
    std::snprintf(join.name, sizeof join.name, "walker");
    c.send(join);
    PacketCreatePlayer spawn;
    ASSERT_TRUE(c.take(PACKET_CREATE_PLAYER, &spawn));
    const uint8_t id = state.player_id;

    // Facing +x and holding forward: the server's own record walks.
    ServerPlayer p;
    ASSERT_TRUE(c.wait([&] { return server_player(server, id, &p) && p.pos[2] > spawn.pos[2]; })) << "lands";
    c.send(PacketOrientationData{{1, 0, 0}});
    c.send(PacketInputData{id, INPUT_FORWARD});
    ASSERT_TRUE(c.wait([&] { return server_player(server, id, &p) && p.pos[0] > spawn.pos[0] + 3; }));
    EXPECT_EQ(p.input_keys, INPUT_FORWARD);
    c.send(PacketInputData{id, 0});

    // A position 20 blocks off is answered with the server's own.
    c.received.clear();
    c.send(PacketPositionData{{p.pos[0], p.pos[1] + 20, p.pos[2]}});
    PacketPositionData correction;
    ASSERT_TRUE(c.take(PACKET_POSITION_DATA, &correction));
    ASSERT_TRUE(server_player(server, id, &p));
    EXPECT_NEAR(correction.pos[0], p.pos[0], 2.0f);
    EXPECT_EQ(correction.pos[1], p.pos[1]) << "walking along x leaves y alone";
    EXPECT_NEAR(correction.pos[1], spawn.pos[1], 1e-3f);

    // A near position is taken; one sent right after it is too early and is
    // answered with the one just taken.
    c.received.clear();
    const float near_y = p.pos[1] + 2;
    c.send(PacketPositionData{{p.pos[0], near_y, p.pos[2]}});
    c.send(PacketPositionData{{p.pos[0], near_y + 1, p.pos[2]}});
    ASSERT_TRUE(c.take(PACKET_POSITION_DATA, &correction));
    EXPECT_EQ(correction.pos[1], near_y);
    ASSERT_TRUE(server_player(server, id, &p));
    EXPECT_EQ(p.pos[1], near_y);

    // Put 10 blocks up by its own report, the player falls, lands at 0.597 and
    // loses (0.597 - 0.58)^2 x 4096 = 1 health, without the hit indicator.
    c.wait([] { return false; }, 800);
    ASSERT_TRUE(server_player(server, id, &p));
    c.send(PacketPositionData{{p.pos[0], p.pos[1], p.pos[2] - 9.99f}});
    PacketSetHp hurt;
    ASSERT_TRUE(c.take(PACKET_SET_HP, &hurt));
    EXPECT_EQ(hurt.health, 99);
    EXPECT_NE(hurt.damage_type, DAMAGE_WEAPON);
    server_destroy(server);
}

} // namespace
