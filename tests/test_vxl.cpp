// Tests of the voxel map store and the VXL format.
#include "vxl.h"
#include "vxl_internal.h"
#include "vxl_reference.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// ---- fixtures ------------------------------------------------------------------

// A map that is released at the end of the test.
struct Map {
    // Value-initialised, so a test that ends before a load, or whose load is refused, hands
    // vxl_release a map of zeroes and null pointers.
    VxlMap m{};
    Map() = default;
    // A copy would hold the same array pointers, and both destructors would release them.
    Map(const Map&) = delete;
    ~Map() { vxl_release(&m); }
    VxlMap* operator->() { return &m; }
    // Lets a Map be passed straight to the vxl_ functions, which take a pointer. The helpers below
    // take a const VxlMap& instead, so the tests hand them the member itself, as m.m.
    operator VxlMap*() { return &m; }
};

// Builds VXL bytes span by span.
struct Blob {
    std::vector<uint8_t> bytes;
    // The header bytes are taken as given and not checked against the colours, which is what lets
    // the malformed cases be built. In a good span n counts 4-byte words with the header included,
    // so 3 goes with two colours and 12 bytes; n = 0 marks the last span of a column, whose colour
    // count is e - s + 1.
    Blob& span(uint8_t n, uint8_t s, uint8_t e, uint8_t a, std::vector<uint32_t> colors = {}) {
        bytes.insert(bytes.end(), {n, s, e, a});
        for (uint32_t c : colors) word(c);
        return *this;
    }
    // Low byte first whatever the host's byte order, so bits 24 to 31 become the fourth byte in
    // the file.
    Blob& word(uint32_t c) {
        for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(c >> (8 * i)));
        return *this;
    }
    Blob& append(const Blob& other) {
        bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
        return *this;
    }
};

// A colour word whose low 24 bits tell the voxel, with a fourth byte other than 0x7F.
uint32_t col(uint32_t z) { return 0xAB000000u | z << 16 | 0x55; }
// Both ends are included: cols(10, 13) gives four words, as many as a top run with S = 10 and E =
// 13 needs.
std::vector<uint32_t> cols(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t z = from; z <= to; z++) v.push_back(col(z));
    return v;
}

// Same bytes with every colour word's fourth byte set to 0x7F, as the writer does.
std::vector<uint8_t> as_written(const std::vector<uint8_t>& blob, uint32_t columns) {
    // The walk trusts the headers and has no bounds checks, so the blob must hold at least the
    // given number of well-formed columns.
    std::vector<uint8_t> out = blob;
    size_t off = 0;
    for (uint32_t c = 0; c < columns; c++)
        for (;;) {
            uint8_t n = out[off], s = out[off + 1], e = out[off + 2];
            // The last span of a column has no count of its own. S = 10, E = 13 gives 4 words; the
            // empty run S = 10, E = 9 gives 0, since the bytes are promoted to int before the
            // subtraction.
            size_t words = n ? n - 1 : e - s + 1;
            for (size_t i = 0; i < words; i++) out[off + 4 + 4 * i + 3] = 0x7F;
            // Both forms skip the header and its colours: n = 3 moves 12 bytes, and a last span
            // with 4 colours moves 20.
            off += n ? 4 * size_t(n) : 4 * (words + 1);
            if (!n) break;
        }
    return out;
}

// Columns lie one after another with z running fastest, then x, then y. With width 3 and depth 64,
// voxel (1, 2, 5) is bit 5 + 64 * (1 + 2 * 3) = 453, which is bit 5 of word 14. Nothing is
// range-checked, so a z past the depth would read the next column.
bool bit(const VxlMap& m, uint32_t x, uint32_t y, uint32_t z) {
    size_t i = z + size_t(m.depth) * (x + size_t(y) * m.width);
    return (m.solid_bits[i / 32] >> (i % 32)) & 1;
}

// A chunk covers 16 x 16 columns over the full depth. The row length is rounded up for a partial
// chunk at the edge: width 40 gives 3 chunks a row, so column (17, 3) is in chunk 1 and (0, 16) in
// chunk 3.
const VxlChunk& chunk(const VxlMap& m, uint32_t x, uint32_t y) {
    return m.chunks[(y / 16) * ((m.width + 15) / 16) + x / 16];
}

// A plain scan rather than a binary search, so the answer holds even when the entries are out of
// order. Null means that no colour is stored, which is so for air and for buried voxels alike;
// bit() tells them apart.
const VxlEntry* entry(const VxlMap& m, uint32_t x, uint32_t y, uint32_t z) {
    const VxlChunk& c = chunk(m, x, y);
    for (uint32_t i = 0; i < c.count; i++)
        if (c.items[i].key == vxl_key(x, y, z)) return &c.items[i];
    return nullptr;
}

size_t total_entries(const VxlMap& m) {
    size_t n = 0;
    for (size_t i = 0; i < size_t((m.width + 15) / 16) * ((m.height + 15) / 16); i++) n += m.chunks[i].count;
    return n;
}

// The store's invariants that hold whatever it was fed: entries strictly sorted,
// in their own chunk, inside the map, only for solid voxels; capacity >= count, >= 1.
::testing::AssertionResult consistent(const VxlMap& m) {
    // Rounded up, so that partial chunks along the right and lower edges are checked too.
    uint32_t cw = (m.width + 15) / 16, ch = (m.height + 15) / 16;
    for (uint32_t cy = 0; cy < ch; cy++)
        for (uint32_t cx = 0; cx < cw; cx++) {
            const VxlChunk& c = m.chunks[cy * cw + cx];
            if (c.capacity < 1 || c.capacity < c.count)
                return ::testing::AssertionFailure() << "chunk " << cx << "," << cy << " capacity " << c.capacity
                                                     << " count " << c.count;
            for (uint32_t i = 0; i < c.count; i++) {
                // The key packs y into bits 20 to 31, x into bits 8 to 19 and z into bits 0 to 7,
                // so sorting by key orders a chunk by y, then x, then z.
                uint32_t k = c.items[i].key, x = k >> 8 & 0xFFF, y = k >> 20, z = k & 0xFF;
                // Comparing with >= catches a repeated key as well as a wrong order.
                if (i && c.items[i - 1].key >= k)
                    return ::testing::AssertionFailure() << "unsorted or duplicate key " << k;
                // This has to come before the bit() test below, which would index outside the bit
                // array for a key beyond the map.
                if (x >= m.width || y >= m.height || z >= m.depth || x / 16 != cx || y / 16 != cy)
                    return ::testing::AssertionFailure() << "key " << k << " outside its chunk or the map";
                if (!bit(m, x, y, z))
                    return ::testing::AssertionFailure() << "entry for air at " << x << "," << y << "," << z;
            }
        }
    return ::testing::AssertionSuccess();
}

// One column as text: '.' air, '#' solid without colour, 'c' solid with colour.
std::string column(const VxlMap& m, uint32_t x, uint32_t y) {
    std::string s;
    // An entry stored for an air voxel shows as plain '.', so this text can't reveal it;
    // consistent() is the check that does.
    for (uint32_t z = 0; z < m.depth; z++) s += !bit(m, x, y, z) ? '.' : entry(m, x, y, z) ? 'c' : '#';
    return s;
}

std::vector<uint8_t> encode(VxlMap* m) { return vxl_encode_to_vector(m); }

