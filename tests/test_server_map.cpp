// The server's map: the generator, loading map files, the block line walk, and
// structures that lose their hold on the ground; and the command line.
#include "packets.h"
#include "server_map.h"
#include "server_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Signed copies, because the flood fill below steps to coordinates such as x - 1, which is -1 at
// the edge, and the loops count in int.
constexpr int W = int(MAP_WIDTH), H = int(MAP_HEIGHT), D = int(MAP_DEPTH);

// Owns a fresh directory under /tmp for the life of one test; the destructor deletes it with
// everything inside, including files and folders the test made without write().
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/tarnwick_server_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // Returns the full path, so a call can stand directly where a path is wanted. An empty vector
    // still leaves a file, of length zero.
    std::string write(const char* name, const std::vector<uint8_t>& bytes) const {
        std::string file = path + "/" + name;
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return file;
    }
};

// Every solid cell reached from the two lowest layers over solid face neighbours.
size_t unsupported_cells(const ServerMap* map) {
    // z varies fastest: cell (3, 0, 5) gets 3 * D + 5, and the division and remainder by D and W
    // in the loop below turn that back into its coordinates.
    auto index = [](int x, int y, int z) { return (size_t(y) * W + size_t(x)) * D + size_t(z); };
    std::vector<uint8_t> seen(size_t(W) * H * D, 0);
    std::vector<uint32_t> open;
    size_t solid = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            for (int z = 0; z < D; z++) {
                if (!server_map_solid(map, x, y, z)) continue;
                solid++;
                // z grows downwards, so these two layers are the lowest. Their solid cells start
                // the fill and count as held without further proof.
                if (z >= D - 2) {
                    seen[index(x, y, z)] = 1;
                    open.push_back(uint32_t(index(x, y, z)));
                }
            }
    // The starting cells are counted here once; the loop adds only cells it newly pushes.
    size_t reached = open.size();
    while (!open.empty()) {
        uint32_t i = open.back();
        open.pop_back();
        int z = int(i % D), x = int(i / D % W), y = int(i / D / W);
        const int n[6][3] = {{x + 1, y, z}, {x - 1, y, z}, {x, y + 1, z}, {x, y - 1, z}, {x, y, z + 1}, {x, y, z - 1}};
        for (const auto& v : n) {
            if (!server_map_solid(map, v[0], v[1], v[2]) || seen[index(v[0], v[1], v[2])]) continue;
            // Marked when pushed, not when popped, so a cell with several open neighbours is
            // counted once and reached cannot exceed solid.
            seen[index(v[0], v[1], v[2])] = 1;
            reached++;
            open.push_back(uint32_t(index(v[0], v[1], v[2])));
        }
    }
    // Zero when each solid cell has a path to the ground; otherwise the number of cells left
    // hanging.
    return solid - reached;
}

TEST(ServerMapGenerator, MakesAPlaceThatStands) {
    ServerMap map;
    server_map_generate(&map, 1);
    // Smaller z is higher, so highest starts at D and is lowered by min, while lowest starts at 0
    // and is raised by max.
    int water = 0, highest = D, lowest = 0, overhangs = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int g = server_map_ground(&map, x, y);
            // Ground at D - 1 means that only the bottom layer is there, which is counted as
            // water.
            water += g == D - 1;
            highest = std::min(highest, g);
            lowest = std::max(lowest, g);
            // Looks for air below the topmost block. The break counts a column once, however many
            // gaps it has.
            for (int z = g + 1; z < D; z++)
                if (!server_map_solid(&map, x, y, z)) {
                    overhangs++; // a roof, a crown of leaves
                    break;
                }
        }
    const int columns = W * H;
    EXPECT_GT(water, columns / 100) << "water in the low ground";
    EXPECT_LT(water, columns / 3);
    EXPECT_GT(lowest - highest, 20) << "hills";
    EXPECT_GT(overhangs, 500) << "trees and buildings";
    EXPECT_EQ(unsupported_cells(&map), 0u) << "nothing of the generated map may hang in the air";
    server_map_release(&map);
}

// The same seed has to give the same bytes, and another seed a different checksum. The maps are
// encoded first because the comparison reads encoded and crc32.
TEST(ServerMapGenerator, TheSeedNamesTheMap) {
    ServerMap a, b, c;
    server_map_generate(&a, 5);
    server_map_generate(&b, 5);
    server_map_generate(&c, 6);
    server_map_encode(&a);
    server_map_encode(&b);
    server_map_encode(&c);
    EXPECT_TRUE(a.encoded == b.encoded);
    EXPECT_NE(a.crc32, c.crc32);
    EXPECT_EQ(a.name, "Hills 5");
    for (ServerMap* m : {&a, &b, &c}) server_map_release(m);
}

