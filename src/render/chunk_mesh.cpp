// The meshing jobs: a chunk's snapshot of the map, the per-block and the
// greedy mesher, and the overview tile.
//
// Both meshers read the map as 64-bit columns (bit z set = solid), so a solid
// test is one shift. They are written once over a column source and run on a
// job's small snapshot or on a whole-map copy; both give the same quads.
#include "render/chunk.h"

#include "world/map.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The meshers' loops over columns, faces and corners gain from the heavier
// unrolling and vectorising of -O3: 7 % off a per-block job, 13 % with
// ambient occlusion (map-c, one core). Only what follows is affected.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

std::atomic<int> chunk_copy_mode{CHUNK_COPY_REGION};

namespace {

constexpr uint32_t MAP_W = 512, MAP_H = 512, MAP_D = 64;

// Later snapshots get larger numbers. Taken under the map's read lock, so a
// snapshot made after a change always outnumbers one made before it.
std::atomic<uint64_t> snapshot_tickets{0};

bool map_shape_ok(uint32_t width, uint32_t height, uint32_t depth, const void* bits) {
    return bits && width == MAP_W && height == MAP_H && depth == MAP_D;
}

static_assert(std::endian::native == std::endian::little,
              "a column's two bit words are read as one 64-bit word");

// Column (x, y) of a 512 x 512 x 64 bit array: two consecutive words.
inline uint64_t bit_column(const uint32_t* bits, uint32_t x, uint32_t y) {
    size_t word = 2 * (size_t(x) + size_t(y) * MAP_W);
    return uint64_t(bits[word]) | uint64_t(bits[word + 1]) << 32;
}

// Columns relative to the chunk's corner: lx in -1 .. 16, ly in -9 .. 16.
struct RegionColumns {
    const ChunkSnapshot* s;
    uint64_t operator()(int lx, int ly) const { return s->columns[ly - SNAPSHOT_Y0][lx - SNAPSHOT_X0]; }
};

// The same over a whole-map copy, wrapping x and y around the map.
struct CopyColumns {
    const uint32_t* bits;
    int x0, y0;
    uint64_t operator()(int lx, int ly) const {
        return bit_column(bits, static_cast<uint32_t>(x0 + lx) & (MAP_W - 1),
                          static_cast<uint32_t>(y0 + ly) & (MAP_H - 1));
    }
};

constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) {
    return r | g << 8 | b << 16 | 0xFF000000u;
}

// trunc(channel x k / 8 x a / 4): the face factors are eighths (0.875, 0.625,
// 0.75, 1, 0.5) and the occlusion terms quarters, so integers are exact.
constexpr uint32_t shade(uint32_t r, uint32_t g, uint32_t b, uint32_t k, uint32_t a) {
    uint32_t f = k * a;
    return rgba(r * f / 32, g * f / 32, b * f / 32);
}

// The same on a colour held as three 16-bit lanes (red, green, blue from the
// low end; see rgb_lanes): one multiply scales all three, and a lane cannot
// overflow into the next (255 x 32 < 2^16).
inline uint64_t rgb_lanes(uint32_t r, uint32_t g, uint32_t b) {
    return r | uint64_t{g} << 16 | uint64_t{b} << 32;
}
inline uint32_t shade_lanes(uint64_t lanes, uint32_t k, uint32_t a) {
    const uint64_t p =
        (lanes * (k * a)) >> 5 & 0x000000FF00FF00FFull; // drops what the shift moved between lanes
    return static_cast<uint32_t>((p & 0xFF) | (p >> 8 & 0xFF00) | (p >> 16 & 0xFF0000)) | 0xFF000000u;
}

// Face table of the per-block mesher: the map-frame direction of the face's
// neighbour, its factor in eighths, and the corners as world offsets
// (x, height, world z) of the block's cell.
struct FaceDef {
    int nx, ny, nz;
    uint32_t factor;
    int corner[4][3];
};

constexpr FaceDef FACES[6] = {
    {0, -1, 0, 7, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}}, // -y side
    {0, 1, 0, 5, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},  // +y side
    {-1, 0, 0, 6, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}}, // -x side
    {1, 0, 0, 6, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},  // +x side
    {0, 0, -1, 8, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}}, // top
    {0, 0, 1, 4, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},  // bottom
};

// A block's 3 x 3 x 3 neighbourhood is one 27-bit word: bit (dy+1)*9 + (dx+1)*3 + (dz+1), map frame.
constexpr int nb_bit(int dx, int dy, int dz) {
    return (dy + 1) * 9 + (dx + 1) * 3 + (dz + 1);
}

// The three blocks of the layer in front of a face that touch one of its
// corners: the two sharing an edge with the front block and the diagonal one.
struct CornerBits {
    int side1, side2, corner;
};

constexpr CornerBits corner_bits(const FaceDef& f, int v) {
    // Steps toward the corner along the face's own plane, in the map frame.
    const int sx = f.corner[v][0] ? 1 : -1, sy = f.corner[v][2] ? 1 : -1, sz = f.corner[v][1] ? -1 : 1;
    if (f.nx) return {nb_bit(f.nx, sy, 0), nb_bit(f.nx, 0, sz), nb_bit(f.nx, sy, sz)};
    if (f.ny) return {nb_bit(sx, f.ny, 0), nb_bit(0, f.ny, sz), nb_bit(sx, f.ny, sz)};
    return {nb_bit(sx, 0, f.nz), nb_bit(0, sy, f.nz), nb_bit(sx, sy, f.nz)};
}

// Ambient occlusion in quarters: 1 when both sides are solid, else 4 less one
// per solid block.
constexpr uint32_t occlusion(uint32_t nb, CornerBits c) {
    const uint32_t side1 = nb >> c.side1 & 1, side2 = nb >> c.side2 & 1, corner = nb >> c.corner & 1;
    return 4 - side1 - side2 - (corner | (side1 & side2));
}

// ---------------------------------------------------------------------- sinks

// Where the meshers put their quads. Buckets of a face-grouped mesh: the four
// sides, then the tops by plane from height 64 down to 0, then the bottoms the
// same way.
constexpr int TOP_BUCKETS = 4, BOTTOM_BUCKETS = TOP_BUCKETS + CHUNK_PLANES,
              BUCKETS = BOTTOM_BUCKETS + CHUNK_PLANES;

inline int top_bucket(int plane) { return TOP_BUCKETS + CHUNK_PLANES - 1 - plane; }
inline int bottom_bucket(int plane) { return BOTTOM_BUCKETS + CHUNK_PLANES - 1 - plane; }

// A Tesselator in the meshers' own order.
struct TesselatorSink {
    static constexpr bool BUCKETED = false, IN_ORDER = false;
    Tesselator* t;
    void reserve(uint32_t quads) { tesselator_reserve(t, quads); }
    uint32_t slot(int) { return t->quad_count++; }
    uint8_t* vertices() const { return static_cast<uint8_t*>(t->vertices); }
    uint32_t* colors() const { return t->colors; }
};

void layout_of_buckets(const uint32_t count[BUCKETS], ChunkFaceLayout* layout);
void result_arrange(ChunkMeshResult* result, uint32_t quads);

// A meshing thread's staging buffer: int16 quads in a block of the mesh
// memory, so that while a rebuild keeps every block a worker's buffer is
// taken back with its pages already faulted in, and giving it back costs no
// unmap (which would stop the other workers to flush their address caches).
struct WorkerBuffer {
    Tesselator mesh;
    void* block = nullptr;
    int32_t block_class = 0;
};
// Empties the buffer and makes room for `quads` quads; what it held is lost.
void worker_buffer_reserve(WorkerBuffer* buffer, uint32_t quads);
// Makes room for `quads` quads, keeping the first `kept`.
void worker_buffer_grow(WorkerBuffer* buffer, uint32_t kept, uint32_t quads);

// A worker's buffer cut into one run per bucket, each sized beforehand to a
// bound on the quads it can get, so every quad goes straight to its group.
struct BucketSink {
    static constexpr bool BUCKETED = true, IN_ORDER = false;
    WorkerBuffer* buffer; // kept by the worker from job to job
    uint8_t* vertex_bytes;
    uint32_t* color_words;
    uint32_t first[BUCKETS], next[BUCKETS];
    // Cuts the buffer for at most bound[b] quads in bucket b. The buffer is
    // empty here, so growing it copies nothing.
    void arrange(const uint32_t bound[BUCKETS]) {
        uint32_t at = 0;
        for (int b = 0; b < BUCKETS; b++) {
            first[b] = next[b] = at;
            at += bound[b];
        }
        worker_buffer_reserve(buffer, at);
        vertex_bytes = static_cast<uint8_t*>(buffer->mesh.vertices);
        color_words = buffer->mesh.colors;
    }
    void reserve(uint32_t) {}
    uint32_t slot(int bucket) { return next[bucket]++; }
    uint8_t* vertices() const { return vertex_bytes; }
    uint32_t* colors() const { return color_words; }
};

// A worker's buffer written from its start, for a mesher that makes its quads
// bucket after bucket: the mesh is in its final layout as it is made, and goes
// to the result in two sequential copies. No bound is counted beforehand; the
// buffer grows in the rare case that it fills.
struct OrderedSink {
    static constexpr bool BUCKETED = false, IN_ORDER = true;
    // Where the next quad goes. A mesher copies it for a run of quads and
    // hands it back: kept in registers, it is not reloaded after every quad's
    // stores (which might alias it). Pointers to the next quad's arrays, so a
    // quad costs no address arithmetic.
    struct Cursor {
        uint8_t* vertex_bytes;
        uint32_t* color_words;
        uint8_t* vertex_end; // the end of the buffer's room for vertices
    };
    WorkerBuffer* buffer; // kept by the worker from job to job
    Cursor cursor{};
    uint32_t quads = 0; // handed back so far
    uint32_t count[BUCKETS] = {};
    explicit OrderedSink(WorkerBuffer* b) : buffer(b) {
        worker_buffer_reserve(buffer, 0);
        cursor = cursor_of(buffer, 0);
    }
    static Cursor cursor_of(const WorkerBuffer* b, uint32_t quads) {
        auto* vertices = static_cast<uint8_t*>(b->mesh.vertices);
        return {vertices + size_t(quads) * 24, b->mesh.colors + size_t(quads) * 4,
                vertices + size_t(b->mesh.quad_capacity) * 24};
    }
    uint32_t quads_before(const Cursor& c) const {
        return static_cast<uint32_t>((c.vertex_bytes - static_cast<uint8_t*>(buffer->mesh.vertices)) / 24);
    }
    [[gnu::noinline]] Cursor grown(Cursor c, uint32_t more) {
        const uint32_t kept = quads_before(c);
        worker_buffer_grow(buffer, kept, std::max(2 * buffer->mesh.quad_capacity, kept + more));
        return cursor_of(buffer, kept);
    }
    // Room for `more` quads after c. A mesher asks once for as many as a run
    // of its work can make, so that a quad costs no test.
    void room(Cursor& c, uint32_t more) {
        if (size_t(c.vertex_end - c.vertex_bytes) < size_t(more) * 24) c = grown(c, more);
    }
    // The coordinates come as three words in registers: stored one by one,
    // never read back whole from the stack (which would wait for the stores).
    void put(Cursor& c, uint64_t w0, uint64_t w1, uint64_t w2, uint32_t color) {
        memcpy(c.vertex_bytes, &w0, 8);
        memcpy(c.vertex_bytes + 8, &w1, 8);
        memcpy(c.vertex_bytes + 16, &w2, 8);
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c.color_words), _mm_set1_epi32(static_cast<int>(color)));
#else
        c.color_words[0] = c.color_words[1] = c.color_words[2] = c.color_words[3] = color;
#endif
        c.vertex_bytes += 24;
        c.color_words += 4;
    }
    // The quads put through c since the cursor was taken all go to `bucket`.
    // The buffer may have grown meanwhile, so they are counted in it.
    void hand_back(const Cursor& c, int bucket) {
        const uint32_t now = quads_before(c);
        count[bucket] += now - quads;
        quads = now;
        cursor = c;
    }
    // Into the result's arrays of just the mesh's size.
    void finish(ChunkMeshResult* result) const {
        result_arrange(result, quads);
        layout_of_buckets(count, &result->faces);
        memcpy(result->mesh.vertices, buffer->mesh.vertices, size_t(quads) * 24);
        memcpy(result->mesh.colors, buffer->mesh.colors, size_t(quads) * 16);
    }
};

// ------------------------------------------------------------ per-block mesher

// A quad's 12 int16 coordinates as three 64-bit words of four lanes: a face
// is the block's corner (x, h, y) repeated plus the face's constant offsets.
// Lanes never carry: coordinates stay below 32768.
struct alignas(32) FaceWords {
    uint64_t offset[4]; // the last is padding, for 16-byte loads
};

constexpr FaceWords face_words(const FaceDef& f) {
    FaceWords w{};
    for (int i = 0; i < 12; i++) w.offset[i / 4] |= uint64_t(f.corner[i / 3][i % 3]) << (16 * (i % 4));
    return w;
}

constexpr FaceWords FACE_WORDS[6] = {face_words(FACES[0]), face_words(FACES[1]), face_words(FACES[2]),
                                     face_words(FACES[3]), face_words(FACES[4]), face_words(FACES[5])};

