/*
 * Keeps the block store behind one reader-writer lock and converts world coordinates and colours
 * to the store's own on the way in and out. Queries hold the lock shared for a single lookup;
 * edits and whole-map loads hold it exclusive, and an edit then marks the render chunks that show
 * it. A separate table keeps damage per block until block_damage_walk drops it.
 */
#include "world/map.h"

#include "base/containers.h"
#include "world/chunk_dirty.h"

#include <cmath>
#include <initializer_list>
#include <mutex>

VxlMap map_vxl = {};
std::shared_mutex map_lock;

namespace {

HashTable<uint32_t, BlockDamage> damage_table;

// Its own inverse, so it also turns map depth back into world height: 0 gives 63 and 63 gives 0.
int map_z(int world_y) { return MAP_SIZE_Y - 1 - world_y; }

// Compares before the cast, since converting a float outside int's range is undefined.
int clamp_bound(float value, int size) {
    if (value <= 0) return 0;
    if (value >= size) return size;
    return static_cast<int>(value);
}

} // namespace

void map_init() {
    {
        std::unique_lock lock(map_lock);
        vxl_release(&map_vxl);
        vxl_load(&map_vxl, MAP_SIZE_X, MAP_SIZE_Z, MAP_SIZE_Y, nullptr, 0);
    }
    if (damage_table.buckets) hashtable_free(&damage_table);
    hashtable_create(&damage_table, 64);
}

// Marks no chunk dirty and leaves damage_table as it is.
int map_replace(const uint8_t* data, size_t length) {
    std::unique_lock lock(map_lock);
    vxl_release(&map_vxl);
    return vxl_load(&map_vxl, MAP_SIZE_X, MAP_SIZE_Z, MAP_SIZE_Y, data, length);
}

uint32_t map_get(int x, int y, int z) {
    std::shared_lock lock(map_lock);
    return map_swap_rb(vxl_color_at(&map_vxl, x, z, map_z(y)));
}

int map_is_solid(int mx, int my, int mz) {
    std::shared_lock lock(map_lock);
    return vxl_solid_at(&map_vxl, static_cast<uint32_t>(mx), static_cast<uint32_t>(my), mz);
}

void map_set(int x, int y, int z, uint32_t color) {
    {
        std::unique_lock lock(map_lock);
        if (color == MAP_REMOVE)
            vxl_dig(&map_vxl, x, z, map_z(y));
        else
            vxl_place(&map_vxl, x, z, map_z(y), map_swap_rb(color));
    }
    // Marked after the write and outside map_lock, so whoever drains the chunk finds the new block
    // in the store.
    chunk_block_update(x, y, z);
}

int map_is_solid_wrapped(int mx, int my, int mz) {
    if (mz < 0) return 0;
    // Must precede the next test, which would call layer 63 solid without looking at layer 62.
    if (mz == MAP_SIZE_Y - 1) mz = MAP_SIZE_Y - 2;
    if (mz > MAP_SIZE_Y - 2) return 1;
    if (mx < 0) mx += MAP_SIZE_X;
    if (mx >= MAP_SIZE_X) mx -= MAP_SIZE_X;
    if (my < 0) my += MAP_SIZE_Z;
    if (my >= MAP_SIZE_Z) my -= MAP_SIZE_Z;
    return map_is_solid(mx, my, mz);
}

int map_box_collides(float min_x, float min_y, float min_z, float max_x, float max_y, float max_z) {
    // A box with a bound that is no number (a position a server sent) meets
    // nothing; clamped instead, it would walk the whole map every step.
    for (float bound : {min_x, min_y, min_z, max_x, max_y, max_z})
        if (!std::isfinite(bound)) return 0;
    // One cell of margin lets touching blocks be visited: min_x 10 starts at block 9, whose far
    // face is at 10.
    int x0 = clamp_bound(std::floor(min_x) - 1, MAP_SIZE_X), x1 = clamp_bound(std::ceil(max_x) + 1, MAP_SIZE_X);
    int y0 = clamp_bound(std::floor(min_y) - 1, MAP_SIZE_Y), y1 = clamp_bound(std::ceil(max_y) + 1, MAP_SIZE_Y);
    int z0 = clamp_bound(std::floor(min_z) - 1, MAP_SIZE_Z), z1 = clamp_bound(std::ceil(max_z) + 1, MAP_SIZE_Z);
    for (int x = x0; x < x1; x++) {
        for (int z = z0; z < z1; z++) {
            for (int y = y0; y < y1; y++) {
                int solid;
                {
                    // Locked per block, so a writer can get in during a long scan.
                    std::shared_lock lock(map_lock);
                    solid = vxl_solid_at(&map_vxl, x, z, map_z(y));
                }
                if (solid && x + 1 >= min_x && x <= max_x && y + 1 >= min_y && y <= max_y && z + 1 >= min_z &&
                    z <= max_z)
                    return 1;
            }
        }
    }
    return 0;
}

BlockDamage* block_damage_add(uint32_t key, int amount, float now) {
    // The lookup also creates the table if needed, so the put below has one.
    if (BlockDamage* entry = block_damage_get(key)) {
        entry->damage = std::min(entry->damage + amount, 100);
        entry->last_hit = now;
        return entry;
    }
    return &hashtable_put(&damage_table, key, BlockDamage{std::min(amount, 100), now, BLOCK_DAMAGE_NEVER})->value;
}

BlockDamage* block_damage_get(uint32_t key) {
    if (!damage_table.buckets) hashtable_create(&damage_table, 64);
    return hashtable_get(&damage_table, key);
}

int block_damage_count() { return damage_table.count; }

void block_damage_walk(float now, BlockDamageEmit emit, void* user) {
    if (!damage_table.buckets) return;
    hashtable_iterate(&damage_table, [&](const uint32_t& key, BlockDamage& entry) {
        int x = key >> 8 & 0xFFF, y = key & 0xFF, z = key >> 20;
        // Returning true removes the entry, false keeps it.
        if (now - entry.last_hit > BLOCK_DAMAGE_LIFETIME || !map_is_solid(x, z, map_z(y))) return true;
        // Full damage of 100 gives 191.25, cut to 191.
        if (emit) emit(x, y, z, static_cast<int>(entry.damage * 1.9125f), user);
        return false;
    });
}

uint32_t map_pick_color(uint32_t color, int damage) {
    // Runs from 1 at no damage to 0.25 at 100; damage 50 gives 0.625, turning a channel of 200
    // into 125.
    float factor = (100 - damage) / 100.0f * 0.75f + 0.25f;
    uint32_t r = static_cast<uint32_t>((color & 0xFF) * factor);
    uint32_t g = static_cast<uint32_t>((color >> 8 & 0xFF) * factor);
    uint32_t b = static_cast<uint32_t>((color >> 16 & 0xFF) * factor);
    return b << 16 | g << 8 | r;
}
