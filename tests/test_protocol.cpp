// Tests of the wire codec: exact bytes of what the client sends, both world
// update layouts, round trips of every packet, and rejection of short or
// unterminated payloads.
#include "packets.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a whole packet: packet_encode writes the id byte first and the payload after it. The
// decoders take the payload alone, so the result goes through payload_of before it reaches decode.
template <typename T> Bytes encoded(const T& p) {
    Bytes out;
    packet_encode(p, out);
    return out;
}

// Decodes from a heap copy of exactly `length` bytes, so that a read past the
// payload is caught by the address sanitizer rather than landing in a neighbour.
template <typename T, typename... Extra> bool decode(const Bytes& payload, size_t length, T& p, Extra... extra) {
    // A zero length still allocates one byte, so the decoder gets a valid pointer together with
    // length 0. The memcpy is skipped in that case because data() of an empty vector may be null.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(copy.get(), payload.data(), length);
    // extra carries the optional sender argument, such as PACKET_FROM_CLIENT. Calls that leave it
    // out check the looser rules that apply to what a server sends.
    return packet_decode(copy.get(), length, p, extra...);
}

// Decodes the payload in full. A call with a size_t as its second argument still goes to the
// overload above, which is the more specialised of the two.
template <typename T, typename... Extra> bool decode(const Bytes& payload, T& p, Extra... extra) {
    return decode(payload, payload.size(), p, extra...);
}

// Drops the leading id byte. The packet must hold at least that byte, since begin() + 1 is invalid
// on an empty vector.
Bytes payload_of(const Bytes& packet) { return Bytes(packet.begin() + 1, packet.end()); }

// Writes the float's bit pattern low byte first by shifting, so the result doesn't depend on the
// host's byte order: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
void put_f32(Bytes& b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(u >> (8 * i)));
}

// ---- exact bytes ---------------------------------------------------------------------

TEST(ProtocolBytes, ExtensionAnswerIsIdSixtyAndTenBytes) {
    // After the id 60 comes a count of 4, then four pairs of extension id and version: 0x00, 0xC0,
    // 0xC1 and 0xC2, each at version 1.
    EXPECT_EQ(encoded(protocol_extension_answer()),
              (Bytes{60, 0x04, 0x00, 0x01, 0xC0, 0x01, 0xC1, 0x01, 0xC2, 0x01}));
}

TEST(ProtocolBytes, VersionAnswerHasLetterVersionAndTextWithoutNul) {
    // The expected text is built from the same constant the encoder uses, so a build id of the
    // wrong length would pass the comparison below. This check pins the length by itself.
    ASSERT_EQ(std::strlen(PROTOCOL_BUILD_ID), 7u);
    std::string text = std::string("Tarnwick (Windows) ") + PROTOCOL_BUILD_ID;
    Bytes want{34, 'T', 0, 1, 5};
    want.insert(want.end(), text.begin(), text.end());
    Bytes got = encoded(protocol_version_answer());
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), 5 + text.size());
}