// Same bits and the same entries (keys and the 24 colour bits) chunk by chunk.
void expect_same_store(const VxlMap& a, const VxlMap& b) {
    // The sizes come first because the array lengths below are worked out from a alone and then
    // used to read b. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.depth, b.depth);
    size_t words = (size_t(a.width) * a.height * a.depth + 31) / 32;
    // Whole words are compared, so the unused bits after the last voxel must agree too. A 1 x 1 x
    // 40 map takes two words, and the last 24 bits of the second belong to no voxel.
    ASSERT_EQ(0, std::memcmp(a.solid_bits, b.solid_bits, words * 4)) << "solid bits differ";
    size_t chunks = size_t((a.width + 15) / 16) * ((a.height + 15) / 16);
    for (size_t i = 0; i < chunks; i++) {
        const VxlChunk &ca = a.chunks[i], &cb = b.chunks[i];
        ASSERT_EQ(ca.count, cb.count) << "chunk " << i;
        for (uint32_t j = 0; j < ca.count; j++) {
            ASSERT_EQ(ca.items[j].key, cb.items[j].key) << "chunk " << i << " entry " << j;
            // The fourth byte is masked off because saving replaces it with 0x7F, so a reloaded
            // entry may differ there and still be the same colour.
            ASSERT_EQ(ca.items[j].color & 0xFFFFFF, cb.items[j].color & 0xFFFFFF) << "chunk " << i << " entry " << j;
        }
    }
}

// The same store with the same array capacities, as two loads of the same
// bytes must give.
void expect_same_load(const VxlMap& a, const VxlMap& b) {
    expect_same_store(a, b);
    size_t chunks = size_t((a.width + 15) / 16) * ((a.height + 15) / 16);
    // Equal counts don't imply equal capacities, and the capacity decides when an array later
    // grows or halves. Two loaders that agree here also start later edits from the same state.
    for (size_t i = 0; i < chunks; i++) ASSERT_EQ(a.chunks[i].capacity, b.chunks[i].capacity) << "chunk " << i;
}

// Saves, loads the saved bytes into a new map and expects the same store.
void expect_round_trip(VxlMap* m) {
    std::vector<uint8_t> saved = encode(m);
    Map again;
    ASSERT_EQ(1, vxl_load(again, m->width, m->height, m->depth, saved.data(), saved.size()));
    expect_same_store(*m, again.m);
    // Stronger than comparing the stores: it also requires the encoder to depend on nothing that
    // the comparison above lets pass, such as the capacities or the fourth colour byte.
    EXPECT_EQ(saved, encode(again)) << "saving the reloaded map gives other bytes";
}

// The same after a failed load, which skipped the edge pass: loading the saved
// bytes runs it, so the reloaded store may have more entries, in the default
// colour; from there on the round trip is exact.
void expect_round_trip_after_failed_load(VxlMap* m) {
    std::vector<uint8_t> saved = encode(m);
    Map again;
    ASSERT_EQ(1, vxl_load(again, m->width, m->height, m->depth, saved.data(), saved.size()));
    size_t words = (size_t(m->width) * m->height * m->depth + 31) / 32;
    ASSERT_EQ(0, std::memcmp(m->solid_bits, again->solid_bits, words * 4)) << "solid bits differ";
    // Goes voxel by voxel because the entry counts may differ, which expect_same_store would
    // reject.
    for (uint32_t y = 0; y < m->height; y++)
        for (uint32_t x = 0; x < m->width; x++)
            for (uint32_t z = 0; z < m->depth; z++) {
                const VxlEntry *a = entry(*m, x, y, z), *b = entry(again.m, x, y, z);
                // The colour the reloaded voxel must have if it has an entry: the original's where
                // there was one, the default where the edge pass has added it.
                uint32_t want = a ? a->color & 0xFFFFFF : VXL_DEFAULT_COLOR;
                if (a || b) {
                    // Fails when an entry of the original was lost or changed its colour, and when
                    // a new one has any colour but the default.
                    ASSERT_TRUE(b && (b->color & 0xFFFFFF) == want) << x << "," << y << "," << z;
                }
            }
    expect_round_trip(again);
}

// ---- loading ---------------------------------------------------------------------

TEST(VxlLoad, WithoutDataMakesAFlatMapOfDefaultColour) {
    // 64 and 40 take different loaders, and at depth 1 the bottom layer is also the top one, so
    // the expected text is just "c". The 20 x 17 size leaves partial chunks on both edges.
    for (uint32_t depth : {64u, 40u, 1u}) {
        SCOPED_TRACE(depth);
        Map m;
        ASSERT_EQ(1, vxl_load(m, 20, 17, depth, nullptr, 0));
        EXPECT_TRUE(consistent(m.m));
        // One entry per column: the ground is flat, so no side of it is exposed, within the map or
        // across its edges.
        EXPECT_EQ(20u * 17u, total_entries(m.m));
        std::string expected = std::string(depth - 1, '.') + "c";
        for (uint32_t y = 0; y < 17; y++)
            for (uint32_t x = 0; x < 20; x++) {
                ASSERT_EQ(expected, column(m.m, x, y)) << x << "," << y;
                ASSERT_EQ(VXL_DEFAULT_COLOR, vxl_color_at(m, x, y, depth - 1));
            }
    }
}

// Well-formed single columns, read into a 1 x 1 map (no edge pass effects).
struct ColumnCase {
    const char* name;
    // A function of the depth, so that one case serves both loaders and can place runs relative to
    // the bottom.
    std::function<Blob(uint32_t depth)> blob;
    std::function<std::string(uint32_t depth)> expected;
    // Left null when saving gives back the input spans with nothing changed but the fourth colour
    // bytes.
    std::function<Blob(uint32_t depth)> written = nullptr; // when the writer spells it differently
};

std::string rep(size_t n, char c) { return std::string(n, c); }

// Arguments of span() are N, S, E, A: air from A to S - 1, then a coloured top run from S to E.
// Colours beyond the top run form a bottom run that ends just above the next span's A. In the
// overhang case N = 3 means two colours: one for z = 5, the other for z = 19 because the next A is
// 20. Between them 6 to 18 are the 13 '#', 20 to 29 the air of the second span, and 30 and 31 its
// top run.
const ColumnCase COLUMN_CASES[] = {
    {"single span at the bottom", [](uint32_t d) { return Blob().span(0, d - 1, d - 1, 0, {col(d - 1)}); },
     [](uint32_t d) { return rep(d - 1, '.') + "c"; }},
    {"empty top run", [](uint32_t) { return Blob().span(0, 10, 9, 0); },
     [](uint32_t d) { return rep(10, '.') + rep(d - 10, '#'); }},
    {"top run longer than what is seen (buried colours kept)",
     [](uint32_t) { return Blob().span(0, 10, 13, 0, cols(10, 13)); },
     [](uint32_t d) { return rep(10, '.') + "cccc" + rep(d - 14, '#'); }},
    {"overhang with a bottom run",
     [](uint32_t) { return Blob().span(3, 5, 5, 0, {col(5), col(19)}).span(0, 30, 31, 20, cols(30, 31)); },
     [](uint32_t d) { return rep(5, '.') + "c" + rep(13, '#') + "c" + rep(10, '.') + "cc" + rep(d - 32, '#'); }},
    {"solid top without colour", [](uint32_t) { return Blob().span(0, 1, 0, 1); },
     [](uint32_t d) { return rep(d, '#'); }},
    {"colours continued across a span without air",
     [](uint32_t) { return Blob().span(4, 5, 5, 0, {col(5), col(9), col(10)}).span(0, 11, 10, 11); },
     [](uint32_t d) { return rep(5, '.') + "c###cc" + rep(d - 11, '#'); }},
    {"same column with the colour at 10 as the next top run",
     [](uint32_t) { return Blob().span(3, 5, 5, 0, {col(5), col(9)}).span(0, 10, 10, 10, {col(10)}); },
     [](uint32_t d) { return rep(5, '.') + "c###cc" + rep(d - 11, '#'); },
     [](uint32_t) { return Blob().span(4, 5, 5, 0, {col(5), col(9), col(10)}).span(0, 11, 10, 11); }},
    {"buried run above air, no colour at the air",
     [](uint32_t) { return Blob().span(2, 5, 5, 0, {col(5)}).span(0, 30, 30, 20, {col(30)}); },
     [](uint32_t d) { return rep(5, '.') + "c" + rep(14, '#') + rep(10, '.') + "c" + rep(d - 31, '#'); }},
    {"colours from above the bottom to the bottom",
     [](uint32_t d) { return Blob().span(2, 5, 5, 0, {col(5)}).span(0, d - 2, d - 1, d - 2, cols(d - 2, d - 1)); },
     [](uint32_t d) { return rep(5, '.') + "c" + rep(d - 8, '#') + "cc"; }},
};

