// The voxel map store and the VXL file format.
#include "vxl.h"
#include "vxl_internal.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <thread>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t INITIAL_CAPACITY = 512;
constexpr uint32_t NO_Z = 0xFFFFFFFFu;

// Out of memory is not recoverable for the store: a map that lost its arrays
// halfway through a change could no longer keep its invariants.
[[noreturn]] void alloc_failed(const char* function, int line) {
    std::fprintf(stderr, "Critical error: memory allocation failed (%s:%d)\n", function, line);
    std::exit(1);
}

void* checked_realloc(void* p, size_t bytes, const char* function, int line) {
    void* q = std::realloc(p, bytes ? bytes : 1);
    if (!q) alloc_failed(function, line);
    return q;
}

#define VXL_REALLOC(p, bytes) checked_realloc((p), (bytes), __func__, __LINE__)

constexpr size_t HUGE_PAGE = size_t(2) << 20;

// A map's large arrays (the bit array, the entry arena and the loader's
// staging buffer) share one block, asked for in transparent huge pages where
// the system offers them: a fresh 2 MB of it then costs one page fault instead
// of 512. vxl_release keeps the last block it freed as a spare, which the next
// vxl_load takes if the size suits, so that replacing a map (release, then
// load) writes into memory that is already mapped rather than into fresh pages
// the kernel must first clear. The spare is one block at most and passes
// between threads by atomic exchange: maps loaded and released on different
// threads each get a whole block or none.
struct BlockHeader {
    size_t bytes; // usable bytes from the start of the block
};
constexpr size_t BLOCK_HEADER = 64; // keeps the arrays after it 64-byte aligned
constexpr size_t SPARE_LIMIT = size_t(256) << 20;

std::atomic<BlockHeader*> spare_block{nullptr};

void block_free(BlockHeader* block) { std::free(block); }

BlockHeader* block_alloc(size_t bytes, const char* function, int line) {
    bytes += BLOCK_HEADER;
    if (BlockHeader* spare = spare_block.exchange(nullptr, std::memory_order_acq_rel)) {
        // Taken unless too small, or so large that this map would hold on to
        // much more memory than it needs.
        if (spare->bytes >= bytes && spare->bytes - bytes <= bytes + HUGE_PAGE) return spare;
        block_free(spare);
    }
    void* p;
    if (bytes < HUGE_PAGE) {
        p = checked_realloc(nullptr, bytes, function, line);
    } else {
        bytes = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        p = std::aligned_alloc(HUGE_PAGE, bytes);
        if (!p) alloc_failed(function, line);
        madvise(p, bytes, MADV_HUGEPAGE);
    }
    auto* block = static_cast<BlockHeader*>(p);
    block->bytes = bytes;
    return block;
}

void block_release(BlockHeader* block) {
    if (!block) return;
    if (block->bytes > SPARE_LIMIT) {
        block_free(block);
        return;
    }
    block_free(spare_block.exchange(block, std::memory_order_acq_rel));
}

#define VXL_BLOCK_ALLOC(bytes) block_alloc((bytes), __func__, __LINE__)

// Hands the whole pages between two addresses back to the system; touching
// them again gives fresh zeroed pages.
void give_back_pages(const void* from, const void* to) {
    static const uintptr_t page = [] {
        long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? uintptr_t(size) : uintptr_t(4096);
    }();
    uintptr_t begin = (uintptr_t(from) + page - 1) & ~(page - 1), end = uintptr_t(to) & ~(page - 1);
    if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

uint8_t* block_data(BlockHeader* block) { return reinterpret_cast<uint8_t*>(block) + BLOCK_HEADER; }
BlockHeader* block_of(uint32_t* solid_bits) {
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<uint8_t*>(solid_bits) - BLOCK_HEADER);
}
size_t round64(size_t bytes) { return (bytes + 63) / 64 * 64; }

bool present(const VxlMap* map) { return map && map->solid_bits && map->chunks; }

