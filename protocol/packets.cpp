// Encoders and decoders of every packet. Each decoder resets the packet, reads
// its layout through one WireReader and succeeds only if no read ran short.
#include "packets.h"

#include "wire.h"

namespace {

// Starts an encoded packet: out = the id byte.
std::vector<uint8_t>& begin(std::vector<uint8_t>& out, uint8_t id) {
    // Clearing first makes out hold exactly one packet even when the caller reuses the buffer, and
    // clear keeps the vector's capacity, so repeated encodes need not allocate again.
    out.clear();
    out.push_back(id);
    // Returning out lets an encoder nest this call inside its first write, which puts the id byte
    // ahead of the payload without a separate statement.
    return out;
}

// Ends a decoder: on failure the packet goes back to its defaults.
template <typename T> bool finish(const WireReader& r, T& packet) {
    // A decoder may have filled several fields before a read ran short, so the whole packet is
    // replaced by a value-initialised one. Numbers become 0 and vectors and strings become empty,
    // and the caller never sees a half-read packet.
    if (r.failed) packet = T{};
    return !r.failed;
}

} // namespace

// ---- movement ------------------------------------------------------------------------

void packet_encode(const PacketPositionData& p, std::vector<uint8_t>& out) {
    wire_write_f32x3(begin(out, PACKET_POSITION_DATA), p.pos);
}

// The pattern shared by the decoders that read fields: reset, read in the order the encoder wrote,
// then let finish judge the outcome. The wire carries no field names or tags, so a field added,
// removed or moved in one function of a pair must change in the other at the same place.
bool packet_decode(const uint8_t* payload, size_t length, PacketPositionData& p) {
    // The reset covers callers that reuse a packet object: a field that the layout or a branch
    // does not fill then holds zero, not the value of an earlier packet.
    p = {};
    WireReader r = wire_reader(payload, length);
    // Reads are not tested one by one. A short read is remembered in r.failed, and finish looks at
    // it once at the end.
    wire_read_f32x3(r, p.pos);
    return finish(r, p);
}

void packet_encode(const PacketOrientationData& p, std::vector<uint8_t>& out) {
    wire_write_f32x3(begin(out, PACKET_ORIENTATION_DATA), p.orientation);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketOrientationData& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    wire_read_f32x3(r, p.orientation);
    return finish(r, p);
}

void packet_encode(const PacketWorldUpdate& p, std::vector<uint8_t>& out) {
    begin(out, PACKET_WORLD_UPDATE);
    size_t n = p.entries.size();
    // Without ids the slot number is the player id, a uint8, so only slots 0 to 255 can name a
    // player. With ids there is no such limit here, because each entry carries its own id byte.
    if (!p.with_ids && n > PROTOCOL_MAX_PLAYERS) n = PROTOCOL_MAX_PLAYERS;
    for (size_t i = 0; i < n; i++) {
        const PacketWorldUpdateEntry& e = p.entries[i];
        // This one byte is the whole difference between the layouts: 1 + 12 + 12 = 25 bytes an
        // entry with it, 24 without.
        if (p.with_ids) wire_write_u8(out, e.player_id);
        wire_write_f32x3(out, e.pos);
        wire_write_f32x3(out, e.orientation);
    }
}

bool packet_decode(const uint8_t* payload, size_t length, PacketWorldUpdate& p) {
    p = {};
    size_t entry_size;
    // The lower bound is what rejects an empty payload, since 0 % 24 is also 0. A length of 50
    // leaves a remainder of 2 here, then divides by 25 and gives two entries with ids. The order
    // of the two tests matters for lengths divisible by both, such as 600.
    if (length >= 24 && length % 24 == 0) entry_size = 24;
    else if (length >= 25 && length % 25 == 0) entry_size = 25;
    else return false;
    p.with_ids = entry_size == 25;
    size_t count = length / entry_size;
    // The cap must come before the resize and the loop. A payload of 6168 bytes holds 257 slots,
    // and slot 256 converted to uint8_t would become a second entry for player 0.
    if (!p.with_ids && count > PROTOCOL_MAX_PLAYERS) count = PROTOCOL_MAX_PLAYERS;
    p.entries.resize(count);
    WireReader r = wire_reader(payload, length);
    for (size_t i = 0; i < count; i++) {
        PacketWorldUpdateEntry& e = p.entries[i];
        // In the layout without ids nothing is read for the id, and the slot index takes its
        // place. The position therefore starts at the entry's first byte.
        e.player_id = p.with_ids ? wire_read_u8(r) : uint8_t(i);
        wire_read_f32x3(r, e.pos);
        wire_read_f32x3(r, e.orientation);
    }
    // The length was checked to be a whole number of entries and count never exceeds that number,
    // so the loop stays within the payload. Slots dropped by the cap are simply left unread.
    return finish(r, p);
}

