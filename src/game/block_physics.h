// Block physics: structures that lose their last connection to the ground fall.
//
// The rule, shared by the client and the local server: a removal checks the
// solid face neighbours of what it removed; a checked cell whose structure
// (solid cells joined by faces, inside the map, never across its edge) reaches
// no cell of the two lowest layers floats, and the whole structure is removed.
//
// On the client, the block-action reader changes the map through
// block_action_apply; the worker thread runs the searches, takes floating
// structures out of the map and hands them back as FallingBody records, which
// the main loop drops, turns and breaks into debris.
#pragma once

#include "base/containers.h"
#include "vxl.h"

#include <cstdint>
#include <shared_mutex>
#include <vector>

// ------------------------------------------------------------ the shared rule

// Map-frame cells at these depths rest on the ground by definition (world y 0 and 1).
inline constexpr int BLOCK_GROUNDED_Z = 62;

// A map-frame cell packed as x | y << 9 | z << 18.
inline uint32_t block_cell(int x, int y, int z) {
    return uint32_t(x) | uint32_t(y) << 9 | uint32_t(z) << 18;
}
inline int block_cell_x(uint32_t c) { return int(c & 511); }
inline int block_cell_y(uint32_t c) { return int(c >> 9 & 511); }
inline int block_cell_z(uint32_t c) { return int(c >> 18 & 63); }

// The cells a removal of (x, y, z) checks, map frame, in the order they are
// checked; neither solidity nor the depth rule is looked at here.
int block_removal_neighbours(int x, int y, int z, int out[6][3]);
// The cells outside the 3 x 3 x 3 cube around (x, y, z) that share a face with it.
int block_blast_neighbours(int x, int y, int z, int out[54][3]);

// Scratch memory of the search, reused from one search to the next.
struct FloatingSearch {
    uint32_t width = 0, height = 0;
    std::vector<uint64_t> visited; // one word per column, bit z
    std::vector<uint32_t> touched; // columns whose word is not zero
    std::vector<uint32_t> open[64]; // cells waiting, by depth
    std::vector<uint32_t> cells;    // every cell reached: the structure when it floats
};

// True when the solid cell (x, y, z) (map frame) belongs to a structure that
// reaches no grounded cell; search->cells then holds the whole structure. A
// cell that is not solid, grounded or outside the map does not float. The walk
// goes deepest cell first, so a grounded structure is usually decided after a
// few cells. With a lock the map is read under it held shared, a slice of the
// walk at a time; if the map is replaced meanwhile nothing floats.
bool block_floating(const VxlMap* map, int x, int y, int z, FloatingSearch* search,
                    std::shared_mutex* lock = nullptr);

// The same decision made the plain way: a binary min-heap of world-frame
// cells ordered by height and a HashTable of visited cells (key -> colour),
// one store query per neighbour and no lock. Kept as the reference that the
// faster walk is measured and tested against; cells get the structure's
// map-frame cells when it floats.
bool block_floating_reference(const VxlMap* map, int x, int y, int z, std::vector<uint32_t>* cells);

// --------------------------------------------------------------- the client

// World integer coordinates of a cell to check.
struct BlockCell {
    int32_t x, y, z;
};

struct FallingBody {
    HashTable<uint32_t, uint32_t> blocks; // world block key (z << 20 | x << 8 | y) -> colour 0x00BBGGRR
    uint32_t count;
    float velocity[3]; // world frame; the position advances by velocity x 32 x dt
    float pos[3];      // the pivot's position now
    int32_t pivot[3];  // the rounded centroid: the body's local origin
    float rot_x, rot_y; // degrees about x, then about y
    int rot_mode;       // bit 0: direction of the x turn, bit 1: of the y turn
    uint32_t id;        // tells the renderer which uploaded mesh is this body's
    // The faces relative to pivot, made on the worker: 12 coordinates and 4
    // colours (bytes red, green, blue, alpha) a quad, as GL draws quads.
    float* mesh_vertices;
    uint32_t* mesh_colors;
    uint32_t mesh_quads;
};

extern BlockingQueue<BlockCell>& block_check_queue;
extern BlockingQueue<FallingBody> block_result_queue;
extern LockedArray<FallingBody> falling_bodies;

// The queues and the falling list; then block_physics_start runs the worker
// (detached, for the rest of the process).
void block_physics_init();
void block_physics_start();
// The worker's loop: block_physics_next for ever.
void block_physics_thread();
// Takes the next check (waiting while there is none) and makes it.
void block_physics_next(FloatingSearch* search);
// One check as the worker makes it; a floating structure is taken out of the
// map and its body pushed onto the result queue. True when something fell.
bool block_physics_check(const BlockCell& cell, FloatingSearch* search);

// Queues the solid face neighbours of the removed world block (x, y, z).
void block_check_neighbours(int x, int y, int z);
// A block action from the server (action 0 build, 1 destroy, 2 spade, 3
// grenade) at the map-frame cell (x, y, z) by player_id.
void block_action_apply(uint8_t player_id, uint8_t action, int x, int y, int z);

// Main loop, once per sub-step: takes the worker's bodies, then moves,
// bounces and breaks every falling body.
void falling_bodies_step(float dt);
// The body's transform at its pose: translation to pos, rotation by rot_x
// about x, then by rot_y about y, applied to a point relative to the pivot.
void falling_body_transform(const FallingBody* body, const float local[3], float out[3]);
// True while the check queue holds work or the worker is in a search.
bool block_physics_busy();