uint32_t chunks_x(const VxlMap* map) { return (map->width + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE; }
uint32_t chunks_y(const VxlMap* map) { return (map->height + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE; }
size_t chunk_count(const VxlMap* map) { return size_t(chunks_x(map)) * chunks_y(map); }
size_t bit_words(uint32_t width, uint32_t height, uint32_t depth) {
    return (size_t(width) * height * depth + 31) / 32;
}

// The entry arrays made by vxl_load are slices of one block, the arena, whose
// bounds are kept just after the chunk table. An array that has to grow or
// shrink later moves out of the arena into a block of its own.
struct Arena {
    VxlEntry* base;
    size_t size; // entries
    size_t used;
};

Arena* arena_of(const VxlMap* map) { return reinterpret_cast<Arena*>(map->chunks + chunk_count(map)); }

bool in_arena(const VxlMap* map, const VxlEntry* items) {
    const Arena* a = arena_of(map);
    return a->base && items >= a->base && items < a->base + a->size;
}

void chunk_take(VxlMap* map, VxlChunk* chunk, uint32_t capacity) {
    Arena* a = arena_of(map);
    if (a->used + capacity > a->size) alloc_failed(__func__, __LINE__); // the size bound was wrong
    chunk->items = a->base + a->used;
    chunk->capacity = capacity;
    chunk->count = 0;
    a->used += capacity;
}

// After a load: the room that the loader reserved and the map does not use
// (each array's spare capacity, the rest of the arena, the staging buffer or
// segment table) need not stay resident. In huge pages, writing one entry
// would otherwise keep 2 MB of it; what a later change writes there is
// faulted in again.
void release_unused_pages(const VxlMap* map, BlockHeader* block) {
    const Arena* a = arena_of(map);
    for (size_t i = 0, n = chunk_count(map); i < n; i++) {
        const VxlChunk& chunk = map->chunks[i];
        if (in_arena(map, chunk.items)) give_back_pages(chunk.items + chunk.count, chunk.items + chunk.capacity);
    }
    give_back_pages(a->base + a->used, reinterpret_cast<uint8_t*>(block) + block->bytes);
}

void chunk_resize(VxlMap* map, VxlChunk* chunk, uint32_t capacity) {
    size_t bytes = size_t(capacity) * sizeof(VxlEntry);
    if (in_arena(map, chunk->items)) {
        auto* items = static_cast<VxlEntry*>(VXL_REALLOC(nullptr, bytes));
        std::memcpy(items, chunk->items, size_t(capacity < chunk->count ? capacity : chunk->count) * sizeof(VxlEntry));
        chunk->items = items;
    } else {
        chunk->items = static_cast<VxlEntry*>(VXL_REALLOC(chunk->items, bytes));
    }
    chunk->capacity = capacity;
}

// The capacity a chunk reaches when `count` entries are appended to an empty
// 512-entry array that doubles when full.
uint32_t grown_capacity(uint32_t count) {
    uint32_t capacity = INITIAL_CAPACITY;
    while (capacity < count) capacity *= 2;
    return capacity;
}

VxlChunk* chunk_of(const VxlMap* map, uint32_t x, uint32_t y) {
    return &map->chunks[size_t(y / VXL_CHUNK_SIZE) * chunks_x(map) + x / VXL_CHUNK_SIZE];
}

size_t column_bit(const VxlMap* map, uint32_t x, uint32_t y) {
    return size_t(map->depth) * (x + size_t(y) * map->width);
}

// x, y in range, 0 <= z < depth.
bool bit_at(const VxlMap* map, uint32_t x, uint32_t y, uint32_t z) {
    size_t i = column_bit(map, x, y) + z;
    return (map->solid_bits[i / 32] >> (i % 32)) & 1u;
}

// Wraps a signed coordinate into [0, size). The unsigned arguments of the
// public functions are read as two's complement, so -1 is size - 1 for every
// size, not only for powers of two.
uint32_t wrap(int64_t v, uint32_t size) {
    int64_t r = v % int64_t(size);
    return uint32_t(r < 0 ? r + size : r);
}

// Solid test with wrapped x, y; above the top is air, below the bottom solid.
bool solid(const VxlMap* map, int64_t x, int64_t y, int64_t z) {
    if (z < 0) return false;
    if (z >= int64_t(map->depth)) return true;
    return bit_at(map, wrap(x, map->width), wrap(y, map->height), uint32_t(z));
}

// Index of the first entry whose key is not below `key`.
uint32_t lower_bound(const VxlEntry* items, uint32_t count, uint32_t key) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (items[mid].key < key) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

const VxlEntry* find_entry(const VxlEntry* items, uint32_t count, uint32_t key) {
    uint32_t i = lower_bound(items, count, key);
    return i < count && items[i].key == key ? &items[i] : nullptr;
}

// Sorted insert-or-update; a full array doubles.
void chunk_insert(VxlMap* map, VxlChunk* chunk, uint32_t key, uint32_t color) {
    uint32_t i = lower_bound(chunk->items, chunk->count, key);
    if (i < chunk->count && chunk->items[i].key == key) {
        chunk->items[i].color = color;
        return;
    }
    if (chunk->count == chunk->capacity) chunk_resize(map, chunk, chunk->count ? chunk->count * 2 : 1);
    std::memmove(&chunk->items[i + 1], &chunk->items[i], size_t(chunk->count - i) * sizeof(VxlEntry));
    chunk->items[i] = {key, color};
    chunk->count++;
}

// Inserts only when the key has no entry yet.
void chunk_insert_absent(VxlMap* map, VxlChunk* chunk, uint32_t key, uint32_t color) {
    if (!find_entry(chunk->items, chunk->count, key)) chunk_insert(map, chunk, key, color);
}

// Removes the entry of a solid voxel (x, y wrap); shrinks the array to half
// whenever it is at least four times the count, never below one entry.
void chunk_remove(VxlMap* map, int64_t x, int64_t y, int64_t z) {
    if (z < 0 || z >= int64_t(map->depth)) return;
    uint32_t wx = wrap(x, map->width), wy = wrap(y, map->height);
    if (!bit_at(map, wx, wy, uint32_t(z))) return;
    VxlChunk* chunk = chunk_of(map, wx, wy);
    uint32_t key = vxl_key(wx, wy, uint32_t(z));
    uint32_t i = lower_bound(chunk->items, chunk->count, key);
    if (i < chunk->count && chunk->items[i].key == key) {
        std::memmove(&chunk->items[i], &chunk->items[i + 1], size_t(chunk->count - i - 1) * sizeof(VxlEntry));
        chunk->count--;
    }
    if (chunk->capacity > 1 && chunk->capacity >= 4 * size_t(chunk->count))
        chunk_resize(map, chunk, chunk->capacity / 2);
}

// Surface test: true if the voxel can be seen.
bool exposed_at(const VxlMap* map, int64_t x, int64_t y, int64_t z) {
    if (!present(map)) return false;
    if (z < 0) return true;
    int64_t depth = map->depth;
    if (z < depth) {
        if (!solid(map, x, y + 1, z) || !solid(map, x, y - 1, z) || !solid(map, x + 1, y, z) ||
            !solid(map, x - 1, y, z))
            return true;
    }
    if (z + 1 < depth && !solid(map, x, y, z + 1)) return true;
    if (z == 0) return true;
    if (z - 1 >= depth) return false;
    return !solid(map, x, y, z - 1);
}

// Stores the colour of a solid voxel that can be seen (x, y wrap).
void store_if_visible(VxlMap* map, int64_t x, int64_t y, int64_t z, uint32_t color) {
    if (z < 0 || z >= int64_t(map->depth)) return;
    uint32_t wx = wrap(x, map->width), wy = wrap(y, map->height);
    if (!bit_at(map, wx, wy, uint32_t(z)) || !exposed_at(map, wx, wy, z)) return;
    chunk_insert(map, chunk_of(map, wx, wy), vxl_key(wx, wy, uint32_t(z)), color);
}

// ---- column bits -------------------------------------------------------------

// A column's solid bits, z = 0 first, up to 256 voxels.
struct ColumnBits {
    uint64_t w[4];
    uint32_t depth;

    bool solid(uint32_t z) const { return (w[z / 64] >> (z % 64)) & 1u; }
    // First z >= from whose bit equals `want`, or depth.
    uint32_t find(uint32_t from, bool want) const {
        for (uint32_t i = from / 64; i * 64 < depth; i++) {
            uint64_t v = want ? w[i] : ~w[i];
            if (i == from / 64) v &= ~uint64_t(0) << (from % 64);
            if (v) {
                uint32_t z = i * 64 + uint32_t(std::countr_zero(v));
                return z < depth ? z : depth;
            }
        }
        return depth;
    }
};

// Reads 64 bits of the array starting at bit `pos`; bits past the array read as 0.
uint64_t read_bits64(const uint32_t* words, size_t nwords, size_t pos) {
    size_t i = pos / 32;
    unsigned shift = pos % 32;
    uint64_t w0 = i < nwords ? words[i] : 0;
    uint64_t w1 = i + 1 < nwords ? words[i + 1] : 0;
    uint64_t w2 = i + 2 < nwords ? words[i + 2] : 0;
    uint64_t out = (w0 | w1 << 32) >> shift;
    if (shift) out |= w2 << (64 - shift);
    return out;
}

void column_bits(const VxlMap* map, uint32_t x, uint32_t y, ColumnBits* out) {
    uint32_t depth = map->depth;
    out->depth = depth;
    size_t base = column_bit(map, x, y);
    if (depth == 64) {
        std::memcpy(&out->w[0], &map->solid_bits[base / 32], 8);
        out->w[1] = out->w[2] = out->w[3] = 0;
        return;
    }
    size_t nwords = bit_words(map->width, map->height, depth);
    for (uint32_t i = 0; i < 4; i++) {
        if (i * 64 >= depth) {
            out->w[i] = 0;
            continue;
        }
        uint64_t v = read_bits64(map->solid_bits, nwords, base + i * 64);
        uint32_t left = depth - i * 64;
        if (left < 64) v &= (uint64_t(1) << left) - 1;
        out->w[i] = v;
    }
}

// Clears `count` bits from bit `pos` on.
void clear_bits(uint32_t* words, size_t pos, size_t count) {
    while (count) {
        size_t i = pos / 32;
        unsigned shift = pos % 32;
        size_t n = count < 32 - shift ? count : 32 - shift;
        uint32_t mask = (n == 32 ? ~0u : ((1u << n) - 1)) << shift;
        words[i] &= ~mask;
        pos += n;
        count -= n;
    }
}

// ---- loading -----------------------------------------------------------------

uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

#if defined(__GNUC__)
#define VXL_INLINE inline __attribute__((always_inline))
#define VXL_NOINLINE __attribute__((noinline))
#else
#define VXL_INLINE inline
#define VXL_NOINLINE
#endif

// Writes n entries for consecutive keys from `key` with the colour words at
// `words` (inside the data). Where the data allows, whole groups of four are
// copied, which may write up to four entries past the n: the staging buffer
// keeps room for them. Returns the end of the n entries.
VXL_INLINE VxlEntry* put_entries(VxlEntry* out, uint32_t key, const uint8_t* words, uint32_t n, const uint8_t* end) {
#ifdef __SSE2__
    if (size_t(end - words) >= 4 * size_t(n) + 16) {
        // The first group is copied whatever n is (most runs are that short),
        // so that no branch depends on the run's length.
        __m128i k = _mm_add_epi32(_mm_set1_epi32(int(key)), _mm_setr_epi32(0, 1, 2, 3));
        uint32_t i = 0;
        do {
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * size_t(i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi32(k, c));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 2), _mm_unpackhi_epi32(k, c));
            k = _mm_add_epi32(k, _mm_set1_epi32(4));
            i += 4;
        } while (i < n);
        return out + n;
    }
#endif
    for (uint32_t i = 0; i < n; i++) out[i] = {key + i, read_u32(words + 4 * size_t(i))};
    return out + n;
}

