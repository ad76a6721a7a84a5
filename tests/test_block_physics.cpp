// Floating structures: one table of hand-made structures, each built on the
// flat map and cut, run through the client's block actions and worker and
// through the server's removals; both must drop exactly the cells listed and
// end with equal maps. The fast walk is also compared with the plain search
// on every check the table makes and on the real maps.
#include "base/assets.h"
#include "game/block_physics.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/grenade.h"
#include "game/player.h"
#include "net/events.h"
#include "net/network.h"
#include "packets.h"
#include "raw_client.h"
#include "render/chunk.h"
#include "server.h"
#include "server_map.h"
#include "ui/hud.h"
#include "test_files.h"
#include "test_session.h"
#include "world/chunk_dirty.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

int sound_bounces = 0;

// Inclusive boxes of map-frame cells (x, y horizontal, z down; the flat map's
// ground is the layer z = 63, cells at z 62 and 63 are grounded).
struct Box {
    int x0, y0, z0, x1, y1, z1;
};
struct Cut {
    uint8_t action; // 1 destroy, 3 grenade
    int x, y, z;
};
struct Case {
    const char* name;
    std::vector<Box> build;
    std::vector<Cut> cuts;
    std::vector<Box> falls; // the cells that fall (the cut cells themselves are not listed)
    int bodies;
};

Box pillar(int x, int y, int top) { return {x, y, top, x, y, 62}; }

const std::vector<Case> CASES = {
    {"pillar cut at its base", {pillar(10, 10, 55)}, {{1, 10, 10, 62}}, {{10, 10, 55, 10, 10, 61}}, 1},
    {"bridge cut at one end stays",
     {pillar(10, 20, 55), pillar(14, 20, 55), {11, 20, 55, 13, 20, 55}},
     {{1, 10, 20, 60}},
     {},
     0},
    {"bridge cut at both ends falls as one",
     {pillar(10, 20, 55), pillar(14, 20, 55), {11, 20, 55, 13, 20, 55}},
     {{1, 10, 20, 60}, {1, 14, 20, 60}},
     {{10, 20, 55, 14, 20, 55}, {10, 20, 56, 10, 20, 59}, {14, 20, 56, 14, 20, 59}},
     1},
    {"L-shape: the arm cut off its pillar falls",
     {pillar(20, 30, 50), {21, 30, 50, 25, 30, 50}, {25, 30, 51, 25, 30, 55}},
     {{1, 22, 30, 50}},
     {{23, 30, 50, 25, 30, 50}, {25, 30, 51, 25, 30, 55}},
     1},
    {"a block resting only diagonally falls",
     {pillar(30, 40, 58), {31, 40, 58, 31, 40, 58}, {31, 40, 57, 31, 40, 57}},
     {{1, 31, 40, 58}},
     {{31, 40, 57, 31, 40, 57}},
     1},
    {"the map edge does not join structures",
     {pillar(511, 50, 55), pillar(0, 50, 55)},
     {{1, 0, 50, 60}},
     {{0, 50, 55, 0, 50, 59}},
     1},
    {"a grenade cuts a beam",
     {pillar(50, 60, 50), {51, 60, 50, 60, 60, 50}, {52, 60, 48, 52, 60, 48}},
     {{3, 52, 60, 50}},
     {{54, 60, 50, 60, 60, 50}, {52, 60, 48, 52, 60, 48}},
     2},
    {"a cell above the cut hangs on by a side path beside it",
     {pillar(70, 70, 55), pillar(71, 70, 59)},
     {{1, 70, 70, 60}},
     {},
     0},
};

using CellSet = std::set<uint32_t>;

CellSet cells_of(const std::vector<Box>& boxes) {
    CellSet out;
    for (const Box& b : boxes)
        for (int x = b.x0; x <= b.x1; x++)
            for (int y = b.y0; y <= b.y1; y++)
                for (int z = b.z0; z <= b.z1; z++) out.insert(block_cell(x, y, z));
    return out;
}

