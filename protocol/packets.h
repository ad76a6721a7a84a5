// The game's wire format, shared by the client and the local server.
//
// Every ENet packet carries one game packet: an id byte, then the payload. One
// plain struct per layout, named by the packet; where the two directions use
// the same id with different layouts, both are here (PacketHit / PacketSetHp,
// PacketHandshakeInit / PacketMapCached).
//
//   packet_encode(p, out)          out = id byte + payload (out is replaced)
//   packet_decode(payload, n, p)   payload is just past the id byte, n excludes it;
//                                  true if p now holds the packet
//
// Decoders read only through the bounds-checked WireReader (wire.h). A payload
// shorter than its layout, or a text without the terminator its layout
// requires, is rejected as a whole: packet_decode returns false and p is left
// reset to its defaults. Bytes past the layout are ignored. Texts are copied
// into fixed fields, cut to their size and always terminated.
//
// Conventions kept by the structs:
// - Positions, vectors and block coordinates are in the map frame, as sent
//   (x, y horizontal, z down; z = 63 the bottom layer). The protocol_*_to_world
//   and *_to_map helpers below convert.
// - Colours are red, green, blue bytes (0x00BBGGRR when read as a number); the
//   wire's blue, green, red order is swapped by the codec.
// - Teams are int8: 0, 1, -1 spectator. Values are not range-checked here:
//   weapons, tools, teams and indices are passed on as sent for the handlers
//   to judge, except where a field sizes an array (see PacketStateData).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- connection --------------------------------------------------------------

inline constexpr uint16_t PROTOCOL_DEFAULT_PORT = 32887;
// Sent as ENet connect data; the client tries 3 first, then 4.
inline constexpr uint32_t PROTOCOL_VERSION_3 = 3;
inline constexpr uint32_t PROTOCOL_VERSION_4 = 4;

// The data word of ENet's disconnect event.
inline constexpr uint32_t DISCONNECT_BANNED = 1;
inline constexpr uint32_t DISCONNECT_CONNECTION_LIMIT = 2;
inline constexpr uint32_t DISCONNECT_WRONG_PROTOCOL = 3;
inline constexpr uint32_t DISCONNECT_SERVER_FULL = 4;
inline constexpr uint32_t DISCONNECT_SERVER_SHUTDOWN = 5;
inline constexpr uint32_t DISCONNECT_KICKED = 10;
inline constexpr uint32_t DISCONNECT_INVALID_NAME = 20;
// "Banned", "Connection limit", ..., "Unknown" for any other value.
const char* protocol_disconnect_reason(uint32_t data);

// ---- packet ids ----------------------------------------------------------------

inline constexpr uint8_t PACKET_POSITION_DATA = 0;
inline constexpr uint8_t PACKET_ORIENTATION_DATA = 1;
inline constexpr uint8_t PACKET_WORLD_UPDATE = 2;
inline constexpr uint8_t PACKET_INPUT_DATA = 3;
inline constexpr uint8_t PACKET_WEAPON_INPUT = 4;
inline constexpr uint8_t PACKET_HIT = 5;    // client to server
inline constexpr uint8_t PACKET_SET_HP = 5; // server to client
inline constexpr uint8_t PACKET_GRENADE = 6;
inline constexpr uint8_t PACKET_SET_TOOL = 7;
inline constexpr uint8_t PACKET_SET_COLOR = 8;
inline constexpr uint8_t PACKET_EXISTING_PLAYER = 9;
inline constexpr uint8_t PACKET_SHORT_PLAYER_DATA = 10;
inline constexpr uint8_t PACKET_MOVE_OBJECT = 11;
inline constexpr uint8_t PACKET_CREATE_PLAYER = 12;
inline constexpr uint8_t PACKET_BLOCK_ACTION = 13;
inline constexpr uint8_t PACKET_BLOCK_LINE = 14;
inline constexpr uint8_t PACKET_STATE_DATA = 15;
inline constexpr uint8_t PACKET_KILL_ACTION = 16;
inline constexpr uint8_t PACKET_CHAT_MESSAGE = 17;
inline constexpr uint8_t PACKET_MAP_START = 18;
inline constexpr uint8_t PACKET_MAP_CHUNK = 19;
inline constexpr uint8_t PACKET_PLAYER_LEFT = 20;
inline constexpr uint8_t PACKET_TERRITORY_CAPTURE = 21;
inline constexpr uint8_t PACKET_PROGRESS_BAR = 22;
inline constexpr uint8_t PACKET_INTEL_CAPTURE = 23;
inline constexpr uint8_t PACKET_INTEL_PICKUP = 24;
inline constexpr uint8_t PACKET_INTEL_DROP = 25;
inline constexpr uint8_t PACKET_RESTOCK = 26;
inline constexpr uint8_t PACKET_FOG_COLOR = 27;
inline constexpr uint8_t PACKET_WEAPON_RELOAD = 28;
inline constexpr uint8_t PACKET_CHANGE_TEAM = 29;
inline constexpr uint8_t PACKET_CHANGE_WEAPON = 30;
inline constexpr uint8_t PACKET_HANDSHAKE_INIT = 31; // server to client
inline constexpr uint8_t PACKET_MAP_CACHED = 31;     // client to server
inline constexpr uint8_t PACKET_HANDSHAKE_RETURN = 32;
inline constexpr uint8_t PACKET_VERSION_GET = 33;
inline constexpr uint8_t PACKET_VERSION_SEND = 34;
inline constexpr uint8_t PACKET_EXT_INFO = 60;
inline constexpr uint8_t PACKET_PLAYER_PROPERTIES = 64;