// Entries read from one row of chunks, in file order, before they are copied
// into their chunks' arrays (which then get their final size at once). Its
// room is fixed before loading: a row of chunks holds at most depth entries per
// column, each taking a colour word of the data, plus put_entries' overrun.
struct Staging {
    VxlEntry* items;
    size_t capacity;
    size_t count;
};

size_t staging_bound(uint32_t width, uint32_t height, uint32_t depth, size_t length) {
    size_t per_row = size_t(VXL_CHUNK_SIZE) * width * depth;
    if (height < VXL_CHUNK_SIZE) per_row = size_t(height) * width * depth;
    size_t words = length / 4;
    return (words < per_row ? words : per_row) + depth + 8;
}

// Reads the columns of row y from *offset on, appending their colours to the
// staging buffer and recording in starts[c] where the colours of chunk column c
// begin. Each span is checked before it changes the store: air and colours
// must move down the column (every z is declared at most once, in increasing
// order) and stay inside the depth and inside the data. Returns the number of
// columns read completely: at a bad or truncated span the column keeps what
// was read before it and the row stops there.
uint32_t load_row(VxlMap* map, uint32_t y, const uint8_t* data, size_t length, size_t* offset, Staging* staging,
                  size_t* starts) {
    const uint32_t width = map->width, depth = map->depth;
    uint32_t* const bits = map->solid_bits;
    const uint8_t* const end = data + length;
    size_t off = *offset;
    VxlEntry* items = staging->items;
    VxlEntry* out = items + staging->count;
    VxlEntry* limit = items + staging->capacity;
    uint32_t key0 = vxl_key(0, y, 0);
    size_t base = column_bit(map, 0, y);
    uint32_t x = 0;
    for (; x < width; x++, key0 += 1u << 8, base += depth) {
        if (x % VXL_CHUNK_SIZE == 0) starts[x / VXL_CHUNK_SIZE] = size_t(out - items);
        if (size_t(limit - out) < depth + 4) alloc_failed(__func__, __LINE__); // the staging bound was wrong
        uint32_t lowest = 0; // lowest z the next span may declare
        bool ok = false;
        for (;;) {
            if (length - off < 4) break;
            const uint8_t* h = data + off;
            uint32_t n = h[0], s = h[1], e = h[2], a = h[3];
            uint32_t top = e + 1 - s; // colours of the top run
            // lowest <= A <= S <= E + 1 (E = S - 1 for an empty top run), S and
            // E inside the depth, and N, if not 0, long enough for the top run:
            // every term must be >= 0 (all are small, no overflow).
            int check = (int(a) - int(lowest)) | (int(s) - int(a)) | (int(e) + 1 - int(s)) |
                        (int(depth) - 1 - int(e)) | (int(depth) - 1 - int(s)) | (n ? int(n) - 1 - int(top) : 0);
            if (check < 0) break;
            size_t size = n ? size_t(n) * 4 : size_t(top + 1) * 4;
            if (length - off < size) break;
            if (a < s) clear_bits(bits, base + a, s - a);
            out = put_entries(out, key0 + s, h + 4, top, end);
            lowest = s + top;
            if (!n) {
                off += size;
                ok = true;
                break;
            }
            size_t next = off + size;
            if (length - next < 4) break;
            uint32_t next_a = data[next + 3];
            uint32_t k = n - 1 - top;
            if (k) {
                // The bottom run sits directly above the next air start, below
                // the top run, inside the depth.
                if ((next_a >= depth) | (k > next_a) || next_a - k < lowest) break;
                out = put_entries(out, key0 + next_a - k, h + 4 + 4 * size_t(top), k, end);
                lowest = next_a;
            }
            off = next;
        }
        if (!ok) break;
    }
    staging->count = size_t(out - items);
    *offset = off;
    return x;
}

// Edge pass: voxels that see air only through the wrap-around of the map edges
// get the default colour when the file gave them none.
void edge_pass(VxlMap* map) {
    const uint32_t w = map->width, h = map->height, d = map->depth;
    auto pair = [&](uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2) {
        ColumnBits first, second;
        column_bits(map, x1, y1, &first);
        column_bits(map, x2, y2, &second);
        for (uint32_t i = 0; i * 64 < d; i++) {
            // First solid, second air: the first is seen; the reverse: the second.
            for (uint64_t m = first.w[i] & ~second.w[i]; m; m &= m - 1) {
                uint32_t z = i * 64 + uint32_t(std::countr_zero(m));
                chunk_insert_absent(map, chunk_of(map, x1, y1), vxl_key(x1, y1, z), VXL_DEFAULT_COLOR);
            }
            for (uint64_t m = ~first.w[i] & second.w[i]; m; m &= m - 1) {
                uint32_t z = i * 64 + uint32_t(std::countr_zero(m));
                chunk_insert_absent(map, chunk_of(map, x2, y2), vxl_key(x2, y2, z), VXL_DEFAULT_COLOR);
            }
        }
    };
    if (h > 1)
        for (uint32_t x = 0; x < w; x++) pair(x, 0, x, h - 1);
    if (w > 1)
        for (uint32_t y = 0; y < h; y++) pair(0, y, w - 1, y);
}

