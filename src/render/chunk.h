// Render chunks: the map drawn as 32 x 32 chunks of 16 x 16 columns over the
// full height, meshed by a pool of worker threads.
//
// The main thread marks chunks dirty (any thread may, through map_set), hands
// them to the workers once per network update, and uploads the finished
// meshes at the start of each 3D frame. Workers mesh from a private snapshot
// of the map taken under map_lock, so a mesh is consistent with the map as it
// was at one moment, and never hold the lock while meshing.
//
// Voxel tests use the map frame (x, y horizontal, z down, z = 0 the top);
// vertices are in the world frame: a block at map (x, y, z) fills world
// x..x+1, height 63-z .. 64-z, world z y..y+1.
#pragma once

#include "base/containers.h"
#include "base/tesselator.h"
#include "render/glmesh.h"
#include "vxl.h"
#include "world/chunk_dirty.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Jobs that chunk_rebuild_all queues: every chunk, each ring's four corners twice.
inline constexpr int CHUNK_REBUILD_JOBS = CHUNK_COUNT + 4 * (CHUNKS_PER_SIDE / 2);
inline constexpr int CHUNK_TILE_PIXELS = CHUNK_SIZE * CHUNK_SIZE;

// A chunk mesh holds its quads grouped by the way they face, in this order
// (map frame), so a draw can leave out the groups that face away from the eye.
// Within the top and the bottom group the quads go from the highest plane to
// the lowest, so the tops below an eye and the bottoms above it are one run.
enum ChunkFace {
    CHUNK_FACE_NEG_Y,
    CHUNK_FACE_POS_Y,
    CHUNK_FACE_NEG_X,
    CHUNK_FACE_POS_X,
    CHUNK_FACE_TOP,
    CHUNK_FACE_BOTTOM,
    CHUNK_FACES
};
inline constexpr int CHUNK_PLANES = 65; // horizontal planes at heights 0 .. 64

struct ChunkFaceLayout {
    uint32_t face_quads[CHUNK_FACES];    // quads of each group, in ChunkFace order
    uint32_t tops_over[CHUNK_PLANES];    // top quads whose plane lies above height k
    uint32_t bottoms_from[CHUNK_PLANES]; // bottom quads whose plane lies at height k or above
};

struct Chunk {
    GlMesh mesh;           // int16 quads with colours, no normals; one part per ChunkFace
    ChunkFaceLayout faces; // of the mesh shown
    int max_height;        // 1 + the highest world height of a block (top of the culling box); 1 when empty
    uint8_t updated;       // upload guard within one batch of results
    uint8_t created;       // mesh has its GL object
    int cx, cz;            // covers map x 16 cx .. 16 cx + 15, map y 16 cz .. 16 cz + 15
    uint64_t mesh_ticket;  // snapshot number of the mesh shown (0: none yet)
};

// Index cz * 32 + cx. Only the main thread touches the records.
extern Chunk chunk_grid[CHUNK_COUNT];

inline Chunk* chunk_at(int cx, int cz) {
    return &chunk_grid[cz * CHUNKS_PER_SIDE + cx];
}

// Mesher choices are taken from the settings on the main thread when a chunk
// is queued, so workers never read Settings while the menus may write them.
enum ChunkMeshFlags : int32_t {
    CHUNK_MESH_AMBIENT_OCCLUSION = 1,
    CHUNK_MESH_GREEDY = 2,
};

struct ChunkWorkItem {
    int32_t cx;
    int32_t cz;
    Chunk* chunk;
    int32_t flags; // ChunkMeshFlags
};

struct ChunkMeshResult {
    Chunk* chunk;
    int max_height;
    Tesselator mesh;         // int16 coordinates, no normals, grouped by face
    ChunkFaceLayout faces;   // the groups of mesh
    uint32_t* overview_tile; // 256 RGBA pixels, row = map y - 16 cz, column = map x - 16 cx
    uint64_t ticket;         // snapshot number: later snapshots have larger numbers
    // Where a job put the tile and the mesh: one block of the mesh memory
    // below. Null for a result whose arrays come from malloc (tesselator_create).
    void* block = nullptr;
    int32_t block_class = 0;
};

// Never destroyed: the workers wait on the work queue until the process ends.
extern BlockingQueue<ChunkWorkItem>& chunk_work_queue;
extern BlockingQueue<ChunkMeshResult>& chunk_result_queue;

// ------------------------------------------------------------------ lifecycle

// Start-up, after the GL context and the textures: the grid, the queues, the
// dirty set and the workers (their number from the processor count, logged).
void chunk_init();
// The grid, the queues and the dirty set without workers (chunk_init's first half).
void chunk_init_state();
// Starts count detached workers; they block on the work queue for the rest of the run.
void chunk_workers_start(int count);
// Workers for n logical processors: 1 up to 3, n / 2 from 4 to 31, 16 from 32 on.
int chunk_worker_count(int processors);

// ------------------------------------------------------------- queueing work

// Hands every dirty chunk to the workers (once each) and empties the dirty set.
// Main thread, at the end of every network update.
void chunk_queue_dirty();
// After a whole map was placed into the store: drops the queued work and queues
// every chunk from the centre outward in square rings, (15, 15) first. Main thread.
void chunk_rebuild_all();
// Main thread, at the start of each 3D frame: applies the finished meshes
// (per chunk only the newest snapshot's) to GL and the overview texture. Once
// every chunk shows a mesh made after the last chunk_rebuild_all, logs
// "Map meshed: N quads in 1024 chunks" (the map is on screen as a whole).
void chunk_upload_results();
// True from chunk_rebuild_all until that line is logged.
bool chunk_rebuild_pending();

