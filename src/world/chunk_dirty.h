// The set of render chunks a block change made dirty: the map layer marks
// them (from any thread), the renderer drains the set once a frame and
// remeshes what it names. Chunks are named by their grid cell alone.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int CHUNK_SIZE = 16;
inline constexpr int CHUNKS_PER_SIDE = 32;
inline constexpr int CHUNK_COUNT = CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;

// A chunk covers map x 16 cx .. 16 cx + 15, map y 16 cz .. 16 cz + 15.
struct ChunkCoord {
    int32_t cx;
    int32_t cz;
};

// Creates (or empties) the set; chunk_block_update creates it when needed too.
void chunk_dirty_init();
// Marks the chunk of world column (x, z) and every neighbour chunk whose mesh
// can see a change of block (x, y, z), across chunk borders, across the map's
// wrapping edge and, with ambient occlusion, across chunk corners. Any thread.
void chunk_block_update(int x, int y, int z);
// Calls fn for every dirty chunk under the dirty-set mutex and empties the set.
void chunk_dirty_drain(void (*fn)(ChunkCoord chunk, void* user), void* user);
// Empties the dirty set, returning its chunks (each once).
std::vector<ChunkCoord> chunk_dirty_take();
