// A straightforward loader that builds the store voxel by voxel, for the map
// store's tests and benchmarks: it reads each column's spans into a table of
// air, sets the solid bits one at a time, appends colour entries one by one and
// tests the map edges voxel by voxel. On well-formed data it gives the same
// store as vxl_load; it does not check spans beyond the data's length.
#pragma once

#include "vxl.h"

#include <cstdlib>
#include <cstring>

namespace vxl_reference_detail {

inline void push(VxlChunk* c, uint32_t key, uint32_t color) {
    if (c->count == c->capacity) {
        c->capacity *= 2;
        c->items = static_cast<VxlEntry*>(std::realloc(c->items, c->capacity * sizeof(VxlEntry)));
    }
    c->items[c->count++] = {key, color};
}

inline VxlChunk* chunk(VxlMap* m, uint32_t x, uint32_t y) {
    return &m->chunks[(y / 16) * ((m->width + 15) / 16) + x / 16];
}

inline bool bit(const VxlMap* m, uint32_t x, uint32_t y, uint32_t z) {
    size_t i = z + size_t(m->depth) * (x + size_t(y) * m->width);
    return (m->solid_bits[i / 32] >> (i % 32)) & 1;
}

inline void insert_absent(VxlMap* m, uint32_t x, uint32_t y, uint32_t z) {
    VxlChunk* c = chunk(m, x, y);
    uint32_t key = vxl_key(x, y, z), lo = 0, hi = c->count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (c->items[mid].key < key) lo = mid + 1;
        else hi = mid;
    }
    if (lo < c->count && c->items[lo].key == key) return;
    if (c->count == c->capacity) {
        c->capacity *= 2;
        c->items = static_cast<VxlEntry*>(std::realloc(c->items, c->capacity * sizeof(VxlEntry)));
    }
    std::memmove(&c->items[lo + 1], &c->items[lo], (c->count - lo) * sizeof(VxlEntry));
    c->items[lo] = {key, VXL_DEFAULT_COLOR};
    c->count++;
}

inline uint32_t word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

} // namespace vxl_reference_detail

// Returns 1, or 0 when the data ends inside a span. Free the map with
// vxl_reference_release (its arrays are plain allocations, not the store's).
inline int vxl_reference_load(VxlMap* m, uint32_t w, uint32_t h, uint32_t d, const uint8_t* data, size_t len) {
    using namespace vxl_reference_detail;
    m->width = w, m->height = h, m->depth = d, m->open_streams = 0;
    size_t chunks = size_t((w + 15) / 16) * ((h + 15) / 16);
    m->chunks = static_cast<VxlChunk*>(std::malloc(chunks * sizeof(VxlChunk)));
    for (size_t i = 0; i < chunks; i++)
        m->chunks[i] = {static_cast<VxlEntry*>(std::malloc(512 * sizeof(VxlEntry))), 512, 0};
    m->solid_bits = static_cast<uint32_t*>(std::calloc((size_t(w) * h * d + 31) / 32, 4));
    size_t off = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            bool air[256] = {};
            VxlChunk* c = chunk(m, x, y);
            for (;;) {
                if (off + 4 > len) return 0;
                const uint8_t* s = data + off;
                uint32_t n = s[0], top = s[1], end = s[2], a = s[3];
                if (off + (n ? 4 * n : 4 * (end - top + 2)) > len) return 0;
                for (uint32_t z = a; z < top; z++) air[z] = true;
                for (uint32_t z = top; z <= end; z++) push(c, vxl_key(x, y, z), word(s + 4 + 4 * (z - top)));
                if (!n) {
                    off += 4 * (end - top + 2);
                    break;
                }
                off += 4 * n;
                if (off + 4 > len) return 0;
                int k = int(n) - 2 - int(end - top);
                uint32_t next_a = data[off + 3];
                if (k > 0 && uint32_t(k) <= next_a)
                    for (int i = 0; i < k; i++)
                        push(c, vxl_key(x, y, next_a - k + i), word(s + 4 + 4 * (end - top + 1 + i)));
            }
            for (uint32_t z = 0; z < d; z++)
                if (!air[z]) {
                    size_t i = z + size_t(d) * (x + size_t(y) * w);
                    m->solid_bits[i / 32] |= 1u << (i % 32);
                }
        }
    auto pair = [&](uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2, uint32_t z) {
        bool a = bit(m, x1, y1, z), b = bit(m, x2, y2, z);
        if (a && !b) insert_absent(m, x1, y1, z);
        else if (!a && b) insert_absent(m, x2, y2, z);
    };
    for (uint32_t z = 0; z < d; z++) {
        for (uint32_t x = 0; x < w; x++) pair(x, 0, x, h - 1, z);
        for (uint32_t y = 0; y < h; y++) pair(0, y, w - 1, y, z);
    }
    return 1;
}

inline void vxl_reference_release(VxlMap* m) {
    size_t chunks = size_t((m->width + 15) / 16) * ((m->height + 15) / 16);
    for (size_t i = 0; i < chunks; i++) std::free(m->chunks[i].items);
    std::free(m->chunks);
    std::free(m->solid_bits);
    m->chunks = nullptr;
    m->solid_bits = nullptr;
}
