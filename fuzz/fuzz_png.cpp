// Fuzz target for PNG decoding through the texture loader's pure part: any
// bytes as a PNG file (or a downloaded news image), then the resize to the
// size the GL accepts.
//
// Input: byte 0 picks the GL's texture size limit (1 << (byte % 14), so 1 to
// 8192) and, in its top bit, whether the GL lacks non-power-of-two support;
// the rest is the PNG. A decoded image is within the size limits and has
// pixels; one that is refused has none. The resize gives the size
// texture_pow2_size promises (within the limit; powers of two unless the GL
// takes any size), and a bilinear resample never leaves the range of each
// channel's values in the image.
#include "base/log.h"
#include "fuzz_check.h"
#include "render/texture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

struct ChannelRange {
    uint32_t low[4] = {255, 255, 255, 255};
    uint32_t high[4] = {0, 0, 0, 0};
};

ChannelRange range_of(const uint32_t* pixels, size_t count) {
    ChannelRange r;
    for (size_t i = 0; i < count; i++)
        for (int c = 0; c < 4; c++) {
            uint32_t v = pixels[i] >> (8 * c) & 0xFF;
            r.low[c] = std::min(r.low[c], v);
            r.high[c] = std::max(r.high[c], v);
        }
    return r;
}

void check_resize(const uint32_t* pixels, int width, int height, int limit, bool non_power_of_two) {
    int new_width = 0, new_height = 0;
    bool changes = texture_pow2_size(width, height, limit, non_power_of_two, &new_width, &new_height);
    CHECK(changes == (new_width != width || new_height != height));
    CHECK(new_width >= 1 && new_width <= limit && new_height >= 1 && new_height <= limit);
    if (non_power_of_two) {
        CHECK(new_width == std::min(width, limit) && new_height == std::min(height, limit));
    } else {
        CHECK(power_of_two(new_width) || new_width == limit);
        CHECK(power_of_two(new_height) || new_height == limit);
        CHECK(new_width >= std::min(width, limit) && new_height >= std::min(height, limit));
    }

    // The resize on a texture of its own: it takes over a copy of the pixels.
    const size_t count = size_t(width) * height;
    Texture texture{};
    texture.width = width;
    texture.height = height;
    texture.pixels = static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)));
    CHECK(texture.pixels != nullptr);
    std::memcpy(texture.pixels, pixels, count * sizeof(uint32_t));
    texture_resize_to_fit(&texture, limit, non_power_of_two);
    CHECK(texture.width == new_width && texture.height == new_height && texture.pixels != nullptr);
    if (changes) {
        ChannelRange before = range_of(pixels, count);
        ChannelRange after = range_of(texture.pixels, size_t(new_width) * new_height);
        // The weights are floats summing to about 1 and the sum is cut to an
        // integer, so a channel may come out one below its smallest value.
        for (int c = 0; c < 4; c++) CHECK(after.low[c] + 1 >= before.low[c] && after.high[c] <= before.high[c]);
    } else {
        CHECK(std::memcmp(texture.pixels, pixels, count * sizeof(uint32_t)) == 0);
    }
    free(texture.pixels);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_level = LOG_FATAL; // the resize logs every size change
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int limit = 1 << (data[0] % 14);
    const bool non_power_of_two = !(data[0] & 0x80);
    // A copy of just the file, so that reading past it is caught.
    std::vector<uint8_t> file(data + 1, data + size);

    uint32_t* pixels = reinterpret_cast<uint32_t*>(1);
    int width = -1, height = -1;
    unsigned error = texture_decode_png(file.data(), file.size(), &pixels, &width, &height);
    CHECK(texture_error_text(error) != nullptr);
    if (error) {
        CHECK(pixels == nullptr && width == 0 && height == 0);
        return 0;
    }
    CHECK(pixels != nullptr);
    CHECK(width >= 1 && height >= 1 && width <= TEXTURE_MAX_SIDE && height <= TEXTURE_MAX_SIDE);
    CHECK(int64_t{width} * height <= TEXTURE_MAX_PIXELS);
    check_resize(pixels, width, height, limit, non_power_of_two);
    free(pixels);
    return 0;
}
