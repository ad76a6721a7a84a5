// The game server. Sections:
//   1. records and constants
//   2. sending
//   3. the map transfer and spawning
//   4. the handlers of what clients send
//   5. connection events, queued commands, timers
//   6. discovery datagrams and the HTTP documents
//   7. the public interface
//   8. what the game rules (server_combat) use
#include "server.h"
#include "server_combat.h"

#include "base/log.h"
#include "documents.h"
#include "packets.h"
#include "server_http.h"
#include "server_grenade.h"
#include "server_map.h"
#include "server_modes.h"
#include "server_movement.h"

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <span>
#include <thread>
#include <unistd.h>

// ---- 1. records and constants ------------------------------------------------

namespace {

constexpr double WORLD_UPDATE_SECONDS = 0.1;
constexpr size_t MAP_CHUNK_BYTES = 8192;
constexpr size_t EXTRA_PEERS = 8;    // room to tell connections over the limit that the server is full
constexpr size_t CHAT_MAX = 255;     // what a client's chat line can show
constexpr size_t CLIENT_TEXT_MAX = 96;
constexpr uint8_t SYSTEM_PLAYER = 255; // sender of the kick reason
constexpr int DESTROY_WAIT_MS = 300;   // for the shutdown notices to go out

const uint8_t FOG_COLOR[3] = {128, 232, 255};
const uint8_t TEAM_COLORS[2][3] = {{44, 96, 224}, {40, 168, 56}};
const char* const TEAM_NAMES[2] = {"Blue", "Green"};
const char* const WEAPON_NAMES[3] = {"rifle", "SMG", "shotgun"};

// One player place. A null peer means the place is free; on_connect and on_disconnect replace the
// whole record, so nothing of one client reaches the next. info.id must equal the index in slots
// even while the place is free, because objectives_update indexes its array by it.
struct Slot {
    ENetPeer* peer = nullptr;
    // A client in the same process: what is sent to it goes here instead.
    ServerLocalReceive local_receive = nullptr;
    void* local_user = nullptr;
    ServerPlayer info;
    bool leaving = false;        // kicked: waiting for the disconnect to complete
    bool waiting_cached = false; // version 4: the map was announced, the chunks wait for PacketMapCached
    // On the steady clock, unlike respawn_at, so a game clock that stands still does not hold up a
    // download.
    double cached_deadline = 0;
    // Shared with the map's own encoding: the announced bytes stay alive and unchanged when the
    // map is encoded anew during the download.
    std::shared_ptr<const std::vector<uint8_t>> map_zlib; // the bytes announced
    // Map changes made while this client's map is on its way: they apply to
    // the announced map, so they follow it.
    std::vector<std::vector<uint8_t>> held;
    // -1 means that no respawn is pending.
    double respawn_at = -1; // game clock
    bool ext_256 = false;
    CombatState combat;
    ServerMovement movement;
};

enum CommandKind { COMMAND_RAW, COMMAND_KICK, COMMAND_SAY, COMMAND_MOVE, COMMAND_MAP };

// A request from another thread or from the rules, which run_commands carries out at the start of
// a service pass. player is a slot index; for COMMAND_SAY and COMMAND_MAP it is 0 and has no
// meaning.
struct Command {
    CommandKind kind;
    uint8_t player;
    std::vector<uint8_t> bytes;
    std::string text;
    uint32_t disconnect_data = DISCONNECT_KICKED;
    float pos[3] = {};
    std::shared_ptr<ServerMap> map = {}; // COMMAND_MAP: loaded, waiting to replace the map
};

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const char* team_text(int8_t team) { return team == 0 ? TEAM_NAMES[0] : team == 1 ? TEAM_NAMES[1] : "Spectator"; }

// Texts from clients end up in logs and on other screens: no control characters.
std::string printable(const char* text, size_t max) {
    std::string out;
    for (size_t i = 0; out.size() < max && text[i]; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out += c < 32 || c == 127 ? '?' : char(c);
    }
    return out;
}

} // namespace

double (*server_clock)() = steady_seconds;

namespace {

double seconds_now() { return server_clock(); }

} // namespace

// Game state changes under lock. server_send_raw, server_kick, server_say, server_change_map and
// server_move_player queue a Command and wake the service pass, while the server_local_ functions
// act at once on the caller's thread. The mutex is not recursive, so nothing called from inside a
// pass may use a public function that takes it.
struct Server {
    ServerOptions options;
    ENetHost* host = nullptr;
    int port = 0;
    HttpServer http;
    int wake[2] = {-1, -1}; // a byte here ends the service pass's wait
    std::vector<uint8_t> news_picture;

    // Everything below belongs to the service pass, which holds `lock`; the
    // read functions take it too.
    mutable std::mutex lock;
    mutable ServerMap map;
    ServerGrenades grenades;
    Slot slots[SERVER_MAX_PLAYERS];
    std::vector<Command> commands;
    double next_world_update = 0;
    std::mt19937 random;
    ModeState modes;
    ServerPhysics physics;

    std::thread thread;
    std::atomic<bool> stop_requested{false};
    // Read and written without the lock, so server_run_thread, server_stop and server_destroy
    // belong on one controlling thread.
    bool running = false;

    // The map as created, for server_restore_map; `original_map` is loaded
    // when it is first restored.
    std::vector<uint8_t> original_vxl;
    uint32_t original_crc32 = 0;
    std::shared_ptr<const std::vector<uint8_t>> original_zlib;
    std::unique_ptr<ServerMap> original_map;

    // The stand-in peers of the clients in the same process, by player id.
    std::unique_ptr<ENetPeer> local_peers[SERVER_MAX_PLAYERS];
};