void packet_encode(const PacketInputData& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_INPUT_DATA), p.player_id);
    // The bits go out as they stand, with no masking or check for opposing directions, so
    // combining INPUT_ bits is up to the caller.
    wire_write_u8(out, p.keys);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketInputData& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.keys = wire_read_u8(r);
    return finish(r, p);
}

void packet_encode(const PacketWeaponInput& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_WEAPON_INPUT), p.player_id);
    wire_write_u8(out, p.buttons);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketWeaponInput& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.buttons = wire_read_u8(r);
    return finish(r, p);
}

// ---- combat ----------------------------------------------------------------------------

void packet_encode(const PacketHit& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_HIT), p.target_id);
    wire_write_u8(out, p.hit_type);
}

// PacketHit and PacketSetHp share id 5, and the payload does not say which one it is. A 10-byte
// PacketSetHp payload would also decode here, because extra bytes are ignored, so the caller must
// choose the overload by the packet's direction.
bool packet_decode(const uint8_t* payload, size_t length, PacketHit& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.target_id = wire_read_u8(r);
    p.hit_type = wire_read_u8(r);
    return finish(r, p);
}

void packet_encode(const PacketSetHp& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_SET_HP), p.health);
    wire_write_u8(out, p.damage_type);
    // Only two coordinates are sent, which makes the payload 1 + 1 + 4 + 4 = 10 bytes.
    wire_write_f32(out, p.source[0]);
    wire_write_f32(out, p.source[1]);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketSetHp& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.health = wire_read_u8(r);
    p.damage_type = wire_read_u8(r);
    p.source[0] = wire_read_f32(r);
    p.source[1] = wire_read_f32(r);
    return finish(r, p);
}

void packet_encode(const PacketGrenade& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_GRENADE), p.player_id);
    // The fuse goes between the player id and the two vectors: 1 + 4 + 12 + 12 = 29 bytes.
    wire_write_f32(out, p.fuse);
    wire_write_f32x3(out, p.pos);
    wire_write_f32x3(out, p.velocity);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketGrenade& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.fuse = wire_read_f32(r);
    wire_read_f32x3(r, p.pos);
    wire_read_f32x3(r, p.velocity);
    return finish(r, p);
}

void packet_encode(const PacketSetTool& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_SET_TOOL), p.player_id);
    wire_write_u8(out, p.tool);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketSetTool& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.tool = wire_read_u8(r);
    return finish(r, p);
}

void packet_encode(const PacketSetColor& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_SET_COLOR), p.player_id);
    // The struct keeps red first and the wire blue first, so a color of 255, 128, 0 leaves as the
    // bytes 0, 128, 255. Callers must not swap the bytes themselves.
    wire_write_color(out, p.color);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketSetColor& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    wire_read_color(r, p.color);
    return finish(r, p);
}

// ---- players -----------------------------------------------------------------------------

void packet_encode(const PacketExistingPlayer& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_EXISTING_PLAYER), p.player_id);
    // The team is signed, so a spectator's -1 travels as the byte 255 and the signed read in the
    // decoder turns it back into -1.
    wire_write_i8(out, p.team);
    wire_write_u8(out, p.weapon);
    wire_write_u8(out, p.held_tool);
    wire_write_u32(out, p.kills);
    wire_write_color(out, p.color);
    // The limit of 16 characters leaves room in the receiver's 17-byte name field for the
    // terminator. The name comes last because its length varies, while the fields before it take a
    // fixed 1 + 1 + 1 + 1 + 4 + 3 = 11 bytes.
    wire_write_text(out, p.name, PROTOCOL_NAME_SIZE - 1, true);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketExistingPlayer& p, PacketSender from) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.team = wire_read_i8(r);
    p.weapon = wire_read_u8(r);
    p.held_tool = wire_read_u8(r);
    p.kills = wire_read_u32(r);
    wire_read_color(r, p.color);
    // The sender decides only whether a terminator is demanded. With PACKET_FROM_CLIENT a name
    // that runs to the end of the payload without a NUL fails the read, and finish then discards
    // the other fields too.
    wire_read_text(r, p.name, sizeof p.name, from == PACKET_FROM_CLIENT);
    return finish(r, p);
}

