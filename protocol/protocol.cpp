// The client's fixed answers, disconnect reasons, frame and colour conversions.
#include "packets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifndef TARNWICK_BUILD_ID
#define TARNWICK_BUILD_ID "0000000"
#endif
// The size counts the terminating NUL, so seven characters make eight. A shorter literal would
// still compile into the array below, padded with zeros, so it is refused here.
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

// Map z counts downward from the top and world y counts upward, so map z 0 becomes y 63 and z 63
// becomes y 0. The input is copied to locals first, which lets both arguments be the same array.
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

// A direction has no origin, so the 63 offset of the point conversion falls away and the height
// merely changes sign.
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
    // 2^31 is exact as a float while INT32_MAX is not, hence the >= here; -2^31 itself fits and
    // goes on to the cast.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// Truncates before flipping, and the order matters: world height 10.7 becomes 10 and then map z
// 53, whereas flipping first would give 52.3 and so 52.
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

// Walks from a towards b one axis at a time, so consecutive cells share a face, and returns how
// many were visited, the start included. With cells null it just counts; otherwise the array needs
// room for PROTOCOL_BLOCK_LINE_MAX entries.
int protocol_block_line(const int32_t a[3], const int32_t b[3], int32_t (*cells)[3]) {
    // 64-bit arithmetic: the ends come from the wire and may be anywhere.
    int64_t d[3], step[3], inc[3], acc[3], cur[3];
    for (int i = 0; i < 3; i++) {
        d[i] = int64_t{b[i]} - a[i];
        step[i] = d[i] >= 0 ? 1 : -1;
        cur[i] = a[i];
    }
    const int64_t ad[3] = {std::llabs(d[0]), std::llabs(d[1]), std::llabs(d[2])};
    int dom;
    if (ad[0] < ad[1]) dom = ad[2] <= ad[1] ? 1 : 2;
    else dom = ad[2] <= ad[0] ? 0 : 2;
    for (int i = 0; i < 3; i++) {
        if (i == dom) {
            inc[i] = 1024;
            acc[i] = 512;
        } else if (d[i] == 0) {
            // A zero distance cannot be a divisor. This large interval puts the axis's first
            // crossing at 0x100000, behind 1024 steps of the dominant axis.
            inc[i] = 0x1FFFFF;
            acc[i] = 0xFFFFF;
        } else {
            // inc is the spacing between crossings on an axis and acc the position of its next
            // one. Distances 4, 2, 0 give x and y spacings of 1024 and 2048 and first crossings at
            // 512 and 1024, so the walk steps x, y, x, x, y, x.
            inc[i] = std::llabs(d[dom] * 1024 / d[i]);
            acc[i] = inc[i] / 2;
        }
        if (step[i] > 0) acc[i] = inc[i] - acc[i];
    }

    int count = 0;
    for (;;) {
        if (cells)
            for (int i = 0; i < 3; i++) cells[count][i] = static_cast<int32_t>(cur[i]);
        count++;
        if (count == PROTOCOL_BLOCK_LINE_MAX) break;
        if (cur[0] == b[0] && cur[1] == b[1] && cur[2] == b[2]) break;
        // The axis with the nearest crossing moves; ties go to z, then y, then x.
        if (acc[2] <= std::min(acc[0], acc[1])) {
            cur[2] += step[2];
            // Climbing past the top layer the walk never comes back into the
            // map, so it ends there as it does below the bottom.
            if (cur[2] > 63 || (step[2] < 0 && cur[2] < 0)) break;
            acc[2] += inc[2];
        } else if (acc[0] < acc[1]) {
            cur[0] += step[0];
            if (cur[0] < 0 || cur[0] >= 512) break;
            acc[0] += inc[0];
        } else {
            cur[1] += step[1];
            if (cur[1] < 0 || cur[1] >= 512) break;
            acc[1] += inc[1];
        }
    }
    return count;
}
