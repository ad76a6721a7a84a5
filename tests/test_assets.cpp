// The generated assets: every file the client loads exists in its format,
// within the client's limits, and the generator keeps a player's config.ini.

#include "base/assets.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <sndfile.h>
#include <stb/stb_truetype.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The build passes this path in as a macro. Every test of the shipped assets reads below it, and
// the generator tests use it as the reference for a fresh run.
const fs::path RUN_DIR = TARNWICK_RUN_DIR;

// Reads in binary mode so that the CR LF pairs of config.ini and the font and model bytes arrive
// unchanged. A file that cannot be opened gives an empty string rather than a failure, so callers
// have to notice emptiness themselves.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pixels lie row by row from the top, four bytes each in the order red, green, blue, alpha. The
// accessor checks no bounds.
struct Image {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(unsigned x, unsigned y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// A decoding error is recorded as a test failure and leaves rgba empty, so loops over the pixels
// then do nothing. The decoder's buffer comes from malloc and belongs to the caller, hence the
// free, which also accepts the null left by a failed decode.
Image decode_png(const fs::path& path) {
    Image img;
    unsigned char* data = nullptr;
    const unsigned error = lodepng_decode32_file(&data, &img.width, &img.height, path.c_str());
    EXPECT_EQ(error, 0u) << path << ": " << lodepng_error_text(error);
    if (!error) img.rgba.assign(data, data + size_t(img.width) * img.height * 4);
    std::free(data);
    return img;
}

// ---------------------------------------------------------------- KV6 reading

struct Voxel {
    // The colour bytes stand in file order, blue first. parse_kv6 fills the struct by position, so
    // reordering the fields would silently swap their values.
    uint8_t b, g, r;
    int x, y, z;
    uint8_t visibility, normal;
    // Pure black marks a voxel that takes the team's colour; a single non-zero channel makes it an
    // ordinary colour.
    bool team() const { return !r && !g && !b; }
};

struct Kv6 {
    uint32_t sx = 0, sy = 0, sz = 0;
    float px = 0, py = 0, pz = 0;
    std::vector<Voxel> voxels;
    // File z grows downward, so the height above the model's bottom is the size minus the pivot.
    // The head has sz 6 and pz 5.5, which gives 0.5; a negative pz puts the pivot above the top of
    // the grid.
    float pivot_height() const { return float(sz) - pz; }
};

// Copies the bytes because table entries need not be aligned for T. The value is taken in the
// host's byte order, so this holds on little-endian machines, and the caller must have checked
// that offset + sizeof(T) lies within the string.
template <class T> T read_le(const std::string& s, size_t offset) {
    T v;
    std::memcpy(&v, s.data() + offset, sizeof v);
    return v;
}

// Parses a KV6 file, reporting every layout fault as a test failure.
Kv6 parse_kv6(const std::string& file) {
    Kv6 m;
    EXPECT_GE(file.size(), 32u);
    // EXPECT only records a failure and carries on, so the header reads below need this return to
    // stay inside a short file.
    if (file.size() < 32) return m;
    EXPECT_EQ(file.substr(0, 4), "Kvxl");
    m.sx = read_le<uint32_t>(file, 4), m.sy = read_le<uint32_t>(file, 8), m.sz = read_le<uint32_t>(file, 12);
    m.px = read_le<float>(file, 16), m.py = read_le<float>(file, 20), m.pz = read_le<float>(file, 24);
    const uint32_t n = read_le<uint32_t>(file, 28);
    EXPECT_TRUE(m.sx > 0 && m.sy > 0 && m.sz > 0 && m.sx < 256 && m.sy < 256 && m.sz < 256);
    // A 32-byte header, 8 bytes per voxel, a 4-byte count per x and a 2-byte count per column. A 6
    // x 6 x 6 model with 100 voxels takes 32 + 800 + 24 + 72 = 928 bytes. The arithmetic is in
    // size_t so that a huge voxel count cannot wrap around to a plausible length.
    const size_t expected = 32 + 8 * size_t(n) + 4 * size_t(m.sx) + 2 * size_t(m.sx) * m.sy;
    EXPECT_EQ(file.size(), expected) << "the length must follow from the sizes and the voxel count";
    // From here on the tables are read at offsets derived from these sizes, which is only valid
    // once the length matches. The caller gets the header values with no voxels.
    if (file.size() != expected) return m;

    const size_t x_table = 32 + 8 * size_t(n), column_table = x_table + 4 * size_t(m.sx);
    // Voxel records carry no x or y. They are stored column after column, y running fastest, so
    // this one running index together with the column counts gives each record its place.
    size_t next = 0;
    for (uint32_t x = 0; x < m.sx; x++) {
        uint32_t in_x = 0;
        for (uint32_t y = 0; y < m.sy; y++) {
            const uint16_t count = read_le<uint16_t>(file, column_table + 2 * (size_t(x) * m.sy + y));
            in_x += count;
            int previous_z = -1;
            // The second condition keeps the reads inside the voxel records when the column counts
            // add up to more than n.
            for (uint16_t k = 0; k < count && next < n; k++, next++) {
                const size_t o = 32 + 8 * next;
                Voxel v{uint8_t(file[o]), uint8_t(file[o + 1]), uint8_t(file[o + 2]), int(x), int(y),
                        read_le<uint16_t>(file, o + 4), uint8_t(file[o + 6]), uint8_t(file[o + 7])};
                EXPECT_LT(uint32_t(v.z), m.sz) << "voxel at " << x << "," << y;
                // Starting from -1 admits a first voxel at z = 0, and the strict comparison also
                // rejects two voxels at the same height.
                EXPECT_GT(v.z, previous_z) << "a column runs from the top down, at " << x << "," << y;
                previous_z = v.z;
                m.voxels.push_back(v);
            }
        }
        EXPECT_EQ(read_le<uint32_t>(file, x_table + 4 * size_t(x)), in_x) << "per-x count of x = " << x;
    }
    EXPECT_EQ(next, n) << "the column counts must add up to the voxel count";
    return m;
}

// Outward face directions of the visibility bits, in file axes (z down).
constexpr int FACES[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// Turns a normal index into a unit vector on a spiral: z rises in even steps while the angle
// advances by the golden angle, about 137.5 degrees. Index 0 gives z near -0.996, index 127 gives
// z = 0. Index 255 needs its own case, since the formula would give z above 1 and the square root
// of a negative number.
std::array<float, 3> kv6_normal(int i) {
    if (i == 255) return {0, 0, 1};
    const double z = (i + 0.5) * 2 / 255 - 1, r = std::sqrt(1 - z * z), a = i * M_PI * (3 - std::sqrt(5.0));
    return {float(r * std::cos(a)), float(r * std::sin(a)), float(z)};
}

// A missing file reads as empty and so fails the header size check in parse_kv6.
Kv6 load_model(const char* path) { return parse_kv6(read_bytes(RUN_DIR / path)); }

// ---------------------------------------------------------------- generator runs

struct RunResult {
    // The exit code, or -1 when the generator did not exit normally, for example when a signal
    // ended it.
    int status;
    std::string errors;
};

// Runs the generator through the shell and waits for it. The arguments are pasted into the command
// as they are, so callers put the quotes around paths. Standard output is dropped; standard error
// goes to a log named after this process, so that test processes running at once do not share it,
// and is read back before the log is removed.
RunResult run_generator(const std::string& arguments) {
    const fs::path log = fs::temp_directory_path() / ("assetgen-stderr-" + std::to_string(getpid()));
    const std::string command = "'" TARNWICK_ASSETGEN "' " + arguments + " >/dev/null 2>'" + log.string() + "'";
    const int raw = std::system(command.c_str());
    RunResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_bytes(log)};
    fs::remove(log);
    return result;
}

// Pads the key to 31 columns: "xres" gets 27 blanks. The key must not be longer than 31
// characters, because the unsigned subtraction would wrap.
std::string config_line(const std::string& key, const std::string& value) {
    return key + std::string(31 - key.size(), ' ') + "= " + value + "\r\n";
}

} // namespace

// ---------------------------------------------------------------- images

TEST(Textures, EveryImageDecodesAtAUsableSize) {
    for (const char* path : TEXTURE_ASSETS) {
        SCOPED_TRACE(path);
        const Image img = decode_png(RUN_DIR / path);
        EXPECT_TRUE(img.width >= 16 && img.height >= 16 && img.width <= 1024 && img.height <= 1024)
            << img.width << " x " << img.height;
        // Whole pixels are compared, alpha included, so the same colour at two opacities counts as
        // two.
        std::set<uint32_t> colours;
        size_t visible = 0;
        for (size_t i = 0; i < img.rgba.size(); i += 4) {
            uint32_t c;
            std::memcpy(&c, &img.rgba[i], 4);
            colours.insert(c);
            visible += img.rgba[i + 3] > 0;
        }
        EXPECT_GT(visible, 0u) << "nothing is drawn";
        // The white texture has a single colour by design. Every other image must show at least
        // three distinct pixel values.
        if (std::strcmp(path, "png/white.png") != 0) {
            EXPECT_GT(colours.size(), 2u) << "a blank picture";
        }
    }
}

TEST(Textures, WhiteIsPlainOpaqueWhite) {
    // Progress bars are drawn by tinting it: any other pixel would show.
    const Image img = decode_png(RUN_DIR / "png/white.png");
    // ASSERT stops at the first wrong byte, which spares a message for every byte of the image.
    // Alpha is covered too, so the picture must be fully opaque.
    for (size_t i = 0; i < img.rgba.size(); i++) ASSERT_EQ(img.rgba[i], 255) << "byte " << i;
}

TEST(Textures, GunSightsCanBeSeenThroughNearTheAimPoint) {
    for (const char* path : {"png/semi.png", "png/smg.png", "png/shotgun.png"}) {
        SCOPED_TRACE(path);
        const Image img = decode_png(RUN_DIR / path);
        // Off the reticle lines, a little away from the centre of the picture.
        for (const auto& [fx, fy] : {std::pair{0.42, 0.42}, {0.58, 0.42}, {0.42, 0.6}, {0.6, 0.6}}) {
            // The fractions are cut down to whole pixels: in a picture 256 wide, 0.42 gives column
            // 107, 21 columns left of the centre at 128.
            const uint8_t* p = img.at(unsigned(img.width * fx), unsigned(img.height * fy));
            EXPECT_LT(p[3], 64) << "at " << fx << ", " << fy;
        }
    }
}

TEST(Textures, FlagAtlasHasOneDistinctCellPerCountryAndTheNoFlagCell) {
    const Image img = decode_png(RUN_DIR / "png/ui/flags.png");
    // A cell is 9/128 of the width and 3/64 of the height. Checking the remainders first makes the
    // integer divisions below exact; a 512 x 512 atlas gives cells of 36 x 24 pixels.
    ASSERT_EQ(img.width * 9 % 128, 0u) << "cells must be whole pixels wide";
    ASSERT_EQ(img.height * 3 % 64, 0u) << "cells must be whole pixels high";
    const unsigned cw = img.width * 9 / 128, ch = img.height * 3 / 64; // 0.0703125 and 0.046875
    // Rounded up, so that a partly filled last row still counts as a row.
    const unsigned rows = unsigned(COUNTRY_CODES.size() + FLAG_COLUMNS - 1) / FLAG_COLUMNS;
    const unsigned no_flag_top = img.height * 15 / 16; // v = 0.9375
    // Eighteen rows of 3/64 end at 54/64 of the height, above the no-flag cell, which runs from
    // 60/64 to 63/64.
    EXPECT_EQ(rows, 18u);
    EXPECT_LE(FLAG_COLUMNS * cw, img.width);
    EXPECT_LE(rows * ch, no_flag_top);
    ASSERT_LE(no_flag_top + ch, img.height);

    // Returns the cell's raw pixels, used to tell pictures apart, and its number of nearly opaque
    // pixels, used to tell a filled cell from an empty one.
    auto cell = [&](unsigned x0, unsigned y0) {
        std::string pixels;
        size_t opaque = 0;
        for (unsigned y = y0; y < y0 + ch; y++)
            for (unsigned x = x0; x < x0 + cw; x++) {
                pixels.append(reinterpret_cast<const char*>(img.at(x, y)), 4);
                opaque += img.at(x, y)[3] > 200;
            }
        return std::pair{pixels, opaque};
    };
    std::set<std::string> seen;
    // Runs one step past the last country; that extra step takes the no-flag cell, so it too must
    // be filled and differ from every flag.
    for (size_t i = 0; i <= COUNTRY_CODES.size(); i++) {
        const bool no_flag = i == COUNTRY_CODES.size();
        SCOPED_TRACE(no_flag ? "no flag" : COUNTRY_CODES[i]);
        const auto [pixels, opaque] = no_flag ? cell(0, no_flag_top) : cell(unsigned(i % FLAG_COLUMNS) * cw, unsigned(i / FLAG_COLUMNS) * ch);
        // In a cell of 36 x 24 pixels, more than 777 of the 864 must be opaque.
        EXPECT_GT(opaque, size_t(cw * ch * 9 / 10)) << "the cell is not filled by a flag";
        EXPECT_TRUE(seen.insert(pixels).second) << "the same picture as another cell";
    }
    // The cells after the last flag stay empty, so a shifted grid shows up.
    EXPECT_EQ(cell((COUNTRY_CODES.size() % FLAG_COLUMNS) * cw, (rows - 1) * ch).second, 0u);
    // The row right below the last flags ends at 57/64 of the height, so it does not touch the
    // no-flag cell.
    EXPECT_EQ(cell(0, rows * ch).second, 0u);
}

// ---------------------------------------------------------------- models

TEST(Models, EveryFileFollowsTheKv6LayoutAndFitsItsLimit) {
    for (const ModelAsset& asset : MODEL_ASSETS) {
        SCOPED_TRACE(asset.path);
        const Kv6 m = load_model(asset.path); // checks the layout
        EXPECT_FALSE(m.voxels.empty());
        // A limit of zero or less means that the model's size is not checked. Otherwise the
        // longest side, scaled, must fit.
        if (asset.limit > 0) {
            EXPECT_LE(float(std::max({m.sx, m.sy, m.sz})) * asset.scale, asset.limit);
        }
        for (const Voxel& v : m.voxels) {
            EXPECT_NE(v.visibility, 0) << "a hidden voxel is stored at " << v.x << "," << v.y << "," << v.z;
            // Six faces use bits 0 to 5, which together make 63.
            EXPECT_EQ(v.visibility & ~63, 0) << "unknown face bits";
        }
    }
}

TEST(Models, VisibilityBitsAndNormalsFitTheSurface) {
    for (const ModelAsset& asset : MODEL_ASSETS) {
        SCOPED_TRACE(asset.path);
        const Kv6 m = load_model(asset.path);
        // Signed sizes, because the neighbour of a voxel at the edge can have coordinate -1.
        const int sx = int(m.sx), sy = int(m.sy), sz = int(m.sz);
        auto index = [&](int x, int y, int z) { return (size_t(x) * sy + y) * sz + z; };
        auto inside = [&](int x, int y, int z) { return x >= 0 && y >= 0 && z >= 0 && x < sx && y < sy && z < sz; };
        std::vector<uint8_t> stored(size_t(sx) * sy * sz, 0), outside(stored.size(), 0);
        for (const Voxel& v : m.voxels) stored[index(v.x, v.y, v.z)] = 1;

        // The air reachable from beyond the grid without passing a stored voxel.
        std::vector<std::array<int, 3>> todo;
        // Seeds the fill with the empty cells on the grid's outer layer, since all of these touch
        // the space beyond it.
        for (int x = 0; x < sx; x++)
            for (int y = 0; y < sy; y++)
                for (int z = 0; z < sz; z++)
                    if ((x == 0 || y == 0 || z == 0 || x == sx - 1 || y == sy - 1 || z == sz - 1) && !stored[index(x, y, z)]) {
                        outside[index(x, y, z)] = 1;
                        todo.push_back({x, y, z});
                    }
        while (!todo.empty()) {
            const auto [x, y, z] = todo.back();
            todo.pop_back();
            for (const auto& f : FACES) {
                const int nx = x + f[0], ny = y + f[1], nz = z + f[2];
                if (inside(nx, ny, nz) && !stored[index(nx, ny, nz)] && !outside[index(nx, ny, nz)]) {
                    // Marking a cell when it is pushed, not when it is popped, keeps it from
                    // entering the list twice.
                    outside[index(nx, ny, nz)] = 1;
                    todo.push_back({nx, ny, nz});
                }
            }
        }

        // At most five messages per model. The count also ends the face loop early, in which case
        // faces_out may be incomplete, so the check of the normal below is skipped once the cap is
        // reached.
        int faults = 0;
        for (const Voxel& v : m.voxels) {
            const auto n = kv6_normal(v.normal);
            bool faces_out = false;
            for (int f = 0; f < 6 && faults < 5; f++) {
                const int nx = v.x + FACES[f][0], ny = v.y + FACES[f][1], nz = v.z + FACES[f][2];
                // Bit f belongs to FACES[f], so the order of that table is part of the format.
                const bool exposed = v.visibility & (1 << f);
                // Beyond the grid counts as open. A neighbour in a sealed cavity is neither open
                // nor covered, so the visibility bit may be set or clear there.
                const bool open = !inside(nx, ny, nz) || outside[index(nx, ny, nz)];
                const bool covered = inside(nx, ny, nz) && stored[index(nx, ny, nz)];
                if (exposed && covered) ADD_FAILURE() << "face " << f << " of " << v.x << "," << v.y << "," << v.z << " is covered", faults++;
                if (!exposed && open) ADD_FAILURE() << "face " << f << " of " << v.x << "," << v.y << "," << v.z << " is open", faults++;
                // A positive dot product means that the normal leans towards this face. One
                // exposed face is enough, because the normal at an edge or corner cannot match
                // every exposed face equally.
                if (exposed && n[0] * FACES[f][0] + n[1] * FACES[f][1] + n[2] * FACES[f][2] > 0) faces_out = true;
            }
            if (!faces_out && faults < 5)
                ADD_FAILURE() << "normal " << int(v.normal) << " of " << v.x << "," << v.y << "," << v.z << " points inward", faults++;
        }
    }
}

TEST(Models, BodyPartsHaveTheirHitBoxSizesAndPivots) {
    struct Part {
        const char* path;
        uint32_t sx, sy, sz;
        float px, py, ph; // ph: pivot height, measured upward
    };
    const Part parts[] = {
        {"kv6/playerhead.kv6", 6, 6, 6, 2.5f, 2.5f, 0.5f},
        {"kv6/playertorso.kv6", 8, 4, 9, 3.5f, 1.5f, 9.5f},
        {"kv6/playertorsoc.kv6", 8, 8, 7, 3.5f, 6.5f, 6.5f},
        {"kv6/playerleg.kv6", 3, 5, 12, 1.0f, 1.5f, 12.0f},
        {"kv6/playerlegc.kv6", 3, 7, 8, 1.0f, 1.5f, 7.0f},
    };
    for (const Part& p : parts) {
        SCOPED_TRACE(p.path);
        const Kv6 m = load_model(p.path);
        EXPECT_EQ(m.sx, p.sx);
        EXPECT_EQ(m.sy, p.sy);
        EXPECT_EQ(m.sz, p.sz);
        EXPECT_FLOAT_EQ(m.px, p.px);
        EXPECT_FLOAT_EQ(m.py, p.py);
        EXPECT_FLOAT_EQ(m.pivot_height(), p.ph);
    }
    // The arms model holds both arms; the box of the right arm sets its pivot.
    const Kv6 arms = load_model("kv6/playerarms.kv6");
    // The pivot may lie outside the voxels: -0.5 in y is half a voxel before the grid begins.
    EXPECT_FLOAT_EQ(arms.px, 5.5f);
    EXPECT_FLOAT_EQ(arms.py, -0.5f);
    EXPECT_FLOAT_EQ(arms.pivot_height(), 5.5f);
    EXPECT_EQ(arms.sz, 6u);
    EXPECT_GE(arms.sy, 9u);
    // The dead body lies flat.
    const Kv6 dead = load_model("kv6/playerdead.kv6");
    // Its height must be less than a third of its length along y.
    EXPECT_LT(dead.sz * 3, dead.sy);
}

TEST(Models, TeamColourIsUsedForClothesAndTeamObjectsOnly) {
    // Models named in neither set are not checked for team colour, so a new model has to be added
    // to one of them to be covered.
    const std::set<std::string> with_team = {"kv6/playerdead.kv6", "kv6/playertorso.kv6", "kv6/playertorsoc.kv6",
                                             "kv6/playerarms.kv6", "kv6/playerleg.kv6",  "kv6/playerlegc.kv6",
                                             "kv6/intel.kv6",      "kv6/cp.kv6"};
    // Drawn with no team (tracers, casings: black) or in the block colour.
    const std::set<std::string> without_team = {"kv6/block.kv6",      "kv6/semitracer.kv6", "kv6/smgtracer.kv6",
                                                "kv6/shotguntracer.kv6", "kv6/semicasing.kv6", "kv6/smgcasing.kv6",
                                                "kv6/shotguncasing.kv6"};
    for (const ModelAsset& asset : MODEL_ASSETS) {
        SCOPED_TRACE(asset.path);
        const Kv6 m = load_model(asset.path);
        const size_t team = size_t(std::count_if(m.voxels.begin(), m.voxels.end(), [](const Voxel& v) { return v.team(); }));
        if (with_team.count(asset.path)) {
            // More than a fifth of the voxels, so a stray black voxel does not pass for clothing.
            EXPECT_GT(team, m.voxels.size() / 5);
        }
        if (without_team.count(asset.path)) {
            EXPECT_EQ(team, 0u);
        }
    }
}

// ---------------------------------------------------------------- sounds

TEST(Sounds, EveryClipIsShortAudibleMono16BitWav) {
    std::set<std::string> contents;
    for (const SoundAsset& asset : SOUND_ASSETS) {
        SCOPED_TRACE(asset.path);
        SF_INFO info = {};
        // libsndfile expects the format field to be zero when it opens a file for reading, hence
        // the cleared struct.
        SNDFILE* sf = sf_open((RUN_DIR / asset.path).c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.channels, 1);
        // One integer holds both the container and the sample encoding; the two masks separate
        // them.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        std::vector<short> samples(size_t(info.frames));
        EXPECT_EQ(sf_readf_short(sf, samples.data(), info.frames), info.frames);
        sf_close(sf);

        const double seconds = double(info.frames) / info.samplerate;
        const bool long_clip = std::strcmp(asset.path, "wav/intro.wav") == 0;
        EXPECT_GT(seconds, 0.05);
        EXPECT_LE(seconds, long_clip ? 6.0 : 1.6);
        int peak = 0;
        double energy = 0;
        // The sum is a double because a single full-scale square is about 1.07 billion and two of
        // them overflow an int. Widening each sample before abs makes -32768 come out as 32768.
        for (short s : samples) peak = std::max(peak, std::abs(int(s))), energy += double(s) * s;
        EXPECT_GT(peak, 32767 / 10) << "too quiet";
        // The root mean square catches a clip that is one loud click in silence, which the peak
        // alone would accept. The max avoids a division by zero when there are no samples.
        EXPECT_GT(std::sqrt(energy / std::max<size_t>(samples.size(), 1)), 300.0) << "nearly silent";
        // Compares the decoded samples, so two clips that differ only in their file headers still
        // count as the same.
        EXPECT_TRUE(contents.insert(std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2)).second)
            << "the same sound as another clip";
    }
}

