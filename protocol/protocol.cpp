// The client's fixed answers, disconnect reasons, frame and colour conversions.
#include "packets.h"

#include <cmath>
#include <cstring>

#ifndef TARNWICK_BUILD_ID
#define TARNWICK_BUILD_ID "0000000"
#endif
static_assert(sizeof(TARNWICK_BUILD_ID) == 8, "the build identifier has seven characters");

const char PROTOCOL_BUILD_ID[8] = TARNWICK_BUILD_ID;

const char* protocol_disconnect_reason(uint32_t data) {
    switch (data) {
    case DISCONNECT_BANNED: return "Banned";
    case DISCONNECT_CONNECTION_LIMIT: return "Connection limit";
    case DISCONNECT_WRONG_PROTOCOL: return "Wrong protocol";
    case DISCONNECT_SERVER_FULL: return "Server full";
    case DISCONNECT_SERVER_SHUTDOWN: return "Server shutdown";
    case DISCONNECT_KICKED: return "Kicked";
    case DISCONNECT_INVALID_NAME: return "Invalid name";
    default: return "Unknown";
    }
}

PacketVersionSend protocol_version_answer() {
    PacketVersionSend p{};
    p.client = 'T';
    p.major = 0;
    p.minor = 1;
    p.revision = 5;
    p.text = std::string("Tarnwick (Windows) ") + PROTOCOL_BUILD_ID;
    return p;
}

PacketExtInfo protocol_extension_answer() {
    PacketExtInfo p{};
    p.extensions = {{EXT_PLAYER_PROPERTIES, 1}, {EXT_256_PLAYERS, 1}, {EXT_MESSAGE_TYPES, 1}, {EXT_KICK_REASON, 1}};
    return p;
}

void protocol_point_to_world(const float map[3], float world[3]) {
    float x = map[0], y = map[1], z = map[2];
    world[0] = x;
    world[1] = 63.0f - z;
    world[2] = y;
}

void protocol_point_to_map(const float world[3], float map[3]) {
    float x = world[0], y = world[1], z = world[2];
    map[0] = x;
    map[1] = z;
    map[2] = 63.0f - y;
}

void protocol_vector_to_world(const float map[3], float world[3]) {
    float x = map[0], y = map[1], z = map[2];
    world[0] = x;
    world[1] = -z;
    world[2] = y;
}

void protocol_vector_to_map(const float world[3], float map[3]) {
    float x = world[0], y = world[1], z = world[2];
    map[0] = x;
    map[1] = z;
    map[2] = -y;
}

// 63 - v in 32-bit wrapping arithmetic: a hostile INT32_MIN must not overflow.
static int32_t flip_height(int32_t v) { return int32_t(63u - uint32_t(v)); }

void protocol_block_to_world(const int32_t map[3], int32_t world[3]) {
    int32_t x = map[0], y = map[1], z = map[2];
    world[0] = x;
    world[1] = flip_height(z);
    world[2] = y;
}

void protocol_block_to_map(const int32_t world[3], int32_t map[3]) {
    int32_t x = world[0], y = world[1], z = world[2];
    map[0] = x;
    map[1] = z;
    map[2] = flip_height(y);
}

// Truncation toward zero that stays defined for every float.
static int32_t truncate_coordinate(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

void protocol_block_from_world_point(const float world[3], int32_t map[3]) {
    int32_t x = truncate_coordinate(world[0]), y = truncate_coordinate(world[1]), z = truncate_coordinate(world[2]);
    map[0] = x;
    map[1] = z;
    map[2] = flip_height(y);
}

void protocol_color_from_wire(const uint8_t bgr[3], uint8_t rgb[3]) {
    uint8_t b = bgr[0], g = bgr[1], r = bgr[2];
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

void protocol_color_to_wire(const uint8_t rgb[3], uint8_t bgr[3]) { protocol_color_from_wire(rgb, bgr); }
