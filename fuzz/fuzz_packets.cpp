// Fuzz target for the packet decoders: any bytes as one received packet.
//
// Input: byte 0 is the packet id, the rest its payload, as ENet hands them
// over. Every decoder of that id runs on the payload (for ids with two
// layouts, both; for texts whose terminator depends on the sender, both
// senders). A rejected packet must leave the defaults behind. An accepted one
// must encode with its id, decode again, and encode to the same bytes. Decoded
// texts are terminated inside their fields, and the frame conversions run on
// the decoded coordinates.
#include "fuzz_check.h"
#include "packets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// N comes from the array itself, so the search covers exactly the field's own bytes. A text that
// fills all N bytes without a zero fails, even if a zero follows in the next member.
template <size_t N> void check_text(const char (&field)[N]) { CHECK(std::memchr(field, 0, N) != nullptr); }

// The results are not compared with p: floats may round on the way there and back, and a decoded
// NaN is unequal even to itself. What counts is that the conversions run on whatever values the
// payload held.
void check_point(const float p[3]) {
    float world[3], map[3];
    int32_t block[3];
    protocol_point_to_world(p, world);
    protocol_point_to_map(world, map);
    protocol_vector_to_world(p, world);
    protocol_vector_to_map(world, map);
    // This takes the decoded point itself, not the converted one in world.
    protocol_block_from_world_point(p, block);
}

// Integers must survive the trip to the world frame and back exactly, for any values the decoder
// lets through.
void check_block(const int32_t b[3]) {
    int32_t world[3], back[3];
    protocol_block_to_world(b, world);
    protocol_block_to_map(world, back);
    CHECK(std::memcmp(b, back, sizeof back) == 0);
}

void check_fields(const PacketPositionData& p) { check_point(p.pos); }
void check_fields(const PacketWorldUpdate& p) {
    for (const PacketWorldUpdateEntry& e : p.entries) check_point(e.pos);
}
void check_fields(const PacketGrenade& p) {
    check_point(p.pos);
    check_point(p.velocity);
}
void check_fields(const PacketExistingPlayer& p) { check_text(p.name); }
void check_fields(const PacketCreatePlayer& p) { check_text(p.name); }
void check_fields(const PacketBlockAction& p) { check_block(p.block); }
void check_fields(const PacketBlockLine& p) {
    check_block(p.start);
    check_block(p.end);
}
void check_fields(const PacketStateData& p) {
    // Each element is a whole char array, so N is the size of one name and the first cannot borrow
    // its terminator from the second.
    check_text(p.team_name[0]);
    check_text(p.team_name[1]);
    CHECK(p.territory_count <= PROTOCOL_MAX_TERRITORIES);
}
void check_fields(const PacketMapStart& p) { check_text(p.name); }
// Fallback for packets with nothing more to check: a plain overload wins over a template when both
// match equally. Overloads belong above check, where its name lookup finds them; a type without
// one lands here silently and gets just the round trip.
template <typename T> void check_fields(const T&) {}