// Each case is loaded bare and with bytes after it, checked as text and voxel by voxel, then saved
// and compared with the bytes the writer should choose. Those can differ from the input: a colour
// at 10 given as a top run with A = S = 10 opens no air, so it is written as the third colour of
// the span before, and the last header starts at 11.
TEST(VxlLoad, ReadsColumnsAndWritesThemBackWithTheSpanRules) {
    for (uint32_t depth : {64u, 40u}) // the 64-deep fast path and the general one
        for (const ColumnCase& c : COLUMN_CASES) {
            SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(depth));
            Blob blob = c.blob(depth);
            Map m;
            ASSERT_EQ(1, vxl_load(m, 1, 1, depth, blob.bytes.data(), blob.bytes.size()));
            EXPECT_TRUE(consistent(m.m));
            EXPECT_EQ(m.m.data_used, blob.bytes.size()) << "the column is all of the data";
            std::vector<uint8_t> longer = blob.bytes;
            // Zero bytes would read as a header of another last span with a colour, so data_used
            // stays at the column's end only if the loader stops by column count and not at the
            // end of the data.
            longer.insert(longer.end(), 12, 0);
            Map padded;
            ASSERT_EQ(1, vxl_load(padded, 1, 1, depth, longer.data(), longer.size()));
            EXPECT_EQ(padded.m.data_used, blob.bytes.size()) << "data after the last column is left over";
            std::string expected = c.expected(depth);
            ASSERT_EQ(expected, column(m.m, 0, 0));
            for (uint32_t z = 0; z < depth; z++) {
                // The three letters stand for three answers: 0 for air, the default for a solid
                // voxel without an entry, and the file's colour. col() has 0x55 in its low byte,
                // so even at z = 0 a file colour can't be mistaken for air.
                uint32_t want = expected[z] == '.' ? 0 : expected[z] == '#' ? VXL_DEFAULT_COLOR : col(z) & 0xFFFFFF;
                ASSERT_EQ(want, vxl_color_at(m, 0, 0, z)) << "z " << z;
            }
            Blob written = c.written ? c.written(depth) : blob;
            EXPECT_EQ(as_written(written.bytes, 1), encode(m));
            expect_round_trip(m);
        }
}

TEST(VxlLoad, EdgePassColoursVoxelsSeenThroughTheWrapAround) {
    // Column (0, 0) is open down to z = 20, every other column down to z = 10.
    Blob deep, shallow, blob;
    // The first column of the data is (0, 0); the other eight are alike, so their order makes no
    // difference.
    deep.span(0, 20, 20, 0, {col(20)});
    shallow.span(0, 10, 10, 0, {col(10)});
    for (int i = 0; i < 9; i++) blob.append(i == 0 ? deep : shallow);
    Map m;
    ASSERT_EQ(1, vxl_load(m, 3, 3, 64, blob.bytes.data(), blob.bytes.size()));
    EXPECT_TRUE(consistent(m.m));
    // z = 10 has its file colour, and 11 to 19 are the nine voxels that face the open part of
    // column (0, 0) and get the default colour. The '#' from 20 down face solid ground.
    std::string edge = rep(10, '.') + "c" + rep(9, 'c') + rep(44, '#');
    std::string plain = rep(10, '.') + "c" + rep(53, '#');
    // (0, 2) and (2, 0) face (0, 0) across the edges; (1, 0) and (0, 1) face it
    // inside the map, where colouring is the file's business.
    EXPECT_EQ(edge, column(m.m, 0, 2));
    EXPECT_EQ(edge, column(m.m, 2, 0));
    EXPECT_EQ(plain, column(m.m, 1, 0));
    EXPECT_EQ(plain, column(m.m, 0, 1));
    EXPECT_EQ(col(10) & 0xFFFFFF, vxl_color_at(m, 0, 2, 10)) << "a file colour is kept";
    EXPECT_EQ(VXL_DEFAULT_COLOR, entry(m.m, 0, 2, 15)->color);
    // One file colour for each of the nine columns, plus nine edge entries in (0, 2) and nine in
    // (2, 0).
    EXPECT_EQ(9u + 9 + 9, total_entries(m.m));
    expect_round_trip(m);
}

// Both columns take 8 bytes. The cuts at 15, 11 and 8 end the data inside the second column's
// colour, inside its header and exactly between the columns, though the map still expects nine.
TEST(VxlLoad, TruncatedDataKeepsTheColumnsReadAndSkipsTheEdgePass) {
    Blob blob;
    blob.span(0, 20, 20, 0, {col(20)}).span(0, 10, 10, 0, {col(10)});
    for (size_t cut : {blob.bytes.size() - 1, size_t(8 + 3), size_t(8)}) {
        SCOPED_TRACE(cut);
        Map m;
        ASSERT_EQ(0, vxl_load(m, 3, 3, 64, blob.bytes.data(), cut));
        EXPECT_TRUE(consistent(m.m));
        EXPECT_EQ(rep(20, '.') + "c" + rep(43, '#'), column(m.m, 0, 0));
        // The edge pass would have added more: (2, 0) and (0, 2) are solid all the way up and face
        // the 20 open voxels of column (0, 0) across the edges.
        EXPECT_EQ(1u, total_entries(m.m)) << "no edge entries after a failed read";
        for (uint32_t y = 0; y < 3; y++)
            for (uint32_t x = 0; x < 3; x++)
                if (x || y) {
                    EXPECT_EQ(rep(64, '#'), column(m.m, x, y)) << x << "," << y;
                }
        // Columns that were not read are solid without entries, so even the top voxel reports the
        // default colour and not 0.
        EXPECT_EQ(VXL_DEFAULT_COLOR, vxl_color_at(m, 2, 2, 0));
    }
    // Cut inside column 5 of a map three chunks wide: the chunks to its right
    // and below stay empty.
    Blob wide;
    for (int i = 0; i < 5; i++) wide.span(0, 10, 10, 0, {col(10)});
    // S = 10 and E = 12 call for three colours and two are there, so the sixth column fails after
    // five good ones.
    wide.span(0, 10, 12, 0, cols(10, 11));
    Map m;
    ASSERT_EQ(0, vxl_load(m, 40, 20, 64, wide.bytes.data(), wide.bytes.size()));
    EXPECT_TRUE(consistent(m.m));
    EXPECT_EQ(5u, m->chunks[0].count);
    // 40 x 20 columns make 3 x 2 chunks, so the loop covers the five after the first.
    for (int c = 1; c < 6; c++) EXPECT_EQ(0u, m->chunks[c].count) << "chunk " << c;
    EXPECT_EQ(rep(64, '#'), column(m.m, 5, 0));
}