// ---- field values ----------------------------------------------------------------

inline constexpr int8_t PROTOCOL_TEAM_1 = 0;
inline constexpr int8_t PROTOCOL_TEAM_2 = 1;
inline constexpr int8_t PROTOCOL_TEAM_SPECTATOR = -1; // a uint8 team record holds it as 255

inline constexpr uint8_t WEAPON_RIFLE = 0;
inline constexpr uint8_t WEAPON_SMG = 1;
inline constexpr uint8_t WEAPON_SHOTGUN = 2;

inline constexpr uint8_t TOOL_SPADE = 0;
inline constexpr uint8_t TOOL_BLOCK = 1;
inline constexpr uint8_t TOOL_GUN = 2;
inline constexpr uint8_t TOOL_GRENADE = 3;

// PacketInputData key bits and PacketWeaponInput button bits.
inline constexpr uint8_t INPUT_FORWARD = 1 << 0;
inline constexpr uint8_t INPUT_BACKWARD = 1 << 1;
inline constexpr uint8_t INPUT_LEFT = 1 << 2;
inline constexpr uint8_t INPUT_RIGHT = 1 << 3;
inline constexpr uint8_t INPUT_JUMP = 1 << 4;
inline constexpr uint8_t INPUT_CROUCH = 1 << 5;
inline constexpr uint8_t INPUT_SNEAK = 1 << 6;
inline constexpr uint8_t INPUT_SPRINT = 1 << 7;
inline constexpr uint8_t BUTTON_PRIMARY = 1 << 0;
inline constexpr uint8_t BUTTON_SECONDARY = 1 << 1;

inline constexpr uint8_t HIT_TORSO = 0;
inline constexpr uint8_t HIT_HEAD = 1;
inline constexpr uint8_t HIT_ARMS = 2;
inline constexpr uint8_t HIT_LEGS = 3;
inline constexpr uint8_t HIT_MELEE = 4;

inline constexpr uint8_t DAMAGE_WEAPON = 1; // PacketSetHp damage type with an indicator

inline constexpr uint8_t BLOCK_BUILD = 0;
inline constexpr uint8_t BLOCK_DESTROY = 1;
inline constexpr uint8_t BLOCK_SPADE_DESTROY = 2;   // the block and the ones above and below
inline constexpr uint8_t BLOCK_GRENADE_DESTROY = 3; // the 3 x 3 x 3 cube around it

inline constexpr uint8_t KILL_WEAPON = 0;
inline constexpr uint8_t KILL_HEADSHOT = 1;
inline constexpr uint8_t KILL_MELEE = 2;
inline constexpr uint8_t KILL_GRENADE = 3;
inline constexpr uint8_t KILL_FALL = 4;
inline constexpr uint8_t KILL_TEAM_CHANGE = 5;
inline constexpr uint8_t KILL_WEAPON_CHANGE = 6;

