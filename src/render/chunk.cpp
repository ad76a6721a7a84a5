// The chunk grid's life on the main thread and the worker pool: queueing
// work, the workers' loop, and applying finished meshes to GL.
#include "render/chunk.h"

#include "base/config.h"
#include "base/log.h"
#include "render/texture.h"

#include <GL/glew.h>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

// Destroying a condition variable that workers still wait on would hang the
// exit, so the queues live until the process ends.
BlockingQueue<ChunkWorkItem>& chunk_work_queue = *new BlockingQueue<ChunkWorkItem>;
BlockingQueue<ChunkMeshResult>& chunk_result_queue = *new BlockingQueue<ChunkMeshResult>;

Chunk chunk_grid[CHUNK_COUNT];

namespace {

int32_t mesh_flags() {
    int32_t flags = 0;
    if (settings.ambient_occlusion) flags |= CHUNK_MESH_AMBIENT_OCCLUSION;
    if (settings.greedy_meshing) flags |= CHUNK_MESH_GREEDY;
    return flags;
}

// The last chunk_rebuild_all: snapshots numbered above rebuild_ticket are of
// the new map; rebuild_meshed counts the chunks that show one.
bool rebuild_pending = false;
uint64_t rebuild_ticket = 0;
int rebuild_meshed = 0;

// While many jobs are queued a worker takes up to four at a time (one for
// every 16 queued) and hands their results over together, so the workers
// meet on the queues' mutexes a quarter as often in a rebuild.
constexpr int32_t WORKER_BATCH = 4, WORKER_SHARE = 16;

[[noreturn]] void chunk_worker() {
    for (;;) {
        ChunkWorkItem items[WORKER_BATCH];
        ChunkMeshResult results[WORKER_BATCH];
        // A worker that finds no work gives its buffer back before it sleeps:
        // another may have taken the last job after this one's batch ended.
        int32_t n = queue_try_pop_share(&chunk_work_queue, items, WORKER_BATCH, WORKER_SHARE);
        if (n == 0) {
            chunk_worker_buffer_release();
            n = queue_pop_share(&chunk_work_queue, items, WORKER_BATCH, WORKER_SHARE);
        }
        for (int32_t i = 0; i < n; i++) chunk_build(items[i], &results[i]);
        if (queue_count(&chunk_work_queue) == 0) chunk_worker_buffer_release();
        queue_push_all(&chunk_result_queue, results, n);
    }
}

} // namespace

int chunk_worker_count(int processors) {
    if (processors <= 3) return 1;
    if (processors <= 31) return processors / 2;
    return 16;
}

void chunk_init_state() {
    // Loading and meshing a map allocate and free large blocks over and over
    // (the map's arrays, whole-map copies). Returning that memory to the
    // system at every free would make the next use fault in every page
    // again, so blocks up to 32 MiB come from the heap and freed heap memory
    // is kept for reuse until a whole map is on screen (chunk_upload_results).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    for (int cz = 0; cz < CHUNKS_PER_SIDE; cz++) {
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
            Chunk* c = chunk_at(cx, cz);
            memset(c, 0, sizeof *c);
            c->cx = cx;
            c->cz = cz;
            c->max_height = 1;
        }
    }
    rebuild_pending = false;
    if (!chunk_work_queue.data) queue_init(&chunk_work_queue, 1024);
    if (!chunk_result_queue.data) queue_init(&chunk_result_queue, 1024);
    chunk_dirty_init();
}

void chunk_workers_start(int count) {
    for (int i = 0; i < count; i++) std::thread(chunk_worker).detach();
}

void chunk_init() {
    chunk_init_state();
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    int count = chunk_worker_count(processors > 0 ? static_cast<int>(processors) : 1);
    chunk_workers_start(count);
    log_info("%i cores enabled for chunk generation", count);
}

void chunk_queue_dirty() {
    // The dirty-set mutex is held while each item is pushed: dirty set first,
    // then the work queue.
    int32_t flags = mesh_flags();
    chunk_dirty_drain(
        [](ChunkCoord c, void* user) {
            ChunkWorkItem work{c.cx, c.cz, chunk_at(c.cx, c.cz), *static_cast<int32_t*>(user)};
            queue_push(&chunk_work_queue, work);
        },
        &flags);
}