constexpr CornerBits FACE_CORNERS[6][4] = {
#define CORNERS_OF(f)                                                                                        \
    { corner_bits(FACES[f], 0), corner_bits(FACES[f], 1), corner_bits(FACES[f], 2), corner_bits(FACES[f], 3) }
    CORNERS_OF(0), CORNERS_OF(1), CORNERS_OF(2), CORNERS_OF(3), CORNERS_OF(4), CORNERS_OF(5),
#undef CORNERS_OF
};

// The 9 blocks of the layer in front of face f, as a 9-bit index: bit k is
// the block at nb_bit position front_bit(f, k). Side faces take three
// columns' three bits each (z - 1, z, z + 1), tops and bottoms one bit of
// each of the nine columns.
constexpr int front_bit(const FaceDef& f, int k) {
    const int a = k / 3 - 1, b = k % 3 - 1;
    if (f.ny) return nb_bit(a, f.ny, b);
    if (f.nx) return nb_bit(f.nx, a, b);
    return nb_bit(b, a, f.nz);
}

// AO_FACTORS.v[f][index]: the four corners' factor x occlusion of face f in
// front of those blocks, in 256ths (32nds times 8, for face_colors'
// multiply-high), as four 16-bit lanes.
constexpr auto AO_FACTORS = [] {
    struct {
        uint64_t v[6][512];
    } t{};
    for (int f = 0; f < 6; f++)
        for (uint32_t index = 0; index < 512; index++) {
            uint32_t nb = 0;
            for (int k = 0; k < 9; k++) nb |= (index >> k & 1) << front_bit(FACES[f], k);
            for (int v = 0; v < 4; v++)
                t.v[f][index] |= uint64_t{8 * FACES[f].factor * occlusion(nb, FACE_CORNERS[f][v])} << (16 * v);
        }
    return t;
}();

// Three groups of three bits, at bits 0, 9 and 18 of v, side by side as bits
// 0 .. 8: times 2^12 + 2^6 + 1 the groups land on bits 12, 15 and 18, and no
// two of the nine partial products meet.
constexpr uint32_t join_groups(uint32_t v) {
    return ((v & 0x1C0E07u) * 0x1041u) >> 12 & 511;
}

// The index of AO_FACTORS for face f from a block's neighbourhood (nb_bit
// layout). The sides' are three bits at a time; the tops' and bottoms' take
// every third bit, which one multiply gathers for all three rows at once: in
// each row of 9 bits, bits 0, 3 and 6 times 1 + 4 + 16 land on bits 4, 5 and
// 6 without any two partial products meeting. Each face works out only its
// own, so a block pays for the faces it shows.
constexpr uint32_t ao_index(int f, uint32_t nb) {
    switch (f) {
    case 0: return nb & 511;
    case 1: return nb >> 18 & 511;
    case 2: return join_groups(nb);
    case 3: return join_groups(nb >> 6);
    default: return join_groups((nb >> (2 * (f - 4)) & 0x1249249u) * 0x15u >> 4);
    }
}

// Every pattern of the nine blocks in front of a side, top or bottom face,
// with the other eighteen all air or all solid, gives that pattern as its index.
constexpr bool ao_indices_exact() {
    constexpr int (*bit_of[4])(int) = {
        [](int k) { return k / 3 * 9 + k % 3; },     // -x: dx = -1
        [](int k) { return k / 3 * 9 + k % 3 + 6; }, // +x: dx = 1
        [](int k) { return 3 * k; },                 // top: dz = -1
        [](int k) { return 3 * k + 2; },             // bottom: dz = 1
    };
    for (int f = 0; f < 4; f++)
        for (uint32_t pattern = 0; pattern < 512; pattern++)
            for (uint32_t others : {0u, 0x7FFFFFFu}) {
                uint32_t nb = others;
                for (int k = 0; k < 9; k++)
                    nb = (nb & ~(1u << bit_of[f](k))) | (pattern >> k & 1) << bit_of[f](k);
                if (ao_index(2 + f, nb) != pattern) return false;
            }
    return true;
}
static_assert(ao_indices_exact(), "an occlusion index would differ");

// A face's factor in 256ths (no occlusion: 4 quarters) in every 16-bit lane.
struct alignas(16) FaceShade {
    uint16_t lanes[8];
};
constexpr FaceShade face_shade(const FaceDef& f) {
    FaceShade s{};
    for (uint16_t& lane : s.lanes) lane = static_cast<uint16_t>(32 * f.factor);
    return s;
}
constexpr FaceShade FACE_SHADES[6] = {face_shade(FACES[0]), face_shade(FACES[1]), face_shade(FACES[2]),
                                      face_shade(FACES[3]), face_shade(FACES[4]), face_shade(FACES[5])};

// Face f's four corner colours at dst, from the block's colour with sunlight
// (red, green, blue from the low byte) and, with occlusion, its
// neighbourhood (nb_bit layout).
template <bool AO>
[[gnu::always_inline]] inline void face_colors(uint32_t* dst, int f, uint32_t lit, uint32_t nb) {
#if defined(__SSE2__)
    // The colour's lanes as 16-bit integers times 256: a multiply-high by
    // the factors in 256ths and a saturating pack (the values are at most
    // 255) shade them, trunc(channel x factor / 256) exactly.
    const __m128i lanes = _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_cvtsi32_si128(static_cast<int>(lit)));
    if (AO) {
        // The four corners' factors as 16-bit lanes, each spread over a
        // colour's lanes: two multiplies and one pack give all four.
        const uint64_t factors = AO_FACTORS.v[f][ao_index(f, nb)];
        const __m128i corners = _mm_cvtsi64_si128(static_cast<long long>(factors));
        const __m128i pairs = _mm_unpacklo_epi16(corners, corners);
        const __m128i both = _mm_unpacklo_epi64(lanes, lanes);
        const __m128i first = _mm_mulhi_epu16(both, _mm_unpacklo_epi32(pairs, pairs));
        const __m128i second = _mm_mulhi_epu16(both, _mm_unpackhi_epi32(pairs, pairs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         _mm_or_si128(_mm_packus_epi16(first, second), _mm_set1_epi32(int(0xFF000000u))));
    } else {
        const __m128i factor = _mm_load_si128(reinterpret_cast<const __m128i*>(FACE_SHADES[f].lanes));
        const __m128i scaled = _mm_mulhi_epu16(lanes, factor);
        const __m128i color =
            _mm_or_si128(_mm_packus_epi16(scaled, scaled), _mm_cvtsi32_si128(int(0xFF000000u)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi32(color, 0));
    }
#else
    const uint64_t rgb = rgb_lanes(lit & 0xFF, lit >> 8 & 0xFF, lit >> 16 & 0xFF);
    if (AO) {
        const uint64_t factors = AO_FACTORS.v[f][ao_index(f, nb)];
        for (int v = 0; v < 4; v++) dst[v] = shade_lanes(rgb, factors >> (16 * v + 3) & 0x1FFF, 1);
    } else {
        dst[0] = dst[1] = dst[2] = dst[3] = shade_lanes(rgb, FACES[f].factor, 4);
    }
#endif
}

// An overview tile's pixel for the block of entry e seen from above, at map (x, y).
inline uint32_t overview_pixel(const VxlEntry& e, uint32_t x, uint32_t y) {
    // Grid lines every 64 blocks; elsewhere the colour's bytes reversed, in one swap.
    const bool grid = (x & 63) == 0 || (y & 63) == 0;
    return grid ? 0xFFFFFFFFu : __builtin_bswap32(e.color << 8) | 0xFF000000u;
}

// Sunlight per set of solid blocks on the diagonal (bit d - 1: d steps up):
// s = 127 less 20 - 2d for each, and trunc(channel x s / 127) as
// (2 x channel x m) >> 16 with m = ceil(32768 s / 127). The error of m is
// under one part in 32768 of a channel below 256, and c x s / 127 is never
// closer than 1/127 below an integer, so every channel is exact (checked
// below); the empty set gives m = 32768, the channel itself, so an unshaded
// block takes the same path as a shaded one.
struct SunMultipliers {
    uint64_t m[512]; // in each of four 16-bit lanes, ready for a colour's
};
constexpr uint32_t sun_s(uint32_t solid) {
    uint32_t s = 127;
    for (uint32_t d = 1; d <= 9; d++)
        if (solid >> (d - 1) & 1) s -= 20 - 2 * d;
    return s;
}
constexpr uint16_t sun_multiplier(uint32_t s) {
    return static_cast<uint16_t>((32768 * s + 126) / 127);
}
constexpr SunMultipliers sun_multipliers() {
    SunMultipliers t{};
    for (uint32_t solid = 0; solid < 512; solid++)
        t.m[solid] = 0x0001000100010001ull * sun_multiplier(sun_s(solid));
    return t;
}
constexpr SunMultipliers SUN = sun_multipliers();
// Every s that a set of solid blocks gives lies in 37 .. 127.
constexpr bool sun_exact() {
    for (uint32_t s = 1; s <= 127; s++)
        for (uint32_t c = 0; c < 256; c++)
            if ((2 * c * sun_multiplier(s)) >> 16 != c * s / 127) return false;
    return true;
}
static_assert(sun_exact(), "a sunlight multiplier would round a channel differently");

// N 64-bit columns (N a multiple of 4) read across: bit z of each as bits
// 0 .. N - 1, for z below 64. With SSE2 four columns at a time: each column's
// half that holds bit z, in 32-bit lanes, shifted so that the bit is at the
// top of every lane, where one movemask reads four.
template <int N>
struct ColumnBits {
#if defined(__SSE2__)
    __m128i halves[2][N / 4]; // [z >> 5][g]: that half of columns 4g .. 4g + 3
    // Each four are put together in registers: words just stored to memory
    // and read back 16 bytes at a time would wait for the stores to drain.
    void set(const uint64_t (&words)[N]) {
        __m128i pairs[N / 2];
        for (int i = 0; i < N / 2; i++)
            pairs[i] = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(words[2 * i])),
                                          _mm_cvtsi64_si128(static_cast<long long>(words[2 * i + 1])));
        set(pairs);
    }
    // The columns two by two, the first of each pair in the low half.
    void set(const __m128i (&pairs)[N / 2]) {
        for (int g = 0; g < N / 4; g++) {
            const __m128 low = _mm_castsi128_ps(pairs[2 * g]), high = _mm_castsi128_ps(pairs[2 * g + 1]);
            halves[0][g] = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
            halves[1][g] = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
    uint32_t at(uint32_t z) const {
        const __m128i count = _mm_cvtsi32_si128(static_cast<int>(31 - (z & 31)));
        const __m128i* const half = halves[z >> 5 & 1];
        uint32_t bits = 0;
        for (int g = 0; g < N / 4; g++)
            bits |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_sll_epi32(half[g], count))))
                    << (4 * g);
        return bits;
    }
#else
    uint64_t columns[N];
    void set(const uint64_t (&words)[N]) { memcpy(columns, words, sizeof columns); }
    uint32_t at(uint32_t z) const {
        uint32_t bits = 0;
        for (int i = 0; i < N; i++) bits |= static_cast<uint32_t>(columns[i] >> z & 1) << i;
        return bits;
    }
#endif
};

// The 3 x 3 columns around a block's column: bits z - 1, z and z + 1 of each,
// 3 bits apart from the first column on (the nb_bit layout for dz = -1 .. 1);
// above the top is air, below the bottom solid. With SSE2 two columns at a
// time: one shift brings bits z - 1 .. z + 1 of both to their low end, and a
// multiply moves each three to its place.
struct AroundBits {
#if defined(__SSE2__)
    __m128i pairs[5]; // columns 2i and 2i + 1 of [(dy + 1) * 3 + dx + 1], the last alone
    void set(const __m128i (&columns)[5]) {
        for (int i = 0; i < 5; i++) pairs[i] = columns[i];
    }
    uint32_t at(uint32_t z) const {
        // At z = 0 a shift up by one puts air above the top.
        if (z == 0) return gather([](__m128i pair) { return _mm_slli_epi64(pair, 1); });
        const __m128i count = _mm_cvtsi32_si128(static_cast<int>(z - 1));
        const uint32_t bits = gather([count](__m128i pair) { return _mm_srl_epi64(pair, count); });
        // At z = 63 the shift leaves the third bit of each column clear: below the bottom is solid.
        return z == 63 ? bits | 0x4924924u : bits;
    }
    // The low three bits of each column after `shift`, three bits apart.
    template <typename Shift>
    uint32_t gather(Shift shift) const {
        const __m128i three = _mm_set1_epi64x(7);
        __m128i bits = _mm_setzero_si128();
        for (int i = 0; i < 5; i++) {
            const __m128i place = _mm_set_epi64x(int64_t{1} << (6 * i + 3), int64_t{1} << (6 * i));
            bits = _mm_or_si128(bits, _mm_mul_epu32(_mm_and_si128(shift(pairs[i]), three), place));
        }
        bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(1, 0, 3, 2)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(bits));
    }