// Malformed first columns of a 2 x 1 map. Each must be refused with 0, leave the
// first column as it was before the bad span (spans before it applied, the bad
// one not), the second column solid without colours, a consistent store, and a
// store that saves and loads again. Unless the case is about data ending early,
// a good second column follows the bad one.
struct BadCase {
    const char* name;
    // Set when the data must end early. The good second column is then left off, since its bytes
    // would be read as the missing ones.
    bool truncated;
    std::function<Blob(uint32_t depth)> blob;
    std::function<std::string(uint32_t depth)> expected; // the first column afterwards
};

std::string untouched(uint32_t d) { return rep(d, '#'); }

// A good first span is applied before a bad one is met, which is why some cases expect more than
// an untouched column. With N = 4 and a top run at 0, two colours are left for a bottom run; the
// next A of 1 would start it at -1. With a top run of 5 and 6, one colour is left, and the next A
// of 7 would put it at 6, which already has one. With a top run of 10 to 12, a next A of 5 lies
// above colours already placed.
const BadCase BAD_CASES[] = {
    {"empty data", true, [](uint32_t) { return Blob(); }, untouched},
    {"header cut short", true, [](uint32_t d) { return Blob{{0, uint8_t(d - 1), uint8_t(d - 1)}}; }, untouched},
    {"top colours cut short", true,
     [](uint32_t d) { return Blob().span(0, d - 3, d - 1, 0, cols(d - 3, d - 2)); }, untouched},
    {"next span missing", true, [](uint32_t) { return Blob().span(2, 5, 5, 0, {col(5)}); },
     [](uint32_t d) { return rep(5, '.') + "c" + rep(d - 6, '#'); }},
    {"column that never ends", true,
     [](uint32_t) {
         Blob b;
         b.span(1, 10, 9, 0);
         // A = S = 10 opens no air, E = 9 gives no top run and N = 1 leaves no colours, so these
         // spans change nothing and N never becomes 0. The end of the data is what stops the
         // loader.
         for (int i = 0; i < 500; i++) b.span(1, 10, 9, 10);
         return b;
     },
     [](uint32_t d) { return rep(10, '.') + rep(d - 10, '#'); }},
    {"S outside the depth", false, [](uint32_t d) { return Blob().span(0, d, d - 1, 0); }, untouched},
    {"E outside the depth", false, [](uint32_t d) { return Blob().span(0, d - 1, d, 0, cols(d - 1, d)); },
     untouched},
    {"empty top run at z = 0 (E wraps to 255)", false, [](uint32_t) { return Blob().span(0, 0, 255, 0); },
     untouched},
    {"A below S", false, [](uint32_t) { return Blob().span(0, 10, 10, 12, {col(10)}); }, untouched},
    {"E below S - 1", false, [](uint32_t) { return Blob().span(0, 10, 5, 0); }, untouched},
    {"E below S - 1 in a span that goes on", false,
     [](uint32_t) { return Blob().span(3, 10, 5, 0, {col(1), col(2)}).span(0, 20, 20, 20, {col(20)}); }, untouched},
    {"colour run longer than the span (N too small)", false,
     [](uint32_t) { return Blob().span(2, 10, 12, 0, cols(10, 12)).span(0, 20, 20, 20, {col(20)}); }, untouched},
    {"N of 1 with a top colour", false,
     [](uint32_t) { return Blob().span(1, 10, 10, 0, {col(10)}).span(0, 20, 20, 20, {col(20)}); }, untouched},
    {"N of 1 with a top run reaching past the data", true, [](uint32_t) { return Blob().span(1, 0, 39, 0); },
     untouched},
    {"K larger than the next air start A'", false,
     [](uint32_t) { return Blob().span(4, 0, 0, 0, {col(0), col(1), col(2)}).span(0, 1, 1, 1, {col(1)}); },
     [](uint32_t d) { return rep(1, 'c') + rep(d - 1, '#'); }},
    {"bottom run overlapping the top run", false,
     [](uint32_t) { return Blob().span(4, 5, 6, 0, {col(5), col(6), col(6)}).span(0, 7, 7, 7, {col(7)}); },
     [](uint32_t d) { return rep(5, '.') + "cc" + rep(d - 7, '#'); }},
    {"next air start above the previous span's colours", false,
     [](uint32_t) { return Blob().span(4, 10, 12, 0, cols(10, 12)).span(0, 20, 20, 5, {col(20)}); },
     [](uint32_t d) { return rep(10, '.') + "ccc" + rep(d - 13, '#'); }},
    {"bottom run below the depth", false,
     [](uint32_t d) {
         // With the next A equal to the depth, the one bottom colour would land at d - 1. The
         // expected text has '#' there, so that colour must not be stored before the second header
         // has been accepted.
         return Blob().span(3, 5, 5, 0, {col(5), col(6)}).span(0, uint8_t(d), uint8_t(d - 1), uint8_t(d));
     },
     [](uint32_t d) { return rep(5, '.') + "c" + rep(d - 6, '#'); }},
};

TEST(VxlLoad, MalformedColumnsAreRefusedWithAConsistentStore) {
    for (uint32_t depth : {64u, 40u})
        for (const BadCase& c : BAD_CASES) {
            SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(depth));
            Blob blob = c.blob(depth);
            if (!c.truncated) blob.span(0, 30, 30, 0, {col(30)});
            // data() of an empty vector may be null, and a null pointer makes a flat map and
            // returns 1, which is another case altogether.
            static const uint8_t none = 0; // data present but empty, not absent
            const uint8_t* data = blob.bytes.empty() ? &none : blob.bytes.data();
            Map m;
            ASSERT_EQ(0, vxl_load(m, 2, 1, depth, data, blob.bytes.size()));
            ASSERT_TRUE(consistent(m.m));
            EXPECT_EQ(c.expected(depth), column(m.m, 0, 0));
            // Holds also when a good second column follows: after a bad span the loader does not
            // go on to later columns.
            EXPECT_EQ(rep(depth, '#'), column(m.m, 1, 0));
            Map general; // the 64-deep fast path and the general one agree
            ASSERT_EQ(0, vxl_load_general(general, 2, 1, depth, data, blob.bytes.size()));
            expect_same_store(m.m, general.m);
            // The plain round trip would not do here, because the saved bytes load without error
            // and so get the edge pass that this map went without.
            expect_round_trip_after_failed_load(m);
        }
}

