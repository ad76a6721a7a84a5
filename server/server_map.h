// The server's own copy of the map: loaded from a VXL file or generated, changed
// by the players' block actions, and encoded, checksummed and compressed for
// every client that joins. Map frame throughout: x, y horizontal, z down.
#pragma once

#include "mapgen.h"
#include "vxl.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int SERVER_MAP_CHUNK = int(VXL_CHUNK_SIZE);
inline constexpr int SERVER_MAP_CHUNKS_X = int(MAP_WIDTH) / SERVER_MAP_CHUNK;
inline constexpr int SERVER_MAP_CHUNKS = SERVER_MAP_CHUNKS_X * (int(MAP_HEIGHT) / SERVER_MAP_CHUNK);

struct ServerMap {
    VxlMap vxl{};
    std::string name; // shown to clients, at most 63 characters
    // The encoded form, made again only after a change.
    bool encoded_valid = false;
    std::vector<uint8_t> encoded; // VXL bytes
    uint32_t crc32 = 0;           // of the VXL bytes
    // The VXL bytes as one zlib stream; shared, so that a transfer under way keeps
    // the bytes it announced while the map changes.
    std::shared_ptr<const std::vector<uint8_t>> zlib;
    // The 16 x 16-column chunks that changes reached since the marks were last
    // cleared, so that a map can be compared and put back chunk by chunk.
    // `replaced` when the whole map was loaded, made or released since.
    std::array<bool, SERVER_MAP_CHUNKS> touched{};
    bool replaced = true;
};


// Loading. False with a readable message in *error when the file cannot be read
// or is not a whole 512 x 512 x 64 VXL map.
bool server_map_load(ServerMap* map, const char* path, std::string* error);
void server_map_generate(ServerMap* map, uint32_t seed);
void server_map_release(ServerMap* map);

// Brings encoded, crc32 and zlib up to date with the map.
void server_map_encode(ServerMap* map);

// Queries. Cells outside the map are air for these.
bool server_map_inside(int x, int y, int z);
bool server_map_solid(const ServerMap* map, int x, int y, int z);
uint32_t server_map_color(const ServerMap* map, int x, int y, int z); // 0x00RRGGBB, 0 for air
int server_map_ground(const ServerMap* map, int x, int y);           // z of the highest solid cell

// Changes. Removing blocks also removes what no longer rests on the ground,
// as the clients do on their side.
void server_map_build(ServerMap* map, int x, int y, int z, uint32_t color);
void server_map_remove(ServerMap* map, int x, int y, int z);
// A spade's dig: the cell and the ones above and below it, above the two
// lowest layers, then whatever hung on any of them.
void server_map_dig(ServerMap* map, int x, int y, int z);
// A grenade's blast: the 3 x 3 x 3 cube around the cell, above the two lowest
// layers, then whatever hung on it.
void server_map_blast(ServerMap* map, int x, int y, int z);

// Change tracking, for serving many short sessions from one map. Every change
// marks the chunks of the cells within two columns of it, which holds all the
// colours a change or its undoing can alter.
void server_map_clear_marks(ServerMap* map);
// Puts `original`'s cells back in every marked chunk and clears the marks,
// true when the marked chunks came out equal to `original`'s. False, the map
// then to be loaded whole, when the map was replaced, or the store's colour
// lists did not come out the same.
bool server_map_restore(ServerMap* map, const ServerMap* original);
// Whether the two maps are the same in chunk `index` (row-major): the same
// cells, and the same colour list.
bool server_map_same_chunk(const ServerMap* a, const ServerMap* b, int index);

