// Bot players. Sections:
//   1. records
//   2. sending
//   3. what the server sends: the map, players, block changes, chat
//   4. playing: the tool cycle, blocks, the gun, movement, chat
//   5. the service loop and the public interface
#include "bots.h"

#include "mapgen.h"
#include "packets.h"
#include "raw_client.h"
#include "server_combat.h"
#include "server_map.h"

#include <enet/enet.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <poll.h>

// ---- 1. records ----------------------------------------------------------------

namespace {

constexpr double PHASE_SECONDS = 4;      // each tool in turn: block, gun, spade
constexpr double BLOCK_MARGIN = 0.04;    // over the server's block interval, for delivery jitter
constexpr double INPUT_SECONDS = 0.1;    // orientation and input, as often as a frame would change them
constexpr double POSITION_SECONDS = 0.8; // the server takes a position no sooner than 0.7 s after the last
constexpr double CHAT_SECONDS = 1;
constexpr double WALK_SECONDS = 0.5;        // forward, then back, so the bot stays where it is
constexpr float BUILD_REACH = 5;            // under the server's 6 on every axis, for a walk of 0.1 s
constexpr size_t MAX_MAP_BYTES = 64u << 20; // an inflated 512 x 512 x 64 map is far smaller

struct Player {
    int8_t team = -1;
    bool alive = false;
    uint8_t color[3] = {111, 111, 111};
    float pos[3] = {};
};

struct Bot {
    int index = 0;
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false;
    bool ready = false; // has the map and the game state
    bool gone = false;  // the connection ended
    std::vector<uint8_t> zlib;
    ServerMap map;
    int id = -1;
    Player players[256];
    // This life.
    uint8_t tool = TOOL_GUN;
    uint8_t blocks = COMBAT_BLOCKS;
    bool firing = false;
    uint8_t clip = 0;          // rounds in the magazine, as the server counts them
    uint8_t clip_at_press = 0; // when the trigger went down
    double fire_start = 0;
    double gun_ready = 0;
    float pos[3] = {};
    std::vector<std::array<int32_t, 3>> built; // cells of ours to take down again
    int phase = -1;
    int step = 0; // block actions of this phase
    uint8_t keys = 0;
    double next_block = 0, next_input = 0, next_position = 0, next_chat = 0, next_hit = 0;
    // Bookkeeping.
    int chat_line = 0;
    int last_line[256];
    double last_update = -1;
    double next_sample = 0;
};

double seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

struct Bots {
    std::vector<Bot> bots;
    int port = 0;
    double started = 0;
    BotReport report;
    std::vector<uint8_t> inflated; // scratch for the map transfers
    libdeflate_decompressor* inflater = nullptr;
};

namespace {

// ---- 2. sending ------------------------------------------------------------------

template <typename P> void send(Bot& bot, const P& packet) {
    if (!bot.connected || bot.gone) return;
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    if (p && enet_peer_send(bot.peer, 0, p) < 0) enet_packet_destroy(p);
}

uint8_t own_id(const Bot& bot) {
    return uint8_t(bot.id);
}

// Rifles, SMGs and shotguns in turn, a pair of bots (one on each team) for each.
uint8_t weapon_id(const Bot& bot) {
    return uint8_t(bot.index / 2 % 3);
}
const CombatWeapon& weapon(const Bot& bot) {
    return COMBAT_WEAPONS[weapon_id(bot)];
}

// ---- 3. what the server sends --------------------------------------------------------

uint32_t store_color(const uint8_t c[3]) {
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

bool load_map(Bots* all, Bot& bot) {
    server_map_release(&bot.map);
    bool loaded = raw_load_map(all->inflater, bot.zlib, &all->inflated, &bot.map.vxl);
    bot.zlib = {};
    return loaded;
}

void on_state(Bots* all, Bot& bot, const uint8_t* d, size_t n) {
    PacketStateData st;
    if (!packet_decode(d, n, st) || !load_map(all, bot)) {
        std::fprintf(stderr, "bot %d: the map or the game state did not arrive whole\n", bot.index);
        enet_peer_disconnect(bot.peer, 0);
        return;
    }
    bot.id = st.player_id;
    bot.ready = true;
    PacketExistingPlayer join{};
    join.player_id = own_id(bot);
    join.team = int8_t(bot.index % 2);
    join.weapon = weapon_id(bot);
    join.held_tool = TOOL_GUN;
    std::snprintf(join.name, sizeof join.name, "bot%d", bot.index);
    send(bot, join);
}

void apply_block_action(Bot& bot, const PacketBlockAction& a) {
    const int x = a.block[0], y = a.block[1], z = a.block[2];
    if (!server_map_inside(x, y, z)) return;
    if (a.action == BLOCK_BUILD)
        server_map_build(&bot.map, x, y, z, store_color(bot.players[a.player_id].color));
    else if (a.action == BLOCK_DESTROY)
        server_map_remove(&bot.map, x, y, z);
    else if (a.action == BLOCK_SPADE_DESTROY)
        server_map_dig(&bot.map, x, y, z);
    else if (a.action == BLOCK_GRENADE_DESTROY)
        server_map_blast(&bot.map, x, y, z);
}

// The cells of a line that are air and above the two lowest layers get the builder's colour.
void apply_block_line(Bot& bot, const PacketBlockLine& line) {
    int32_t cells[PROTOCOL_BLOCK_LINE_MAX][3];
    int count = protocol_block_line(line.start, line.end, cells);
    uint32_t color = store_color(bot.players[line.player_id].color);
    for (int i = 0; i < count; i++) {
        const int32_t* c = cells[i];
        if (!server_map_inside(c[0], c[1], c[2]) || c[2] >= int(MAP_DEPTH) - 2) continue;
        if (!server_map_solid(&bot.map, c[0], c[1], c[2]))
            server_map_build(&bot.map, c[0], c[1], c[2], color);
    }
}

// Lines read "bot N line K": K of each sender must follow the last one seen.
void on_chat(Bots* all, Bot& bot, const PacketChatMessage& chat) {
    if (chat.player_id == 255) {
        std::fprintf(stderr, "bot %d: the server says \"%s\"\n", bot.index, chat.text.c_str());
        return;
    }
    int sender = -1, line = -1;
    if (std::sscanf(chat.text.c_str(), "bot %d line %d", &sender, &line) != 2) return;
    all->report.chat_received++;
    int& last = bot.last_line[chat.player_id];
    if (last >= 0 && line != last + 1) all->report.chat_gaps++;
    last = line;
}

void on_create(Bot& bot, const PacketCreatePlayer& c) {
    Player& p = bot.players[c.player_id];
    p.team = c.team;
    p.alive = true;
    p.color[0] = p.color[1] = p.color[2] = 111;
    std::memcpy(p.pos, c.pos, sizeof p.pos);
    if (c.player_id != bot.id) return;
    std::memcpy(bot.pos, c.pos, sizeof bot.pos);
    bot.tool = TOOL_GUN;
    bot.clip = weapon(bot).magazine;
    bot.blocks = COMBAT_BLOCKS;
    bot.firing = false;
    bot.keys = 0;
    bot.built.clear();
    bot.phase = -1;
}

void on_world_update(Bots* all, Bot& bot, const uint8_t* d, size_t n, double now) {
    if (bot.last_update >= 0) all->report.update_intervals.push_back(now - bot.last_update);
    bot.last_update = now;
    PacketWorldUpdate u;
    if (!packet_decode(d, n, u)) return;
    for (size_t i = 0; i < u.entries.size(); i++) {
        size_t id = u.with_ids ? u.entries[i].player_id : i;
        if (id < 256) std::memcpy(bot.players[id].pos, u.entries[i].pos, sizeof bot.players[id].pos);
        // The server moves us from our input: where it has us is where we are.
        if (int(id) == bot.id) std::memcpy(bot.pos, u.entries[i].pos, sizeof bot.pos);
    }
}

void on_packet(Bots* all, Bot& bot, const uint8_t* data, size_t length, double now) {
    if (length == 0) return;
    const uint8_t* d = data + 1;
    size_t n = length - 1;
    switch (data[0]) {
    case PACKET_MAP_START: // the first map, or a new one: the bot joins again once it is here
        bot.zlib.clear();
        bot.ready = false;
        return;
    case PACKET_MAP_CHUNK:
        if (bot.zlib.size() + n <= MAX_MAP_BYTES) bot.zlib.insert(bot.zlib.end(), d, d + n);
        return;
    case PACKET_STATE_DATA:
        return on_state(all, bot, d, n);
    case PACKET_WORLD_UPDATE:
        return on_world_update(all, bot, d, n, now);
    case PACKET_VERSION_GET:
        return send(bot, PacketVersionSend{'B', 0, 1, 0, "load bot"});
    default:
        break;
    }
    if (!bot.ready) return;
    if (PacketBlockAction a; data[0] == PACKET_BLOCK_ACTION && packet_decode(d, n, a)) {
        all->report.block_changes_received++;
        apply_block_action(bot, a);
    } else if (PacketBlockLine l; data[0] == PACKET_BLOCK_LINE && packet_decode(d, n, l)) {
        all->report.block_changes_received++;
        apply_block_line(bot, l);
    } else if (PacketCreatePlayer c; data[0] == PACKET_CREATE_PLAYER && packet_decode(d, n, c)) {
        on_create(bot, c);
    } else if (PacketSetColor c; data[0] == PACKET_SET_COLOR && packet_decode(d, n, c)) {
        std::memcpy(bot.players[c.player_id].color, c.color, 3);
    } else if (PacketExistingPlayer e; data[0] == PACKET_EXISTING_PLAYER && packet_decode(d, n, e)) {
        bot.players[e.player_id].team = e.team;
        std::memcpy(bot.players[e.player_id].color, e.color, 3);
    } else if (PacketKillAction k; data[0] == PACKET_KILL_ACTION && packet_decode(d, n, k)) {
        all->report.kills_seen++;
        bot.players[k.victim_id].alive = false;
        if (k.victim_id == bot.id) bot.firing = false;
    } else if (PacketWeaponReload w; data[0] == PACKET_WEAPON_RELOAD && packet_decode(d, n, w)) {
        if (w.player_id == bot.id && !bot.firing) bot.clip = w.clip;
    } else if (PacketRestock r; data[0] == PACKET_RESTOCK && packet_decode(d, n, r)) {
        if (r.player_id == bot.id) bot.blocks = COMBAT_BLOCKS;
    } else if (PacketPositionData p; data[0] == PACKET_POSITION_DATA && packet_decode(d, n, p)) {
        std::memcpy(bot.pos, p.pos, sizeof bot.pos);
    } else if (PacketChatMessage c; data[0] == PACKET_CHAT_MESSAGE && packet_decode(d, n, c)) {
        on_chat(all, bot, c);
    } else if (PacketPlayerLeft l; data[0] == PACKET_PLAYER_LEFT && packet_decode(d, n, l)) {
        bot.players[l.player_id] = Player{};
    }
}

// ---- 4. playing ----------------------------------------------------------------------

bool alive(const Bot& bot) {
    return bot.ready && bot.id >= 0 && bot.players[bot.id].alive;
}

bool in_reach(const Bot& bot, const int32_t c[3], float reach) {
    for (int k = 0; k < 3; k++)
        if (std::fabs(bot.pos[k] - (float(c[k]) + 0.5f)) > reach) return false;
    return true;
}

// The air cell on top of a column beside the bot: the next place to build.
bool build_cell(const Bot& bot, int32_t out[3]) {
    static const int around[8][2] = {{2, 0}, {2, 1}, {3, 0}, {2, -1}, {-2, 0}, {-2, 1}, {-3, 0}, {-2, -1}};
    for (int k = 0; k < 8; k++) {
        const int* o = around[(bot.step + k) % 8];
        int x = int(bot.pos[0]) + o[0], y = int(bot.pos[1]) + o[1];
        int32_t c[3] = {x, y, server_map_ground(&bot.map, x, y) - 1};
        if (server_map_inside(c[0], c[1], c[2]) && c[2] < int(MAP_DEPTH) - 2 &&
            in_reach(bot, c, BUILD_REACH)) {
            std::memcpy(out, c, sizeof c);
            return true;
        }
    }
    return false;
}

double block_interval(const Bot& bot) {
    return bot.tool == TOOL_GUN ? weapon(bot).destroy_interval : 0.1;
}

void block_action(Bots* all, Bot& bot, uint8_t action, const int32_t c[3]) {
    send(bot, PacketBlockAction{own_id(bot), action, {c[0], c[1], c[2]}});
    all->report.block_changes_sent++;
    // Counted as the client counts them: a build takes a block, breaking one gives it back.
    if (action == BLOCK_BUILD) bot.blocks--;
    if (action == BLOCK_DESTROY) bot.blocks = std::min<uint8_t>(COMBAT_BLOCKS, bot.blocks + 1);
}

// The last-built of our blocks that still stands within reach.
// Those out of reach wait for the bot to come back; those gone already are forgotten.
bool take_down(Bot& bot, int32_t out[3]) {
    for (size_t i = bot.built.size(); i-- > 0;) {
        std::array<int32_t, 3> c = bot.built[i];
        bool solid = server_map_solid(&bot.map, c[0], c[1], c[2]);
        if (solid && !in_reach(bot, c.data(), BUILD_REACH)) continue;
        bot.built.erase(bot.built.begin() + long(i));
        if (!solid) continue;
        std::memcpy(out, c.data(), sizeof c);
        return true;
    }
    return false;
}

// Builds on the columns beside the bot, and now and then a line up a column.
void build(Bots* all, Bot& bot) {
    int32_t c[3];
    if (bot.blocks == 0 || !build_cell(bot, c)) return;
    if (bot.step % 5 == 4 && bot.blocks >= 3) {
        int32_t top[3] = {c[0], c[1], std::max(0, c[2] - 2)};
        if (in_reach(bot, top, BUILD_REACH)) {
            send(bot, PacketBlockLine{own_id(bot), {c[0], c[1], c[2]}, {top[0], top[1], top[2]}});
            all->report.block_changes_sent++;
            bot.blocks = uint8_t(bot.blocks - (c[2] - top[2] + 1));
            for (int32_t z = c[2]; z >= top[2]; z--) bot.built.push_back({c[0], c[1], z});
            return;
        }
    }
    block_action(all, bot, BLOCK_BUILD, c);
    bot.built.push_back({c[0], c[1], c[2]});
}

// Takes down what it built, top first (a destroy gives the block back), and
// now and then digs the ground with the spade's three-block blow.
void dig(Bots* all, Bot& bot) {
    int32_t c[3];
    if (bot.step % 10 == 9 && build_cell(bot, c)) {
        c[2] += 1; // the ground itself
        if (in_reach(bot, c, BUILD_REACH)) block_action(all, bot, BLOCK_SPADE_DESTROY, c);
    } else if (take_down(bot, c)) {
        block_action(all, bot, BLOCK_DESTROY, c);
    }
}

// An enemy the server would let us hit: within range horizontally.
int target_of(const Bot& bot) {
    for (int id = 0; id < 256; id++) {
        const Player& p = bot.players[id];
        if (id == bot.id || !p.alive || p.team < 0 || p.team == bot.players[bot.id].team) continue;
        float dx = p.pos[0] - bot.pos[0], dy = p.pos[1] - bot.pos[1];
        if (dx * dx + dy * dy < 120.0f * 120.0f) return id;
    }
    return -1;
}

// Lets the trigger go and asks for a reload, as a player does after a burst.
void release(Bot& bot) {
    send(bot, PacketWeaponInput{own_id(bot), 0});
    send(bot, PacketWeaponReload{own_id(bot), 0, 0});
    bot.firing = false;
}

// Rounds of the press under way that the gun has fired by now, the first on the press.
int rounds_fired(const Bot& bot, double now) {
    int due = int(std::floor((now - bot.fire_start) / weapon(bot).shot_interval)) + 1;
    return std::min(due, int(bot.clip_at_press));
}

// The gun held down while the clip lasts: shots on our blocks (or the ground
// beside us) and on any enemy in range, each within the flight of a round.
void shoot(Bots* all, Bot& bot, double now) {
    const CombatWeapon& w = weapon(bot);
    if (!bot.firing) {
        if (bot.clip == 0 || now < bot.gun_ready) return;
        send(bot, PacketWeaponInput{own_id(bot), BUTTON_PRIMARY});
        bot.firing = true;
        bot.fire_start = bot.next_hit = now;
        bot.clip_at_press = bot.clip;
    }
    int fired = rounds_fired(bot, now);
    bot.clip = uint8_t(bot.clip_at_press - fired);
    // A quarter of the interval to spare against the server's count of the rounds.
    if (now - (bot.fire_start + (fired - 1) * w.shot_interval) > 0.75 * w.shot_interval) {
        if (bot.clip == 0) release(bot);
        return;
    }
    int target = target_of(bot);
    if (target >= 0 && now >= bot.next_hit) {
        const float* t = bot.players[target].pos;
        float d[3] = {t[0] - bot.pos[0], t[1] - bot.pos[1], t[2] - bot.pos[2]};
        float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (length > 0.1f) send(bot, PacketOrientationData{{d[0] / length, d[1] / length, d[2] / length}});
        send(bot, PacketHit{uint8_t(target), HIT_TORSO});
        all->report.hits_sent++;
        bot.next_hit = now + w.shot_interval * 1.1;
    }
    if (now < bot.next_block) return;
    int32_t c[3];
    if (!take_down(bot, c)) {
        if (!build_cell(bot, c)) return;
        c[2] += 1;
    }
    block_action(all, bot, BLOCK_DESTROY, c);
    bot.next_block = now + block_interval(bot) + BLOCK_MARGIN;
}

// A new phase: the tool for it, the trigger let go, the colour for building.
void start_phase(Bot& bot, int phase, double now) {
    static const uint8_t tools[3] = {TOOL_BLOCK, TOOL_GUN, TOOL_SPADE};
    if (bot.firing) release(bot);
    bot.gun_ready = now + 0.5; // a gun taken in hand fires this much later
    bot.phase = phase;
    bot.step = 0;
    if (bot.tool != tools[phase]) {
        bot.tool = tools[phase];
        send(bot, PacketSetTool{own_id(bot), bot.tool});
    }
    if (bot.tool == TOOL_BLOCK) { // a colour of its own, a new shade each time
        uint8_t c[3] = {uint8_t(40 + bot.index * 6), uint8_t(200 - bot.index * 5),
                        uint8_t(90 + bot.chat_line * 7)};
        std::memcpy(bot.players[bot.id].color, c, 3);
        send(bot, PacketSetColor{own_id(bot), {c[0], c[1], c[2]}});
    }
}

// Walking forward and back on the spot, looking along x, the position told as
// often as the server takes it.
void move(Bots* all, Bot& bot, double now) {
    if (now >= bot.next_input) {
        uint8_t keys = int((now - all->started) / WALK_SECONDS) % 2 ? INPUT_BACKWARD : INPUT_FORWARD;
        if (keys != bot.keys) send(bot, PacketInputData{own_id(bot), keys});
        bot.keys = keys;
        if (!bot.firing) send(bot, PacketOrientationData{{bot.index % 2 ? -1.0f : 1.0f, 0, 0}});
        bot.next_input = now + INPUT_SECONDS;
    }
    if (now >= bot.next_position) {
        send(bot, PacketPositionData{{bot.pos[0], bot.pos[1], bot.pos[2]}});
        bot.next_position = now + POSITION_SECONDS;
    }
}

void chat(Bots* all, Bot& bot, double now) {
    if (now < bot.next_chat) return;
    char text[64];
    std::snprintf(text, sizeof text, "bot %d line %d", bot.index, bot.chat_line++);
    send(bot, PacketChatMessage{own_id(bot), CHAT_ALL, text});
    all->report.chat_sent++;
    bot.next_chat = now + CHAT_SECONDS;
}

void act(Bots* all, Bot& bot, double now) {
    if (!bot.ready || bot.gone || bot.id < 0) return;
    chat(all, bot, now);
    if (!alive(bot)) return;
    move(all, bot, now);
    int phase = int((now - all->started) / PHASE_SECONDS + bot.index * 0.37) % 3;
    if (phase != bot.phase) start_phase(bot, phase, now);
    if (bot.tool == TOOL_GUN) return shoot(all, bot, now);
    if (now < bot.next_block) return;
    if (bot.tool == TOOL_BLOCK)
        build(all, bot);
    else
        dig(all, bot);
    bot.step++;
    bot.next_block = now + block_interval(bot) + BLOCK_MARGIN;
}

// ---- 5. the service loop -------------------------------------------------------------

void on_event(Bots* all, Bot& bot, const ENetEvent& e, double now) {
    if (e.type == ENET_EVENT_TYPE_CONNECT) {
        bot.connected = true;
    } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
        if (!bot.gone) {
            all->report.disconnects++;
            if (all->report.first_disconnect.empty())
                all->report.first_disconnect =
                    "bot " + std::to_string(bot.index) + ": " + protocol_disconnect_reason(e.data);
        }
        bot.gone = true;
        bot.connected = false;
    } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
        on_packet(all, bot, e.packet->data, e.packet->dataLength, now);
        enet_packet_destroy(e.packet);
    }
}

// Waits up to wait_ms for traffic on any bot's socket, then handles all of it.
void service(Bots* all, int wait_ms) {
    std::vector<pollfd> fds;
    for (Bot& bot : all->bots) fds.push_back({bot.host->socket, POLLIN, 0});
    poll(fds.data(), fds.size(), wait_ms);
    double now = seconds_now();
    for (Bot& bot : all->bots) {
        ENetEvent e;
        while (enet_host_service(bot.host, &e, 0) > 0) on_event(all, bot, e, now);
    }
}

void sample_round_trips(Bots* all, double now) {
    for (Bot& bot : all->bots) {
        if (!bot.connected || now < bot.next_sample) continue;
        all->report.round_trips.push_back(double(bot.peer->roundTripTime));
        bot.next_sample = now + 1;
    }
}

void flush(Bots* all) {
    for (Bot& bot : all->bots) enet_host_flush(bot.host);
}

} // namespace