void packet_encode(const PacketShortPlayerData&, std::vector<uint8_t>& out) {
    begin(out, PACKET_SHORT_PLAYER_DATA);
}

// Neither the pointer nor the length is looked at, so a payload of any length is accepted and its
// contents are dropped. There is no reader and hence no failure to report.
bool packet_decode(const uint8_t*, size_t, PacketShortPlayerData& p) {
    p = {};
    return true;
}

void packet_encode(const PacketMoveObject& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_MOVE_OBJECT), p.object_id);
    // Unlike the team in the player packets this one is unsigned, so a record without an owner
    // compares equal to 255 and not to -1.
    wire_write_u8(out, p.team);
    wire_write_f32x3(out, p.pos);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketMoveObject& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.object_id = wire_read_u8(r);
    p.team = wire_read_u8(r);
    wire_read_f32x3(r, p.pos);
    return finish(r, p);
}

void packet_encode(const PacketCreatePlayer& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_CREATE_PLAYER), p.player_id);
    // Weapon comes before team here, the reverse of PacketExistingPlayer. Both are single bytes,
    // so a swapped order would still decode without an error and give wrong values.
    wire_write_u8(out, p.weapon);
    wire_write_i8(out, p.team);
    wire_write_f32x3(out, p.pos);
    wire_write_text(out, p.name, PROTOCOL_NAME_SIZE - 1, true);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketCreatePlayer& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.weapon = wire_read_u8(r);
    p.team = wire_read_i8(r);
    wire_read_f32x3(r, p.pos);
    // A terminator is not demanded, so a name ended by the payload itself is accepted. Here the
    // rule is fixed, which is why this decoder takes no PacketSender.
    wire_read_text(r, p.name, sizeof p.name, false);
    return finish(r, p);
}

void packet_encode(const PacketKillAction& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_KILL_ACTION), p.victim_id);
    wire_write_u8(out, p.killer_id);
    wire_write_u8(out, p.kill_type);
    wire_write_u8(out, p.respawn_seconds);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketKillAction& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.victim_id = wire_read_u8(r);
    p.killer_id = wire_read_u8(r);
    p.kill_type = wire_read_u8(r);
    p.respawn_seconds = wire_read_u8(r);
    return finish(r, p);
}

void packet_encode(const PacketChatMessage& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_CHAT_MESSAGE), p.player_id);
    wire_write_u8(out, p.chat_type);
    // The limit is the string's own size, so this encoder imposes no maximum. A caller that needs
    // a shorter message must cut the text first.
    wire_write_text(out, p.text.c_str(), p.text.size(), true);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketChatMessage& p, PacketSender from) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.chat_type = wire_read_u8(r);
    // The text goes into a std::string, so it is not cut to a fixed field as player names are.
    // With PACKET_FROM_CLIENT a missing NUL rejects the message.
    wire_read_string(r, p.text, from == PACKET_FROM_CLIENT);
    return finish(r, p);
}

void packet_encode(const PacketPlayerLeft& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_PLAYER_LEFT), p.player_id);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketPlayerLeft& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    return finish(r, p);
}

void packet_encode(const PacketWeaponReload& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_WEAPON_RELOAD), p.player_id);
    wire_write_u8(out, p.clip);
    wire_write_u8(out, p.reserve);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketWeaponReload& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.clip = wire_read_u8(r);
    p.reserve = wire_read_u8(r);
    return finish(r, p);
}

void packet_encode(const PacketChangeTeam& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_CHANGE_TEAM), p.player_id);
    wire_write_i8(out, p.team);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketChangeTeam& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.team = wire_read_i8(r);
    return finish(r, p);
}

void packet_encode(const PacketChangeWeapon& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_CHANGE_WEAPON), p.player_id);
    wire_write_u8(out, p.weapon);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketChangeWeapon& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.weapon = wire_read_u8(r);
    return finish(r, p);
}

void packet_encode(const PacketRestock& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_RESTOCK), p.player_id);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketRestock& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    return finish(r, p);
}

