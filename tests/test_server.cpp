// The game server played against by small ENet clients of this test: the
// connection and the map transfer, joining, what is relayed, what is checked
// and dropped, kicks and raw sends.
#include "packets.h"
#include "raw_client.h"
#include "server.h"
#include "vxl.h"

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- a small test client ---------------------------------------------------------

struct TestClient;
// Every client of a test is serviced while any of them waits, so that none
// goes quiet long enough for the server to time it out.
std::vector<TestClient*> all_clients;

// Registers its own address in all_clients, so it has to stay where it was built. A copy would not
// pass through this constructor and would be missing from the list when its destructor looks for
// it, which is why the helpers hand clients around in a unique_ptr.
struct TestClient : QueuedClient {
    TestClient() { all_clients.push_back(this); }
    ~TestClient() { all_clients.erase(std::find(all_clients.begin(), all_clients.end(), this)); }

    // Pumps until the condition holds or the time is up.
    bool wait(const std::function<bool()>& done, int timeout_ms = 3000) {
        // The whole list goes in, not just this client, so waiting on one keeps the others'
        // connections and queues moving too. Packets therefore pile up in the queues of clients
        // nobody is waiting on, and a later take() on those starts with the oldest.
        return queued_wait(this, all_clients, done, timeout_ms, 5);
    }

    // Waits for the next packet with this id; the ones before it are dropped.
    bool take(uint8_t packet_id, Bytes* out, int timeout_ms = 3000) {
        // The condition does the removing itself: when it finds a match it copies the packet out
        // and shortens the queue in the same step.
        bool found = wait(
            [&] {
                for (size_t i = 0; i < received.size(); i++)
                    if (!received[i].empty() && received[i][0] == packet_id) {
                        *out = received[i];
                        // The end of an erase range is exclusive, so the + 1 takes the match out
                        // as well: a match at i = 2 removes packets 0, 1 and 2. The copy to *out
                        // has to come first.
                        received.erase(received.begin(), received.begin() + long(i) + 1);
                        return true;
                    }
                // Without a match the queue is left alone, so a take() that times out loses
                // nothing and another packet id can still be looked for afterwards.
                return false;
            },
            timeout_ms);
        return found;
    }

    // The id byte is skipped and the rest decoded. A match has at least that one byte, so size() -
    // 1 cannot wrap. False means either that no such packet came in time or that it did not
    // decode; in the second case it has already left the queue.
    template <typename P> bool take_packet(uint8_t packet_id, P* p, int timeout_ms = 3000) {
        Bytes b;
        return take(packet_id, &b, timeout_ms) && packet_decode(b.data() + 1, b.size() - 1, *p);
    }

    // Looks only at what is already queued and does no pumping. A false result says something only
    // after a wait for a later event has brought in whatever was due before it.
    bool has(uint8_t packet_id) const {
        for (const Bytes& b : received)
            if (!b.empty() && b[0] == packet_id) return true;
        return false;
    }
};

// Returns once the server has accepted or refused the client, or when the default 3 s have passed
// with neither. The caller has to check which it was; the refusal tests rely on getting a client
// back in any case.
std::unique_ptr<TestClient> connect_client(int port, uint32_t version) {
    auto c = std::make_unique<TestClient>();
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_TRUE(raw_connect(port, &c->host, &c->peer, version));
    c->wait([&] { return c->connected || c->disconnected; });
    return c;
}

// libdeflate needs the whole output buffer up front, so 64 MiB are reserved and then cut down to
// the real size. Data that inflates to more than that makes the call fail.
bool inflate(const Bytes& compressed, Bytes* out) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    out->resize(64u << 20);
    size_t size = 0;
    // Passing &size is what allows the output to be shorter than the buffer; with a null pointer
    // there libdeflate would report short output as an error.
    auto r = libdeflate_zlib_decompress(d, compressed.data(), compressed.size(), out->data(), out->size(), &size);
    libdeflate_free_decompressor(d);
    out->resize(size);
    return r == LIBDEFLATE_SUCCESS;
}

// The whole transfer: the map bytes inflated, and the state that follows.
struct Transfer {
    PacketMapStart start{};
    Bytes compressed;
    Bytes vxl;
    PacketStateData state{};
    int chunks = 0;
};

// Reads the queue in order from the map start up to the state data, which ends the transfer;
// packets behind it stay queued. With send_cached false the client never answers whether it has
// the map. The 3 s limit applies to each packet, not to the transfer as a whole. Chunks are added
// to what *t already holds, so checks on sizes or counts need a fresh Transfer.
bool receive_map(TestClient* c, Transfer* t, bool send_cached = false, uint8_t cached = 0) {
    if (!c->take_packet(PACKET_MAP_START, &t->start)) return false;
    if (send_cached) c->send_packet(PacketMapCached{cached});
    for (;;) {
        Bytes b;
        if (!c->wait([&] { return !c->received.empty(); })) return false;
        b = c->received.front();
        c->received.erase(c->received.begin());
        if (b[0] == PACKET_MAP_CHUNK) {
            t->compressed.insert(t->compressed.end(), b.begin() + 1, b.end());
            t->chunks++;
        } else if (b[0] == PACKET_STATE_DATA) {
            if (!packet_decode(b.data() + 1, b.size() - 1, t->state)) return false;
            // This is where the client learns its id. Packets that carry the sender's id, the join
            // request among them, can be built properly only after this.
            c->id = t->state.player_id;
            break;
        }
    }
    // No chunks at all counts as success and leaves vxl empty, which is the outcome for a client
    // that said it has the map. Inflating zero bytes would fail, hence the check first.
    return t->compressed.empty() || inflate(t->compressed, &t->vxl);
}