// 64-deep maps are read in rows of chunks shared out to helper threads. Whatever
// the share, the store must be the general loader's, also when the data goes
// wrong in the middle of the map and the rows read after the bad span must be
// undone. The map is 3 x 5 chunks with partial chunks on both edges, its
// columns made by random edits (overhangs, so bottom runs).
TEST(VxlLoad, HelperThreadsGiveTheGeneralLoadersStore) {
    // 40 is two chunks and 8 columns, 70 is four chunks and 6 columns.
    const uint32_t W = 40, H = 70;
    Map source;
    ASSERT_EQ(1, vxl_load(source, W, H, 64, nullptr, 0));
    // A fixed seed, and a generator whose output the C++ standard defines, so a failing case comes
    // back the same on the next run.
    std::mt19937 rng(11);
    for (int i = 0; i < 30000; i++) {
        // z runs from 20 to 63, so the columns stay open above 20.
        int x = int(rng() % W), y = int(rng() % H), z = int(20 + rng() % 44);
        // Two edits in three place a voxel. From flat ground most placed voxels hang in the air at
        // first, which gives columns with several spans.
        if (rng() % 3) vxl_place(source, x, y, z, rng() & 0xFFFFFF);
        else vxl_dig(source, x, y, z);
    }
    const std::vector<uint8_t> good = encode(source);

    std::vector<size_t> headers; // offsets of every span header
    for (size_t off = 0; off < good.size();) {
        headers.push_back(off);
        uint8_t n = good[off], s = good[off + 1], e = good[off + 2];
        // The sum is in size_t and relies on wrap-around: for an empty top run e - s is -1, which
        // becomes the largest value, and adding 2 gives 1, for the header word alone.
        off += n ? 4 * size_t(n) : 4 * (size_t(e - s) + 2);
    }
    // Every column has at least one header, so 2800 come for free. More than 3500 means that over
    // 700 are further spans, without which the bottom runs would hardly be tested.
    ASSERT_GT(headers.size(), W * H + W * H / 4) << "too few columns with more than one span";

    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases{{"well formed", good}};
    // Fractions of the header list, so the damage falls near the start, in the middle and close to
    // the end, and thus in different rows of chunks. They stay below 1 to keep the index inside
    // the list.
    for (double at : {0.02, 0.45, 0.8, 0.999}) {
        size_t h = headers[size_t(at * double(headers.size()))];
        std::string where = " at " + std::to_string(h);
        // Keeps the first two bytes of the chosen header and drops the rest.
        cases.push_back({"cut inside a header" + where, {good.begin(), good.begin() + long(h) + 2}});
        Case deep{"S outside the depth" + where, good};
        // 64 is the first value past the last layer, 63.
        deep.bytes[h + 1] = 64;
        cases.push_back(deep);
        Case above{"A below S" + where, good};
        // The air would start one below where the solid run starts. S is at most 63 here, so
        // adding 1 can't overflow the byte.
        above.bytes[h + 3] = uint8_t(good[h + 1] + 1);
        cases.push_back(above);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map general;
        // The general loader's return value and store are the yardstick for all helper counts
        // below.
        int expected = vxl_load_general(general, W, H, 64, c.bytes.data(), c.bytes.size());
        // Makes sure the damage took effect; otherwise the loaders might merely agree on good
        // data.
        EXPECT_EQ(c.name == "well formed", expected == 1);
        // From no helper at all up to as many as the map has rows of chunks, which is five.
        for (uint32_t helpers : {0u, 1u, 2u, 5u}) {
            SCOPED_TRACE(std::to_string(helpers) + " helpers");
            Map m;
            ASSERT_EQ(expected, vxl_load_helped(m, W, H, 64, c.bytes.data(), c.bytes.size(), helpers));
            ASSERT_TRUE(consistent(m.m));
            // Capacities are compared too, so a chunk filled and then undone by a helper must not
            // keep a larger array than the general loader leaves.
            expect_same_load(m.m, general.m);
        }
    }
}

TEST(VxlLoad, SizesOutsideTheLimitsAreRefused) {
    // Each row breaks one limit and keeps the other two sizes legal: zero in turn, then one more
    // than 4096, 4096 and 256.
    const uint32_t sizes[][3] = {{0, 1, 64}, {1, 0, 64}, {1, 1, 0}, {4097, 1, 64}, {1, 4097, 64}, {1, 1, 257}};
    // One well-formed column with a single colour at z = 0, so the refusal must come from the
    // sizes and not from the data.
    uint8_t data[8] = {0, 0, 0, 0, 1, 2, 3, 4};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]));
        // Null data would otherwise build a flat map, so the sizes have to be checked on that path
        // as well.
        for (const uint8_t* d : {static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(nullptr)}) {
            Map m;
            ASSERT_EQ(0, vxl_load(m, s[0], s[1], s[2], d, sizeof data));
            EXPECT_EQ(0u, m->width);
            EXPECT_EQ(nullptr, m->solid_bits);
            EXPECT_EQ(0u, vxl_color_at(m, 0, 0, 0));
            // Wrapping x by a width of 0 would divide by zero, so the empty map has to be answered
            // before that; it counts as solid.
            EXPECT_EQ(1, vxl_solid_at(m, 0, 0, 0));
            // With no arrays behind the map, both edits must do nothing.
            vxl_place(m, 0, 0, 0, 1);
            vxl_dig(m, 0, 0, 0);
            EXPECT_EQ(0u, encode(m).size());
            EXPECT_EQ(0u, vxl_memory_bytes(m));
        }
    }
}

TEST(VxlLoad, LargestSizesKeepTheirKeysApart) {
    // 4095 fills the 12 bits that x or y has in the key, and 255 the 8 bits of z. A carry or an
    // overlap between the fields would show up at these corners.
    const uint32_t sizes[][3] = {{4096, 16, 256}, {16, 4096, 256}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
        Map m;
        ASSERT_EQ(1, vxl_load(m, s[0], s[1], s[2], nullptr, 0));
        int32_t x = int32_t(s[0] - 1), y = int32_t(s[1] - 1);
        vxl_place(m, x, y, 0, 0x123456);
        vxl_place(m, x, y, 254, 0x654321);
        // Same y and z, x one less: its key differs from the one before in the x field alone.
        vxl_place(m, x - 1, y, 254, 0x111111);
        EXPECT_EQ(0x123456u, vxl_color_at(m, x, y, 0));
        EXPECT_EQ(0x654321u, vxl_color_at(m, x, y, 254));
        // The voxel placed at 254 buries this one, so the default is what a solid voxel without an
        // entry reports.
        EXPECT_EQ(VXL_DEFAULT_COLOR, vxl_color_at(m, x, y, 255));
        EXPECT_TRUE(consistent(m.m));
        expect_round_trip(m);
    }
}

// Deep maps: spans whose colours would not fit the byte N are split.
TEST(VxlLoad, DeepColumnsRoundTrip) {
    Blob all, all_but_bottom;
    // N is a byte that counts the header too, so a span that goes on holds at most 254 colours.
    // The last span takes its count from S and E instead, which is how 256 colours fit here.
    all.span(0, 0, 255, 0, cols(0, 255));
    all_but_bottom.span(0, 0, 254, 0, cols(0, 254));
    for (const Blob* b : {&all, &all_but_bottom}) {
        Map m;
        ASSERT_EQ(1, vxl_load(m, 1, 1, 256, b->bytes.data(), b->bytes.size()));
        // In the second blob the run ends at 254, which leaves the bottom voxel solid and without
        // a colour.
        EXPECT_EQ(b == &all ? rep(256, 'c') : rep(255, 'c') + "#", column(m.m, 0, 0));
        expect_round_trip(m);
    }
}

// ---- queries -----------------------------------------------------------------------