// The cells a cut removes by itself.
CellSet cut_cells(const Cut& cut) {
    if (cut.action == 1) return {block_cell(cut.x, cut.y, cut.z)};
    CellSet out;
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dz = -1; dz <= 1; dz++)
                if (cut.z + dz < BLOCK_GROUNDED_Z) out.insert(block_cell(cut.x + dx, cut.y + dy, cut.z + dz));
    return out;
}

void build_flat(VxlMap* map, const std::vector<Box>& build) {
    vxl_load(map, 512, 512, 64, nullptr, 0);
    for (uint32_t c : cells_of(build)) vxl_place(map, block_cell_x(c), block_cell_y(c), block_cell_z(c), 0x336699);
}

// The fast walk and the plain search agree on a cell of the map.
void expect_same_decision(const VxlMap* map, int x, int y, int z, FloatingSearch* search) {
    std::vector<uint32_t> reference;
    bool fast = block_floating(map, x, y, z, search);
    ASSERT_EQ(fast, block_floating_reference(map, x, y, z, &reference)) << x << " " << y << " " << z;
    if (!fast) return;
    CellSet a(search->cells.begin(), search->cells.end()), b(reference.begin(), reference.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), search->cells.size()) << "each cell once";
}

class BlockPhysics : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        block_physics_init();
        chunk_dirty_init();
    }
    // Runs the case through the client: block actions, then the worker's
    // checks until none is left; returns the cells of the bodies that fell.
    CellSet run_client(const Case& k, int* bodies) {
        {
            std::unique_lock lock(map_lock);
            vxl_release(&map_vxl);
            build_flat(&map_vxl, k.build);
        }
        FloatingSearch search;
        for (const Cut& cut : k.cuts) {
            block_action_apply(0, cut.action, cut.x, cut.y, cut.z);
            while (queue_count(&block_check_queue) > 0) {
                BlockCell next;
                {
                    std::lock_guard lock(block_check_queue.mutex);
                    next = block_check_queue.data[block_check_queue.tail];
                }
                expect_same_decision(&map_vxl, next.x, next.z, 63 - next.y, &search);
                block_physics_next(&search);
            }
        }
        EXPECT_FALSE(block_physics_busy());
        CellSet fell;
        *bodies = 0;
        for (int32_t n = queue_count(&block_result_queue); n > 0; n--) {
            FallingBody body;
            queue_pop(&block_result_queue, &body);
            ++*bodies;
            hashtable_iterate(&body.blocks, [&](const uint32_t& key, uint32_t&) {
                int x = int(key >> 8 & 0xFFF), y = int(key & 0xFF), z = int(key >> 20);
                fell.insert(block_cell(x, z, 63 - y));
                return true;
            });
            hashtable_free(&body.blocks);
            free(body.mesh_vertices);
            free(body.mesh_colors);
        }
        return fell;
    }
};

TEST_F(BlockPhysics, ClientAndServerDropExactlyTheFloatingCells) {
    for (const Case& k : CASES) {
        SCOPED_TRACE(k.name);
        int bodies = 0;
        CellSet fell = run_client(k, &bodies);
        EXPECT_EQ(fell, cells_of(k.falls));
        EXPECT_EQ(bodies, k.bodies);

        ServerMap server;
        build_flat(&server.vxl, k.build);
        for (const Cut& cut : k.cuts) {
            if (cut.action == 1) server_map_remove(&server, cut.x, cut.y, cut.z);
            else server_map_blast(&server, cut.x, cut.y, cut.z);
        }
        CellSet removed = cells_of(k.falls);
        for (const Cut& cut : k.cuts) removed.merge(cut_cells(cut));
        for (uint32_t c : cells_of(k.build)) {
            bool gone = removed.count(c) > 0;
            int x = block_cell_x(c), y = block_cell_y(c), z = block_cell_z(c);
            EXPECT_EQ(server_map_solid(&server, x, y, z), !gone) << "server " << x << " " << y << " " << z;
            EXPECT_EQ(vxl_solid_at(&map_vxl, x, y, z) != 0, !gone) << "client " << x << " " << y << " " << z;
        }
        EXPECT_EQ(memcmp(server.vxl.solid_bits, map_vxl.solid_bits, 512 * 512 * 64 / 8), 0);
        server_map_release(&server);
    }
}

