// Block physics. Sections: the shared rule (neighbour lists, the fast walk,
// the reference search), the worker, block actions, falling bodies.
#include "game/block_physics.h"

#include "base/assets.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/grenade.h"
#include "game/player.h"
#include "world/map.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// Never destroyed: the worker waits on it until the process ends, and a
// condition variable destroyed under a waiter would hold up the exit.
BlockingQueue<BlockCell>& block_check_queue = *new BlockingQueue<BlockCell>;
// Filled by body_from_cells and emptied by falling_bodies_step, so the worker never touches
// falling_bodies itself.
BlockingQueue<FallingBody> block_result_queue;
LockedArray<FallingBody> falling_bodies;

namespace {

// The walk keeps a whole column in one 64-bit word, so this depth is tied to the width of that
// word. World y and map z convert as 63 - value.
constexpr int DEPTH = 64;
// Cells walked between two takes of the map lock: a slice takes tens of
// microseconds, so a block change waits at most that long for the worker.
constexpr int CELLS_PER_LOCK = 4096;

std::atomic<int> searches_running{0};
// Atomic, so bodies made on two threads still get different ids; the first body gets 1.
std::atomic<uint32_t> next_body_id{1};

// Bit z of the result is the cell at map depth z. The index is x + y * width and is not tested
// here, so map_fits and the bounds must have been checked first, and the map must not change
// during the read.
uint64_t column_bits(const VxlMap* map, uint32_t column) {
    uint64_t bits;
    memcpy(&bits, map->solid_bits + size_t(column) * 2, sizeof bits);
    return bits;
}

// The depth must be exactly 64, because column_bits reads one full word for each column whatever
// the map says.
bool map_fits(const VxlMap* map) { return map->depth == DEPTH && map->width <= 512 && map->height <= 512; }

// Prepares the search for another walk. With an unchanged map size only the columns the last walk
// touched are cleared, so a small search stays cheap on a large map.
void search_reset(FloatingSearch* s, const VxlMap* map) {
    if (s->width != map->width || s->height != map->height) {
        s->width = map->width;
        s->height = map->height;
        s->visited.assign(size_t(map->width) * map->height, 0);
        // The old indexes may lie outside the resized array, so they must go before the clearing
        // loop below.
        s->touched.clear();
    }
    for (uint32_t column : s->touched) s->visited[column] = 0;
    s->touched.clear();
    for (auto& open : s->open) open.clear();
    s->cells.clear();
}

// Marks a cell seen; false if it was already.
bool search_mark(FloatingSearch* s, uint32_t column, int z) {
    uint64_t& word = s->visited[column];
    uint64_t bit = uint64_t(1) << z;
    if (word & bit) return false;
    // Tested before the bit is set: a column enters touched once, with its first seen cell, and
    // search_reset relies on that list being complete.
    if (word == 0) s->touched.push_back(column);
    word |= bit;
    return true;
}

} // namespace

// ------------------------------------------------------------ the shared rule

int block_removal_neighbours(int x, int y, int z, int out[6][3]) {
    // World order: x + 1, x - 1, z + 1, z - 1, y - 1 (kept above world y 2), y + 1.
    int n = 0;
    auto add = [&](int cx, int cy, int cz) {
        out[n][0] = cx, out[n][1] = cy, out[n][2] = cz;
        n++;
    };
    if (x + 1 < 512) add(x + 1, y, z);
    if (x > 0) add(x - 1, y, z);
    if (y + 1 < 512) add(x, y + 1, z);
    if (y > 0) add(x, y - 1, z);
    // A neighbour at or below the grounded depth can never float, so queuing it would be wasted
    // work. Sideways neighbours are not filtered this way; block_floating turns them down at once.
    if (z + 1 < BLOCK_GROUNDED_Z) add(x, y, z + 1);
    if (z > 0) add(x, y, z - 1);
    return n;
}

