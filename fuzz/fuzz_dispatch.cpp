// Fuzz target for the packet dispatch: sequences of server packets through the
// client's real handler table (game events and the map download), with a
// frame's logic run on whatever state they leave.
//
// Input: packets one after another, each a 16-bit little-endian length and
// then that many bytes, the id byte first (a length past the end takes what is
// left). Byte 0 of the input, when odd, makes the client count as connected,
// so the readers that answer also encode and send (into the void: there is no
// peer). After every fourth packet and after the last, the frame's logic runs
// as the main loop would: a fixed step of player physics and grenades, a
// sub-step of facing smoothing, the camera, tracers and particles, the tools'
// frame (spade, remote shots, aim, preview, queued block actions) and the
// movement packets; at the end the view is made, the player's block pick
// cast, the damage overlay walked and the newest chat line completed. Every
// packet the client sends must decode as what it claims to be, and the
// camera's angles stay in their ranges.
//
// Every input starts from the state before any server data: game state,
// players, camera, the flat map and no transfer in progress. Only what an
// input changed is reset: the chunks its block changes made dirty are copied
// back from a flat map kept aside, and the whole map is made again only after
// a map was placed.
#include "base/log.h"
#include "fuzz_check.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/gamestate.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/tools.h"
#include "net/events.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "packets.h"
#include "render/chunk.h"
#include "world/chunk_dirty.h"
#include "world/map.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

float fake_now = 0;
float fake_clock() { return fake_now; }

VxlMap flat{}; // what map_init makes, for copying chunks back

// Copies one chunk's columns and colour entries back from the flat map; false
// when the chunk's array no longer has room for them.
bool restore_chunk(ChunkCoord c) {
    if (c.cx < 0 || c.cz < 0 || c.cx >= CHUNKS_PER_SIDE || c.cz >= CHUNKS_PER_SIDE) return false;
    const size_t index = size_t(c.cz) * CHUNKS_PER_SIDE + c.cx;
    VxlChunk& chunk = map_vxl.chunks[index];
    const VxlChunk& original = flat.chunks[index];
    if (chunk.capacity < original.count) return false;
    std::memcpy(chunk.items, original.items, sizeof(VxlEntry) * original.count);
    chunk.count = original.count;
    const size_t words_per_column = MAP_SIZE_Y / 32;
    for (int y = c.cz * CHUNK_SIZE; y < (c.cz + 1) * CHUNK_SIZE; y++) {
        size_t first = (size_t(y) * MAP_SIZE_X + size_t(c.cx) * CHUNK_SIZE) * words_per_column;
        std::memcpy(map_vxl.solid_bits + first, flat.solid_bits + first,
                    sizeof(uint32_t) * CHUNK_SIZE * words_per_column);
    }
    return true;
}

// A map placed into the store (from the download) queued every chunk for
// meshing; nothing else queues work here, as there are no frames.
void reset_map() {
    bool whole = queue_count(&chunk_work_queue) > 0 || block_damage_count() > 0;
    if (whole) queue_replace_all(&chunk_work_queue, static_cast<const ChunkWorkItem*>(nullptr), 0);
    for (ChunkCoord c : chunk_dirty_take())
        if (!whole && !restore_chunk(c)) whole = true;
    if (whole) map_init();
}

void reset() {
    // Ends a transfer left over from the last input without inflating it.
    gamestate.map_from_cache = true;
    map_transfer_finish();
    gamestate_reset();
    events_reset(); // join lines held for team names
    player_reset_all();
    camera_reset();
    tools_reset();
    locked_array_walk(&grenades, [](Grenade&) { return true; });
    particles_clear();
    movement_sent = MovementSent{};
    reset_map();
    fake_now = 1;
}

template <typename T, typename... Extra> bool decodes(const uint8_t* payload, size_t length, Extra... extra) {
    T packet{};
    return packet_decode(payload, length, packet, extra...);
}

