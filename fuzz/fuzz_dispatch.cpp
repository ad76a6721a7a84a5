// Fuzz target for the packet dispatch: sequences of server packets through the
// client's real handler table (game events and the map download).
//
// Input: packets one after another, each a 16-bit little-endian length and
// then that many bytes, the id byte first (a length past the end takes what is
// left). Byte 0 of the input, when odd, makes the client count as connected,
// so the readers that answer also encode and send (into the void: there is no
// peer). Every input starts from the state before any server data: game
// state, players, camera, the flat map and no transfer in progress.
#include "base/log.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/events.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "packets.h"
#include "render/chunk.h"
#include "world/map.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

float fake_now = 0;
float fake_clock() { return fake_now; }

// Set when a packet that can change the map was read; rebuilding the flat map
// costs more than most inputs, so it is only done then. (PacketStateData
// installs a map only after a PacketMapStart of the same input.)
bool map_touched = true;

bool changes_map(uint8_t id) {
    return id == PACKET_BLOCK_ACTION || id == PACKET_BLOCK_LINE || id == PACKET_MAP_START;
}

void reset() {
    // Ends a transfer left over from the last input without inflating it.
    gamestate.map_from_cache = true;
    map_transfer_finish();
    gamestate_reset();
    events_reset(); // join lines held for team names
    player_reset_all();
    camera_reset();
    if (map_touched) map_init();
    map_touched = false;
    chunk_dirty_take();
    fake_now = 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_level = LOG_FATAL; // the readers' notices would drown the fuzzer's own output
    gamestate_clock = fake_clock;
    network_clock = fake_clock;
    chunk_init_state(); // the grid and its queues, without meshing workers
    if (!network_init()) abort();
    events_register(packet_handlers);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset();
    if (size == 0) return 0;
    gamestate.connected = data[0] & 1;
    size_t pos = 1;
    while (pos + 2 <= size) {
        size_t length = data[pos] | size_t{data[pos + 1]} << 8;
        pos += 2;
        if (length > size - pos) length = size - pos;
        if (length > 0) {
            // The same lookup the connection's dispatch makes; an id without a
            // reader is dropped there.
            const uint8_t id = data[pos];
            if (changes_map(id)) map_touched = true;
            if (PacketHandler handler = packet_handlers[id]) handler(data + pos + 1, length - 1);
        }
        pos += length;
        fake_now += 0.25f;
    }
    return 0;
}