// ---------------------------------------------------------------- fonts

TEST(Fonts, BothFontsAreTrueTypeWithLatinGlyphs) {
    std::set<std::string> files;
    for (const char* path : FONT_ASSETS) {
        SCOPED_TRACE(path);
        const std::string data = read_bytes(RUN_DIR / path);
        ASSERT_GT(data.size(), 12u);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        stbtt_fontinfo info;
        // The font info keeps pointing into the file's bytes, so the data must outlive the glyph
        // lookups below.
        ASSERT_TRUE(stbtt_InitFont(&info, bytes, stbtt_GetFontOffsetForIndex(bytes, 0)));
        // Index 0 is the font's missing-glyph entry. Codes 32 to 126 are the printable ASCII
        // characters.
        for (int c = 32; c < 127; c++) EXPECT_NE(stbtt_FindGlyphIndex(&info, c), 0) << "no glyph for " << char(c);
        files.insert(data);
    }
    EXPECT_EQ(files.size(), FONT_ASSETS.size()) << "the two font types are the same font";
}

// ---------------------------------------------------------------- the generator

class Generator : public testing::Test {
protected:
    // Built from the process id, so every call in one run names the same directory while parallel
    // processes get their own.
    static fs::path dir() { return fs::temp_directory_path() / ("tarnwick-assets-" + std::to_string(getpid())); }
    // Runs once before the suite's first test, and all its tests share the directory. Leftovers
    // are removed first, as an existing config.ini would be kept instead of written anew. Each
    // test asserts the recorded status itself.
    static void SetUpTestSuite() {
        fs::remove_all(dir());
        first_run = run_generator("'" + dir().string() + "'");
    }
    static void TearDownTestSuite() { fs::remove_all(dir()); }
    static inline RunResult first_run;
};