#else
    uint64_t columns[9];
    void set(const uint64_t (&words)[9]) { memcpy(columns, words, sizeof columns); }
    uint32_t at(uint32_t z) const {
        uint32_t bits = 0;
        if (z - 1 < 62) {
            for (int c = 0; c < 9; c++) bits |= static_cast<uint32_t>(columns[c] >> (z - 1) & 7) << (3 * c);
        } else if (z == 0) {
            for (int c = 0; c < 9; c++) bits |= static_cast<uint32_t>(columns[c] << 1 & 6) << (3 * c);
        } else {
            for (int c = 0; c < 9; c++) bits |= static_cast<uint32_t>(columns[c] >> 62 | 4) << (3 * c);
        }
        return bits;
    }
#endif
};

// The per-block mesher works in two steps. The scan reads the entries once
// and keeps, per entry, the faces that look into air, the block's corner, its
// colour with sunlight and, with occlusion, its neighbourhood. The entries of
// each face group are then picked from the face bits, eight at a time (the
// tops and the bottoms sorted by height), so every group's count is known,
// and the quads are written in one go, group after group, either where they
// end in a job's result or in entry and face order. The scan's arrays take a
// few dozen bytes an entry: a job keeps them in its worker's buffer, which a
// chunk of the store (at most 16 x 16 x 64 entries) never outgrows.
struct SimpleScan {
    uint64_t* corner;  // [entry] the block's corner (x, h, y) as three 16-bit lanes
    uint32_t* lit;     // [entry] colour with sunlight, red, green, blue from the low byte
    uint32_t* around;  // [entry] the 3 x 3 x 3 blocks around it (nb_bit layout), with occlusion
    uint8_t* exposed;  // [entry] bit f: face f of FACES looks into air; zeros up to a multiple of 16
    uint16_t* picked;  // room for the entries of one group
    uint16_t* tops;    // entries with a top face, by height h: top_count[h] from top_first[h]
    uint16_t* bottoms; // the same for bottom faces
    uint32_t side_count[4];
    uint32_t top_first[MAP_D], top_count[MAP_D], bottom_first[MAP_D], bottom_count[MAP_D];
    uint32_t quads;
    int max_height;
};

// Entry indices are 16 bits: a chunk of the store has at most 16 x 16 x 64
// entries, and a longer list (no map makes one) is meshed up to this many.
constexpr uint32_t SCAN_ENTRIES = 65535;

// The entries a scan takes.
uint32_t scan_entries(uint32_t count, int cx, int cz) {
    if (count <= SCAN_ENTRIES) return count;
    log_warn("Chunk %i,%i has %u entries; meshing the first %u", cx, cz, count, SCAN_ENTRIES);
    return SCAN_ENTRIES;
}

// Every array gets room for 16 more entries: the face bits are read, and the
// picked entries written, 16 at a time.
constexpr size_t simple_scan_bytes(uint32_t count) {
    return (size_t(count) + 16) * (sizeof(uint64_t) + 2 * sizeof(uint32_t) + 1 + 3 * sizeof(uint16_t));
}

// Cuts memory (simple_scan_bytes(count), 8-byte aligned) into the scan's arrays.
void simple_scan_place(SimpleScan* scan, uint8_t* memory, uint32_t count) {
    const size_t n = size_t(count) + 16;
    scan->corner = reinterpret_cast<uint64_t*>(memory);
    scan->lit = reinterpret_cast<uint32_t*>(scan->corner + n);
    scan->around = scan->lit + n;
    scan->picked = reinterpret_cast<uint16_t*>(scan->around + n);
    scan->tops = scan->picked + n;
    scan->bottoms = scan->tops + n;
    scan->exposed = reinterpret_cast<uint8_t*>(scan->bottoms + n);
    memset(scan->exposed + count, 0, 16);
}

// How many of the entries show each side face, and the faces of every entry
// together (counted from the face bits after the scan rather than entry by
// entry in it): with SSE2 16 entries at a time, each face's bits summed by
// one psadbw. The face bits are zero from count up to the next multiple of 16.
uint32_t count_faces(const uint8_t* exposed, uint32_t count, uint32_t side_count[4]) {
#if defined(__SSE2__)
    __m128i sums[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    __m128i any = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(1);
    for (uint32_t i = 0; i < count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(exposed + i));
        any = _mm_or_si128(any, bytes);
        for (int f = 0; f < 4; f++)
            sums[f] = _mm_add_epi64(
                sums[f], _mm_sad_epu8(_mm_and_si128(_mm_srli_epi16(bytes, f), ones), _mm_setzero_si128()));
    }
    for (int f = 0; f < 4; f++)
        side_count[f] = static_cast<uint32_t>(_mm_cvtsi128_si32(sums[f]) +
                                              _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums[f], sums[f])));
    any = _mm_or_si128(any, _mm_srli_si128(any, 8));
    any = _mm_or_si128(any, _mm_srli_si128(any, 4));
    any = _mm_or_si128(any, _mm_srli_si128(any, 2));
    any = _mm_or_si128(any, _mm_srli_si128(any, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(any)) & 0xFF;
#else
    uint32_t all_faces = 0;
    for (int f = 0; f < 4; f++) side_count[f] = 0;
    for (uint32_t i = 0; i < count; i++) {
        all_faces |= exposed[i];
        for (int f = 0; f < 4; f++) side_count[f] += exposed[i] >> f & 1;
    }
    return all_faces;
#endif
}

// BIT_PLACES.at[m]: the places of the set bits of byte m, lowest first, one
// byte each; BIT_PLACES.count[m] how many.
constexpr auto BIT_PLACES = [] {
    struct {
        uint64_t at[256];
        uint8_t count[256];
    } t{};
    for (uint32_t m = 0; m < 256; m++)
        for (uint32_t b = 0; b < 8; b++)
            if (m >> b & 1) t.at[m] |= uint64_t{b} << (8 * t.count[m]++);
    return t;
}();

// The entries whose face f looks into air, in entry order, into picked;
// returns how many. Without a branch per entry: 16 face bits are read at
// once, and each 8 of them give their entries' indices from one table word
// (the indices past the last kept one are written over by the next).
template <int F>
uint32_t pick_faces(const SimpleScan& scan, uint32_t count, uint16_t* picked) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i += 16) {
#if defined(__SSE2__)
        // Bit F of each byte moved to its top bit, where one movemask reads it.
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scan.exposed + i));
        const uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7 - F)));
#else
        uint32_t mask = 0;
        for (int k = 0; k < 16; k++) mask |= (scan.exposed[i + k] >> F & 1u) << k;
#endif
        for (uint32_t half = 0; half < 2; half++) {
            const uint32_t m = mask >> (8 * half) & 0xFF;
            const auto base = static_cast<uint16_t>(i + 8 * half);
#if defined(__SSE2__)
            const __m128i places = _mm_unpacklo_epi8(
                _mm_cvtsi64_si128(static_cast<long long>(BIT_PLACES.at[m])), _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(picked + n),
                             _mm_add_epi16(places, _mm_set1_epi16(static_cast<short>(base))));
#else
            for (int k = 0; k < 8; k++)
                picked[n + k] = static_cast<uint16_t>(base + (BIT_PLACES.at[m] >> (8 * k) & 0xFF));
#endif
            n += BIT_PLACES.count[m];
        }
    }
    return n;
}

// The entries with a top (F = 4) or bottom face (F = 5) into sorted, by
// height from the highest block down (the corner's height lane, 63 - z) and
// in entry order within each: at_h[h] of them from first[h]. Returns how
// many. all_faces: the faces of every entry together.
template <int F>
uint32_t sort_by_height(const SimpleScan* scan, uint32_t count, uint32_t all_faces, uint16_t* sorted,
                        uint32_t first[MAP_D], uint32_t at_h[MAP_D]) {
    for (uint32_t h = 0; h < MAP_D; h++) first[h] = at_h[h] = 0;
    if (!(all_faces >> F & 1)) return 0;
    const uint32_t n = pick_faces<F>(*scan, count, scan->picked);
    const uint16_t* const picked = scan->picked;
    const uint64_t* const corner = scan->corner;
    for (uint32_t j = 0; j < n; j++) at_h[corner[picked[j]] >> 16 & 63]++;
    uint32_t next[MAP_D];
    for (uint32_t h = MAP_D, at = 0; h-- > 0;) {
        first[h] = next[h] = at;
        at += at_h[h];
    }
    for (uint32_t j = 0; j < n; j++) sorted[next[corner[picked[j]] >> 16 & 63]++] = picked[j];
    return n;
}

// The columns near one column (lx, ly) of the chunk, by their offsets from
// it: through the column source, or in a snapshot at fixed distances from
// that column's word.
template <typename Columns>
struct NearColumns {
    const Columns& column;
    int lx, ly;
    NearColumns(const Columns& c, int x, int y) : column(c), lx(x), ly(y) {}
    uint64_t operator()(int dx, int dy) const { return column(lx + dx, ly + dy); }
#if defined(__SSE2__)
    // Two of them in one register, the first in the low half.
    __m128i pair(int dx0, int dy0, int dx1, int dy1) const {
        return _mm_set_epi64x(static_cast<long long>((*this)(dx1, dy1)), static_cast<long long>((*this)(dx0, dy0)));
    }
    // One of them in the low half of a register.
    __m128i one(int dx, int dy) const { return _mm_cvtsi64_si128(static_cast<long long>((*this)(dx, dy))); }
#endif
};
template <>
struct NearColumns<RegionColumns> {
    const uint64_t* at;
    NearColumns(const RegionColumns& c, int lx, int ly)
        : at(&c.s->columns[ly - SNAPSHOT_Y0][lx - SNAPSHOT_X0]) {}
    uint64_t operator()(int dx, int dy) const { return at[dy * SNAPSHOT_W + dx]; }
#if defined(__SSE2__)
    // Loaded straight into the register: one load for two columns side by side.
    __m128i pair(int dx0, int dy0, int dx1, int dy1) const {
        const uint64_t* first = at + dy0 * SNAPSHOT_W + dx0;
        if (dy1 == dy0 && dx1 == dx0 + 1) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + dy1 * SNAPSHOT_W + dx1)));
    }
    __m128i one(int dx, int dy) const {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + dy * SNAPSHOT_W + dx));
    }
#endif
};

// What the scan reads of one column of the chunk, loaded when the entries
// reach it (they run column by column): bit f of bits.at(z) tells whether
// face f of the block at z looks into air, bit 6 + d - 1 whether the block d
// steps up the sunlight diagonal is solid (one read gives both); with
// ambient occlusion the 3 x 3 columns around it.
struct ScanColumn {
    static constexpr int SHADOW = 6; // the first sunlight bit
    ColumnBits<16> bits;
    AroundBits around;
    uint64_t corner; // the column's x and y lanes of a block's corner

    template <bool AO, typename Columns>
    void load(const Columns& column, int lx, int ly, uint32_t x, uint32_t y) {
        corner = uint64_t{x} | uint64_t{y} << 32;
        const NearColumns<Columns> near(column, lx, ly);
#if defined(__SSE2__)
        // The words of the portable path below, made two at a time.
        const __m128i all = _mm_set1_epi32(-1), high_half = _mm_set_epi64x(-1, 0);
        // The diagonal's pair d, d + 1: both shifted by d, the second once more by adding it to itself.
        auto diagonal = [&](int d) {
            const __m128i shifted = _mm_sll_epi64(near.pair(0, -d, 0, -d - 1), _mm_cvtsi32_si128(d));
            return _mm_add_epi64(shifted, _mm_and_si128(shifted, high_half));
        };
        const __m128i self = near.one(0, 0);
        const __m128i vertical = _mm_unpacklo_epi64(
            _mm_slli_epi64(self, 1), _mm_or_si128(_mm_srli_epi64(self, 1), _mm_set_epi64x(0, INT64_MIN)));
        bits.set({_mm_xor_si128(near.pair(0, -1, 0, 1), all), _mm_xor_si128(near.pair(-1, 0, 1, 0), all),
                  _mm_xor_si128(vertical, all), diagonal(1), diagonal(3), diagonal(5), diagonal(7),
                  _mm_slli_epi64(near.one(0, -9), 9)});
        if (AO)
            around.set({near.pair(-1, -1, 0, -1), near.pair(1, -1, -1, 0), near.pair(0, 0, 1, 0),
                        near.pair(-1, 1, 0, 1), near.one(1, 1)});
#else
        const uint64_t self = near(0, 0);
        // Nothing shades from above the top: the diagonal's shifts drop it.
        bits.set({~near(0, -1), ~near(0, 1), ~near(-1, 0), ~near(1, 0),
                  ~(self << 1),                      // above z = 0 is air
                  ~(self >> 1 | uint64_t{1} << 63),  // below z = 63 is solid
                  near(0, -1) << 1, near(0, -2) << 2, near(0, -3) << 3, near(0, -4) << 4, near(0, -5) << 5,
                  near(0, -6) << 6, near(0, -7) << 7, near(0, -8) << 8, near(0, -9) << 9, 0});
        if (AO)
            around.set({near(-1, -1), near(0, -1), near(1, -1), near(-1, 0), near(0, 0), near(1, 0),
                        near(-1, 1), near(0, 1), near(1, 1)}); // [(dy + 1) * 3 + dx + 1]
#endif
    }

