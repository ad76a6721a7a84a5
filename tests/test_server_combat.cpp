// The local server's game rules, played by small ENet clients on a flat map
// (ground at z 60, one pit down to the bottom layer) under a clock the test
// moves: damage, refused hits, kills and respawns, block rules and their pace,
// reloads, restocks, names, chat and malformed input. The server is serviced
// on the test's thread, between the clients' pumps, so the clock moves only
// between two passes and every pass sees one time throughout.
#include "base/log.h"
#include "packets.h"
#include "raw_client.h"
#include "server.h"

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The server reads this through game_clock. Only start and advance write it, so no rule times out
// in game terms while a test waits for packets.
std::atomic<double> game_time{1000};
double game_clock() {
    return game_time;
}

// z grows downwards: the ground block is at 60, the bottom layer at 63, and GROUND - 1 = 59 is the
// first free cell above the ground.
constexpr int GROUND = 60;           // z of the ground's top
constexpr int PIT[2] = {103, 256};   // a column whose only block is the bottom one
constexpr float EYE = GROUND - 2.4f; // where players stand

// ---- a small client --------------------------------------------------------------

struct Client;
// Holds bare pointers that the constructor adds and the destructor removes, so a Client must stay
// at one address for life; the fixture keeps each in a unique_ptr.
std::vector<Client*> clients; // all are serviced while one waits, so none times out
// Null unless a test is running: start sets it once the server exists, and TearDown clears it
// before the server goes.
Server* serviced = nullptr;   // the server under test, one pass each time a client waits

// A client whose arrived packets wait in received, each with its id in the first byte. Any wait on
// one client also runs the server and is given every other client, so the others' queues fill
// meanwhile.
struct Client : QueuedClient {
    PacketStateData state{};
    // Numbers the sync markers, so an old echo still in received cannot satisfy a later sync.
    int syncs = 0;

    Client() { clients.push_back(this); }
    ~Client() { clients.erase(std::find(clients.begin(), clients.end(), this)); }
    // The timeout does not touch game time: however many passes this takes, the game clock stays
    // where the test put it.
    bool wait(const std::function<bool()>& done, int timeout_ms = 5000) {
        // A pass of the server before each look at what has arrived.
        auto serviced_done = [&] {
            if (serviced) server_service(serviced, 0);
            return done();
        };
        return queued_wait(this, clients, serviced_done, timeout_ms, 2);
    }
    // The next packet with this id, dropping those before it.
    template <typename P> bool take(uint8_t packet_id, P* p, int timeout_ms = 5000) {
        // Until a match arrives the queue is left alone. A match that fails to decode is removed
        // as well, and the wait goes on for another. Since earlier packets are lost, a chain of
        // takes also checks the order in which they were sent.
        return wait(
            [&] {
                for (size_t i = 0; i < received.size(); i++)
                    if (received[i][0] == packet_id) {
                        // Copied out first, because the erase below destroys the element it came
                        // from.
                        Bytes b = received[i];
                        received.erase(received.begin(), received.begin() + long(i) + 1);
                        return packet_decode(b.data() + 1, b.size() - 1, *p);
                    }
                return false;
            },
            timeout_ms);
    }
    // Looks only at what has already arrived and not been taken, without waiting. A count of 0
    // therefore proves something only after a sync.
    size_t count(uint8_t packet_id) const {
        return size_t(std::count_if(received.begin(), received.end(),
                                    [&](const Bytes& b) { return b[0] == packet_id; }));
    }
    // Returns once the server has handled everything sent before, and the timers
    // of the pass after: it echoes chat to the sender, in order. The first echo
    // can leave while its pass is still reading packets, before the timers; the
    // second comes from a later pass, so it follows whatever the timers sent.
    void sync() {
        // The echoes are read but left in received, so a test can still take what came before
        // them. The player id has to match too: each client numbers its own markers, so a team
        // mate's "sync 1" may be in the same queue. A failed ASSERT leaves only this function, and
        // the test goes on.
        for (int round = 0; round < 2; round++) {
            std::string marker = "sync " + std::to_string(++syncs);
            send_packet(PacketChatMessage{id, CHAT_TEAM, marker});
            ASSERT_TRUE(wait([&] {
                for (const Bytes& b : received) {
                    PacketChatMessage m;
                    if (b[0] == PACKET_CHAT_MESSAGE && packet_decode(b.data() + 1, b.size() - 1, m) &&
                        m.player_id == id && m.text == marker)
                        return true;
                }
                return false;
            }));
        }
    }
    // The server takes the trigger as held from a press until a release arrives, so a test that
    // moves the clock in between spends ammunition.
    void press(bool primary) { send_packet(PacketWeaponInput{id, uint8_t(primary ? BUTTON_PRIMARY : 0)}); }
    void hold(uint8_t tool) { send_packet(PacketSetTool{id, tool}); }
};

// Moves the game clock on once the server has handled everything sent so far,
// so each packet is judged at the time the test meant.
void advance(double seconds) {
    // Clients that are no longer connected would get no echo, so they are left out. The new time
    // is first seen by the server's next pass, so whatever falls due needs a sync, take or wait
    // before a test reads its result.
    for (Client* c : clients)
        if (c->connected) c->sync();
    game_time = game_time + seconds;
}