inline constexpr uint8_t CHAT_ALL = 0;
inline constexpr uint8_t CHAT_TEAM = 1;
inline constexpr uint8_t CHAT_SYSTEM = 2;
inline constexpr uint8_t CHAT_BIG = 3;     // centre, red
inline constexpr uint8_t CHAT_INFO = 4;    // centre, white
inline constexpr uint8_t CHAT_WARNING = 5; // centre, yellow, beep1
inline constexpr uint8_t CHAT_ERROR = 6;   // centre, red, beep2

inline constexpr uint8_t GAME_MODE_CTF = 0;
inline constexpr uint8_t GAME_MODE_TC = 1;

// CTF object ids of PacketMoveObject.
inline constexpr uint8_t CTF_INTEL_TEAM_1 = 0;
inline constexpr uint8_t CTF_INTEL_TEAM_2 = 1;
inline constexpr uint8_t CTF_BASE_TEAM_1 = 2;
inline constexpr uint8_t CTF_BASE_TEAM_2 = 3;

// Extensions (PacketExtInfo). Ids from 0xC0 on add no packet.
inline constexpr uint8_t EXT_PLAYER_PROPERTIES = 0x00;
inline constexpr uint8_t EXT_256_PLAYERS = 0xC0;
inline constexpr uint8_t EXT_MESSAGE_TYPES = 0xC1;
inline constexpr uint8_t EXT_KICK_REASON = 0xC2;

// Text field sizes, terminator included.
inline constexpr size_t PROTOCOL_NAME_SIZE = 17;      // player names: 16 characters
inline constexpr size_t PROTOCOL_TEAM_NAME_SIZE = 11; // a 10-byte field
inline constexpr size_t PROTOCOL_MAP_NAME_SIZE = 64;  // 63 characters

inline constexpr size_t PROTOCOL_MAX_PLAYERS = 256;
inline constexpr size_t PROTOCOL_MAX_TERRITORIES = 16;

// ---- packets ---------------------------------------------------------------------

// 0, both directions, 12 bytes: the local player's position.
struct PacketPositionData {
    float pos[3];
};

// 1, both directions, 12 bytes: the local player's view direction.
struct PacketOrientationData {
    float orientation[3];
};

struct PacketWorldUpdateEntry {
    uint8_t player_id;
    float pos[3];
    float orientation[3];
};

// 2, server to client. The payload length picks the layout: a positive
// multiple of 24 is one 24-byte entry per player in id order (so 600 bytes are
// 25 entries, not 24 of 25 bytes); else a positive multiple of 25 is entries
// that start with their player id. Any other length is rejected. Entries past
// slot 255 of the first layout name no player and are dropped.
// Encoding uses `with_ids` to pick the layout; without ids, entry i is sent in
// slot i whatever its player_id.
struct PacketWorldUpdate {
    bool with_ids;
    std::vector<PacketWorldUpdateEntry> entries;
};

// 3, both directions: INPUT_* bits.
struct PacketInputData {
    uint8_t player_id;
    uint8_t keys;
};

// 4, both directions: BUTTON_* bits.
struct PacketWeaponInput {
    uint8_t player_id;
    uint8_t buttons;
};

// 5, client to server.
struct PacketHit {
    uint8_t target_id;
    uint8_t hit_type; // HIT_*
};

// 5, server to client, 10 bytes.
struct PacketSetHp {
    uint8_t health;
    uint8_t damage_type; // DAMAGE_WEAPON shows an indicator
    float source[2];     // map-frame x, y of what did the damage
};

// 6, both directions, 29 bytes.
struct PacketGrenade {
    uint8_t player_id;
    float fuse; // seconds
    float pos[3];
    float velocity[3];
};

// 7, both directions.
struct PacketSetTool {
    uint8_t player_id;
    uint8_t tool; // TOOL_*
};

// 8, both directions: a player's block colour.
struct PacketSetColor {
    uint8_t player_id;
    uint8_t color[3];
};