    // Sunlight from the -y side at 45 degrees: blocks on the diagonal up
    // toward -y shade this one, nearer ones more (18, 16, .. 2 of 127).
    // Whether a block is shaded varies from block to block, so every block
    // takes the multiply (an unshaded one by one): a branch would miss.
    static uint32_t lit(uint32_t color, uint32_t solid) {
        const uint32_t plain = __builtin_bswap32(color) >> 8; // red, green, blue from the low byte
#if defined(__SSE2__)
        __m128i lanes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(plain)), _mm_setzero_si128());
        lanes = _mm_add_epi16(lanes, lanes);
        const __m128i scaled =
            _mm_mulhi_epu16(lanes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&SUN.m[solid])));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(scaled, scaled)));
#else
        const uint32_t m = SUN.m[solid] & 0xFFFF;
        return ((plain & 0xFF) * 2 * m >> 16) | ((plain >> 8 & 0xFF) * 2 * m >> 16) << 8 |
               ((plain >> 16 & 0xFF) * 2 * m >> 16) << 16;
#endif
    }
};

// The scan. With a tile, also writes the overview pixel of every column it
// reaches: the first entry of a column is its top block (pixels of columns
// without entries are left as they are).
template <bool AO, typename Columns>
void simple_scan(const Columns& columns, const VxlEntry* entries, uint32_t count, int cx, int cz,
                 SimpleScan* scan, uint32_t* tile) {
    const int x0 = cx * CHUNK_SIZE, y0 = cz * CHUNK_SIZE;
    const Columns column = columns; // a copy in registers, not read again after every byte stored
    // The arrays are held here too: the byte stores into exposed could alias
    // the scan's own fields, which would be read again after each.
    uint64_t* const corner_of = scan->corner;
    uint32_t* const lit_of = scan->lit;
    uint32_t* const around_of = scan->around;
    uint8_t* const exposed = scan->exposed;
    ScanColumn at{};
    uint32_t current = ~0u;
    int top = 64;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t key = entries[i].key;
        if (key >> 8 != current) {
            const uint32_t x = key >> 8 & 0xFFF, y = key >> 20;
            const int lx = static_cast<int>(x) - x0, ly = static_cast<int>(y) - y0;
            // The store keeps a chunk's entries inside it; anything else is ignored.
            if (lx < 0 || lx >= CHUNK_SIZE || ly < 0 || ly >= CHUNK_SIZE) {
                exposed[i] = 0;
                continue;
            }
            current = key >> 8;
            at.load<AO>(column, lx, ly, x, y);
            if (tile) tile[ly * CHUNK_SIZE + lx] = overview_pixel(entries[i], x, y); // the column's first
        }
        const uint32_t z = key & 0xFF;
        const uint32_t bits = z < MAP_D ? at.bits.at(z) : 0;
        const uint32_t faces = bits & 63;
        exposed[i] = static_cast<uint8_t>(faces);
        if (!faces) continue;
        top = std::min(top, static_cast<int>(z));
        corner_of[i] = at.corner | uint64_t{63 - z} << 16;
        lit_of[i] = ScanColumn::lit(entries[i].color, bits >> ScanColumn::SHADOW);
        if (AO) around_of[i] = at.around.at(z);
    }
    const uint32_t all_faces = count_faces(exposed, count, scan->side_count);
    uint32_t quads = scan->side_count[0] + scan->side_count[1] + scan->side_count[2] + scan->side_count[3];
    quads += sort_by_height<4>(scan, count, all_faces, scan->tops, scan->top_first, scan->top_count);
    quads += sort_by_height<5>(scan, count, all_faces, scan->bottoms, scan->bottom_first, scan->bottom_count);
    scan->quads = quads;
    scan->max_height = top == 64 ? 1 : 64 - top;
}

// The scan's groups as buckets: a top lies on the plane above its block, a
// bottom on its own.
void simple_buckets(const SimpleScan& scan, uint32_t count[BUCKETS]) {
    for (int b = 0; b < BUCKETS; b++) count[b] = 0;
    for (int f = 0; f < 4; f++) count[f] = scan.side_count[f];
    for (int h = 0; h < static_cast<int>(MAP_D); h++) {
        count[top_bucket(h + 1)] = scan.top_count[h];
        count[bottom_bucket(h)] = scan.bottom_count[h];
    }
}

// Face f of the block with the given corner: its 12 int16 coordinates at
// dst, the corner's three lanes in the quad's order (x h y x, h y x h,
// y x h y) plus the face's offsets.
[[gnu::always_inline]] inline void face_coords(uint8_t* dst, int f, uint64_t corner) {
#if defined(__SSE2__)
    const __m128i lanes = _mm_cvtsi64_si128(static_cast<long long>(corner));
    const __m128i low = _mm_unpacklo_epi64(_mm_shufflelo_epi16(lanes, _MM_SHUFFLE(0, 2, 1, 0)),
                                           _mm_shufflelo_epi16(lanes, _MM_SHUFFLE(1, 0, 2, 1)));
    const __m128i high = _mm_shufflelo_epi16(lanes, _MM_SHUFFLE(2, 1, 0, 2));
    const __m128i* offset = reinterpret_cast<const __m128i*>(FACE_WORDS[f].offset);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_add_epi16(low, _mm_load_si128(offset)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_add_epi16(high, _mm_loadl_epi64(offset + 1)));
#else
    const uint64_t words[3] = {(corner | corner << 48) + FACE_WORDS[f].offset[0],
                               (corner >> 16 | corner << 32) + FACE_WORDS[f].offset[1],
                               (corner >> 32 | corner << 16) + FACE_WORDS[f].offset[2]};
    memcpy(dst, words, 24);
#endif
}

// Where the quads of a job go: its result's block, last written a rebuild
// ago, whose lines come from memory. Stored there one by one, each line would
// be read before it is written; the quads are made in a small window instead
// (in the worker's buffer, after the scan), which stays in the second-level
// cache, and each full window goes out in one copy per array (long copies
// write whole lines without reading them).
struct QuadStream {
    static constexpr uint32_t WINDOW = 2048; // quads: 48 KiB of coordinates, 32 KiB of colours
    static constexpr size_t BYTES = WINDOW * 40;
    uint8_t* vertices;
    uint32_t* colors;
    uint8_t* window_vertices;
    uint32_t* window_colors;
    uint32_t held = 0;
    QuadStream(uint8_t* window, uint8_t* to_vertices, uint32_t* to_colors)
        : vertices(to_vertices), colors(to_colors), window_vertices(window),
          window_colors(reinterpret_cast<uint32_t*>(window + WINDOW * 24)) {}
    void flush() {
        memcpy(vertices, window_vertices, size_t(held) * 24);
        memcpy(colors, window_colors, size_t(held) * 16);
        vertices += size_t(held) * 24;
        colors += size_t(held) * 4;
        held = 0;
    }
};

// Face f of the listed entries, one after the other, in runs that fit what
// is left of the window, so the loop tests no bound per quad.
// What the loop needs is held in registers: the quads' stores may alias
// anything, so fields read through a reference would be read again each time.
template <bool AO, int F>
void write_faces(const SimpleScan& scan, const uint16_t* list, uint32_t n, QuadStream& out) {
    const uint64_t* const corner = scan.corner;
    const uint32_t* const lit = scan.lit;
    const uint32_t* const around = scan.around;
    while (n) {
        const uint32_t run = std::min(n, QuadStream::WINDOW - out.held);
        uint8_t* vertices = out.window_vertices + size_t(out.held) * 24;
        uint32_t* colors = out.window_colors + size_t(out.held) * 4;
#pragma GCC unroll 2
        for (const uint16_t* const end = list + run; list != end; list++) {
            const uint32_t i = *list;
            face_coords(vertices, F, corner[i]);
            face_colors<AO>(colors, F, lit[i], AO ? around[i] : 0);
            vertices += 24;
            colors += 4;
        }
        n -= run;
        out.held += run;
        if (out.held == QuadStream::WINDOW) out.flush();
    }
}

template <bool AO, int F>
void write_side(const SimpleScan& scan, uint32_t count, QuadStream& out) {
    pick_faces<F>(scan, count, scan.picked);
    write_faces<AO, F>(scan, scan.picked, scan.side_count[F], out);
}

// The quads grouped by face: the four sides, the tops from the highest plane
// down, then the bottoms the same way; in entry order within each.
template <bool AO>
void simple_write_groups(const SimpleScan& scan, uint32_t count, uint8_t* window, uint8_t* vertices,
                         uint32_t* colors) {
    QuadStream out(window, vertices, colors);
    write_side<AO, 0>(scan, count, out);
    write_side<AO, 1>(scan, count, out);
    write_side<AO, 2>(scan, count, out);
    write_side<AO, 3>(scan, count, out);
    for (uint32_t h = MAP_D; h-- > 0;)
        write_faces<AO, 4>(scan, scan.tops + scan.top_first[h], scan.top_count[h], out);
    for (uint32_t h = MAP_D; h-- > 0;)
        write_faces<AO, 5>(scan, scan.bottoms + scan.bottom_first[h], scan.bottom_count[h], out);
    out.flush();
}

// The quads in entry order, each entry's in face order.
template <bool AO>
void simple_write_entries(const SimpleScan& scan, uint32_t count, uint8_t* vertices, uint32_t* colors) {
    for (uint32_t i = 0; i < count; i++) {
        for (uint32_t faces = scan.exposed[i]; faces; faces &= faces - 1) {
            const int f = __builtin_ctz(faces);
            face_coords(vertices, f, scan.corner[i]);
            face_colors<AO>(colors, f, scan.lit[i], AO ? scan.around[i] : 0);
            vertices += 24;
            colors += 4;
        }
    }
}

// Into a Tesselator, after what it holds, in entry and face order.
template <bool AO, typename Columns>
int mesh_simple(const Columns& column, const VxlEntry* entries, uint32_t count, int cx, int cz,
                TesselatorSink& sink, uint32_t* tile) {
    count = scan_entries(count, cx, cz);
    thread_local std::vector<uint64_t> memory;
    memory.resize(simple_scan_bytes(count) / sizeof(uint64_t) + 1);
    SimpleScan scan;
    simple_scan_place(&scan, reinterpret_cast<uint8_t*>(memory.data()), count);
    simple_scan<AO>(column, entries, count, cx, cz, &scan, tile);
    Tesselator* t = sink.t;
    tesselator_reserve(t, scan.quads);
    simple_write_entries<AO>(scan, count, static_cast<uint8_t*>(t->vertices) + size_t(t->quad_count) * 24,
                             t->colors + size_t(t->quad_count) * 4);
    t->quad_count += scan.quads;
    return scan.max_height;
}

// --------------------------------------------------------------- greedy mesher
//
// The merges compare colours only through links: bit masks, per column, of
// the cells whose colour equals a neighbour's (below, toward +x, toward +y),
// made once per chunk four cells at a time. Equality is transitive, so a run
// of one colour is a run of set links, and a row or a column joins a quad
// after a few ANDs instead of a colour read per cell.

// std::popcount is a library call where the baseline instruction set has no
// population count.
inline uint32_t bit_count(uint64_t v) {
    v -= v >> 1 & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + (v >> 2 & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32_t>((v * 0x0101010101010101ull) >> 56);
}

enum GreedyFace { FACE_NEG_Y, FACE_POS_Y, FACE_NEG_X, FACE_POS_X, FACE_TOP, FACE_BOTTOM };

constexpr int COLUMN_CELLS = 64;

struct GreedyInput {
    uint64_t faces[6][CHUNK_SIZE][CHUNK_SIZE]; // [face][ly][lx]: bit z takes part in the face
    // Column (lx, ly) at (ly * 16 + lx) * 64, bit z at + z: red, green and
    // blue from the low byte, as a quad takes them; 0 where there is no
    // entry. The last column's links read the 4 words past it, never used.
    alignas(16) uint32_t colors[CHUNK_SIZE * CHUNK_SIZE * COLUMN_CELLS + 4];
    // Links, [ly][lx], bit z: the cell's colour equals that of cell z + 1 of
    // the column (same_below), of (lx + 1, ly) (same_x) or of (lx, ly + 1)
    // (same_y). Made only where the cell takes part in a face: the merges
    // read a link only between two cells that do.
    uint64_t same_below[CHUNK_SIZE][CHUNK_SIZE];
    uint64_t same_x[CHUNK_SIZE][CHUNK_SIZE];
    uint64_t same_y[CHUNK_SIZE][CHUNK_SIZE];
    // Pass C by layer, [z][lx]: four rows of 16 bits, bit ly of each: the
    // cell takes part in the top face, in the bottom face; its same_x link,
    // its same_y link (where it takes part in either).
    uint64_t rows[64][CHUNK_SIZE];
    uint64_t layers_used[2]; // bit z: layer z has a top (0) or bottom face (1)
    uint32_t bound[BUCKETS]; // at most one quad per face of a cell, for a bucketed sink
};

inline const uint32_t* column_colors(const GreedyInput* in, int lx, int ly) {
    return in->colors + (ly * CHUNK_SIZE + lx) * COLUMN_CELLS;
}

// The face masks of every column, and the highest solid cell (64: none).
// BOUND: also counts the sides' quads into in->bound.
template <bool BOUND, typename Columns>
int greedy_faces(const Columns& column, GreedyInput* in) {
    int top_z = 64;
    for (int ly = 0; ly < CHUNK_SIZE; ly++) {
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            const uint64_t c = column(lx, ly);
            if (c) top_z = std::min(top_z, __builtin_ctzll(c));
            in->faces[FACE_NEG_Y][ly][lx] = c & ~column(lx, ly - 1);
            in->faces[FACE_POS_Y][ly][lx] = c & ~column(lx, ly + 1);
            in->faces[FACE_NEG_X][ly][lx] = c & ~column(lx - 1, ly);
            in->faces[FACE_POS_X][ly][lx] = c & ~column(lx + 1, ly);
            in->faces[FACE_TOP][ly][lx] = c & ~(c << 1);                        // above z = 0 is air
            in->faces[FACE_BOTTOM][ly][lx] = c & ~(c >> 1 | uint64_t{1} << 63); // below z = 63 is solid
            if constexpr (BOUND)
                for (int f = 0; f < TOP_BUCKETS; f++) in->bound[f] += bit_count(in->faces[f][ly][lx]);
        }
    }
    return top_z;
}