// Reads the columns, one row of chunks at a time. Returns 0 at the first bad
// span: the columns after it stay solid and their chunks empty.
int load_columns(VxlMap* map, const uint8_t* data, size_t length, Staging staging, size_t* used) {
    const uint32_t w = map->width, h = map->height, cx = chunks_x(map);
    // starts[r * (cx + 1) + c]: where the colours of chunk c in row r of the
    // current row of chunks begin in the staging buffer; [.. + cx] ends row r.
    size_t* starts = static_cast<size_t*>(VXL_REALLOC(nullptr, VXL_CHUNK_SIZE * (cx + 1) * sizeof(size_t)));
    size_t offset = 0;
    int ok = 1;
    for (uint32_t y0 = 0; y0 < h; y0 += VXL_CHUNK_SIZE) {
        VxlChunk* row = &map->chunks[size_t(y0 / VXL_CHUNK_SIZE) * cx];
        if (!ok) {
            for (uint32_t c = 0; c < cx; c++) chunk_take(map, &row[c], INITIAL_CAPACITY);
            continue;
        }
        uint32_t rows = h - y0 < VXL_CHUNK_SIZE ? h - y0 : VXL_CHUNK_SIZE;
        staging.count = 0;
        for (uint32_t r = 0; r < rows && ok; r++) {
            size_t* st = starts + r * (cx + 1);
            uint32_t done = load_row(map, y0 + r, data, length, &offset, &staging, st);
            if (done < w) {
                for (uint32_t c = done / VXL_CHUNK_SIZE + 1; c < cx; c++) st[c] = staging.count;
                rows = r + 1;
                ok = 0;
            }
            st[cx] = staging.count;
        }
        for (uint32_t c = 0; c < cx; c++) {
            size_t n = 0;
            for (uint32_t r = 0; r < rows; r++) n += starts[r * (cx + 1) + c + 1] - starts[r * (cx + 1) + c];
            chunk_take(map, &row[c], grown_capacity(uint32_t(n)));
            for (uint32_t r = 0; r < rows; r++) {
                size_t from = starts[r * (cx + 1) + c], len = starts[r * (cx + 1) + c + 1] - from;
                if (!len) continue;
                std::memcpy(row[c].items + row[c].count, staging.items + from, len * sizeof(VxlEntry));
                row[c].count += uint32_t(len);
            }
        }
    }
    std::free(starts);
    *used = offset;
    return ok;
}

// ---- loading 64-deep maps --------------------------------------------------------
//
// The program's maps are 64 deep, and for them the loader takes two passes
// over the data. The first only follows the span sizes from header to header
// and notes where each segment (the columns of one chunk in one row) ends and
// how many spans it has: every colour word of a well-formed column becomes an
// entry, so that fixes the size and place of every chunk's array before a
// colour is read. The second pass reads each row of chunks with every check,
// builds each column's 64 bits in a register, and writes the entries straight
// into their arrays. Once the first pass is past a row of chunks, that row can
// be read on its own, so helper threads read rows while the first pass goes
// on; the result does not depend on how the rows were shared out.

// Where a segment ends in the data, and how many spans the data holds up to
// there. segments[0] is the start of the data; segment i (row-major over rows
// and chunk columns) is segments[i + 1].
struct Segment {
    size_t end;
    size_t spans;
};

// A segment holds at most 64 entries per column; more counted means bad data
// somewhere in it (which the second pass will find before writing them).
constexpr uint32_t SEGMENT_MAX = VXL_CHUNK_SIZE * 64;
// Entries that put_entries_near may write past the end of a run; every array
// the second pass writes has this much room after its capacity.
constexpr uint32_t OVERRUN = 4;

size_t segment_count(const VxlMap* map) { return size_t(map->height) * chunks_x(map); }

// The next header's offset, picked without a branch: whether a span ends its
// column is as good as random, and the walk from header to header is the
// longest chain of the loader.
VXL_INLINE uint64_t span_size(uint64_t n, uint64_t s, uint64_t e) {
    uint64_t size = 4 * n, last = 4 * (e - s) + 8;
#if defined(__GNUC__) && defined(__x86_64__)
    __asm__("test %1, %1\n\tcmovz %2, %0" : "+r"(size) : "r"(n), "r"(last) : "cc");
#else
    size = n ? size : last;
#endif
    return size;
}

// First pass state: where it is, and where it stopped if it had to.
struct Prescan {
    const uint8_t* p;
    size_t spans;
    uint32_t y;         // the next row to walk
    bool stopped;       // a span could not be followed (it leaves the data or does not advance)
    size_t stop_column; // the column of that span
};

// Walks rows ps.y .. y_end - 1. At a span that cannot be followed it stops and
// gives every segment from there on its end, so that they count no entries.
VXL_NOINLINE void prescan_rows(Prescan& ps, uint32_t y_end, const VxlMap* map, Segment* segments,
                               const uint8_t* data, size_t length) {
    const uint32_t width = map->width, cx = chunks_x(map);
    const uint8_t* const end = data + length;
    const uint8_t* p = ps.p;
    size_t spans = ps.spans;
    uint32_t y = ps.y, x = 0;
    for (; y < y_end; y++) {
        Segment* row = segments + 1 + size_t(y) * cx;
        for (x = 0; x < width;) {
            if (end - p < 4) goto stop;
            uint64_t n = p[0], s = p[1], e = p[2];
            uint64_t size = span_size(n, s, e);
            if (size - 1 >= uint64_t(end - p)) goto stop; // 0 or "negative" (E < S - 2), or past the end
            p += size;
            spans++;
            row[x / VXL_CHUNK_SIZE] = {size_t(p - data), spans};
            x += n == 0;
        }
    }
    ps.p = p;
    ps.spans = spans;
    ps.y = y;
    return;
stop:
    ps.p = p;
    ps.spans = spans;
    ps.y = map->height;
    ps.stopped = true;
    ps.stop_column = size_t(y) * width + x;
    for (size_t i = size_t(y) * cx + x / VXL_CHUNK_SIZE, n = segment_count(map); i < n; i++)
        segments[i + 1] = {size_t(p - data), spans};
}

// Entries of segment i.
size_t segment_entries(const Segment* segments, size_t i) {
    size_t n = (segments[i + 1].end - segments[i].end) / 4 - (segments[i + 1].spans - segments[i].spans);
    return n < SEGMENT_MAX ? n : SEGMENT_MAX;
}

// Gives the chunks of row of chunks `cy` their arrays in the arena.
void place_chunk_row(VxlMap* map, const Segment* segments, uint32_t cy) {
    const uint32_t cx = chunks_x(map), y0 = cy * VXL_CHUNK_SIZE;
    const uint32_t rows = map->height - y0 < VXL_CHUNK_SIZE ? map->height - y0 : VXL_CHUNK_SIZE;
    Arena* arena = arena_of(map);
    for (uint32_t c = 0; c < cx; c++) {
        size_t n = 0;
        for (uint32_t r = 0; r < rows; r++) n += segment_entries(segments, size_t(y0 + r) * cx + c);
        VxlChunk* chunk = &map->chunks[size_t(cy) * cx + c];
        chunk_take(map, chunk, grown_capacity(uint32_t(n)));
        arena->used += OVERRUN;
    }
}

// SPAN_TOP[E << 8 | S] (the header's bytes 1 and 2 read as one little-endian
// 16-bit word): the length E + 1 - S of a span's top run when S and E lie in a
// 64-deep column and S <= E + 1, else -1.
constexpr auto SPAN_TOP = [] {
    struct {
        int8_t v[65536];
    } t{};
    for (uint32_t i = 0; i < 65536; i++) {
        uint32_t s = i & 0xFF, e = i >> 8;
        t.v[i] = s < 64 && e < 64 && s <= e + 1 ? int8_t(e + 1 - s) : int8_t(-1);
    }
    return t;
}();

// LOW_BITS[z]: the bits below z; LOW_BITS[s] ^ LOW_BITS[a] are the bits a .. s - 1.
constexpr auto LOW_BITS = [] {
    struct {
        uint64_t v[64];
    } t{};
    for (uint32_t z = 0; z < 64; z++) t.v[z] = (uint64_t(1) << z) - 1;
    return t;
}();

