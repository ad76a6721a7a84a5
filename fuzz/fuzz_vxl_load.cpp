// Fuzz target for vxl_load: any bytes, small maps.
//
// Input: byte 0 picks the width (1..40), byte 1 the height (1..40), byte 2 the
// depth (64 for half the values, else 1..64 or 193..256); the rest is the VXL
// data. After loading, the store's invariants must hold, the 64-deep loader
// (alone and with helper threads) must agree with the general one, a few edits
// must keep the invariants, and saving then loading must give back the store
// (plus the default colours that the edge pass adds when the first load had
// skipped it), with a second round trip exact to the byte.
#include "fuzz_check.h"
#include "vxl.h"
#include "vxl_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

size_t chunk_count(const VxlMap& m) { return size_t((m.width + 15) / 16) * ((m.height + 15) / 16); }
size_t bit_words(const VxlMap& m) { return (size_t(m.width) * m.height * m.depth + 31) / 32; }

bool bit(const VxlMap& m, uint32_t x, uint32_t y, uint32_t z) {
    size_t i = z + size_t(m.depth) * (x + size_t(y) * m.width);
    return (m.solid_bits[i / 32] >> (i % 32)) & 1;
}

void check_invariants(const VxlMap& m) {
    uint32_t cw = (m.width + 15) / 16;
    for (size_t i = 0; i < chunk_count(m); i++) {
        const VxlChunk& c = m.chunks[i];
        CHECK(c.capacity >= 1 && c.capacity >= c.count);
        for (uint32_t j = 0; j < c.count; j++) {
            uint32_t k = c.items[j].key, x = k >> 8 & 0xFFF, y = k >> 20, z = k & 0xFF;
            CHECK(j == 0 || c.items[j - 1].key < k);
            CHECK(x < m.width && y < m.height && z < m.depth);
            CHECK((y / 16) * cw + x / 16 == i);
            CHECK(bit(m, x, y, z));
        }
    }
    for (uint32_t y = 0; y < m.height; y++)
        for (uint32_t x = 0; x < m.width; x++) CHECK(bit(m, x, y, m.depth - 1)); // the bottom stays solid
}

// Same bits; the entries of a (keys, 24 colour bits) are in b; b's others, if
// allowed, have the default colour.
void check_contains(const VxlMap& a, const VxlMap& b, bool extra_allowed) {
    CHECK(std::memcmp(a.solid_bits, b.solid_bits, bit_words(a) * 4) == 0);
    for (size_t i = 0; i < chunk_count(a); i++) {
        const VxlChunk &ca = a.chunks[i], &cb = b.chunks[i];
        CHECK(extra_allowed ? cb.count >= ca.count : cb.count == ca.count);
        for (uint32_t j = 0, k = 0; k < cb.count; k++) {
            if (j < ca.count && ca.items[j].key == cb.items[k].key) {
                CHECK((ca.items[j].color & 0xFFFFFF) == (cb.items[k].color & 0xFFFFFF));
                j++;
            } else {
                CHECK(extra_allowed && (cb.items[k].color & 0xFFFFFF) == VXL_DEFAULT_COLOR);
            }
            if (k + 1 == cb.count) CHECK(j == ca.count);
        }
    }
}

std::vector<uint8_t> encode(VxlMap* m) { return vxl_encode_to_vector(m); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 3) return 0;
    uint32_t width = 1 + input[0] % 40, height = 1 + input[1] % 40;
    uint8_t d = input[2];
    uint32_t depth = d < 128 ? 64 : d < 192 ? 1 + d % 64 : 193 + d % 64;
    const uint8_t* data = input + 3;
    size_t length = size - 3;

    VxlMap m{};
    int loaded = vxl_load(&m, width, height, depth, data, length);
    CHECK(m.width == width && m.height == height && m.depth == depth);
    check_invariants(m);

    if (depth == 64) {
        VxlMap general{};
        CHECK(vxl_load_general(&general, width, height, depth, data, length) == loaded);
        CHECK(general.data_used == m.data_used);
        check_contains(m, general, false);
        for (size_t i = 0; i < chunk_count(m); i++) CHECK(m.chunks[i].capacity == general.chunks[i].capacity);
        vxl_release(&general);
        // Rows of chunks shared out to helper threads give the same store.
        VxlMap helped{};
        CHECK(vxl_load_helped(&helped, width, height, depth, data, length, 2) == loaded);
        CHECK(helped.data_used == m.data_used);
        check_contains(m, helped, false);
        for (size_t i = 0; i < chunk_count(m); i++) CHECK(m.chunks[i].capacity == helped.chunks[i].capacity);
        vxl_release(&helped);
    }

    // Round trips: exact after a complete load; after a failed one the reload
    // may add edge colours, and from there on it is exact.
    CHECK(loaded ? m.data_used <= length : m.data_used == 0);
    std::vector<uint8_t> saved = encode(&m);
    VxlMap again{};
    CHECK(vxl_load(&again, width, height, depth, saved.data(), saved.size()) == 1);
    CHECK(again.data_used == saved.size()); // the encoder writes nothing past the last column
    check_contains(m, again, !loaded);
    std::vector<uint8_t> resaved = encode(&again);
    VxlMap third{};
    CHECK(vxl_load(&third, width, height, depth, resaved.data(), resaved.size()) == 1);
    check_contains(again, third, false);
    CHECK(encode(&third) == resaved);
    vxl_release(&third);
    vxl_release(&again);

    // A few edits taken from the data's first bytes, then the same checks.
    for (size_t i = 0; i + 4 <= length && i < 64; i += 4) {
        int32_t x = data[i] % (width + 1), y = data[i + 1] % (height + 1), z = int32_t(data[i + 2]) - 1;
        if (data[i + 3] & 1) vxl_place(&m, x, y, z, uint32_t(data[i + 3]) << 8 | data[i]);
        else vxl_dig(&m, x, y, z);
    }
    check_invariants(m);
    saved = encode(&m);
    CHECK(vxl_load(&again, width, height, depth, saved.data(), saved.size()) == 1);
    check_contains(m, again, true);
    vxl_release(&again);

    VxlChunkCopy copy{};
    vxl_chunk_copy(&m, &copy, width - 1, height - 1);
    CHECK(vxl_chunk_color_at(&copy, width - 1, height - 1, depth) == 0);
    vxl_chunk_copy_release(&copy);
    vxl_release(&m);
    return 0;
}