// Team, weapon and id are taken as given, so tests can also build requests the server must refuse.
// A name too long for the field is cut and still terminated by snprintf.
PacketExistingPlayer join_request(uint8_t id, int8_t team, uint8_t weapon, const char* name) {
    PacketExistingPlayer j{};
    j.player_id = id;
    j.team = team;
    j.weapon = weapon;
    j.held_tool = TOOL_GUN;
    j.color[0] = 200, j.color[1] = 10, j.color[2] = 20;
    std::snprintf(j.name, sizeof j.name, "%s", name);
    return j;
}

// A server on a background thread, on a free port.
struct ServerFixture : ::testing::Test {
    // Stays null until start(). Tests that need other options, such as max_players or map_path,
    // set them before calling start(), since the server is created from them there.
    Server* server = nullptr;
    ServerOptions options;

    void start() {
        // Port 0 lets the system pick a free one; server_port() then tells connect() which it was.
        options.port = 0;
        options.respawn_seconds = 0;
        // Has to stay well below the 3000 ms that receive_map() waits for a packet: a version 4
        // client that never answers gets its first chunk only after this delay.
        options.map_cached_wait_ms = 500;
        std::string error;
        server = server_create(options, &error);
        ASSERT_NE(server, nullptr) << error;
        server_run_thread(server);
    }
    // Runs after the test body, so the clients held in its local variables are gone before the
    // server is. The pointer may be null here, as after a test that shut the server down itself.
    void TearDown() override { server_destroy(server); }

    std::unique_ptr<TestClient> connect(uint32_t version = PROTOCOL_VERSION_3) {
        return connect_client(server_port(server), version);
    }

    // Connected, map received and joined; the spawn is in *create.
    std::unique_ptr<TestClient> player(int8_t team, const char* name, PacketCreatePlayer* create) {
        // The order matters: receive_map() sets the id that the join request carries. Players who
        // joined before are told of this one by a create packet of their own, which stays in their
        // queues until a test takes it.
        auto c = connect();
        Transfer t;
        EXPECT_TRUE(receive_map(c.get(), &t));
        c->send_packet(join_request(c->id, team, WEAPON_RIFLE, name));
        EXPECT_TRUE(c->take_packet(PACKET_CREATE_PLAYER, create));
        EXPECT_EQ(create->player_id, c->id);
        return c;
    }

    // Block changes come no faster than clients make them: the server drops ones
    // that follow the last sooner than 0.1 s (0.3 s for a shotgun's shots).
    static void pause_between_block_changes() { std::this_thread::sleep_for(std::chrono::milliseconds(350)); }

    // An empty cell right above the ground next to a position.
    void cell_near(const float pos[3], int32_t cell[3]) {
        // One column further in x, so that the block is not built where the player stands. z grows
        // downwards: the scan starts at the top and stops at the first solid cell. From position
        // (100.5, 200.5) with ground at z = 60, the cell is (101, 200, 59).
        int x = int(pos[0]) + 1, y = int(pos[1]);
        int z = 0;
        while (!server_map_block(server, x, y, z)) z++;
        cell[0] = x, cell[1] = y, cell[2] = z - 1;
    }
};

// ---- connection and map transfer ------------------------------------------------

TEST_F(ServerFixture, Version3GetsTheMapWithoutCrcThenTheState) {
    start();
    auto c = connect(PROTOCOL_VERSION_3);
    ASSERT_TRUE(c->connected);
    Bytes b;
    // take() drops what lies before its match, so these calls also check the order: had the
    // extension info come ahead of the version request, it would be gone and the next call would
    // time out.
    ASSERT_TRUE(c->take(PACKET_VERSION_GET, &b));
    PacketExtInfo ext;
    ASSERT_TRUE(c->take_packet(PACKET_EXT_INFO, &ext));
    Transfer t;
    ASSERT_TRUE(receive_map(c.get(), &t));
    EXPECT_FALSE(t.start.has_crc);
    // The announced size is that of the compressed stream, not of the VXL data it inflates to.
    EXPECT_EQ(t.start.map_size, t.compressed.size());
    EXPECT_GT(t.chunks, 1);
    uint32_t crc = 0;
    Bytes served = server_map_vxl(server, &crc);
    EXPECT_TRUE(t.vxl == served) << "the inflated map differs from the served VXL bytes";
    // The checksum covers the uncompressed VXL bytes, so a client can compare it with a map file
    // it already has.
    EXPECT_EQ(libdeflate_crc32(0, served.data(), served.size()), crc);
    EXPECT_EQ(t.state.player_id, 0);
    EXPECT_EQ(t.state.game_mode, GAME_MODE_CTF);

    // The answers to the version and extension requests are recorded.
    PacketVersionSend version{'T', 0, 1, 5, "Tarnwick (Windows) abcdefg"};
    c->send_packet(version);
    PacketExtInfo answer;
    answer.extensions = {{EXT_256_PLAYERS, 1}, {EXT_KICK_REASON, 1}};
    c->send_packet(answer);
    ServerPlayer p;
    // The server works on its own thread and may not have handled the answers yet, so its record
    // is polled. The checks below read the copy that met the condition.
    ASSERT_TRUE(c->wait([&] { return server_player(server, 0, &p) && p.extensions_received && p.version_received; }));
    EXPECT_EQ(p.client_letter, 'T');
    EXPECT_EQ(p.client_text, "Tarnwick (Windows) abcdefg");
    ASSERT_EQ(p.extensions.size(), 2u);
    EXPECT_EQ(p.extensions[0].first, EXT_256_PLAYERS);
    EXPECT_EQ(p.protocol_version, 3);
    EXPECT_TRUE(p.ready);
    // Receiving the map makes a client ready; it becomes a player only with a join request, which
    // this one never sends.
    EXPECT_FALSE(p.joined);
}