TEST_F(BlockPhysics, ABodyIsMeshedAroundItsPivotAndOnlyOnItsOuterFaces) {
    Case k{"two stacked cells", {pillar(100, 100, 59), {100, 100, 58, 100, 100, 57}}, {{1, 100, 100, 60}}, {}, 1};
    int bodies = 0;
    run_client(k, &bodies); // frees the bodies; make one again to look at it
    {
        std::unique_lock lock(map_lock);
        vxl_place(&map_vxl, 100, 100, 57, 0x102030);
        vxl_place(&map_vxl, 100, 100, 58, 0x102030);
    }
    FloatingSearch search;
    ASSERT_TRUE(block_physics_check({100, 63 - 57, 100}, &search));
    EXPECT_FALSE(map_is_solid(100, 100, 57) || map_is_solid(100, 100, 58)) << "taken out of the map";
    FallingBody body;
    queue_pop(&block_result_queue, &body);
    EXPECT_EQ(body.count, 2u);
    // World y 5 and 6: the mean 5.5 rounds up.
    EXPECT_EQ(body.pivot[0], 100);
    EXPECT_EQ(body.pivot[1], 6);
    EXPECT_EQ(body.pivot[2], 100);
    EXPECT_EQ(body.mesh_quads, 10u) << "the two touching faces are left out";
    float lo = 1e9f, hi = -1e9f;
    for (uint32_t i = 0; i < body.mesh_quads * 12; i += 3) {
        lo = std::min(lo, body.mesh_vertices[i + 1]);
        hi = std::max(hi, body.mesh_vertices[i + 1]);
    }
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 1.0f);
    // Colour 0x102030 in the store is red 0x10: bytes red, green, blue, alpha 0xCC; the top face is unshaded.
    bool top_seen = false;
    for (uint32_t q = 0; q < body.mesh_quads; q++)
        if (body.mesh_colors[q * 4] == (0xCCu << 24 | 0x30u << 16 | 0x20u << 8 | 0x10u)) top_seen = true;
    EXPECT_TRUE(top_seen);
    hashtable_free(&body.blocks);
    free(body.mesh_vertices);
    free(body.mesh_colors);
}

TEST_F(BlockPhysics, FallingBodyDropsBouncesAndBreaks) {
    {
        std::unique_lock lock(map_lock);
        vxl_release(&map_vxl);
        vxl_load(&map_vxl, 512, 512, 64, nullptr, 0);
        vxl_place(&map_vxl, 200, 200, 40, 0x808080);
    }
    FloatingSearch search;
    ASSERT_TRUE(block_physics_check({200, 23, 200}, &search));
    int bounces = 0;
    effect_sound = [](int, int clip, int, float, float, float) {
        if (clip == SOUND_BOUNCE) sound_bounces++;
    };
    sound_bounces = 0;
    falling_bodies_step(1.0f / 60);
    ASSERT_EQ(falling_bodies.count, 1);
    float start_y = falling_bodies.data[0].pos[1];
    int steps = 0;
    while (falling_bodies.count > 0 && steps < 60 * 60) {
        falling_bodies_step(1.0f / 60);
        if (falling_bodies.count > 0) {
            EXPECT_GE(falling_bodies.data[0].pos[1], 0.0f);
        }
        steps++;
    }
    bounces = sound_bounces;
    effect_sound = nullptr;
    EXPECT_EQ(falling_bodies.count, 0) << "it broke";
    EXPECT_GE(bounces, 2) << "each bounce keeps 85 % of the speed until it is below 0.1";
    EXPECT_GT(start_y, 20.0f);
    EXPECT_FALSE(map_is_solid(200, 200, 40));
}

