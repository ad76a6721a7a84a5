/*
 * Builds a practice map from a seed in stages. A height per column is computed from layered noise,
 * encoded with one span per column and loaded into the voxel store; houses and then trees are
 * placed into the loaded store voxel by voxel. Terrain keeps the ground heights for the later
 * stages, and Builder adds a mask of used columns that keeps features apart. Noise and colour
 * grain are hashes of the position, while feature sites come from one random stream, so a changed
 * order or number of draws gives another map for the same seed. z grows downwards throughout.
 */
#include "mapgen.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int W = int(MAP_WIDTH), H = int(MAP_HEIGHT), D = int(MAP_DEPTH);
constexpr int BOTTOM = D - 1; // the bottom layer; a column with its top here is water

// A small deterministic generator, so that a seed names one map everywhere.
struct Random {
    uint64_t state;
    // SplitMix64: the state steps by a fixed odd constant and the upper half of the mixed value is
    // returned. Unsigned overflow wraps by definition, so the sequence is the same on every
    // platform.
    uint32_t next() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return uint32_t((z ^ (z >> 31)) >> 32);
    }
    // Needs hi >= lo, since hi = lo - 1 would divide by zero. range(6, 10) takes the remainder by
    // 5 and gives 6 to 10.
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); } // inclusive
    float unit() { return float(next() >> 8) / float(1u << 24); }
};

uint32_t hash3(uint32_t seed, int x, int y, int z) {
    uint32_t h = seed * 0x27D4EB2Du ^ uint32_t(x) * 0x85EBCA6Bu ^ uint32_t(y) * 0xC2B2AE35u ^ uint32_t(z) * 0x165667B1u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Value noise in [0, 1] on a lattice of the given cell size, smoothly interpolated.
float value_noise(uint32_t seed, float x, float y, float cell) {
    float fx = x / cell, fy = y / cell;
    int ix = int(std::floor(fx)), iy = int(std::floor(fy));
    float tx = fx - float(ix), ty = fy - float(iy);
    // The smoothstep weight has zero slope at both cell edges, so no creases show along the
    // lattice; 0.25 becomes 0.0625 * 2.5 = 0.156.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto at = [&](int a, int b) { return float(hash3(seed, a, b, 0) & 0xFFFF) / 65535.0f; };
    float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
    float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
}

// Five octaves with cells of 128, 64, 32, 16 and 8 columns, each half as strong as the one before.
// Dividing by the summed weights, 1.9375, keeps the result in [0, 1].
float fractal(uint32_t seed, float x, float y) {
    float sum = 0, weight = 0, amplitude = 1, cell = 128;
    for (int octave = 0; octave < 5; octave++) {
        sum += value_noise(seed + uint32_t(octave) * 7919u, x, y, cell) * amplitude;
        weight += amplitude;
        amplitude *= 0.5f;
        cell *= 0.5f;
    }
    return sum / weight;
}

uint32_t rgb(int r, int g, int b) {
    auto c = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// A colour with a little per-voxel grain, so that flat ground does not look painted.
uint32_t grain(uint32_t seed, int x, int y, int z, int r, int g, int b, int amount) {
    int d = int(hash3(seed ^ 0xA5A5u, x, y, z) % uint32_t(2 * amount + 1)) - amount;
    return rgb(r + d, g + d, b + d);
}

struct Terrain {
    uint32_t seed;
    std::vector<uint8_t> top; // map-frame z of the highest solid voxel per column
    // Wraps around the map edge, so encode_heights can ask for the neighbours at x = -1 and x = W.
    int at(int x, int y) const { return top[size_t((y + H) % H) * W + size_t((x + W) % W)]; }
};

void make_heights(Terrain* t) {
    t->top.resize(size_t(W) * H);
    const float phase = float(t->seed % 1000) * 0.01f;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            float n = fractal(t->seed, float(x), float(y));
            // Squaring makes lowland broad and peaks rare: n = 0.5 gives 4 + 13 = 17, and n = 1
            // gives 56, cut to 44 below.
            float height = 4 + n * n * 52; // above the bottom layer
            // At n = 0.25 the height of 7.25 loses 7.7 and ends below zero, which the clamp turns
            // into water.
            if (n < 0.36f) height -= (0.36f - n) * 70; // ponds in the lowest ground
            // The two teams' ends are gentler, so that spawning is easy.
            float side = x < 112 ? float(112 - x) / 112 : x > W - 112 ? float(x - (W - 112)) / 112 : 0;
            // Pulls the height towards 16, by 60 % at the outer edge and by nothing from 112
            // columns inwards; at x = 56 the pull is 30 %.
            height += (16 - height) * side * 0.6f;
            // A river winds through the middle.
            float river_x = float(W) / 2 + 36 * std::sin(float(y) / 61 + phase) +
                            24 * (value_noise(t->seed + 17, 0, float(y), 96) - 0.5f);
            // d is the distance from the river's middle in units of 34 columns. At d = 0.5 a
            // quarter of the height is left, so the banks slope smoothly into the water.
            float d = std::fabs(float(x) - river_x) / 34;
            if (d < 1) height *= d * d;
            int h = int(height);
            if (h < 0) h = 0;
            if (h > 44) h = 44;
            // Height turns into z, which counts downwards: h = 0 is BOTTOM, water, and h = 44 is z
            // 19.
            t->top[size_t(y) * W + x] = uint8_t(BOTTOM - h);
        }
}

uint32_t ground_color(const Terrain& t, int x, int y, int z, int top) {
    uint32_t s = t.seed;
    if (top == BOTTOM) return grain(s, x, y, z, 40, 92, 170, 6);            // water
    if (top >= BOTTOM - 2) return grain(s, x, y, z, 214, 198, 140, 8);      // sand by the water
    int depth = z - top;
    // The tests go from the water up, so what reaches this line stands at least 3 layers high;
    // more than 32 makes rock. Values darkened below zero by a large depth are clamped in rgb.
    if (top < BOTTOM - 32) return grain(s, x, y, z, 128 - depth * 3, 126 - depth * 3, 120 - depth * 3, 8); // rock
    if (depth == 0) {
        int tint = int(value_noise(s + 99, float(x), float(y), 24) * 30);
        return grain(s, x, y, z, 64 + tint, 142 + tint / 2, 52, 7);       // grass
    }
    return grain(s, x, y, z, 122 - depth * 4, 88 - depth * 3, 52 - depth * 2, 6); // earth
}

// One span per column: the top voxel and the ones below it that the lower
// neighbours can see get colours; the rest of the column is buried.
std::vector<uint8_t> encode_heights(const Terrain& t) {
    std::vector<uint8_t> out;
    out.reserve(size_t(W) * H * 12);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int top = t.at(x, y);
            // A neighbour whose top is 44 beside a top of 40 leaves layers 40 to 43 in view, so
            // lowest becomes 43. With no lower neighbour the top voxel alone gets a colour.
            int lowest = top;
            const int n[4] = {t.at(x + 1, y), t.at(x - 1, y), t.at(x, y + 1), t.at(x, y - 1)};
            for (int v : n)
                if (v - 1 > lowest) lowest = v - 1;
            if (lowest > BOTTOM) lowest = BOTTOM;
            // Span header: a length of 0 marks the column's last span, then the first and last
            // coloured z follow. Each colour below is stored as blue, green, red and a fourth
            // byte.
            out.push_back(0);
            out.push_back(uint8_t(top));
            out.push_back(uint8_t(lowest));
            out.push_back(0);
            for (int z = top; z <= lowest; z++) {
                uint32_t c = ground_color(t, x, y, z, top);
                out.push_back(uint8_t(c));
                out.push_back(uint8_t(c >> 8));
                out.push_back(uint8_t(c >> 16));
                out.push_back(0x7F);
            }
        }
    return out;
}