// Reads config.ini as the first run left it, so it has to come before the test that replaces that
// file in the shared directory. GoogleTest runs tests in the order they are defined unless told to
// shuffle.
TEST_F(Generator, WritesTheDefaultConfigurationAsTheClientSavesIt) {
    ASSERT_EQ(first_run.status, 0) << first_run.errors;
    std::string expected = "\r\n[client]\r\n";
    // The padding, spelled out once: the key and blanks fill 31 columns.
    expected += "name                           = DEV_CLIENT\r\n";
    // A vector rather than a map, because the order of the lines is part of what is compared.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"xres", "800"},
             {"yres", "600"},
             {"windowed", "1"},
             {"multisamples", "0"},
             {"greedy_meshing", "0"},
             {"vsync", "0"},
             {"mouse_sensitivity", "5.000000"},
             {"show_news", "1"},
             {"vol", "10"},
             {"show_fps", "0"},
             {"voxlap_models", "0"},
             {"force_displaylist", "0"},
             {"inverty", "0"},
             {"smooth_fog", "0"},
             {"ambient_occlusion", "0"},
             {"camera_fov", "70.000000"},
             {"hold_down_sights", "0"},
             {"chat_shadow", "0"},
             {"show_player_arms", "0"},
         })
        expected += config_line(key, value);
    expected += "\r\n[controls]\r\n";
    // Sorted by category, then by the label shown in the controls menu.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"cube_color_down", "264"}, {"cube_color_left", "263"}, {"cube_color_right", "262"},
             {"cube_color_up", "265"},   {"cube_color_sample", "69"}, // Block
             {"chat_global", "84"},      {"chat_command", "47"},     {"fullscreen", "300"},
             {"hide_hud", "295"},        {"quit_game", "256"},       {"save_map", "298"},
             {"screenshot", "294"},      {"change_team", "44"},      {"volume_down", "333"},
             {"volume_up", "334"}, // Game
             {"view_map", "77"},         {"network_stats", "301"},   {"view_score", "258"}, // Information
             {"move_backward", "83"},    {"crouch", "341"},          {"move_forward", "87"},
             {"jump", "32"},             {"move_left", "65"},        {"move_right", "68"},
             {"sneak", "86"},            {"sprint", "340"}, // Movement
             {"change_weapon", "46"},    {"last_tool", "81"},        {"reload", "82"},
             {"tool_block", "50"},       {"tool_grenade", "52"},     {"tool_gun", "51"},
             {"tool_spade", "49"}, // Tools & Weapons
         })
        expected += config_line(key, value);
    EXPECT_EQ(read_bytes(dir() / "config.ini"), expected);
}