#ifdef __SSE2__
// put_entries without the length check: the caller guarantees that 16 bytes
// past the n words can be read. Writes whole groups of four, so up to OVERRUN
// entries past the n.
VXL_INLINE VxlEntry* put_entries_near(VxlEntry* out, uint32_t key, const uint8_t* words, uint32_t n) {
    __m128i k = _mm_add_epi32(_mm_set1_epi32(int(key)), _mm_setr_epi32(0, 1, 2, 3));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(k, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), _mm_unpackhi_epi32(k, c));
    for (uint32_t i = 4; i < n; i += 4) {
        k = _mm_add_epi32(k, _mm_set1_epi32(4));
        c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * size_t(i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi32(k, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 2), _mm_unpackhi_epi32(k, c));
    }
    return out + n;
}
#endif

// Second pass state within a row: the column being read and the entries' end.
struct Cursor64 {
    const uint8_t* p; // next header
    VxlEntry* out;
    uint64_t solid;   // the column's bits so far (spans clear their air)
    uint32_t key;     // key of z = 0 in the column
    uint32_t k;       // colours of the previous span's bottom run; 0 at a column's start
    uint32_t reach;   // the lowest air start the next span may have; 0 at a column's start
    uint32_t done;    // columns completed in this call
};

// While at least FAR_FROM_END bytes remain, no read can leave the data (a span
// is at most 255 words and the colour copies read at most 16 bytes past it),
// so that loop makes no length checks; the last bytes go through the checked
// one.
constexpr size_t FAR_FROM_END = 4 * 255 + 4 + 16 + 4;

// Reads spans until `columns` columns are complete, writing their bit words
// to words[0 ..], while they are well formed and (Checked) inside the data or
// (!Checked) while FAR_FROM_END bytes remain. Returns false at a bad span.
// The checks and the result are those of load_row. A span's bottom run is
// written in the next span's step, once that span's air start A' (where the
// run ends) is in hand, so every header is read once; the end of a column only
// changes the state through masks.
template <bool Checked>
VXL_NOINLINE bool spans64(Cursor64& c, uint8_t* words, uint32_t columns, const uint8_t* data, size_t length) {
    const uint8_t* const end = data + length;
    const uint8_t* const far = Checked ? end : end - FAR_FROM_END; // (!Checked: length >= FAR_FROM_END)
    const uint8_t* p = c.p;
    VxlEntry* out = c.out;
    uint64_t solid = c.solid;
    uint32_t key = c.key, k = c.k, reach = c.reach, done = c.done;
    bool ok = true;
    while (done < columns) {
        if (Checked ? end - p < 4 : p > far) {
            ok = !Checked;
            break;
        }
        // Bytes are read one by one: the next header's offset then waits for
        // one load and not for the fields to be taken out of a word.
        uint64_t n = p[0], s = p[1], e = p[2], a = p[3];
        uint16_t se;
        std::memcpy(&se, p + 1, 2);
        int64_t top = SPAN_TOP.v[se];
        uint64_t size = span_size(n, s, e);
        // S and E inside the depth and S <= E + 1 (top >= 0); A <= S; the
        // previous span's bottom run fits above A, below its top run
        // (reach <= A); N, if not 0, long enough for the top run (as 64 bits,
        // N - 1 is large for N = 0).
        int64_t check = top | int64_t(s - a) | int64_t(a - reach) | (int64_t(uint32_t(n - 1)) - top);
        if (Checked && uint64_t(end - p) < size) check = -1;
        // The previous span's bottom run: its k colours end that span, just
        // before this header.
        const uint8_t* bottom = p - 4 * size_t(k);
        if (check < 0) {
            // The bottom run stays if it was sound on its own.
            if (k && (int64_t(a - reach) | int64_t(63 - a)) >= 0) {
#ifdef __SSE2__
                if (!Checked) out = put_entries_near(out, key + uint32_t(a) - k, bottom, k);
                else
#endif
                    out = put_entries(out, key + uint32_t(a) - k, bottom, k, end);
            }
            ok = false;
            break;
        }
        if (k) {
#ifdef __SSE2__
            if (!Checked) out = put_entries_near(out, key + uint32_t(a) - k, bottom, k);
            else
#endif
                out = put_entries(out, key + uint32_t(a) - k, bottom, k, end);
        }
        solid ^= LOW_BITS.v[s] ^ LOW_BITS.v[a];
        std::memcpy(words + size_t(done) * 8, &solid, 8);
#ifdef __SSE2__
        if (!Checked) out = put_entries_near(out, key + uint32_t(s), p + 4, uint32_t(top));
        else
#endif
            out = put_entries(out, key + uint32_t(s), p + 4, uint32_t(top), end);
        uint64_t last = uint64_t(int64_t(n - 1) >> 63); // all ones for the column's last span
        k = (uint32_t(n) - 1 - uint32_t(top)) & ~uint32_t(last);
        reach = (uint32_t(n + s) - 1) & ~uint32_t(last); // = E + 1 + K: the bottom run's lowest end
        p += size;
        solid |= last;
        done += uint32_t(last) & 1;
        key += uint32_t(last) & (1u << 8);
    }
    c.p = p;
    c.out = out;
    c.solid = solid;
    c.key = key;
    c.k = k;
    c.reach = reach;
    c.done = done;
    return ok;
}

// Reads `columns` columns from c.p on; returns how many were completed. The
// column where the data went wrong keeps the air read before the bad span.
uint32_t read_columns64(Cursor64& c, uint8_t* words, uint32_t columns, const uint8_t* data, size_t length) {
    c.done = 0;
    bool ok = true;
    if (length >= FAR_FROM_END) ok = spans64<false>(c, words, columns, data, length);
    if (ok && c.done < columns) ok = spans64<true>(c, words, columns, data, length);
    if (c.done < columns) std::memcpy(words + size_t(c.done) * 8, &c.solid, 8);
    return c.done;
}

// One 64-deep load shared by the calling thread and its helpers.
struct Load64 {
    VxlMap* map;
    const uint8_t* data;
    size_t length;
    Segment* segments;
    uint32_t chunk_rows;
    std::atomic<uint32_t> placed{0}; // rows of chunks whose arrays are placed
    std::atomic<uint32_t> next{0};   // the next row of chunks to read
    std::atomic<size_t> failed{SIZE_MAX}; // the lowest column where reading went wrong
};

void lower_to(std::atomic<size_t>& v, size_t x) {
    size_t old = v.load(std::memory_order_relaxed);
    while (x < old && !v.compare_exchange_weak(old, x, std::memory_order_relaxed)) {
    }
}

void cpu_relax() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_ia32_pause();
#endif
}

// Reads row of chunks `cy`, whose arrays are placed, segment by segment.
void read_chunk_row(Load64& load, uint32_t cy) {
    VxlMap* map = load.map;
    const uint32_t w = map->width, cx = chunks_x(map), y0 = cy * VXL_CHUNK_SIZE;
    const uint32_t rows = map->height - y0 < VXL_CHUNK_SIZE ? map->height - y0 : VXL_CHUNK_SIZE;
    VxlChunk* chunks = &map->chunks[size_t(cy) * cx];
    for (uint32_t y = y0; y < y0 + rows; y++) {
        Cursor64 c{load.data + load.segments[size_t(y) * cx].end, nullptr, ~uint64_t(0), vxl_key(0, y, 0), 0, 0, 0};
        uint8_t* words = reinterpret_cast<uint8_t*>(map->solid_bits) + size_t(y) * w * 8;
        for (uint32_t i = 0; i < cx; i++) {
            uint32_t x = i * VXL_CHUNK_SIZE, columns = w - x < VXL_CHUNK_SIZE ? w - x : VXL_CHUNK_SIZE;
            c.out = chunks[i].items + chunks[i].count;
            uint32_t done = read_columns64(c, words + size_t(x) * 8, columns, load.data, load.length);
            chunks[i].count = uint32_t(c.out - chunks[i].items);
            if (done < columns) {
                lower_to(load.failed, size_t(y) * w + x + done);
                return;
            }
        }
    }
}

