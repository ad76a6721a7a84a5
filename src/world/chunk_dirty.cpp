// The dirty set lives beside the map layer that marks chunks, so that the map
// links without the renderer.
#include "world/chunk_dirty.h"

#include "base/config.h"
#include "base/containers.h"

#include <mutex>

namespace {

std::mutex dirty_mutex;
HashTable<int32_t, ChunkCoord> dirty_set; // key: chunk index cz * 32 + cx

constexpr int MAP_SIZE = CHUNK_SIZE * CHUNKS_PER_SIDE;

// Caller holds dirty_mutex. Marking a chunk again overwrites its entry, so
// it is queued once per flush.
void mark(int cx, int cz) {
    int32_t key = cz * CHUNKS_PER_SIDE + cx;
    hashtable_put(&dirty_set, key, ChunkCoord{cx, cz});
}

void mark_column(int x, int z) { mark(x / CHUNK_SIZE, z / CHUNK_SIZE); }

} // namespace

void chunk_dirty_init() {
    std::lock_guard lock(dirty_mutex);
    if (dirty_set.buckets) hashtable_free(&dirty_set);
    hashtable_create(&dirty_set, 64);
}

void chunk_block_update(int x, int, int z) {
    // Callers only pass blocks inside the map; anything else names no chunk.
    if (x < 0 || x >= MAP_SIZE || z < 0 || z >= MAP_SIZE) return;
    int ix = x % CHUNK_SIZE, iz = z % CHUNK_SIZE;
    bool low_x = x > 0 && ix == 0, high_x = x < MAP_SIZE - 1 && ix == CHUNK_SIZE - 1;
    bool low_z = z > 0 && iz == 0, high_z = z < MAP_SIZE - 1 && iz == CHUNK_SIZE - 1;

    std::lock_guard lock(dirty_mutex);
    if (!dirty_set.buckets) hashtable_create(&dirty_set, 64);
    mark_column(x, z);
    if (low_x) mark_column(x - 1, z);
    if (low_z) mark_column(x, z - 1);
    if (high_x) mark_column(x + 1, z);
    if (high_z) mark_column(x, z + 1);
    // Ambient occlusion reads the diagonal neighbour across a chunk corner.
    if (settings.ambient_occlusion) {
        if (low_x && low_z) mark_column(x - 1, z - 1);
        if (high_x && high_z) mark_column(x + 1, z + 1);
        if (low_x && high_z) mark_column(x - 1, z + 1);
        if (high_x && low_z) mark_column(x + 1, z - 1);
    }
    // The map repeats when drawn, so the chunk across the map edge sees it too.
    if (x == 0) mark(CHUNKS_PER_SIDE - 1, z / CHUNK_SIZE);
    if (x == MAP_SIZE - 1) mark(0, z / CHUNK_SIZE);
    if (z == 0) mark(x / CHUNK_SIZE, CHUNKS_PER_SIDE - 1);
    if (z == MAP_SIZE - 1) mark(x / CHUNK_SIZE, 0);
}

void chunk_dirty_drain(void (*fn)(ChunkCoord chunk, void* user), void* user) {
    std::lock_guard lock(dirty_mutex);
    if (!dirty_set.buckets) return;
    // Emptying the table shrinks it back to 8 buckets.
    hashtable_iterate(&dirty_set, [&](const int32_t&, ChunkCoord& chunk) {
        fn(chunk, user);
        return true;
    });
}

std::vector<ChunkCoord> chunk_dirty_take() {
    std::vector<ChunkCoord> chunks;
    chunk_dirty_drain([](ChunkCoord chunk, void* user) { static_cast<std::vector<ChunkCoord>*>(user)->push_back(chunk); },
                      &chunks);
    return chunks;
}