TEST_F(ServerFixture, Version4AnnouncesCrcAndNameAndHonoursTheCache) {
    start();
    uint32_t crc = server_map_crc32(server);
    {
        auto c = connect(PROTOCOL_VERSION_4);
        Transfer t;
        // Answering 0 says the client does not have the map, so the full transfer follows. Each
        // block ends its client before the next one connects.
        ASSERT_TRUE(receive_map(c.get(), &t, true, 0));
        EXPECT_TRUE(t.start.has_crc);
        EXPECT_EQ(t.start.crc32, crc);
        EXPECT_STREQ(t.start.name, server_map_name(server));
        EXPECT_TRUE(t.vxl == server_map_vxl(server));
    }
    {
        auto c = connect(PROTOCOL_VERSION_4);
        Transfer t;
        // Answering 1 makes the server go straight to the state data, so receive_map() succeeds
        // with nothing to inflate.
        ASSERT_TRUE(receive_map(c.get(), &t, true, 1));
        EXPECT_EQ(t.chunks, 0) << "a cached map must not be sent again";
        ServerPlayer p;
        server_player(server, c->id, &p);
        EXPECT_EQ(p.map_cached, 1);
    }
    {
        // A client that never answers gets the map after the wait.
        auto c = connect(PROTOCOL_VERSION_4);
        Transfer t;
        ASSERT_TRUE(receive_map(c.get(), &t));
        EXPECT_TRUE(t.vxl == server_map_vxl(server));
    }
}

TEST_F(ServerFixture, RefusalsCarryTheirReason) {
    options.refuse_version_3 = true;
    options.max_players = 1;
    start();
    struct Case {
        uint32_t version;
        uint32_t reason;
    } cases[] = {{PROTOCOL_VERSION_3, 3}, {0, 3}, {5, 3}, {0xFFFFFFFFu, 3}};
    // Version 3 is refused here only because of the option set above; the other values are refused
    // as versions the server does not speak. All get reason 3.
    for (const Case& k : cases) {
        auto c = connect(k.version);
        ASSERT_TRUE(c->wait([&] { return c->disconnected; })) << "version " << k.version;
        EXPECT_EQ(c->disconnect_data, k.reason) << "version " << k.version;
    }
    // With max_players at 1 this also shows that the refused clients gave up their slot, or never
    // held one.
    auto first = connect(PROTOCOL_VERSION_4);
    ASSERT_TRUE(first->connected);
    auto second = connect(PROTOCOL_VERSION_4);
    ASSERT_TRUE(second->wait([&] { return second->disconnected; }));
    EXPECT_EQ(second->disconnect_data, 4u) << "a full server says so";
    EXPECT_EQ(server_player_count(server), 1);
}

// ---- joining and playing ---------------------------------------------------------

TEST_F(ServerFixture, JoinSpawnsOnTheTeamsSideAndIsAnnouncedToLaterClients) {
    start();
    PacketCreatePlayer a_spawn{}, b_spawn{};
    auto a = player(0, "alice", &a_spawn);
    EXPECT_EQ(a_spawn.team, 0);
    EXPECT_STREQ(a_spawn.name, "alice");
    // The map is 512 cells wide, so 256 is the middle: team 0 spawns on the low side of x and team
    // 1 on the high side.
    EXPECT_LT(a_spawn.pos[0], 256.0f);
    auto b = player(1, "bob", &b_spawn);
    EXPECT_GT(b_spawn.pos[0], 256.0f);
    // Both spawns stand on dry land, a little above the ground.
    for (const PacketCreatePlayer* s : {&a_spawn, &b_spawn}) {
        int x = int(s->pos[0]), y = int(s->pos[1]), ground = 0;
        while (!server_map_block(server, x, y, ground)) ground++;
        EXPECT_LT(ground, 62);
        // Since z grows downwards, subtracting puts the player above the ground: with the first
        // solid cell at 50, the spawn is at 47.6.
        EXPECT_NEAR(s->pos[2], float(ground) - 2.4f, 0.01f);
    }
    // alice sees bob spawn; a third client hears about both.
    PacketCreatePlayer seen{};
    // player() already took alice's own create packet, so the next one in her queue is bob's.
    ASSERT_TRUE(a->take_packet(PACKET_CREATE_PLAYER, &seen));
    EXPECT_EQ(seen.player_id, b->id);
    auto c = connect();
    Transfer t;
    ASSERT_TRUE(receive_map(c.get(), &t));
    std::vector<PacketExistingPlayer> existing(2);
    ASSERT_TRUE(c->take_packet(PACKET_EXISTING_PLAYER, &existing[0]));
    ASSERT_TRUE(c->take_packet(PACKET_EXISTING_PLAYER, &existing[1]));
    EXPECT_STREQ(existing[0].name, "alice");
    EXPECT_STREQ(existing[1].name, "bob");
    EXPECT_EQ(existing[1].team, 1);

    // Positions come back in the world updates.
    PacketWorldUpdate update;
    ASSERT_TRUE(c->take_packet(PACKET_WORLD_UPDATE, &update));
    ASSERT_GE(update.entries.size(), 2u);
    // This client did not announce the 256-player extension, so the entries come one per slot and
    // the player id serves as the index. bob has not moved, so x is still that of his spawn.
    EXPECT_FLOAT_EQ(update.entries[b->id].pos[0], b_spawn.pos[0]);

    // Leaving is announced.
    b.reset();
    PacketPlayerLeft left{};
    // The limit is 8 s instead of the usual 3, to leave the server time to notice that the client
    // is gone.
    ASSERT_TRUE(a->take_packet(PACKET_PLAYER_LEFT, &left, 8000));
    EXPECT_EQ(left.player_id, 1);
}