// Writes eight bytes for each of the 512 x 512 columns, x running fastest, 2,097,152 bytes in all;
// only the top differs between columns. Returns the path, and the caller removes the file.
std::string write_test_map() {
    Bytes vxl;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            uint8_t top = x == PIT[0] && y == PIT[1] ? 63 : GROUND;
            vxl.insert(vxl.end(), {0, top, top, 0, 40, 120, 60, 255});
        }
    // The process id keeps test processes that run side by side from overwriting each other's map.
    // Tests in one process reuse the name, as start removes the file each time.
    std::string path =
        (std::filesystem::temp_directory_path() / ("tarnwick_combat_" + std::to_string(getpid()) + ".vxl"))
            .string();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(vxl.data(), 1, vxl.size(), f);
    std::fclose(f);
    return path;
}

// Each test calls start first, then join or connect for its clients. Players are moved and read
// directly through the server's functions, while actions go over the network as packets, so a sync
// belongs between an action and reading its effect.
struct Combat : ::testing::Test {
    Server* server = nullptr;
    ServerOptions options;

    void start(int mode = SERVER_MODE_CTF) {
        // Port 0 leaves the choice to the system; connect asks server_port for the one in use.
        options.port = 0;
        options.mode = mode;
        options.map_path = write_test_map();
        options.clock = game_clock;
        // Set before the server is created, since the clock is shared by the whole process and an
        // earlier test has moved it.
        game_time = 1000; // whole and half seconds stay exact from here
        std::string error;
        server = server_create(options, &error);
        // Removed before the check below, so that a failed start leaves no file behind.
        std::filesystem::remove(options.map_path);
        ASSERT_NE(server, nullptr) << error;
        serviced = server;
    }
    void TearDown() override {
        // Cleared first, so that no wait can run a pass on a destroyed server. The clients are
        // locals of the test body and are already gone by now.
        serviced = nullptr;
        server_destroy(server);
    }

    // Stops once the server has sent its state and with it the player id; the client has no team
    // or name until join sends them. EXPECT is used because ASSERT cannot return from a function
    // with a result.
    std::unique_ptr<Client> connect() {
        auto c = std::make_unique<Client>();
        EXPECT_TRUE(raw_connect(server_port(server), &c->host, &c->peer));
        EXPECT_TRUE(c->take(PACKET_STATE_DATA, &c->state));
        c->id = c->state.player_id;
        return c;
    }
    std::unique_ptr<Client> join(int8_t team, uint8_t weapon, const char* name) {
        auto c = connect();
        PacketExistingPlayer j{c->id, team, weapon, TOOL_GUN, 0, {111, 111, 111}, {}};
        std::snprintf(j.name, sizeof j.name, "%s", name);
        c->send_packet(j);
        PacketCreatePlayer create{};
        // Players already in the game may be announced too, so creations with another id are
        // skipped. The take drops all that came before, so a new client's queue starts just after
        // its own creation.
        EXPECT_TRUE(
            c->wait([&] { return c->take(PACKET_CREATE_PLAYER, &create) && create.player_id == c->id; }));
        return c;
    }
    // Copies the server's own view of the player, not what the client was told. Packets still on
    // their way are not in it.
    ServerPlayer record(const Client& c) {
        ServerPlayer p;
        server_player(server, c.id, &p);
        return p;
    }
    void place(Client& c, float x, float y, float z = EYE) {
        const float pos[3] = {x, y, z};
        ASSERT_TRUE(server_move_player(server, c.id, pos));
        // The exact comparison holds because the same floats come back. z is not compared, since
        // players fall as the game clock runs.
        ASSERT_TRUE(c.wait([&] { return record(c).pos[0] == x && record(c).pos[1] == y; }));
    }
    void face(Client& c, float x, float y, float z) {
        c.send_packet(PacketOrientationData{{x, y, z}});
        // The direction must have reached the server before a later hit is judged against it.
        c.sync();
    }
    // Health the victim lost to one hit (the damage, or 0 when it was refused).
    int hit(Client& shooter, Client& victim, uint8_t type) {
        int before = record(victim).health;
        shooter.send_packet(PacketHit{victim.id, type});
        shooter.sync();
        return before - record(victim).health;
    }
    // Waits for the victim's respawn and puts it back where the test wants it.
    void respawn(Client& victim, float x, float y) {
        // Just past the 8 s that a dead player waits.
        advance(8.01);
        PacketCreatePlayer create{};
        ASSERT_TRUE(victim.wait(
            [&] { return victim.take(PACKET_CREATE_PLAYER, &create) && create.player_id == victim.id; }));
        place(victim, x, y);
    }
};

// ---- hits ------------------------------------------------------------------------------