// Takes rows of chunks in order until none is left. A row is read once its
// arrays are placed, and not at all if it lies after a failure.
void read_chunk_rows(Load64& load) {
    const size_t row_columns = size_t(load.map->width) * VXL_CHUNK_SIZE;
    for (;;) {
        uint32_t cy = load.next.fetch_add(1, std::memory_order_relaxed);
        if (cy >= load.chunk_rows) return;
        for (int spin = 0; load.placed.load(std::memory_order_acquire) <= cy; spin++) {
            if (spin < 4096) {
                cpu_relax();
            } else {
                uint32_t seen = load.placed.load(std::memory_order_acquire);
                if (seen <= cy) load.placed.wait(seen, std::memory_order_acquire);
            }
        }
        if (cy * row_columns > load.failed.load(std::memory_order_relaxed)) continue;
        read_chunk_row(load, cy);
    }
}

void* load64_helper(void* load) {
    read_chunk_rows(*static_cast<Load64*>(load));
    return nullptr;
}

// Threads that help the calling thread read a large map: as many as keep up
// with the first pass, never more than the machine has to spare.
constexpr uint32_t MAX_HELPERS = 4;
constexpr size_t HELPED_BYTES = size_t(256) << 10; // smaller data is read faster than threads start

uint32_t default_helpers(size_t length) {
    static const uint32_t spare = [] {
        unsigned n = std::thread::hardware_concurrency();
        return n > 1 ? n - 1 : 0u;
    }();
    if (length < HELPED_BYTES) return 0;
    return spare < MAX_HELPERS ? spare : MAX_HELPERS;
}

// The two passes over a 64-deep map whose arrays and segment table are
// allocated. Returns 0 at the first bad span, leaving the same store as
// load_columns: the columns after it solid, the chunks after its row of chunks
// empty, the chunks of its row holding what was read before it.
int load_columns64(VxlMap* map, const uint8_t* data, size_t length, Segment* segments, uint32_t helpers,
                   size_t* used) {
    const uint32_t h = map->height, cx = chunks_x(map), cy_count = chunks_y(map);
    Load64 load;
    load.map = map;
    load.data = data;
    load.length = length;
    load.segments = segments;
    load.chunk_rows = cy_count;

    pthread_t threads[MAX_HELPERS];
    uint32_t started = 0;
#ifdef VXL_SERIAL_HELPERS
    // Fuzz builds: coverage must not depend on how threads were scheduled, so
    // the helpers' share is read on this thread after the first pass, last
    // row first (rows may be read in any order; threads are tested elsewhere).
    const bool serial = helpers > 0;
    helpers = 0;
#endif
    for (; started < helpers && started < MAX_HELPERS; started++)
        if (pthread_create(&threads[started], nullptr, load64_helper, &load) != 0) break; // fewer helpers then

    segments[0] = {0, 0};
    Prescan ps{data, 0, 0, false, 0};
    for (uint32_t cy = 0; cy < cy_count; cy++) {
        uint32_t y_end = (cy + 1) * VXL_CHUNK_SIZE < h ? (cy + 1) * VXL_CHUNK_SIZE : h;
        if (ps.y < y_end) prescan_rows(ps, y_end, map, segments, data, length);
        if (ps.stopped && cy == ps.stop_column / map->width / VXL_CHUNK_SIZE)
            lower_to(load.failed, ps.stop_column); // reading will fail there, if not before
        place_chunk_row(map, segments, cy);
        load.placed.store(cy + 1, std::memory_order_release);
        if (started) load.placed.notify_all();
    }
#ifdef VXL_SERIAL_HELPERS
    if (serial) {
        const size_t row_columns = size_t(map->width) * VXL_CHUNK_SIZE;
        for (uint32_t cy = cy_count; cy-- > 0;)
            if (cy * row_columns <= load.failed.load(std::memory_order_relaxed)) read_chunk_row(load, cy);
        load.next.store(cy_count, std::memory_order_relaxed);
    }
#endif
    read_chunk_rows(load);
    for (uint32_t i = 0; i < started; i++) pthread_join(threads[i], nullptr);

    size_t failed = load.failed.load(std::memory_order_relaxed);
    if (failed == SIZE_MAX) {
        *used = segments[segment_count(map)].end;
        return 1;
    }
    // The columns after the bad span stay solid, the chunks after its row
    // empty; the arrays of its row get the size that their entries need.
    size_t total = size_t(map->width) * h;
    std::memset(map->solid_bits + 2 * (failed + 1), 0xFF, (total - failed - 1) * 8);
    uint32_t fail_cy = uint32_t(failed / map->width / VXL_CHUNK_SIZE);
    for (uint32_t cy = fail_cy; cy < cy_count; cy++)
        for (uint32_t c = 0; c < cx; c++) {
            VxlChunk* chunk = &map->chunks[size_t(cy) * cx + c];
            if (cy > fail_cy) chunk->count = 0;
            chunk->capacity = grown_capacity(chunk->count);
        }
    return 0;
}

// ---- encoding ----------------------------------------------------------------

void put_color(uint8_t* p, uint32_t color) {
    uint32_t c = (color & 0xFFFFFFu) | 0x7F000000u;
    p[0] = uint8_t(c);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c >> 16);
    p[3] = uint8_t(c >> 24);
}

// Largest column in bytes: at most one colour word per voxel and one header
// per span, and every span starts lower than the one before.
size_t max_column_bytes(uint32_t depth) { return (2 * size_t(depth) + 2) * 4; }

