// The map download: PacketMapStart announces a zlib stream (and, from newer
// servers, the map's CRC-32 and name), each PacketMapChunk piece is inflated
// as it arrives, and the end of PacketStateData loads what was inflated into
// the store. A map whose CRC names a file under cache/ is loaded from there
// instead and the server is told so with PacketMapCached. A download that does
// not inflate, or does not load completely, is reported in the log and in the
// centre of the screen.
#pragma once

#include <cstddef>
#include <cstdint>

// A 512 x 512 x 64 map takes at most 512 bytes per column (64 colour words and
// at most 64 span headers of 4 bytes), so no valid map inflates to more than
// this. The compressed stream may be larger than its content by deflate's
// stored-block framing (5 bytes per 65535) plus the zlib wrapper: 1 MiB more
// covers that with room to spare.
inline constexpr size_t MAP_TRANSFER_MAX_INFLATED = size_t{512} * 512 * 512;
inline constexpr size_t MAP_TRANSFER_MAX_COMPRESSED = MAP_TRANSFER_MAX_INFLATED + (size_t{1} << 20);
inline constexpr size_t MAP_TRANSFER_STEP = size_t{1} << 20;

inline constexpr int MAP_CACHE_NAME_SIZE = 32;

// Readers of ids 18 and 19.
void read_PacketMapStart(const uint8_t* payload, size_t length);
void read_PacketMapChunk(const uint8_t* payload, size_t length);

// The map half of PacketStateData, run by its reader after the game-state
// half: installs the inflated map (unless it came from the cache), then frees
// the transfer's buffers. A stream that did not end keeps the previous map.
void map_transfer_finish();

// Bytes of inflated map the transfer in progress holds (0 between transfers).
size_t map_transfer_inflated();

// "cache/%02X%02X%02X%02X.vxl" of the CRC's bytes, lowest first, which is the
// order they travel in: CRC 0x12345678 gives "cache/78563412.vxl".
void map_cache_name(uint32_t crc, char name[MAP_CACHE_NAME_SIZE]);

// An inflated stream in pages of its own, which map_inflated_release gives back
// to the system.
struct InflatedMap {
    uint8_t* data = nullptr;
    size_t length = 0;
    size_t mapped = 0;
};

// Inflates one whole zlib stream of at most MAP_TRANSFER_MAX_INFLATED bytes
// into `out` (map files and tests; the download inflates piece by piece).
// Returns false, with `out` empty, for corrupt or truncated data and for a
// stream that would inflate past the limit.
bool map_inflate(const uint8_t* data, size_t length, InflatedMap* out);
void map_inflated_release(InflatedMap* inflated);
