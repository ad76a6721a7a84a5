// Texture and font logic without a GL context: palette and fog pixels, the
// power-of-two size decision and resampling, PNG decoding of hostile input,
// and text metrics from baked glyph atlases.
#include "base/config.h"
#include "base/file.h"
#include "base/log.h"
#include "render/font.h"
#include "render/texture.h"
#include "test_log.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks image and font functions by calling them directly and comparing the results with values
// worked out by hand. The decoding tests get their input either from lodepng's own encoder or from
// a PNG assembled chunk by chunk, whose header can claim any size whatever its data holds. Pixels
// are compared as 32-bit words with red in the lowest byte, which is R, G, B, A in memory on a
// little-endian machine. The font tests work on process-wide state, namely the atlas cache, the
// selected type and the settings, so the fixture resets the first two around each test and a test
// that changes the settings puts them back.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) { return r | g << 8 | b << 16 | a << 24; }

// ------------------------------------------------------------------ PNG input

std::vector<unsigned char> encode_png(const std::vector<uint32_t>& pixels, unsigned w, unsigned h) {
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&out, &size, reinterpret_cast<const unsigned char*>(pixels.data()), w, h), 0u);
    std::vector<unsigned char> png(out, out + size);
    // lodepng allocates its output with malloc by default, so the bytes are copied into the vector
    // and the buffer is released with free rather than delete.
    free(out);
    return png;
}

// PNG stores its integers most significant byte first. Each assignment keeps the low 8 bits of the
// shifted value, so 60000 (0xEA60) becomes 00 00 EA 60.
void put_be32(unsigned char* p, uint32_t v) {
    p[0] = v >> 24;
    p[1] = v >> 16;
    p[2] = v >> 8;
    p[3] = v;
}

// A PNG with the given header size (8-bit RGBA) and image data stream.
std::vector<unsigned char> make_png(uint32_t w, uint32_t h, const std::vector<unsigned char>& zlib_data) {
    static const unsigned char SIGNATURE[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    // lodepng_chunk_create enlarges this buffer as it appends, so it has to come from malloc and
    // not from an array or a vector.
    unsigned char* out = static_cast<unsigned char*>(malloc(8));
    memcpy(out, SIGNATURE, 8);
    size_t size = 8;
    // Width and height take the first eight bytes and are filled in below. Then come the bit depth
    // 8, the colour type 6 (RGBA) and zeros for compression, filter and interlace method.
    unsigned char ihdr[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};
    put_be32(ihdr, w);
    put_be32(ihdr + 4, h);
    // Each call appends length, type, data and a matching CRC, and updates out and size. The
    // chunks are therefore well formed, and a refusal has to come from the claimed size or the
    // data stream, not from a damaged chunk.
    lodepng_chunk_create(&out, &size, 13, "IHDR", ihdr);
    lodepng_chunk_create(&out, &size, static_cast<unsigned>(zlib_data.size()), "IDAT", zlib_data.data());
    lodepng_chunk_create(&out, &size, 0, "IEND", nullptr);
    std::vector<unsigned char> png(out, out + size);
    free(out);
    return png;
}

// A zlib stream of one zero byte followed by runs copies of a 258-byte
// back-reference: 13 bits of input per 258 bytes of output.
std::vector<unsigned char> zlib_bomb(size_t runs) {
    // The two-byte zlib header. Read as one big-endian number it has to be a multiple of 31, and
    // 0x7801 is 31 x 991.
    std::vector<unsigned char> out = {0x78, 0x01};
    uint32_t bits = 0;
    int used = 0;
    // Deflate fills each byte from its lowest bit upwards. A finished byte is pushed at once, so
    // bits holds at most seven pending bits between calls.
    auto bit = [&](uint32_t b) {
        bits |= b << used;
        if (++used == 8) {
            out.push_back(static_cast<unsigned char>(bits));
            bits = 0;
            used = 0;
        }
    };
    auto code = [&](uint32_t c, int length) { // Huffman codes go most significant bit first
        for (int i = length - 1; i >= 0; i--) bit((c >> i) & 1);
    };
    bit(1); // final block
    bit(1); // fixed Huffman codes (type 01, low bit first)
    bit(0);
    // In the fixed code the literals 0 to 143 are the 8-bit codes from 0x30 up. This one byte must
    // come first, because the back-references that follow need something to copy.
    code(0x30, 8); // literal 0
    for (size_t i = 0; i < runs; i++) {
        // Length 258 is symbol 285. Symbols from 280 up are the 8-bit codes from 0xC0, so this is
        // 0xC0 + 5, and it takes no extra bits.
        code(0xC5, 8); // length 258
        // Distance 1 repeats the byte just written, so each run adds another 258 zeros.
        code(0, 5);    // distance 1
    }
    code(0, 7); // end of block
    // Pushes the last, partly filled byte. With no runs the stream has 3 + 8 + 7 = 18 bits: two
    // full bytes, and a third that holds the remaining two.
    if (used) out.push_back(static_cast<unsigned char>(bits));
    return out;
}

// The image is 3 x 2 so that swapped sides show up. The pixel with alpha 4 would change if colours
// were multiplied by alpha, and the primary colours would expose a swapped channel order.
TEST(TextureDecode, KeepsRgbaByteOrderAndSize) {
    std::vector<uint32_t> pixels = {rgba(255, 0, 0), rgba(0, 255, 0), rgba(0, 0, 255),
                                    rgba(1, 2, 3, 4), rgba(0, 0, 0, 0), rgba(255, 255, 255)};
    std::vector<unsigned char> png = encode_png(pixels, 3, 2);
    uint32_t* decoded = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(texture_decode_png(png.data(), png.size(), &decoded, &w, &h), 0u);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::vector<uint32_t>(decoded, decoded + 6), pixels);
    free(decoded);
}