TEST_F(Generator, GivesTheSameBytesEveryRun) {
    ASSERT_EQ(first_run.status, 0) << first_run.errors;
    std::vector<std::string> paths;
    for (const ModelAsset& a : MODEL_ASSETS) paths.push_back(a.path);
    for (const char* p : TEXTURE_ASSETS) paths.push_back(p);
    for (const SoundAsset& a : SOUND_ASSETS) paths.push_back(a.path);
    for (const char* p : FONT_ASSETS) paths.push_back(p);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string here = read_bytes(dir() / path);
        // A file missing from both directories would read as empty twice and compare equal, so
        // emptiness is checked on its own.
        EXPECT_FALSE(here.empty());
        // Comparing inside EXPECT_TRUE keeps binary contents out of the failure message.
        EXPECT_TRUE(here == read_bytes(RUN_DIR / path)) << "differs from the build's run directory";
    }
}

TEST_F(Generator, RerunKeepsAnEditedConfigAndRestoresMissingAssets) {
    ASSERT_EQ(first_run.status, 0) << first_run.errors;
    const std::string edited = "\r\n[client]\r\nname                           = somebody\r\n";
    {
        // The temporary stream is flushed and closed at the end of this statement, so the
        // generator run below sees the whole edited file.
        std::ofstream(dir() / "config.ini", std::ios::binary) << edited;
    }
    // Kept before the file is removed, to show that the second run restores the same bytes and not
    // merely some file of that name.
    const std::string splash = read_bytes(dir() / "png/splash.png");
    fs::remove(dir() / "png/splash.png");
    fs::remove(dir() / "kv6/cp.kv6");

    const RunResult again = run_generator("'" + dir().string() + "'");
    ASSERT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(read_bytes(dir() / "config.ini"), edited);
    EXPECT_EQ(read_bytes(dir() / "png/splash.png"), splash);
    EXPECT_TRUE(fs::exists(dir() / "kv6/cp.kv6"));
    for (const auto& entry : fs::recursive_directory_iterator(dir()))
        EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
}

TEST(GeneratorErrors, FailsNamingWhatCouldNotBeWrittenOrRead) {
    const fs::path base = fs::temp_directory_path() / ("tarnwick-assets-bad-" + std::to_string(getpid()));
    fs::create_directories(base);
    // A plain file where a directory is needed makes the write fail for every user, while
    // permission bits would not stop root.
    std::ofstream(base / "file") << "not a directory";

    const RunResult blocked = run_generator("'" + (base / "file" / "out").string() + "'");
    EXPECT_NE(blocked.status, 0);
    EXPECT_NE(blocked.errors.find((base / "file").string()), std::string::npos) << blocked.errors;

    // The font directory is never created, so the run has to fail on its input although its output
    // path is usable.
    const RunResult no_fonts = run_generator("--font-dir '" + (base / "nofonts").string() + "' '" + (base / "out").string() + "'");
    EXPECT_NE(no_fonts.status, 0);
    EXPECT_NE(no_fonts.errors.find("DejaVuSansMono-Bold.ttf"), std::string::npos) << no_fonts.errors;
    EXPECT_FALSE(fs::exists(base / "out" / "config.ini")) << "a failed run must not look finished";
    fs::remove_all(base);
}