// 9, both directions: a player already in the game, or (client to server) the
// join request. The name follows the 11 fixed bytes; a client always ends it
// with a NUL (decode with PACKET_FROM_CLIENT to require one), a server's may
// run to the end of the payload.
struct PacketExistingPlayer {
    uint8_t player_id;
    int8_t team;
    uint8_t weapon;
    uint8_t held_tool;
    uint32_t kills;
    uint8_t color[3];
    char name[PROTOCOL_NAME_SIZE];
};

// 10, server to client: not supported, no fields read.
struct PacketShortPlayerData {};

// 11, server to client, 14 bytes. CTF: CTF_* object ids (team ignored); TC: a
// territory index and its new owner.
struct PacketMoveObject {
    uint8_t object_id;
    uint8_t team;
    float pos[3];
};

// 12, server to client: a player (re)spawns. The name runs to its NUL or the
// end of the payload.
struct PacketCreatePlayer {
    uint8_t player_id;
    uint8_t weapon;
    int8_t team;
    float pos[3];
    char name[PROTOCOL_NAME_SIZE];
};

// 13, both directions, 14 bytes: a block in map coordinates.
struct PacketBlockAction {
    uint8_t player_id;
    uint8_t action; // BLOCK_*
    int32_t block[3];
};

// 14, both directions, 25 bytes: build the blocks from start to end.
struct PacketBlockLine {
    uint8_t player_id;
    int32_t start[3];
    int32_t end[3];
};

// Team k's intel in PacketStateData: `carrier` while held (the rest of the
// 12 bytes is padding), else where it lies.
struct PacketIntel {
    uint8_t carrier;
    float pos[3];
};

struct PacketTerritory {
    float pos[3];
    uint8_t team;
};

// 15, server to client, after the map. 31 bytes of header, then the mode
// data: CTF 83 bytes in all, TC 240. Shorter payloads for those modes are
// rejected; another mode decodes with the header alone (the handler reports
// it). A territory count above 16 is kept at 16 so it never indexes past the
// table.
struct PacketStateData {
    uint8_t player_id; // the local player
    uint8_t fog_color[3];
    uint8_t team_color[2][3];
    char team_name[2][PROTOCOL_TEAM_NAME_SIZE];
    uint8_t game_mode; // GAME_MODE_*
    // CTF
    uint8_t team_score[2];
    uint8_t capture_limit;
    uint8_t intel_flags; // bit k: team k's intel is carried
    PacketIntel intel[2];
    float base[2][3];
    // TC
    uint8_t territory_count;
    PacketTerritory territories[PROTOCOL_MAX_TERRITORIES];
};

// 16, server to client.
struct PacketKillAction {
    uint8_t victim_id;
    uint8_t killer_id;
    uint8_t kill_type; // KILL_*
    uint8_t respawn_seconds;
};

// 17, both directions. A client ends the text with a NUL (decode with
// PACKET_FROM_CLIENT to require one); a server's runs to the first NUL or the
// end of the payload.
struct PacketChatMessage {
    uint8_t player_id;
    uint8_t chat_type; // CHAT_*
    std::string text;
};

// 18, server to client: the compressed map's size; a longer payload adds the
// map's CRC-32 and its name (at most 63 characters).
struct PacketMapStart {
    uint32_t map_size;
    bool has_crc; // false for the 4-byte form
    uint32_t crc32;
    char name[PROTOCOL_MAP_NAME_SIZE];
};

// 19, server to client: the next piece of the map's zlib stream.
struct PacketMapChunk {
    std::vector<uint8_t> data;
};

// 20, server to client.
struct PacketPlayerLeft {
    uint8_t player_id;
};

// 21, server to client.
struct PacketTerritoryCapture {
    uint8_t territory;
    uint8_t winning; // non-zero: this capture wins the game
    uint8_t team;
};

// 22, server to client, 7 bytes.
struct PacketProgressBar {
    uint8_t territory;
    uint8_t team;
    int8_t rate;
    float progress; // 0..1 as sent; the handler clamps
};

// 23, server to client.
struct PacketIntelCapture {
    uint8_t player_id;
    uint8_t winning;
};

// 24, server to client.
struct PacketIntelPickup {
    uint8_t player_id;
};