namespace {

// The slots a client can take: the first ones, up to the player limit. The
// rest stay empty, so the per-tick and broadcast passes look at these alone.
std::span<Slot> open_slots(Server* s) { return {s->slots, size_t(s->options.max_players)}; }
std::span<const Slot> open_slots(const Server* s) { return {s->slots, size_t(s->options.max_players)}; }

// ENet's intercept callback gets no user pointer, so the server is handed over here for the length
// of a pass. Being per thread, it lets several servers run in one process on threads of their own.
thread_local Server* intercepting = nullptr; // the server whose host is being serviced

// ---- 2. sending --------------------------------------------------------------

void send_bytes(ENetPeer* peer, const std::vector<uint8_t>& bytes) {
    // The local path hands over the bytes during the call and under the server's lock, so a
    // receiver must copy what it keeps and must not call back into functions that take the lock.
    if (const Slot* slot = static_cast<const Slot*>(peer->data); slot && slot->local_receive) {
        slot->local_receive(slot->local_user, slot->info.id, bytes.data(), bytes.size());
        return;
    }
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    if (!packet) OUT_OF_MEMORY();
    // A queued packet belongs to ENet, which frees it after delivery; when queuing fails it is
    // still ours to destroy.
    if (enet_peer_send(peer, 0, packet) < 0) enet_packet_destroy(packet);
}

template <typename P> void send_packet(const Slot& slot, const P& packet) {
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    send_bytes(slot.peer, bytes);
}

// ready is set at the end of the map transfer and does not need a join, so someone still choosing
// a team gets broadcasts too, while a kicked client no longer does.
bool receives(const Slot& slot) { return slot.peer && slot.info.ready && !slot.leaving; }

// To every client that has the map; `except` (a player id) is left out.
void broadcast(Server* s, const std::vector<uint8_t>& bytes, int except = -1) {
    for (Slot& slot : open_slots(s))
        if (receives(slot) && slot.info.id != except) send_bytes(slot.peer, bytes);
}

template <typename P> void broadcast_packet(Server* s, const P& packet, int except = -1) {
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    broadcast(s, bytes, except);
}

// A map change goes to the clients that have the map and is held for the ones
// whose map is still on its way.
void broadcast_map_change(Server* s, const std::vector<uint8_t>& bytes) {
    // Skipping a client that is not ready would leave its map different from the server's for
    // good, as its download holds the state at the time of the announcement.
    for (Slot& slot : open_slots(s)) {
        if (!slot.peer || slot.leaving) continue;
        if (slot.info.ready) send_bytes(slot.peer, bytes);
        else slot.held.push_back(bytes);
    }
}

// ---- 3. the map transfer and spawning ----------------------------------------

void place_objectives(Server* s) { modes_place(&s->modes, s->options.mode == SERVER_MODE_TC, &s->map, &s->random); }

// Team 1 spawns at the low-x end of the map, team 2 at the high-x end, on dry
// land with room to stand; spectators float over the middle.
void pick_spawn(Server* s, int8_t team, float pos[3]) {
    const int W = int(MAP_WIDTH), H = int(MAP_HEIGHT);
    if (modes_spawn(&s->modes, team, &s->map, &s->random, pos)) return;
    if (team != 0 && team != 1) {
        pos[0] = float(W) / 2, pos[1] = float(H) / 2;
        // z counts downwards, so 12 less is 12 blocks above the ground.
        pos[2] = float(server_map_ground(&s->map, W / 2, H / 2) - 12);
        return;
    }
    // Team 0 draws x from 16 to 111 and team 1 from 400 to 495, both with y from 160 to 351. From
    // attempt 128 on the ranges widen to x 8 to 247 or 264 to 503, and y 8 to 503.
    int x0 = team == 0 ? 16 : W - 112, y0 = H / 2 - 96;
    int x = x0, y = y0, z = int(MAP_DEPTH) - 1;
    for (int attempt = 0; attempt < 256; attempt++) {
        // Past the first tries, any column of the team's half will do.
        int span_x = attempt < 128 ? 96 : W / 2 - 16, span_y = attempt < 128 ? 192 : H - 16;
        if (attempt == 128) x0 = team == 0 ? 8 : W / 2 + 8, y0 = 8;
        x = x0 + int(s->random() % uint32_t(span_x));
        y = y0 + int(s->random() % uint32_t(span_y));
        z = server_map_ground(&s->map, x, y);
        // Ground at z 62 or 63 is refused as too low. If all 256 attempts fail, the last column
        // drawn is used, so the function still gives a position.
        if (z < int(MAP_DEPTH) - 2) break;
    }
    // The eye is 2.25 above the feet; drop in from a little above the ground.
    pos[0] = float(x) + 0.5f, pos[1] = float(y) + 0.5f, pos[2] = float(z) - 2.4f;
}

// Serves the first spawn, respawns and the start of a new round. The position is chosen first,
// since server_movement_spawn and the CreatePlayer packet both need it.
void spawn(Server* s, Slot& slot) {
    ServerPlayer& p = slot.info;
    pick_spawn(s, p.team, p.pos);
    p.alive = true;
    combat_spawn(s, p.id);
    p.tool = TOOL_GUN;
    // A spawn resets the block colour on every client.
    p.color[0] = p.color[1] = p.color[2] = 111;
    p.input_keys = p.input_buttons = 0;
    p.orientation[0] = p.team == 1 ? -1.0f : 1.0f, p.orientation[1] = 0, p.orientation[2] = 0;
    // next_timer_ms looks at respawn_at without asking whether the player is dead: a time left in
    // the past would make every wait zero.
    slot.respawn_at = -1;
    server_movement_spawn(&slot.movement, p);
    PacketCreatePlayer create{};
    create.player_id = p.id;
    create.weapon = p.weapon;
    create.team = p.team;
    std::memcpy(create.pos, p.pos, sizeof create.pos);
    std::snprintf(create.name, sizeof create.name, "%s", p.name);
    broadcast_packet(s, create);
    log_info("player %d (%s) spawned on team %s at %.0f %.0f %.0f", p.id, p.name, team_text(p.team), p.pos[0],
             p.pos[1], p.pos[2]);
}

// The objectives' packets to everyone, their rewards, and at a round's end everyone back at a spawn.
void carry_out(Server* s, const ModeEvents& events) {
    // The packets go out before the CreatePlayer packets of a round's end, so clients hear the
    // objectives' news first.
    for (const std::vector<uint8_t>& bytes : events.packets) broadcast(s, bytes);
    for (const auto& [id, kills] : events.kills) s->slots[id].info.kills += uint32_t(kills);
    if (!events.round_over) return;
    for (Slot& slot : open_slots(s))
        if (slot.peer && !slot.leaving && slot.info.joined) spawn(s, slot);
}

// A player who dies, changes team or leaves lets go of what it carries.
void objectives_lost(Server* s, const Slot& slot) {
    ModeEvents events;
    modes_player_lost(&s->modes, slot.info.id, slot.info.pos, &s->map, &events);
    carry_out(s, events);
}

void objectives_update(Server* s, double now) {
    ModePlayer players[SERVER_MAX_PLAYERS];
    const std::span<const Slot> slots = open_slots(s);
    for (const Slot& slot : slots) {
        ModePlayer& p = players[slot.info.id];
        p.playing = slot.peer && !slot.leaving && slot.info.joined && slot.info.alive;
        p.team = slot.info.team;
        std::memcpy(p.pos, slot.info.pos, sizeof p.pos);
    }
    ModeEvents events;
    modes_update(&s->modes, players, int(slots.size()), now, &s->map, &s->random, &events);
    carry_out(s, events);
}

// Marks the player dead, starts the respawn wait and tells everyone. objectives_lost comes last
// because its events can end the round, and carry_out then spawns this player at once; setting
// alive or respawn_at after that would undo the spawn.
void kill(Server* s, Slot& slot, uint8_t killer, uint8_t kill_type) {
    slot.info.alive = false;
    slot.info.input_keys = slot.info.input_buttons = 0;
    slot.respawn_at = server_rules_now(s) + s->options.respawn_seconds;
    // check_options keeps respawn_seconds within 0 to 255, so one byte holds it. With 0 the player
    // spawns at the next run_timers.
    PacketKillAction k{slot.info.id, killer, kill_type, uint8_t(s->options.respawn_seconds)};
    broadcast_packet(s, k);
    objectives_lost(s, slot);
}

PacketStateData state_for(const Server* s, uint8_t id) {
    PacketStateData st{};
    st.player_id = id;
    std::memcpy(st.fog_color, FOG_COLOR, 3);
    for (int t = 0; t < 2; t++) {
        std::memcpy(st.team_color[t], TEAM_COLORS[t], 3);
        std::snprintf(st.team_name[t], sizeof st.team_name[t], "%s", TEAM_NAMES[t]);
    }
    modes_fill_state(&s->modes, &st);
    return st;
}

// Sends what a new client needs in order: the map unless it has it, the game state, the players
// already there, then the held changes. ready is set last; all of this happens under the lock, so
// no broadcast falls between the held changes and the first live one.
void finish_transfer(Server* s, Slot& slot, bool send_chunks) {
    slot.waiting_cached = false;
    size_t sent = 0;
    if (send_chunks && slot.map_zlib) {
        const std::vector<uint8_t>& z = *slot.map_zlib;
        PacketMapChunk chunk;
        // 20000 bytes go out as 8192, 8192 and 3616.
        for (size_t at = 0; at < z.size(); at += MAP_CHUNK_BYTES) {
            size_t n = std::min(MAP_CHUNK_BYTES, z.size() - at);
            chunk.data.assign(z.begin() + long(at), z.begin() + long(at + n));
            send_packet(slot, chunk);
            sent += n;
        }
    }
    slot.map_zlib.reset();
    send_packet(slot, state_for(s, slot.info.id));
    for (const Slot& other : open_slots(s)) {
        if (!other.peer || !other.info.joined || other.leaving || &other == &slot) continue;
        const ServerPlayer& o = other.info;
        PacketExistingPlayer e{};
        e.player_id = o.id;
        e.team = o.team;
        e.weapon = o.weapon;
        e.held_tool = o.tool;
        e.kills = o.kills;
        std::memcpy(e.color, o.color, 3);
        std::snprintf(e.name, sizeof e.name, "%s", o.name);
        send_packet(slot, e);
    }
    for (const std::vector<uint8_t>& change : slot.held) send_bytes(slot.peer, change);
    slot.held.clear();
    slot.info.ready = true;
    if (send_chunks) log_info("player %d: map sent (%zu bytes)", slot.info.id, sent);
    else log_info("player %d: has the map already", slot.info.id);
}

void start_transfer(Server* s, Slot& slot) {
    // Encoding first makes the announced bytes equal the map at this moment; changes from here on
    // are held until finish_transfer, so none is missing or applied twice.
    server_map_encode(&s->map);
    slot.map_zlib = s->map.zlib;
    PacketMapStart start{};
    start.map_size = uint32_t(slot.map_zlib->size());
    // Version 4 gets the checksum and the name, and with them the chance to answer that it has the
    // map. Any other client is sent the chunks at once.
    if (slot.info.protocol_version == int(PROTOCOL_VERSION_4)) {
        start.has_crc = true;
        start.crc32 = s->map.crc32;
        std::snprintf(start.name, sizeof start.name, "%s", s->map.name.c_str());
    }
    send_packet(slot, start);
    if (start.has_crc) {
        slot.waiting_cached = true;
        slot.cached_deadline = seconds_now() + s->options.map_cached_wait_ms / 1000.0;
    } else {
        finish_transfer(s, slot, true);
    }
}

// ---- 4. the handlers of what clients send ------------------------------------

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// A player in the game, on a team and alive: the ones who move, build and fight.
bool playing(const Slot& slot) { return slot.info.joined && slot.info.alive; }

// A position off the map is reported to combat_reject, while one that server_movement_position
// refuses is answered with the server's own position, which brings the client back in step.
void on_position(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketPositionData p;
    if (!packet_decode(data, n, p)) return combat_reject(s, slot.info.id, "a malformed position");
    if (!playing(slot)) return;
    // Anywhere over the map, up to a little above its top.
    if (!finite3(p.pos) || p.pos[0] < 0 || p.pos[1] < 0 || p.pos[0] >= float(MAP_WIDTH) ||
        p.pos[1] >= float(MAP_HEIGHT) || p.pos[2] < -32 || p.pos[2] >= float(MAP_DEPTH))
        return combat_reject(s, slot.info.id, "a position off the map");
    // Subtracting the epoch as doubles first keeps the number small; a float has 24 significant
    // bits, so a large raw clock value would lose the fractions of a second.
    const float t = float(server_rules_now(s) - s->physics.epoch);
    if (!server_movement_position(&slot.movement, &slot.info, p.pos, t)) {
        PacketPositionData correction{};
        std::memcpy(correction.pos, slot.info.pos, sizeof correction.pos);
        send_packet(slot, correction);
    }
}

void on_orientation(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketOrientationData p;
    if (!packet_decode(data, n, p)) return combat_reject(s, slot.info.id, "a malformed orientation");
    if (!slot.info.joined) return;
    const float* o = p.orientation;
    // The limits are on the squared length, so 0.25 to 4 allows lengths of 0.5 to 2. finite3 is
    // needed beside them, because with NaN both comparisons are false and would let it pass.
    float length2 = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    // A direction, roughly of unit length.
    if (!finite3(p.orientation) || length2 < 0.25f || length2 > 4.0f)
        return combat_reject(s, slot.info.id, "an orientation that is no direction");
    std::memcpy(slot.info.orientation, o, sizeof p.orientation);
}

void on_input(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketInputData p;
    if (!packet_decode(data, n, p) || p.player_id != slot.info.id)
        return combat_reject(s, slot.info.id, "a malformed input packet");
    if (!playing(slot)) return;
    server_movement_input(&slot.movement, &slot.info, p.keys, server_movement_map(&s->map),
                          float(server_rules_now(s) - s->physics.epoch));
    broadcast_packet(s, p, slot.info.id);
}

void on_weapon_input(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketWeaponInput p;
    if (!packet_decode(data, n, p) || p.player_id != slot.info.id)
        return combat_reject(s, slot.info.id, "a malformed weapon input");
    if (!playing(slot)) return;
    p.buttons &= BUTTON_PRIMARY | BUTTON_SECONDARY;
    // Called before input_buttons changes, so the rules, which can reach info through
    // server_rules_player, still find the previous buttons there.
    combat_buttons(s, slot.info.id, p.buttons);
    slot.info.input_buttons = p.buttons;
    broadcast_packet(s, p, slot.info.id);
}

void on_set_tool(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketSetTool p;
    if (!packet_decode(data, n, p) || p.player_id != slot.info.id || p.tool > TOOL_GRENADE)
        return combat_reject(s, slot.info.id, "a malformed tool change");
    if (!playing(slot)) return;
    combat_tool(s, slot.info.id, p.tool);
    slot.info.tool = p.tool;
    broadcast_packet(s, p, slot.info.id);
}

void on_set_color(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketSetColor p;
    if (!packet_decode(data, n, p) || p.player_id != slot.info.id)
        return combat_reject(s, slot.info.id, "a malformed colour");
    if (!slot.info.joined) return;
    std::memcpy(slot.info.color, p.color, 3);
    broadcast_packet(s, p, slot.info.id);
}

void on_join(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketExistingPlayer p;
    ServerPlayer& info = slot.info;
    // A wrong player id counts as malformed like a bad team: a client speaks for itself alone. The
    // weapon limit also keeps the WEAPON_NAMES index below in range.
    if (!packet_decode(data, n, p, PACKET_FROM_CLIENT) || p.player_id != info.id ||
        (p.team != 0 && p.team != 1 && p.team != PROTOCOL_TEAM_SPECTATOR) || p.weapon > WEAPON_SHOTGUN)
        return combat_reject(s, info.id, "a malformed join request");
    // A join counts once per map: the client must have the map first, and change_map clears joined
    // so that it can join again.
    if (!info.ready || info.joined) return;
    // The name is settled before team or weapon is stored, so a refusal leaves the player not
    // joined.
    if (!combat_name(s, info.id, p.name, info.name)) return;
    info.team = p.team;
    info.weapon = p.weapon;
    info.kills = 0;
    info.joined = true;
    log_info("player %d joined as %s, team %s, %s", info.id, info.name, team_text(info.team),
             WEAPON_NAMES[info.weapon]);
    spawn(s, slot);
}

void on_change_team(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketChangeTeam p;
    if (!packet_decode(data, n, p) || p.player_id != slot.info.id ||
        (p.team != 0 && p.team != 1 && p.team != PROTOCOL_TEAM_SPECTATOR))
        return combat_reject(s, slot.info.id, "a malformed team change");
    if (!slot.info.joined || p.team == slot.info.team) return;
    log_info("player %d (%s) changes from team %s to %s", slot.info.id, slot.info.name, team_text(slot.info.team),
             team_text(p.team));
    // The kill starts the respawn wait, and spawn then announces the new team with its
    // CreatePlayer packet, so the team change needs no packet here. A player already dead keeps
    // the wait that is running.
    if (slot.info.alive) kill(s, slot, slot.info.id, KILL_TEAM_CHANGE);
    slot.info.team = p.team;
}

void on_change_weapon(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketChangeWeapon p;
    if (!packet_decode(data, n, p) || p.player_id != slot.info.id || p.weapon > WEAPON_SHOTGUN)
        return combat_reject(s, slot.info.id, "a malformed weapon change");
    if (!slot.info.joined || p.weapon == slot.info.weapon) return;
    log_info("player %d (%s) changes to the %s", slot.info.id, slot.info.name, WEAPON_NAMES[p.weapon]);
    if (slot.info.alive) kill(s, slot, slot.info.id, KILL_WEAPON_CHANGE);
    slot.info.weapon = p.weapon;
    broadcast_packet(s, p, slot.info.id);
}

void on_grenade(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketGrenade p;
    if (!packet_decode(data, n, p) || p.player_id != slot.info.id || !playing(slot) ||
        slot.info.team == PROTOCOL_TEAM_SPECTATOR)
        return;
    // The server does not know how fast a player moves: the throw is judged as from a player at rest.
    const float at_rest[3] = {0, 0, 0};
    PacketGrenade taken;
    if (!server_grenade_throw(&s->grenades, &slot.info.grenades, p, slot.info.pos, at_rest, server_rules_now(s),
                              &taken))
        return;
    log_debug("player %d: grenade, fuse %.2f", slot.info.id, taken.fuse);
    broadcast_packet(s, taken, slot.info.id);
}

void on_chat(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketChatMessage p;
    if (!packet_decode(data, n, p, PACKET_FROM_CLIENT) || p.player_id != slot.info.id ||
        (p.chat_type != CHAT_ALL && p.chat_type != CHAT_TEAM) || p.text.size() > CHAT_MAX)
        return combat_reject(s, slot.info.id, "a malformed chat line");
    if (!slot.info.ready || p.text.empty()) return;
    p.text = printable(p.text.c_str(), COMBAT_CHAT_MAX);
    log_info("chat (%s) %s: %s", p.chat_type == CHAT_TEAM ? "team" : "all",
             slot.info.name[0] ? slot.info.name : "(not joined)", p.text.c_str());
    std::vector<uint8_t> bytes;
    packet_encode(p, bytes);
    // The sender is not left out, so it gets its own line back. Team chat reaches everyone with
    // the same team value who has the map.
    for (Slot& other : open_slots(s))
        if (receives(other) && (p.chat_type == CHAT_ALL || other.info.team == slot.info.team))
            send_bytes(other.peer, bytes);
}

void on_map_cached(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketMapCached p;
    if (!packet_decode(data, n, p)) return combat_reject(s, slot.info.id, "a malformed map-cache answer");
    slot.info.map_cached = p.cached;
    // 0 means the client lacks the map, so the chunks follow. An answer that comes after the
    // deadline, or without a question, is recorded and starts no transfer.
    if (slot.waiting_cached) finish_transfer(s, slot, p.cached == 0);
}

void on_version(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketVersionSend p;
    if (!packet_decode(data, n, p)) return combat_reject(s, slot.info.id, "a malformed version answer");
    ServerPlayer& info = slot.info;
    info.version_received = true;
    info.client_letter = p.client;
    info.client_version[0] = p.major, info.client_version[1] = p.minor, info.client_version[2] = p.revision;
    info.client_text = printable(p.text.c_str(), CLIENT_TEXT_MAX);
    const char letter[2] = {char(p.client), 0};
    log_info("player %d runs '%s' %u.%u.%u (%s)", info.id, printable(letter, 1).c_str(), p.major, p.minor, p.revision,
             info.client_text.c_str());
}

void on_ext_info(Server* s, Slot& slot, const uint8_t* data, size_t n) {
    PacketExtInfo p;
    if (!packet_decode(data, n, p)) return combat_reject(s, slot.info.id, "a malformed extension list");
    slot.info.extensions_received = true;
    slot.info.extensions.clear();
    // A new list replaces the old one, so the flag is cleared before the search; it selects the
    // form of the world update in send_world_update.
    slot.ext_256 = false;
    for (const PacketExtension& e : p.extensions) {
        slot.info.extensions.emplace_back(e.id, e.version);
        if (e.id == EXT_256_PLAYERS) slot.ext_256 = true;
    }
    log_info("player %d speaks %zu extensions", slot.info.id, p.extensions.size());
}

typedef void (*PacketHandler)(Server* s, Slot& slot, const uint8_t* payload, size_t length);

// One entry for each value of the id byte, so on_receive can index it without a range check; a
// null entry marks an id that has no handler. The small lambdas turn the slot into its player id,
// which is how the combat functions name a player.
struct HandlerTable {
    PacketHandler entries[256] = {};
    HandlerTable() {
        entries[PACKET_POSITION_DATA] = on_position;
        entries[PACKET_ORIENTATION_DATA] = on_orientation;
        entries[PACKET_INPUT_DATA] = on_input;
        entries[PACKET_WEAPON_INPUT] = on_weapon_input;
        entries[PACKET_SET_TOOL] = on_set_tool;
        entries[PACKET_SET_COLOR] = on_set_color;
        entries[PACKET_EXISTING_PLAYER] = on_join;
        entries[PACKET_HIT] = [](Server* s, Slot& slot, const uint8_t* d, size_t n) {
            combat_on_hit(s, slot.info.id, d, n);
        };
        entries[PACKET_BLOCK_ACTION] = [](Server* s, Slot& slot, const uint8_t* d, size_t n) {
            combat_on_block_action(s, slot.info.id, d, n);
        };
        entries[PACKET_BLOCK_LINE] = [](Server* s, Slot& slot, const uint8_t* d, size_t n) {
            combat_on_block_line(s, slot.info.id, d, n);
        };
        entries[PACKET_CHAT_MESSAGE] = on_chat;
        entries[PACKET_WEAPON_RELOAD] = [](Server* s, Slot& slot, const uint8_t* d, size_t n) {
            combat_on_weapon_reload(s, slot.info.id, d, n);
        };
        entries[PACKET_CHANGE_TEAM] = on_change_team;
        entries[PACKET_CHANGE_WEAPON] = on_change_weapon;
        entries[PACKET_MAP_CACHED] = on_map_cached;
        entries[PACKET_VERSION_SEND] = on_version;
        entries[PACKET_EXT_INFO] = on_ext_info;
        entries[PACKET_GRENADE] = on_grenade;
    }
};
const HandlerTable handlers;

// ---- 5. connection events, queued commands, timers ---------------------------

std::string peer_address(const ENetPeer* peer) {
    char host[64] = "?";
    enet_address_get_host_ip(&peer->address, host, sizeof host);
    return std::string(host) + ":" + std::to_string(peer->address.port);
}

// Remote and in-process clients both come through here. A refused peer keeps data at null, and
// that is how on_receive, on_disconnect and server_local_connect know that it has no slot.
void on_connect(Server* s, ENetPeer* peer, uint32_t version, ServerLocalReceive local_receive = nullptr,
                void* local_user = nullptr) {
    peer->data = nullptr;
    std::string from = peer_address(peer);
    if ((version != PROTOCOL_VERSION_3 && version != PROTOCOL_VERSION_4) ||
        (version == PROTOCOL_VERSION_3 && s->options.refuse_version_3)) {
        log_info("refused %s: protocol version %u", from.c_str(), version);
        enet_peer_disconnect(peer, DISCONNECT_WRONG_PROTOCOL);
        return;
    }
    Slot* slot = nullptr;
    for (int i = 0; i < s->options.max_players && !slot; i++)
        if (!s->slots[i].peer) slot = &s->slots[i];
    if (!slot) {
        log_info("refused %s: the server is full", from.c_str());
        enet_peer_disconnect(peer, DISCONNECT_SERVER_FULL);
        return;
    }
    uint8_t id = uint8_t(slot - s->slots);
    *slot = Slot{};
    slot->peer = peer;
    slot->local_receive = local_receive;
    slot->local_user = local_user;
    slot->info.connected = true;
    slot->info.id = id;
    slot->info.protocol_version = int(version);
    // send_bytes looks at peer->data to tell a local client from a remote one, so this must come
    // before the first send.
    peer->data = slot;
    log_info("player %d connected from %s with protocol version %u", id, from.c_str(), version);

    send_packet(*slot, PacketVersionGet{});
    PacketExtInfo ext;
    ext.extensions = {{EXT_256_PLAYERS, 1}, {EXT_MESSAGE_TYPES, 1}, {EXT_KICK_REASON, 1}};
    send_packet(*slot, ext);
    start_transfer(s, *slot);
}

void on_disconnect(Server* s, ENetPeer* peer) {
    Slot* slot = static_cast<Slot*>(peer->data);
    peer->data = nullptr;
    if (!slot) return;
    log_info("player %d (%s) left", slot->info.id, slot->info.name[0] ? slot->info.name : "not joined");
    bool joined = slot->info.joined;
    uint8_t id = slot->info.id;
    // Needs the position and the id, so it runs before the slot is cleared.
    if (joined) objectives_lost(s, *slot);
    *slot = Slot{};
    slot->info.id = id;
    // Sent after the slot is cleared, so the one who left is no longer among the receivers.
    if (joined) broadcast_packet(s, PacketPlayerLeft{id});
}

// The first byte is the packet id and the handler gets the rest. Packets from a slot that is
// leaving are ignored, so a kicked client can do nothing more while its disconnect completes.
void on_receive(Server* s, ENetPeer* peer, const ENetPacket* packet) {
    Slot* slot = static_cast<Slot*>(peer->data);
    if (!slot || slot->leaving || packet->dataLength == 0) return;
    uint8_t id = packet->data[0];
    PacketHandler handler = handlers.entries[id];
    if (!handler) {
        combat_reject(s, slot->info.id, "a packet of an id clients do not send");
        return;
    }
    handler(s, *slot, packet->data + 1, packet->dataLength - 1);
}

// Everyone in the game is sent the new map and joins again under the same id;
// a client still downloading the old one is let go.
void change_map(Server* s, ServerMap* map) {
    // After the swap, map points to the old map, which is released here at once; the command's
    // shared pointer later frees the emptied record.
    std::swap(s->map, *map);
    server_map_release(map);
    server_map_encode(&s->map);
    place_objectives(s);
    s->grenades.flying.clear(); // thrown at the old map
    s->news_picture = documents_map_picture(&s->map, 128);
    log_info("map changed to %s", s->map.name.c_str());
    for (Slot& slot : open_slots(s)) {
        if (!slot.peer || slot.leaving) continue;
        if (!slot.info.ready) {
            send_packet(slot, PacketChatMessage{SYSTEM_PLAYER, CHAT_SYSTEM, "The map changed, join again"});
            enet_peer_disconnect_later(slot.peer, DISCONNECT_KICKED);
            slot.leaving = true;
            continue;
        }
        slot.info.ready = slot.info.joined = slot.info.alive = false;
        slot.info.kills = 0;
        slot.respawn_at = -1;
        slot.held.clear();
        start_transfer(s, slot);
    }
}

void run_commands(Server* s) {
    std::vector<Command> commands;
    // Swapped out first, so a command queued while this loop runs waits for the next pass instead
    // of growing the vector under it.
    commands.swap(s->commands);
    for (Command& c : commands) {
        Slot& slot = s->slots[c.player];
        if (c.kind == COMMAND_SAY) {
            // A system line: type 2 from any sender but 255, whose lines are kick reasons.
            PacketChatMessage chat{0, CHAT_SYSTEM, c.text};
            broadcast_packet(s, chat);
            log_info("said: %s", c.text.c_str());
            continue;
        }
        if (c.kind == COMMAND_MAP) {
            change_map(s, c.map.get());
            continue;
        }
        if (!slot.peer) continue;
        if (c.kind == COMMAND_RAW) {
            send_bytes(slot.peer, c.bytes);
        } else if (c.kind == COMMAND_MOVE) {
            if (!playing(slot)) continue;
            std::memcpy(slot.info.pos, c.pos, sizeof c.pos);
            server_movement_teleport(&slot.movement, slot.info);
            send_packet(slot, PacketPositionData{{c.pos[0], c.pos[1], c.pos[2]}});
        } else if (!slot.leaving) {
            send_packet(slot, PacketChatMessage{SYSTEM_PLAYER, CHAT_SYSTEM, c.text});
            // disconnect_later lets queued packets out first, so the line with the reason is
            // delivered before the connection ends.
            enet_peer_disconnect_later(slot.peer, c.disconnect_data);
            slot.leaving = true;
            log_info("kicked player %d (%s): %s", slot.info.id, slot.info.name, c.text.c_str());
        }
    }
}

void send_world_update(Server* s) {
    // Two forms of the same update: with_ids lists the living players alone, while by_slot is
    // indexed by id and has empty entries in the gaps. With players 0 and 3 alive the first has 2
    // entries and the second has 4.
    PacketWorldUpdate with_ids{true, {}}, by_slot{false, {}};
    for (const Slot& slot : open_slots(s)) {
        if (!slot.peer || slot.leaving || !playing(slot)) continue;
        PacketWorldUpdateEntry e{};
        e.player_id = slot.info.id;
        std::memcpy(e.pos, slot.info.pos, sizeof e.pos);
        std::memcpy(e.orientation, slot.info.orientation, sizeof e.orientation);
        with_ids.entries.push_back(e);
        by_slot.entries.resize(size_t(e.player_id) + 1, PacketWorldUpdateEntry{});
        by_slot.entries[e.player_id] = e;
    }
    if (with_ids.entries.empty()) return;
    // 24 entries of 25 bytes would read as 25 of 24: repeat one entry instead.
    if (with_ids.entries.size() % 24 == 0) with_ids.entries.push_back(with_ids.entries.back());
    std::vector<uint8_t> ids_bytes, slot_bytes;
    packet_encode(with_ids, ids_bytes);
    packet_encode(by_slot, slot_bytes);
    for (Slot& slot : open_slots(s))
        if (receives(slot)) send_bytes(slot.peer, slot.ext_256 ? ids_bytes : slot_bytes);
}

// A blast: the cube goes (and what hung on it), and every enemy of the
// thrower and the thrower with a clear line to it takes damage.
void explode(Server* s, const ServerGrenade& g) {
    int32_t cell[3];
    server_grenade_cell(g.pos, cell);
    // A grenade may burst outside the map, for example above it; then no block changes, but the
    // damage below still applies.
    if (server_map_inside(cell[0], cell[1], cell[2])) {
        // The blast changes the map before the damage is measured, so the cube at its centre no
        // longer gives cover.
        server_map_blast(&s->map, cell[0], cell[1], cell[2]);
        PacketBlockAction action{g.thrower, BLOCK_GRENADE_DESTROY, {cell[0], cell[1], cell[2]}};
        std::vector<uint8_t> bytes;
        packet_encode(action, bytes);
        broadcast_map_change(s, bytes);
    }
    const Slot& thrower = s->slots[g.thrower];
    const float source[2] = {g.pos[0], g.pos[1]};
    for (Slot& victim : open_slots(s)) {
        if (!playing(victim) || victim.info.team == PROTOCOL_TEAM_SPECTATOR) continue;
        if (victim.info.id != g.thrower && victim.info.team == thrower.info.team) continue;
        const int damage = server_grenade_damage(&s->map, g.pos, victim.info.pos);
        if (damage > 0) combat_damage(s, victim.info.id, g.thrower, damage, KILL_GRENADE, source);
    }
}

// Every living player moves in fixed 1/60 s steps of the game clock (the one
// the rules run on, so a test that moves it moves the players with it); a fall
// that hurts is damage like any other, and one that takes the last health
// kills (type 4).
void move_players(Server* s) {
    const double now = server_rules_now(s);
    ServerPhysics& physics = s->physics;
    // After a stall of 5 seconds next_tick jumps to now and one step runs instead of about 300.
    if (now - physics.next_tick > 1.0) physics.next_tick = now; // after a stall, no burst of catch-up steps
    const MovementMap map = server_movement_map(&s->map);
    // Several steps may run in one pass and none in another; next_tick moves by whole ticks, so
    // the remainder carries over and the speed does not depend on the pass rate.
    for (; physics.next_tick <= now; physics.next_tick += SERVER_TICK_SECONDS) {
        const float t = float(physics.next_tick - physics.epoch);
        for (Slot& slot : open_slots(s)) {
            // Tested anew in each step: damage in one step can kill, and a dead player must not go
            // on moving.
            if (!slot.peer || slot.leaving || !playing(slot)) continue;
            const int damage = server_movement_step(&slot.movement, &slot.info, map, t);
            const float source[2] = {slot.info.pos[0], slot.info.pos[1]};
            if (damage > 0) combat_damage(s, slot.info.id, slot.info.id, damage, KILL_FALL, source);
        }
    }
}

// now is on the steady clock, for the world update and the map answer; what belongs to the game
// uses server_rules_now. Movement runs first, so explosions and the world update see this pass's
// positions.
void run_timers(Server* s, double now) {
    move_players(s);
    std::vector<ServerGrenade> exploded;
    server_grenades_step(&s->grenades, &s->map, server_rules_now(s), &exploded);
    for (const ServerGrenade& g : exploded) explode(s, g);
    if (now >= s->next_world_update) {
        send_world_update(s);
        // Counted from now and not from the last due time, so a late pass does not cause a second
        // update right after it.
        s->next_world_update = now + WORLD_UPDATE_SECONDS;
    }
    combat_tick(s);
    const double game_now = server_rules_now(s);
    for (Slot& slot : open_slots(s)) {
        if (!slot.peer || slot.leaving) continue;
        if (slot.waiting_cached && now >= slot.cached_deadline) {
            log_info("player %d did not say whether it has the map; sending it", slot.info.id);
            finish_transfer(s, slot, true);
        }
        if (slot.info.joined && !slot.info.alive && slot.respawn_at >= 0 && game_now >= slot.respawn_at)
            spawn(s, slot);
    }
    objectives_update(s, game_now);
}

// How long the service pass may wait before a timer is due, in milliseconds.
int next_timer_ms(Server* s, double now) {
    double due = s->next_world_update;
    // Game timers run on the game clock: their wait is added to the steady now.
    const double game_now = server_rules_now(s);
    // A time on the game clock becomes one on the steady clock by adding the difference: game time
    // 5, a timer at 7 and a steady time of 100 give 102.
    due = std::min(due, now + combat_next_due(s) - game_now);
    if (!s->grenades.flying.empty()) due = std::min(due, now + 1.0 / 60);
    for (const Slot& slot : open_slots(s)) {
        if (!slot.peer) continue;
        if (playing(slot)) due = std::min(due, now + s->physics.next_tick - game_now);
        if (slot.waiting_cached) due = std::min(due, slot.cached_deadline);
        if (slot.respawn_at >= 0) due = std::min(due, now + slot.respawn_at - game_now);
    }
    double ms = (due - now) * 1000;
    // Rounded up, because a wait cut short would wake the pass before the timer is due and make it
    // spin.
    return ms <= 0 ? 0 : int(std::ceil(ms));
}

// ---- 6. discovery datagrams and the HTTP documents ---------------------------

ServerInfo info_of(const Server* s) {
    ServerInfo info;
    info.name = s->options.name;
    info.game_mode = s->options.mode == SERVER_MODE_TC ? "tc" : "ctf";
    info.map = s->map.name;
    for (const Slot& slot : open_slots(s)) info.players_current += slot.peer && !slot.leaving;
    info.players_max = s->options.max_players;
    info.port = s->port;
    return info;
}

// "HELLO" and "HELLOLAN" arrive on the game port; ENet hands every datagram
// here first, and these two never reach its protocol.
int ENET_CALLBACK intercept(ENetHost* host, ENetEvent*) {
    // Runs inside enet_host_service, so the lock is held and info_of may read the slots. Outside a
    // pass, as in server_destroy, the pointer is null and ENet gets the datagram.
    Server* s = intercepting;
    if (!s) return 0;
    const uint8_t* data = host->receivedData;
    size_t n = host->receivedDataLength;
    std::string answer;
    // The length is compared first, so "HELLO" does not match the start of "HELLOLAN" and memcmp
    // stays within the datagram. Returning 1 tells ENet that the datagram is used up, 0 that ENet
    // should handle it.
    if (n == 5 && std::memcmp(data, "HELLO", 5) == 0) answer = "HI";
    else if (n == 8 && std::memcmp(data, "HELLOLAN", 8) == 0) answer = documents_lan_answer(info_of(s));
    else return 0;
    ENetBuffer buffer;
    buffer.data = answer.data();
    buffer.dataLength = answer.size();
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
    log_debug("answered %s", n == 5 ? "HELLO" : "HELLOLAN");
    return 1;
}

// Called from http_server_process within a pass: the lock is already held, so this must not use
// the public functions that take it.
HttpResponse http_documents(const std::string& path, const std::string& local_host, void* user) {
    const Server* s = static_cast<const Server*>(user);
    HttpResponse r;
    if (path == "/serverlist.json") {
        r.content_type = "application/json";
        r.body = documents_server_list(info_of(s), local_host);
    } else if (path == "/qx/version/" || path == "/qx/version") {
        r.content_type = "text/plain";
        r.body = DOCUMENTS_VERSION;
    } else if (path == "/qx/news/" || path == "/qx/news") {
        r.content_type = "application/json";
        r.body = documents_news(info_of(s), local_host, s->news_picture);
    } else {
        r.status = 404;
        r.content_type = "text/plain";
        r.body = "not found\n";
    }
    log_info("HTTP GET %s: %d", path.c_str(), r.status);
    return r;
}

void wake(Server* s) {
    char byte = 1;
    // The write end does not block, so a caller cannot hang here.
    if (write(s->wake[1], &byte, 1) < 0) {
        // Full pipe: a wake-up is already pending.
    }
}

// The first rule that fails sets the error. Later code relies on the ranges: max_players keeps
// open_slots within the slots array, and respawn_seconds goes into a single byte.
bool check_options(const ServerOptions& o, std::string* error) {
    if (o.port < 0 || o.port > 65535) *error = "the game port must be from 0 to 65535";
    else if (o.http_port < -1 || o.http_port > 65535) *error = "the HTTP port must be from 0 to 65535, or -1 for none";
    else if (o.max_players < 1 || o.max_players > SERVER_MAX_PLAYERS)
        *error = "the player limit must be from 1 to " + std::to_string(SERVER_MAX_PLAYERS);
    else if (o.mode != SERVER_MODE_CTF && o.mode != SERVER_MODE_TC) *error = "the mode must be CTF or TC";
    else if (o.respawn_seconds < 0 || o.respawn_seconds > 255) *error = "the respawn time must be 0 to 255 seconds";
    else if (o.map_cached_wait_ms < 0) *error = "the map-cache wait must not be negative";
    else return true;
    return false;
}

} // namespace

