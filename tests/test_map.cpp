/*
 * Checks the block map, the queue of chunks awaiting a rebuild and the block damage list against
 * small hand-worked cases. Edits go in through map_set, and their effects are read back through
 * colour and solidity queries, box collision, the dirty queue and the damage walk. These share
 * global state, so the fixture initialises the map and queue before each of its tests. Two
 * coordinate orders occur: map_get and map_set take (x, y, z) with y upwards, while the solid
 * tests take (x, z, 63 - y), whose last value grows downwards.
 */
#include "base/config.h"
#include "render/chunk.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace {

using ChunkSet = std::set<std::pair<int, int>>;

// Taking empties the queue, so tests also call this to discard earlier marks. The set makes
// comparisons independent of queue order but hides duplicates; a test for those must look at
// chunk_dirty_take directly.
ChunkSet take_dirty() {
    ChunkSet out;
    for (const ChunkCoord& item : chunk_dirty_take()) out.insert({item.cx, item.cz});
    return out;
}

class MapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ambient occlusion changes which chunks an edit marks, so each test starts with it off
        // and TearDown undoes what a case switched on.
        settings.ambient_occlusion = 0;
        map_init();
        chunk_dirty_init();
    }
    void TearDown() override { settings.ambient_occlusion = 0; }
};

TEST_F(MapTest, FlatMapColoursAndFrames) {
    // The start-up map is solid only at world y = 0, in the default colour
    // with red and blue swapped into the program's byte order.
    EXPECT_EQ(map_get(10, 0, 20), 0x284067u);
    EXPECT_EQ(map_get(10, 1, 20), 0u);
    EXPECT_EQ(map_is_solid(10, 20, 63), 1);
    EXPECT_EQ(map_is_solid(10, 20, 62), 0);
    // Coordinates outside the map read as 0, the same as air, with no wrap to the opposite edge.
    EXPECT_EQ(map_get(-1, 0, 0), 0u);
    EXPECT_EQ(map_get(0, 0, 512), 0u);

    map_set(10, 5, 20, 0x00332211); // red 0x11, green 0x22, blue 0x33
    EXPECT_EQ(map_get(10, 5, 20), 0x00332211u);
    EXPECT_EQ(vxl_color_at(&map_vxl, 10, 20, 63 - 5), 0x00112233u);
    EXPECT_EQ(map_is_solid(10, 20, 58), 1);
}

TEST_F(MapTest, BuriedBlockReportsDefaultColour) {
    // Builds a 3x3x3 cube around (100, 2, 100). Its centre has solid blocks on all six sides, so
    // its own colour is not kept, while the block at y = 3 has air above and keeps it.
    for (int dx = -1; dx <= 1; dx++)
        for (int dz = -1; dz <= 1; dz++)
            for (int y = 1; y <= 3; y++) map_set(100 + dx, y, 100 + dz, 0x0000FF);
    EXPECT_EQ(map_get(100, 2, 100), 0x284067u);
    EXPECT_EQ(map_get(100, 3, 100), 0x0000FFu);
}

TEST_F(MapTest, BottomLayerCannotBeRemovedButStillMarksChunks) {
    take_dirty();
    map_set(40, 0, 40, MAP_REMOVE);
    EXPECT_EQ(map_is_solid(40, 40, 63), 1);
    EXPECT_EQ(take_dirty(), (ChunkSet{{2, 2}}));
    map_set(40, 3, 40, 0x123456);
    map_set(40, 3, 40, MAP_REMOVE);
    EXPECT_EQ(map_get(40, 3, 40), 0u);
}