// The same from a snapshot, two columns at a time with SSE2: its rows are
// the chunk's columns side by side with their neighbours at fixed distances,
// and the highest solid cell is the lowest set bit of all columns together.
// (A snapshot's quads go to a sink that needs no bound.)
#if defined(__SSE2__)
template <bool BOUND>
    requires(!BOUND)
int greedy_faces(const RegionColumns& column, GreedyInput* in) {
    const __m128i bottom_solid = _mm_set1_epi64x(static_cast<long long>(uint64_t{1} << 63));
    __m128i solid = _mm_setzero_si128();
    auto load = [](const uint64_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto store = [](uint64_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    for (int ly = 0; ly < CHUNK_SIZE; ly++) {
        const uint64_t* row = column.s->columns[ly - SNAPSHOT_Y0] - SNAPSHOT_X0; // row[lx] is (lx, ly)
        for (int lx = 0; lx < CHUNK_SIZE; lx += 2) {
            const __m128i c = load(row + lx);
            solid = _mm_or_si128(solid, c);
            store(&in->faces[FACE_NEG_Y][ly][lx], _mm_andnot_si128(load(row + lx - SNAPSHOT_W), c));
            store(&in->faces[FACE_POS_Y][ly][lx], _mm_andnot_si128(load(row + lx + SNAPSHOT_W), c));
            store(&in->faces[FACE_NEG_X][ly][lx], _mm_andnot_si128(load(row + lx - 1), c));
            store(&in->faces[FACE_POS_X][ly][lx], _mm_andnot_si128(load(row + lx + 1), c));
            store(&in->faces[FACE_TOP][ly][lx], _mm_andnot_si128(_mm_slli_epi64(c, 1), c));
            store(&in->faces[FACE_BOTTOM][ly][lx],
                  _mm_andnot_si128(_mm_or_si128(_mm_srli_epi64(c, 1), bottom_solid), c));
        }
    }
    uint64_t lanes[2];
    store(lanes, solid);
    const uint64_t any = lanes[0] | lanes[1];
    return any ? __builtin_ctzll(any) : 64;
}
#endif

// Writes the entries' colours into the columns (all 0 on entry: greedy_finish
// or greedy_clear clears what this writes), and with a tile (all 0 on entry)
// the overview pixel of every column with an entry. From the last entry to
// the first, so that a cell's or a column's first entry is written last:
// the column's pixel is its first entry's, as chunk_overview_tile makes it,
// without a test of what was drawn.
void greedy_colors(const VxlEntry* entries, uint32_t count, int cx, int cz, GreedyInput* in, uint32_t* tile) {
    // Key bits of the chunk's x >> 4 and y >> 4.
    const uint32_t chunk_bits = 0xFF0FF000u, chunk_key = uint32_t(cz) << 24 | uint32_t(cx) << 12;
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t key = entries[i].key;
        if ((key & chunk_bits) != chunk_key) continue;
        // (ly * 16 + lx) * 64 + z, with ly and lx the low bits of y and x.
        const uint32_t at = (key >> 10 & 0x3C00) | (key >> 2 & 0x3C0) | (key & 0x3F);
        const uint32_t rgb = __builtin_bswap32(entries[i].color << 8); // the colour's bytes reversed
        if (tile) tile[at / COLUMN_CELLS] = rgb | 0xFF000000u;
        if ((key & 0xC0) == 0) in->colors[at] = rgb; // z < 64
    }
    if (tile) {
        // overview_pixel's white grid lines (x or y a multiple of 64) over the
        // pixels written, which are never 0 (alpha 255): once per line, not a
        // test per entry.
        for (int k = 0; k < CHUNK_SIZE; k++) {
            if (cx % 4 == 0) tile[k * CHUNK_SIZE] = tile[k * CHUNK_SIZE] ? 0xFFFFFFFFu : 0;
            if (cz % 4 == 0) tile[k] = tile[k] ? 0xFFFFFFFFu : 0;
        }
    }
}

// A column's links (see GreedyInput).
struct GreedyLinks {
    uint64_t below = 0, x = 0, y = 0;
};

// Adds the links of cells z .. z + 3 of a column whose colours start at c;
// dx and dy step to the +x and +y neighbour's cell (0 at the chunk's edge,
// where the links are all set and cleared afterwards).
#if defined(__SSE2__)
inline void link_cells(const uint32_t* c, size_t dx, size_t dy, int z, GreedyLinks* links) {
    auto same = [](__m128i a, __m128i b) {
        return uint64_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))));
    };
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
    links->below |= same(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 1))) << z;
    links->x |= same(v, _mm_load_si128(reinterpret_cast<const __m128i*>(c + dx))) << z;
    links->y |= same(v, _mm_load_si128(reinterpret_cast<const __m128i*>(c + dy))) << z;
}
#else
inline void link_cells(const uint32_t* c, size_t dx, size_t dy, int z, GreedyLinks* links) {
    for (int i = 0; i < 4; i++) {
        links->below |= uint64_t{c[i] == c[i + 1]} << (z + i);
        links->x |= uint64_t{c[i] == c[i + dx]} << (z + i);
        links->y |= uint64_t{c[i] == c[i + dy]} << (z + i);
    }
}
#endif

enum { ROW_TOPS = 0, ROW_BOTTOMS = 16, ROW_SAME_X = 32, ROW_SAME_Y = 48 };

// A column's links, four cells at a time wherever one of the four takes part
// in a face (the rest stay 0).
inline GreedyLinks column_links(const GreedyInput* in, int lx, int ly, uint64_t exposed) {
    // One bit, at 4k, for each group of four cells with a face.
    uint64_t groups = exposed | exposed >> 1;
    groups = (groups | groups >> 2) & 0x1111111111111111ull;
    const size_t dx = lx < CHUNK_SIZE - 1 ? COLUMN_CELLS : 0;
    const size_t dy = ly < CHUNK_SIZE - 1 ? CHUNK_SIZE * COLUMN_CELLS : 0;
    const uint32_t* colors = column_colors(in, lx, ly);
    GreedyLinks links;
    for (; groups; groups &= groups - 1) {
        const int z = __builtin_ctzll(groups);
        link_cells(colors + z, dx, dy, z, &links);
    }
    links.below &= ~(uint64_t{1} << 63);
    if (!dx) links.x = 0;
    if (!dy) links.y = 0;
    return links;
}

// Every column's links, and pass C's masks by layer: one word written per
// cell with a top or a bottom face. BOUND: also counts the tops' and
// bottoms' quads into in->bound.
template <bool BOUND>
void greedy_links(GreedyInput* in) {
    memset(in->rows, 0, sizeof in->rows);
    in->layers_used[0] = in->layers_used[1] = 0;
    for (int ly = 0; ly < CHUNK_SIZE; ly++) {
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            const uint64_t tops = in->faces[FACE_TOP][ly][lx], bottoms = in->faces[FACE_BOTTOM][ly][lx];
            uint64_t exposed = tops | bottoms;
            for (int f = 0; f < TOP_BUCKETS; f++) exposed |= in->faces[f][ly][lx];
            const GreedyLinks links = column_links(in, lx, ly, exposed);
            in->same_below[ly][lx] = links.below;
            in->same_x[ly][lx] = links.x;
            in->same_y[ly][lx] = links.y;
            in->layers_used[0] |= tops;
            in->layers_used[1] |= bottoms;
            for (uint64_t b = tops | bottoms; b; b &= b - 1) {
                const int z = __builtin_ctzll(b);
                const uint64_t cell = (tops >> z & 1) << ROW_TOPS | (bottoms >> z & 1) << ROW_BOTTOMS |
                                      (links.x >> z & 1) << ROW_SAME_X | (links.y >> z & 1) << ROW_SAME_Y;
                in->rows[z][lx] |= cell << ly;
            }
            if constexpr (BOUND) {
                for (uint64_t b = tops; b; b &= b - 1) in->bound[top_bucket(64 - __builtin_ctzll(b))]++;
                for (uint64_t b = bottoms; b; b &= b - 1) in->bound[bottom_bucket(63 - __builtin_ctzll(b))]++;
            }
        }
    }
}

// Reads the chunk into *in; returns max_height. BOUND: also counts in->bound.
template <bool BOUND, typename Columns>
int greedy_prepare(const Columns& column, const VxlEntry* entries, uint32_t count, int cx, int cz,
                   GreedyInput* in, uint32_t* tile) {
    if constexpr (BOUND)
        for (uint32_t& b : in->bound) b = 0;
    const int top_z = greedy_faces<BOUND>(column, in);
    greedy_colors(entries, count, cx, cz, in, tile);
    greedy_links<BOUND>(in);
    return top_z == 64 ? 1 : 64 - top_z;
}

// Leaves the colours all 0 again for the next chunk: clearing all 64 KiB at
// cache speed costs less than finding the cells written, entry by entry.
void greedy_finish(GreedyInput* in) { memset(in->colors, 0, sizeof in->colors); }

// The same by clearing only the cells the entries wrote: the whole 64 KiB
// would push the job's other data out of the first-level cache. An entry
// outside the chunk clears some cell of it, which is then 0 all the same.
void greedy_clear(GreedyInput* in, const VxlEntry* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t key = entries[i].key;
        in->colors[((key >> 20 & 15) * CHUNK_SIZE + (key >> 8 & 15)) * COLUMN_CELLS + (key & 63)] = 0;
    }
}

// A merged quad's corners as offsets from its first cell's corner (x, h, y),
// in the world frame: a constant part and parts per cell of its first extent
// w and its second n. Each is the single-block face of that direction with
// the unit extents replaced.
struct QuadShape {
    int base[4][3], per_w[4][3], per_n[4][3];
};

constexpr QuadShape QUAD_SHAPES[6] = {
    // -y: (x,h,y) (x,h+n,y) (x+w,h+n,y) (x+w,h,y)
    {{}, {{}, {}, {1, 0, 0}, {1, 0, 0}}, {{}, {0, 1, 0}, {0, 1, 0}, {}}},
    // +y: (x,h,y+1) (x+w,h,y+1) (x+w,h+n,y+1) (x,h+n,y+1)
    {{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
     {{}, {1, 0, 0}, {1, 0, 0}, {}},
     {{}, {}, {0, 1, 0}, {0, 1, 0}}},
    // -x: (x,h,y) (x,h,y+w) (x,h+n,y+w) (x,h+n,y)
    {{}, {{}, {0, 0, 1}, {0, 0, 1}, {}}, {{}, {}, {0, 1, 0}, {0, 1, 0}}},
    // +x: (x+1,h,y) (x+1,h+n,y) (x+1,h+n,y+w) (x+1,h,y+w)
    {{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}},
     {{}, {}, {0, 0, 1}, {0, 0, 1}},
     {{}, {0, 1, 0}, {0, 1, 0}, {}}},
    // top of layer h: (x,h+1,y) (x,h+1,y+n) (x+w,h+1,y+n) (x+w,h+1,y)
    {{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}},
     {{}, {}, {1, 0, 0}, {1, 0, 0}},
     {{}, {0, 0, 1}, {0, 0, 1}, {}}},
    // bottom of layer h: (x,h,y) (x+w,h,y) (x+w,h,y+n) (x,h,y+n)
    {{}, {{}, {1, 0, 0}, {1, 0, 0}, {}}, {{}, {}, {0, 0, 1}, {0, 0, 1}}},
};

// Face factors in eighths.
constexpr uint32_t GREEDY_FACTORS[6] = {7, 5, 6, 6, 8, 4};

// trunc(channel x k / 8) of a colour held as a quad takes it (red in the low
// byte): red and blue scale together in 16-bit lanes and green alone, and
// the whole and the half factors need no multiply.
template <GreedyFace F>
constexpr uint32_t greedy_shade(uint32_t rgb) {
    constexpr uint32_t k = GREEDY_FACTORS[F];
    if constexpr (k == 8) return rgb | 0xFF000000u;
    if constexpr (k == 4) return (rgb >> 1 & 0x7F7F7Fu) | 0xFF000000u;
    return ((rgb & 0xFF00FFu) * k >> 3 & 0xFF00FFu) | ((rgb & 0xFF00u) * k >> 3 & 0xFF00u) | 0xFF000000u;
}