TEST_F(Combat, EachWeaponAndBodyPartDoesItsDamage) {
    // Walks one table of hits against one victim, carrying its health from row to row, so that
    // both the plain damage and the kills it leads to are checked.
    start();
    auto rifle = join(0, WEAPON_RIFLE, "rifle"), smg = join(0, WEAPON_SMG, "smg"),
         shotgun = join(0, WEAPON_SHOTGUN, "shotgun"), victim = join(1, WEAPON_RIFLE, "victim");
    // All three stand on the same spot, so the source position in each PacketSetHp can be compared
    // with the same 100.5, 256.5.
    for (Client* c : {rifle.get(), smg.get(), shotgun.get()}) {
        place(*c, 100.5f, 256.5f);
        face(*c, 1, 0, 0);
    }
    // 20 blocks suits the guns; 2 blocks is within the spade's reach.
    const float far_x = 120.5f, near_x = 102.5f;
    place(*victim, far_x, 256.5f);
    struct Row {
        Client* shooter;
        uint8_t hit_type;
        int damage;
    } rows[] = {
        {rifle.get(), HIT_TORSO, 49},  {rifle.get(), HIT_HEAD, 100},  {rifle.get(), HIT_ARMS, 33},
        {rifle.get(), HIT_LEGS, 33},   {smg.get(), HIT_TORSO, 29},    {smg.get(), HIT_ARMS, 18},
        {smg.get(), HIT_HEAD, 75},     {smg.get(), HIT_LEGS, 18},     {shotgun.get(), HIT_TORSO, 27},
        {shotgun.get(), HIT_HEAD, 37}, {shotgun.get(), HIT_ARMS, 16}, {shotgun.get(), HIT_LEGS, 16},
        {rifle.get(), HIT_MELEE, 80},
    };
    // Follows the victim's health through the rows. After the rifle's head shot: 100, 67, 34, then
    // 5 after the SMG's torso hit, so the SMG's arm hit of 18 takes only 5 and kills. The table
    // gives one headshot, two plain weapon kills and, from the 31 left at the end, one melee kill.
    int health = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "weapon " << int(record(*row.shooter).weapon) << ", hit type " << int(row.hit_type));
        bool melee = row.hit_type == HIT_MELEE;
        if (melee) {
            row.shooter->hold(TOOL_SPADE);
            place(*victim, near_x, 256.5f);
        }
        advance(1.1); // past every weapon's interval
        row.shooter->press(true);
        // Whatever arrived earlier goes, so the health and kill packets taken below belong to this
        // row's hit.
        victim->received.clear();
        int expected = std::max(0, health - row.damage);
        EXPECT_EQ(hit(*row.shooter, *victim, row.hit_type), health - expected);
        // Without the release this shooter would go on firing as later rows move the clock, and
        // its clip would run down.
        row.shooter->press(false);
        PacketSetHp hp{};
        ASSERT_TRUE(victim->take(PACKET_SET_HP, &hp));
        EXPECT_EQ(hp.health, expected);
        EXPECT_EQ(hp.damage_type, DAMAGE_WEAPON);
        EXPECT_FLOAT_EQ(hp.source[0], 100.5f);
        EXPECT_FLOAT_EQ(hp.source[1], 256.5f);
        health = expected;
        if (health == 0) {
            PacketKillAction kill{};
            ASSERT_TRUE(victim->take(PACKET_KILL_ACTION, &kill));
            EXPECT_EQ(kill.killer_id, row.shooter->id);
            EXPECT_EQ(kill.kill_type, melee                      ? KILL_MELEE
                                      : row.hit_type == HIT_HEAD ? KILL_HEADSHOT
                                                                 : KILL_WEAPON);
            respawn(*victim, melee ? near_x : far_x, 256.5f);
            health = 100;
        }
    }
}

// Each refusal is set up so that one condition fails and the rest hold. The clock does not move
// until the rate is tested, so the order of the lines matters.
TEST_F(Combat, HitsNeedAFiringShooterFacingATargetInRangeAtTheWeaponsRate) {
    start();
    auto a = join(0, WEAPON_RIFLE, "a"), mate = join(0, WEAPON_RIFLE, "mate"), v = join(1, WEAPON_RIFLE, "v");
    place(*a, 100.5f, 256.5f);
    face(*a, 1, 0, 0);
    place(*mate, 110.5f, 256.5f);
    place(*v, 120.5f, 256.5f);

    EXPECT_EQ(hit(*a, *v, HIT_TORSO), 0) << "no fire press seen";
    a->press(true);
    EXPECT_EQ(hit(*a, *mate, HIT_TORSO), 0) << "no damage to a team mate";
    EXPECT_EQ(mate->count(PACKET_SET_HP), 0u);
    EXPECT_EQ(hit(*a, *v, 7), 0) << "no such hit type";
    // The shooter looks along +x from 100.5, so 80.5 is behind it.
    place(*v, 80.5f, 256.5f);
    EXPECT_EQ(hit(*a, *v, HIT_TORSO), 0) << "behind the shooter";
    place(*v, 120.5f, 262.5f);
    EXPECT_EQ(hit(*a, *v, HIT_TORSO), 0) << "6 blocks off the aim line";
    // 239.0 - 100.5 = 138.5 is refused here and 238.0 - 100.5 = 137.5 is accepted further down,
    // which puts the range limit between the two.
    place(*v, 239.0f, 256.5f);
    EXPECT_EQ(hit(*a, *v, HIT_TORSO), 0) << "138.5 blocks away";
    place(*v, 120.5f, 260.5f);
    // This is still the same instant as the refusals above, so a refused hit does not use up the
    // weapon's interval.
    EXPECT_EQ(hit(*a, *v, HIT_TORSO), 49) << "4 blocks off the aim line";

    // The rifle fires every 0.5 s; hits may come 20 % sooner, no more.
    EXPECT_EQ(hit(*a, *v, HIT_TORSO), 0);
    // The limit is 0.5 x 0.8 = 0.4 s. At 0.39 s the hit is refused; another 0.011 s makes 0.401 s
    // and it counts.
    advance(0.39);
    EXPECT_EQ(hit(*a, *v, HIT_TORSO), 0);
    advance(0.011);
    place(*v, 238.0f, 256.5f);
    EXPECT_EQ(hit(*a, *v, HIT_LEGS), 33) << "137.5 blocks away";

    // Once the clip is counted empty, the trigger held does not hit.
    advance(10);
    a->sync();
    EXPECT_EQ(record(*a).ammo_clip, 0);
    EXPECT_EQ(hit(*a, *v, HIT_LEGS), 0);

    // The spade reaches 3 blocks on every axis.
    a->press(false);
    a->hold(TOOL_SPADE);
    place(*v, 104.0f, 256.5f);
    a->press(true);
    EXPECT_EQ(hit(*a, *v, HIT_MELEE), 0) << "3.5 blocks away";
    // 3 blocks off, standing on the ground (players fall as the game clock runs), past the spade's interval.
    place(*v, 103.0f, 256.5f);
    // The clock has to move for two reasons: the player drops to the ground, and the swing refused
    // above can no longer count as too recent.
    advance(1);
    // The spade does 80, but the loss is capped at the 18 that remained.
    EXPECT_EQ(hit(*a, *v, HIT_MELEE), 18) << "what was left: 100 - 49 - 33";
}