Bots* bots_create(int port, int count, std::string* error) {
    if (enet_initialize() != 0) {
        *error = "ENet did not start";
        return nullptr;
    }
    Bots* all = new Bots;
    all->port = port;
    all->inflated.resize(MAX_MAP_BYTES);
    all->inflater = libdeflate_alloc_decompressor();
    all->bots.resize(size_t(count));
    for (int i = 0; i < count; i++) {
        Bot& bot = all->bots[size_t(i)];
        bot.index = i;
        std::fill(std::begin(bot.last_line), std::end(bot.last_line), -1);
        if (!raw_connect(port, &bot.host, &bot.peer)) {
            *error = "cannot open an ENet host";
            bots_destroy(all);
            return nullptr;
        }
    }
    all->started = seconds_now();
    return all;
}

void bots_destroy(Bots* all) {
    if (!all) return;
    for (Bot& bot : all->bots) {
        if (bot.peer && bot.connected) enet_peer_disconnect_now(bot.peer, 0);
        if (bot.host) enet_host_destroy(bot.host);
        server_map_release(&bot.map);
    }
    if (all->inflater) libdeflate_free_decompressor(all->inflater);
    delete all;
}

bool bots_join(Bots* all, double timeout_seconds) {
    double end = seconds_now() + timeout_seconds;
    while (seconds_now() < end) {
        service(all, 5);
        int spawned = 0;
        for (Bot& bot : all->bots) {
            if (bot.gone) return false;
            spawned += alive(bot);
        }
        if (spawned == int(all->bots.size())) return true;
    }
    return false;
}