// Every channel value, in every channel at once, shades as shade() does.
template <GreedyFace F>
constexpr bool greedy_shade_exact() {
    for (uint32_t v = 0; v < 256; v++)
        for (uint32_t rgb : {v, v << 8, v << 16, v * 0x10101u})
            if (greedy_shade<F>(rgb) != shade(rgb & 0xFF, rgb >> 8 & 0xFF, rgb >> 16, GREEDY_FACTORS[F], 4))
                return false;
    return true;
}
static_assert(greedy_shade_exact<FACE_NEG_Y>() && greedy_shade_exact<FACE_POS_Y>() &&
                  greedy_shade_exact<FACE_NEG_X>() && greedy_shade_exact<FACE_POS_X>() &&
                  greedy_shade_exact<FACE_TOP>() && greedy_shade_exact<FACE_BOTTOM>(),
              "a face's shade would round a channel differently");

// A shape's three parts as the quad's three words of four int16 lanes each.
struct QuadWords {
    uint64_t base[3], per_w[3], per_n[3];
};

constexpr QuadWords quad_words(const QuadShape& s) {
    QuadWords q{};
    for (int i = 0; i < 12; i++) {
        const int shift = 16 * (i % 4);
        q.base[i / 4] |= uint64_t(s.base[i / 3][i % 3]) << shift;
        q.per_w[i / 4] |= uint64_t(s.per_w[i / 3][i % 3]) << shift;
        q.per_n[i / 4] |= uint64_t(s.per_n[i / 3][i % 3]) << shift;
    }
    return q;
}

constexpr QuadWords QUAD_WORDS[6] = {quad_words(QUAD_SHAPES[0]), quad_words(QUAD_SHAPES[1]),
                                     quad_words(QUAD_SHAPES[2]), quad_words(QUAD_SHAPES[3]),
                                     quad_words(QUAD_SHAPES[4]), quad_words(QUAD_SHAPES[5])};

// Where a pass puts the quads of one bucket. A sink that takes them in order
// is written through a copy of its cursor, handed back at the end.
template <typename Sink, bool = Sink::IN_ORDER>
struct QuadWriter {
    Sink& sink;
    int bucket;
    QuadWriter(Sink& s, int b) : sink(s), bucket(b) {}
    void add(uint64_t w0, uint64_t w1, uint64_t w2, uint32_t color) {
        sink.reserve(1);
        const uint32_t q = sink.slot(bucket);
        const uint64_t words[3] = {w0, w1, w2};
        memcpy(sink.vertices() + size_t(q) * 24, words, 24);
        uint32_t* colors = sink.colors() + size_t(q) * 4;
        colors[0] = colors[1] = colors[2] = colors[3] = color;
    }
    void room(uint32_t) {} // each quad makes its own
    void done() {}
};

template <typename Sink>
struct QuadWriter<Sink, true> {
    Sink& sink;
    typename Sink::Cursor cursor;
    int bucket;
    QuadWriter(Sink& s, int b) : sink(s), cursor(s.cursor), bucket(b) {}
    void add(uint64_t w0, uint64_t w1, uint64_t w2, uint32_t color) { sink.put(cursor, w0, w1, w2, color); }
    void room(uint32_t more) { sink.room(cursor, more); }
    void done() { sink.hand_back(cursor, bucket); }
};

// The quads of face F whose first cells lie in one column of a slice or one
// row of a layer, as words that add: each lane is the corner's x, h or y plus
// a constant, so a quad's words are those of the column's or row's origin
// plus its own step along it and its extents times the shape's parts, with
// no lane carrying into the next (coordinates stay below 32768).
template <GreedyFace F>
struct QuadOrigin {
    uint64_t w0, w1, w2;
    QuadOrigin(int x, int h, int y) {
        constexpr QuadWords q = QUAD_WORDS[F];
        const uint64_t p = uint64_t(uint16_t(x)) | uint64_t(uint16_t(h)) << 16 | uint64_t(uint16_t(y)) << 32;
        w0 = (p | p << 48) + q.base[0];
        w1 = (p >> 16 | p << 32) + q.base[1];
        w2 = (p >> 32 | p << 16) + q.base[2];
    }
    // The quad d cells toward +x or +y from the origin and u cells up, w
    // cells along its first extent and n along its second: x sits in lanes 0
    // and 3 of w0, 2 of w1 and 1 of w2; h in 1, 0 and 3, and 2; y in 2, 1,
    // and 0 and 3.
    template <typename Writer>
    void along_x(Writer& out, uint64_t d, uint64_t u, uint64_t w, uint64_t n, uint32_t color) const {
        put(out, (d | d << 48) + (u << 16), (d << 32) + (u | u << 48), (d << 16) + (u << 32), w, n, color);
    }
    template <typename Writer>
    void along_y(Writer& out, uint64_t d, uint64_t u, uint64_t w, uint64_t n, uint32_t color) const {
        put(out, (d << 32) + (u << 16), (d << 16) + (u | u << 48), (d | d << 48) + (u << 32), w, n, color);
    }
    template <typename Writer>
    void put(Writer& out, uint64_t s0, uint64_t s1, uint64_t s2, uint64_t w, uint64_t n,
             uint32_t color) const {
        constexpr QuadWords q = QUAD_WORDS[F];
        out.add(w0 + s0 + w * q.per_w[0] + n * q.per_n[0], w1 + s1 + w * q.per_w[1] + n * q.per_n[1],
                w2 + s2 + w * q.per_w[2] + n * q.per_n[2], color);
    }
};

// Bit a of the result: column a of the slice or layer has a cell left. With
// SSE2 four columns are compared at a time and one movemask reads all 16.
#if defined(__SSE2__)
inline uint32_t columns_left(const __m128i (&empty)[4]) {
    const __m128i bytes =
        _mm_packs_epi16(_mm_packs_epi32(empty[0], empty[1]), _mm_packs_epi32(empty[2], empty[3]));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(bytes)) & 0xFFFF;
}
inline uint32_t columns_left(const uint64_t* free) {
    __m128i empty[4];
    for (int k = 0; k < 4; k++) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(free + 4 * k)));
        const __m128 b =
            _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(free + 4 * k + 2)));
        // The low and the high halves of four columns.
        const __m128i low = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i high = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        empty[k] = _mm_cmpeq_epi32(_mm_or_si128(low, high), _mm_setzero_si128());
    }
    return columns_left(empty);
}
inline uint32_t columns_left(const uint32_t* free) {
    __m128i empty[4];
    for (int k = 0; k < 4; k++)
        empty[k] = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(free + 4 * k)),
                                   _mm_setzero_si128());
    return columns_left(empty);
}
#else
template <typename T>
inline uint32_t columns_left(const T* free) {
    uint32_t left = 0;
    for (int a = 0; a < CHUNK_SIZE; a++) left |= uint32_t{free[a] != 0} << a;
    return left;
}
#endif

// Passes A and B, one face F: faces on vertical planes. The slice is a map y
// (A) or a map x (B); a runs along the other horizontal axis. At each cell,
// from the bottom up, a run grows upward first, then along a one whole column
// at a time. Each direction's quads go to a bucket of their own, so each is
// done alone, in the same order as if they were interleaved. One loop makes
// every quad of a slice, whichever column it starts in: a loop per column
// would end at a different count in each, a branch mispredicted about once a
// column.
template <bool slice_is_y, GreedyFace F, typename Sink>
void greedy_vertical_face(const GreedyInput* in, int x0, int y0, Sink& sink) {
    QuadWriter<Sink> out(sink, F);
    for (int slice = 0; slice < CHUNK_SIZE; slice++) {
        // Bit z: the cell takes part in the face and no quad covers it yet
        // (none past the chunk's edge); its links upward and to the next cell
        // along a.
        uint64_t free[CHUNK_SIZE + 1];
        for (int a = 0; a < CHUNK_SIZE; a++)
            free[a] = slice_is_y ? in->faces[F][slice][a] : in->faces[F][a][slice];
        free[CHUNK_SIZE] = 0;
        auto same = [&](int a) { return slice_is_y ? in->same_below[slice][a] : in->same_below[a][slice]; };
        auto next = [&](int a) { return slice_is_y ? in->same_x[slice][a] : in->same_y[a][slice]; };
        const QuadOrigin<F> origin(slice_is_y ? x0 : x0 + slice, 0, slice_is_y ? y0 + slice : y0);
        const uint32_t* colors = slice_is_y ? column_colors(in, 0, slice) : column_colors(in, slice, 0);
        out.room(CHUNK_SIZE * COLUMN_CELLS); // a quad per cell at most
        // Columns in order: a quad covers cells of its own column and later ones.
        for (uint32_t left = columns_left(free); left;) {
            const int a = __builtin_ctz(left);
            // z from 63 up to 0: every quad covers the highest cell left.
            const int z = 63 - __builtin_clzll(free[a]);
            // Upward while the next cell is free and has the colour of the
            // one below it.
            const uint64_t stops = ~(free[a] & same(a)) & ((uint64_t{1} << z) - 1);
            const int z_top = stops ? 64 - __builtin_clzll(stops) : 0;
            const uint64_t run = ((uint64_t{2} << z) - 1) & ~((uint64_t{1} << z_top) - 1);
            // A column joins when the run's cells are free there and each has
            // the colour of its neighbour in the column before, which has the
            // run's colour.
            int w = 1;
            while ((free[a + w] & next(a + w - 1) & run) == run) w++;
            for (int i = a; i < a + w; i++) {
                free[i] &= ~run;
                left &= ~(uint32_t{free[i] == 0} << i);
            }
            const uint32_t color = colors[(slice_is_y ? 1 : CHUNK_SIZE) * COLUMN_CELLS * a + z];
            if (slice_is_y)
                origin.along_x(out, uint64_t(a), uint64_t(63 - z), uint64_t(w), uint64_t(z - z_top + 1),
                               greedy_shade<F>(color));
            else
                origin.along_y(out, uint64_t(a), uint64_t(63 - z), uint64_t(w), uint64_t(z - z_top + 1),
                               greedy_shade<F>(color));
        }
    }
    out.done();
}

template <typename Sink>
void greedy_vertical(const GreedyInput* in, int x0, int y0, Sink& sink) {
    greedy_vertical_face<true, FACE_NEG_Y>(in, x0, y0, sink);
    greedy_vertical_face<true, FACE_POS_Y>(in, x0, y0, sink);
    greedy_vertical_face<false, FACE_NEG_X>(in, x0, y0, sink);
    greedy_vertical_face<false, FACE_POS_X>(in, x0, y0, sink);
}

// Pass C, one layer: the top or bottom faces F of height h; at each cell, x
// outer and y inner, a run grows toward +x first, then toward +y.
template <GreedyFace F, typename Sink>
void greedy_layer(const GreedyInput* in, int x0, int y0, Sink& sink, int h) {
    const int z = 63 - h;
    QuadWriter<Sink> out(sink, F == FACE_TOP ? top_bucket(h + 1) : bottom_bucket(h));
    // free[lx]: bit ly where the cell takes part in face F and no quad covers
    // it yet (none past the chunk's edge).
    uint32_t free[CHUNK_SIZE + 1], same_x[CHUNK_SIZE], same_y[CHUNK_SIZE];
    free[CHUNK_SIZE] = 0;
    for (int lx = 0; lx < CHUNK_SIZE; lx++) {
        const uint64_t row = in->rows[z][lx];
        free[lx] = row >> (F == FACE_TOP ? ROW_TOPS : ROW_BOTTOMS) & 0xFFFF;
        same_x[lx] = row >> ROW_SAME_X & 0xFFFF;
        same_y[lx] = row >> ROW_SAME_Y;
    }
    out.room(CHUNK_SIZE * CHUNK_SIZE); // a quad per cell at most
    for (uint32_t left = columns_left(free); left;) {
        const int lx = __builtin_ctz(left);
        const QuadOrigin<F> origin(x0 + lx, h, y0);
        const uint32_t* colors = column_colors(in, lx, 0) + z;
        // A column none of whose cells joins the next column's or the one
        // toward +y (most of them where colours vary) is one quad per cell.
        const uint32_t joins = free[lx + 1] & same_x[lx], ups = free[lx] >> 1 & same_y[lx];
        if (!(free[lx] & (joins | ups))) {
            for (uint32_t b = free[lx]; b; b &= b - 1) {
                const int ly = __builtin_ctz(b);
                const uint32_t color = colors[ly * CHUNK_SIZE * COLUMN_CELLS];
                origin.along_y(out, uint64_t(ly), 0, 1, 1, greedy_shade<F>(color));
            }
            free[lx] = 0;
            left &= left - 1;
            continue;
        }
        // ly from 0 up: every quad covers the lowest cell left.
        const int ly = __builtin_ctz(free[lx]);
        const uint32_t bit = 1u << ly;
        // Rows of the quad's columns where every cell is free and has the
        // colour of the one toward -x.
        uint32_t rows = free[lx];
        int w = 1;
        while (free[lx + w] & same_x[lx + w - 1] & bit) {
            rows &= free[lx + w] & same_x[lx + w - 1];
            w++;
        }
        // A row joins when, beside that, its first cell has the colour of the
        // one toward -y.
        rows &= same_y[lx] << 1;
        const int n = 1 + __builtin_ctz(~(rows >> (ly + 1)));
        const uint32_t run = ((uint32_t{1} << n) - 1) << ly;
        for (int i = lx; i < lx + w; i++) {
            free[i] &= ~run;
            left &= ~(uint32_t{free[i] == 0} << i);
        }
        origin.along_y(out, uint64_t(ly), 0, uint64_t(w), uint64_t(n),
                       greedy_shade<F>(colors[ly * CHUNK_SIZE * COLUMN_CELLS]));
    }
    out.done();
}