TEST(ProtocolBytes, FieldOrderWidthsAndColourSwap) {
    struct Case {
        const char* what;
        Bytes got, want;
    };
    PacketChatMessage chat{3, CHAT_TEAM, "hi"};
    PacketExistingPlayer join{7, PROTOCOL_TEAM_SPECTATOR, 0, TOOL_GUN, 0, {0x11, 0x22, 0x33}, "Deuce"};
    PacketSetColor color{5, {0xAA, 0xBB, 0xCC}};
    // The coordinates are chosen to expose mistakes: -2 must come out as FE FF FF FF, and
    // 0x01020304 has four different bytes, so a wrong order can't go unnoticed.
    PacketBlockAction dig{9, BLOCK_DESTROY, {1, -2, 0x01020304}};
    PacketMapStart start{0x00A0B0C0, true, 0x12345678, "hall"};
    PacketSetHp hp{42, DAMAGE_WEAPON, {1.0f, -2.0f}};
    PacketFogColor fog{{1, 2, 3}};
    // Both byte strings include the packet id as their first byte. In the four-byte map start,
    // has_crc is false, so the CRC and the name "ignored" must not appear: 4096 is 0x1000 and goes
    // out as 00 10 00 00 and nothing more.
    const Case cases[] = {
        {"chat keeps its NUL", encoded(chat), {17, 3, 1, 'h', 'i', 0}},
        {"join request", encoded(join), {9, 7, 0xFF, 0, 2, 0, 0, 0, 0, 0x33, 0x22, 0x11, 'D', 'e', 'u', 'c', 'e', 0}},
        {"colour goes blue, green, red", encoded(color), {8, 5, 0xCC, 0xBB, 0xAA}},
        {"int32 little-endian, two's complement", encoded(dig),
         {13, 9, 1, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}},
        {"map start with CRC and name", encoded(start),
         {18, 0xC0, 0xB0, 0xA0, 0x00, 0x78, 0x56, 0x34, 0x12, 'h', 'a', 'l', 'l', 0}},
        {"four-byte map start", encoded(PacketMapStart{4096, false, 0x12345678, "ignored"}), {18, 0, 0x10, 0, 0}},
        {"float32 little-endian", encoded(hp), {5, 42, 1, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0}},
        {"fog colour after a spare byte", encoded(fog), {27, 0, 3, 2, 1}},
        {"map cached", encoded(PacketMapCached{1}), {31, 1}},
        {"handshake echoed", encoded(PacketHandshakeReturn{{0xDE, 0xAD, 0}}), {32, 0xDE, 0xAD, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ProtocolBytes, NamesAreCutToSixteenWhenSent) {
    PacketExistingPlayer join{};
    std::memset(join.name, 'x', sizeof join.name); // not even terminated
    Bytes b = encoded(join);
    // One id byte, 11 bytes of fixed fields, 16 characters and the NUL make 29. The encoder has to
    // stop at 16 by itself, as the array gives it no terminator to find.
    ASSERT_EQ(b.size(), 1 + 11 + 16 + 1u);
    EXPECT_EQ(b.back(), 0);
}

// Both modes share a 31-byte head. CTF adds two scores, the limit, the flags and four 12-byte
// slots for intel and bases: 31 + 4 + 48 = 83. TC adds a count and 16 territories of 13 bytes: 31
// + 1 + 208 = 240. The count here is 0, so the table is written at full size whatever the count
// says.
TEST(ProtocolBytes, StateDataHasTheModeLayoutSizes) {
    PacketStateData ctf{};
    ctf.game_mode = GAME_MODE_CTF;
    PacketStateData tc{};
    tc.game_mode = GAME_MODE_TC;
    EXPECT_EQ(encoded(ctf).size(), 1 + 83u);
    EXPECT_EQ(encoded(tc).size(), 1 + 240u);
}

// ---- world update ---------------------------------------------------------------------

// n entries of `size` bytes; entry i has id (if any) 10 + i and position x = i.
Bytes world_update(size_t n, size_t size) {
    Bytes b;
    for (size_t i = 0; i < n; i++) {
        // An entry is six floats, 24 bytes; the 25-byte layout puts a player id in front of them.
        if (size == 25) b.push_back(uint8_t(10 + i));
        put_f32(b, float(i));
        // The values 1 to 5 fill pos[1], pos[2] and the three orientation components, which is why
        // the test below expects orientation[2] to be 5.
        for (int k = 0; k < 5; k++) put_f32(b, float(k + 1));
    }
    return b;
}

// The payload has no layout flag, so its length alone decides. 600 divides by both 24 and 25, and
// the 24-byte layout wins such ties.
TEST(ProtocolWorldUpdate, LengthPicksTheLayout) {
    struct Case {
        Bytes payload;
        size_t entries;
        bool with_ids;
        uint8_t first_id;
    };
    const Case cases[] = {
        {world_update(1, 24), 1, false, 0},  // one 24-byte entry is player 0
        {world_update(1, 25), 1, true, 10},  // one 25-byte entry names its player
        {world_update(2, 24), 2, false, 0},
        {world_update(3, 25), 3, true, 10},
        {world_update(25, 24), 25, false, 0}, // 600 bytes: 25 of 24, not 24 of 25
        {world_update(32, 25), 32, true, 10},
    };
    for (const Case& c : cases) {
        PacketWorldUpdate u;
        ASSERT_TRUE(decode(c.payload, u)) << c.payload.size();
        ASSERT_EQ(u.entries.size(), c.entries) << c.payload.size();
        EXPECT_EQ(u.with_ids, c.with_ids) << c.payload.size();
        for (size_t i = 0; i < u.entries.size(); i++) {
            // Without ids the decoder numbers entries by position from 0; with ids it must take
            // them from the wire, where world_update starts at 10.
            EXPECT_EQ(u.entries[i].player_id, uint8_t(c.first_id + i)) << c.payload.size();
            EXPECT_EQ(u.entries[i].pos[0], float(i));
            EXPECT_EQ(u.entries[i].orientation[2], 5.0f);
        }
        // with_ids also steers the encoder, so encoding the decoded packet has to give back the
        // same layout and not only the same values.
        EXPECT_EQ(payload_of(encoded(u)), c.payload) << c.payload.size();
    }
}

TEST(ProtocolWorldUpdate, OtherLengthsAreRejected) {
    // 0 is a multiple of both entry sizes and so needs its own rejection. The other lengths lie
    // next to multiples of 24 or 25: 49 is one past two short entries and one before two long
    // ones.
    for (size_t n : {0, 1, 23, 26, 49, 51, 599, 601}) {
        PacketWorldUpdate u;
        EXPECT_FALSE(decode(Bytes(n, 0), u)) << n;
        EXPECT_TRUE(u.entries.empty());
    }
}

TEST(ProtocolWorldUpdate, SlotsPastTheLastPlayerAreDropped) {
    PacketWorldUpdate u;
    // 300 entries of 24 bytes are 7200 bytes, which is also 288 times 25, so this relies on the
    // tie rule too. A player id is one byte, hence slots 256 to 299 have no id to stand for.
    ASSERT_TRUE(decode(world_update(300, 24), u));
    ASSERT_EQ(u.entries.size(), 256u);
    EXPECT_EQ(u.entries[255].player_id, 255);
    EXPECT_EQ(u.entries[255].pos[0], 255.0f);
}

// ---- round trips and short payloads ---------------------------------------------------------

// One packet of each layout with every field non-zero, so that a field the
// decoder drops shows up in the re-encoded bytes, and the payload lengths its
// decoder accepts (by default every length from `shortest` on).
struct RoundTrip {
    // Also becomes the seed's file name in the corpus test, so names must stay distinct once
    // lowercased and with spaces turned into hyphens.
    const char* name;
    // The packet's type is hidden behind these functions, which lets packets of different types
    // share one vector and one test loop.
    std::function<Bytes()> encode;
    std::function<bool(const Bytes&, size_t, Bytes&)> reencode; // decode a prefix, encode again
    // Says for a given prefix length whether the decoder must accept it. It is asked about every
    // length below the full payload.
    std::function<bool(size_t)> accepts;
};

template <typename T> RoundTrip trip(const char* name, T packet, size_t shortest,
                                     std::function<bool(size_t)> accepts = nullptr) {
    // shortest counts only when no accepts function is passed. The world updates and the long
    // MapStart bring their own rule, because the lengths they accept have gaps.
    if (!accepts) accepts = [shortest](size_t n) { return n >= shortest; };
    return RoundTrip{name, [packet] { return encoded(packet); },
                     [](const Bytes& payload, size_t length, Bytes& out) {
                         // The packet is encoded again even when decoding fails, so the caller can
                         // see what a rejected decode left in it.
                         T back{};
                         bool ok = decode(payload, length, back);
                         out = encoded(back);
                         return ok;
                     },
                     accepts};
}

// A prefix may be valid in the other layout: the first 24 bytes of a 25-byte entry decode as one
// entry without an id, and the test must expect success there.
bool world_update_length(size_t n) { return n > 0 && (n % 24 == 0 || n % 25 == 0); }

std::vector<RoundTrip> every_packet() {
    // The ids 3 and 200 differ from the positions 0 and 1, so a decoder that numbered the entries
    // itself would fail the round trip.
    PacketWorldUpdate ids{true, {{3, {1, 2, 3}, {4, 5, 6}}, {200, {7, 8, 9}, {-1, -2, -3}}}};
    // This layout sends no ids, so player_id has to equal the entry's index for the packet to
    // describe what a decoder will rebuild.
    PacketWorldUpdate slots{false, {{0, {1, 2, 3}, {4, 5, 6}}, {1, {7, 8, 9}, {-1, -2, -3}}}};
    PacketStateData ctf{};
    ctf.player_id = 12;
    std::memcpy(ctf.fog_color, "\x80\x90\xA0", 3);
    std::memcpy(ctf.team_color, "\x01\x02\x03\x04\x05\x06", 6);
    std::strcpy(ctf.team_name[0], "Blue");
    // The array must have room for an eleventh byte, because strcpy adds the NUL; on the wire the
    // field is ten bytes with no terminator.
    std::strcpy(ctf.team_name[1], "Greenhorns"); // all ten bytes
    ctf.game_mode = GAME_MODE_CTF;
    ctf.team_score[0] = 2;
    ctf.team_score[1] = 3;
    ctf.capture_limit = 10;
    ctf.intel_flags = 2; // team 2's intel is carried
    // Flag value 2 marks intel[1] as held. A 12-byte slot carries either a position or a carrier,
    // so intel[0] sets only its position and intel[1] only its carrier.
    ctf.intel[0] = {0, {100, 200, 30}};
    ctf.intel[1] = {77, {0, 0, 0}};
    ctf.base[0][0] = 10, ctf.base[0][1] = 20, ctf.base[0][2] = 30;
    ctf.base[1][0] = 40, ctf.base[1][1] = 50, ctf.base[1][2] = 60;
    PacketStateData tc = ctf;
    tc.game_mode = GAME_MODE_TC;
    // Starts clearing the fields that only the CTF layout carries, so that the TC packet holds
    // just the shared head and its territories.
    tc.team_score[0] = tc.team_score[1] = tc.capture_limit = tc.intel_flags = 0;
    tc.intel[0] = tc.intel[1] = {};
    std::memset(tc.base, 0, sizeof tc.base);
    tc.territory_count = 16;
    for (int i = 0; i < 16; i++) tc.territories[i] = {{float(i * 32), float(i * 16), 40}, uint8_t(i % 3)};
    PacketStateData other = tc;
    // Mode 7 is neither CTF nor TC, so the packet ends after the 31-byte head and the decoder must
    // accept it at that length.
    other.game_mode = 7;
    other.territory_count = 0;
    std::memset(other.territories, 0, sizeof other.territories);

    // The number after each packet is the shortest payload its decoder accepts. Trailing text
    // isn't counted, so a ChatMessage needs just its 2 leading bytes. ExtInfo needs 9, a count and
    // four pairs, because its count fixes the length. A 0 means that even an empty payload is
    // valid, as for MapChunk.
    return {
        trip("PositionData", PacketPositionData{{1.5f, -2.25f, 62.0f}}, 12),
        trip("OrientationData", PacketOrientationData{{0.5f, -0.5f, 0.7071f}}, 12),
        trip("WorldUpdate with ids", ids, 0, world_update_length),
        trip("WorldUpdate by slot", slots, 0, world_update_length),
        trip("InputData", PacketInputData{4, INPUT_FORWARD | INPUT_SPRINT}, 2),
        trip("WeaponInput", PacketWeaponInput{4, BUTTON_PRIMARY | BUTTON_SECONDARY}, 2),
        trip("Hit", PacketHit{8, HIT_HEAD}, 2),
        trip("SetHp", PacketSetHp{55, DAMAGE_WEAPON, {300.5f, 12.25f}}, 10),
        trip("Grenade", PacketGrenade{6, 2.5f, {1, 2, 3}, {0.1f, -0.2f, 0.3f}}, 29),
        trip("SetTool", PacketSetTool{6, TOOL_BLOCK}, 2),
        trip("SetColor", PacketSetColor{6, {1, 2, 3}}, 4),
        trip("ExistingPlayer", PacketExistingPlayer{9, PROTOCOL_TEAM_2, WEAPON_SHOTGUN, TOOL_SPADE, 0xDEADBEEF,
                                                    {9, 8, 7}, "Sixteen_letters!"},
             11),
        trip("ShortPlayerData", PacketShortPlayerData{}, 0),
        trip("MoveObject", PacketMoveObject{CTF_BASE_TEAM_2, 1, {1, 2, 3}}, 14),
        trip("CreatePlayer", PacketCreatePlayer{5, WEAPON_SMG, PROTOCOL_TEAM_SPECTATOR, {256, 256, 10}, "Ada"}, 15),
        trip("BlockAction", PacketBlockAction{5, BLOCK_GRENADE_DESTROY, {511, 0, 63}}, 14),
        trip("BlockLine", PacketBlockLine{5, {1, 2, 3}, {-4, 500, 62}}, 25),
        trip("StateData CTF", ctf, 83),
        trip("StateData TC", tc, 240),
        trip("StateData other mode", other, 31),
        trip("KillAction", PacketKillAction{1, 2, KILL_HEADSHOT, 5}, 4),
        trip("ChatMessage", PacketChatMessage{255, CHAT_SYSTEM, "Kicked: spam"}, 2),
        trip("MapStart short form", PacketMapStart{123456, false, 0, ""}, 4),
        trip("MapStart", PacketMapStart{123456, true, 0x0A0B0C0D, "Harbour at dusk"}, 8,
             [](size_t n) { return n == 4 || n >= 8; }),
        trip("MapChunk", PacketMapChunk{{0x78, 0x9C, 0, 1, 2}}, 0),
        trip("PlayerLeft", PacketPlayerLeft{31}, 1),
        trip("TerritoryCapture", PacketTerritoryCapture{3, 1, 1}, 3),
        trip("ProgressBar", PacketProgressBar{3, 1, -2, 0.75f}, 7),
        trip("IntelCapture", PacketIntelCapture{17, 1}, 2),
        trip("IntelPickup", PacketIntelPickup{17}, 1),
        trip("IntelDrop", PacketIntelDrop{17, {100.5f, 200.5f, 60}}, 13),
        trip("Restock", PacketRestock{17}, 1),
        trip("FogColor", PacketFogColor{{10, 20, 30}}, 4),
        trip("WeaponReload", PacketWeaponReload{17, 10, 50}, 3),
        trip("ChangeTeam", PacketChangeTeam{17, PROTOCOL_TEAM_SPECTATOR}, 2),
        trip("ChangeWeapon", PacketChangeWeapon{17, WEAPON_SHOTGUN}, 2),
        trip("HandshakeInit", PacketHandshakeInit{{1, 2, 3, 0, 255}}, 0),
        trip("MapCached", PacketMapCached{1}, 1),
        trip("HandshakeReturn", PacketHandshakeReturn{{1, 2, 3, 0, 255}}, 0),
        trip("VersionGet", PacketVersionGet{}, 0),
        trip("VersionSend", PacketVersionSend{'T', 0, 1, 5, "Tarnwick (Windows) abcdef0"}, 4),
        trip("ExtInfo", protocol_extension_answer(), 9),
        trip("PlayerProperties", PacketPlayerProperties{0, 3, 90, 40, 2, 8, 80, 0x01020304}, 11),
    };
}

TEST(ProtocolRoundTrip, EveryPacketSurvivesDecodeAndEncode) {
    for (const RoundTrip& t : every_packet()) {
        Bytes packet = t.encode();
        Bytes payload = payload_of(packet), again;
        // A failure here ends the whole test, so the packets after the named one haven't been
        // checked in that run.
        ASSERT_TRUE(t.reencode(payload, payload.size(), again)) << t.name;
        EXPECT_EQ(again, packet) << t.name;
    }
}

TEST(ProtocolRoundTrip, PayloadsShorterThanTheLayoutAreRejectedAndLeaveDefaults) {
    for (const RoundTrip& t : every_packet()) {
        Bytes payload = payload_of(t.encode());
        Bytes defaults;
        // An empty payload serves as the reference rejection. Layouts that accept length 0 accept
        // every other length as well, so for them this value is never compared.
        t.reencode(Bytes{}, 0, defaults); // what a rejected decode must leave behind
        for (size_t n = 0; n < payload.size(); n++) {
            Bytes again;
            bool ok = t.reencode(payload, n, again);
            EXPECT_EQ(ok, t.accepts(n)) << t.name << " with " << n << " of " << payload.size() << " bytes";
            // An accepted prefix isn't compared with anything, since it can rightly decode to
            // something else, such as a chat line with fewer letters.
            if (!ok) {
                EXPECT_EQ(again, defaults) << t.name << " with " << n << " bytes";
            }
        }
    }
}

// ---- texts ------------------------------------------------------------------------------------

TEST(ProtocolText, TerminatorsWhereTheSenderMustWriteThem) {
    Bytes join = payload_of(encoded(PacketExistingPlayer{1, 0, 0, 2, 0, {1, 2, 3}, "Ann"}));
    Bytes unterminated(join.begin(), join.end() - 1);
    PacketExistingPlayer player;
    EXPECT_TRUE(decode(join, player, PACKET_FROM_CLIENT));
    EXPECT_STREQ(player.name, "Ann");
    // player still holds "Ann" and id 1 from the decode above. The checks after this one show that
    // a rejected decode resets the packet instead of keeping old values.
    EXPECT_FALSE(decode(unterminated, player, PACKET_FROM_CLIENT));
    EXPECT_STREQ(player.name, "");
    EXPECT_EQ(player.player_id, 0);
    EXPECT_TRUE(decode(unterminated, player)); // a server's name may run to the end
    EXPECT_STREQ(player.name, "Ann");

    Bytes chat = payload_of(encoded(PacketChatMessage{2, CHAT_ALL, "gg"}));
    PacketChatMessage line;
    EXPECT_TRUE(decode(chat, line, PACKET_FROM_CLIENT));
    EXPECT_EQ(line.text, "gg");
    EXPECT_FALSE(decode(Bytes{2, 0, 'g', 'g'}, line, PACKET_FROM_CLIENT));
    // Too short even for the chat type, so this fails before any question of a terminator arises.
    EXPECT_FALSE(decode(Bytes{2}, line, PACKET_FROM_CLIENT));
    EXPECT_TRUE(decode(Bytes{2, 0, 'g', 'g'}, line));
    EXPECT_EQ(line.text, "gg");
    EXPECT_TRUE(decode(Bytes{2, 0, 'o', 'k', 0, 'x', 'y'}, line)); // to the first NUL
    EXPECT_EQ(line.text, "ok");
    EXPECT_TRUE(decode(Bytes{2, 0}, line));
    EXPECT_EQ(line.text, "");
}

TEST(ProtocolText, FieldsAreCutAndTerminated) {
    // Names: at most 16 of a longer one.
    Bytes spawn = payload_of(encoded(PacketCreatePlayer{1, 0, 0, {1, 2, 3}, ""}));
    // The empty name was encoded as a lone NUL. It has to go, or the decoder would stop there and
    // never see the 40 letters.
    spawn.pop_back();
    for (char c : std::string(40, 'n')) spawn.push_back(uint8_t(c));
    PacketCreatePlayer created;
    ASSERT_TRUE(decode(spawn, created));
    EXPECT_EQ(std::string(created.name), std::string(16, 'n'));

    // Map names: 63 characters; the name field may be padded with anything after them.
    Bytes start{0, 0, 1, 0, 0xD, 0xC, 0xB, 0xA};
    // 100 letters and no terminator, so the text runs to the end of the payload and the decoder
    // must cut it and add the NUL itself. The eight bytes before it are the size, 00 00 01 00 for
    // 65536, and the CRC, low byte first.
    start.insert(start.end(), 100, 'm');
    PacketMapStart map;
    ASSERT_TRUE(decode(start, map));
    EXPECT_TRUE(map.has_crc);
    EXPECT_EQ(map.map_size, 65536u);
    EXPECT_EQ(map.crc32, 0x0A0B0C0Du);
    EXPECT_EQ(std::string(map.name), std::string(63, 'm'));

    // Team names: fixed ten bytes, terminated or not.
    PacketStateData state{};
    // A mode other than CTF and TC keeps the payload down to the shared head, which is where the
    // team names are.
    state.game_mode = 9;
    Bytes head = payload_of(encoded(state));
    // The names start at offset 10, after the player id (1 byte), the fog colour (3) and two team
    // colours (6). The second name follows at 20.
    std::memcpy(&head[10], "ABCDEFGHIJ", 10);
    // memcpy with an explicit length gets the bytes after the embedded NUL into the field; a
    // string copy would stop at it. The z's must not show up in the decoded name.
    std::memcpy(&head[20], "xy\0zzzzzzz", 10);
    ASSERT_TRUE(decode(head, state));
    EXPECT_STREQ(state.team_name[0], "ABCDEFGHIJ");
    EXPECT_STREQ(state.team_name[1], "xy");
}

// ---- packets with their own rules ------------------------------------------------------------------

TEST(ProtocolMapStart, FourBytesCarryNoCrcAndFiveToSevenAreShort) {
    PacketMapStart map;
    // 10 27 00 00 is 0x2710, or 10000.
    ASSERT_TRUE(decode(Bytes{0x10, 0x27, 0, 0}, map));
    EXPECT_EQ(map.map_size, 10000u);
    EXPECT_FALSE(map.has_crc);
    EXPECT_EQ(map.crc32, 0u);
    EXPECT_STREQ(map.name, "");
    // These lengths hold the size and a started CRC. They must be refused and not read as the
    // four-byte form with spare bytes.
    for (size_t n : {5, 6, 7}) EXPECT_FALSE(decode(Bytes(n, 1), map)) << n;
    ASSERT_TRUE(decode(Bytes{0, 0, 0, 0, 4, 3, 2, 1}, map)); // a CRC and an empty name
    EXPECT_TRUE(map.has_crc);
    EXPECT_EQ(map.crc32, 0x01020304u);
}

TEST(ProtocolStateData, TerritoryCountNeverPassesTheTable) {
    PacketStateData tc{};
    tc.game_mode = GAME_MODE_TC;
    Bytes payload = payload_of(encoded(tc));
    // Offset 31 is the territory count, the first byte after the shared head. The decoder lowers
    // the 200 to the table's limit and still accepts the packet, so loops over territory_count
    // stay inside the array.
    payload[31] = 200;
    ASSERT_TRUE(decode(payload, tc));
    EXPECT_EQ(tc.territory_count, PROTOCOL_MAX_TERRITORIES);
}

TEST(ProtocolStateData, HeldIntelKeepsOnlyItsCarrier) {
    PacketStateData ctf{};
    ctf.game_mode = GAME_MODE_CTF;
    ctf.intel_flags = 1;
    Bytes payload = payload_of(encoded(ctf));
    // The two scores, the limit and the flags take offsets 31 to 34, so 35 is the first byte of
    // intel[0]'s slot. Flag value 1 marks that intel as held, which makes this byte its carrier.
    payload[35] = 42;
    // Covers the other 11 bytes of the 12-byte slot. Read as floats they would be huge, so a
    // position taken from them would fail the zero check below, and a decoder that skipped too
    // little would spoil base[0].
    std::memset(&payload[36], 0x7F, 11); // padding is not read
    put_f32(payload, 0); // longer payloads are fine
    ASSERT_TRUE(decode(payload, ctf));
    EXPECT_EQ(ctf.intel[0].carrier, 42);
    EXPECT_EQ(ctf.intel[0].pos[0], 0.0f);
    EXPECT_EQ(ctf.base[0][0], 0.0f);
}

TEST(ProtocolExtInfo, CountMustFitThePayload) {
    PacketExtInfo ext;
    EXPECT_TRUE(decode(Bytes{0}, ext));
    EXPECT_TRUE(ext.extensions.empty());
    // A count of 2 needs five bytes and there are four. The first pair is complete, yet the list
    // must end up empty and not half filled.
    EXPECT_FALSE(decode(Bytes{2, 0xC0, 1, 0xC1}, ext));
    EXPECT_TRUE(ext.extensions.empty());
    ASSERT_TRUE(decode(Bytes{1, 0xC2, 3, 0xFF}, ext)); // a spare byte after the pairs
    ASSERT_EQ(ext.extensions.size(), 1u);
    EXPECT_EQ(ext.extensions[0].id, EXT_KICK_REASON);
    EXPECT_EQ(ext.extensions[0].version, 3);
}

TEST(ProtocolPlayerProperties, OnlySubIdZeroOfElevenBytesOrMore) {
    PacketPlayerProperties props;
    // Seven one-byte fields and a 32-bit score make the 11 bytes.
    Bytes payload = payload_of(encoded(PacketPlayerProperties{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(decode(payload, props));
    EXPECT_EQ(props.score, 7u);
    payload[0] = 1;
    EXPECT_FALSE(decode(payload, props));
    // The score was 7 after the first decode, so 0 here shows that the refused packet cleared it.
    EXPECT_EQ(props.score, 0u);
}

// ---- frames, blocks, colours -------------------------------------------------------------------------

TEST(ProtocolFrames, PointsAndVectorsSwapAxesAndFlipHeight) {
    float map[3] = {10, 20, 3}, world[3];
    // Map y becomes world z, and map z becomes world height as 63 - z, so a z of 3 gives 60.
    protocol_point_to_world(map, world);
    EXPECT_EQ(world[0], 10);
    EXPECT_EQ(world[1], 60);
    EXPECT_EQ(world[2], 20);
    // Source and destination are the same array, so the conversion has to read its inputs before
    // it overwrites them. The vector and block versions are held to this as well.
    protocol_point_to_map(world, world); // in place
    EXPECT_EQ(world[0], 10);
    EXPECT_EQ(world[1], 20);
    EXPECT_EQ(world[2], 3);

    float dir[3] = {0.5f, 0.25f, -1}, v[3];
    // A direction has its vertical sign flipped but gets no offset of 63: -1 becomes 1.
    protocol_vector_to_world(dir, v);
    EXPECT_EQ(v[0], 0.5f);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 0.25f);
    protocol_vector_to_map(v, v);
    EXPECT_EQ(v[0], 0.5f);
    EXPECT_EQ(v[1], 0.25f);
    EXPECT_EQ(v[2], -1);

    int32_t block[3] = {5, 6, 63}, b[3];
    protocol_block_to_world(block, b);
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 6);
    protocol_block_to_map(b, b);
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(b[1], 6);
    EXPECT_EQ(b[2], 63);

    // A hostile height wraps instead of overflowing.
    int32_t far[3] = {0, 0, std::numeric_limits<int32_t>::min()};
    protocol_block_to_world(far, b);
    // 63 minus the smallest int32 doesn't fit in 32 bits; taken modulo 2^32 it is -2147483585.
    EXPECT_EQ(b[1], std::numeric_limits<int32_t>::min() + 63);
}

TEST(ProtocolFrames, BlockOfAWorldPointTruncatesTowardZero) {
    const float nan = std::nanf("");
    struct Case {
        float world[3];
        int32_t map[3];
    };
    // World points are listed as x, height, z, and the expected blocks as x, y, z of the map. In
    // the last row NaN becomes 0 and the values beyond int32 stop at its limits; a plain C++ cast
    // of such floats is undefined, so the conversion must handle them itself.
    const Case cases[] = {
        {{1.9f, 2.7f, 3.2f}, {1, 3, 61}},       // z is 63 minus the truncated height
        {{511.99f, 62.5f, 0.0f}, {511, 0, 1}},
        {{-0.5f, 0.9f, -1.7f}, {0, -1, 63}},    // toward zero, not down: -0.5 is block 0
        {{-1.5f, -0.5f, 0.5f}, {-1, 0, 63}},
        {{nan, 1e20f, -1e20f}, {0, std::numeric_limits<int32_t>::min(), 63 - std::numeric_limits<int32_t>::max()}},
    };
    for (const Case& c : cases) {
        int32_t got[3];
        protocol_block_from_world_point(c.world, got);
        EXPECT_EQ(got[0], c.map[0]) << c.world[0] << "," << c.world[1] << "," << c.world[2];
        EXPECT_EQ(got[1], c.map[1]) << c.world[0] << "," << c.world[1] << "," << c.world[2];
        EXPECT_EQ(got[2], c.map[2]) << c.world[0] << "," << c.world[1] << "," << c.world[2];
    }

    // What a build action sends for a block aimed at in the world frame.
    float aimed[3] = {100.6f, 40.2f, 7.99f};
    PacketBlockAction build{0, BLOCK_BUILD, {}};
    protocol_block_from_world_point(aimed, build.block);
    // 100.6 truncates to 100 and 7.99 to 7. The height 40.2 becomes 40, and 63 - 40 gives 23 as
    // the map's z.
    EXPECT_EQ(encoded(build), (Bytes{13, 0, 0, 100, 0, 0, 0, 7, 0, 0, 0, 23, 0, 0, 0}));
}

TEST(ProtocolColors, WireOrderAndNumbers) {
    const uint8_t wire[3] = {0x30, 0x20, 0x10}; // blue, green, red
    uint8_t rgb[3];
    protocol_color_from_wire(wire, rgb);
    EXPECT_EQ(rgb[0], 0x10);
    EXPECT_EQ(rgb[2], 0x30);
    // Red sits in the low byte: 0x10 + (0x20 << 8) + (0x30 << 16).
    EXPECT_EQ(protocol_color_u32(rgb), 0x302010u); // 0x00BBGGRR
    uint8_t back[3];
    protocol_color_to_wire(rgb, back);
    EXPECT_EQ(std::memcmp(back, wire, 3), 0);
    // The inverse of protocol_color_u32: red comes back from the low byte 0xAA and blue from 0xCC.
    protocol_color_bytes(0x00CCBBAA, rgb);
    EXPECT_EQ(rgb[0], 0xAA);
    EXPECT_EQ(rgb[1], 0xBB);
    EXPECT_EQ(rgb[2], 0xCC);

    PacketSetColor c;
    ASSERT_TRUE(decode(Bytes{1, 0x30, 0x20, 0x10}, c));
    EXPECT_EQ(protocol_color_u32(c.color), 0x302010u);
}

TEST(ProtocolDisconnect, ReasonsByDataWord) {
    struct Case {
        uint32_t data;
        const char* text;
    };
    // Codes outside the known set must still give a printable text, so 0, the value just past the
    // last known code and the largest word are tried too.
    const Case cases[] = {{1, "Banned"},          {2, "Connection limit"}, {3, "Wrong protocol"}, {4, "Server full"},
                          {5, "Server shutdown"}, {10, "Kicked"},          {20, "Invalid name"},  {0, "Unknown"},
                          {21, "Unknown"},        {0xFFFFFFFF, "Unknown"}};
    for (const Case& c : cases) EXPECT_STREQ(protocol_disconnect_reason(c.data), c.text) << c.data;
}

// ---- the reader itself ---------------------------------------------------------------------------------

TEST(ProtocolWireReader, AShortReadFailsEveryLaterRead) {
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    // The reader is told of 3 bytes though the array has 5. A read that ignored the limit would
    // return 4 or 5 from valid memory and fail the checks, without depending on a crash.
    WireReader r = wire_reader(bytes, 3);
    EXPECT_EQ(wire_read_u8(r), 1);
    EXPECT_EQ(wire_read_u32(r), 0u); // 2 bytes left: nothing read
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(wire_read_u8(r), 0); // the byte that was there stays unread
    // Two bytes were never consumed, but a failed reader reports 0 left, so a loop that runs while
    // bytes remain will end.
    EXPECT_EQ(wire_remaining(r), 0u);
    // Filled beforehand so the check can tell that a failed text read writes an empty string and
    // doesn't leave the buffer as it was.
    char text[4] = "abc";
    wire_read_text(r, text, sizeof text, false);
    EXPECT_STREQ(text, "");

    // A null buffer counts as empty even with a length of 10, so the reads fail without touching
    // memory.
    WireReader empty = wire_reader(nullptr, 10);
    EXPECT_EQ(wire_remaining(empty), 0u);
    EXPECT_EQ(wire_read_u8(empty), 0);
    EXPECT_TRUE(empty.failed);
}

// ---- the fuzz target's seeds -------------------------------------------------------------------------------

// fuzz/corpus/packets/ holds one encoded packet per file, named after it. The
// seeds must be what the encoder writes today; TARNWICK_WRITE_CORPUS=1 rewrites them.
TEST(ProtocolCorpus, SeedsAreTheEncodersOutput) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(TARNWICK_SOURCE_DIR) / "fuzz" / "corpus" / "packets";
    // Only the variable's presence counts, so setting it to 0 rewrites the seeds as well.
    bool write = std::getenv("TARNWICK_WRITE_CORPUS") != nullptr;
    if (write) fs::create_directories(dir);
    for (const RoundTrip& t : every_packet()) {
        std::string file;
        // "WorldUpdate with ids" becomes "worldupdate-with-ids". The cast to uint8_t is needed
        // because tolower is undefined for negative values.
        for (const char* c = t.name; *c; c++) file += *c == ' ' ? '-' : char(std::tolower(uint8_t(*c)));
        Bytes packet = t.encode();
        if (write) {
            // Binary mode keeps the bytes as they are; text mode on Windows would turn each byte
            // 10 into two. Opening the stream this way also truncates an old seed, so no tail of a
            // longer one remains.
            std::ofstream(dir / file, std::ios::binary).write(reinterpret_cast<const char*>(packet.data()),
                                                              std::streamsize(packet.size()));
            // A writing run compares nothing, so the test has to be run again without the variable
            // to check the seeds.
            continue;
        }
        std::ifstream in(dir / file, std::ios::binary);
        ASSERT_TRUE(in) << (dir / file) << " is missing (TARNWICK_WRITE_CORPUS=1 writes the seeds)";
        // istreambuf_iterator reads raw characters. istream_iterator would skip bytes that look
        // like white space, such as 10 or 32.
        Bytes seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(seed, packet) << file;
    }
}

} // namespace