TEST_F(ServerFixture, BadJoinRequestsAreIgnored) {
    start();
    auto c = connect();
    Transfer t;
    ASSERT_TRUE(receive_map(c.get(), &t));
    Bytes unterminated;
    packet_encode(join_request(c->id, 0, 0, "x"), unterminated);
    // The name is the last field, so dropping the final byte removes its terminator and leaves the
    // rest of the packet as it was.
    unterminated.pop_back();
    std::vector<Bytes> bad = {unterminated};
    // Each request has one thing wrong and is otherwise acceptable, so a single missing check on
    // the server is enough to let it through.
    for (PacketExistingPlayer j : {join_request(uint8_t(c->id + 1), 0, 0, "other id"), join_request(c->id, 2, 0, "team 2"),
                                   join_request(c->id, 0, 3, "weapon 3")}) {
        Bytes b;
        packet_encode(j, b);
        bad.push_back(b);
    }
    for (const Bytes& b : bad) c->send(b);
    // Sent last and with a different team and weapon from the bad ones, so that the first create
    // packet shows which request was accepted. The hex escape ends before the g, which is not a
    // hex digit.
    c->send_packet(join_request(c->id, 1, WEAPON_SHOTGUN, "\x01good\x7f"));
    PacketCreatePlayer create{};
    ASSERT_TRUE(c->take_packet(PACKET_CREATE_PLAYER, &create));
    EXPECT_EQ(create.team, 1);
    EXPECT_EQ(create.weapon, WEAPON_SHOTGUN);
    EXPECT_STREQ(create.name, "?good?") << "control characters are not passed on";
    EXPECT_FALSE(c->has(PACKET_CREATE_PLAYER));
}

TEST_F(ServerFixture, BlockActionIsAppliedAndBroadcast) {
    start();
    PacketCreatePlayer a_spawn{}, b_spawn{};
    auto a = player(0, "builder", &a_spawn);
    auto b = player(1, "watcher", &b_spawn);
    int32_t cell[3];
    cell_near(a_spawn.pos, cell);
    a->send_packet(PacketSetColor{a->id, {10, 20, 30}});

    a->send_packet(PacketSetTool{a->id, TOOL_BLOCK});
    a->send_packet(PacketBlockAction{a->id, BLOCK_BUILD, {cell[0], cell[1], cell[2]}});
    // The echo goes to the builder as well as to the others, and it also tells the test that the
    // server has applied the change, so the map can be read afterwards.
    for (TestClient* c : {a.get(), b.get()}) {
        PacketBlockAction echo{};
        ASSERT_TRUE(c->take_packet(PACKET_BLOCK_ACTION, &echo));
        EXPECT_EQ(echo.player_id, a->id);
        EXPECT_EQ(echo.action, BLOCK_BUILD);
        EXPECT_EQ(echo.block[2], cell[2]);
    }
    uint32_t color = 0;
    ASSERT_TRUE(server_map_block(server, cell[0], cell[1], cell[2], &color));
    // The colour sent before the build, one byte for each component with the first one highest: 10
    // is 0x0A, 20 is 0x14 and 30 is 0x1E.
    EXPECT_EQ(color, 0x0A141Eu);

    pause_between_block_changes();
    a->send_packet(PacketSetTool{a->id, TOOL_SPADE});
    a->send_packet(PacketBlockAction{a->id, BLOCK_DESTROY, {cell[0], cell[1], cell[2]}});
    PacketBlockAction echo{};
    ASSERT_TRUE(b->take_packet(PACKET_BLOCK_ACTION, &echo));
    EXPECT_EQ(echo.action, BLOCK_DESTROY);
    EXPECT_FALSE(server_map_block(server, cell[0], cell[1], cell[2]));

    // A block line builds every cell of the line.
    pause_between_block_changes();
    a->send_packet(PacketSetTool{a->id, TOOL_BLOCK});
    // Both ends belong to the line, so + 3 makes four cells.
    int32_t end[3] = {cell[0] + 3, cell[1], cell[2]};
    a->send_packet(PacketBlockLine{a->id, {cell[0], cell[1], cell[2]}, {end[0], end[1], end[2]}});
    PacketBlockLine line{};
    ASSERT_TRUE(b->take_packet(PACKET_BLOCK_LINE, &line));
    for (int x = cell[0]; x <= end[0]; x++) EXPECT_TRUE(server_map_block(server, x, cell[1], cell[2])) << x;
}