TEST(TextureDecode, SizeLimitsAreCheckedBeforeDecoding) {
    std::vector<unsigned char> tiny = zlib_bomb(0);
    struct Case {
        uint32_t w, h;
    };
    // One side at a time is put just past its limit, besides sizes whose product is the danger.
    // 100000 x 100000 pixels overflow 32 bits, and 2^31 x 2^31 pixels of 4 bytes make 2^64, which
    // wraps to 0 in 64-bit arithmetic.
    for (Case c : {Case{100000, 100000}, Case{TEXTURE_MAX_SIDE + 1, 1}, Case{1, TEXTURE_MAX_SIDE + 1},
                   Case{4097, 4097}, Case{0x80000000u, 0x80000000u}}) {
        std::vector<unsigned char> png = make_png(c.w, c.h, tiny);
        // The outputs start with values that a failed call must not leave behind: a valid address
        // here and -1 for the sides below.
        static uint32_t sentinel;
        uint32_t* pixels = &sentinel; // must be reset
        int w = -1, h = -1;
        unsigned error = texture_decode_png(png.data(), png.size(), &pixels, &w, &h);
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        // Sides of 2^31 are invalid PNG already; the others hit the limit.
        if (c.w < 0x80000000u) {
            EXPECT_EQ(error, TEXTURE_ERROR_TOO_LARGE);
        }
        EXPECT_NE(error, 0u);
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }
    // The longest side allowed still decodes.
    std::vector<unsigned char> png = encode_png(std::vector<uint32_t>(TEXTURE_MAX_SIDE, rgba(9, 8, 7)),
                                                TEXTURE_MAX_SIDE, 1);
    // A single row reaches the longest side while the image stays at four bytes times that side.
    uint32_t* pixels = nullptr;
    int w, h;
    EXPECT_EQ(texture_decode_png(png.data(), png.size(), &pixels, &w, &h), 0u);
    EXPECT_EQ(w, TEXTURE_MAX_SIDE);
    free(pixels);
}