void packet_encode(const PacketPlayerProperties& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_PLAYER_PROPERTIES), p.sub_id);
    wire_write_u8(out, p.player_id);
    wire_write_u8(out, p.health);
    wire_write_u8(out, p.blocks);
    wire_write_u8(out, p.grenades);
    wire_write_u8(out, p.clip);
    wire_write_u8(out, p.reserve);
    wire_write_u32(out, p.score);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketPlayerProperties& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.sub_id = wire_read_u8(r);
    p.player_id = wire_read_u8(r);
    p.health = wire_read_u8(r);
    p.blocks = wire_read_u8(r);
    p.grenades = wire_read_u8(r);
    p.clip = wire_read_u8(r);
    p.reserve = wire_read_u8(r);
    p.score = wire_read_u32(r);
    // An unknown sub-id is treated like a short read: setting the flag before finish makes it
    // reset the packet and return false. The test comes after the reads, so a short payload and a
    // foreign sub-id end the same way.
    if (p.sub_id != 0) r.failed = true;
    return finish(r, p);
}

// ---- blocks --------------------------------------------------------------------------------

void packet_encode(const PacketBlockAction& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_BLOCK_ACTION), p.player_id);
    wire_write_u8(out, p.action);
    // The coordinates are three signed 32-bit numbers and are not checked against the map, so a
    // receiver must do that before using them as indices. The payload is 1 + 1 + 12 = 14 bytes.
    wire_write_i32x3(out, p.block);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketBlockAction& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.action = wire_read_u8(r);
    wire_read_i32x3(r, p.block);
    return finish(r, p);
}

void packet_encode(const PacketBlockLine& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_BLOCK_LINE), p.player_id);
    wire_write_i32x3(out, p.start);
    wire_write_i32x3(out, p.end);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketBlockLine& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    wire_read_i32x3(r, p.start);
    wire_read_i32x3(r, p.end);
    return finish(r, p);
}

// ---- match state -----------------------------------------------------------------------------

void packet_encode(const PacketStateData& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_STATE_DATA), p.player_id);
    wire_write_color(out, p.fog_color);
    wire_write_color(out, p.team_color[0]);
    wire_write_color(out, p.team_color[1]);
    // Team names fill a fixed 10 bytes each, whatever their length, so the fields after them stay
    // at constant offsets. The arrays have 11 bytes, which leaves the last one for a terminator
    // that is not part of the wire field.
    wire_write_fixed_text(out, p.team_name[0], PROTOCOL_TEAM_NAME_SIZE - 1);
    wire_write_fixed_text(out, p.team_name[1], PROTOCOL_TEAM_NAME_SIZE - 1);
    wire_write_u8(out, p.game_mode);
    // The mode byte just written decides what follows, and the decoder branches on the same byte.
    // For a mode other than these two the packet ends after the 31-byte header.
    if (p.game_mode == GAME_MODE_CTF) {
        wire_write_u8(out, p.team_score[0]);
        wire_write_u8(out, p.team_score[1]);
        wire_write_u8(out, p.capture_limit);
        wire_write_u8(out, p.intel_flags);
        for (int k = 0; k < 2; k++) {
            // The shift binds tighter than the mask, so this tests bit k. With intel_flags = 2,
            // team 0's intel is sent as a position and team 1's as a carrier.
            if (p.intel_flags >> k & 1) {
                wire_write_u8(out, p.intel[k].carrier);
                // One carrier byte and 11 zeros match the 12 bytes of a position. Without the
                // padding, the bases would start at a different offset whenever an intel is
                // carried.
                out.insert(out.end(), 11, 0);
            } else {
                wire_write_f32x3(out, p.intel[k].pos);
            }
        }
        wire_write_f32x3(out, p.base[0]);
        wire_write_f32x3(out, p.base[1]);
    } else if (p.game_mode == GAME_MODE_TC) {
        wire_write_u8(out, p.territory_count);
        // The loop writes the full table of 16 entries, not just territory_count of them. That
        // keeps the size constant: 31 + 1 + 16 x 13 = 240 bytes.
        for (const PacketTerritory& t : p.territories) {
            wire_write_f32x3(out, t.pos);
            wire_write_u8(out, t.team);
        }
    }
}