// Chunks are 16 blocks wide, numbered 0 to 31 on each axis. A block on a chunk's border also marks
// the neighbour it touches, wrapping at the map's edge; ambient occlusion adds the diagonal one.
// For example (15, 16) lies in chunk (0, 1), touches (1, 1) and (0, 0), and with occlusion also
// marks (1, 0).
TEST_F(MapTest, DirtyChunksOfABlockChange) {
    struct Case {
        int x, z;
        bool ambient_occlusion;
        ChunkSet expected;
    } cases[] = {
        {40, 40, false, {{2, 2}}},
        {0, 0, false, {{0, 0}, {31, 0}, {0, 31}}},
        {0, 0, true, {{0, 0}, {31, 0}, {0, 31}}}, // corners do not wrap diagonally
        {15, 16, false, {{0, 1}, {1, 1}, {0, 0}}},
        {15, 16, true, {{0, 1}, {1, 1}, {0, 0}, {1, 0}}},
        {16, 16, true, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}},
        {31, 31, true, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}},
        {16, 31, true, {{1, 1}, {0, 1}, {1, 2}, {0, 2}}},
        {511, 511, true, {{31, 31}, {0, 31}, {31, 0}}},
        {511, 200, false, {{31, 12}, {0, 12}}},
        {200, 0, false, {{12, 0}, {12, 31}}},
        {16, 0, true, {{1, 0}, {0, 0}, {1, 31}}},
    };
    for (const Case& c : cases) {
        settings.ambient_occlusion = c.ambient_occlusion;
        // Leaves only the marks of this case's edit in the queue. Blocks of earlier cases stay, so
        // the second edit at (0, 0) repeats the same colour and must still mark its chunks.
        take_dirty();
        map_set(c.x, 10, c.z, 0x808080);
        EXPECT_EQ(take_dirty(), c.expected) << "x " << c.x << " z " << c.z << " ao " << c.ambient_occlusion;
    }
}

TEST_F(MapTest, AChunkNamedTwiceIsQueuedOnce) {
    take_dirty();
    map_set(40, 10, 40, 0x808080);
    map_set(41, 10, 41, 0x808080);
    map_set(41, 11, 41, MAP_REMOVE);
    // All three edits fall in chunk (2, 2), since 40 / 16 and 41 / 16 are both 2. The raw queue is
    // counted because a set would hide a repeat.
    EXPECT_EQ(chunk_dirty_take().size(), 1u);
    EXPECT_TRUE(chunk_dirty_take().empty());
}

TEST_F(MapTest, WrappedSolidTestForGrenades) {
    map_set(511, 63 - 10, 5, 0x808080); // map (511, 5, 10)
    EXPECT_EQ(map_is_solid_wrapped(-1, 5, 10), 1);
    EXPECT_EQ(map_is_solid_wrapped(511, 5, 10), 1);
    EXPECT_EQ(map_is_solid_wrapped(-1, 6, 10), 0);
    map_set(0, 63 - 10, 300, 0x808080); // map (0, 300, 10)
    EXPECT_EQ(map_is_solid_wrapped(512, 300, 10), 1);
    EXPECT_EQ(map_is_solid_wrapped(5, 5, 63), 0); // tested as layer 62, which is air
    map_set(5, 1, 5, 0x808080);                   // map (5, 5, 62)
    EXPECT_EQ(map_is_solid_wrapped(5, 5, 63), 1);
    // Below the bottom layer everything counts as solid, and above the top nothing does.
    EXPECT_EQ(map_is_solid_wrapped(6, 6, 64), 1);
    EXPECT_EQ(map_is_solid_wrapped(5, 5, -1), 0);
    EXPECT_EQ(map_is_solid(-1, 5, 10), 1); // the plain test wraps too
}