TEST_F(Combat, AShotgunBlastHitsWithEightPelletsAtMost) {
    start();
    auto a = join(0, WEAPON_SHOTGUN, "a"), v = join(1, WEAPON_RIFLE, "v"), w = join(1, WEAPON_RIFLE, "w");
    place(*a, 100.5f, 256.5f);
    face(*a, 1, 0, 0);
    place(*v, 110.5f, 256.5f);
    place(*w, 112.5f, 256.5f);
    a->press(true);
    int total = 0;
    // Even pellets go to w and odd ones to v, so the limit is shown to hold for the blast and not
    // for each victim. Eight pellets cost each 4 x 16 = 64; w still has 36 when the ninth is
    // refused, so it is the count that stops it.
    for (int pellet = 0; pellet < 9; pellet++) total += hit(*a, pellet % 2 ? *v : *w, HIT_LEGS);
    EXPECT_EQ(total, 8 * 16);
    advance(1);
    EXPECT_EQ(hit(*a, *v, HIT_LEGS), 16) << "the next blast";
}

TEST_F(Combat, TappingTheTriggerFiresNoFasterThanHoldingIt) {
    start();
    auto a = join(0, WEAPON_RIFLE, "tapper");
    for (int tap = 0; tap < 3; tap++) {
        a->press(true);
        a->press(false);
    }
    a->sync();
    EXPECT_EQ(record(*a).ammo_clip, 9) << "three taps at once are one shot";
    // Short of the rifle's 0.5 s, so the press is taken but fires nothing yet. The next 0.11 s
    // makes 0.51 s, and the shot comes without a new press.
    advance(0.4);
    a->press(true);
    a->sync();
    EXPECT_EQ(record(*a).ammo_clip, 9) << "0.4 s after the shot";
    advance(0.11);
    a->sync();
    EXPECT_EQ(record(*a).ammo_clip, 8) << "the held trigger fires once the rifle is ready";
}

TEST_F(Combat, AKillScoresForTheKillerAndTheVictimRespawnsAfterEightSeconds) {
    start();
    auto a = join(0, WEAPON_RIFLE, "a"), v = join(1, WEAPON_RIFLE, "v");
    place(*a, 100.5f, 256.5f);
    face(*a, 1, 0, 0);
    place(*v, 130.5f, 256.5f);
    a->press(true);
    EXPECT_EQ(hit(*a, *v, HIT_HEAD), 100);
    PacketSetHp hp{};
    ASSERT_TRUE(v->take(PACKET_SET_HP, &hp));
    EXPECT_EQ(hp.health, 0);
    for (Client* c : {a.get(), v.get()}) {
        PacketKillAction kill{};
        ASSERT_TRUE(c->take(PACKET_KILL_ACTION, &kill));
        EXPECT_EQ(kill.victim_id, v->id);
        EXPECT_EQ(kill.killer_id, a->id);
        EXPECT_EQ(kill.kill_type, KILL_HEADSHOT);
        EXPECT_EQ(kill.respawn_seconds, 8);
    }
    EXPECT_EQ(record(*a).kills, 1u);
    EXPECT_EQ(record(*v).kills, 0u);
    EXPECT_FALSE(record(*v).alive);
    // Enough for the rifle to be ready again, so the refusal below comes from the victim being
    // dead and not from the rate of fire.
    advance(0.5);
    EXPECT_EQ(hit(*a, *v, HIT_HEAD), 0) << "the dead take no damage";
    v->hold(TOOL_BLOCK);
    // On the ground and next to where the victim stood, so a living player could build here.
    v->send_packet(PacketBlockAction{v->id, BLOCK_BUILD, {131, 256, GROUND - 1}});
    // 0.5 + 7.4 = 7.9 s since the kill; the 0.2 s further down makes it 8.1 s and brings the
    // respawn.
    advance(7.4);
    v->sync();
    EXPECT_FALSE(record(*v).alive) << "7.9 s after the kill";
    EXPECT_FALSE(server_map_block(server, 131, 256, GROUND - 1)) << "the dead do not build";
    advance(0.2);
    PacketCreatePlayer create{};
    // Taking the kill above also dropped the creation from v's joining, so this one is the
    // respawn.
    ASSERT_TRUE(a->take(PACKET_CREATE_PLAYER, &create));
    EXPECT_EQ(create.player_id, v->id);
    ServerPlayer back = record(*v);
    EXPECT_TRUE(back.alive);
    EXPECT_EQ(back.health, 100);
    EXPECT_EQ(back.ammo_clip, 10);
    EXPECT_EQ(back.ammo_reserve, 50);
    EXPECT_EQ(back.grenades, 3);
    EXPECT_EQ(back.blocks, 50);
}