// A round trip through a file: generate, encode, write, load, encode again, compare checksums.
// After it come inputs that must be refused with a message giving the reason and the path.
TEST(ServerMapLoad, AcceptsWholeMapsAndNamesThemByFile) {
    TempDir dir;
    ServerMap generated;
    server_map_generate(&generated, 3);
    server_map_encode(&generated);
    std::string error;
    ServerMap loaded;
    ASSERT_TRUE(server_map_load(&loaded, dir.write("harbour.vxl", generated.encoded).c_str(), &error)) << error;
    EXPECT_EQ(loaded.name, "harbour");
    server_map_encode(&loaded);
    EXPECT_EQ(loaded.crc32, generated.crc32);

    // Cuts a good file short, so its start is well formed and only the end is lacking. The range
    // is valid only while the encoded map is longer than 100000 bytes.
    std::vector<uint8_t> truncated(generated.encoded.begin(), generated.encoded.begin() + 100000);
    std::string big = dir.path + "/big.vxl";
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    // Sets the length to 200 MiB (209715200 bytes) without writing any data, so the size limit is
    // tested with a file that needs next to no disk space.
    ASSERT_EQ(ftruncate(fd, off_t(200) << 20), 0);
    close(fd);
    // A directory with a map's name: the path exists, but it cannot be read as a file.
    mkdir((dir.path + "/folder.vxl").c_str(), 0755);
    // The write() calls in the table run while it is initialised, so the files exist before the
    // loop starts.
    struct Case {
        std::string path;
        const char* message;
    } bad[] = {
        {dir.path + "/missing.vxl", "cannot read"},
        {dir.write("empty.vxl", {}), "not a valid"},
        {dir.write("short.vxl", truncated), "not a valid"},
        {dir.write("text.vxl", {'h', 'e', 'l', 'l', 'o'}), "not a valid"},
        {dir.path + "/folder.vxl", "cannot read"},
        {big, "too large"},
    };
    for (const Case& c : bad) {
        ServerMap m;
        // Cleared so that the text of the case before cannot satisfy the checks on this one.
        error.clear();
        EXPECT_FALSE(server_map_load(&m, c.path.c_str(), &error)) << c.path;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << "the message names the file";
        server_map_release(&m);
    }
    server_map_release(&loaded);
    server_map_release(&generated);
}

// count includes both ends: x 5 to 9 is 5 cells, and the diagonal is 3 + 3 steps plus the start,
// 7. The last line would need 201 cells and is cut to 64.
TEST(ServerMapBlockLine, WalksFromEndToEnd) {
    struct Case {
        int32_t a[3], b[3];
        int count;
    } cases[] = {
        {{5, 5, 5}, {5, 5, 5}, 1},
        {{5, 5, 5}, {9, 5, 5}, 5},
        {{9, 5, 5}, {5, 5, 5}, 5},
        {{5, 5, 5}, {5, 5, 1}, 5},
        {{0, 0, 10}, {3, 3, 10}, 7}, // a diagonal moves one axis at a time
        {{0, 0, 0}, {200, 0, 0}, 64},
    };
    for (const Case& c : cases) {
        int32_t cells[PROTOCOL_BLOCK_LINE_MAX][3];
        int n = protocol_block_line(c.a, c.b, cells);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(cells[0][0], c.a[0]);
        for (int i = 1; i < n; i++) {
            // A sum of 1 over the three axes means that exactly one coordinate moved, and by one.
            // A diagonal step would give 2 or 3.
            int steps = std::abs(cells[i][0] - cells[i - 1][0]) + std::abs(cells[i][1] - cells[i - 1][1]) +
                        std::abs(cells[i][2] - cells[i - 1][2]);
            EXPECT_EQ(steps, 1) << "cells of a line share a face";
        }
        // A line cut at the maximum stops short of b, so the far end is checked only for lines
        // below that length.
        if (c.count < PROTOCOL_BLOCK_LINE_MAX) {
            EXPECT_EQ(cells[n - 1][0], c.b[0]);
            EXPECT_EQ(cells[n - 1][1], c.b[1]);
            EXPECT_EQ(cells[n - 1][2], c.b[2]);
        }
    }
}