// Pass C: top and bottom faces, one height layer at a time. Layers do not
// meet, nor do a layer's tops and bottoms, so the order they are done in
// changes no quad: a sink that takes its buckets in order gets all tops from
// the highest plane down, then the bottoms the same way.
template <typename Sink>
void greedy_horizontal(const GreedyInput* in, int x0, int y0, Sink& sink) {
    const uint64_t tops = in->layers_used[0], bottoms = in->layers_used[1];
    if constexpr (Sink::IN_ORDER) {
        for (uint64_t b = tops; b; b &= b - 1)
            greedy_layer<FACE_TOP>(in, x0, y0, sink, 63 - __builtin_ctzll(b));
        for (uint64_t b = bottoms; b; b &= b - 1)
            greedy_layer<FACE_BOTTOM>(in, x0, y0, sink, 63 - __builtin_ctzll(b));
    } else {
        for (int h = 0; h < 64; h++) {
            if (tops >> (63 - h) & 1) greedy_layer<FACE_TOP>(in, x0, y0, sink, h);
            if (bottoms >> (63 - h) & 1) greedy_layer<FACE_BOTTOM>(in, x0, y0, sink, h);
        }
    }
}

template <typename Columns, typename Sink>
int mesh_greedy(const Columns& column, const VxlEntry* entries, uint32_t count, int cx, int cz, Sink& sink,
                uint32_t* tile = nullptr) {
    // 91 KiB: kept off the worker's stack, one per thread.
    thread_local std::unique_ptr<GreedyInput, decltype(&free)> holder(
        static_cast<GreedyInput*>(calloc(1, sizeof(GreedyInput))), &free);
    GreedyInput* in = holder.get();
    if (!in) log_out_of_memory("chunk_mesh_greedy", __LINE__);
    const int max_height = greedy_prepare<Sink::BUCKETED>(column, entries, count, cx, cz, in, tile);
    if constexpr (Sink::BUCKETED) sink.arrange(in->bound);
    const int x0 = cx * CHUNK_SIZE, y0 = cz * CHUNK_SIZE;
    greedy_vertical(in, x0, y0, sink);
    greedy_horizontal(in, x0, y0, sink);
    if constexpr (Sink::BUCKETED)
        greedy_finish(in);
    else
        greedy_clear(in, entries, count);
    return max_height;
}

bool copy_usable(const VxlChunkCopy* copy) {
    return copy && map_shape_ok(copy->width, copy->height, copy->depth, copy->solid_bits);
}

} // namespace

// ------------------------------------------------------------------ snapshots

void chunk_snapshot_from(ChunkSnapshot* s, const VxlMap* map, int cx, int cz) {
    s->cx = cx;
    s->cz = cz;
    s->entries.clear();
    if (!map || !map_shape_ok(map->width, map->height, map->depth, map->solid_bits) || cx < 0 || cz < 0 ||
        cx >= CHUNKS_PER_SIDE || cz >= CHUNKS_PER_SIDE) {
        memset(s->columns, 0, sizeof s->columns); // no map: an empty chunk
        return;
    }
    const int x0 = cx * CHUNK_SIZE + SNAPSHOT_X0, y0 = cz * CHUNK_SIZE + SNAPSHOT_Y0;
    const bool wraps = x0 < 0 || x0 + SNAPSHOT_W > static_cast<int>(MAP_W);
    for (int row = 0; row < SNAPSHOT_H; row++) {
        const uint32_t y = static_cast<uint32_t>(y0 + row) & (MAP_H - 1);
        if (!wraps) {
            // A row's columns lie side by side in the bit array, 64 bits each.
            memcpy(s->columns[row], map->solid_bits + 2 * (size_t(x0) + size_t(y) * MAP_W),
                   sizeof s->columns[row]);
            continue;
        }
        for (int col = 0; col < SNAPSHOT_W; col++)
            s->columns[row][col] =
                bit_column(map->solid_bits, static_cast<uint32_t>(x0 + col) & (MAP_W - 1), y);
    }
    const VxlChunk& chunk = map->chunks[cz * CHUNKS_PER_SIDE + cx];
    s->entries.assign(chunk.items, chunk.items + chunk.count);
}

uint64_t chunk_snapshot_ticket_now() {
    return snapshot_tickets.load();
}

void chunk_snapshot_take(ChunkSnapshot* s, int cx, int cz) {
    std::shared_lock lock(map_lock);
    chunk_snapshot_from(s, &map_vxl, cx, cz);
    s->ticket = ++snapshot_tickets;
}

// -------------------------------------------------------------------- meshers

namespace {

// Greedy meshing leaves the tile alone.
template <typename Columns, typename Sink>
int mesh_with(const Columns& columns, const VxlEntry* entries, uint32_t count, int cx, int cz, bool greedy,
              bool ao, Sink& sink, uint32_t* tile) {
    if (greedy) return mesh_greedy(columns, entries, count, cx, cz, sink);
    return ao ? mesh_simple<true>(columns, entries, count, cx, cz, sink, tile)
              : mesh_simple<false>(columns, entries, count, cx, cz, sink, tile);
}

template <typename Sink>
int mesh_snapshot(const ChunkSnapshot* s, bool greedy, bool ao, Sink& sink, uint32_t* tile) {
    const uint32_t count = static_cast<uint32_t>(s->entries.size());
    return mesh_with(RegionColumns{s}, s->entries.data(), count, s->cx, s->cz, greedy, ao, sink, tile);
}

template <typename Sink>
int mesh_copy(const VxlChunkCopy* copy, int cx, int cz, bool greedy, bool ao, Sink& sink, uint32_t* tile) {
    if (!copy_usable(copy)) return 1;
    CopyColumns columns{copy->solid_bits, cx * CHUNK_SIZE, cz * CHUNK_SIZE};
    return mesh_with(columns, copy->items, copy->count, cx, cz, greedy, ao, sink, tile);
}

} // namespace

int chunk_mesh_simple(const ChunkSnapshot* s, Tesselator* t, bool ambient_occlusion,
                      uint32_t* overview_tile) {
    TesselatorSink sink{t};
    return mesh_snapshot(s, false, ambient_occlusion, sink, overview_tile);
}

int chunk_mesh_greedy(const ChunkSnapshot* s, Tesselator* t) {
    TesselatorSink sink{t};
    return mesh_snapshot(s, true, false, sink, nullptr);
}

int chunk_mesh_simple(const VxlChunkCopy* copy, int cx, int cz, Tesselator* t, bool ambient_occlusion,
                      uint32_t* overview_tile) {
    TesselatorSink sink{t};
    return mesh_copy(copy, cx, cz, false, ambient_occlusion, sink, overview_tile);
}

int chunk_mesh_greedy(const VxlChunkCopy* copy, int cx, int cz, Tesselator* t) {
    TesselatorSink sink{t};
    return mesh_copy(copy, cx, cz, true, false, sink, nullptr);
}

// ------------------------------------------------------------- overview tiles

void chunk_overview_tile(const VxlEntry* entries, uint32_t count, int cx, int cz, uint32_t* tile) {
    // One slot past the tile takes the writes of entries outside the chunk.
    uint32_t pixels[CHUNK_TILE_PIXELS + 1] = {};
    const uint32_t x0 = static_cast<uint32_t>(cx * CHUNK_SIZE), y0 = static_cast<uint32_t>(cz * CHUNK_SIZE);
    // From the last entry to the first: entries run down each column (z grows
    // downward), so the last one written for a column is the block seen from
    // above. Every entry is written, without a branch on where a column begins.
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t key = entries[i].key;
        const uint32_t x = key >> 8 & 0xFFF, y = key >> 20, lx = x - x0, ly = y - y0;
        const uint32_t slot = lx < CHUNK_SIZE && ly < CHUNK_SIZE ? ly * CHUNK_SIZE + lx : CHUNK_TILE_PIXELS;
        pixels[slot] = overview_pixel(entries[i], x, y);
    }
    memcpy(tile, pixels, CHUNK_TILE_PIXELS * sizeof(uint32_t));
}

// ---------------------------------------------------------------- face groups

namespace {

// The normal of the first corner, (v1 - v0) x (v2 - v1), in the world frame:
// the meshers' quads lie in one axis plane each, so one component is not zero.
inline ChunkFace quad_face(const int16_t* coords) {
    const int ax = coords[3] - coords[0], ay = coords[4] - coords[1], az = coords[5] - coords[2];
    const int bx = coords[6] - coords[3], by = coords[7] - coords[4], bz = coords[8] - coords[5];
    const int nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    const int mx = std::abs(nx), my = std::abs(ny), mz = std::abs(nz);
    if (my >= mx && my >= mz) return ny < 0 ? CHUNK_FACE_BOTTOM : CHUNK_FACE_TOP;
    if (mx >= mz) return nx < 0 ? CHUNK_FACE_NEG_X : CHUNK_FACE_POS_X;
    return nz < 0 ? CHUNK_FACE_NEG_Y : CHUNK_FACE_POS_Y;
}

} // namespace

ChunkFace chunk_quad_face(const int16_t coords[12]) { return quad_face(coords); }

namespace {

int face_bucket(ChunkFace face, const int16_t* coords) {
    if (face < CHUNK_FACE_TOP) return face;
    const int plane = std::clamp<int>(coords[1], 0, CHUNK_PLANES - 1);
    return face == CHUNK_FACE_TOP ? top_bucket(plane) : bottom_bucket(plane);
}

void layout_of_buckets(const uint32_t count[BUCKETS], ChunkFaceLayout* layout) {
    *layout = ChunkFaceLayout{};
    for (int b = 0; b < BUCKETS; b++)
        layout->face_quads[b < TOP_BUCKETS      ? b
                           : b < BOTTOM_BUCKETS ? CHUNK_FACE_TOP
                                                : CHUNK_FACE_BOTTOM] += count[b];
    // Running sums from the highest plane down.
    uint32_t over = 0, from = 0;
    for (int k = CHUNK_PLANES - 1; k >= 0; k--) {
        layout->tops_over[k] = over;
        over += count[top_bucket(k)];
        from += count[bottom_bucket(k)];
        layout->bottoms_from[k] = from;
    }
}

// The bucket runs of a sink's buffer, one after the other, into the result's
// arrays of just their size.
void copy_buckets(const BucketSink& sink, ChunkMeshResult* result) {
    uint32_t count[BUCKETS], n = 0;
    for (int b = 0; b < BUCKETS; b++) n += count[b] = sink.next[b] - sink.first[b];
    result_arrange(result, n);
    layout_of_buckets(count, &result->faces);
    auto* vertices = static_cast<uint8_t*>(result->mesh.vertices);
    uint32_t at = 0;
    for (int b = 0; b < BUCKETS; b++) {
        if (!count[b]) continue;
        const size_t from = sink.first[b];
        memcpy(vertices + size_t(at) * 24, sink.vertex_bytes + from * 24, size_t(count[b]) * 24);
        memcpy(result->mesh.colors + size_t(at) * 4, sink.color_words + from * 4, size_t(count[b]) * 16);
        at += count[b];
    }
}

} // namespace

void chunk_mesh_group_faces(const Tesselator* src, Tesselator* dst, ChunkFaceLayout* layout) {
    const uint32_t n = src->quad_count;
    const auto* coords = static_cast<const int16_t*>(src->vertices);
    // The bucket of every quad is found once; 1 byte a quad, kept per thread.
    thread_local std::vector<uint8_t> buckets;
    buckets.resize(n);
    uint32_t count[BUCKETS] = {};
    for (uint32_t q = 0; q < n; q++) {
        const int16_t* quad = coords + size_t(q) * 12;
        count[buckets[q] = static_cast<uint8_t>(face_bucket(quad_face(quad), quad))]++;
    }
    layout_of_buckets(count, layout);

    tesselator_create_sized(dst, 0, TESSELATOR_INT16, n);
    uint32_t next[BUCKETS];
    for (uint32_t b = 0, at = 0; b < BUCKETS; b++) {
        next[b] = at;
        at += count[b];
    }
    auto* out = static_cast<int16_t*>(dst->vertices);
    for (uint32_t q = 0; q < n; q++) {
        const uint32_t to = next[buckets[q]]++;
        memcpy(out + size_t(to) * 12, coords + size_t(q) * 12, 24);
        memcpy(dst->colors + size_t(to) * 4, src->colors + size_t(q) * 4, 16);
    }
    dst->quad_count = n;
}