TEST_F(Combat, AWeaponChangeIsAnnouncedToTheOthersAndRespawnsWithItsAmmunition) {
    start();
    auto a = join(0, WEAPON_RIFLE, "a"), b = join(1, WEAPON_RIFLE, "b");
    a->send_packet(PacketChangeWeapon{a->id, WEAPON_SMG});
    PacketKillAction kill{};
    // The three takes below also fix the order: death, then the new weapon, then the respawn. A
    // packet sent earlier than this would be dropped by the take before it and never found.
    ASSERT_TRUE(b->take(PACKET_KILL_ACTION, &kill));
    EXPECT_EQ(kill.kill_type, KILL_WEAPON_CHANGE);
    PacketChangeWeapon change{};
    ASSERT_TRUE(b->take(PACKET_CHANGE_WEAPON, &change));
    EXPECT_EQ(change.player_id, a->id);
    EXPECT_EQ(change.weapon, WEAPON_SMG);
    advance(8.01);
    PacketCreatePlayer create{};
    ASSERT_TRUE(b->take(PACKET_CREATE_PLAYER, &create));
    EXPECT_EQ(create.weapon, WEAPON_SMG);
    EXPECT_EQ(record(*a).ammo_clip, 30);
    EXPECT_EQ(record(*a).ammo_reserve, 120);
    EXPECT_EQ(record(*a).kills, 0u) << "no score for leaving the game";
    // Makes sure that anything sent to the changer has arrived before the count of 0 is trusted.
    a->sync();
    EXPECT_EQ(a->count(PACKET_CHANGE_WEAPON), 0u) << "the changer is not told about itself";
}

// ---- blocks ----------------------------------------------------------------------------

TEST_F(Combat, BlocksNeedReachASolidNeighbourALayerAboveTheLowestTwoAndStock) {
    start();
    auto a = join(0, WEAPON_RIFLE, "builder"), b = join(1, WEAPON_RIFLE, "watcher");
    place(*a, 100.5f, 256.5f);
    a->hold(TOOL_BLOCK);
    const int z = GROUND - 1;
    struct Case {
        const char* what;
        int32_t cell[3];
        bool built;
    } cases[] = {
        {"floating in the air", {102, 256, z - 3}, false},
        {"7 blocks away", {107, 256, z}, false},
        {"on the layer above the bottom, in the pit", {PIT[0], PIT[1], 62}, false},
        {"outside the map", {-1, 256, z}, false},
        {"onto the ground, 5 blocks away", {105, 256, z}, true},
        {"onto the block before", {105, 256, z - 1}, true},
    };
    for (const Case& c : cases) {
        // Longer than the 0.1 s between block changes, so no case is refused for its pace.
        advance(0.11);
        a->send_packet(PacketBlockAction{a->id, BLOCK_BUILD, {c.cell[0], c.cell[1], c.cell[2]}});
        a->sync();
        EXPECT_EQ(server_map_block(server, c.cell[0], c.cell[1], c.cell[2]), c.built) << c.what;
    }
    // 50 at the start less the two that were built; refused builds cost nothing.
    EXPECT_EQ(record(*a).blocks, 48);
    b->sync();
    EXPECT_EQ(b->count(PACKET_BLOCK_ACTION), 2u);

    // Digging gives a block back; the two lowest layers stay.
    a->hold(TOOL_SPADE);
    advance(0.11);
    a->send_packet(PacketBlockAction{a->id, BLOCK_DESTROY, {100, 256, 62}});
    advance(0.11);
    a->send_packet(PacketBlockAction{a->id, BLOCK_DESTROY, {101, 256, GROUND}});
    a->sync();
    EXPECT_TRUE(server_map_block(server, 100, 256, 62));
    EXPECT_FALSE(server_map_block(server, 101, 256, GROUND));
    EXPECT_EQ(record(*a).blocks, 49);
    // The spade's dig takes the blocks above and below, and gives nothing back.
    advance(0.11);
    // Aimed at 61, the dig covers 60 to 62, but 62 is one of the two lowest layers and stays.
    a->send_packet(PacketBlockAction{a->id, BLOCK_SPADE_DESTROY, {98, 256, 61}});
    a->sync();
    EXPECT_FALSE(server_map_block(server, 98, 256, 60));
    EXPECT_FALSE(server_map_block(server, 98, 256, 61));
    EXPECT_TRUE(server_map_block(server, 98, 256, 62));
    EXPECT_EQ(record(*a).blocks, 49);

    // Lines cost a block a cell; the last blocks go to a line that fits them.
    a->hold(TOOL_BLOCK);
    const int32_t line_y[] = {252, 253, 254, 255};
    for (int32_t y : line_y) { // 4 lines of 11 cells: 49 - 44 = 5 left
        advance(0.11);
        a->send_packet(PacketBlockLine{a->id, {95, y, z}, {105, y, z}});
    }
    advance(0.11);
    // A line is built whole or not at all: 6 cells with 5 blocks in stock change nothing and cost
    // nothing, so the 5 are still there for the next line.
    a->send_packet(PacketBlockLine{a->id, {95, 258, z}, {100, 258, z}}); // 6 cells
    advance(0.11);
    a->send_packet(PacketBlockLine{a->id, {95, 259, z}, {99, 259, z}}); // 5 cells
    advance(0.11);
    a->send_packet(PacketBlockAction{a->id, BLOCK_BUILD, {100, 260, z}});
    a->sync();
    for (int32_t y : line_y)
        for (int x = 95; x <= 105; x++) EXPECT_TRUE(server_map_block(server, x, y, z)) << x << " " << y;
    EXPECT_FALSE(server_map_block(server, 95, 258, z)) << "a line of 6 with 5 blocks";
    EXPECT_TRUE(server_map_block(server, 99, 259, z));
    EXPECT_FALSE(server_map_block(server, 100, 260, z)) << "no blocks left";
    EXPECT_EQ(record(*a).blocks, 0);
    // b saw every change the server made, and only those.
    b->sync();
    // Two builds, one dig and one spade dig make 4; four lines of 11 cells and the one of 5 make
    // 5. Nothing was taken from b's queue, so the counts run from the start of the test.
    EXPECT_EQ(b->count(PACKET_BLOCK_ACTION), 4u);
    EXPECT_EQ(b->count(PACKET_BLOCK_LINE), 5u);
}