TEST(FloatingSearchRule, NeighbourListsFollowTheMapsLimits) {
    int n[6][3];
    EXPECT_EQ(block_removal_neighbours(10, 10, 30, n), 6);
    // The cell below is not checked when it is grounded, nor cells past the edges.
    EXPECT_EQ(block_removal_neighbours(10, 10, 61, n), 5);
    EXPECT_EQ(block_removal_neighbours(0, 511, 0, n), 3);
    int b[54][3];
    EXPECT_EQ(block_blast_neighbours(100, 100, 30, b), 54);
    EXPECT_EQ(block_blast_neighbours(1, 100, 30, b), 45) << "the face past x = 0 is off the map";
}

TEST(FloatingSearchRule, FastWalkMatchesThePlainSearchOnRealMaps) {
    FloatingSearch search;
    for (const char* name : {"map-b.vxl", "map-c.vxl"}) {
        std::vector<uint8_t> bytes = test_read_file(std::string(TARNWICK_SHARED_MAPS) + "/" + name);
        if (bytes.empty()) GTEST_SKIP() << "real maps not found under " << TARNWICK_SHARED_MAPS;
        VxlMap map{};
        ASSERT_EQ(vxl_load(&map, 512, 512, 64, bytes.data(), bytes.size()), 1);
        // Dig under every 61st column's top block: whatever hung on it is searched both ways.
        for (int column = 0; column < 512 * 512; column += 61) {
            int x = column % 512, y = column / 512, z = 0;
            while (z < 62 && !vxl_solid_at(&map, x, y, z)) z++;
            if (z + 1 >= 62) continue;
            vxl_dig(&map, x, y, z + 1);
            expect_same_decision(&map, x, y, z, &search);
            vxl_place(&map, x, y, z + 1, 0x444444);
        }
        vxl_release(&map);
    }
}

} // namespace

// ---- end to end ---------------------------------------------------------------

namespace {

using Bytes = std::vector<uint8_t>;

// A bare protocol client: it downloads the map, keeps its own copy with the
// server's rules, and acts.
struct RawClient : RawConnection {
    bool spawned = false;
    float spawn[3] = {};
    int blasts_seen = 0;
    PacketSetHp hp{255, 0, {0, 0}};
    PacketKillAction death{0, 0, 255, 0};

    void pump() {
        service([this](const Bytes& b) { receive(b); });
    }
    void receive(const Bytes& b) {
        const uint8_t* payload = b.data() + 1;
        size_t n = b.size() - 1;
        PacketCreatePlayer create;
        if (b[0] == PACKET_CREATE_PLAYER && packet_decode(payload, n, create) && create.player_id == id) {
            spawned = true;
            std::memcpy(spawn, create.pos, sizeof spawn);
        }
        if (b[0] == PACKET_SET_HP) packet_decode(payload, n, hp);
        PacketKillAction k;
        if (b[0] == PACKET_KILL_ACTION && packet_decode(payload, n, k) && k.victim_id == id) death = k;
        PacketBlockAction a;
        if (b[0] == PACKET_BLOCK_ACTION && packet_decode(payload, n, a)) apply(a);
    }
    // The server's own rules on the echoed actions: the grey of a new life for builds.
    void apply(const PacketBlockAction& a) {
        const int x = a.block[0], y = a.block[1], z = a.block[2];
        if (a.action == BLOCK_BUILD) server_map_build(&map, x, y, z, 0x6F6F6F);
        if (a.action == BLOCK_DESTROY) server_map_remove(&map, x, y, z);
        if (a.action == BLOCK_SPADE_DESTROY)
            for (int k = z - 1; k <= z + 1; k++)
                if (k >= 0 && k <= 61) server_map_remove(&map, x, y, k);
        if (a.action == BLOCK_GRENADE_DESTROY) {
            server_map_blast(&map, x, y, z);
            blasts_seen++;
        }
    }
};

int client_blasts = 0;
int client_debris_sounds = 0, client_explosions = 0;

// The client's block-action reader, with the map change made by the block physics.
void read_block_action_with_physics(const uint8_t* payload, size_t length) {
    PacketBlockAction p;
    if (!packet_decode(payload, length, p)) return;
    block_action_apply(p.player_id, p.action, p.block[0], p.block[1], p.block[2]);
    if (p.action == BLOCK_GRENADE_DESTROY) client_blasts++;
}

Bytes encoded(VxlMap* map) {
    Bytes out;
    vxl_encode(
        map, [](const uint8_t* b, size_t n, void* user) { static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(), b, b + n); },
        &out);
    return out;
}