TEST(VxlQuery, SolidAtWrapsXAndYButNotZ) {
    Map m;
    ASSERT_EQ(1, vxl_load(m, 100, 50, 64, nullptr, 0)); // sizes that are not powers of two
    vxl_place(m, 99, 49, 10, 0x123456);
    // The coordinates have to be wrapped as signed numbers. An unsigned remainder of 4294967295 is
    // 95 for 100 and 45 for 50, not the 99 and 49 wanted; for powers of two both ways would agree,
    // which is why these sizes are used.
    EXPECT_EQ(1, vxl_solid_at(m, uint32_t(-1), uint32_t(-1), 10)) << "-1 is the last column";
    EXPECT_EQ(1, vxl_solid_at(m, 199, 99, 10));
    // The placed voxel is the one solid voxel at this height, so a wrong wrap in the lines above
    // would have found air as here.
    EXPECT_EQ(0, vxl_solid_at(m, 0, 0, 10));
    EXPECT_EQ(0, vxl_solid_at(m, 99, 49, -1)) << "above the top is air";
    EXPECT_EQ(1, vxl_solid_at(m, 0, 0, 63));
    EXPECT_EQ(1, vxl_solid_at(m, 0, 0, 64)) << "below the bottom is solid";
    // Without a map the rule for z still holds: solid from 0 down, air above.
    EXPECT_EQ(1, vxl_solid_at(nullptr, 0, 0, 0));
    EXPECT_EQ(0, vxl_solid_at(nullptr, 0, 0, -1));
}

TEST(VxlQuery, ColorAtReportsAirOutsideAndDefaultForBuried) {
    Blob blob;
    blob.span(0, 10, 10, 0, {col(10)});
    Map m;
    ASSERT_EQ(1, vxl_load(m, 1, 1, 64, blob.bytes.data(), blob.bytes.size()));
    EXPECT_EQ(col(10) & 0xFFFFFF, vxl_color_at(m, 0, 0, 10));
    EXPECT_EQ(VXL_DEFAULT_COLOR, vxl_color_at(m, 0, 0, 11)) << "buried";
    EXPECT_EQ(0u, vxl_color_at(m, 0, 0, 9)) << "air";
    // One step outside on each side in turn. In a 1 x 1 map any wrap in x or y would lead back to
    // the coloured voxel (0, 0, 10), so the zeros show that this query does not wrap.
    for (auto [x, y, z] : {std::array{-1, 0, 10}, {0, -1, 10}, {0, 0, -1}, {1, 0, 10}, {0, 1, 10}, {0, 0, 64}})
        EXPECT_EQ(0u, vxl_color_at(m, x, y, z)) << x << "," << y << "," << z;
    EXPECT_EQ(0u, vxl_color_at(nullptr, 0, 0, 10));
}

// ---- changes ---------------------------------------------------------------------

// A 4 x 4 map whose columns are all open down to z = 10, coloured 0x0000AA there.
void load_plateau(Map& m) {
    Blob blob;
    // The ground is level, so the edge pass has nothing to add and the map starts with one entry
    // per column.
    for (int i = 0; i < 16; i++) blob.span(0, 10, 10, 0, {0xAA});
    ASSERT_EQ(1, vxl_load(m, 4, 4, 64, blob.bytes.data(), blob.bytes.size()));
    ASSERT_EQ(16u, total_entries(m.m));
}

TEST(VxlChange, DigExposesBuriedNeighboursWithTheDefaultColour) {
    Map m;
    load_plateau(m);
    // Four digs that must change nothing: the bottom layer, below the map, and left and right of
    // it. Wrapping the x of -1 would hit (3, 0, 10), which is checked below.
    vxl_dig(m, 0, 0, 63);
    vxl_dig(m, 0, 0, 64);
    vxl_dig(m, -1, 0, 10);
    vxl_dig(m, 4, 0, 10);
    EXPECT_EQ(1, vxl_solid_at(m, 0, 0, 63)) << "the bottom layer is never dug";
    EXPECT_EQ(1, vxl_solid_at(m, 3, 0, 10));
    EXPECT_EQ(16u, total_entries(m.m));

    vxl_dig(m, 0, 0, 10);
    EXPECT_EQ(0u, vxl_color_at(m, 0, 0, 10));
    EXPECT_EQ(0xAAu, vxl_color_at(m, 1, 0, 10)) << "a neighbour already seen keeps its colour";
    EXPECT_NE(nullptr, entry(m.m, 0, 0, 11));
    // The dug voxel's entry goes and one for z = 11 comes. The side neighbours at z = 10 already
    // had theirs.
    EXPECT_EQ(16u, total_entries(m.m));

    vxl_dig(m, 0, 0, 11);
    // The four side neighbours (two of them across the edges) and the one below.
    for (auto [x, y, z] : {std::array{0, 1, 11}, {0, 3, 11}, {1, 0, 11}, {3, 0, 11}, {0, 0, 12}}) {
        const VxlEntry* e = entry(m.m, x, y, z);
        ASSERT_NE(nullptr, e) << x << "," << y << "," << z;
        EXPECT_EQ(VXL_DEFAULT_COLOR, e->color);
    }
    EXPECT_EQ(nullptr, entry(m.m, 1, 1, 11)) << "a diagonal neighbour stays buried";
    // 16, less the entry of the dug voxel, plus the five new ones.
    EXPECT_EQ(20u, total_entries(m.m));
    EXPECT_TRUE(consistent(m.m));
    expect_round_trip(m);
}

TEST(VxlChange, PlaceHidesNeighboursSeenOnlyThroughIt) {
    Map m;
    load_plateau(m);
    vxl_dig(m, 0, 0, 10);
    vxl_dig(m, 0, 0, 11);
    // The state the digging test ends with: a shaft two deep at (0, 0) with five voxels exposed
    // around its lower part.
    ASSERT_EQ(20u, total_entries(m.m));

    // Fills the lower half of the shaft. The five neighbours had no other open side, so their
    // entries go and one comes: 20 - 5 + 1 = 16.
    vxl_place(m, 0, 0, 11, 0x010203);
    EXPECT_EQ(0x010203u, vxl_color_at(m, 0, 0, 11));
    for (auto [x, y, z] : {std::array{0, 1, 11}, {0, 3, 11}, {1, 0, 11}, {3, 0, 11}, {0, 0, 12}})
        EXPECT_EQ(nullptr, entry(m.m, x, y, z)) << x << "," << y << "," << z;
    EXPECT_EQ(16u, total_entries(m.m));

    vxl_place(m, 0, 0, 10, 0x040506);
    // The colour placed at 11 is dropped with its entry, so digging down to it again would not
    // bring it back.
    EXPECT_EQ(nullptr, entry(m.m, 0, 0, 11)) << "covered from above";
    EXPECT_EQ(0x040506u, vxl_color_at(m, 0, 0, 10));
    EXPECT_EQ(16u, total_entries(m.m));

    vxl_place(m, 2, 2, 9, 0x070809); // on top of another
    EXPECT_EQ(nullptr, entry(m.m, 2, 2, 10));
    // Still solid, but its file colour 0x0000AA went with the entry.
    EXPECT_EQ(VXL_DEFAULT_COLOR, vxl_color_at(m, 2, 2, 10));
    vxl_place(m, 2, 2, 3, 0x0A0B0C); // in the air
    EXPECT_EQ(0x0A0B0Cu, vxl_color_at(m, 2, 2, 3));
    // The voxel at z = 9 took the place of the entry below it, which left 16; the floating one
    // hides nothing and makes 17.
    EXPECT_EQ(17u, total_entries(m.m));

    // Placing does not wrap either: x = -1 or 4 must not end up on the opposite side of the map.
    for (auto [x, y, z] : {std::array{-1, 0, 5}, {0, -1, 5}, {0, 0, -1}, {4, 0, 5}, {0, 4, 5}, {0, 0, 64}})
        vxl_place(m, x, y, z, 0xFFFFFF);
    EXPECT_EQ(17u, total_entries(m.m));
    EXPECT_TRUE(consistent(m.m));
    expect_round_trip(m);
}