TEST_F(Combat, BlockChangesKeepTheirPaceByTool) {
    start();
    auto rifle = join(0, WEAPON_RIFLE, "rifle"), smg = join(0, WEAPON_SMG, "smg"),
         shotgun = join(0, WEAPON_SHOTGUN, "shotgun");
    struct Row {
        Client* c;
        uint8_t tool;
        double interval;
    } rows[] = {
        {rifle.get(), TOOL_SPADE, 0.1}, {rifle.get(), TOOL_GUN, 0.2},     {smg.get(), TOOL_GUN, 0.05},
        {shotgun.get(), TOOL_GUN, 0.3}, {shotgun.get(), TOOL_BLOCK, 0.1},
    };
    int32_t x = 150;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "tool " << int(row.tool) << ", every " << row.interval << " s");
        place(*row.c, float(x) + 0.5f, 256.5f);
        row.c->hold(row.tool);
        row.c->press(row.tool == TOOL_GUN); // a gun breaks blocks by firing at them
        uint8_t action = row.tool == TOOL_BLOCK ? BLOCK_BUILD : BLOCK_DESTROY;
        int32_t z = action == BLOCK_BUILD ? GROUND - 1 : GROUND;
        // Three cells: at once, too soon after the first, and just in time.
        const double after[3] = {1, row.interval * 0.9, row.interval * 0.1 + 0.001};
        for (int i = 0; i < 3; i++) {
            advance(after[i]);
            row.c->send_packet(PacketBlockAction{row.c->id, action, {x + i, 256, z}});
        }
        row.c->sync();
        const bool changed[3] = {true, false, true};
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(server_map_block(server, x + i, 256, z), changed[i] == (action == BLOCK_BUILD)) << i;
        // Gives each row untouched cells, since the digs and builds of the last row remain.
        x += 10;
    }
    // A gun that does not fire breaks nothing.
    rifle->hold(TOOL_GUN);
    rifle->press(false);
    advance(1);
    rifle->send_packet(PacketBlockAction{rifle->id, BLOCK_DESTROY, {x, 256, GROUND}});
    rifle->sync();
    EXPECT_TRUE(server_map_block(server, x, 256, GROUND));
}

TEST_F(Combat, TenBlockChangesTooFastInAMinuteAreKicked) {
    start();
    auto a = join(0, WEAPON_RIFLE, "hasty");
    place(*a, 100.5f, 256.5f);
    a->hold(TOOL_SPADE);
    int cell = 0; // ground cells within reach, each dug once
    auto dig = [&] {
        // Runs through x 96 to 105, then the next y. The 24 digs of this test stay within y 252 to
        // 254, and the number moves on even for a refused dig, so no cell is tried twice.
        a->send_packet(PacketBlockAction{a->id, BLOCK_DESTROY, {96 + cell % 10, 252 + cell / 10, GROUND}});
        cell++;
    };
    auto dig_twice = [&] { // the second comes too soon
        // Past the spade's 0.1 s, so the first dig counts. The second falls at the same instant
        // and is the one offence of the pair.
        advance(0.2);
        dig();
        dig();
    };
    for (int i = 0; i < 2; i++) dig_twice();
    // If these two still counted, the nine below would bring the total to 11 and the kick would
    // come too early.
    advance(61); // those two are forgotten
    for (int i = 0; i < 9; i++) dig_twice();
    a->sync();
    EXPECT_FALSE(a->disconnected) << "nine in the last minute";
    dig_twice();
    PacketChatMessage reason;
    ASSERT_TRUE(a->take(PACKET_CHAT_MESSAGE, &reason));
    // The queue still holds echoes of a's own sync messages. They are skipped until the message
    // with player id 255, which carries the reason.
    while (reason.player_id != 255 && a->take(PACKET_CHAT_MESSAGE, &reason)) {
    }
    EXPECT_EQ(reason.text, "Rapid hack detected");
    ASSERT_TRUE(a->wait([&] { return a->disconnected; }));
    EXPECT_EQ(a->disconnect_data, DISCONNECT_KICKED);
}

// ---- ammunition and supplies ---------------------------------------------------------