// Lists the cells that touch the faces of the 3x3x3 cube around the centre: 3 axes, 2 sides and 9
// cells each give at most 54, the size of out. For (10, 20, 30), the first side yields x 8 with y
// 19 to 21 and z 29 to 31. No cell appears twice, as exactly one coordinate is 2 away from the
// centre.
int block_blast_neighbours(int x, int y, int z, int out[54][3]) {
    int n = 0;
    for (int axis = 0; axis < 3; axis++) {
        for (int side = -2; side <= 2; side += 4) {
            for (int a = -1; a <= 1; a++) {
                for (int b = -1; b <= 1; b++) {
                    int c[3] = {x, y, z};
                    c[axis] += side;
                    c[(axis + 1) % 3] += a;
                    c[(axis + 2) % 3] += b;
                    // Cells outside the world are dropped, so near an edge the count is below 54
                    // and only the first n rows of out are filled.
                    if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= 512 || c[1] >= 512 || c[2] >= DEPTH) continue;
                    out[n][0] = c[0], out[n][1] = c[1], out[n][2] = c[2];
                    n++;
                }
            }
        }
    }
    return n;
}

// The walk keeps one stack of open cells per depth and always continues from
// the deepest: the same heading as a heap ordered by height, without its
// logarithm. Seen cells are one bit in a word per column, and a cell's solid
// bits and its column's neighbours are read straight from the store's bit
// array. Which cells it reaches does not depend on the order, so it decides
// exactly as the reference does.
bool block_floating(const VxlMap* map, int x, int y, int z, FloatingSearch* s, std::shared_mutex* lock) {
    // Stays empty when lock is null; the caller must then keep the map from changing during the
    // walk.
    std::shared_lock<std::shared_mutex> held;
    if (lock) held = std::shared_lock(*lock);
    // Tested under the lock, since the size decides how the columns are indexed.
    if (!map_fits(map) || x < 0 || y < 0 || z < 0 || x >= int(map->width) || y >= int(map->height) || z >= DEPTH)
        return false;
    const int w = int(map->width), h = int(map->height);
    // An empty start cell counts as not floating, so a check queued for a block that has gone in
    // the meantime ends here.
    if (z >= BLOCK_GROUNDED_Z || !(column_bits(map, uint32_t(x + y * w)) >> z & 1)) return false;
    // s->cells is meaningful only after a true result: the returns above leave the previous
    // search's cells in it, and the later ones leave a partial list.
    search_reset(s, map);
    search_mark(s, uint32_t(x + y * w), z);
    s->open[z].push_back(block_cell(x, y, z));
    s->cells.push_back(block_cell(x, y, z));
    // No stack above this index holds a cell. The loop lowers it past empty stacks, and a push to
    // a deeper stack must raise it again.
    int deepest = z, walked = 0;
    for (;;) {
        while (deepest >= 0 && s->open[deepest].empty()) deepest--;
        // Every connected cell was walked without meeting the ground, so s->cells now holds the
        // whole structure, the start cell included.
        if (deepest < 0) return true;
        uint32_t c = s->open[deepest].back();
        s->open[deepest].pop_back();
        if (lock && ++walked % CELLS_PER_LOCK == 0) {
            // Lets a waiting writer in between slices. The walk keeps its own stacks and marks, so
            // it resumes where it stopped.
            held.unlock();
            held.lock();
            // Another map size would make the column indexes wrong, so the search gives up and
            // nothing falls.
            if (map->width != s->width || map->height != s->height || !map_fits(map)) return false;
        }
        const int cx = block_cell_x(c), cy = block_cell_y(c), cz = block_cell_z(c);
        // Only cells sharing a face hold each other; a diagonal contact does not.
        const int n[6][3] = {{cx + 1, cy, cz}, {cx - 1, cy, cz}, {cx, cy + 1, cz},
                             {cx, cy - 1, cz}, {cx, cy, cz + 1}, {cx, cy, cz - 1}};
        for (const auto& v : n) {
            if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= w || v[1] >= h || v[2] >= DEPTH) continue;
            uint32_t column = uint32_t(v[0] + v[1] * w);
            // Solidity comes first, so that empty cells are never marked and their columns do not
            // swell the touched list.
            if (!(column_bits(map, column) >> v[2] & 1) || !search_mark(s, column, v[2])) continue;
            // One grounded cell settles it for the whole structure, so the rest need not be
            // walked. Going deepest first tends to reach this line early.
            if (v[2] >= BLOCK_GROUNDED_Z) return false;
            uint32_t cell = block_cell(v[0], v[1], v[2]);
            s->open[v[2]].push_back(cell);
            s->cells.push_back(cell);
            // With the walk at depth 40, a solid cell found at 41 makes 41 the next depth to
            // continue from; without this line its stack would be skipped.
            if (v[2] > deepest) deepest = v[2];
        }
    }
}