TEST_F(MapTest, BoxCollisionCountsTouchingFaces) {
    map_set(100, 10, 100, 0x808080); // fills [100,101) x [10,11) x [100,101)
    struct Case {
        float min[3], max[3];
        int expected;
    } cases[] = {
        {{100.2f, 10.2f, 100.2f}, {100.8f, 10.8f, 100.8f}, 1}, // inside
        {{99.0f, 10.2f, 100.2f}, {100.0f, 10.8f, 100.8f}, 1},  // max x on the block's face
        {{101.0f, 10.2f, 100.2f}, {102.0f, 10.8f, 100.8f}, 1}, // min x on the far face
        {{98.0f, 10.2f, 100.2f}, {99.9f, 10.8f, 100.8f}, 0},   // a gap
        {{100.2f, 11.0f, 100.2f}, {100.8f, 12.0f, 100.8f}, 1}, // standing on top
        {{100.2f, 11.1f, 100.2f}, {100.8f, 12.0f, 100.8f}, 0},
        {{100.2f, 2.0f, 100.2f}, {100.8f, 3.0f, 100.8f}, 0},
        {{10.0f, 0.5f, 10.0f}, {10.5f, 1.5f, 10.5f}, 1}, // the floor
        {{-5.0f, 40.0f, -5.0f}, {-1.0f, 50.0f, -1.0f}, 0}, // outside the map
        {{600.0f, -10.0f, 600.0f}, {700.0f, 100.0f, 700.0f}, 0},
        // A position from a server may be NaN or infinite: no overlap, and no walk from
        // INT_MIN or over the whole map.
        {{NAN, 10.2f, 100.2f}, {100.8f, 10.8f, 100.8f}, 0},
        {{100.2f, 10.2f, 100.2f}, {100.8f, NAN, 100.8f}, 0},
        {{-INFINITY, 10.2f, 100.2f}, {100.8f, 10.8f, 100.8f}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(map_box_collides(c.min[0], c.min[1], c.min[2], c.max[0], c.max[1], c.max[2]), c.expected)
            << c.min[0] << "," << c.min[1] << "," << c.min[2] << " .. " << c.max[0] << "," << c.max[1] << ","
            << c.max[2];
}

TEST_F(MapTest, BlockDamageAddsCapsAndAges) {
    map_set(20, 5, 30, 0x808080);
    uint32_t key = block_damage_key(20, 5, 30);
    // The key packs z from bit 20, x from bit 8 and y in the low bits.
    EXPECT_EQ(key, (30u << 20) | (20u << 8) | 5u);
    EXPECT_EQ(block_damage_get(key), nullptr);

    BlockDamage* d = block_damage_add(key, 40, 1.0f);
    EXPECT_EQ(d->damage, 40);
    EXPECT_EQ(d->last_destroy_request, BLOCK_DAMAGE_NEVER);
    d = block_damage_add(key, 70, 2.0f);
    // 40 + 70 would be 110; damage stops at 100.
    EXPECT_EQ(d->damage, 100);
    EXPECT_EQ(d->last_hit, 2.0f);

    struct Seen {
        int count = 0, alpha = -1;
    } seen;
    // Captures nothing and reaches the counters through the user pointer.
    auto emit = [](int x, int y, int z, int alpha, void* user) {
        auto* s = static_cast<Seen*>(user);
        EXPECT_EQ(x, 20);
        EXPECT_EQ(y, 5);
        EXPECT_EQ(z, 30);
        s->count++;
        s->alpha = alpha;
    };
    // Age runs from the last hit at 2.0, not the first at 1.0, which would already be 11 s ago.
    block_damage_walk(12.0f, emit, &seen); // 10 s after the last hit: kept
    EXPECT_EQ(seen.count, 1);
    // Full damage gives three quarters of 255, 191.25, cut to 191.
    EXPECT_EQ(seen.alpha, 191);
    block_damage_walk(12.5f, emit, &seen); // more than 10 s: dropped
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(block_damage_get(key), nullptr);
}

TEST_F(MapTest, DamageOfARemovedBlockIsDropped) {
    map_set(20, 5, 30, 0x808080);
    map_set(21, 5, 30, 0x808080);
    block_damage_add(block_damage_key(20, 5, 30), 10, 1.0f);
    block_damage_add(block_damage_key(21, 5, 30), 10, 1.0f);
    map_set(20, 5, 30, MAP_REMOVE);
    // Only 1 s after the hits, so age cannot be why an entry goes. The walk also runs without a
    // callback.
    block_damage_walk(2.0f, nullptr, nullptr);
    EXPECT_EQ(block_damage_count(), 1);
    EXPECT_NE(block_damage_get(block_damage_key(21, 5, 30)), nullptr);
}

// Each channel is scaled by 1 - 0.75 * damage / 100 and truncated: at full damage 0xC0 (192)
// becomes 48, or 0x30.
TEST(MapPick, ColourDarkensWithDamage) {
    EXPECT_EQ(map_pick_color(0x00C08040, 0), 0x00C08040u);
    EXPECT_EQ(map_pick_color(0x00C08040, 100), 0x00302010u); // a quarter
    EXPECT_EQ(map_pick_color(0x00FFFFFF, 50), 0x009F9F9Fu);  // 255 * 0.625 = 159.375
}

} // namespace