TEST(ServerMapRemove, WhatNoLongerReachesTheGroundFalls) {
    ServerMap map;
    ASSERT_TRUE(vxl_load(&map.vxl, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0)); // only the bottom layer
    // Two pillars from the ground up to z 58, joined by a bridge along z 58.
    for (int z = 58; z <= 62; z++) {
        server_map_build(&map, 10, 10, z, 0xFF0000);
        server_map_build(&map, 14, 10, z, 0xFF0000);
    }
    for (int x = 11; x <= 13; x++) server_map_build(&map, x, 10, 58, 0x00FF00);

    // Cuts the first pillar in the middle. Its cells at 58 and 59 now reach the ground only by way
    // of x 11 to 13 and down the pillar at x 14.
    server_map_remove(&map, 10, 10, 60);
    EXPECT_TRUE(server_map_solid(&map, 10, 10, 59)) << "still held by the other pillar across the bridge";
    EXPECT_TRUE(server_map_solid(&map, 12, 10, 58));

    // Cuts the last path, so the whole bridge and the upper ends of both pillars have to go at
    // once, also those far from the removed cell.
    server_map_remove(&map, 14, 10, 60);
    for (int x = 10; x <= 14; x++) EXPECT_FALSE(server_map_solid(&map, x, 10, 58)) << x;
    EXPECT_FALSE(server_map_solid(&map, 10, 10, 59));
    EXPECT_FALSE(server_map_solid(&map, 14, 10, 59));
    // The stumps stand; the two lowest layers always do.
    for (int z : {61, 62}) {
        EXPECT_TRUE(server_map_solid(&map, 10, 10, z));
        EXPECT_TRUE(server_map_solid(&map, 14, 10, z));
    }
    server_map_remove(&map, 10, 10, 61);
    EXPECT_TRUE(server_map_solid(&map, 10, 10, 62));
    server_map_remove(&map, 10, 10, 63);
    EXPECT_TRUE(server_map_solid(&map, 10, 10, 63)) << "the bottom layer is never removed";
    server_map_release(&map);
}

// A flat map with a pillar at x = 0 whose arms reach across the wrap to
// x = 511, and a many-coloured wall over three chunks; the marks cleared.
void make_scene(ServerMap* map) {
    // ASSERT_TRUE returns from the enclosing function on failure, so it works only in a function
    // returning void; the map is therefore filled through a pointer.
    ASSERT_TRUE(vxl_load(&map->vxl, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0));
    for (int z = 55; z <= 62; z++) server_map_build(map, 0, 8, z, 0xFF0000);
    // The order matters for reading the scene: 0 touches 1 on one side and 511 on the other, and
    // 510 hangs on 511.
    for (int x : {1, 2, 3, 511, 510}) server_map_build(map, x, 8, 55, 0x00FF00);
    // Neighbouring cells differ in colour along x and z, so a colour put back in the wrong cell
    // changes the checksum.
    for (int x = 100; x < 140; x++)
        for (int z = 50; z <= 62; z++) server_map_build(map, x, 200, z, uint32_t(x * 0x010203 + z * 0x0A0000));
    server_map_clear_marks(map);
}

uint32_t map_crc(ServerMap* map) {
    // Makes the encoder work from the present cells; a still valid earlier encoding would hide a
    // change.
    map->encoded_valid = false;
    server_map_encode(map);
    return map->crc32;
}