TEST(BlockPhysicsSession, ABridgeCutAndAGrenadeLeaveEveryMapEqualToTheServers) {
    const std::string map_path = std::string(TARNWICK_SHARED_MAPS) + "/map-b.vxl";
    if (!std::filesystem::exists(map_path)) GTEST_SKIP() << "real maps not found under " << TARNWICK_SHARED_MAPS;
    TestDir dir;
    dir.enter("block-physics-session");
    session_client_reset();
    chunk_dirty_init();
    block_physics_init();
    grenade_init();
    ASSERT_EQ(network_init(), 1);
    events_register(packet_handlers);
    packet_handlers[PACKET_BLOCK_ACTION] = read_block_action_with_physics;
    hud_init();
    player_reset_all();
    effect_sound = [](int, int clip, int, float, float, float) {
        if (clip == SOUND_DEBRIS) client_debris_sounds++;
        if (clip == SOUND_EXPLODE || clip == SOUND_WATEREXPLODE) client_explosions++;
    };

    ServerOptions options;
    options.map_path = map_path;
    std::string error;
    Server* server = session_server_start(options, &error);
    ASSERT_NE(server, nullptr) << error;
    RawClient actor;
    FloatingSearch search;
    // One frame of the real client (network, the worker's checks, grenades,
    // falling bodies) and of the actor.
    auto pump = [&](auto done, float seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<float>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            network_update();
            while (queue_count(&block_check_queue) > 0) block_physics_next(&search);
            grenade_step_all(1.0f / 60);
            falling_bodies_step(1.0f / 60);
            actor.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    ASSERT_EQ(network_connect(session_address(server).c_str()), 1);
    ASSERT_TRUE(pump([] { return gamestate.map_size > 0 && !gamestate.map_loading; }, 10));
    ASSERT_TRUE(actor.connect(server_port(server)));
    ASSERT_TRUE(pump([&] { return actor.has_map; }, 10));
    PacketExistingPlayer join{};
    join.player_id = actor.id;
    join.team = 0;
    join.held_tool = TOOL_BLOCK;
    snprintf(join.name, sizeof join.name, "builder");
    actor.send(join);
    ASSERT_TRUE(pump([&] { return actor.spawned; }, 5));

    // Two pillars five high and a beam between their tops, on the level patch of
    // dry ground nearest the spawn, the actor above them.
    int x0 = -1, y0 = -1, g = 0;
    float nearest = 1e9f;
    for (int y = 8; y < 500; y++) {
        for (int x = 8; x < 500; x++) {
            const float dx = float(x) - actor.spawn[0], dy = float(y) - actor.spawn[1];
            if (dx * dx + dy * dy >= nearest) continue;
            int ground = server_map_ground(&actor.map, x, y);
            bool level = ground >= 16 && ground <= 61;
            for (int dx = 0; dx <= 4 && level; dx++)
                for (int dy = 0; dy <= 2 && level; dy++)
                    level = server_map_ground(&actor.map, x + dx, y + dy) == ground;
            if (level) x0 = x, y0 = y, g = ground, nearest = dx * dx + dy * dy;
        }
    }
    ASSERT_GE(x0, 0) << "no level patch on map-b";
    // The server takes a reported position only within 10 blocks of its own
    // and 0.7 s after the last one it took, so the actor goes in such hops.
    auto move_actor = [&](float x, float y, float z) {
        for (int hop = 0; hop < 64; hop++) {
            ServerPlayer p;
            if (!server_player(server, actor.id, &p)) return false;
            float to[3] = {x, y, z};
            bool there = true;
            for (int i = 0; i < 3; i++) {
                const float d = to[i] - p.pos[i];
                if (std::fabs(d) <= 9) continue;
                to[i] = p.pos[i] + (d > 0 ? 9.0f : -9.0f);
                there = false;
            }
            pump([] { return false; }, 0.75f);
            actor.send(PacketPositionData{{to[0], to[1], to[2]}});
            if (there) return true;
        }
        return false;
    };
    ASSERT_TRUE(move_actor(float(x0) + 2, float(y0) + 3, float(g) - 4)); // within reach of every cell
    std::vector<std::array<int, 3>> bridge;
    for (int z = g - 1; z >= g - 5; z--) bridge.push_back({x0, y0, z});
    for (int z = g - 1; z >= g - 5; z--) bridge.push_back({x0 + 4, y0, z});
    for (int x = x0 + 1; x <= x0 + 3; x++) bridge.push_back({x, y0, g - 5});
    // The server takes block changes no faster than one each 0.1 s, and each from its tool.
    auto block_action = [&](uint8_t action, int x, int y, int z) {
        actor.send(PacketBlockAction{actor.id, action, {x, y, z}});
        pump([] { return false; }, 0.12f);
    };
    auto hold = [&](uint8_t tool) {
        actor.send(PacketSetTool{actor.id, tool});
        pump([] { return false; }, 0.05f);
    };
    hold(TOOL_BLOCK);
    for (const auto& c : bridge) {
        if (server_map_solid(&actor.map, c[0], c[1], c[2])) continue;
        block_action(BLOCK_BUILD, c[0], c[1], c[2]);
    }
    auto same = [&] {
        return !block_physics_busy() && queue_count(&block_result_queue) == 0 &&
               server_map_vxl(server) == encoded(&map_vxl) && server_map_vxl(server) == encoded(&actor.map.vxl);
    };
    ASSERT_TRUE(pump([&] { return server_map_block(server, x0 + 2, y0, g - 5) && same(); }, 10)) << "built";

    // The spade through one pillar: the bridge hangs on the other. Then a shot through the other: it falls.
    hold(TOOL_SPADE);
    block_action(BLOCK_SPADE_DESTROY, x0, y0, g - 3);
    ASSERT_TRUE(pump([&] { return !server_map_block(server, x0, y0, g - 3) && same(); }, 10));
    EXPECT_TRUE(server_map_block(server, x0 + 2, y0, g - 5)) << "held by the other pillar";
    block_action(BLOCK_DESTROY, x0 + 4, y0, g - 3);
    ASSERT_TRUE(pump([&] { return !server_map_block(server, x0 + 2, y0, g - 5) && same(); }, 10)) << "fell";
    EXPECT_EQ(client_debris_sounds, 1) << "the rest of the bridge fell as one body";

    // A grenade thrown at the stump of the first pillar, at the thrower's feet.
    ASSERT_TRUE(move_actor(float(x0) + 2.5f, float(y0) + 0.5f, float(g) - 3));
    actor.send(PacketGrenade{actor.id, 0.5f, {float(x0) + 1.5f, float(y0) + 0.5f, float(g) - 0.5f}, {-0.3f, 0, 0}});
    ASSERT_TRUE(pump([&] { return client_blasts == 1 && actor.blasts_seen == 1 && client_explosions == 1 && same(); },
                     10))
        << "the relayed grenade went off on the client and the blast reached both maps";
    EXPECT_FALSE(server_map_block(server, x0, y0, g - 1)) << "the stump is gone";
    ASSERT_TRUE(pump([&] { return actor.death.kill_type != 255; }, 5));
    EXPECT_EQ(actor.hp.health, 0);
    EXPECT_NEAR(actor.hp.source[0], float(x0) + 1.5f, 1.0f) << "the blast's position";
    EXPECT_EQ(actor.death.kill_type, KILL_GRENADE);
    EXPECT_EQ(actor.death.killer_id, actor.id) << "the thrower's own grenade";
    effect_sound = nullptr;

    network_disconnect();
    server_destroy(server);
    dir.leave();
}

} // namespace
