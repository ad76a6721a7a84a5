// The server's own copy of the map: loaded from a VXL file or generated, changed
// by the players' block actions, and encoded, checksummed and compressed for
// every client that joins. Map frame throughout: x, y horizontal, z down.
#pragma once

#include "mapgen.h"
#include "vxl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