TEST_F(ServerFixture, OutOfRangeBlockActionsAreDropped) {
    start();
    PacketCreatePlayer a_spawn{}, b_spawn{};
    auto a = player(0, "builder", &a_spawn);
    auto b = player(1, "watcher", &b_spawn);
    int32_t cell[3];
    cell_near(a_spawn.pos, cell);
    Bytes before = server_map_vxl(server);
    const uint8_t id = a->id;
    // With the block tool in hand and a cell that can be built on, each bad build below fails for
    // its own reason and not for the wrong tool.
    a->send_packet(PacketSetTool{id, TOOL_BLOCK});
    const int32_t x = cell[0], y = cell[1], z = cell[2];
    // cell_near() makes z the empty cell and z + 1 the solid one below it, which two of the cases
    // rest on. The distant build is moved towards the middle, from x = 100 or x = 300 to 200, so
    // it stays inside the map and only its distance is wrong.
    const PacketBlockAction bad[] = {
        {uint8_t(id + 1), BLOCK_BUILD, {x, y, z}},          // someone else's id
        {id, BLOCK_BUILD, {512, y, z}},                     // outside the map
        {id, BLOCK_BUILD, {x, -1, z}},
        {id, BLOCK_BUILD, {x, y, -1}},
        {id, BLOCK_DESTROY, {x, y, 63}},                    // the bottom layer
        {id, BLOCK_BUILD, {x, y, z + 1}},                   // already solid
        {id, BLOCK_DESTROY, {x, y, z}},                     // nothing there
        {id, BLOCK_GRENADE_DESTROY, {x, y, z + 1}},         // not a client's to ask for
        {id, 7, {x, y, z}},
        {id, BLOCK_BUILD, {x > 256 ? x - 100 : x + 100, y, z}}, // too far away
        {id, BLOCK_BUILD, {INT32_MIN, INT32_MAX, z}},
    };
    for (const PacketBlockAction& p : bad) a->send_packet(p);
    a->send_packet(PacketBlockLine{id, {x, y, z}, {x, y, 70}});
    a->send_packet(PacketBlockLine{id, {x, y, z}, {x + 40, y, z}}); // the far end is out of reach
    a->send(Bytes{PACKET_BLOCK_ACTION, id, 0, 1, 2}); // short
    // Packets are handled in order: once the chat line is through, so are they.
    a->send_packet(PacketChatMessage{id, CHAT_ALL, "done"});
    PacketChatMessage marker;
    ASSERT_TRUE(b->take_packet(PACKET_CHAT_MESSAGE, &marker));
    EXPECT_FALSE(b->has(PACKET_BLOCK_ACTION));
    EXPECT_FALSE(b->has(PACKET_BLOCK_LINE));
    EXPECT_TRUE(server_map_vxl(server) == before) << "a dropped action changed the map";
    // The same cell asked for properly is built.
    a->send_packet(PacketBlockAction{id, BLOCK_BUILD, {x, y, z}});
    PacketBlockAction echo{};
    ASSERT_TRUE(b->take_packet(PACKET_BLOCK_ACTION, &echo));
    EXPECT_EQ(echo.block[2], z);
}

TEST_F(ServerFixture, MapChangesDuringATransferFollowTheMap) {
    options.map_cached_wait_ms = 5000;
    start();
    PacketCreatePlayer spawn{};
    auto a = player(0, "builder", &spawn);
    auto late = connect(PROTOCOL_VERSION_4);
    PacketMapStart start_packet{};
    ASSERT_TRUE(late->take_packet(PACKET_MAP_START, &start_packet));
    // Taken before the build, as the state of the map that the start packet described.
    Bytes announced = server_map_vxl(server);
    int32_t cell[3];
    cell_near(spawn.pos, cell);
    a->send_packet(PacketSetTool{a->id, TOOL_BLOCK});
    a->send_packet(PacketBlockAction{a->id, BLOCK_BUILD, {cell[0], cell[1], cell[2]}});
    PacketBlockAction echo{};
    // Waiting for the echo makes sure the build is in the server's map before the late client asks
    // for its data.
    ASSERT_TRUE(a->take_packet(PACKET_BLOCK_ACTION, &echo));
    late->send_packet(PacketMapCached{0});
    // The late client gets the map announced before the build, then the build.
    Transfer t;
    t.start = start_packet;
    // The loop below ends when no chunk has come for a second. A failed take() leaves the queue as
    // it is, so a block action behind the last chunk is still there for the next line; one that
    // came between chunks would have been dropped, and the test would fail.
    Bytes b;
    while (late->take(PACKET_MAP_CHUNK, &b, 1000)) t.compressed.insert(t.compressed.end(), b.begin() + 1, b.end());
    ASSERT_TRUE(late->take_packet(PACKET_BLOCK_ACTION, &echo));
    EXPECT_EQ(echo.block[0], cell[0]);
    EXPECT_EQ(t.compressed.size(), start_packet.map_size);
    ASSERT_TRUE(inflate(t.compressed, &t.vxl));
    EXPECT_TRUE(t.vxl == announced) << "the late client must get the map whose CRC it was told";
    EXPECT_EQ(libdeflate_crc32(0, t.vxl.data(), t.vxl.size()), start_packet.crc32);
}