// 25, server to client, 13 bytes: where the intel now lies.
struct PacketIntelDrop {
    uint8_t player_id;
    float pos[3];
};

// 26, server to client.
struct PacketRestock {
    uint8_t player_id;
};

// 27, server to client, 4 bytes: a byte nobody reads, then the colour.
struct PacketFogColor {
    uint8_t color[3];
};

// 28, both directions.
struct PacketWeaponReload {
    uint8_t player_id;
    uint8_t clip;
    uint8_t reserve;
};

// 29, client to server.
struct PacketChangeTeam {
    uint8_t player_id;
    int8_t team;
};

// 30, both directions.
struct PacketChangeWeapon {
    uint8_t player_id;
    uint8_t weapon;
};

// 31, server to client: opaque bytes, any length, echoed in PacketHandshakeReturn.
struct PacketHandshakeInit {
    std::vector<uint8_t> data;
};

// 31, client to server: 1 if the announced map came from the map cache.
struct PacketMapCached {
    uint8_t cached;
};

// 32, client to server: the handshake's bytes.
struct PacketHandshakeReturn {
    std::vector<uint8_t> data;
};

// 33, server to client: no payload.
struct PacketVersionGet {};

// 34, client to server: identifier letter, version, then the text (no NUL).
struct PacketVersionSend {
    uint8_t client;
    uint8_t major;
    uint8_t minor;
    uint8_t revision;
    std::string text;
};

struct PacketExtension {
    uint8_t id; // EXT_*
    uint8_t version;
};

// 60, both directions: a count, then count (id, version) pairs. A payload
// shorter than 1 + 2 x count is rejected.
struct PacketExtInfo {
    std::vector<PacketExtension> extensions;
};

// 64, server to client, at least 11 bytes. Only sub-id 0 is understood; others
// are rejected.
struct PacketPlayerProperties {
    uint8_t sub_id;
    uint8_t player_id;
    uint8_t health;
    uint8_t blocks;
    uint8_t grenades;
    uint8_t clip;
    uint8_t reserve;
    uint32_t score;
};

// ---- encoding and decoding ---------------------------------------------------------

// Who sent a packet whose layouts differ only in their terminator.
enum PacketSender { PACKET_FROM_SERVER, PACKET_FROM_CLIENT };

void packet_encode(const PacketPositionData& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketPositionData& packet);

void packet_encode(const PacketOrientationData& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketOrientationData& packet);

void packet_encode(const PacketWorldUpdate& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketWorldUpdate& packet);

void packet_encode(const PacketInputData& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketInputData& packet);

void packet_encode(const PacketWeaponInput& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketWeaponInput& packet);

void packet_encode(const PacketHit& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketHit& packet);

void packet_encode(const PacketSetHp& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketSetHp& packet);

void packet_encode(const PacketGrenade& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketGrenade& packet);

void packet_encode(const PacketSetTool& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketSetTool& packet);

void packet_encode(const PacketSetColor& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketSetColor& packet);

void packet_encode(const PacketShortPlayerData& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketShortPlayerData& packet);

void packet_encode(const PacketMoveObject& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketMoveObject& packet);

void packet_encode(const PacketCreatePlayer& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketCreatePlayer& packet);

void packet_encode(const PacketBlockAction& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketBlockAction& packet);

void packet_encode(const PacketBlockLine& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketBlockLine& packet);

void packet_encode(const PacketStateData& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketStateData& packet);

void packet_encode(const PacketKillAction& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketKillAction& packet);

void packet_encode(const PacketMapStart& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketMapStart& packet);

void packet_encode(const PacketMapChunk& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketMapChunk& packet);

void packet_encode(const PacketPlayerLeft& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketPlayerLeft& packet);

void packet_encode(const PacketTerritoryCapture& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketTerritoryCapture& packet);

void packet_encode(const PacketProgressBar& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketProgressBar& packet);

void packet_encode(const PacketIntelCapture& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketIntelCapture& packet);

void packet_encode(const PacketIntelPickup& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketIntelPickup& packet);

void packet_encode(const PacketIntelDrop& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketIntelDrop& packet);