TEST_F(Combat, ReloadsAnswerWithTheCountsTheServerKept) {
    start();
    auto rifle = join(0, WEAPON_RIFLE, "rifle"), shotgun = join(1, WEAPON_SHOTGUN, "shotgun");
    // Held for 1 s, the rifle fires at 0, 0.5 and 1 s; the shotgun held for 2 s three times too.
    rifle->press(true);
    shotgun->press(true);
    rifle->sync();
    advance(1);
    // Sent while the clock stands at 1 s, so the shot due at that moment still counts: 10 - 3 = 7
    // rounds left.
    rifle->press(false);
    rifle->sync();
    advance(1);
    shotgun->press(false);
    shotgun->sync();
    EXPECT_EQ(record(*rifle).ammo_clip, 7);
    EXPECT_EQ(record(*shotgun).ammo_clip, 3);

    rifle->send_packet(PacketWeaponReload{rifle->id, 7, 50});
    shotgun->send_packet(PacketWeaponReload{shotgun->id, 3, 48});
    PacketWeaponReload seen{};
    ASSERT_TRUE(shotgun->take(PACKET_WEAPON_RELOAD, &seen)) << "the others hear a reload start";
    EXPECT_EQ(seen.player_id, rifle->id);
    rifle->sync();
    shotgun->sync();
    // Both queues start empty, so the counts in the loop include only what the reloads send from
    // here on.
    rifle->received.clear();
    shotgun->received.clear();
    PacketWeaponReload r{};
    // Clip and reserve after each shell: one moves over at a time, from 3 and 48 until the clip
    // holds 6.
    const uint8_t shells[3][2] = {{4, 47}, {5, 46}, {6, 45}};
    for (int step = 0; step < 5; step++) { // 0.5 s each
        advance(0.5);
        rifle->sync();
        shotgun->sync();
        if (step < 3) {
            ASSERT_TRUE(shotgun->take(PACKET_WEAPON_RELOAD, &r)) << step;
            EXPECT_EQ(r.clip, shells[step][0]);
            EXPECT_EQ(r.reserve, shells[step][1]);
        }
        EXPECT_EQ(shotgun->count(PACKET_WEAPON_RELOAD), 0u) << "one shell each 0.5 s, up to 6";
        EXPECT_EQ(rifle->count(PACKET_WEAPON_RELOAD), step < 4 ? 0u : 1u) << "the rifle is done at 2.5 s";
    }
    ASSERT_TRUE(rifle->take(PACKET_WEAPON_RELOAD, &r));
    EXPECT_EQ(r.clip, 10);
    // Only the 3 missing rounds are taken from the reserve: 50 - 3 = 47.
    EXPECT_EQ(r.reserve, 47);

    // A full magazine does not reload.
    rifle->send_packet(PacketWeaponReload{rifle->id, 10, 47});
    // Longer than the 2.5 s a rifle reload takes, so an answer would have arrived by now.
    advance(3);
    rifle->sync();
    EXPECT_EQ(rifle->count(PACKET_WEAPON_RELOAD), 0u);
}

TEST_F(Combat, RestocksComeEveryTwentySecondsAtTheOwnBase) {
    start();
    auto a = join(0, WEAPON_RIFLE, "a"), foe = join(1, WEAPON_RIFLE, "foe");
    const float* base = a->state.base[0];
    const float* foe_base = a->state.base[1];
    // Spend a block and take a hit, then wait at the other team's base.
    place(*a, 100.5f, 256.5f);
    a->hold(TOOL_BLOCK);
    a->send_packet(PacketBlockAction{a->id, BLOCK_BUILD, {101, 256, GROUND - 1}});
    place(*foe, 110.5f, 256.5f);
    face(*foe, -1, 0, 0);
    foe->press(true);
    EXPECT_EQ(hit(*foe, *a, HIT_TORSO), 49);
    foe->press(false);
    // 25 s is more than the 20 s between restocks, so only the place can be the reason that none
    // comes.
    place(*a, foe_base[0], foe_base[1], foe_base[2] - 2);
    advance(25);
    a->sync();
    EXPECT_EQ(a->count(PACKET_RESTOCK), 0u) << "not at the other team's base";
    // 2.5 blocks off on both axes still counts as being at the base.
    place(*a, base[0] + 2.5f, base[1] - 2.5f, base[2] - 2);
    PacketRestock restock{};
    ASSERT_TRUE(a->take(PACKET_RESTOCK, &restock));
    EXPECT_EQ(restock.player_id, a->id);
    ServerPlayer p = record(*a);
    EXPECT_EQ(p.health, 100);
    EXPECT_EQ(p.blocks, 50);
    EXPECT_EQ(p.grenades, 3);
    EXPECT_EQ(p.ammo_reserve, 50);

    // The next one waits 20 s, however much is missing.
    place(*a, 100.5f, 256.5f);
    advance(1);
    foe->press(true);
    EXPECT_EQ(hit(*foe, *a, HIT_TORSO), 49);
    place(*a, base[0], base[1], base[2] - 2);
    // 1 + 18.9 = 19.9 s since the last restock, so none is due; 0.2 s more makes 20.1 s. The
    // player is at the base throughout, so only the time decides.
    advance(18.9);
    a->sync();
    EXPECT_EQ(a->count(PACKET_RESTOCK), 0u);
    advance(0.2);
    ASSERT_TRUE(a->take(PACKET_RESTOCK, &restock));
    EXPECT_EQ(record(*a).health, 100);
}