TEST(TextureDecode, TruncatedAndCorruptInputFails) {
    std::vector<uint32_t> image(16 * 16, rgba(10, 20, 30));
    // Every third pixel gets a colour of its own, so the file does not shrink to almost nothing
    // and the offsets used below fall inside it.
    for (int i = 0; i < 256; i += 3) image[i] = rgba(i, 255 - i, i / 2);
    std::vector<unsigned char> png = encode_png(image, 16, 16);
    std::vector<std::vector<unsigned char>> inputs;
    // The cuts fall at the start, inside the signature, right after it, inside the header chunk,
    // right after that chunk (8 + 25 = 33 bytes) and halfway through the file.
    for (size_t length : {size_t{0}, size_t{7}, size_t{8}, size_t{20}, size_t{33}, png.size() / 2})
        inputs.emplace_back(png.begin(), png.begin() + length);
    std::vector<unsigned char> flipped = png;
    // The signature and header chunk take 33 bytes, and the length and type of the next chunk take
    // 8 more. Offset 45 is therefore chunk data, which the CRC covers.
    flipped[45] ^= 0xFF; // inside the image data: its CRC no longer matches
    inputs.push_back(flipped);
    inputs.emplace_back(300, 0xAB);
    for (const auto& input : inputs) {
        SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes");
        uint32_t* pixels = nullptr;
        int w, h;
        EXPECT_NE(texture_decode_png(input.data(), input.size(), &pixels, &w, &h), 0u);
        EXPECT_EQ(pixels, nullptr);
    }
}

// Decodes png and ends the process: status 0 when it was refused while the
// peak resident memory grew by less than 64 MiB.
[[noreturn]] void decode_with_bounded_memory(const std::vector<unsigned char>& png) {
    // ru_maxrss is a high-water mark that does not fall when memory is freed. The difference thus
    // shows even a buffer that the decoder released before returning, and the check needs a
    // process of its own.
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    uint32_t* pixels = nullptr;
    int w, h;
    unsigned error = texture_decode_png(png.data(), png.size(), &pixels, &w, &h);
    getrusage(RUSAGE_SELF, &after);
    // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB.
    long grown_mb = (after.ru_maxrss - before.ru_maxrss) / 1024;
    fprintf(stderr, "error %u, peak grew by %ld MiB\n", error, grown_mb);
    // _exit skips the exit handlers and static destructors that the child inherited from the test
    // program. The status is the only result that reaches the parent.
    _exit(error != 0 && pixels == nullptr && grown_mb < 64 ? 0 : 1);
}

// A 1 x 1 image whose data stream inflates to 256 MiB must be refused without
// the decoder ever holding that much memory.
TEST(TextureDecode, InflationIsBoundedByTheHeader) {
    // 2^28 / 258 gives 1,040,447 runs. At 13 bits each they take about 1.7 MB of input, while the
    // header promises a single pixel of four bytes.
    std::vector<unsigned char> png = make_png(1, 1, zlib_bomb((size_t{256} << 20) / 258));
    // The call never returns, so it has to run in the child process that EXPECT_EXIT starts.
    EXPECT_EXIT(decode_with_bounded_memory(png), testing::ExitedWithCode(0), "");
}

TEST(TextureCreate, UndecodableFileWarnsAndLeavesTextureEmpty) {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/test_texture_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct File {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* code; // expected in the WARN line
    };
    std::vector<File> files = {
        {"garbage.png", std::vector<unsigned char>(64, 0x42), nullptr},
        {"empty.png", {}, nullptr},
        {"huge.png", make_png(60000, 60000, zlib_bomb(0)), "(10000)"},
    };
    for (const File& f : files) {
        std::string path = std::string(dir) + "/" + f.name;
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // An empty vector may have a null data pointer, so nothing is written and the file stays
        // at zero bytes.
        if (!f.bytes.empty()) fwrite(f.bytes.data(), 1, f.bytes.size(), out);
        fclose(out);

        // A new capture for each file keeps the counts below to the messages of this one load.
        LogCapture log;
        // The non-zero fields stand for an earlier texture. They have to be cleared by the failed
        // load, or a caller would go on to use a stale id or size.
        Texture texture = {7, 7, 7, nullptr};
        EXPECT_FALSE(texture_create(&texture, path.c_str()));
        SCOPED_TRACE(f.name);
        EXPECT_EQ(log.count("WARN"), 1) << log.text();
        EXPECT_EQ(log.count("Could not load texture ("), 1) << log.text();
        if (f.code) {
            EXPECT_EQ(log.count(f.code), 1) << log.text();
        }
        EXPECT_EQ(texture.texture_id, 0u);
        EXPECT_EQ(texture.pixels, nullptr);
        EXPECT_EQ(texture.width, 0);
        // rmdir removes only an empty directory, so each file goes before the next one is written.
        unlink(path.c_str());
    }
    rmdir(dir);
}