int chunk_draw_ranges(const ChunkFaceLayout* layout, int cx, int cz, float shift_x, float shift_z,
                      float eye_x, float eye_y, float eye_z, uint32_t out[][2]) {
    uint32_t start[CHUNK_FACES + 1] = {};
    for (int f = 0; f < CHUNK_FACES; f++) start[f + 1] = start[f] + layout->face_quads[f];
    int n = 0;
    auto add = [&](uint32_t first, uint32_t end) {
        if (end <= first) return;
        if (n > 0 && out[n - 1][0] + out[n - 1][1] == 4 * first) {
            out[n - 1][1] += 4 * (end - first);
            return;
        }
        out[n][0] = 4 * first;
        out[n][1] = 4 * (end - first);
        n++;
    };
    if (!std::isfinite(eye_x) || !std::isfinite(eye_y) || !std::isfinite(eye_z)) {
        add(0, start[CHUNK_FACES]);
        return n;
    }
    // Side faces lie on planes within the chunk's 16 blocks; a face shows its
    // front only to an eye strictly in front of its plane.
    const float x0 = shift_x + static_cast<float>(cx * CHUNK_SIZE);
    const float z0 = shift_z + static_cast<float>(cz * CHUNK_SIZE);
    const bool sides[4] = {eye_z<z0 + CHUNK_SIZE - 1, eye_z> z0 + 1,
                           eye_x<x0 + CHUNK_SIZE - 1, eye_x> x0 + 1};
    for (int f = 0; f < 4; f++)
        if (sides[f]) add(start[f], start[f + 1]);
    // Tops below the eye end their group and bottoms above it begin the next.
    const float top_k = std::clamp(std::ceil(eye_y) - 1.0f, -1.0f, static_cast<float>(CHUNK_PLANES - 1));
    const float bottom_k = std::clamp(std::floor(eye_y) + 1.0f, 0.0f, static_cast<float>(CHUNK_PLANES));
    const int kt = static_cast<int>(top_k), kb = static_cast<int>(bottom_k);
    const uint32_t hidden_tops = kt < 0 ? layout->face_quads[CHUNK_FACE_TOP] : layout->tops_over[kt];
    const uint32_t shown_bottoms = kb >= CHUNK_PLANES ? 0 : layout->bottoms_from[kb];
    add(start[CHUNK_FACE_TOP] + hidden_tops, start[CHUNK_FACE_BOTTOM] + shown_bottoms);
    return n;
}

// ---------------------------------------------------------------- mesh memory

namespace {

// Four sizes per doubling from 16 KiB, so a block is at most a fifth larger
// than what it holds. The largest chunk mesh (six faces of all 16 x 16 x 64
// cells) takes under 4 MiB, well inside the classes.
constexpr int MEMORY_CLASSES = 64;
constexpr size_t class_bytes(int c) { return (size_t(4 + c % 4) << (c / 4)) << 12; }
static_assert(class_bytes(MEMORY_CLASSES - 1) > CHUNK_TILE_PIXELS * 4 + size_t{16 * 16 * 64 * 6} * 40);

int class_for(size_t bytes) {
    int c = 0;
    while (class_bytes(c) < bytes) c++;
    return c;
}

// Blocks are pages of their own rather than heap memory: the workers' heaps
// would keep freed meshes resident for the rest of the run (the system only
// takes back the main heap's free memory), and a block is reused whole.
struct MeshMemory {
    std::mutex mutex;
    std::vector<void*> unused[MEMORY_CLASSES];
    size_t unused_bytes = 0;
    bool rebuilding = false;
};
// Workers may still hand blocks over while the process exits.
MeshMemory& mesh_memory = *new MeshMemory;
std::atomic<int> worker_buffers_held{0};

void* block_take(int c) {
    {
        std::lock_guard lock(mesh_memory.mutex);
        std::vector<void*>& unused = mesh_memory.unused[c];
        if (!unused.empty()) {
            void* block = unused.back();
            unused.pop_back();
            mesh_memory.unused_bytes -= class_bytes(c);
            return block;
        }
    }
    void* block = mmap(nullptr, class_bytes(c), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) log_out_of_memory("tesselator_create", __LINE__); // the mesh a job makes
    return block;
}

void block_give_back(void* block, int c) {
    {
        std::lock_guard lock(mesh_memory.mutex);
        if (mesh_memory.rebuilding || mesh_memory.unused_bytes + class_bytes(c) <= CHUNK_MESH_IDLE_BYTES) {
            mesh_memory.unused[c].push_back(block);
            mesh_memory.unused_bytes += class_bytes(c);
            return;
        }
    }
    munmap(block, class_bytes(c));
}

// A block for the result's tile (cleared: columns without entries stay
// transparent) and a mesh of `quads` quads: the tile, the coordinates, then
// the colours.
void result_arrange(ChunkMeshResult* result, uint32_t quads) {
    constexpr size_t TILE_BYTES = CHUNK_TILE_PIXELS * sizeof(uint32_t);
    result->block_class = class_for(TILE_BYTES + size_t(quads) * 40);
    auto* block = static_cast<uint8_t*>(block_take(result->block_class));
    result->block = block;
    result->overview_tile = reinterpret_cast<uint32_t*>(block);
    memset(block, 0, TILE_BYTES);
    Tesselator& t = result->mesh;
    t = Tesselator{};
    t.vertex_type = TESSELATOR_INT16;
    t.color = 0xFFFFFFFF;
    t.vertices = block + TILE_BYTES;
    t.colors = reinterpret_cast<uint32_t*>(block + TILE_BYTES + size_t(quads) * 24);
    t.quad_count = quads;
    t.quad_capacity = quads ? quads : 1;
}

} // namespace

void chunk_mesh_memory_rebuilding() {
    std::lock_guard lock(mesh_memory.mutex);
    mesh_memory.rebuilding = true;
}

void chunk_mesh_memory_release() {
    std::vector<std::pair<void*, size_t>> blocks;
    {
        std::lock_guard lock(mesh_memory.mutex);
        mesh_memory.rebuilding = false;
        for (int c = 0; c < MEMORY_CLASSES; c++) {
            for (void* block : mesh_memory.unused[c]) blocks.emplace_back(block, class_bytes(c));
            std::vector<void*>().swap(mesh_memory.unused[c]);
        }
        mesh_memory.unused_bytes = 0;
    }
    if (blocks.empty()) return;
    // A map's worth of unmaps takes some 10 ms (each one stops the process's
    // other threads to flush their address caches): a thread of its own does
    // them, so that no frame waits.
    std::thread([blocks = std::move(blocks)] {
        for (auto [block, bytes] : blocks) munmap(block, bytes);
    }).detach();
}

size_t chunk_mesh_memory_unused() {
    std::lock_guard lock(mesh_memory.mutex);
    return mesh_memory.unused_bytes;
}

// ----------------------------------------------------------------------- jobs

namespace {

// Without a block until a job needs one, and again once the worker has run
// out of work.
thread_local WorkerBuffer worker_staging;

// The per-block mesher's job: the scan in the worker's buffer, then the quads
// straight into the result, in its final layout.
template <bool AO, typename Columns>
int mesh_simple_job(const Columns& column, const VxlEntry* entries, uint32_t count, int cx, int cz,
                    ChunkMeshResult* result) {
    count = scan_entries(count, cx, cz);
    const size_t scan_bytes = (simple_scan_bytes(count) + 63) & ~size_t{63};
    worker_buffer_reserve(&worker_staging, static_cast<uint32_t>((scan_bytes + QuadStream::BYTES) / 40 + 1));
    auto* buffer = static_cast<uint8_t*>(worker_staging.block);
    SimpleScan scan;
    simple_scan_place(&scan, buffer, count);
    uint32_t tile[CHUNK_TILE_PIXELS] = {};
    simple_scan<AO>(column, entries, count, cx, cz, &scan, tile);
    result_arrange(result, scan.quads);
    uint32_t buckets[BUCKETS];
    simple_buckets(scan, buckets);
    layout_of_buckets(buckets, &result->faces);
    simple_write_groups<AO>(scan, count, buffer + scan_bytes, static_cast<uint8_t*>(result->mesh.vertices),
                            result->mesh.colors);
    memcpy(result->overview_tile, tile, sizeof tile);
    return scan.max_height;
}

// The worker's buffer is taken at once for about 480 KB: the greedy mesher's
// quads on real maps, or the per-block mesher's scan of the largest chunk and
// its window of quads.
constexpr uint32_t WORKER_BUFFER_QUADS = 12288;
static_assert(simple_scan_bytes(16 * 16 * 64) + 63 + QuadStream::BYTES <= size_t{WORKER_BUFFER_QUADS} * 40);

// A buffer is taken at once at that size, so it grows only for the rare
// larger greedy meshes; a block it outgrew goes back to the system rather
// than to the unused ones, where no job of its size may come to take it.
void worker_buffer_reserve(WorkerBuffer* buffer, uint32_t quads) {
    Tesselator& t = buffer->mesh;
    t.quad_count = 0;
    if (buffer->block && t.quad_capacity >= quads) return;
    if (buffer->block)
        munmap(buffer->block, class_bytes(buffer->block_class));
    else
        worker_buffers_held++;
    buffer->block_class = class_for(size_t(std::max(quads, WORKER_BUFFER_QUADS)) * 40);
    auto* block = static_cast<uint8_t*>(block_take(buffer->block_class));
    buffer->block = block;
    const uint32_t capacity = static_cast<uint32_t>(class_bytes(buffer->block_class) / 40);
    t = Tesselator{};
    t.vertex_type = TESSELATOR_INT16;
    t.color = 0xFFFFFFFF;
    t.vertices = block;
    t.colors = reinterpret_cast<uint32_t*>(block + size_t(capacity) * 24);
    t.quad_capacity = capacity;
}

void worker_buffer_grow(WorkerBuffer* buffer, uint32_t kept, uint32_t quads) {
    WorkerBuffer grown;
    worker_buffer_reserve(&grown, quads);
    worker_buffers_held--; // the same buffer, in a larger block
    memcpy(grown.mesh.vertices, buffer->mesh.vertices, size_t(kept) * 24);
    memcpy(grown.mesh.colors, buffer->mesh.colors, size_t(kept) * 16);
    munmap(buffer->block, class_bytes(buffer->block_class));
    *buffer = grown;
}

// The per-block mesher scans the entries and then writes each quad once,
// where it ends in the result. The greedy one writes into the worker's buffer,
// cut into one run per face group and plane, whose runs are then copied out in
// order (its quads are known only once merged).
template <typename Columns>
int build_mesh(const Columns& columns, const VxlEntry* entries, uint32_t count, int cx, int cz, bool greedy,
               bool ao, bool region, ChunkMeshResult* result) {
    if (!greedy)
        return ao ? mesh_simple_job<true>(columns, entries, count, cx, cz, result)
                  : mesh_simple_job<false>(columns, entries, count, cx, cz, result);
    uint32_t tile[CHUNK_TILE_PIXELS] = {};
    int max_height;
    if (region) {
        OrderedSink sink(&worker_staging);
        max_height = mesh_greedy(columns, entries, count, cx, cz, sink, tile);
        sink.finish(result);
    } else {
        BucketSink sink{};
        sink.buffer = &worker_staging;
        max_height = mesh_greedy(columns, entries, count, cx, cz, sink, tile);
        copy_buckets(sink, result);
    }
    memcpy(result->overview_tile, tile, sizeof tile);
    return max_height;
}

} // namespace

void chunk_build(const ChunkWorkItem& item, ChunkMeshResult* result) {
    result->chunk = item.chunk;
    const bool greedy = item.flags & CHUNK_MESH_GREEDY, ao = item.flags & CHUNK_MESH_AMBIENT_OCCLUSION;
    if (chunk_copy_mode.load(std::memory_order_relaxed) == CHUNK_COPY_WHOLE_MAP) {
        VxlChunkCopy copy = {};
        {
            std::shared_lock lock(map_lock);
            vxl_chunk_copy(&map_vxl, &copy, static_cast<uint32_t>(item.cx * CHUNK_SIZE),
                           static_cast<uint32_t>(item.cz * CHUNK_SIZE));
            result->ticket = ++snapshot_tickets;
        }
        if (copy_usable(&copy)) {
            CopyColumns columns{copy.solid_bits, item.cx * CHUNK_SIZE, item.cz * CHUNK_SIZE};
            result->max_height =
                build_mesh(columns, copy.items, copy.count, item.cx, item.cz, greedy, ao, false, result);
        } else {
            result_arrange(result, 0); // no map: an empty chunk
            result->faces = ChunkFaceLayout{};
            result->max_height = 1;
        }
        vxl_chunk_copy_release(&copy);
    } else {
        // The snapshot's entry buffer is reused from job to job.
        thread_local ChunkSnapshot snapshot;
        chunk_snapshot_take(&snapshot, item.cx, item.cz);
        result->ticket = snapshot.ticket;
        result->max_height = build_mesh(RegionColumns{&snapshot}, snapshot.entries.data(),
                                        static_cast<uint32_t>(snapshot.entries.size()), item.cx, item.cz, greedy,
                                        ao, true, result);
    }
}

int chunk_worker_buffers_held() { return worker_buffers_held.load(); }

void chunk_worker_buffer_release() {
    WorkerBuffer& buffer = worker_staging;
    if (!buffer.block) return;
    block_give_back(buffer.block, buffer.block_class);
    buffer = WorkerBuffer{};
    worker_buffers_held--;
}

void chunk_result_release(ChunkMeshResult* result) {
    if (result->block) {
        block_give_back(result->block, result->block_class);
    } else {
        tesselator_release(&result->mesh);
        free(result->overview_tile);
    }
    result->block = nullptr;
    result->mesh = Tesselator{};
    result->overview_tile = nullptr;
}