// What the client sends must be what it says it is.
void check_sent(uint8_t id, const uint8_t* p, size_t n) {
    switch (id) {
    case PACKET_POSITION_DATA: CHECK(decodes<PacketPositionData>(p, n)); break;
    case PACKET_ORIENTATION_DATA: CHECK(decodes<PacketOrientationData>(p, n)); break;
    case PACKET_INPUT_DATA: CHECK(decodes<PacketInputData>(p, n)); break;
    case PACKET_WEAPON_INPUT: CHECK(decodes<PacketWeaponInput>(p, n)); break;
    case PACKET_HIT: CHECK(decodes<PacketHit>(p, n)); break;
    case PACKET_GRENADE: CHECK(decodes<PacketGrenade>(p, n)); break;
    case PACKET_SET_TOOL: CHECK(decodes<PacketSetTool>(p, n)); break;
    case PACKET_SET_COLOR: CHECK(decodes<PacketSetColor>(p, n)); break;
    case PACKET_EXISTING_PLAYER: CHECK(decodes<PacketExistingPlayer>(p, n, PACKET_FROM_CLIENT)); break;
    case PACKET_BLOCK_ACTION: CHECK(decodes<PacketBlockAction>(p, n)); break;
    case PACKET_BLOCK_LINE: CHECK(decodes<PacketBlockLine>(p, n)); break;
    case PACKET_CHAT_MESSAGE: CHECK(decodes<PacketChatMessage>(p, n, PACKET_FROM_CLIENT)); break;
    case PACKET_WEAPON_RELOAD: CHECK(decodes<PacketWeaponReload>(p, n)); break;
    case PACKET_CHANGE_TEAM: CHECK(decodes<PacketChangeTeam>(p, n)); break;
    case PACKET_CHANGE_WEAPON: CHECK(decodes<PacketChangeWeapon>(p, n)); break;
    case PACKET_MAP_CACHED: CHECK(decodes<PacketMapCached>(p, n)); break;
    case PACKET_HANDSHAKE_RETURN: CHECK(decodes<PacketHandshakeReturn>(p, n)); break;
    case PACKET_VERSION_SEND: CHECK(decodes<PacketVersionSend>(p, n)); break;
    case PACKET_EXT_INFO: CHECK(decodes<PacketExtInfo>(p, n)); break;
    default: CHECK(!"the client sent a packet id it has no encoder for");
    }
}

void check_camera() {
    CHECK(camera.mode >= CAMERA_OVERVIEW && camera.mode <= CAMERA_DEATH);
    CHECK(camera.pitch >= CAMERA_PITCH_MIN && camera.pitch <= CAMERA_PITCH_MAX);
    CHECK(camera.yaw >= 0 && camera.yaw < CAMERA_YAW_TURN);
}

// A frame reads many packets; running one after every packet would spend most
// of the time in the simulation and leave the readers few inputs.
constexpr size_t PACKETS_PER_FRAME = 4;

// One frame after the network step, with one fixed step and one sub-step:
// the simulation, the tools' frame, then the movement packets as
// network_update sends them.
void frame_step() {
    constexpr float STEP = 1.0f / 60;
    player_physics_tick();
    grenade_step_all(STEP);
    player_smooth_remote(STEP);
    camera_step(STEP);
    check_camera();
    tracers_step(STEP);
    particles_step(STEP);
    tools_frame();
    if (gamestate.in_game) network_send_movement(fake_now);
}

// What the frame does once with the state: the view, the aimed block, the
// damage overlay and completing the newest chat line's last word.
void frame_end() {
    mat4 view;
    camera_view(view);
    BlockPick pick;
    block_pick(&pick);
    block_damage_walk(fake_now, nullptr, nullptr);
    char line[CHAT_LINE_MAX + 1] = {};
    chat_line_append(line, gamestate.chat_lines[1].text);
    chat_line_complete(line);
    CHECK(std::strlen(line) <= size_t(CHAT_LINE_MAX));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_level = LOG_FATAL; // the readers' notices would drown the fuzzer's own output
    gamestate_clock = fake_clock;
    network_clock = fake_clock;
    network_send_hook = check_sent;
    tools_send = [](const std::vector<uint8_t>& bytes) {
        CHECK(!bytes.empty());
        check_sent(bytes[0], bytes.data() + 1, bytes.size() - 1);
    };
    chunk_init_state(); // the grid and its queues, without meshing workers
    grenade_init();
    particles_init();
    particles_install_hooks(); // the effect hooks add particles, casings and tracers
    if (!network_init()) abort();
    events_register(packet_handlers);
    vxl_load(&flat, MAP_SIZE_X, MAP_SIZE_Z, MAP_SIZE_Y, nullptr, 0);
    map_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset();
    if (size == 0) return 0;
    gamestate.connected = data[0] & 1;
    size_t pos = 1, packets = 0;
    while (pos + 2 <= size) {
        size_t length = data[pos] | size_t{data[pos + 1]} << 8;
        pos += 2;
        if (length > size - pos) length = size - pos;
        if (length > 0) {
            // The same lookup the connection's dispatch makes; an id without a
            // reader is dropped there.
            const uint8_t id = data[pos];
            if (PacketHandler handler = packet_handlers[id]) handler(data + pos + 1, length - 1);
        }
        pos += length;
        fake_now += 0.25f;
        if (++packets % PACKETS_PER_FRAME == 0) frame_step();
    }
    frame_step();
    frame_end();
    return 0;
}