bool packet_decode(const uint8_t* payload, size_t length, PacketStateData& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    wire_read_color(r, p.fog_color);
    wire_read_color(r, p.team_color[0]);
    wire_read_color(r, p.team_color[1]);
    wire_read_fixed_text(r, p.team_name[0], PROTOCOL_TEAM_NAME_SIZE - 1);
    wire_read_fixed_text(r, p.team_name[1], PROTOCOL_TEAM_NAME_SIZE - 1);
    p.game_mode = wire_read_u8(r);
    if (p.game_mode == GAME_MODE_CTF) {
        p.team_score[0] = wire_read_u8(r);
        p.team_score[1] = wire_read_u8(r);
        p.capture_limit = wire_read_u8(r);
        p.intel_flags = wire_read_u8(r);
        for (int k = 0; k < 2; k++) {
            // Only one member of the pair is filled, and the other stays zero from the reset.
            // Since 0 is also a possible player id, a reader of the packet must test intel_flags
            // before using carrier or pos.
            if (p.intel_flags >> k & 1) {
                p.intel[k].carrier = wire_read_u8(r);
                // The padding has to be consumed although its value is ignored, or the next
                // position would be read 11 bytes too early.
                wire_take(r, 11);
            } else {
                wire_read_f32x3(r, p.intel[k].pos);
            }
        }
        // The fixed part ahead of the bases is 31 + 4 + 2 x 12 = 59 bytes, and the two bases bring
        // the CTF payload to 83.
        wire_read_f32x3(r, p.base[0]);
        wire_read_f32x3(r, p.base[1]);
    } else if (p.game_mode == GAME_MODE_TC) {
        p.territory_count = wire_read_u8(r);
        // A count of 20 becomes 16, which lets code that loops up to territory_count stay inside
        // the array. The packet is still accepted.
        if (p.territory_count > PROTOCOL_MAX_TERRITORIES) p.territory_count = PROTOCOL_MAX_TERRITORIES;
        // All 16 entries are read whatever the count says, mirroring the encoder. With a count of
        // 3, a payload that stops after three entries is therefore rejected, and entries 3 to 15
        // hold whatever was sent.
        for (PacketTerritory& t : p.territories) {
            wire_read_f32x3(r, t.pos);
            t.team = wire_read_u8(r);
        }
    }
    return finish(r, p);
}

void packet_encode(const PacketTerritoryCapture& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_TERRITORY_CAPTURE), p.territory);
    wire_write_u8(out, p.winning);
    wire_write_u8(out, p.team);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketTerritoryCapture& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.territory = wire_read_u8(r);
    p.winning = wire_read_u8(r);
    p.team = wire_read_u8(r);
    return finish(r, p);
}

void packet_encode(const PacketProgressBar& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_PROGRESS_BAR), p.territory);
    wire_write_u8(out, p.team);
    // The rate is signed and needs the signed write and read, so that a negative value survives
    // the trip.
    wire_write_i8(out, p.rate);
    wire_write_f32(out, p.progress);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketProgressBar& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.territory = wire_read_u8(r);
    p.team = wire_read_u8(r);
    p.rate = wire_read_i8(r);
    p.progress = wire_read_f32(r);
    return finish(r, p);
}

void packet_encode(const PacketIntelCapture& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_INTEL_CAPTURE), p.player_id);
    wire_write_u8(out, p.winning);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketIntelCapture& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    p.winning = wire_read_u8(r);
    return finish(r, p);
}

void packet_encode(const PacketIntelPickup& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_INTEL_PICKUP), p.player_id);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketIntelPickup& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    return finish(r, p);
}

void packet_encode(const PacketIntelDrop& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_INTEL_DROP), p.player_id);
    wire_write_f32x3(out, p.pos);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketIntelDrop& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.player_id = wire_read_u8(r);
    wire_read_f32x3(r, p.pos);
    return finish(r, p);
}

void packet_encode(const PacketFogColor& p, std::vector<uint8_t>& out) {
    // The struct has no member for this leading byte, so a constant 0 fills it.
    wire_write_u8(begin(out, PACKET_FOG_COLOR), 0);
    wire_write_color(out, p.color);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketFogColor& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    // Skipping one byte puts the reader on the first colour byte. Without it the colour would be
    // shifted by one.
    wire_take(r, 1);
    wire_read_color(r, p.color);
    return finish(r, p);
}

// ---- map transfer ------------------------------------------------------------------------------

void packet_encode(const PacketMapStart& p, std::vector<uint8_t>& out) {
    wire_write_u32(begin(out, PACKET_MAP_START), p.map_size);
    // The short form is marked only by its length, so nothing may be written after the size. The
    // name is left out as well, even if p.name is set.
    if (!p.has_crc) return;
    wire_write_u32(out, p.crc32);
    wire_write_text(out, p.name, PROTOCOL_MAP_NAME_SIZE - 1, true);
}

bool packet_decode(const uint8_t* payload, size_t length, PacketMapStart& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.map_size = wire_read_u32(r);
    // Any byte after the size selects the long form. A 5-byte payload therefore fails while
    // reading the CRC, and finish also clears the has_crc set here.
    if (wire_remaining(r) > 0) {
        p.has_crc = true;
        p.crc32 = wire_read_u32(r);
        // The name may be padded with anything past its 63 characters.
        wire_read_text(r, p.name, sizeof p.name, false);
    }
    return finish(r, p);
}