TEST(TextureCreate, BufferOfUnusableSizeIsRefused) {
    for (int size : {0, -4, TEXTURE_MAX_SIDE + 1}) {
        LogCapture log;
        Texture texture;
        // The buffer holds just 16 pixels, far fewer than the oversized case claims, so the size
        // has to be refused before any pixel is read. The buffer is handed over with the call, and
        // the test keeps no pointer to it.
        texture_create_buffer(&texture, size, 16, static_cast<uint32_t*>(malloc(64)));
        EXPECT_EQ(texture.pixels, nullptr);
        EXPECT_EQ(texture.width, 0);
        EXPECT_EQ(log.count("WARN"), 1) << size;
    }
}

// ------------------------------------------------------------ size and resample

TEST(TexturePow2, SizeDecision) {
    struct Case {
        int w, h, limit;
        bool npot;
        int nw, nh;
    };
    // Without npot each side goes up to the next power of two and is then capped by the limit: 100
    // becomes 128 but 64 under a limit of 64, and 5000 becomes 8192 and then 4096. With npot only
    // the cap applies. A side that is already a power of two stays, including 1.
    const Case cases[] = {
        {100, 30, 16384, false, 128, 32}, {100, 30, 16384, true, 100, 30}, {64, 64, 16384, false, 64, 64},
        {1, 1, 16384, false, 1, 1},       {129, 3, 16384, false, 256, 4},  {100, 30, 64, false, 64, 32},
        {100, 30, 64, true, 64, 30},      {5000, 1, 4096, false, 4096, 1}, {5000, 8000, 4096, true, 4096, 4096},
    };
    for (const Case& c : cases) {
        int nw = 0, nh = 0;
        bool changed = texture_pow2_size(c.w, c.h, c.limit, c.npot, &nw, &nh);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " limit " + std::to_string(c.limit) +
                     (c.npot ? " npot" : ""));
        EXPECT_EQ(nw, c.nw);
        EXPECT_EQ(nh, c.nh);
        // The return value must say whether either side differs from the input, since it decides
        // if a resize is needed.
        EXPECT_EQ(changed, c.nw != c.w || c.nh != c.h);
    }
}

// The resize of an uploaded image: a GL without non-power-of-two support gets
// the next powers of two (one INFO line), one with it the image as it is.
TEST(TexturePow2, ResizeForEitherKindOfGl) {
    std::vector<uint32_t> source(100 * 30);
    // Red follows the column up to 198 and green the row up to 232. Both stay below 256, so
    // neither spills into the next channel, and a mix-up of rows and columns would show.
    for (int k = 0; k < 100 * 30; k++) source[k] = rgba(k % 100 * 2, k / 100 * 8, 77);
    // Each block gets its own malloc copy because a resize may replace the pixel buffer. source
    // stays untouched as the reference.
    auto make = [&] {
        auto* pixels = static_cast<uint32_t*>(malloc(source.size() * sizeof(uint32_t)));
        memcpy(pixels, source.data(), source.size() * sizeof(uint32_t));
        return Texture{100, 30, 0, pixels};
    };
    {
        LogCapture log;
        Texture texture = make();
        texture_resize_to_fit(&texture, 16384, false);
        EXPECT_EQ(texture.width, 128);
        EXPECT_EQ(texture.height, 32);
        EXPECT_EQ(log.count("INFO"), 1) << log.text();
        EXPECT_EQ(log.count("texture original: 100:30 now: 128:32 limit: 16384"), 1) << log.text();
        // The expected pixels come from texture_resample itself, so this checks that the resize
        // applies it to the right sizes. The values it computes are tested separately below.
        std::vector<uint32_t> want(128 * 32);
        texture_resample(source.data(), 100, 30, 128, 32, want.data());
        EXPECT_EQ(std::vector<uint32_t>(texture.pixels, texture.pixels + 128 * 32), want);
        free(texture.pixels);
    }
    {
        LogCapture log;
        Texture texture = make();
        uint32_t* before = texture.pixels;
        texture_resize_to_fit(&texture, 16384, true);
        EXPECT_EQ(texture.width, 100);
        EXPECT_EQ(texture.height, 30);
        // The same pointer means that the pixels were neither copied nor reallocated.
        EXPECT_EQ(texture.pixels, before);
        EXPECT_EQ(log.count("texture original"), 0) << log.text();
        // Beyond the GL's limit even a non-power-of-two GL needs it smaller.
        texture_resize_to_fit(&texture, 64, true);
        EXPECT_EQ(texture.width, 64);
        EXPECT_EQ(texture.height, 30);
        EXPECT_EQ(log.count("texture original: 100:30 now: 64:30 limit: 64"), 1) << log.text();
        free(texture.pixels);
    }
}