namespace {

struct HeapCell {
    int32_t x, y, z; // world frame
};

// Keeps the lowest world y at the front. The new cell goes last and swaps with its parent until
// the parent is no higher.
void heap_push(std::vector<HeapCell>* heap, HeapCell c) {
    heap->push_back(c);
    size_t i = heap->size() - 1;
    while (i > 0) {
        size_t parent = (i - 1) / 2;
        if ((*heap)[parent].y <= (*heap)[i].y) break;
        std::swap((*heap)[parent], (*heap)[i]);
        i = parent;
    }
}

// The heap must not be empty. The last cell takes the front place and sinks below its lower child
// until both children are no lower; with one cell left the loop ends at once.
HeapCell heap_pop(std::vector<HeapCell>* heap) {
    HeapCell top = heap->front();
    heap->front() = heap->back();
    heap->pop_back();
    size_t i = 0, n = heap->size();
    for (;;) {
        size_t l = 2 * i + 1, r = l + 1, low = i;
        if (l < n && (*heap)[l].y < (*heap)[low].y) low = l;
        if (r < n && (*heap)[r].y < (*heap)[low].y) low = r;
        if (low == i) break;
        std::swap((*heap)[low], (*heap)[i]);
        i = low;
    }
    return top;
}

// Packs y into bits 0 to 7, x into bits 8 to 19 and z from bit 20: (5, 3, 2) gives 2 << 20 | 5 <<
// 8 | 3. The code that unpacks keys in this file depends on this layout.
uint32_t world_key(int x, int y, int z) { return block_damage_key(x, y, z); }

} // namespace

// Takes map coordinates but walks in the world frame with a heap and a hash table. It takes no
// lock, so the map must hold still. The cells are left empty on false, and on true they come in
// hash order, so compare them with those of block_floating as a set.
bool block_floating_reference(const VxlMap* map, int mx, int my, int mz, std::vector<uint32_t>* cells) {
    cells->clear();
    if (!map_fits(map) || mx < 0 || my < 0 || mz < 0 || mx >= int(map->width) || my >= int(map->height) ||
        mz >= DEPTH || !vxl_solid_at(map, uint32_t(mx), uint32_t(my), mz))
        return false;
    // The map's y becomes the world's z, and depth turns into height: mz 61 is y 2, the lowest
    // layer that can float.
    const int x = mx, y = DEPTH - 1 - mz, z = my;
    if (y < 2) return false;
    HashTable<uint32_t, uint32_t> visited;
    hashtable_create(&visited, 64);
    std::vector<HeapCell> open;
    hashtable_put(&visited, world_key(x, y, z), map_swap_rb(vxl_color_at(map, x, z, mz)));
    heap_push(&open, {x, y, z});
    bool floating = true;
    while (!open.empty()) {
        HeapCell c = heap_pop(&open);
        // Ground is noticed when a cell is popped, not when it is pushed; as the lowest cell comes
        // out first, that is the next pop.
        if (c.y <= 1) {
            floating = false;
            break;
        }
        const int n[6][3] = {{c.x + 1, c.y, c.z}, {c.x - 1, c.y, c.z}, {c.x, c.y + 1, c.z},
                             {c.x, c.y - 1, c.z}, {c.x, c.y, c.z + 1}, {c.x, c.y, c.z - 1}};
        for (const auto& v : n) {
            if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= int(map->width) || v[1] >= DEPTH ||
                v[2] >= int(map->height))
                continue;
            uint32_t key = world_key(v[0], v[1], v[2]);
            if (hashtable_get(&visited, key)) continue;
            int vz = DEPTH - 1 - v[1];
            if (!vxl_solid_at(map, uint32_t(v[0]), uint32_t(v[2]), vz)) continue;
            hashtable_put(&visited, key, map_swap_rb(vxl_color_at(map, v[0], v[2], vz)));
            heap_push(&open, {v[0], v[1], v[2]});
        }
    }
    if (floating) {
        hashtable_iterate(&visited, [cells](const uint32_t& key, uint32_t&) {
            int wx = int(key >> 8 & 0xFFF), wy = int(key & 0xFF), wz = int(key >> 20);
            cells->push_back(block_cell(wx, wz, DEPTH - 1 - wy));
            return false;
        });
    }
    hashtable_free(&visited);
    return floating;
}