// ---- 7. the public interface ---------------------------------------------------

Server* server_create(const ServerOptions& options, std::string* error, ServerError* kind) {
    // error and kind may be null: writes then go to locals, and the code below needs no test.
    std::string scratch;
    if (!error) error = &scratch;
    ServerError scratch_kind;
    if (!kind) kind = &scratch_kind;
    *kind = SERVER_OK;
    if (!check_options(options, error)) {
        *kind = SERVER_ERROR_OPTIONS;
        return nullptr;
    }
    static std::once_flag enet_once;
    static int enet_status = 0;
    // ENet is set up once per process; later servers see the stored result, also when it was a
    // failure.
    std::call_once(enet_once, [] { enet_status = enet_initialize(); });
    if (enet_status != 0) {
        *error = "ENet could not be initialised";
        *kind = SERVER_ERROR_NETWORK;
        return nullptr;
    }

    // Until the release at the end, the unique_ptr frees the record on failure. The later failure
    // branches close the HTTP server, the host and the map by hand, the latest first.
    auto s = std::make_unique<Server>();
    s->options = options;
    s->random.seed(options.seed ^ 0x5EED5EEDu);
    // Both start at the current game clock, so movement time begins at 0.
    s->physics.epoch = s->physics.next_tick = server_rules_now(s.get());
    if (!options.map_path.empty()) {
        if (!server_map_load(&s->map, options.map_path.c_str(), error)) {
            *kind = SERVER_ERROR_MAP;
            return nullptr;
        }
    } else {
        server_map_generate(&s->map, options.seed);
    }
    server_map_encode(&s->map);
    // Copied while the map is fresh, before play can change it; server_restore_map goes back to
    // these.
    s->original_vxl = s->map.encoded;
    s->original_crc32 = s->map.crc32;
    s->original_zlib = s->map.zlib;
    server_map_clear_marks(&s->map);
    place_objectives(s.get());
    s->news_picture = documents_map_picture(&s->map, 128);

    ENetAddress address;
    address.host = ENET_HOST_ANY;
    address.port = enet_uint16(options.port);
    s->host = enet_host_create(&address, size_t(options.max_players) + EXTRA_PEERS, 1, 0, 0);
    if (!s->host) {
        *error = "cannot open UDP port " + std::to_string(options.port) + " (is another server running on it?)";
        *kind = SERVER_ERROR_NETWORK;
        server_map_release(&s->map);
        return nullptr;
    }
    // ENet does not negotiate compression: a client without the matching range coder cannot read
    // what the server compresses.
    enet_host_compress_with_range_coder(s->host);
    s->host->intercept = intercept;
    ENetAddress bound;
    // With port 0 the system picks a free port, so the real number is read back from the socket.
    s->port = enet_socket_get_address(s->host->socket, &bound) == 0 ? bound.port : options.port;

    if (options.http_port >= 0 && !http_server_open(&s->http, options.http_port, error)) {
        *kind = SERVER_ERROR_NETWORK;
        enet_host_destroy(s->host);
        server_map_release(&s->map);
        return nullptr;
    }
    if (pipe(s->wake) != 0) {
        *error = "cannot create a pipe";
        *kind = SERVER_ERROR_NETWORK;
        http_server_close(&s->http);
        enet_host_destroy(s->host);
        server_map_release(&s->map);
        return nullptr;
    }
    // Neither end may block: server_service reads until the pipe is empty, and wake must return
    // even when it is full.
    fcntl(s->wake[0], F_SETFL, O_NONBLOCK);
    fcntl(s->wake[1], F_SETFL, O_NONBLOCK);
    for (int i = 0; i < SERVER_MAX_PLAYERS; i++) s->slots[i].info.id = uint8_t(i);

    log_info("serving map %s (%zu bytes, CRC-32 0x%08X, %zu compressed), %s, up to %d players, on UDP port %d",
             s->map.name.c_str(), s->map.encoded.size(), s->map.crc32, s->map.zlib->size(),
             options.mode == SERVER_MODE_TC ? "territorial control" : "capture the flag", options.max_players,
             s->port);
    if (s->http.port >= 0) log_info("serving the server list over HTTP on TCP port %d", s->http.port);
    return s.release();
}