TEST(TextureResample, TwoByTwoToFourByFour) {
    // Red channel: A = 0, B = 201 on the top row, C = 100, D = 40 below.
    const uint32_t src[4] = {rgba(0, 7, 0), rgba(201, 7, 0), rgba(100, 7, 0), rgba(40, 7, 0)};
    uint32_t dst[16];
    // One target pixel is 2 / 4 = 0.5 source pixels. The one at (1, 1) samples the middle of all
    // four: (0 + 201 + 100 + 40) / 4 = 85.25, truncated to 85. Green and alpha are constant and
    // must come through unchanged beside the blended red.
    texture_resample(src, 2, 2, 4, 4, dst);
    // Samples at 0, 0.5, 1, 1.5 in each direction; the last column and row
    // repeat the edge instead of blending in the next row or past the end.
    const uint32_t red[16] = {
        0,   100, 201, 201, // A, (A+B)/2 truncated, B, B
        50,  85,  120, 120, // (A+C)/2, (A+B+C+D)/4, (B+D)/2
        100, 70,  40,  40,  // C, (C+D)/2, D
        100, 70,  40,  40,
    };
    for (int k = 0; k < 16; k++) {
        SCOPED_TRACE("pixel " + std::to_string(k % 4) + "," + std::to_string(k / 4));
        EXPECT_EQ(dst[k], rgba(red[k], 7, 0));
    }
}

