// The one world map and every way into it: block queries and changes in the
// world frame (x, y up, z) under the map lock, the collision helpers shared by
// the simulation, and the table of damaged blocks.
//
// World (x, y, z) is map (x, z, 63 - y). Colours outside the store are
// 0x00BBGGRR (red in the low byte); the store keeps 0x00RRGGBB.
#pragma once

#include "vxl.h"

#include <cstddef>
#include <cstdint>
#include <shared_mutex>

inline constexpr int MAP_SIZE_X = 512;
inline constexpr int MAP_SIZE_Y = 64; // height in the world frame, depth in the map frame
inline constexpr int MAP_SIZE_Z = 512;
inline constexpr uint32_t MAP_REMOVE = 0xFFFFFFFF;

extern VxlMap map_vxl;
// Readers of the store take it shared for one query at a time; block changes
// and map replacement take it exclusive.
extern std::shared_mutex map_lock;

// Creates the flat start-up map and the empty damage table.
void map_init();

// Replaces the map with a VXL blob under the write lock; returns vxl_load's result.
int map_replace(const uint8_t* data, size_t length);

// Swaps bytes 0 and 2 and drops byte 3 (store order <-> the rest of the program).
inline uint32_t map_swap_rb(uint32_t color) {
    return (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
}

// Colour of world block (x, y, z); 0 for air or outside the map.
uint32_t map_get(int x, int y, int z);
// Solid test in the map frame; x and y wrap, z < 0 is air, z >= 64 solid.
int map_is_solid(int mx, int my, int mz);
// Places (colour 0x00BBGGRR) or removes (MAP_REMOVE) a block, then marks the
// render chunks that can see it.
void map_set(int x, int y, int z, uint32_t color);
// The grenade's test: the bottom layer counts as the one above it, and x, y
// outside the map are wrapped once.
int map_is_solid_wrapped(int mx, int my, int mz);
// 1 if a solid block overlaps or touches the world-frame box.
int map_box_collides(float min_x, float min_y, float min_z, float max_x, float max_y, float max_z);

// ---------------------------------------------------------------- block damage

struct BlockDamage {
    int32_t damage; // 0..100
    float last_hit;
    float last_destroy_request;
};

inline constexpr float BLOCK_DAMAGE_NEVER = -3.4028235e38f;
inline constexpr float BLOCK_DAMAGE_LIFETIME = 10.0f;

// Key of world block (x, y, z): z in bits 20..31, x in bits 8..19, y in bits 0..7.
inline uint32_t block_damage_key(int x, int y, int z) {
    return static_cast<uint32_t>(z) << 20 | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(y);
}

BlockDamage* block_damage_add(uint32_t key, int amount, float now);
BlockDamage* block_damage_get(uint32_t key);
int block_damage_count();

// Drops entries not hit for more than 10 s and entries whose block is gone,
// and calls emit for each remaining block with the overlay's alpha (0..191).
using BlockDamageEmit = void (*)(int x, int y, int z, int alpha, void* user);
void block_damage_walk(float now, BlockDamageEmit emit, void* user);

// A picked colour darkened by the block's damage.
uint32_t map_pick_color(uint32_t color, int damage);