TEST(ServerMapRestore, PutsBackEveryCellAndColourAChangeReached) {
    // change is a plain function pointer, so the lambdas in the table may not capture anything.
    struct Case {
        const char* what;
        void (*change)(ServerMap*);
    };
    const Case cases[] = {
        {"a build", [](ServerMap* m) { server_map_build(m, 300, 300, 62, 0x123456); }},
        {"the pillar cut, its arms falling on both sides of the wrap",
         [](ServerMap* m) { server_map_remove(m, 0, 8, 60); }},
        {"a dig and a blast across the wall's chunk border",
         [](ServerMap* m) {
             // 127 is the last column before the chunk border at 128, so the blast has to mark
             // chunks on both sides.
             server_map_dig(m, 120, 200, 56);
             server_map_blast(m, 127, 200, 53);
         }},
        {"a wall cell rebuilt in another colour",
         [](ServerMap* m) {
             // The shape ends as it began; only the colour of one cell differs, so comparing solid
             // cells alone would miss it.
             server_map_remove(m, 110, 200, 60);
             server_map_build(m, 110, 200, 60, 0xABCDEF);
         }},
        {"the wall buried on both sides and uncovered again, losing its colours",
         [](ServerMap* m) {
             // Wall cells at z 58 have wall left, right, above and below, so covering y 199 and
             // 201 closes their last two open faces. Uncovering restores the shape but not the
             // colours.
             for (int y : {199, 201})
                 for (int x = 105; x < 135; x++) server_map_build(m, x, y, 58, 0x000001);
             for (int y : {199, 201})
                 for (int x = 105; x < 135; x++) server_map_remove(m, x, y, 58);
         }},
    };
    // Built by the same steps as each map under test. Restoring goes by the marks, so both must be
    // equal at the moment the marks are cleared.
    ServerMap original;
    make_scene(&original);
    const uint32_t original_crc = map_crc(&original);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerMap map;
        make_scene(&map);
        c.change(&map);
        // Without a real difference, the checks after the restore would pass even if it did
        // nothing.
        ASSERT_NE(map_crc(&map), original_crc) << "the change changed nothing";
        EXPECT_TRUE(server_map_restore(&map, &original));
        EXPECT_EQ(map_crc(&map), original_crc);
        int differing = 0;
        // Compares all chunks, not just marked ones, so a change that forgot to mark a chunk shows
        // up here.
        for (int i = 0; i < SERVER_MAP_CHUNKS; i++) differing += !server_map_same_chunk(&map, &original, i);
        EXPECT_EQ(differing, 0);
        for (bool touched : map.touched) ASSERT_FALSE(touched);
        server_map_release(&map);
    }

    // A change at x = 0 reaches the colours at x = 511, in the last chunk of the row.
    ServerMap map;
    make_scene(&map);
    server_map_build(&map, 0, 20, 62, 0x112233);
    // y 20 lies in the second row of chunks, which starts at index SERVER_MAP_CHUNKS_X. x 511 is
    // in the last chunk of that row and x 0 in the first.
    EXPECT_TRUE(map.touched[size_t(SERVER_MAP_CHUNKS_X - 1) + SERVER_MAP_CHUNKS_X]);
    EXPECT_TRUE(map.touched[size_t(SERVER_MAP_CHUNKS_X)]);
    // A released (or loaded, or generated) map is not put back piece by piece.
    server_map_release(&map);
    EXPECT_FALSE(server_map_restore(&map, &original));
    server_map_release(&original);
}

TEST(ServerOptionsParse, ReadsEveryOptionAndRefusesBadOnes) {
    ServerOptions o;
    // Starts as true so that the check below proves the parser clears it.
    bool help = true;
    std::string error;
    // Mixes both spellings, a value as the next argument and one after an equals sign. The seed is
    // the largest 32-bit number, 256 the largest player count and 0 the smallest port.
    const char* good[] = {"tarnwick-server", "--port", "4000",        "--map=a.vxl",  "--seed",       "4294967295",
                          "--name",          "Mine", "--mode",        "tc",           "--max-players", "256",
                          "--http-port=0",   "--refuse-version-3"};
    ASSERT_TRUE(server_options_parse(int(std::size(good)), good, &o, &help, &error)) << error;
    EXPECT_FALSE(help);
    EXPECT_EQ(o.port, 4000);
    EXPECT_EQ(o.map_path, "a.vxl");
    EXPECT_EQ(o.seed, 4294967295u);
    EXPECT_EQ(o.name, "Mine");
    EXPECT_EQ(o.mode, SERVER_MODE_TC);
    EXPECT_EQ(o.max_players, 256);
    EXPECT_EQ(o.http_port, 0);
    EXPECT_TRUE(o.refuse_version_3);

    // Help wins: the unknown option after it is not reported and the parse succeeds.
    const char* help_args[] = {"tarnwick-server", "--help", "--bogus"};
    ASSERT_TRUE(server_options_parse(3, help_args, &o, &help, &error));
    EXPECT_TRUE(help);

    // Several values sit just past a limit: 65536 for the port, 4294967296 for the seed, 0 and 257
    // for the players. "80x" shows that a number with trailing characters is refused, not cut to
    // 80.
    struct Case {
        std::vector<const char*> args;
        const char* message;
    } bad[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"map.vxl"}, "unknown option 'map.vxl'"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "65536"}, "--port must be"},
        {{"--port", "-1"}, "--port must be"},
        {{"--port", "80x"}, "--port must be"},
        {{"--seed", "4294967296"}, "--seed must be"},
        {{"--max-players", "0"}, "--max-players must be"},
        {{"--max-players", "257"}, "--max-players must be"},
        {{"--mode", "dm"}, "--mode must be ctf or tc"},
        {{"--name", ""}, "--name must not be empty"},
        {{"--map="}, "--map needs a file name"},
        {{"--refuse-version-3=yes"}, "takes no value"},
    };
    for (const Case& c : bad) {
        // The first argument is the program name, which the parser skips, so each case gets one in
        // front.
        std::vector<const char*> argv = {"tarnwick-server"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ServerOptions fresh;
        error.clear();
        EXPECT_FALSE(server_options_parse(int(argv.size()), argv.data(), &fresh, &help, &error)) << c.args[0];
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

} // namespace