TEST_F(ServerFixture, ChatIsRelayedWithSenderAndType) {
    start();
    PacketCreatePlayer s1{}, s2{}, s3{};
    auto a = player(0, "a", &s1);
    auto mate = player(0, "mate", &s2);
    auto foe = player(1, "foe", &s3);
    // Only the first and the last of these five are valid. The three between have an unknown type,
    // another player's id and a text of 300 characters.
    a->send_packet(PacketChatMessage{a->id, CHAT_TEAM, "push left"});
    a->send_packet(PacketChatMessage{a->id, 9, "bad type"});
    a->send_packet(PacketChatMessage{uint8_t(a->id + 1), CHAT_ALL, "spoofed"});
    a->send_packet(PacketChatMessage{a->id, CHAT_ALL, std::string(300, 'x')});
    a->send_packet(PacketChatMessage{a->id, CHAT_ALL, "hello\nall"});
    PacketChatMessage got;
    ASSERT_TRUE(mate->take_packet(PACKET_CHAT_MESSAGE, &got));
    EXPECT_EQ(got.player_id, a->id);
    EXPECT_EQ(got.chat_type, CHAT_TEAM);
    EXPECT_EQ(got.text, "push left");
    // The first chat line foe receives must be the last one sent: anything relayed by mistake
    // would lie ahead of it in the queue.
    ASSERT_TRUE(foe->take_packet(PACKET_CHAT_MESSAGE, &got));
    EXPECT_EQ(got.chat_type, CHAT_ALL) << "team chat stays in the team";
    EXPECT_EQ(got.text, "hello?all");
    // The sender gets its own lines back, and exactly these two in a row, so none of the three bad
    // ones was relayed in between.
    ASSERT_TRUE(a->take_packet(PACKET_CHAT_MESSAGE, &got));
    EXPECT_EQ(got.text, "push left");
    ASSERT_TRUE(a->take_packet(PACKET_CHAT_MESSAGE, &got));
    EXPECT_EQ(got.text, "hello?all");
}

TEST_F(ServerFixture, InputToolAndColourAreRelayedToTheOthers) {
    start();
    PacketCreatePlayer s1{}, s2{};
    auto a = player(0, "a", &s1);
    auto b = player(1, "b", &s2);
    a->send_packet(PacketSetTool{a->id, 4});                    // no such tool
    a->send_packet(PacketInputData{uint8_t(a->id + 1), 0xFF});  // not its own id
    // The takes below follow the order of these sends. They have to, because each one drops
    // whatever lies before its match.
    a->send_packet(PacketInputData{a->id, INPUT_FORWARD | INPUT_JUMP});
    a->send_packet(PacketWeaponInput{a->id, 0xFF});
    a->send_packet(PacketSetTool{a->id, TOOL_SPADE});
    a->send_packet(PacketSetColor{a->id, {1, 2, 3}});
    PacketInputData input{};
    ASSERT_TRUE(b->take_packet(PACKET_INPUT_DATA, &input));
    EXPECT_EQ(input.player_id, a->id);
    EXPECT_EQ(input.keys, INPUT_FORWARD | INPUT_JUMP);
    PacketWeaponInput buttons{};
    ASSERT_TRUE(b->take_packet(PACKET_WEAPON_INPUT, &buttons));
    EXPECT_EQ(buttons.buttons, BUTTON_PRIMARY | BUTTON_SECONDARY) << "only the two fire bits";
    PacketSetTool tool{};
    ASSERT_TRUE(b->take_packet(PACKET_SET_TOOL, &tool));
    EXPECT_EQ(tool.tool, TOOL_SPADE);
    PacketSetColor color{};
    ASSERT_TRUE(b->take_packet(PACKET_SET_COLOR, &color));
    EXPECT_EQ(color.color[2], 3);

    // Positions are range-checked before they are believed, and believed only
    // near the server's own (a sideways move: walking along x leaves y alone).
    a->send_packet(PacketPositionData{{NAN, 1, 1}});
    a->send_packet(PacketPositionData{{600, 1, 1}});
    const float near_y = s1.pos[1] + 3;
    a->send_packet(PacketPositionData{{s1.pos[0], near_y, s1.pos[2]}});
    ServerPlayer p;
    // Exact comparison works because the server is expected to keep the float it was sent. Packets
    // are handled in order, so by then the input and tool sent earlier are recorded as well.
    ASSERT_TRUE(a->wait([&] { return server_player(server, a->id, &p) && p.pos[1] == near_y; }));
    EXPECT_EQ(p.tool, TOOL_SPADE);
    EXPECT_EQ(p.input_keys, INPUT_FORWARD | INPUT_JUMP);
    EXPECT_FALSE(a->has(PACKET_INPUT_DATA)) << "the sender does not get its own input back";
}