// One pass: wait, then run queued commands, network events, HTTP requests and timers in that
// order, and flush. The wait happens without the lock, so other threads can read or queue
// meanwhile; the work after it holds the lock. The wait ends early for a datagram, a wake byte,
// HTTP activity or a timer that is due.
void server_service(Server* s, int timeout_ms) {
    std::vector<pollfd> fds;
    fds.push_back({s->host->socket, POLLIN, 0});
    fds.push_back({s->wake[0], POLLIN, 0});
    http_server_poll_fds(&s->http, &fds);
    double now = seconds_now();
    int wait = timeout_ms;
    {
        std::lock_guard lock(s->lock);
        wait = std::min(wait, next_timer_ms(s, now));
    }
    if (wait > 0) poll(fds.data(), fds.size(), wait);
    char drain[64];
    // Emptied before the commands are taken. A command is queued before its byte is written, so
    // one that arrives after run_commands leaves its byte for the next wait and is not forgotten.
    while (read(s->wake[0], drain, sizeof drain) > 0) {
    }

    std::lock_guard lock(s->lock);
    intercepting = s;
    run_commands(s);
    ENetEvent event;
    while (enet_host_service(s->host, &event, 0) > 0) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: on_connect(s, event.peer, event.data); break;
        case ENET_EVENT_TYPE_DISCONNECT: on_disconnect(s, event.peer); break;
        case ENET_EVENT_TYPE_RECEIVE:
            on_receive(s, event.peer, event.packet);
            // A received packet belongs to the caller, so it is freed here once the handler has
            // read it.
            enet_packet_destroy(event.packet);
            break;
        default: break;
        }
    }
    now = seconds_now();
    http_server_process(&s->http, now, http_documents, s);
    run_timers(s, now);
    // Sends what the timers have queued now instead of at the next pass.
    enet_host_flush(s->host);
    intercepting = nullptr;
}