// Independent statement of what can be seen: a solid voxel with an air
// neighbour, sideways with wrap-around, above (the top layer always) or below.
bool seen(const VxlMap& m, int x, int y, int z) {
    // The two tests on az have to come first, since bit() would take a z outside the column for a
    // voxel of another one. Adding the width before the remainder turns -1 into the last column:
    // (-1 + 20) % 20 = 19.
    auto air = [&](int ax, int ay, int az) {
        if (az < 0) return true;
        if (az >= int(m.depth)) return false;
        return !bit(m, (ax + m.width) % m.width, (ay + m.height) % m.height, az);
    };
    return air(x + 1, y, z) || air(x - 1, y, z) || air(x, y + 1, z) || air(x, y - 1, z) || air(x, y, z - 1) ||
           air(x, y, z + 1);
}

TEST(VxlChange, RandomEditsKeepAColourForExactlyTheVisibleVoxels) {
    for (uint32_t depth : {64u, 24u}) {
        SCOPED_TRACE(depth);
        Map m;
        ASSERT_EQ(1, vxl_load(m, 20, 17, depth, nullptr, 0));
        std::mt19937 rng(depth);
        for (int i = 0; i < 6000; i++) {
            // Edits stay within the bottom 12 layers. That is 20 * 17 * 12 = 4080 voxels for 6000
            // edits, dense enough for pits, overhangs and enclosed holes.
            int x = int(rng() % 20), y = int(rng() % 17), z = int(depth - 1 - rng() % 12);
            if (rng() % 3) vxl_place(m, x, y, z, rng() & 0xFFFFFF);
            else vxl_dig(m, x, y, z);
        }
        ASSERT_TRUE(consistent(m.m));
        // The comparison works both ways: a visible voxel without an entry fails, and so does an
        // entry left behind on a voxel that has become buried.
        for (uint32_t y = 0; y < 17; y++)
            for (uint32_t x = 0; x < 20; x++)
                for (uint32_t z = 0; z < depth; z++)
                    ASSERT_EQ(bit(m.m, x, y, z) && seen(m.m, x, y, z), entry(m.m, x, y, z) != nullptr)
                        << x << "," << y << "," << z;
        expect_round_trip(m);
    }
}

TEST(VxlChange, ChunkCapacityHalvesAtFourTimesTheCount) {
    // A 16 x 16 map (one chunk) whose columns are coloured all the way down.
    Blob blob;
    // The file gives a colour to every voxel, buried or not, and all are stored: 256 * 64 = 16384
    // entries.
    for (int i = 0; i < 256; i++) blob.span(0, 0, 63, 0, cols(0, 63));
    Map m;
    ASSERT_EQ(1, vxl_load(m, 16, 16, 64, blob.bytes.data(), blob.bytes.size()));
    ASSERT_EQ(16384u, m->chunks[0].count);
    EXPECT_EQ(16384u, m->chunks[0].capacity);
    // Goes down layer by layer and leaves out z = 63, which can't be dug. The neighbours of a dug
    // voxel already have entries, so the count drops by exactly one at a time.
    for (int z = 0; z < 63; z++)
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                vxl_dig(m, x, y, z);
                ASSERT_GE(m->chunks[0].capacity, m->chunks[0].count);
            }
    // 63 layers of 256 are gone, which leaves the bottom layer.
    EXPECT_EQ(256u, m->chunks[0].count);
    // An array is halved when its capacity reaches four times the count: 16384 becomes 8192 at
    // 4096 entries, and so on down to 1024, which becomes 512 at 256.
    EXPECT_EQ(512u, m->chunks[0].capacity); // halved at 4096, 2048, 1024, 512 and 256 entries
    EXPECT_TRUE(consistent(m.m));
}

TEST(VxlChange, ShrinkingStopsAtOneEntrySoTheChunkCanGrowAgain) {
    // One column, loaded from empty data: solid all the way, no colours. Each
    // place in it tries to remove the entries of the two buried neighbours; with
    // nothing to remove the array still halves, down to one entry and no further.
    Map m;
    // A non-null pointer with size 0 is data that ends at once, not missing data: the load returns
    // 0 and leaves the column solid without entries.
    ASSERT_EQ(0, vxl_load(m, 1, 1, 64, reinterpret_cast<const uint8_t*>(""), 0));
    // The voxel is solid already and buried, so the placed colour is not kept and the count stays
    // at 0 while the array shrinks.
    for (int i = 0; i < 12; i++) vxl_place(m, 0, 0, 5, 0x123456);
    EXPECT_EQ(0u, m->chunks[0].count);
    EXPECT_EQ(1u, m->chunks[0].capacity);
    // The top layer counts as open to the air above, so this colour is stored although the voxel
    // was solid before.
    vxl_place(m, 0, 0, 0, 0x300);
    // Exposes 19 and 21. In a 1 x 1 map the side neighbours wrap round to the same column, so with
    // the top voxel that makes three entries, and an array of one has to grow.
    vxl_dig(m, 0, 0, 20);
    EXPECT_EQ(0x300u, vxl_color_at(m, 0, 0, 0));
    EXPECT_EQ(VXL_DEFAULT_COLOR, entry(m.m, 0, 0, 21)->color);
    EXPECT_EQ(3u, m->chunks[0].count);
    EXPECT_TRUE(consistent(m.m));
}

// ---- saving ----------------------------------------------------------------------

TEST(VxlSave, WritesTheEncoderOutputInBlocksOf1024Bytes) {
    Map m;
    ASSERT_EQ(1, vxl_load(m, 64, 64, 64, nullptr, 0));
    // x and y repeat every 64 steps while z moves on by 4, so a column gets up to four floating
    // voxels (40, 44, 48 and 52 in the first), each of which adds a span.
    for (int i = 0; i < 200; i++) vxl_place(m, i % 64, (i * 7) % 64, 40 + i % 20, 0x10000 * i);

    struct Record {
        VxlMap* map;
        std::vector<size_t> blocks;
        std::vector<uint8_t> bytes;
        // Starts true and is combined with &=, so one block delivered without the stream being
        // counted is enough to fail the check.
        bool streaming = true;
    } rec{m, {}, {}};
    // The lambda captures nothing, so that it can serve as a plain callback; the record reaches it
    // through the last argument.
    size_t total = vxl_encode(
        m,
        [](const uint8_t* b, size_t n, void* u) {
            auto* r = static_cast<Record*>(u);
            r->blocks.push_back(n);
            r->bytes.insert(r->bytes.end(), b, b + n);
            r->streaming &= r->map->open_streams == 1;
        },
        &rec);
    EXPECT_TRUE(rec.streaming);
    // The count is raised while blocks are delivered and must be back at 0 when the call returns.
    EXPECT_EQ(0, m->open_streams);
    ASSERT_EQ(total, rec.bytes.size());
    // At least three blocks, so that the loop below sees more than one full block before the last.
    ASSERT_GT(rec.blocks.size(), 2u);
    for (size_t i = 0; i + 1 < rec.blocks.size(); i++) ASSERT_EQ(1024u, rec.blocks[i]) << "block " << i;
    // An output that ends exactly on a block boundary must not be followed by an empty block.
    EXPECT_GT(rec.blocks.back(), 0u);
    EXPECT_LE(rec.blocks.back(), 1024u);

    // The process id keeps test runs at the same time from writing to the same file.
    auto path = std::filesystem::temp_directory_path() / ("test_vxl_" + std::to_string(::getpid()) + ".vxl");
    ASSERT_EQ(total, vxl_save(m, path.c_str()));
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator are needed: without them this line would
    // declare a function.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    EXPECT_EQ(rec.bytes, file);
    EXPECT_EQ(0, m->open_streams);

    // A file that can't be opened is reported as 0 bytes written.
    EXPECT_EQ(0u, vxl_save(m, "/nonexistent-directory/map.vxl"));
}