// ------------------------------------------------------------------- meshing

// A job's view of the map: the solid bits of its chunk's columns with a border
// of one column around them and 9 more rows toward -y (the sunlight walk), and
// a copy of the chunk's colour entries.
inline constexpr int SNAPSHOT_X0 = -1; // first column relative to 16 cx
inline constexpr int SNAPSHOT_Y0 = -9; // first row relative to 16 cz
inline constexpr int SNAPSHOT_W = CHUNK_SIZE + 2;
inline constexpr int SNAPSHOT_H = CHUNK_SIZE + 10;

struct ChunkSnapshot {
    int cx, cz;
    uint64_t columns[SNAPSHOT_H][SNAPSHOT_W]; // bit z set = solid
    std::vector<VxlEntry> entries;            // the chunk's entries, sorted by key
    uint64_t ticket;
};

// How the workers copy the map: the region above, or the whole bit array
// (the plain way, kept to measure against and to check the region with).
enum ChunkCopyMode { CHUNK_COPY_REGION = 0, CHUNK_COPY_WHOLE_MAP = 1 };
extern std::atomic<int> chunk_copy_mode;

// The number of the latest snapshot taken; every later one is larger.
uint64_t chunk_snapshot_ticket_now();
// Takes the snapshot of chunk (cx, cz) of map_vxl under map_lock (shared).
void chunk_snapshot_take(ChunkSnapshot* s, int cx, int cz);
// The same from a given map, without locking (tests and benchmarks).
void chunk_snapshot_from(ChunkSnapshot* s, const VxlMap* map, int cx, int cz);

// The two meshers, each returning max_height. The per-block mesher: one quad
// per exposed face, with sunlight from the -y side and, optionally, ambient
// occlusion per vertex. The greedy mesher: equal-coloured coplanar faces
// merged into rectangles, face factors only.
// The per-block mesher also writes the overview pixel of every column with an
// entry into overview_tile when one is given (as chunk_overview_tile would).
int chunk_mesh_simple(const ChunkSnapshot* s, Tesselator* t, bool ambient_occlusion,
                      uint32_t* overview_tile = nullptr);
int chunk_mesh_greedy(const ChunkSnapshot* s, Tesselator* t);
// The same meshers over a whole-map copy (vxl_chunk_copy of the chunk).
int chunk_mesh_simple(const VxlChunkCopy* copy, int cx, int cz, Tesselator* t, bool ambient_occlusion,
                      uint32_t* overview_tile = nullptr);
int chunk_mesh_greedy(const VxlChunkCopy* copy, int cx, int cz, Tesselator* t);

// The chunk's 16 x 16 top-down colours (RGBA, grid lines white every 64 blocks);
// pixels of columns without entries are transparent black.
void chunk_overview_tile(const VxlEntry* entries, uint32_t count, int cx, int cz, uint32_t* tile);

// The way a quad faces, from its winding (counter-clockwise seen from outside).
ChunkFace chunk_quad_face(const int16_t coords[12]);
// Makes dst a copy of src's int16 quads with arrays of just that size,
// grouped by chunk_quad_face (tops and bottoms by plane, highest first) and in
// src's order otherwise, and describes the groups in *layout.
void chunk_mesh_group_faces(const Tesselator* src, Tesselator* dst, ChunkFaceLayout* layout);
// The vertex runs of a chunk's mesh that a viewer at world (eye_x, eye_y,
// eye_z) can see the fronts of, for chunk (cx, cz) drawn shifted by (shift_x,
// shift_z): out[i] = {first vertex, vertex count}; returns how many (at most 5).
// A quad is left out only when the eye lies on or behind its plane.
int chunk_draw_ranges(const ChunkFaceLayout* layout, int cx, int cz, float shift_x, float shift_z,
                      float eye_x, float eye_y, float eye_z, uint32_t out[][2]);

// One job of a worker: snapshot, mesh, overview tile. The result owns its
// tile and mesh, which lie in one block of the mesh memory, the mesh grouped
// by face in arrays of just its size. The per-block mesher scans the entries
// into a buffer the worker keeps and then writes every quad once, in place;
// the greedy one writes into that buffer, on a snapshot group after group,
// from the buffer's start, copied out whole (over a whole-map copy into runs,
// one per group and plane).
void chunk_build(const ChunkWorkItem& item, ChunkMeshResult* result);
// Frees a result's mesh and tile (its block goes back to the mesh memory).
void chunk_result_release(ChunkMeshResult* result);
// Each meshing thread's working buffer (about 480 KB): how many threads
// hold one, and giving back the calling thread's. A worker gives its buffer
// back when it finds the work queue empty: before handing over the batch that
// emptied it, or else before it sleeps, so no idle worker holds one.
int chunk_worker_buffers_held();
void chunk_worker_buffer_release();

// The mesh memory: blocks of pages of their own, in size classes, that
// released results leave for the next jobs, so a rebuild after the first
// neither asks the system for memory nor faults pages in. While no rebuild is
// pending it keeps at most CHUNK_MESH_IDLE_BYTES of unused blocks.
inline constexpr size_t CHUNK_MESH_IDLE_BYTES = size_t{4} << 20;
// chunk_rebuild_all calls it: unused blocks are kept until the next release.
void chunk_mesh_memory_rebuilding();
// Hands every unused block back to the system (a whole map is on screen, so
// GL holds the meshes); later releases keep the idle limit.
void chunk_mesh_memory_release();
// Bytes of unused blocks kept.
size_t chunk_mesh_memory_unused();
