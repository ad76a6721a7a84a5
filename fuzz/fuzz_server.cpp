// Fuzz target for the local server's handling of what clients send: one
// server, in this process, with clients that connect, take the map and join,
// and then send arbitrary packets through the server's own handlers.
//
// An observer client, connected once and never joining, receives everything
// the server broadcasts and replays the block changes on its own copy of the
// map, as a client does (builds in the player's colour, digs, blasts, and the
// blocks that then hang free falling too). After every input the server's map must
// equal that replay: no change without its broadcast, none broadcast that the
// server did not make. The server must never crash or leak. Both maps mark the
// chunks their changes reach: those are compared in full, every other chunk by
// its colour count, and only those are put back before the next input.
//
// Input: byte 0 sets up client A: bit 0 protocol version 4 (else 3), bits 1
// and 2 its team (0, 1, spectator), bits 3 and 4 its weapon, bit 5 that a
// version-4 client says it has no cached map (else that it has one), bit 6
// that it says nothing (the server's wait then runs out when the clock
// moves), bit 7 that client B connects and joins too (on the other team, and
// silent where A answers and the other way round). Then records of an op
// byte, a length byte and that many bytes; op % 8 is
//   0, 1  a packet from A or B as it is (id byte first);
//   2, 3  a packet from A or B made plausible: its player id set to the
//         sender's, block coordinates taken relative to the sender's position,
//         a position relative to it;
//   4     the clock moves by byte 0 x 50 ms, then a service pass;
// and every record moves the clock by 125 ms.
//   5     B leaves (or, with op bit 3, A);
//   6     A is kicked, the bytes its reason;
//   7     the server says the bytes to everyone.
// Every input starts from the map the server was made with.
#include "base/log.h"
#include "fuzz_check.h"
#include "packets.h"
#include "server.h"
#include "server_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

Server* server = nullptr;
// One clock for the connection and the game rules; every record moves it on
// by more than the shortest interval between two block actions.
double fake_now = 1000;
double fake_clock() { return fake_now; }
constexpr double RECORD_SECONDS = 0.125;

// The observer's copy of the map and what it knows of the players' colours.
ServerMap replay;
ServerMap pristine; // the map as the server made it
std::vector<uint8_t> original;
uint32_t colors[256];

uint32_t store_color(const uint8_t rgb[3]) { return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]; }
constexpr uint32_t SPAWN_COLOR = 111u << 16 | 111u << 8 | 111u;

void replay_block_action(const PacketBlockAction& p) {
    const int x = p.block[0], y = p.block[1], z = p.block[2];
    switch (p.action) {
    case BLOCK_BUILD: server_map_build(&replay, x, y, z, colors[p.player_id]); break;
    case BLOCK_DESTROY: server_map_remove(&replay, x, y, z); break;
    case BLOCK_SPADE_DESTROY: server_map_dig(&replay, x, y, z); break;
    case BLOCK_GRENADE_DESTROY: server_map_blast(&replay, x, y, z); break;
    default: CHECK(!"the server broadcast a block action of no kind");
    }
}

void replay_block_line(const PacketBlockLine& p) {
    int32_t cells[PROTOCOL_BLOCK_LINE_MAX][3];
    const int count = protocol_block_line(p.start, p.end, cells);
    for (int i = 0; i < count; i++) {
        const int32_t* c = cells[i];
        if (c[2] < int(MAP_DEPTH) - 1 && !server_map_solid(&replay, c[0], c[1], c[2]))
            server_map_build(&replay, c[0], c[1], c[2], colors[p.player_id]);
    }
}

void observe(void*, uint8_t, const uint8_t* bytes, size_t length) {
    CHECK(length >= 1);
    const uint8_t* payload = bytes + 1;
    const size_t n = length - 1;
    switch (bytes[0]) {
    case PACKET_BLOCK_ACTION: {
        PacketBlockAction p;
        CHECK(packet_decode(payload, n, p));
        replay_block_action(p);
        break;
    }
    case PACKET_BLOCK_LINE: {
        PacketBlockLine p;
        CHECK(packet_decode(payload, n, p));
        replay_block_line(p);
        break;
    }
    case PACKET_SET_COLOR: {
        PacketSetColor p;
        CHECK(packet_decode(payload, n, p));
        colors[p.player_id] = store_color(p.color);
        break;
    }
    case PACKET_CREATE_PLAYER: {
        PacketCreatePlayer p;
        CHECK(packet_decode(payload, n, p));
        colors[p.player_id] = SPAWN_COLOR; // a spawn resets the block colour
        break;
    }
    default: break;
    }
}

// What clients A and B receive is of no interest here; it must only be sent.
void ignore(void*, uint8_t, const uint8_t*, size_t length) { CHECK(length >= 1); }

bool same_maps(const ServerMap* a, const ServerMap* b) {
    for (int i = 0; i < SERVER_MAP_CHUNKS; i++) {
        if (a->touched[size_t(i)] || b->touched[size_t(i)]) {
            if (!server_map_same_chunk(a, b, i)) return false;
        } else if (a->vxl.chunks[i].count != b->vxl.chunks[i].count) {
            return false;
        }
    }
    return true;
}

void send(int id, std::vector<uint8_t> bytes) {
    if (id >= 0 && !bytes.empty()) server_local_packet(server, uint8_t(id), bytes.data(), bytes.size());
}

template <typename P> void send_packet(int id, const P& packet) {
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    send(id, bytes);
}

struct Client {
    int id = -1;
    int version = 3;
};

