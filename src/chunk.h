// Render chunks: the map drawn as 32 x 32 chunks of 16 x 16 columns.
// This header so far holds the dirty set: the chunks a block change touched,
// collected under their own mutex until the frame hands them to the meshers.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int CHUNK_SIZE = 16;
inline constexpr int CHUNKS_PER_SIDE = 32;

struct ChunkWorkItem {
    int32_t cx;
    int32_t cz;
};

// Creates the empty dirty set (start-up, before any block changes).
void chunk_dirty_init();

// Marks the chunk of world column (x, z) and every neighbour chunk whose mesh
// can see a change of block (x, y, z). Safe to call from any thread.
void chunk_block_update(int x, int y, int z);

// Empties the dirty set, returning its chunks (each once).
std::vector<ChunkWorkItem> chunk_dirty_take();