// ---------------------------------------------------------------- the worker

namespace {

// Checks queued and not yet finished, so that "idle" has no gap between a
// pop and the search it starts.
std::atomic<int> checks_pending{0};

// Its own inverse, so it serves both directions: 2 gives 61 and 61 gives 2.
int map_z(int world_y) { return DEPTH - 1 - world_y; }

void push_check(int x, int y, int z) {
    // Before block_physics_init (tests, tools) nothing is checked and nothing falls.
    if (!block_check_queue.data) return;
    // Counted before the push, or the worker could finish the check and decrement first, and
    // block_physics_busy would miss it.
    checks_pending++;
    queue_push(&block_check_queue, BlockCell{x, y, z});
}

uint32_t scale_color(uint32_t color, float factor, uint32_t alpha) {
    uint32_t r = uint32_t(float(color & 0xFF) * factor), g = uint32_t(float(color >> 8 & 0xFF) * factor),
             b = uint32_t(float(color >> 16 & 0xFF) * factor);
    return r | g << 8 | b << 16 | alpha << 24;
}

// One unit face of the cube at (x, y, z), counter-clockwise from outside:
// 0 -x, 1 +x, 2 -y, 3 +y, 4 -z, 5 +z.
void face_vertices(int face, float x, float y, float z, float out[12]) {
    static const int8_t corners[6][12] = {
        {0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0}, {1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1},
        {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1}, {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0},
        {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}};
    for (int i = 0; i < 12; i += 3) {
        out[i] = x + corners[face][i];
        out[i + 1] = y + corners[face][i + 1];
        out[i + 2] = z + corners[face][i + 2];
    }
}

// Builds a quad for each face with no block of the same body behind it, so two joined blocks give
// 10 quads rather than 12. Needs blocks and pivot to be set. The two arrays belong to the body
// until body_break frees them.
void body_mesh(FallingBody* body) {
    static const int step[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    // Indexed by face like step: the top is brightest at 1.0, the underside darkest at 0.5.
    static const float shade[6] = {0.9f, 0.8f, 0.5f, 1.0f, 0.7f, 0.6f};
    std::vector<float> vertices;
    std::vector<uint32_t> colors;
    hashtable_iterate(&body->blocks, [&](const uint32_t& key, uint32_t& color) {
        int x = int(key >> 8 & 0xFFF), y = int(key & 0xFF), z = int(key >> 20);
        for (int f = 0; f < 6; f++) {
            int nx = x + step[f][0], ny = y + step[f][1], nz = z + step[f][2];
            // Negative coordinates are tested before packing, because they would run into the
            // other fields of the key.
            if (nx >= 0 && ny >= 0 && nz >= 0 && hashtable_get(&body->blocks, block_damage_key(nx, ny, nz)))
                continue;
            float quad[12];
            // Corners are relative to the pivot, so the body turns about it and pos alone places
            // it in the world.
            face_vertices(f, float(x - body->pivot[0]), float(y - body->pivot[1]), float(z - body->pivot[2]), quad);
            vertices.insert(vertices.end(), quad, quad + 12);
            // One colour for each of the four corners keeps the colour array in step with the
            // vertices.
            colors.insert(colors.end(), 4, scale_color(color, shade[f], 0xCC));
        }
        return false;
    });
    body->mesh_quads = uint32_t(colors.size() / 4);
    // The extra byte keeps the size above zero, for which malloc may return null and look like a
    // failure.
    body->mesh_vertices = static_cast<float*>(malloc(vertices.size() * sizeof(float) + 1));
    body->mesh_colors = static_cast<uint32_t*>(malloc(colors.size() * sizeof(uint32_t) + 1));
    if (!body->mesh_vertices || !body->mesh_colors) log_out_of_memory("body_mesh", __LINE__);
    memcpy(body->mesh_vertices, vertices.data(), vertices.size() * sizeof(float));
    memcpy(body->mesh_colors, colors.data(), colors.size() * sizeof(uint32_t));
}

// Takes the structure the search found out of the map and makes its body.
void body_from_cells(const std::vector<uint32_t>& cells) {
    FallingBody body{};
    hashtable_create(&body.blocks, uint32_t(cells.size()));
    double sum[3] = {0, 0, 0};
    {
        std::shared_lock lock(map_lock);
        // Colours are copied while the blocks are still in the map; the removal below would lose
        // them.
        for (uint32_t c : cells) {
            int x = block_cell_x(c), y = map_z(block_cell_z(c)), z = block_cell_y(c);
            uint32_t color = map_swap_rb(vxl_color_at(&map_vxl, block_cell_x(c), block_cell_y(c), block_cell_z(c)));
            hashtable_put(&body.blocks, block_damage_key(x, y, z), color);
            sum[0] += x, sum[1] += y, sum[2] += z;
        }
    }
    for (uint32_t c : cells) map_set(block_cell_x(c), map_z(block_cell_z(c)), block_cell_y(c), MAP_REMOVE);
    body.count = uint32_t(cells.size());
    for (int i = 0; i < 3; i++) {
        // Rounds the mean to the nearest block: x of 4 and 5 average 4.5, and the pivot becomes 5.
        // The list must not be empty; block_floating always includes the start cell.
        body.pivot[i] = int32_t(std::trunc(sum[i] / double(body.count) + 0.5));
        // Starting at the pivot puts the body exactly where its blocks stood.
        body.pos[i] = float(body.pivot[i]);
    }
    // Two bits choose the directions of spin, which body_step reads.
    body.rot_mode = rand() & 3;
    body.id = next_body_id++;
    body_mesh(&body);
    queue_push(&block_result_queue, body);
}

} // namespace

// Must run before block_physics_start and before any block change that should be checked, as
// push_check drops checks while the queue has no storage.
void block_physics_init() {
    queue_init(&block_check_queue, 16);
    queue_init(&block_result_queue, 16);
    locked_array_init(&falling_bodies, 32);
}

// The thread is detached and loops for the life of the process, so nothing can join it.
void block_physics_start() { std::thread(block_physics_thread).detach(); }

// The cell is in world coordinates. It is judged on the map as it is now, not as it was when
// queued, so several checks on one structure are harmless: once it has been taken out, the later
// ones find an empty cell.
bool block_physics_check(const BlockCell& cell, FloatingSearch* search) {
    if (cell.y < 2 || cell.y >= DEPTH || cell.x < 0 || cell.x >= 512 || cell.z < 0 || cell.z >= 512) return false;
    if (!block_floating(&map_vxl, cell.x, cell.z, map_z(cell.y), search, &map_lock)) return false;
    body_from_cells(search->cells);
    return true;
}

// Waits for one check and completes it.
void block_physics_next(FloatingSearch* search) {
    BlockCell cell;
    queue_pop(&block_check_queue, &cell);
    block_physics_check(cell, search);
    // Comes after the body is queued, so once the count is zero every resulting body is already in
    // block_result_queue.
    checks_pending--;
}

void block_physics_thread() {
    // Kept across checks so that the visited array is allocated again only when the map size
    // changes.
    FloatingSearch search;
    for (;;) block_physics_next(&search);
}

// False means the searches are done, not that the bodies have landed or even been collected by
// falling_bodies_step.
bool block_physics_busy() { return checks_pending.load() > 0; }

// Takes world coordinates of a cell already removed. The neighbour list works in the map frame, so
// y and z trade places on the way in and back again for the queue.
void block_check_neighbours(int x, int y, int z) {
    int n[6][3];
    int count = block_removal_neighbours(x, z, map_z(y), n);
    for (int i = 0; i < count; i++)
        if (map_is_solid(n[i][0], n[i][1], n[i][2])) push_check(n[i][0], map_z(n[i][2]), n[i][1]);
}

// ------------------------------------------------------------- block actions

namespace {

bool inside_world(int x, int y, int z) { return x >= 0 && x < 512 && y >= 0 && y < DEPTH && z >= 0 && z < 512; }

// Removes a block and checks what hung on it; returns its colour.
uint32_t remove_block(int x, int y, int z) {
    // Read before the removal, for the burst the caller shows.
    uint32_t color = map_get(x, y, z);
    map_set(x, y, z, MAP_REMOVE);
    block_check_neighbours(x, y, z);
    return color;
}

void block_burst(uint32_t color, int x, int y, int z) {
    if (effect_particle_burst)
        effect_particle_burst(color, float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f, 2.5f, 0.25f);
}

// Clears the 3x3x3 cube but spares world y 0 and 1, then queues the solid cells around it. The
// checks wait until the whole cube is gone, so none is judged on a half-cleared map.
void apply_blast(int x, int y, int z) {
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dz = -1; dz <= 1; dz++)
                if (inside_world(x + dx, y + dy, z + dz) && y + dy >= 2) map_set(x + dx, y + dy, z + dz, MAP_REMOVE);
    int n[54][3];
    int count = block_blast_neighbours(x, z, map_z(y), n);
    for (int i = 0; i < count; i++)
        if (map_is_solid(n[i][0], n[i][1], n[i][2])) push_check(n[i][0], map_z(n[i][2]), n[i][1]);
}

} // namespace