TEST_F(ServerFixture, TeamAndWeaponChangesKillAndRespawn) {
    start();
    PacketCreatePlayer s1{}, s2{};
    auto a = player(0, "a", &s1);
    auto b = player(1, "b", &s2);
    a->send_packet(PacketChangeTeam{a->id, 1});
    PacketKillAction kill{};
    ASSERT_TRUE(b->take_packet(PACKET_KILL_ACTION, &kill));
    EXPECT_EQ(kill.victim_id, a->id);
    // A change of team counts as the player's own kill, so killer and victim are the same.
    EXPECT_EQ(kill.killer_id, a->id);
    EXPECT_EQ(kill.kill_type, KILL_TEAM_CHANGE);
    PacketCreatePlayer respawn{};
    ASSERT_TRUE(b->take_packet(PACKET_CREATE_PLAYER, &respawn));
    EXPECT_EQ(respawn.team, 1);
    EXPECT_GT(respawn.pos[0], 256.0f);

    a->send_packet(PacketChangeTeam{a->id, 5}); // no such team: nothing
    a->send_packet(PacketChangeWeapon{a->id, WEAPON_SMG});
    // If the change to team 5 had been accepted, its kill would be found here first, with the
    // wrong type.
    ASSERT_TRUE(b->take_packet(PACKET_KILL_ACTION, &kill));
    EXPECT_EQ(kill.kill_type, KILL_WEAPON_CHANGE);
    ASSERT_TRUE(b->take_packet(PACKET_CREATE_PLAYER, &respawn));
    EXPECT_EQ(respawn.weapon, WEAPON_SMG);
    EXPECT_EQ(respawn.team, 1);
}

TEST_F(ServerFixture, RandomPacketsChangeNothingAndBreakNothing) {
    start();
    PacketCreatePlayer spawn{}, other{};
    auto a = player(0, "noise", &spawn);
    auto b = player(1, "listener", &other);
    Bytes before = server_map_vxl(server);
    uint32_t state = 12345;
    // A fixed seed makes each run send the same packets. The unsigned arithmetic wraps by
    // definition, and the upper 16 bits are used because the low bits of such a generator repeat
    // after short periods.
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 3000; i++) {
        Bytes bytes(1 + next() % 40);
        for (uint8_t& byte : bytes) byte = uint8_t(next());
        // Mostly the ids there are handlers for, with the sender's own id where one goes.
        if (i % 4) bytes[0] = uint8_t(next() % 35);
        // On odd rounds the sender's id is right, so those packets get past the id check and reach
        // the checks behind it.
        if (bytes.size() > 1 && i % 2) bytes[1] = a->id;
        // A stray join or team change would only respawn; keep the player where it is.
        if (bytes[0] == PACKET_EXISTING_PLAYER || bytes[0] == PACKET_CHANGE_TEAM || bytes[0] == PACKET_CHANGE_WEAPON)
            continue;
        a->send(bytes);
    }
    a->send_packet(PacketChatMessage{a->id, CHAT_ALL, "still here"});
    PacketChatMessage marker;
    // Random bytes can form valid chat lines, so the first one to arrive need not be the marker.
    // Each round takes one line with no wait of its own and compares it; the outer wait sets the
    // limit, 10 s because of the thousands of packets ahead.
    ASSERT_TRUE(b->wait(
        [&] { return b->take_packet(PACKET_CHAT_MESSAGE, &marker, 0) && marker.text == "still here"; }, 10000));
    // Random block actions are nowhere near the player, so the map is as it was.
    EXPECT_TRUE(server_map_vxl(server) == before);
    ServerPlayer p;
    ASSERT_TRUE(server_player(server, a->id, &p));
    EXPECT_TRUE(p.connected && p.joined);
}

// A flat map travels in a few kilobytes, so many clients join quickly.
std::string write_flat_map() {
    VxlMap map{};
    vxl_load(&map, 512, 512, 64, nullptr, 0);
    // The process id keeps test runs going on at the same time from writing to the same file.
    std::string name = "tarnwick_server_flat_" + std::to_string(getpid()) + ".vxl";
    std::string path = (std::filesystem::temp_directory_path() / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    // The encoder hands its output over in pieces. A lambda without captures converts to a plain
    // function pointer, so the file has to travel through the void pointer.
    vxl_encode(&map, [](const uint8_t* b, size_t n, void* file) { std::fwrite(b, 1, n, static_cast<FILE*>(file)); }, f);
    std::fclose(f);
    vxl_release(&map);
    return path;
}

TEST_F(ServerFixture, WorldUpdatesNeverLookLikeTheOtherLayout) {
    options.map_path = write_flat_map();
    start();
    // start() returns after server_create() has loaded the map, so the file is no longer needed
    // and does not stay behind if a check below fails.
    std::filesystem::remove(options.map_path);
    // 24 players: 24 entries of 25 bytes would read as 25 of 24.
    std::vector<std::unique_ptr<TestClient>> players;
    for (int i = 0; i < 24; i++) {
        PacketCreatePlayer spawn{};
        players.push_back(player(int8_t(i % 2), ("p" + std::to_string(i)).c_str(), &spawn));
    }
    auto wide = connect(), narrow = connect();
    Transfer t;
    ASSERT_TRUE(receive_map(wide.get(), &t));
    ASSERT_TRUE(receive_map(narrow.get(), &t));
    PacketExtInfo ext;
    ext.extensions = {{EXT_256_PLAYERS, 1}};
    wide->send_packet(ext);
    // Once this line comes back, the updates after it know about the extension.
    wide->send_packet(PacketChatMessage{wide->id, CHAT_ALL, "marker"});
    PacketChatMessage marker;
    ASSERT_TRUE(wide->take_packet(PACKET_CHAT_MESSAGE, &marker));

    Bytes update;
    ASSERT_TRUE(wide->take(PACKET_WORLD_UPDATE, &update));
    size_t length = update.size() - 1;
    // With 24 players, 24 * 25 = 600 bytes is also 25 * 24, and the length alone could not tell
    // the layouts apart. One more entry would give 625, which leaves 1 when divided by 24.
    EXPECT_NE(length % 24, 0u) << length;
    PacketWorldUpdate decoded;
    ASSERT_TRUE(packet_decode(update.data() + 1, length, decoded));
    ASSERT_TRUE(decoded.with_ids);
    std::vector<bool> seen(24, false);
    // The update may hold entries beyond the 24 players; the check keeps their ids from indexing
    // past the end of seen.
    for (const PacketWorldUpdateEntry& e : decoded.entries)
        if (e.player_id < 24) seen[e.player_id] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 24);

    // A client without the extension gets one 24-byte entry per slot.
    ASSERT_TRUE(narrow->take(PACKET_WORLD_UPDATE, &update));
    EXPECT_EQ(update.size() - 1, 24u * 24u);
}