void chunk_rebuild_all() {
    rebuild_pending = true;
    chunk_mesh_memory_rebuilding();
    rebuild_ticket = chunk_snapshot_ticket_now();
    rebuild_meshed = 0;

    // Square rings around the map's centre; the corners of each ring are
    // pushed twice, which costs a duplicate build and nothing else. The list
    // replaces whatever work is queued, at once: a snapshot taken from here on
    // is of the new map, and the workers wake once, to the new work.
    const int32_t flags = mesh_flags();
    const int centre = CHUNKS_PER_SIDE / 2;
    static ChunkWorkItem order[CHUNK_REBUILD_JOBS];
    int32_t n = 0;
    auto add = [&](int cx, int cz) { order[n++] = ChunkWorkItem{cx, cz, chunk_at(cx, cz), flags}; };
    for (int k = 1; k <= centre; k++) {
        const int low = centre - k, high = centre + k - 1;
        for (int j = 0; j < 2 * k; j++) {
            add(low + j, low);
            add(low + j, high);
            add(low, low + j);
            add(high, low + j);
        }
    }
    queue_replace_all(&chunk_work_queue, order, n);
}

void chunk_upload_results() {
    int32_t n = queue_count(&chunk_result_queue);
    if (n == 0) return;
    // Only this thread pops results, so none of these pops waits.
    std::vector<ChunkMeshResult> results(static_cast<size_t>(n));
    for (ChunkMeshResult& r : results) {
        queue_pop(&chunk_result_queue, &r);
        r.chunk->updated = 0;
    }

    // Per chunk the result of the newest snapshot wins. Workers finish out of
    // order, so the newest result is the one with the largest ticket, not the
    // last one popped; an older snapshot never replaces a newer mesh, in this
    // batch or a later one.
    static int best[CHUNK_COUNT];
    for (const ChunkMeshResult& r : results) best[r.chunk - chunk_grid] = -1;
    for (int i = n - 1; i >= 0; i--) {
        int& b = best[results[i].chunk - chunk_grid];
        if (b < 0 || results[i].ticket > results[b].ticket) b = i;
    }

    bool texture_bound = false;
    for (int i = n - 1; i >= 0; i--) {
        ChunkMeshResult& r = results[i];
        Chunk* c = r.chunk;
        if (c->updated || best[c - chunk_grid] != i || r.ticket <= c->mesh_ticket) continue;
        c->updated = 1;
        if (rebuild_pending && c->mesh_ticket <= rebuild_ticket && r.ticket > rebuild_ticket) rebuild_meshed++;
        c->mesh_ticket = r.ticket;
        if (!c->created) {
            gl_mesh_create_parts(&c->mesh, 0, 1, CHUNK_FACES);
            c->created = 1;
        }
        c->max_height = r.max_height;
        uint32_t part_vertices[CHUNK_FACES];
        for (int f = 0; f < CHUNK_FACES; f++) part_vertices[f] = 4 * r.faces.face_quads[f];
        c->faces = r.faces;
        gl_mesh_upload_parts(&c->mesh, part_vertices, MESH_SHORT_QUADS, r.mesh.colors, r.mesh.vertices,
                             nullptr);

        const int x0 = c->cx * CHUNK_SIZE, y0 = c->cz * CHUNK_SIZE;
        if (map_overview_texture.pixels && map_overview_texture.width >= 512 &&
            map_overview_texture.height >= 512)
            for (int row = 0; row < CHUNK_SIZE; row++)
                memcpy(map_overview_texture.pixels + size_t(y0 + row) * map_overview_texture.width + x0,
                       r.overview_tile + row * CHUNK_SIZE, CHUNK_SIZE * sizeof(uint32_t));
        if (map_overview_texture.texture_id) {
            if (!texture_bound) {
                glBindTexture(GL_TEXTURE_2D, map_overview_texture.texture_id);
                texture_bound = true;
            }
            glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, CHUNK_SIZE, CHUNK_SIZE, GL_RGBA, GL_UNSIGNED_BYTE,
                            r.overview_tile);
        }
    }
    if (texture_bound) glBindTexture(GL_TEXTURE_2D, 0);
    for (ChunkMeshResult& r : results) chunk_result_release(&r);

    if (rebuild_pending && rebuild_meshed == CHUNK_COUNT) {
        rebuild_pending = false;
        uint64_t vertices = 0;
        for (const Chunk& c : chunk_grid) vertices += c.mesh.vertex_count;
        log_info("Map meshed: %llu quads in %i chunks", static_cast<unsigned long long>(vertices / 4), CHUNK_COUNT);
        // GL holds the meshes now; what the workers' results took goes back to the system.
        chunk_mesh_memory_release();
        malloc_trim(0);
    }
}

bool chunk_rebuild_pending() { return rebuild_pending; }