void packet_encode(const PacketMapChunk& p, std::vector<uint8_t>& out) {
    // There is no length field, since the payload's own length gives the size of the chunk. out
    // must not be the packet's own data vector, because begin clears it before the bytes are
    // copied.
    wire_write_bytes(begin(out, PACKET_MAP_CHUNK), p.data.data(), p.data.size());
}

bool packet_decode(const uint8_t* payload, size_t length, PacketMapChunk& p) {
    // The reset releases the old contents of p.data, so payload must not point into that vector.
    p = {};
    WireReader r = wire_reader(payload, length);
    wire_read_rest(r, p.data);
    return finish(r, p);
}

void packet_encode(const PacketMapCached& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_MAP_CACHED), p.cached);
}

// This shares id 31 with PacketHandshakeInit, whose opaque bytes would decode here whenever there
// is at least one. As with id 5, the direction must pick the overload.
bool packet_decode(const uint8_t* payload, size_t length, PacketMapCached& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.cached = wire_read_u8(r);
    return finish(r, p);
}

// ---- handshake, version, extensions ---------------------------------------------------------------

void packet_encode(const PacketHandshakeInit& p, std::vector<uint8_t>& out) {
    wire_write_bytes(begin(out, PACKET_HANDSHAKE_INIT), p.data.data(), p.data.size());
}

bool packet_decode(const uint8_t* payload, size_t length, PacketHandshakeInit& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    wire_read_rest(r, p.data);
    return finish(r, p);
}

void packet_encode(const PacketHandshakeReturn& p, std::vector<uint8_t>& out) {
    // The bytes are written without interpretation, so answering a handshake means moving the
    // received data into this packet unchanged.
    wire_write_bytes(begin(out, PACKET_HANDSHAKE_RETURN), p.data.data(), p.data.size());
}

bool packet_decode(const uint8_t* payload, size_t length, PacketHandshakeReturn& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    wire_read_rest(r, p.data);
    return finish(r, p);
}

void packet_encode(const PacketVersionGet&, std::vector<uint8_t>& out) { begin(out, PACKET_VERSION_GET); }

bool packet_decode(const uint8_t*, size_t, PacketVersionGet& p) {
    p = {};
    return true;
}

void packet_encode(const PacketVersionSend& p, std::vector<uint8_t>& out) {
    wire_write_u8(begin(out, PACKET_VERSION_SEND), p.client);
    wire_write_u8(out, p.major);
    wire_write_u8(out, p.minor);
    wire_write_u8(out, p.revision);
    // The text goes out as raw bytes without a terminator, and the decoder takes the rest of the
    // payload as the text. A field added after it could not be told apart from it.
    wire_write_bytes(out, p.text.data(), p.text.size());
}

bool packet_decode(const uint8_t* payload, size_t length, PacketVersionSend& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    p.client = wire_read_u8(r);
    p.major = wire_read_u8(r);
    p.minor = wire_read_u8(r);
    p.revision = wire_read_u8(r);
    wire_read_rest_string(r, p.text);
    return finish(r, p);
}

void packet_encode(const PacketExtInfo& p, std::vector<uint8_t>& out) {
    // The count has to fit in one byte. With 256 extensions an uncapped count would wrap to 0, so
    // entries past the 255th are not sent and the count matches the pairs that follow.
    size_t n = p.extensions.size() < 255 ? p.extensions.size() : 255;
    wire_write_u8(begin(out, PACKET_EXT_INFO), uint8_t(n));
    for (size_t i = 0; i < n; i++) {
        wire_write_u8(out, p.extensions[i].id);
        wire_write_u8(out, p.extensions[i].version);
    }
}

bool packet_decode(const uint8_t* payload, size_t length, PacketExtInfo& p) {
    p = {};
    WireReader r = wire_reader(payload, length);
    uint8_t count = wire_read_u8(r);
    // The length is checked before the list is sized, so a count the payload cannot back creates
    // no entries. A count of 4 needs 8 more bytes; with 7 left the packet is rejected, and with 9
    // the last byte is ignored.
    if (wire_remaining(r) < size_t(count) * 2) r.failed = true;
    // This also covers an empty payload, where reading the count itself has already failed.
    if (!r.failed) {
        p.extensions.resize(count);
        for (PacketExtension& e : p.extensions) {
            e.id = wire_read_u8(r);
            e.version = wire_read_u8(r);
        }
    }
    return finish(r, p);
}