// T cannot be deduced and is named by the caller. Extra is empty or holds the sender, which goes
// to both decodes alike but not to the encoder.
template <typename T, typename... Extra> void check(uint8_t id, const uint8_t* payload, size_t length, Extra... extra) {
    T packet{};
    std::vector<uint8_t> once, twice, defaults;
    if (!packet_decode(payload, length, packet, extra...)) {
        // Leftovers of a rejected decode are looked for by encoding, which needs no comparison
        // operator and ignores padding. A field the encoder does not write would go unnoticed.
        packet_encode(packet, once);
        packet_encode(T{}, defaults);
        CHECK(once == defaults);
        return;
    }
    check_fields(packet);
    packet_encode(packet, once);
    // The emptiness test comes first because it guards once[0] here and keeps size() - 1 below
    // from wrapping around.
    CHECK(!once.empty() && once[0] == id);
    T again{};
    CHECK(packet_decode(once.data() + 1, once.size() - 1, again, extra...));
    packet_encode(again, twice);
    // The first encoding is compared with the second, not with the received payload, so a decoder
    // may accept bytes that the encoder would write differently.
    CHECK(once == twice);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1) return 0;
    // A copy of just the payload, so that reading past it is caught.
    std::vector<uint8_t> copy(input + 1, input + size);
    // A one-byte input leaves the copy empty: n is 0 and p may be null, so decoders must cope with
    // both. With five bytes, n is 4.
    const uint8_t* p = copy.data();
    size_t n = copy.size();
    switch (input[0]) {
    case PACKET_POSITION_DATA: check<PacketPositionData>(input[0], p, n); break;
    case PACKET_ORIENTATION_DATA: check<PacketOrientationData>(input[0], p, n); break;
    case PACKET_WORLD_UPDATE: check<PacketWorldUpdate>(input[0], p, n); break;
    case PACKET_INPUT_DATA: check<PacketInputData>(input[0], p, n); break;
    case PACKET_WEAPON_INPUT: check<PacketWeaponInput>(input[0], p, n); break;
    // One label serves both names, since two cases of equal value would not compile. Each type
    // starts from its own defaults, and one may accept what the other rejects.
    case PACKET_HIT: // and PACKET_SET_HP
        check<PacketHit>(input[0], p, n);
        check<PacketSetHp>(input[0], p, n);
        break;
    case PACKET_GRENADE: check<PacketGrenade>(input[0], p, n); break;
    case PACKET_SET_TOOL: check<PacketSetTool>(input[0], p, n); break;
    case PACKET_SET_COLOR: check<PacketSetColor>(input[0], p, n); break;
    case PACKET_EXISTING_PLAYER:
        check<PacketExistingPlayer>(input[0], p, n, PACKET_FROM_SERVER);
        check<PacketExistingPlayer>(input[0], p, n, PACKET_FROM_CLIENT);
        break;
    case PACKET_SHORT_PLAYER_DATA: check<PacketShortPlayerData>(input[0], p, n); break;
    case PACKET_MOVE_OBJECT: check<PacketMoveObject>(input[0], p, n); break;
    case PACKET_CREATE_PLAYER: check<PacketCreatePlayer>(input[0], p, n); break;
    case PACKET_BLOCK_ACTION: check<PacketBlockAction>(input[0], p, n); break;
    case PACKET_BLOCK_LINE: check<PacketBlockLine>(input[0], p, n); break;
    case PACKET_STATE_DATA: check<PacketStateData>(input[0], p, n); break;
    case PACKET_KILL_ACTION: check<PacketKillAction>(input[0], p, n); break;
    case PACKET_CHAT_MESSAGE:
        check<PacketChatMessage>(input[0], p, n, PACKET_FROM_SERVER);
        check<PacketChatMessage>(input[0], p, n, PACKET_FROM_CLIENT);
        break;
    case PACKET_MAP_START: check<PacketMapStart>(input[0], p, n); break;
    case PACKET_MAP_CHUNK: check<PacketMapChunk>(input[0], p, n); break;
    case PACKET_PLAYER_LEFT: check<PacketPlayerLeft>(input[0], p, n); break;
    case PACKET_TERRITORY_CAPTURE: check<PacketTerritoryCapture>(input[0], p, n); break;
    case PACKET_PROGRESS_BAR: check<PacketProgressBar>(input[0], p, n); break;
    case PACKET_INTEL_CAPTURE: check<PacketIntelCapture>(input[0], p, n); break;
    case PACKET_INTEL_PICKUP: check<PacketIntelPickup>(input[0], p, n); break;
    case PACKET_INTEL_DROP: check<PacketIntelDrop>(input[0], p, n); break;
    case PACKET_RESTOCK: check<PacketRestock>(input[0], p, n); break;
    case PACKET_FOG_COLOR: check<PacketFogColor>(input[0], p, n); break;
    case PACKET_WEAPON_RELOAD: check<PacketWeaponReload>(input[0], p, n); break;
    case PACKET_CHANGE_TEAM: check<PacketChangeTeam>(input[0], p, n); break;
    case PACKET_CHANGE_WEAPON: check<PacketChangeWeapon>(input[0], p, n); break;
    case PACKET_HANDSHAKE_INIT: // and PACKET_MAP_CACHED
        check<PacketHandshakeInit>(input[0], p, n);
        check<PacketMapCached>(input[0], p, n);
        break;
    case PACKET_HANDSHAKE_RETURN: check<PacketHandshakeReturn>(input[0], p, n); break;
    case PACKET_VERSION_GET: check<PacketVersionGet>(input[0], p, n); break;
    case PACKET_VERSION_SEND: check<PacketVersionSend>(input[0], p, n); break;
    case PACKET_EXT_INFO: check<PacketExtInfo>(input[0], p, n); break;
    case PACKET_PLAYER_PROPERTIES: check<PacketPlayerProperties>(input[0], p, n); break;
    // Ids without a decoder here are passed over.
    default: break;
    }
    // Zero lets libFuzzer keep the input in its corpus, rejected packets included.
    return 0;
}