// Appends the spans of column (x, y). items[*cursor ..] are the chunk's entries
// not yet written; the column's entries are the ones at the cursor with this
// column's key. Air and solid runs come from the bits, colours from the entries:
// a solid voxel without an entry is written as buried (no colour word), which
// is how the file marks voxels that had none.
size_t encode_column(const VxlMap* map, const VxlChunk* chunk, uint32_t* cursor, uint32_t x, uint32_t y,
                     uint8_t* out) {
    const uint32_t depth = map->depth;
    ColumnBits bits;
    column_bits(map, x, y, &bits);

    const VxlEntry* items = chunk->items;
    const uint32_t key0 = vxl_key(x, y, 0);
    uint32_t i = *cursor;
    while (i < chunk->count && items[i].key < key0) i++; // cannot happen in a consistent store
    uint32_t end_i = i;
    while (end_i < chunk->count && items[end_i].key - key0 < depth) end_i++;
    *cursor = end_i;
    auto ez = [&](uint32_t j) { return j < end_i ? items[j].key - key0 : NO_Z; };

    uint8_t* p = out;
    if (depth == 1) {
        // The only voxel is the bottom: always solid and always written with a colour.
        p[0] = 0, p[1] = 0, p[2] = 0, p[3] = 0;
        put_color(p + 4, i < end_i ? items[i].color : VXL_DEFAULT_COLOR);
        return 8;
    }

    // A solid top voxel without a colour: the first span starts below it, so
    // that its empty top run (E = S - 1) is representable.
    uint32_t air_start = (bits.solid(0) && ez(i) != 0) ? 1 : 0;
    for (;;) {
        uint32_t s = bits.find(air_start, true);
        if (s == depth) {
            // Air down to the bottom cannot be written; a store never has it
            // (the bottom layer is never dug), but end the column all the same.
            p[0] = 0, p[1] = uint8_t(depth - 1), p[2] = uint8_t(depth - 2), p[3] = uint8_t(air_start);
            p += 4;
            break;
        }
        while (ez(i) < s) i++; // entries on air voxels (a consistent store has none) are dropped
        uint32_t end = s;
        uint32_t top_i = i;
        while (end < depth && ez(i) == end && bits.solid(end)) end++, i++;
        uint8_t* h = p;
        h[1] = uint8_t(s), h[2] = uint8_t(end - 1), h[3] = uint8_t(air_start);
        p += 4;
        for (uint32_t j = top_i; j < i; j++, p += 4) put_color(p, items[j].color);
        uint32_t top = end - s;

        uint32_t n = 0;
        if (end < depth) {
            if (!bits.solid(end)) {
                n = top + 1;
                air_start = end;
            } else {
                uint32_t e = ez(i) < depth ? ez(i) : depth;
                uint32_t g = bits.find(end, false);
                if (g < e) {
                    n = top + 1;
                    air_start = g;
                } else if (e < depth) {
                    // Colours from e down form this span's bottom run unless they
                    // reach the bottom (then they are the next span's top run).
                    uint32_t after = e, j = i;
                    while (j < end_i && ez(j) == after && after < g) after++, j++;
                    // N = 1 + top + K <= 255: the span's colours and the gap
                    // before e lie above `after` < depth <= 256.
                    if (after < depth) {
                        for (; i < j; i++, p += 4) put_color(p, items[i].color);
                        n = top + 1 + (after - e);
                        air_start = after;
                    } else {
                        n = top + 1;
                        air_start = e;
                    }
                }
            }
        }
        h[0] = uint8_t(n);
        if (!n) break;
    }
    return size_t(p - out);
}

} // namespace

// ---- public interface ----------------------------------------------------------

namespace {
int load(VxlMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data, size_t length,
         bool fast, int helpers) {
    map->open_streams = 0;
    map->data_used = 0;
    map->chunks = nullptr;
    map->solid_bits = nullptr;
    if (width == 0 || height == 0 || depth == 0 || width > VXL_MAX_WIDTH || height > VXL_MAX_HEIGHT ||
        depth > VXL_MAX_DEPTH) {
        map->width = map->height = map->depth = 0;
        return 0;
    }
    map->width = width;
    map->height = height;
    map->depth = depth;
    size_t chunks = chunk_count(map);
    map->chunks = static_cast<VxlChunk*>(VXL_REALLOC(nullptr, chunks * sizeof(VxlChunk) + sizeof(Arena)));
    size_t words = bit_words(width, height, depth);

    // Every chunk's array fits in the arena as loaded: each colour read takes a
    // 4-byte word of the data, and an array is at most twice its count or 512.
    size_t per_chunk = grown_capacity(VXL_CHUNK_SIZE * VXL_CHUNK_SIZE * depth);
    size_t bound = chunks * INITIAL_CAPACITY + (data ? 2 * (length / 4) : 0);
    if (bound > chunks * per_chunk) bound = chunks * per_chunk;
    // The 64-deep loader writes into the arrays directly, with room for the
    // overrun of its colour copies after each; the general one stages colours.
    bool deep64 = data && depth == 64 && fast;
    if (deep64) bound += chunks * OVERRUN;
    size_t staged = data && !deep64 ? staging_bound(width, height, depth, length) : 0;
    size_t segments = deep64 ? segment_count(map) + 1 : 0;

    // One block: the bit array, the arena, then the staging buffer or the
    // segment table.
    size_t bits_bytes = round64(words * sizeof(uint32_t)), arena_bytes = round64(bound * sizeof(VxlEntry));
    BlockHeader* block =
        VXL_BLOCK_ALLOC(bits_bytes + arena_bytes + staged * sizeof(VxlEntry) + segments * sizeof(Segment));
    uint8_t* memory = block_data(block);
    map->solid_bits = reinterpret_cast<uint32_t*>(memory);
    Arena* arena = arena_of(map);
    arena->base = reinterpret_cast<VxlEntry*>(memory + bits_bytes);
    arena->size = bound;
    arena->used = 0;
    Staging staging{reinterpret_cast<VxlEntry*>(memory + bits_bytes + arena_bytes), staged, 0};

    if (!data) {
        // A flat map: the bottom layer solid, every voxel of it seen (air above,
        // or the top layer itself when depth is 1), in file order.
        for (size_t i = 0; i < chunks; i++) chunk_take(map, &map->chunks[i], INITIAL_CAPACITY);
        std::memset(map->solid_bits, 0, words * sizeof(uint32_t));
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                size_t i = column_bit(map, x, y) + depth - 1;
                map->solid_bits[i / 32] |= 1u << (i % 32);
                VxlChunk* chunk = chunk_of(map, x, y);
                chunk->items[chunk->count++] = {vxl_key(x, y, depth - 1), VXL_DEFAULT_COLOR};
            }
        return 1;
    }

    int ok;
    if (deep64) {
        auto* table = reinterpret_cast<Segment*>(memory + bits_bytes + arena_bytes);
        ok = load_columns64(map, data, length, table, helpers < 0 ? default_helpers(length) : uint32_t(helpers),
                            &map->data_used);
    } else {
        std::memset(map->solid_bits, 0xFF, words * sizeof(uint32_t));
        ok = load_columns(map, data, length, staging, &map->data_used);
    }
    if (!ok) {
        map->data_used = 0;
        release_unused_pages(map, block);
        return 0;
    }
    edge_pass(map);
    release_unused_pages(map, block);
    return 1;
}
} // namespace

int vxl_load(VxlMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data, size_t length) {
    return load(map, width, height, depth, data, length, true, -1);
}

int vxl_load_helped(VxlMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data,
                    size_t length, uint32_t helpers) {
    return load(map, width, height, depth, data, length, true, int(helpers));
}

int vxl_load_general(VxlMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data,
                     size_t length) {
    return load(map, width, height, depth, data, length, false, 0);
}

void vxl_release(VxlMap* map) {
    if (!map) return;
    if (map->chunks) {
        size_t chunks = chunk_count(map);
        for (size_t i = 0; i < chunks; i++)
            if (!in_arena(map, map->chunks[i].items)) std::free(map->chunks[i].items);
        std::free(map->chunks);
    }
    if (map->solid_bits) block_release(block_of(map->solid_bits));
    map->chunks = nullptr;
    map->solid_bits = nullptr;
}

void vxl_drop_spare_block() { block_free(spare_block.exchange(nullptr, std::memory_order_acq_rel)); }