TEST_F(Combat, TerritoriesRestockWhoeverStandsInThem) {
    start(SERVER_MODE_TC);
    auto a = join(1, WEAPON_SMG, "a");
    ASSERT_GE(a->state.territory_count, 1);
    const float* t = a->state.territories[0].pos; // held by the other team
    place(*a, t[0] + 5, t[1]);
    a->hold(TOOL_BLOCK);
    // Spends one block, 50 to 49, so that the restock has something to fill and its effect shows
    // in the record.
    a->send_packet(PacketBlockAction{a->id, BLOCK_BUILD, {int32_t(t[0]) + 6, int32_t(t[1]), GROUND - 1}});
    advance(21);
    a->sync();
    EXPECT_EQ(record(*a).blocks, 49);
    EXPECT_EQ(a->count(PACKET_RESTOCK), 0u) << "5 blocks from the territory";
    place(*a, t[0] + 1, t[1] - 1, t[2] - 2);
    PacketRestock restock{};
    ASSERT_TRUE(a->take(PACKET_RESTOCK, &restock));
    EXPECT_EQ(record(*a).blocks, 50);
}

// ---- names, chat, bad input ------------------------------------------------------------

TEST_F(Combat, LongNamesAreRefusedAndTakenNamesNumbered) {
    start();
    auto first = join(0, WEAPON_RIFLE, "alice");
    auto second = join(1, WEAPON_RIFLE, "ALICE");
    auto third = join(0, WEAPON_RIFLE, "alice");
    auto fifteen = join(0, WEAPON_RIFLE, "fifteen-chars-x");
    auto again = join(0, WEAPON_RIFLE, "fifteen-chars-x");
    EXPECT_STREQ(record(*first).name, "alice");
    // Names are compared without regard to case, but each keeps its own spelling. The third player
    // gets 2, as "alice1" is already taken by "ALICE1".
    EXPECT_STREQ(record(*second).name, "ALICE1");
    EXPECT_STREQ(record(*third).name, "alice2");
    EXPECT_STREQ(record(*fifteen).name, "fifteen-chars-x");
    // The name already has the full 15 characters, so the number replaces the last one and is not
    // added after it.
    EXPECT_STREQ(record(*again).name, "fifteen-chars-1");

    auto c = connect();
    PacketExistingPlayer j{c->id, 0, WEAPON_RIFLE, TOOL_GUN, 0, {1, 2, 3}, "sixteen-chars-xy"};
    c->send_packet(j);
    ASSERT_TRUE(c->wait([&] { return c->disconnected; }));
    EXPECT_EQ(c->disconnect_data, DISCONNECT_INVALID_NAME);
    first->sync();
    // Those of the four who joined after it; its own creation was taken by join.
    EXPECT_EQ(first->count(PACKET_CREATE_PLAYER), 4u) << "the refused player never spawned";

    first->send_packet(PacketChatMessage{first->id, CHAT_ALL, std::string(100, 'a') + std::string(100, 'b')});
    PacketChatMessage line;
    ASSERT_TRUE(second->take(PACKET_CHAT_MESSAGE, &line));
    // 200 characters are cut to 108. This is the first chat in second's queue, because first's
    // sync markers go to its own team only and second has sent none.
    EXPECT_EQ(line.text, std::string(100, 'a') + std::string(8, 'b'));
}

TEST_F(Combat, MalformedInputIsDroppedAndLoggedOncePerClient) {
    start();
    auto a = join(0, WEAPON_RIFLE, "noisy"), b = join(1, WEAPON_RIFLE, "quiet");
    place(*a, 100.5f, 256.5f);
    face(*a, 1, 0, 0);
    place(*b, 110.5f, 256.5f);
    FILE* log = std::tmpfile();
    // The server's log goes to a temporary file while the bad packets are handled, so the warnings
    // can be counted afterwards.
    log_console = log;
    Bytes before = server_map_vxl(server);
    const std::vector<Bytes> bad = {
        {PACKET_HIT, b->id},                   // short
        {PACKET_HIT, b->id, 9},                // no such hit type
        {PACKET_BLOCK_ACTION, a->id, 0, 1, 2}, // short
        {PACKET_BLOCK_LINE, a->id, 1, 2},      // short
        {PACKET_WEAPON_RELOAD, a->id},         // short
        {PACKET_HANDSHAKE_RETURN, 1, 2},       // no reader on the server
        {200},
    };
    for (const Bytes& p : bad) a->send(p);
    // This and the hit below are well formed but not allowed, so they test the game rules and not
    // the decoding.
    a->send_packet(PacketBlockAction{a->id, BLOCK_GRENADE_DESTROY, {101, 256, GROUND}});
    a->send_packet(PacketHit{b->id, HIT_HEAD}); // not firing
    a->sync();
    // Shows that the single warning is kept per client: a's warning must not silence b's.
    b->send(bad[0]);
    b->sync();
    std::fflush(log);
    // Taken back before the file is closed, so that the log never writes to a closed file.
    log_console = nullptr;
    std::rewind(log);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, log)) > 0;) text.append(buffer, n);
    std::fclose(log);
    auto warnings = [&](const std::string& who) {
        size_t count = 0;
        for (size_t at = text.find(who); at != std::string::npos; at = text.find(who, at + 1)) count++;
        return count;
    };
    // Seven malformed packets from a give one line. The name in brackets tells the two clients
    // apart.
    EXPECT_EQ(warnings("(noisy): dropped"), 1u) << text;
    EXPECT_EQ(warnings("(quiet): dropped"), 1u) << text;
    EXPECT_TRUE(server_map_vxl(server) == before);
    EXPECT_EQ(record(*b).health, 100);
    EXPECT_TRUE(record(*a).connected && record(*a).alive);
}

} // namespace