// ---- commands from the test thread ------------------------------------------------

TEST_F(ServerFixture, KickSendsTheReasonThenDisconnects) {
    start();
    PacketCreatePlayer s1{}, s2{};
    auto a = player(0, "a", &s1);
    auto b = player(1, "b", &s2);
    // The reason travels as a system chat line from id 255, which is no player here, and has to
    // arrive before the disconnect, which itself carries only a number.
    ASSERT_TRUE(server_kick(server, a->id, "too loud"));
    PacketChatMessage reason;
    ASSERT_TRUE(a->take_packet(PACKET_CHAT_MESSAGE, &reason));
    EXPECT_EQ(reason.player_id, 255);
    EXPECT_EQ(reason.chat_type, CHAT_SYSTEM);
    EXPECT_EQ(reason.text, "too loud");
    ASSERT_TRUE(a->wait([&] { return a->disconnected; }));
    EXPECT_EQ(a->disconnect_data, 10u);
    PacketPlayerLeft left{};
    ASSERT_TRUE(b->take_packet(PACKET_PLAYER_LEFT, &left));
    EXPECT_EQ(left.player_id, a->id);
    EXPECT_FALSE(server_kick(server, 200, "nobody"));
}

TEST_F(ServerFixture, RawBytesReachTheClientAsSent) {
    start();
    auto c = connect();
    Transfer t;
    ASSERT_TRUE(receive_map(c.get(), &t));
    // Three bytes after the id are too few for an entry of either layout, so this can arrive only
    // if the server sends it on without looking at it.
    const Bytes hostile = {PACKET_WORLD_UPDATE, 1, 2, 3};
    ASSERT_TRUE(server_send_raw(server, c->id, hostile.data(), hostile.size()));
    Bytes got;
    ASSERT_TRUE(c->take(PACKET_WORLD_UPDATE, &got));
    // The server's own world updates arrive under the same id, so they are skipped until the raw
    // one turns up. If it never does, take() times out and the comparison below fails.
    while (got != hostile && c->take(PACKET_WORLD_UPDATE, &got)) {
    }
    EXPECT_EQ(got, hostile);
    EXPECT_FALSE(server_send_raw(server, 99, hostile.data(), hostile.size())) << "no client in that slot";
}

TEST_F(ServerFixture, ShutdownTellsTheClients) {
    start();
    auto c = connect();
    Transfer t;
    ASSERT_TRUE(receive_map(c.get(), &t));
    server_destroy(server);
    // Keeps TearDown() from destroying the same server a second time.
    server = nullptr;
    // The server is already gone here; the client only has to pick up the disconnect sent during
    // the shutdown.
    ASSERT_TRUE(c->wait([&] { return c->disconnected; }));
    EXPECT_EQ(c->disconnect_data, 5u);
}

TEST(ServerCreate, RejectsBadOptionsAndBusyPorts) {
    std::string error;
    ServerError kind;
    ServerOptions o;
    o.max_players = 0;
    EXPECT_EQ(server_create(o, &error, &kind), nullptr);
    EXPECT_EQ(kind, SERVER_ERROR_OPTIONS);
    // Starts again from the defaults, so that the map path is the only thing wrong in the next
    // attempt.
    o = ServerOptions{};
    o.port = 0;
    o.map_path = "/nonexistent/map.vxl";
    EXPECT_EQ(server_create(o, &error, &kind), nullptr);
    EXPECT_EQ(kind, SERVER_ERROR_MAP);
    EXPECT_NE(error.find("/nonexistent/map.vxl"), std::string::npos);
    o.map_path.clear();
    Server* first = server_create(o, &error);
    ASSERT_NE(first, nullptr);
    // Asks for the very port the first server holds. That one was never set running, so creating a
    // server is enough to occupy its port.
    o.port = server_port(first);
    EXPECT_EQ(server_create(o, &error, &kind), nullptr);
    EXPECT_EQ(kind, SERVER_ERROR_NETWORK);
    server_destroy(first);
}

} // namespace