struct Builder {
    VxlMap* map;
    Terrain* terrain;
    std::vector<uint8_t> taken; // columns a feature already uses
    bool free(int x0, int y0, int x1, int y1) const {
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                if (x < 0 || y < 0 || x >= W || y >= H || taken[size_t(y) * W + x]) return false;
        return true;
    }
    void take(int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                if (x >= 0 && y >= 0 && x < W && y < H) taken[size_t(y) * W + x] = 1;
    }
    void place(int x, int y, int z, uint32_t color) {
        if (x < 0 || y < 0 || x >= W || y >= H || z < 0 || z >= BOTTOM) return;
        vxl_place(map, x, y, z, color);
    }
    bool air(int x, int y, int z) const { return !vxl_solid_at(map, uint32_t(x), uint32_t(y), z); }
};

// A small house: a raised floor on the highest ground of its plot, walls with a
// door and windows, a flat roof. Everything rests on what is below it.
bool try_building(Builder* b, Random* rng) {
    const Terrain& t = *b->terrain;
    int w = rng->range(6, 10), d = rng->range(6, 10);
    int x0 = rng->range(24, W - 24 - w), y0 = rng->range(24, H - 24 - d);
    int x1 = x0 + w - 1, y1 = y0 + d - 1;
    if (!b->free(x0 - 3, y0 - 3, x1 + 3, y1 + 3)) return false;
    // high is the smallest z of the plot and low the largest. The ground may vary by 3 layers, and
    // high must be at least 12 so that the house stays inside the map: floor at 11, walls of 5,
    // roof at 5.
    int high = BOTTOM, low = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            int top = t.at(x, y);
            if (top >= BOTTOM - 2) return false; // no houses in the water or on the beach
            if (top < high) high = top;
            if (top > low) low = top;
        }
    if (low - high > 3 || high < 12) return false;
    b->take(x0 - 3, y0 - 3, x1 + 3, y1 + 3);

    uint32_t s = b->terrain->seed;
    const int floor = high - 1, walls = rng->range(4, 5), roof = floor - walls - 1;
    const int style = rng->range(0, 2);
    const int wall_rgb[3][3] = {{186, 168, 138}, {150, 78, 60}, {200, 200, 196}};
    const int* wc = wall_rgb[style];
    const int door_side = rng->range(0, 3);
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            // Foundation down to the ground, then the floor.
            for (int z = t.at(x, y) - 1; z > floor; z--) b->place(x, y, z, grain(s, x, y, z, 110, 106, 100, 6));
            b->place(x, y, floor, grain(s, x, y, floor, 120, 96, 70, 5));
            b->place(x, y, roof, grain(s, x, y, roof, 126, 58, 46, 6));
            bool edge_x = x == x0 || x == x1, edge_y = y == y0 || y == y1;
            if (!edge_x && !edge_y) continue;
            for (int k = 1; k <= walls; k++) {
                int z = floor - k;
                bool corner = edge_x && edge_y;
                int along = edge_y ? x - x0 : y - y0, length = edge_y ? w : d;
                int side = y == y0 ? 0 : y == y1 ? 1 : x == x0 ? 2 : 3;
                // An even length has two middle columns and an odd one has one: 8 gives 4 and 3, 7
                // gives 3 twice. The door is two or one columns wide to match.
                bool middle = along == length / 2 || along == (length - 1) / 2;
                if (!corner && side == door_side && middle && k <= 3) continue;                // door
                if (!corner && side != door_side && k == 2 && along % 3 == 1 && along < length - 1) continue; // window
                b->place(x, y, z, grain(s, x, y, z, wc[0], wc[1], wc[2], 5));
            }
        }
    return true;
}