void block_action_apply(uint8_t player_id, uint8_t action, int mx, int my, int mz) {
    // Tested in the map frame first: a hostile z of INT32_MIN must not overflow 63 - z.
    if (mx < 0 || mx >= 512 || my < 0 || my >= 512 || mz < 0 || mz >= DEPTH) return;
    const int x = mx, y = DEPTH - 1 - mz, z = my;
    switch (action) {
    case 0: {
        // Read before the block is set: placing onto a solid cell only changes its colour and
        // plays no sound.
        bool was_solid = map_is_solid(mx, my, mz);
        map_set(x, y, z, player_block_color(&players[player_id]));
        if (!was_solid)
            effects_sound(0, SOUND_BUILD, -1, float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f);
        break;
    }
    case 1:
        // The layer at y 0 cannot be dug, while y 1 can; actions 2 and 3 stop at y 2.
        if (y > 0) block_burst(remove_block(x, y, z), x, y, z);
        break;
    case 2: {
        // All three go before any is checked (as on the server): a block that
        // hung on one of them by way of another is judged on the map without both.
        bool dug[3] = {};
        for (int dy = -1; dy <= 1; dy++) {
            if (y + dy < 2 || y + dy >= DEPTH) continue;
            // Remembers which of the three layers were really cleared, so the second loop checks
            // around those alone.
            dug[dy + 1] = true;
            uint32_t color = map_get(x, y + dy, z);
            map_set(x, y + dy, z, MAP_REMOVE);
            // Only the middle block bursts, giving one effect for the whole dig.
            if (dy == 0) block_burst(color, x, y, z);
        }
        for (int dy = -1; dy <= 1; dy++)
            if (dug[dy + 1]) block_check_neighbours(x, y + dy, z);
        break;
    }
    case 3: apply_blast(x, y, z); break;
    default: break;
    }
}