// ---- chunk copies ----------------------------------------------------------------

TEST(VxlChunkCopy, IsASnapshotOfTheBitsAndOneChunk) {
    Map m;
    ASSERT_EQ(1, vxl_load(m, 40, 20, 64, nullptr, 0));
    // The top byte 0xAB is not part of the colour; the copy below returns 0x123456.
    vxl_place(m, 17, 3, 10, 0xAB123456);
    vxl_place(m, 2, 2, 10, 0x222222); // another chunk

    VxlChunkCopy copy{};
    // Takes the position of a column, not of a chunk. (17, 3) selects the chunk with x from 16 to
    // 31 and y from 0 to 15.
    vxl_chunk_copy(m, &copy, 17, 3);
    vxl_dig(m, 17, 3, 10); // the copy does not follow the map
    EXPECT_EQ(40u, copy.width);
    EXPECT_EQ(20u, copy.height);
    EXPECT_EQ(64u, copy.depth);
    // 256 ground voxels and the one placed at z = 10, which was there when the copy was made.
    EXPECT_EQ(257u, copy.count);
    EXPECT_EQ(0x123456u, vxl_chunk_color_at(&copy, 17, 3, 10));
    EXPECT_EQ(VXL_DEFAULT_COLOR, vxl_chunk_color_at(&copy, 18, 3, 63));
    EXPECT_EQ(0u, vxl_chunk_color_at(&copy, 2, 2, 10)) << "outside the copied chunk";
    EXPECT_EQ(0u, vxl_chunk_color_at(&copy, 17, 3, 62)) << "air";
    // Added into the key without a range check, 319 would carry into the x field: 17 * 256 + 319 =
    // 18 * 256 + 63.
    EXPECT_EQ(0u, vxl_chunk_color_at(&copy, 17, 3, 63 + 256)) << "must not alias (18, 3, 63)";
    EXPECT_EQ(1, vxl_chunk_solid_at(&copy, 17, 3, 10));
    EXPECT_EQ(1, vxl_chunk_solid_at(&copy, 2, 2, 10)) << "the whole bit array is copied";
    EXPECT_EQ(0, vxl_chunk_solid_at(&copy, 17, 3, 62));
    for (auto [x, y, z] : {std::array{40u, 0u, 0u}, {0u, 20u, 0u}, {0u, 0u, 64u}, {uint32_t(-1), 0u, 0u}})
        EXPECT_EQ(1, vxl_chunk_solid_at(&copy, x, y, z)) << "outside the map is solid, no wrap";
    vxl_chunk_copy_release(&copy);
    EXPECT_EQ(nullptr, copy.solid_bits);
    EXPECT_EQ(nullptr, copy.items);

    // The sevens mark fields that must not be written. The pointers are null, so there is nothing
    // to release afterwards.
    VxlChunkCopy untouched{7, 7, 7, nullptr, nullptr, 7};
    // 40 and 20 are the first positions outside the map; the copy does not wrap them and leaves
    // the target as it was.
    vxl_chunk_copy(m, &untouched, 40, 0);
    vxl_chunk_copy(m, &untouched, 0, 20);
    EXPECT_EQ(7u, untouched.width);
    EXPECT_EQ(nullptr, untouched.solid_bits);
}

// ---- real maps ---------------------------------------------------------------------

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class VxlRealMap : public ::testing::TestWithParam<const char*> {};

TEST_P(VxlRealMap, SavesAndLoadsBackTheSameStore) {
    std::filesystem::path path = std::filesystem::path(TARNWICK_SHARED_MAPS) / GetParam();
    // The maps are optional: a missing one skips the test and does not fail it.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real maps at " << TARNWICK_SHARED_MAPS;
    std::vector<uint8_t> data = read_file(path);
    Map m;
    ASSERT_EQ(1, vxl_load(m, 512, 512, 64, data.data(), data.size()));
    ASSERT_TRUE(consistent(m.m));
    {
        // The voxel-by-voxel loader, the general one and the 64-deep one with
        // any number of helper threads agree.
        VxlMap reference{};
        // A bare VxlMap and not a Map, because this store is given back with vxl_reference_release
        // and not with vxl_release.
        ASSERT_EQ(1, vxl_reference_load(&reference, 512, 512, 64, data.data(), data.size()));
        // A failed ASSERT in the helper returns from the helper alone, so the release below still
        // runs.
        expect_same_load(m.m, reference);
        vxl_reference_release(&reference);
        Map general;
        ASSERT_EQ(1, vxl_load_general(general, 512, 512, 64, data.data(), data.size()));
        expect_same_load(m.m, general.m);
        for (uint32_t helpers : {0u, 2u}) {
            Map helped;
            ASSERT_EQ(1, vxl_load_helped(helped, 512, 512, 64, data.data(), data.size(), helpers));
            expect_same_load(m.m, helped.m);
        }
    }

    std::vector<uint8_t> saved = encode(m);
    // Walk the saved spans: they must cover the blob exactly, and every colour
    // word ends in 0x7F.
    size_t off = 0, colours = 0, bad = 0;
    for (uint32_t c = 0; c < 512 * 512; c++)
        for (;;) {
            // The header must lie inside the data before its bytes are read; the second check does
            // the same for the colours.
            ASSERT_LE(off + 4, saved.size()) << "column " << c;
            uint8_t n = saved[off], s = saved[off + 1], e = saved[off + 2];
            // An empty run has S = E + 1. Anything larger would make the count negative, and it
            // would turn into a huge size_t.
            ASSERT_LE(s, e + 1) << "column " << c;
            size_t words = n ? n - 1 : e - s + 1;
            ASSERT_LE(off + 4 * (words + 1), saved.size());
            // Counted instead of asserted one by one, so a wrong writer gives a single failure
            // with the total.
            for (size_t i = 0; i < words; i++) bad += saved[off + 4 + 4 * i + 3] != 0x7F;
            colours += words;
            off += 4 * (words + 1);
            if (!n) break;
        }
    EXPECT_EQ(saved.size(), off);
    // Each stored entry must have been written as one colour word, so none was lost and none
    // invented for a buried voxel.
    EXPECT_EQ(total_entries(m.m), colours);
    EXPECT_EQ(0u, bad) << "colour words without 0x7F";

    Map again;
    ASSERT_EQ(1, vxl_load(again, 512, 512, 64, saved.data(), saved.size()));
    expect_same_store(m.m, again.m);
}

// The name generator takes the character at index 4, 'a' for "map-a.vxl". Test names must be
// unique, so a further file needs a different letter or digit there.
INSTANTIATE_TEST_SUITE_P(Maps, VxlRealMap, ::testing::Values("map-a.vxl", "map-b.vxl", "map-c.vxl", "map-d.vxl"),
                         [](const auto& info) { return std::string(1, info.param[4]); });

} // namespace