// The source sits right before an inaccessible page, so reading one pixel past
// the image faults; a uniform image must stay uniform at every size.
TEST(TextureResample, StaysInsideSourceAndKeepsUniformColour) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // 64 pages are 262,144 bytes when a page has 4096, enough for the largest case of 300 x 200 x
    // 4 = 240,000 bytes. The assertion in the loop checks this for each image.
    const size_t area = 64 * page;
    auto* base = static_cast<unsigned char*>(mmap(nullptr, area + page, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    // Protection works on whole pages, so the guard page starts exactly at the end of the usable
    // area.
    ASSERT_EQ(mprotect(base + area, page, PROT_NONE), 0);
    const uint32_t colour = rgba(10, 200, 30, 128);
    struct Case {
        int w, h, nw, nh;
    };
    for (Case c : {Case{1, 1, 4, 4}, Case{2, 2, 4, 4}, Case{3, 5, 4, 8}, Case{100, 30, 128, 32}, Case{7, 3, 2, 2},
                   Case{255, 1, 256, 1}, Case{1, 255, 1, 256}, Case{300, 200, 512, 256}}) {
        size_t bytes = sizeof(uint32_t) * c.w * c.h;
        ASSERT_LE(bytes, area);
        // The image is pushed against the guard page so that its last pixel ends where access is
        // forbidden. The address stays aligned for uint32_t because bytes is a multiple of four.
        auto* src = reinterpret_cast<uint32_t*>(base + area - bytes);
        for (int k = 0; k < c.w * c.h; k++) src[k] = colour;
        // The target starts at 0, which differs from the colour, so a pixel left unwritten fails
        // the comparison as well.
        std::vector<uint32_t> dst(static_cast<size_t>(c.nw) * c.nh, 0);
        texture_resample(src, c.w, c.h, c.nw, c.nh, dst.data());
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(dst, std::vector<uint32_t>(dst.size(), colour));
    }
    munmap(base, area + page);
}

// ------------------------------------------------------------ generated images

TEST(TextureBlockColor, Table) {
    struct Case {
        int shade, hue;
        uint32_t r, g, b;
    };
    const Case cases[] = {
        {0, 0, 15, 15, 15},   {3, 1, 223, 0, 0},   {7, 1, 255, 223, 223}, {0, 1, 31, 0, 0},
        {4, 2, 255, 143, 31}, {2, 5, 0, 159, 159}, {5, 6, 95, 95, 255},   {3, 7, 223, 0, 223},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texture_block_color(c.shade, c.hue), c.r | c.g << 8 | c.b << 16) << c.shade << "," << c.hue;
    for (int shade = 0; shade < 8; shade++) {
        uint32_t grey = 15 + 32 * shade;
        // Multiplying by 0x010101 copies the grey into three channels: 15 becomes 0x0F0F0F. The
        // colour carries no alpha, so code that needs an opaque pixel has to add it.
        EXPECT_EQ(texture_block_color(shade, 0), grey * 0x010101u) << shade;
    }
}

TEST(TexturePalette, CellsAreSixPixelSwatchesWithRowZeroAtTop) {
    // The fill value is neither a palette colour nor 0, so gaps that the function does not clear
    // are noticed.
    std::vector<uint32_t> pixels(64 * 64, 0x12345678);
    texture_palette_fill(pixels.data());
    auto at = [&](int x, int y) { return pixels[y * 64 + x]; };
    // A cell is 8 pixels wide, with the shade as its column and the hue as its row. Shade 3 of hue
    // 1 thus starts at (24, 8), its swatch ends at (29, 13), and the two pixels after it are
    // transparent.
    const uint32_t red = texture_block_color(3, 1) | 0xFF000000u;
    EXPECT_EQ(at(24, 8), red);
    EXPECT_EQ(at(29, 13), red);
    EXPECT_EQ(at(30, 8), 0u);
    EXPECT_EQ(at(24, 14), 0u);
    EXPECT_EQ(at(0, 0), texture_block_color(0, 0) | 0xFF000000u);
    EXPECT_EQ(at(56, 56), texture_block_color(7, 7) | 0xFF000000u);
    EXPECT_EQ(at(63, 63), 0u);
    int opaque = 0;
    for (uint32_t p : pixels) opaque += p != 0;
    // 64 cells of 6 x 6 pixels. Even a black swatch would count, because its alpha makes the word
    // non-zero.
    EXPECT_EQ(opaque, 64 * 36);
}

TEST(TextureFog, GreyRampFromCentre) {
    struct Case {
        int i, j;
        uint32_t grey;
    };
    // The grey is the distance from (256, 256) times 510 / 512, truncated and capped at 255. A
    // corner lies about 362 away, which would give 360 without the cap.
    const Case cases[] = {
        {256, 256, 0},   // centre
        {356, 256, 99},  // r = 100: trunc(100 / 512 x 510)
        {256, 511, 254}, // r = 255
        {2, 256, 253},   // r = 254
        {0, 256, 255},   // r = 256: white
        {0, 0, 255},     // corner
        {511, 511, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texture_fog_texel(c.i, c.j), rgba(c.grey, c.grey, c.grey)) << c.i << "," << c.j;
}

// ----------------------------------------------------------------------- fonts

class FontTest : public testing::Test {
  protected:
    // Runs once for the suite. The tests compare widths with the glyph records of the loaded font,
    // not with fixed numbers, so they hold for either pair of files.
    static void SetUpTestSuite() {
        std::string run_fonts = std::string(TARNWICK_RUN_DIR) + "/fonts/";
        if (access((run_fonts + "Fixedsys.ttf").c_str(), R_OK) == 0) {
            font_init_files((run_fonts + "Fixedsys.ttf").c_str(), (run_fonts + "Terminal.ttf").c_str());
        } else {
            const char* fallback = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
            font_init_files(fallback, fallback);
        }
    }
    // Atlas cache and selected type are shared by the whole process, so counts of cached atlases
    // are only right when each test starts from an empty cache and type 0.
    void SetUp() override {
        font_reset();
        font_select(0);
    }
    void TearDown() override {
        font_reset();
        font_select(0);
    }

    // The pen advance of a one-line text, from the atlas's glyph records.
    static float advance(const FontAtlas* atlas, const char* text) {
        float x = 0;
        // The glyph table starts at FONT_FIRST_CHAR, so the text must not contain characters below
        // it, such as a line break.
        for (const char* p = text; *p; p++) x += atlas->glyphs[*p - FONT_FIRST_CHAR].xadvance;
        return x;
    }
};

TEST_F(FontTest, TextWidthIsWidestLinePlusEighthOfSize) {
    const float size = 16;
    FontAtlas* atlas = font_find(size);
    ASSERT_NE(atlas, nullptr);
    // With advances of zero the width comparisons below would pass without showing anything.
    ASSERT_GT(advance(atlas, "ab"), 0.0f);
    EXPECT_FLOAT_EQ(font_text_width("", size), size * 0.125f);
    EXPECT_FLOAT_EQ(font_text_width("abcdef", size), advance(atlas, "abcdef") + size * 0.125f);
    struct Same {
        const char* text;
        const char* like;
    };
    // Two literals are split because a hex escape takes in each hex digit that follows, and the A
    // or B after it would become part of the number.
    const Same cases[] = {
        {"ab\nabcdef", "abcdef"},    // second line longer
        {"abcdef\nab", "abcdef"},    // first line longer
        {"ab\n\nabcdef\n", "abcdef"}, // empty lines
        {"A\xC3\xA9" "B", "AB"},      // bytes above 127 do not advance
        {"\x01\t\x1e" "A", "A"},      // nor do control codes
    };
    for (const Same& c : cases) EXPECT_FLOAT_EQ(font_text_width(c.text, size), font_text_width(c.like, size)) << c.text;
    EXPECT_LT(font_text_width("ab", size), font_text_width("ab\nabcdef", size));
    // The joined text is wider than its two lines, so a line break has to start the width again
    // instead of adding up.
    EXPECT_LT(font_text_width("ab\nabcdef", size), font_text_width("ababcdef", size));
}

TEST_F(FontTest, AtlasesAreCachedPerTypeAndBakedSize) {
    LogCapture log;
    FontAtlas* small = font_find(16);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(font_find(16), small);
    EXPECT_EQ(font_cache.count, 1);

    font_select(1);
    FontAtlas* terminal = font_find(16);
    ASSERT_NE(terminal, nullptr);
    // Type 1 is baked at 24 for a requested 16, and the cache key holds the baked size. Looking it
    // up with the requested size finds nothing.
    EXPECT_NE(hashtable_get(&font_cache, FontKey{1, 24.0f}), nullptr);
    EXPECT_EQ(hashtable_get(&font_cache, FontKey{1, 16.0f}), nullptr);
    EXPECT_EQ(hashtable_get(&font_cache, FontKey{0, 16.0f}), small);
    EXPECT_EQ(log.count("font texsize: "), 2) << log.text();
    EXPECT_EQ(log.count("[size 24.000000] type: 1"), 1) << log.text();
    // The text width grows by the caller's size, the glyphs by the baked one.
    EXPECT_FLOAT_EQ(font_text_width("abc", 16), advance(terminal, "abc") + 2.0f);

    // After a window resize the next use bakes again, once.
    font_reset();
    // The reset drops both entries, so small and terminal are not used from here on.
    EXPECT_EQ(font_cache.count, 0);
    font_select(0);
    EXPECT_NE(font_find(16), nullptr);
    font_find(16);
    EXPECT_EQ(font_cache.count, 1);
    EXPECT_EQ(log.count("font texsize: "), 3) << log.text();
}

TEST_F(FontTest, NoAtlasForUnknownTypeOrUnusableSize) {
    font_select(2);
    EXPECT_EQ(font_find(16), nullptr);
    EXPECT_EQ(font_text_width("abc", 16), 0.0f);
    font_select(-1);
    EXPECT_EQ(font_find(16), nullptr);
    font_select(0);
    // NaN is false in every ordered comparison, so a test such as size <= 0 alone would let it
    // through.
    for (float size : {0.0f, -8.0f, NAN, INFINITY, FONT_MAX_SIZE * 2}) EXPECT_EQ(font_find(size), nullptr) << size;
    // A refused request must not leave an entry behind, or a later lookup could find it.
    EXPECT_EQ(font_cache.count, 0);
}

TEST_F(FontTest, BakeGrowsAtlasUntilGlyphsFit) {
    size_t length = 0;
    char* data = file_try_load("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", &length);
    ASSERT_NE(data, nullptr);
    const auto* font = reinterpret_cast<const unsigned char*>(data);
    // The index of the tilde, the last printable ASCII character, which serves as the probe for
    // whether the glyphs ran out of room.
    const int last = '~' - FONT_FIRST_CHAR;

    FontAtlas atlas;
    unsigned char* bitmap = font_bake(font, 48, 4096, &atlas);
    // Starting at 64 x 64 the height doubles first, then the width catches up.
    EXPECT_TRUE(atlas.height == atlas.width || atlas.height == 2 * atlas.width) << atlas.width << "x" << atlas.height;
    EXPECT_GT(atlas.width, 64);
    EXPECT_GT(atlas.glyphs[last].x1, atlas.glyphs[last].x0);
    EXPECT_LE(atlas.glyphs[last].y1, atlas.height);
    // The caller owns both the bitmap and the glyph records. They are freed here because the next
    // bake overwrites the atlas.
    free(bitmap);
    free(atlas.glyphs);

    // Capped at 64 x 64 not everything fits: the glyphs left out have empty
    // records instead of undefined ones.
    bitmap = font_bake(font, 48, 64, &atlas);
    EXPECT_EQ(atlas.width, 64);
    EXPECT_EQ(atlas.height, 64);
    EXPECT_EQ(atlas.glyphs[last].x1, 0);
    EXPECT_EQ(atlas.glyphs[last].xadvance, 0.0f);
    free(bitmap);
    free(atlas.glyphs);
    free(data);
}

TEST_F(FontTest, UiMetrics) {
    const int saved = settings.yres;
    struct Case {
        int yres, height;
    };
    // The heights match yres x 16 / 600 rounded to the nearest pixel: 1080 gives 28.8 and so 29,
    // 768 gives 20.48 and so 20.
    for (Case c : {Case{600, 16}, Case{720, 19}, Case{768, 20}, Case{1080, 29}, Case{1440, 38}, Case{300, 8}}) {
        settings.yres = c.yres;
        EXPECT_EQ(font_ui_text_height(), c.height) << c.yres;
    }
    settings.yres = 1080;
    // The length counts bytes from the start and -1 takes the whole string. Widths are rounded up
    // so that a box of that size never cuts the text.
    EXPECT_EQ(font_ui_text_width("Hello world", 5), static_cast<int>(std::ceil(font_text_width("Hello", 29))));
    EXPECT_EQ(font_ui_text_width("Hello world", -1),
              static_cast<int>(std::ceil(font_text_width("Hello world", 29))));
    // A prefix of 600 bytes must be measured in full, which a short fixed buffer for the cut text
    // would not allow.
    std::string long_text(1000, 'x');
    EXPECT_EQ(font_ui_text_width(long_text.c_str(), 600),
              static_cast<int>(std::ceil(font_text_width(long_text.substr(0, 600).c_str(), 29))));
    // The settings are global, and other tests in this process read them too.
    settings.yres = saved;
}

} // namespace