// ------------------------------------------------------------ falling bodies

void falling_body_transform(const FallingBody* body, const float p[3], float out[3]) {
    // The angles are kept in degrees. With rot_y at 90 and rot_x at 0, the point (1, 0, 0) lands
    // at (0, 0, -1) from pos.
    const float rx = body->rot_x * float(M_PI) / 180.0f, ry = body->rot_y * float(M_PI) / 180.0f;
    // About y first (the innermost rotation), then about x.
    float x1 = p[0] * std::cos(ry) + p[2] * std::sin(ry), z1 = -p[0] * std::sin(ry) + p[2] * std::cos(ry);
    float y2 = p[1] * std::cos(rx) - z1 * std::sin(rx), z2 = p[1] * std::sin(rx) + z1 * std::cos(rx);
    out[0] = body->pos[0] + x1;
    out[1] = body->pos[1] + y2;
    out[2] = body->pos[2] + z2;
}

namespace {

// Uniform in [0, 1]: whatever the C library's RAND_MAX is.
float random_unit() { return float(rand()) / float(RAND_MAX); }

// Tests the centre point of each block, so a corner may enter solid ground before a hit is
// reported.
bool body_collides(FallingBody* body, float dt) {
    const float step[3] = {body->velocity[0] * 32 * dt, body->velocity[1] * 32 * dt, body->velocity[2] * 32 * dt};
    bool hit = false;
    hashtable_iterate(&body->blocks, [&](const uint32_t& key, uint32_t&) {
        // Returning does not end the iteration, so the remaining blocks are skipped here;
        // otherwise a later miss would overwrite the hit.
        if (hit) return false;
        float local[3] = {float(int(key >> 8 & 0xFFF) - body->pivot[0]) + 0.5f + step[0],
                          float(int(key & 0xFF) - body->pivot[1]) + 0.5f + step[1],
                          float(int(key >> 20) - body->pivot[2]) + 0.5f + step[2]};
        float p[3];
        falling_body_transform(body, local, p);
        int x = int(p[0]), y = int(p[1]), z = int(p[2]);
        hit = y < 0 || map_is_solid(x, z, DEPTH - 1 - y);
        return false;
    });
    return hit;
}

// Turns each block into two particles at its present place, then frees everything the body owns.
// The body must leave the list afterwards, which body_step brings about by returning true.
void body_break(FallingBody* body) {
    hashtable_iterate(&body->blocks, [body](const uint32_t& key, uint32_t& color) {
        float local[3] = {float(int(key >> 8 & 0xFFF) - body->pivot[0]) + 0.5f,
                          float(int(key & 0xFF) - body->pivot[1]) + 0.5f,
                          float(int(key >> 20) - body->pivot[2]) + 0.5f};
        float p[3];
        falling_body_transform(body, local, p);
        for (int i = 0; i < 2; i++) {
            float d[3] = {random_unit() * 2 - 1, random_unit() * 2 - 1, random_unit() * 2 - 1};
            float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Avoids a division by zero in the rare case that all three random parts are 0.
            if (len <= 0) len = 1;
            float v[3] = {d[0] / len * 2.5f, d[1] / len * 2.5f, d[2] / len * 2.5f};
            effects_particle(color, p, v, random_unit() * 0.15f + 0.25f);
        }
        return false;
    });
    hashtable_free(&body->blocks);
    free(body->mesh_vertices);
    free(body->mesh_colors);
}

// One step of one body; true when it broke and leaves the list.
bool body_step(FallingBody* body, float dt) {
    // Gravity takes 1 from the velocity each second; as positions move by velocity * 32, that is
    // 32 blocks per second squared.
    body->velocity[1] -= dt;
    if (body_collides(body, dt)) {
        // Each hit moves on to the next of the four spin combinations. The position stays as it
        // was in this step.
        body->rot_mode = (body->rot_mode + 1) & 3;
        body->velocity[0] *= 0.85f;
        body->velocity[1] *= -0.85f;
        body->velocity[2] *= 0.85f;
        effects_sound(0, SOUND_BOUNCE, -1, body->pos[0], body->pos[1], body->pos[2]);
        // Tested after damping, so a body breaks once its vertical speed at impact is below about
        // 0.118. One that starts at rest and hits at once with dt 0.05 rebounds at 0.0425 and
        // breaks immediately.
        if (std::fabs(body->velocity[1]) < 0.1f) {
            body_break(body);
            return true;
        }
    } else {
        for (int i = 0; i < 3; i++) body->pos[i] += body->velocity[i] * 32 * dt;
    }
    // Turns 75 degrees per second about each axis, bit 0 giving the direction for x and bit 1 for
    // y. Mode 1 turns x forwards and y backwards.
    body->rot_x += (body->rot_mode & 1 ? dt : -dt) * 75;
    body->rot_y += (body->rot_mode & 2 ? dt : -dt) * 75;
    return false;
}

} // namespace

void falling_bodies_step(float dt) {
    // The count is taken once, so bodies the worker adds meanwhile wait for the next step, and the
    // pop does not wait on an empty queue as long as nobody else pops.
    for (int32_t n = queue_count(&block_result_queue); n > 0; n--) {
        FallingBody body;
        queue_pop(&block_result_queue, &body);
        effects_sound(0, SOUND_DEBRIS, -1, body.pos[0], body.pos[1], body.pos[2]);
        locked_array_add(&falling_bodies, body);
    }
    // Bodies collected just above take their first step in the same call; those for which
    // body_step returns true are dropped from the list.
    locked_array_walk(&falling_bodies, [dt](FallingBody& body) { return body_step(&body, dt); });
}