void packet_encode(const PacketRestock& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketRestock& packet);

void packet_encode(const PacketFogColor& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketFogColor& packet);

void packet_encode(const PacketWeaponReload& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketWeaponReload& packet);

void packet_encode(const PacketChangeTeam& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketChangeTeam& packet);

void packet_encode(const PacketChangeWeapon& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketChangeWeapon& packet);

void packet_encode(const PacketHandshakeInit& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketHandshakeInit& packet);

void packet_encode(const PacketMapCached& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketMapCached& packet);

void packet_encode(const PacketHandshakeReturn& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketHandshakeReturn& packet);

void packet_encode(const PacketVersionGet& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketVersionGet& packet);

void packet_encode(const PacketVersionSend& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketVersionSend& packet);

void packet_encode(const PacketExtInfo& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketExtInfo& packet);

void packet_encode(const PacketPlayerProperties& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketPlayerProperties& packet);

// The two whose text terminator depends on the sender (PACKET_FROM_SERVER
// when not given, which is what the client reads).
void packet_encode(const PacketExistingPlayer& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketExistingPlayer& packet,
                   PacketSender from = PACKET_FROM_SERVER);
void packet_encode(const PacketChatMessage& packet, std::vector<uint8_t>& out);
bool packet_decode(const uint8_t* payload, size_t length, PacketChatMessage& packet,
                   PacketSender from = PACKET_FROM_SERVER);

// ---- the client's answers ------------------------------------------------------------

// The seven-character build identifier in the version text (a build setting).
extern const char PROTOCOL_BUILD_ID[8];

// 'T', 0.1.5, "Tarnwick (Windows) " + the build identifier.
PacketVersionSend protocol_version_answer();

// The four extensions the client speaks, each version 1: 0x00, 0xC0, 0xC1, 0xC2.
// Encoded it is id 60 and the payload 04 00 01 C0 01 C1 01 C2 01.
PacketExtInfo protocol_extension_answer();

// ---- frames and colours ------------------------------------------------------------

// The map frame (wire) has z down with 63 the bottom layer; the world frame has y up.
// A point (x, y, z) is the world point (x, 63 - z, y); a vector (x, y, z) is (x, -z, y).
// `in` and `out` may be the same array.
void protocol_point_to_world(const float map[3], float world[3]);
void protocol_point_to_map(const float world[3], float map[3]);
void protocol_vector_to_world(const float map[3], float world[3]);
void protocol_vector_to_map(const float world[3], float map[3]);
// Block coordinates: wire (x, y, z) is block (x, 63 - z, y), and back. Values
// far outside the map wrap in 32 bits rather than overflow.
void protocol_block_to_world(const int32_t map[3], int32_t world[3]);
void protocol_block_to_map(const int32_t world[3], int32_t map[3]);
// The block holding a world-frame position, as sent: each coordinate truncated
// toward zero (NaN gives 0, values beyond int32 are clamped), z = 63 - the
// truncated height.
void protocol_block_from_world_point(const float world[3], int32_t map[3]);

// The cells a PacketBlockLine from a to b builds (map frame), both ends
// included, at most PROTOCOL_BLOCK_LINE_MAX of them, written to cells when it
// is not null; returns the count. The walk ends where it leaves the
// 512 x 512 x 64 map. Client and server both build exactly these cells.
inline constexpr int PROTOCOL_BLOCK_LINE_MAX = 64;
int protocol_block_line(const int32_t a[3], const int32_t b[3], int32_t (*cells)[3]);

// Wire colour bytes (blue, green, red) to red, green, blue, and back.
void protocol_color_from_wire(const uint8_t bgr[3], uint8_t rgb[3]);
void protocol_color_to_wire(const uint8_t rgb[3], uint8_t bgr[3]);
// Red, green, blue bytes as the client's 0x00BBGGRR number, and back.
inline uint32_t protocol_color_u32(const uint8_t rgb[3]) {
    return uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16;
}
inline void protocol_color_bytes(uint32_t color, uint8_t rgb[3]) {
    rgb[0] = uint8_t(color);
    rgb[1] = uint8_t(color >> 8);
    rgb[2] = uint8_t(color >> 16);
}