// Connects, answers the map announcement as told, and joins.
Client connect_and_join(uint8_t setup) {
    Client c;
    c.version = setup & 1 ? 4 : 3;
    c.id = server_local_connect(server, uint32_t(c.version), ignore, nullptr);
    if (c.id < 0) return c;
    if (c.version == 4 && !(setup & 0x40)) send_packet(c.id, PacketMapCached{uint8_t(setup & 0x20 ? 0 : 1)});
    PacketExistingPlayer join{};
    join.player_id = uint8_t(c.id);
    const int8_t teams[4] = {0, 1, PROTOCOL_TEAM_SPECTATOR, 0};
    join.team = teams[setup >> 1 & 3];
    join.weapon = uint8_t((setup >> 3 & 3) % 3);
    std::snprintf(join.name, sizeof join.name, "client %d", c.id);
    send_packet(c.id, join);
    return c;
}

bool carries_player_id(uint8_t id) {
    switch (id) {
    case PACKET_INPUT_DATA: case PACKET_WEAPON_INPUT: case PACKET_SET_TOOL: case PACKET_SET_COLOR:
    case PACKET_EXISTING_PLAYER: case PACKET_BLOCK_ACTION: case PACKET_BLOCK_LINE: case PACKET_CHAT_MESSAGE:
    case PACKET_WEAPON_RELOAD: case PACKET_CHANGE_TEAM: case PACKET_CHANGE_WEAPON: return true;
    default: return false;
    }
}

void add_int32(std::vector<uint8_t>& bytes, size_t at, int32_t delta) {
    if (at + 4 > bytes.size()) return;
    uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    v += uint32_t(delta);
    std::memcpy(&bytes[at], &v, 4);
}

void add_float(std::vector<uint8_t>& bytes, size_t at, float delta) {
    if (at + 4 > bytes.size()) return;
    float v;
    std::memcpy(&v, &bytes[at], 4);
    v += delta;
    std::memcpy(&bytes[at], &v, 4);
}

// The packet as a client standing where the sender stands would send it.
void make_plausible(int id, std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    if (carries_player_id(bytes[0]) && bytes.size() >= 2) bytes[1] = uint8_t(id);
    ServerPlayer me;
    server_player(server, uint8_t(id), &me);
    if (bytes[0] == PACKET_POSITION_DATA) {
        for (int i = 0; i < 3; i++) add_float(bytes, 1 + 4 * size_t(i), me.pos[i]);
        return;
    }
    int32_t cell[3];
    for (int i = 0; i < 3; i++) cell[i] = std::isfinite(me.pos[i]) ? int32_t(std::floor(me.pos[i])) : 0;
    const int points = bytes[0] == PACKET_BLOCK_ACTION ? 1 : bytes[0] == PACKET_BLOCK_LINE ? 2 : 0;
    const size_t first = bytes[0] == PACKET_BLOCK_ACTION ? 3 : 2;
    for (int p = 0; p < points; p++)
        for (int i = 0; i < 3; i++) add_int32(bytes, first + 12 * size_t(p) + 4 * size_t(i), cell[i]);
}

void load_original(ServerMap* map) {
    vxl_release(&map->vxl);
    map->vxl = VxlMap{};
    CHECK(vxl_load(&map->vxl, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, original.data(), original.size()) == 1);
    server_map_clear_marks(map);
}

void reset_replay() {
    if (!server_map_restore(&replay, &pristine)) load_original(&replay);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_level = LOG_FATAL;
    server_clock = fake_clock;
    ServerOptions options;
    options.clock = fake_clock;
    options.port = 0;
    options.max_players = 3; // the observer, A and B: a third client is refused
    options.respawn_seconds = 1;
    std::string error;
    server = server_create(options, &error);
    if (!server) {
        std::fprintf(stderr, "no server: %s\n", error.c_str());
        abort();
    }
    original = server_map_vxl(server);
    load_original(&replay);
    load_original(&pristine);
    for (uint32_t& c : colors) c = SPAWN_COLOR;
    if (server_local_connect(server, 3, observe, nullptr) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    server_restore_map(server);
    reset_replay();
    fake_now += 100; // whatever timers the last input left run out at the first pass

    Client clients[2];
    clients[0] = connect_and_join(data[0]);
    if (data[0] & 0x80) clients[1] = connect_and_join(data[0] ^ 0x46);

    size_t pos = 1;
    while (pos + 2 <= size) {
        const uint8_t op = data[pos];
        size_t length = std::min(size_t{data[pos + 1]}, size - pos - 2);
        std::vector<uint8_t> bytes(data + pos + 2, data + pos + 2 + length);
        pos += 2 + length;
        fake_now += RECORD_SECONDS;
        switch (op % 8) {
        case 0: case 1: send(clients[op % 2].id, bytes); break;
        case 2: case 3: {
            const int id = clients[op % 2].id;
            if (id < 0) break;
            make_plausible(id, bytes);
            send(id, bytes);
            break;
        }
        case 4:
            fake_now += 0.05 * (bytes.empty() ? 1 : bytes[0]);
            server_service(server, 0);
            break;
        case 5: {
            Client& c = clients[op & 8 ? 0 : 1];
            if (c.id >= 0) server_local_disconnect(server, uint8_t(c.id));
            c.id = -1;
            break;
        }
        case 6:
            if (clients[0].id >= 0) server_kick(server, uint8_t(clients[0].id), std::string(bytes.begin(), bytes.end()).c_str());
            break;
        case 7: server_say(server, std::string(bytes.begin(), bytes.end()).c_str()); break;
        }
    }
    server_service(server, 0); // the queued kicks and lines

    CHECK(same_maps(server_map_state(server), &replay));
    for (Client& c : clients)
        if (c.id >= 0) server_local_disconnect(server, uint8_t(c.id));
    return 0;
}