bool try_tree(Builder* b, Random* rng) {
    const Terrain& t = *b->terrain;
    int x = rng->range(4, W - 5), y = rng->range(4, H - 5);
    int top = t.at(x, y);
    if (top >= BOTTOM - 2 || top < BOTTOM - 32) return false; // grass only
    if (!b->free(x - 2, y - 2, x + 2, y + 2)) return false;
    b->take(x - 1, y - 1, x + 1, y + 1);
    uint32_t s = b->terrain->seed;
    int trunk = rng->range(4, 7), radius = rng->range(2, 3);
    for (int k = 1; k <= trunk; k++) b->place(x, y, top - k, grain(s, x, y, top - k, 96, 66, 38, 5));
    int cz = top - trunk;
    int tint = rng->range(-12, 12);
    for (int dz = -radius; dz <= radius; dz++)
        for (int dy = -radius; dy <= radius; dy++)
            for (int dx = -radius; dx <= radius; dx++) {
                if (dx * dx + dy * dy + dz * dz > radius * radius + 1) continue;
                int px = x + dx, py = y + dy, pz = cz + dz;
                // Voxels already solid are kept, so the leaves do not overwrite the trunk inside
                // the crown.
                if (pz < 0 || px < 0 || py < 0 || px >= W || py >= H || !b->air(px, py, pz)) continue;
                // Hanging leaves must touch the crown's core or the trunk, so nothing floats.
                b->place(px, py, pz, grain(s, px, py, pz, 46 + tint, 112 + tint, 40, 10));
            }
    return true;
}

} // namespace

bool mapgen_generate(VxlMap* map, uint32_t seed) {
    Terrain terrain{seed, {}};
    make_heights(&terrain);
    std::vector<uint8_t> bytes = encode_heights(terrain);
    if (!vxl_load(map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, bytes.data(), bytes.size())) return false;

    Builder builder{map, &terrain, std::vector<uint8_t>(size_t(W) * H, 0)};
    Random rng{uint64_t(seed) * 0x2545F4914F6CDD1Dull + 1};
    int houses = 0;
    // The attempt limit ends the loop even when no plot fits, so 9 houses and 90 trees are upper
    // bounds. Houses go first, while their larger plots are still free.
    for (int attempt = 0; attempt < 400 && houses < 9; attempt++) houses += try_building(&builder, &rng);
    int trees = 0;
    for (int attempt = 0; attempt < 2000 && trees < 90; attempt++) trees += try_tree(&builder, &rng);
    return true;
}