bool server_run_thread(Server* s) {
    if (s->running) return false;
    s->stop_requested = false;
    s->running = true;
    // The 50 ms limit means that stop_requested is seen soon even without a wake-up.
    s->thread = std::thread([s] {
        while (!s->stop_requested) server_service(s, 50);
    });
    return true;
}

void server_stop(Server* s) {
    if (!s->running) return;
    // The flag is set before the wake-up; the other way round, the thread could wake, see false
    // and wait again. The join below means the service thread must not call this itself.
    s->stop_requested = true;
    wake(s);
    s->thread.join();
    s->running = false;
}

void server_destroy(Server* s) {
    if (!s) return;
    server_stop(s);
    {
        std::lock_guard lock(s->lock);
        // Counts the remote clients notified and not yet gone; in-process ones have no connection
        // that ENet could close.
        int told = 0;
        for (Slot& slot : open_slots(s))
            if (slot.peer && !slot.local_receive) {
                enet_peer_disconnect(slot.peer, DISCONNECT_SERVER_SHUTDOWN);
                told++;
            }
        if (told) log_info("shutting down: telling %d clients", told);
        // Let the notices go out and be acknowledged, briefly.
        double until = steady_seconds() + DESTROY_WAIT_MS / 1000.0;
        ENetEvent event;
        // Ends when each notified client has gone or after 300 ms. It reads steady_seconds and not
        // server_clock, since a replaced clock may stand still and the loop might then not end.
        while (told > 0 && steady_seconds() < until) {
            int r = enet_host_service(s->host, &event, 20);
            if (r < 0) break;
            if (r > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer->data) {
                static_cast<Slot*>(event.peer->data)->peer = nullptr;
                event.peer->data = nullptr;
                told--;
            }
            if (r > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        }
        enet_host_flush(s->host);
    }
    enet_host_destroy(s->host);
    http_server_close(&s->http);
    server_map_release(&s->map);
    if (s->original_map) server_map_release(s->original_map.get());
    close(s->wake[0]);
    close(s->wake[1]);
    delete s;
}

int server_port(const Server* s) { return s->port; }
int server_http_port(const Server* s) { return s->http.port; }

bool server_send_raw(Server* s, uint8_t player_id, const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return false;
    {
        std::lock_guard lock(s->lock);
        if (!s->slots[player_id].peer) return false;
        // The bytes are copied, so the caller's buffer may go as soon as the call returns. True
        // means queued and not yet sent.
        s->commands.push_back({COMMAND_RAW, player_id, std::vector<uint8_t>(bytes, bytes + length), {}});
    }
    wake(s);
    return true;
}

bool server_kick(Server* s, uint8_t player_id, const char* reason) {
    {
        std::lock_guard lock(s->lock);
        if (!s->slots[player_id].peer || s->slots[player_id].leaving) return false;
        s->commands.push_back({COMMAND_KICK, player_id, {}, reason ? reason : "Kicked"});
    }
    wake(s);
    return true;
}

bool server_change_map(Server* s, const char* path, std::string* error) {
    // The file is loaded on the caller's thread and without the lock, so the game goes on during
    // the load; the swap itself happens in change_map during a pass.
    auto map = std::make_shared<ServerMap>();
    if (!server_map_load(map.get(), path, error)) return false;
    {
        std::lock_guard lock(s->lock);
        Command c{COMMAND_MAP, 0, {}, {}};
        c.map = map;
        s->commands.push_back(c);
    }
    wake(s);
    return true;
}

void server_say(Server* s, const char* text) {
    {
        std::lock_guard lock(s->lock);
        s->commands.push_back({COMMAND_SAY, 0, {}, text ? text : ""});
    }
    wake(s);
}

bool server_move_player(Server* s, uint8_t player_id, const float pos[3]) {
    {
        std::lock_guard lock(s->lock);
        // NaN or infinity would spread through the movement arithmetic, so it is refused here. A
        // dead player passes this test, but run_commands then skips the move.
        if (!s->slots[player_id].peer || !std::isfinite(pos[0]) || !std::isfinite(pos[1]) || !std::isfinite(pos[2]))
            return false;
        Command c{COMMAND_MOVE, player_id, {}, {}};
        std::memcpy(c.pos, pos, sizeof c.pos);
        s->commands.push_back(c);
    }
    wake(s);
    return true;
}

// out is filled even for a free place, whose record is empty but for the id; the result tells
// whether a client is there, which includes one that is being kicked.
bool server_player(const Server* s, uint8_t id, ServerPlayer* out) {
    std::lock_guard lock(s->lock);
    *out = s->slots[id].info;
    return s->slots[id].peer != nullptr;
}

int server_player_count(const Server* s) {
    std::lock_guard lock(s->lock);
    return info_of(s).players_current;
}

std::vector<uint8_t> server_map_vxl(const Server* s, uint32_t* crc32) {
    std::lock_guard lock(s->lock);
    server_map_encode(&s->map);
    if (crc32) *crc32 = s->map.crc32;
    return s->map.encoded;
}

uint32_t server_map_crc32(const Server* s) {
    std::lock_guard lock(s->lock);
    server_map_encode(&s->map);
    return s->map.crc32;
}

const char* server_map_name(const Server* s) { return s->map.name.c_str(); }

bool server_map_block(const Server* s, int x, int y, int z, uint32_t* color) {
    std::lock_guard lock(s->lock);
    if (!server_map_solid(&s->map, x, y, z)) return false;
    if (color) *color = server_map_color(&s->map, x, y, z);
    return true;
}

// ---- 8. what the game rules (server_combat) use --------------------------------------
// Called inside the service pass, which holds the lock.

bool server_rules_player(Server* s, uint8_t id, CombatPlayer* out) {
    Slot& slot = s->slots[id];
    // A kicked player is reported as absent, so the rules stop acting on it before its disconnect
    // is complete. The pointers given out lead into the slots array, which does not move.
    if (!slot.peer || slot.leaving) return false;
    *out = {&slot.info, &slot.combat};
    return true;
}

int server_rules_player_limit(const Server* s) { return s->options.max_players; }

// The game clock. options.clock can replace it alone, while the map answer's deadline and the
// world update stay on server_clock.
double server_rules_now(const Server* s) { return s->options.clock ? s->options.clock() : seconds_now(); }

ServerMap* server_rules_map(Server* s) { return &s->map; }

void server_rules_send(Server* s, uint8_t id, const std::vector<uint8_t>& bytes) {
    if (receives(s->slots[id])) send_bytes(s->slots[id].peer, bytes);
}

void server_rules_broadcast(Server* s, const std::vector<uint8_t>& bytes, int except) { broadcast(s, bytes, except); }

void server_rules_map_change(Server* s, const std::vector<uint8_t>& bytes) { broadcast_map_change(s, bytes); }

void server_rules_kill(Server* s, uint8_t victim, uint8_t killer, uint8_t kill_type) {
    // A second fatal hit on a player who is already dead does nothing, so one death is announced
    // once and starts one respawn wait.
    if (s->slots[victim].info.alive) kill(s, s->slots[victim], killer, kill_type);
}

void server_rules_kick(Server* s, uint8_t id, const char* reason, uint32_t disconnect_data) {
    // Queued and not carried out here, so a handler that leads to a kick can finish with its slot
    // intact; run_commands ends the connection in a later pass. The caller already holds the lock,
    // so it is not taken again.
    Command c{COMMAND_KICK, id, {}, reason};
    c.disconnect_data = disconnect_data;
    s->commands.push_back(c);
}

// Capture the flag has one supply point per team, its base. The other mode gives the territories
// from the start of the list: with 5 of them and a max of 3, the first 3 are copied. A spectator
// has none.
int server_rules_supply_points(const Server* s, int8_t team, float points[][3], int max) {
    if (team != 0 && team != 1) return 0;
    if (s->options.mode == SERVER_MODE_CTF) {
        if (max < 1) return 0;
        std::memcpy(points[0], s->modes.base[team], sizeof points[0]);
        return 1;
    }
    int count = std::min(int(s->modes.territory_count), max);
    for (int i = 0; i < count; i++) std::memcpy(points[i], s->modes.territories[i].pos, sizeof points[i]);
    return count;
}

int server_local_connect(Server* s, uint32_t version, ServerLocalReceive receive, void* user) {
    if (!receive) return -1;
    std::lock_guard lock(s->lock);
    // Never connected as far as ENet knows, so what the server does to it
    // through ENet (a refusal, a kick) has no effect there.
    auto peer = std::make_unique<ENetPeer>();
    // The first packets, up to the map announcement and for version 3 the whole map, reach receive
    // before this function returns.
    on_connect(s, peer.get(), version, receive, user);
    const Slot* slot = static_cast<const Slot*>(peer->data);
    if (!slot) return -1;
    // The slot keeps a plain pointer to this peer, so the peer must live until
    // server_local_disconnect.
    s->local_peers[slot->info.id] = std::move(peer);
    return slot->info.id;
}

void server_local_packet(Server* s, uint8_t player_id, const uint8_t* bytes, size_t length) {
    std::lock_guard lock(s->lock);
    Slot& slot = s->slots[player_id];
    if (!slot.peer || !slot.local_receive || !bytes) return;
    // Wraps the caller's bytes without a copy; the handler reads them before this returns, so the
    // packet needs no cleanup.
    ENetPacket packet{};
    packet.data = const_cast<uint8_t*>(bytes);
    packet.dataLength = length;
    on_receive(s, slot.peer, &packet);
}

void server_local_disconnect(Server* s, uint8_t player_id) {
    std::lock_guard lock(s->lock);
    Slot& slot = s->slots[player_id];
    if (!slot.peer || !slot.local_receive) return;
    // on_disconnect still uses the peer, so it is freed afterwards.
    on_disconnect(s, slot.peer);
    s->local_peers[player_id].reset();
}

const ServerMap* server_map_state(const Server* s) { return &s->map; }

namespace {

void load_original(const Server* s, ServerMap* map) {
    vxl_release(&map->vxl);
    map->vxl = VxlMap{};
    vxl_load(&map->vxl, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, s->original_vxl.data(), s->original_vxl.size());
    server_map_clear_marks(map);
}

} // namespace

void server_restore_map(Server* s) {
    std::lock_guard lock(s->lock);
    // Seeded again as in server_create, so the random draws after a restore start over from the
    // same sequence.
    s->random.seed(s->options.seed ^ 0x5EED5EEDu);
    ServerMap& map = s->map;
    if (!s->original_map) {
        s->original_map = std::make_unique<ServerMap>();
        load_original(s, s->original_map.get());
    }
    // Only the chunks that changed are put back, unless they do not come out
    // the same or the map was replaced.
    if (!server_map_restore(&map, s->original_map.get())) load_original(s, &map);
    // The kept encoding is right when it is valid and has the original checksum. Otherwise the
    // stored bytes, checksum and compressed form are put back together, which saves encoding and
    // compressing the map again.
    if (map.encoded_valid && map.crc32 == s->original_crc32) return;
    map.encoded = s->original_vxl;
    map.crc32 = s->original_crc32;
    map.zlib = s->original_zlib;
    map.encoded_valid = true;
}