uint32_t vxl_color_at(const VxlMap* map, int32_t x, int32_t y, int32_t z) {
    if (!present(map) || x < 0 || y < 0 || z < 0) return 0;
    if (uint32_t(x) >= map->width || uint32_t(y) >= map->height || uint32_t(z) >= map->depth) return 0;
    if (!bit_at(map, uint32_t(x), uint32_t(y), uint32_t(z))) return 0;
    const VxlChunk* chunk = chunk_of(map, uint32_t(x), uint32_t(y));
    const VxlEntry* e = find_entry(chunk->items, chunk->count, vxl_key(uint32_t(x), uint32_t(y), uint32_t(z)));
    return e ? e->color & 0xFFFFFFu : VXL_DEFAULT_COLOR;
}

int vxl_solid_at(const VxlMap* map, uint32_t x, uint32_t y, int32_t z) {
    if (z < 0) return 0;
    if (!present(map) || uint32_t(z) >= map->depth) return 1;
    return solid(map, int32_t(x), int32_t(y), z);
}

void vxl_place(VxlMap* map, int32_t x, int32_t y, int32_t z, uint32_t color) {
    if (!present(map) || x < 0 || y < 0 || z < 0) return;
    if (uint32_t(x) >= map->width || uint32_t(y) >= map->height || uint32_t(z) >= map->depth) return;
    size_t i = column_bit(map, uint32_t(x), uint32_t(y)) + uint32_t(z);
    map->solid_bits[i / 32] |= 1u << (i % 32);
    store_if_visible(map, x, y, z, color);
    const int64_t n[6][3] = {{x, y + 1, z}, {x, y - 1, z}, {x + 1, y, z},
                             {x - 1, y, z}, {x, y, z + 1}, {x, y, z - 1}};
    for (const auto& v : n)
        if (!exposed_at(map, v[0], v[1], v[2])) chunk_remove(map, v[0], v[1], v[2]);
}

void vxl_dig(VxlMap* map, int32_t x, int32_t y, int32_t z) {
    if (!present(map) || x < 0 || y < 0 || z < 0) return;
    if (uint32_t(x) >= map->width || uint32_t(y) >= map->height || int64_t(z) >= int64_t(map->depth) - 1) return;
    const int64_t n[6][3] = {{x, y + 1, z}, {x, y - 1, z}, {x + 1, y, z},
                             {x - 1, y, z}, {x, y, z + 1}, {x, y, z - 1}};
    bool buried[6];
    for (int k = 0; k < 6; k++) {
        buried[k] = (k < 5 || z > 0) && solid(map, n[k][0], n[k][1], n[k][2]) &&
                    !exposed_at(map, n[k][0], n[k][1], n[k][2]);
    }
    chunk_remove(map, x, y, z);
    size_t i = column_bit(map, uint32_t(x), uint32_t(y)) + uint32_t(z);
    map->solid_bits[i / 32] &= ~(1u << (i % 32));
    for (int k = 0; k < 6; k++)
        if (buried[k]) store_if_visible(map, n[k][0], n[k][1], n[k][2], VXL_DEFAULT_COLOR);
}

size_t vxl_encode(VxlMap* map, void (*write)(const uint8_t* bytes, size_t length, void* user), void* user) {
    if (!present(map)) return 0;
    map->open_streams++;
    constexpr size_t BLOCK = 1024;
    size_t capacity = BLOCK + max_column_bytes(map->depth);
    if (capacity < 2048) capacity = 2048;
    uint8_t* pending = static_cast<uint8_t*>(VXL_REALLOC(nullptr, capacity));
    size_t chunks = chunk_count(map);
    uint32_t* cursors = static_cast<uint32_t*>(VXL_REALLOC(nullptr, chunks * sizeof(uint32_t)));
    std::memset(cursors, 0, chunks * sizeof(uint32_t));

    size_t used = 0, total = 0;
    const uint32_t cx = chunks_x(map);
    for (uint32_t y = 0; y < map->height; y++)
        for (uint32_t x = 0; x < map->width; x++) {
            size_t c = size_t(y / VXL_CHUNK_SIZE) * cx + x / VXL_CHUNK_SIZE;
            used += encode_column(map, &map->chunks[c], &cursors[c], x, y, pending + used);
            if (used >= BLOCK) {
                if (write) write(pending, BLOCK, user);
                total += BLOCK;
                used -= BLOCK;
                std::memmove(pending, pending + BLOCK, used);
            }
        }
    if (used) {
        if (write) write(pending, used, user);
        total += used;
    }
    std::free(pending);
    std::free(cursors);
    map->open_streams--;
    return total;
}

namespace {
struct FileSink {
    FILE* file;
    size_t written;
};
void write_file(const uint8_t* bytes, size_t length, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    sink->written += std::fwrite(bytes, 1, length, sink->file);
}
} // namespace

size_t vxl_save(VxlMap* map, const char* path) {
    if (!present(map)) return 0;
    FILE* file = std::fopen(path, "wb");
    if (!file) return 0;
    FileSink sink{file, 0};
    vxl_encode(map, write_file, &sink);
    std::fclose(file);
    return sink.written;
}

void vxl_chunk_copy(const VxlMap* map, VxlChunkCopy* copy, uint32_t x, uint32_t y) {
    if (!present(map) || x >= map->width || y >= map->height) return;
    copy->width = map->width;
    copy->height = map->height;
    copy->depth = map->depth;
    size_t bytes = bit_words(map->width, map->height, map->depth) * sizeof(uint32_t);
    copy->solid_bits = static_cast<uint32_t*>(VXL_REALLOC(nullptr, bytes));
    std::memcpy(copy->solid_bits, map->solid_bits, bytes);
    const VxlChunk* chunk = chunk_of(map, x, y);
    copy->items = static_cast<VxlEntry*>(VXL_REALLOC(nullptr, size_t(chunk->count) * sizeof(VxlEntry)));
    if (chunk->count) std::memcpy(copy->items, chunk->items, size_t(chunk->count) * sizeof(VxlEntry));
    copy->count = chunk->count;
}

void vxl_chunk_copy_release(VxlChunkCopy* copy) {
    if (!copy) return;
    std::free(copy->solid_bits);
    std::free(copy->items);
    copy->solid_bits = nullptr;
    copy->items = nullptr;
    copy->count = 0;
}

uint32_t vxl_chunk_color_at(const VxlChunkCopy* copy, uint32_t x, uint32_t y, uint32_t z) {
    // Out of range coordinates would alias the key of another voxel.
    if (!copy || !copy->items || x >= copy->width || y >= copy->height || z >= copy->depth) return 0;
    const VxlEntry* e = find_entry(copy->items, copy->count, vxl_key(x, y, z));
    return e ? e->color & 0xFFFFFFu : 0;
}

int vxl_chunk_solid_at(const VxlChunkCopy* copy, uint32_t x, uint32_t y, uint32_t z) {
    if (!copy || !copy->solid_bits || x >= copy->width || y >= copy->height || z >= copy->depth) return 1;
    size_t i = z + size_t(copy->depth) * (x + size_t(y) * copy->width);
    return (copy->solid_bits[i / 32] >> (i % 32)) & 1u;
}

size_t vxl_memory_bytes(const VxlMap* map) {
    if (!present(map)) return 0;
    size_t chunks = chunk_count(map);
    size_t bytes = bit_words(map->width, map->height, map->depth) * sizeof(uint32_t) + chunks * sizeof(VxlChunk);
    for (size_t i = 0; i < chunks; i++) bytes += size_t(map->chunks[i].capacity) * sizeof(VxlEntry);
    return bytes;
}