void bots_play(Bots* all, double seconds, const std::atomic<bool>* stop) {
    double end = seconds_now() + seconds;
    for (double now = seconds_now(); now < end && !(stop && *stop); now = seconds_now()) {
        service(all, 2);
        now = seconds_now();
        for (Bot& bot : all->bots) act(all, bot, now);
        sample_round_trips(all, now);
        flush(all);
    }
}

void bots_idle(Bots* all, double seconds) {
    for (Bot& bot : all->bots)
        if (bot.firing) release(bot);
    double end = seconds_now() + seconds;
    while (seconds_now() < end) {
        service(all, 5);
        flush(all);
    }
}

BotReport bots_report(const Bots* all) {
    BotReport report = all->report;
    for (const Bot& receiver : all->bots)
        for (const Bot& sender : all->bots)
            if (!receiver.gone && sender.id >= 0 && sender.chat_line > 0 &&
                receiver.last_line[sender.id] != sender.chat_line - 1)
                report.chat_missing++;
    return report;
}

void bots_reset_report(Bots* all) {
    all->report = BotReport{};
    for (Bot& bot : all->bots) {
        bot.last_update = -1;
        std::fill(std::begin(bot.last_line), std::end(bot.last_line), -1);
    }
}

int bots_count(const Bots* all) {
    return int(all->bots.size());
}

uint32_t bots_map_crc32(Bots* all, int bot) {
    uint32_t crc = 0;
    auto add = [](const uint8_t* bytes, size_t length, void* user) {
        auto* c = static_cast<uint32_t*>(user);
        *c = libdeflate_crc32(*c, bytes, length);
    };
    vxl_encode(&all->bots[size_t(bot)].map.vxl, add, &crc);
    return crc;
}
