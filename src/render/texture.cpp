/*
 * Loads, generates, resizes and draws the 2D textures. PNG bytes are decoded to RGBA within fixed
 * limits, fitted to what the GL supports and uploaded, after which the pixels in memory are freed.
 * Menu images and sights also keep their compressed bytes, so they can be released and made again
 * without the file system. The draw functions either issue GL calls at once or, while
 * draw_2d_recording is set, append commands to that list.
 */
#include "render/texture.h"

#include "base/assets.h"
#include "base/file.h"
#include "base/log.h"
#include "render/font.h"

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

Texture texture_splash, texture_health, texture_block, texture_grenade;
Texture texture_ammo_semi, texture_ammo_smg, texture_ammo_shotgun;
Texture texture_zoom_semi, texture_zoom_smg, texture_zoom_shotgun;
Texture texture_white, texture_target, texture_indicator, texture_player, texture_medical;
Texture texture_intel, texture_command, texture_tracer;
Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input;
Texture texture_ui_box_empty, texture_ui_box_check, texture_ui_collapsed, texture_ui_expanded;
Texture texture_ui_flags, texture_ui_alert;
Texture texture_palette, map_overview_texture, fog_texture, texture_zero;

// Our copy of the current 2D colour, needed because a recorded draw must carry the colour in force
// at its call and not the one GL has when it is played back.
float draw_2d_current_color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// Null means that draws go straight to GL; otherwise they are appended here, and the list belongs
// to whoever set the pointer.
std::vector<Draw2dCommand>* draw_2d_recording = nullptr;

namespace {

// Completes a recorded draw with the current colour.
void record(Draw2dCommand command) {
    std::copy(draw_2d_current_color, draw_2d_current_color + 4, command.color);
    draw_2d_recording->push_back(std::move(command));
}

// One row per PNG asset, tying the file to its global and saying how it is filtered and when it
// exists.
struct FileTexture {
    Texture* texture;
    const char* path; // must match TEXTURE_ASSETS at the same index
    bool linear;
    bool menu_only = false; // see texture_menu_images_release
    bool sight = false;     // see texture_sight_hold
};

constexpr FileTexture FILE_TEXTURES[] = {
    {&texture_splash, "png/splash.png", false},
    {&texture_health, "png/health.png", false},
    {&texture_block, "png/block.png", false},
    {&texture_grenade, "png/grenade.png", false},
    {&texture_ammo_semi, "png/semiammo.png", false},
    {&texture_ammo_smg, "png/smgammo.png", false},
    {&texture_ammo_shotgun, "png/shotgunammo.png", false},
    {&texture_zoom_semi, "png/semi.png", false, false, true},
    {&texture_zoom_smg, "png/smg.png", false, false, true},
    {&texture_zoom_shotgun, "png/shotgun.png", false, false, true},
    {&texture_white, "png/white.png", false},
    {&texture_target, "png/target.png", false},
    {&texture_indicator, "png/indicator.png", false},
    {&texture_player, "png/player.png", false},
    {&texture_medical, "png/medical.png", false},
    {&texture_intel, "png/intel.png", false},
    {&texture_command, "png/command.png", false},
    {&texture_tracer, "png/tracer.png", false},
    {&texture_ui_wait, "png/ui/wait.png", true, true},
    {&texture_ui_join, "png/ui/join.png", false, true},
    {&texture_ui_reload, "png/ui/reload.png", false, true},
    {&texture_ui_bg, "png/ui/bg.png", false, true},
    {&texture_ui_input, "png/ui/input.png", false, true},
    {&texture_ui_box_empty, "png/ui/box_empty.png", false, true},
    {&texture_ui_box_check, "png/ui/box_check.png", false, true},
    {&texture_ui_collapsed, "png/ui/collapsed.png", false, true},
    {&texture_ui_expanded, "png/ui/expanded.png", false, true},
    {&texture_ui_flags, "png/ui/flags.png", true, true},
    {&texture_ui_alert, "png/ui/alert.png", true, true},
};

// Compared at compile time, so adding or moving an asset without its row here stops the build
// instead of showing the wrong image.
constexpr bool file_textures_follow_assets() {
    for (size_t i = 0; i < std::size(FILE_TEXTURES); i++)
        if (std::string_view(FILE_TEXTURES[i].path) != std::string_view(TEXTURE_ASSETS[i])) return false;
    return true;
}
static_assert(std::size(FILE_TEXTURES) == TEXTURE_ASSETS.size(), "one texture global per PNG asset");
static_assert(file_textures_follow_assets(), "texture globals must follow the order of TEXTURE_ASSETS");

// Room for ancillary data (ICC profile) that passes through the same inflater.
constexpr size_t INFLATE_SLACK = size_t{4} << 20;

// lodepng inflates the image data completely before checking its size, so a
// small file could expand without limit; this inflater stops at the size the
// header allows (passed in custom_context).
unsigned bounded_zlib(unsigned char** out, size_t* outsize, const unsigned char* in, size_t insize,
                      const LodePNGDecompressSettings* settings) {
    // The settings arrive const, so the limit goes into a copy. The hook and its context are
    // cleared there, which leaves lodepng's own decompressor to run with just the output size
    // bounded.
    LodePNGDecompressSettings inner = *settings;
    inner.custom_zlib = nullptr;
    inner.custom_context = nullptr;
    inner.max_output_size = *static_cast<const size_t*>(settings->custom_context);
    return lodepng_zlib_decompress(out, outsize, in, insize, &inner);
}

// True once GLEW has been initialised for a context; without one the GL side
// is skipped, so the pure parts can run in tests.
bool gl_ready() { return GLEW_VERSION_1_1; }

// Smallest power of two not below n: 300 gives 512, 256 stays 256, and zero or less gives 1. The
// cap at 2^30 keeps the result within an int.
int next_pow2(int n) {
    int64_t p = 1;
    while (p < n && p < (int64_t{1} << 30)) p <<= 1;
    return static_cast<int>(p);
}

uint32_t opaque(uint32_t rgb) { return rgb | 0xFF000000u; }

// Texels of the texture's size in the given format (rows of 1-byte texels
// may have any width), with nearest filtering and repeating edges.
void upload_texels(Texture* texture, GLint internal_format, GLenum format, const void* texels) {
    // Without a GL context nothing happens and texture_id stays 0, which the draw functions take
    // as nothing to draw.
    if (!gl_ready()) return;
    // An existing name is reused, so uploading again replaces the image instead of adding a
    // texture.
    if (!texture->texture_id) glGenTextures(1, &texture->texture_id);
    glBindTexture(GL_TEXTURE_2D, texture->texture_id);
    // Rows are tightly packed. At the default alignment of 4, GL would expect padding after rows
    // of one-byte texels whose width is no multiple of 4. The default is put back afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Null texels are allowed: GL then reserves the storage and leaves its contents undefined.
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, texture->width, texture->height, 0, format, GL_UNSIGNED_BYTE,
                 texels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void upload(Texture* texture) {
    // The pixels are freed even when there was no context to upload to, so after this call only
    // the size and the GL name describe the texture.
    upload_texels(texture, GL_RGBA, GL_RGBA, texture->pixels);
    // The GL keeps its own copy and nothing reads these again: a second copy
    // of every image would stay resident for the whole run.
    free(texture->pixels);
    texture->pixels = nullptr;
}

// The menus' images and the sights keep their files' bytes (the flag atlas
// 0.4 MiB against 4 MiB of texels, the background 0.4 against 1, a sight
// 0.1 against 1) to be made again without the file system.
struct KeptFile {
    // Owned and released with free(). Null means that no bytes are kept and the image cannot be
    // made again from here.
    char* data = nullptr;
    size_t length = 0;
};
// Runs parallel to FILE_TEXTURES: the same index names the same image in both.
KeptFile kept_files[std::size(FILE_TEXTURES)];

void create_from(const FileTexture& file, const KeptFile& png) {
    texture_create_memory(file.texture, reinterpret_cast<const unsigned char*>(png.data), png.length);
    // Has to come after creation, because the upload sets nearest filtering on every texture.
    if (file.linear) texture_filter_linear(file.texture->texture_id);
}

void create_file_texture(size_t i) {
    // Owns the file's bytes until the end of the function, where they either move into kept_files
    // or are freed. Keeping them replaces, and so must first free, bytes kept earlier.
    KeptFile png;
    png.data = file_load(FILE_TEXTURES[i].path, &png.length);
    create_from(FILE_TEXTURES[i], png);
    // An image that did not decode stays empty rather than warn at every opening.
    if (FILE_TEXTURES[i].menu_only && FILE_TEXTURES[i].texture->texture_id) {
        free(kept_files[i].data);
        kept_files[i] = png;
    } else {
        free(png.data);
    }
}

uint32_t* allocate_pixels(int width, int height) {
    // Zeroed memory, so texels that are never written are transparent black. The cast comes before
    // the multiplication so that the product is formed in size_t.
    auto* pixels = static_cast<uint32_t*>(calloc(static_cast<size_t>(width) * height, sizeof(uint32_t)));
    if (!pixels) OUT_OF_MEMORY();
    return pixels;
}

} // namespace

// ---------------------------------------------------------------- pure logic

unsigned texture_decode_png(const unsigned char* data, size_t size, uint32_t** pixels, int* width, int* height) {
    *pixels = nullptr;
    *width = *height = 0;

    // The header alone tells the decoded size: refuse before anything is allocated for it.
    unsigned w = 0, h = 0;
    LodePNGState header;
    lodepng_state_init(&header);
    // Reads the header without decompressing anything, so an oversized image costs no memory. The
    // size check below multiplies in 64 bits, where two large sides cannot wrap round to a small
    // product.
    unsigned error = lodepng_inspect(&w, &h, &header, data, size);
    size_t raw_size = error ? 0 : lodepng_get_raw_size(w, h, &header.info_png.color);
    lodepng_state_cleanup(&header);
    if (error) return error;
    if (w > TEXTURE_MAX_SIDE || h > TEXTURE_MAX_SIDE || int64_t{w} * h > TEXTURE_MAX_PIXELS)
        return TEXTURE_ERROR_TOO_LARGE;
    // Twice the pixel bytes plus two per row covers the filter bytes and the
    // rounding of interlaced passes.
    size_t inflate_limit = 2 * (raw_size + h) + INFLATE_SLACK;

    LodePNGState state;
    lodepng_state_init(&state);
    // Whatever the file's own colour type and depth, the output is 8-bit RGBA, four bytes a pixel,
    // which is what lets the buffer be handed on as uint32_t.
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    // Text and unknown chunks are of no use to a texture, so the decoder does not read or store
    // them.
    state.decoder.read_text_chunks = 0;
    state.decoder.remember_unknown_chunks = 0;
    state.decoder.zlibsettings.custom_zlib = bounded_zlib;
    // Points at a local, which is enough because decoding ends within this function. For a 64 x 64
    // RGBA image the limit is 2 * (16384 + 64) = 32896 bytes plus the 4 MiB of slack.
    state.decoder.zlibsettings.custom_context = &inflate_limit;
    unsigned char* out = nullptr;
    error = lodepng_decode(&out, &w, &h, &state, data, size);
    lodepng_state_cleanup(&state);
    if (error) {
        // A failed decode can still leave a buffer behind; freeing null is harmless. On success
        // the buffer passes to the caller, who frees it.
        free(out);
        return error;
    }
    *pixels = reinterpret_cast<uint32_t*>(out);
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return 0;
}

const char* texture_error_text(unsigned code) {
    // This code is our own and not one of lodepng's, so it needs its own text.
    if (code == TEXTURE_ERROR_TOO_LARGE) return "decoded image exceeds the size limit";
    return lodepng_error_text(code);
}

// Works out the size a texture must have and returns whether that differs from the present one.
// For 300 x 200 with a limit of 256 the result is 256 x 256, or 256 x 200 where other sizes are
// allowed. Each side is handled alone, so the proportions may change.
bool texture_pow2_size(int width, int height, int limit, bool non_power_of_two, int* new_width, int* new_height) {
    if (limit < 1) limit = 1;
    if (non_power_of_two) {
        *new_width = std::min(width, limit);
        *new_height = std::min(height, limit);
    } else {
        *new_width = std::min(limit, next_pow2(width));
        *new_height = std::min(limit, next_pow2(height));
    }
    return *new_width != width || *new_height != height;
}

void texture_resample(const uint32_t* src, int width, int height, int new_width, int new_height, uint32_t* dst) {
    if (new_width <= 0 || new_height <= 0) return;
    if (width <= 0 || height <= 0) {
        // An empty source has no texel to sample; the result is filled with transparent black.
        memset(dst, 0, sizeof(uint32_t) * new_width * new_height);
        return;
    }
    for (int j = 0; j < new_height; j++) {
        // Bilinear sampling: the whole part of sy picks the row, the fraction blends it with the
        // next. Going from 2 rows to 4, j = 3 gives sy = 1.5, so t = 1 and fy = 0.5; t1 is held at
        // 1, the last row, instead of reading past the image.
        float sy = static_cast<float>(j) / new_height * height;
        int t = std::min(static_cast<int>(sy), height - 1);
        float fy = std::clamp(sy - t, 0.0f, 1.0f);
        int t1 = std::min(t + 1, height - 1);
        for (int i = 0; i < new_width; i++) {
            float sx = static_cast<float>(i) / new_width * width;
            int s = std::min(static_cast<int>(sx), width - 1);
            float fx = std::clamp(sx - s, 0.0f, 1.0f);
            int s1 = std::min(s + 1, width - 1);
            uint32_t p00 = src[t * width + s], p10 = src[t * width + s1];
            uint32_t p01 = src[t1 * width + s], p11 = src[t1 * width + s1];
            uint32_t out = 0;
            // The four bytes of a texel are blended one by one, alpha like the colours, so neither
            // the channel order nor a carry between channels matters.
            for (int shift = 0; shift < 32; shift += 8) {
                float v = (1 - fy) * (1 - fx) * ((p00 >> shift) & 0xFF) + (1 - fy) * fx * ((p10 >> shift) & 0xFF) +
                          fy * fx * ((p11 >> shift) & 0xFF) + fy * (1 - fx) * ((p01 >> shift) & 0xFF);
                // The cast drops the fraction, and the cap keeps a rounding excess from spilling
                // into the next byte.
                out |= std::min(static_cast<uint32_t>(v), 255u) << shift;
            }
            dst[j * new_width + i] = out;
        }
    }
}

uint32_t texture_block_color(int shade, int hue) {
    static constexpr int BASE[8][3] = {{15, 15, 15}, {31, 0, 0},  {31, 15, 0}, {31, 31, 0},
                                       {0, 31, 0},   {0, 31, 31}, {0, 0, 31},  {31, 0, 31}};
    // Both indices wrap at 8, so out-of-range values pick an existing colour instead of reading
    // past BASE.
    int a = shade & 7;
    const int* c = BASE[hue & 7];
    uint32_t rgb = 0;
    for (int k = 0; k < 3; k++) {
        int v;
        // Lit channels rise with the shade: a base of 31 gives 31, 95, 159, 223 and then stays at
        // 255. Channels at zero join in from shade 4 with 31, 95, 159, 223, so the upper shades
        // fade towards white.
        if (c[k] > 0)
            v = c[k] + 2 * a * (c[k] + 1);
        else
            v = a >= 4 ? 64 * a - 225 : 0;
        // Channel 0, red, lands in the lowest byte. The cap is needed because 31 at shade 4 would
        // give 287 and run into the next channel.
        rgb |= static_cast<uint32_t>(std::min(v, 255)) << (8 * k);
    }
    return rgb;
}

void texture_palette_fill(uint32_t* pixels) {
    // Cleared first, because the loops fill only 6 x 6 of each 8 x 8 cell and the rest must stay
    // transparent.
    memset(pixels, 0, sizeof(uint32_t) * 64 * 64);
    for (int hue = 0; hue < 8; hue++)
        for (int shade = 0; shade < 8; shade++) {
            // Shade runs across and hue runs down: shade 2 of hue 1 fills x 16 to 21 and y 8 to
            // 13.
            uint32_t colour = opaque(texture_block_color(shade, hue));
            for (int y = 8 * hue; y < 8 * hue + 6; y++)
                for (int x = 8 * shade; x < 8 * shade + 6; x++) pixels[y * 64 + x] = colour;
        }
}

uint32_t texture_fog_texel(int i, int j) {
    float r = sqrtf(static_cast<float>((i - 256) * (i - 256) + (j - 256) * (j - 256)));
    // Grows with the distance from the centre (256, 256): 0 there, 127 at 128 texels, and full
    // from 256 texels on, so the corners are clamped.
    float level = r / 512.0f * 2.0f * 255.0f;
    uint32_t g = level < 255.0f ? static_cast<uint32_t>(level) : 255u;
    // The multiplication copies the one grey byte into red, green and blue.
    return opaque(g * 0x010101u);
}

// ----------------------------------------------------------------- GL side

bool texture_create(Texture* texture, const char* path) {
    size_t length = 0;
    char* data = file_load(path, &length);
    bool ok = texture_create_memory(texture, reinterpret_cast<const unsigned char*>(data), length);
    // Decoding makes its own pixels, so the file's bytes are no longer needed whether it succeeded
    // or not.
    free(data);
    return ok;
}

bool texture_create_memory(Texture* texture, const unsigned char* data, size_t size) {
    *texture = {};
    uint32_t* pixels;
    int width, height;
    // The struct was overwritten above, not released, so it must not come in holding a GL name. If
    // decoding fails it stays empty, with texture_id 0.
    unsigned error = texture_decode_png(data, size, &pixels, &width, &height);
    if (error) {
        log_warn("Could not load texture (%u): %s", error, texture_error_text(error));
        return false;
    }
    texture->width = width;
    texture->height = height;
    texture->pixels = pixels;
    // Resizing needs the pixels in memory, so it must come before upload, which frees them. The 0
    // adds no minimum: GL's own maximum decides.
    texture_resize_pow2(texture, 0);
    upload(texture);
    return true;
}

void texture_release(Texture* texture) {
    // Name 0 is skipped and the struct is emptied at the end, so releasing a texture twice does no
    // harm.
    if (texture->texture_id && gl_ready()) glDeleteTextures(1, &texture->texture_id);
    free(texture->pixels);
    *texture = Texture{};
}

void texture_create_buffer(Texture* texture, int width, int height, uint32_t* pixels) {
    *texture = {};
    // Takes ownership of pixels, which must come from malloc or calloc: they are freed here on
    // refusal and by upload otherwise. Null is allowed and reserves storage only.
    if (width <= 0 || height <= 0 || width > TEXTURE_MAX_SIDE || height > TEXTURE_MAX_SIDE) {
        log_warn("Texture size %i:%i refused", width, height);
        free(pixels);
        return;
    }
    texture->width = width;
    texture->height = height;
    texture->pixels = pixels;
    // Passing the longer side as the minimum limit means that a smaller maximum reported by GL
    // does not shrink the texture.
    texture_resize_pow2(texture, std::max(width, height));
    upload(texture);
}

void texture_resize_pow2(Texture* texture, int minimum_limit) {
    // With null pixels there is nothing to resample, so a texture that only reserves storage keeps
    // the size it was given.
    if (!texture->pixels || texture->width <= 0 || texture->height <= 0 || !gl_ready()) return;
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    int limit = std::max(static_cast<int>(max_size), minimum_limit);
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // The extension string can be null, which counts as the extension being absent and leads to
    // powers of two.
    bool non_power_of_two = extensions && strstr(extensions, "ARB_texture_non_power_of_two");

    texture_resize_to_fit(texture, limit, non_power_of_two);
}

void texture_resize_to_fit(Texture* texture, int limit, bool non_power_of_two) {
    if (!texture->pixels || texture->width <= 0 || texture->height <= 0) return;
    int width, height;
    if (!texture_pow2_size(texture->width, texture->height, limit, non_power_of_two, &width, &height)) return;
    log_info("texture original: %i:%i now: %i:%i limit: %i", texture->width, texture->height, width, height, limit);
    auto* pixels = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * width * height));
    if (!pixels) log_out_of_memory("texture_resize_pow2", __LINE__);
    // The old pixels are the source here, so they can be freed only after the new buffer is
    // filled; width and height change last for the same reason.
    texture_resample(texture->pixels, texture->width, texture->height, width, height, pixels);
    free(texture->pixels);
    texture->pixels = pixels;
    texture->width = width;
    texture->height = height;
}

void texture_filter_linear(GLuint texture_id) {
    // Id 0 stands for a texture that was never made; binding it would change the default texture's
    // filter instead.
    if (!texture_id) return;
    glBindTexture(GL_TEXTURE_2D, texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void texture_init() {
    for (size_t i = 0; i < std::size(FILE_TEXTURES); i++) {
        // Sights are not decoded at start: only their bytes are loaded, and texture_sight_hold
        // makes the texture when it is wanted.
        if (!FILE_TEXTURES[i].sight) {
            create_file_texture(i);
            continue;
        }
        free(kept_files[i].data);
        kept_files[i].data = file_load(FILE_TEXTURES[i].path, &kept_files[i].length);
    }
    texture_init_generated();
}

// Makes again the menu images that texture_menu_images_release dropped. Images still present are
// skipped by their texture_id, so repeated calls do no extra work.
void texture_menu_images_create() {
    for (size_t i = 0; i < std::size(FILE_TEXTURES); i++)
        if (FILE_TEXTURES[i].menu_only && kept_files[i].data && !FILE_TEXTURES[i].texture->texture_id)
            create_from(FILE_TEXTURES[i], kept_files[i]);
}

// Leaves at most the given sight in the GL and releases the others; null releases all of them.
// Once the right one exists, a call changes nothing.
void texture_sight_hold(const Texture* sight) {
    for (size_t i = 0; i < std::size(FILE_TEXTURES); i++) {
        const FileTexture& file = FILE_TEXTURES[i];
        if (!file.sight) continue;
        if (file.texture != sight) {
            if (file.texture->texture_id) texture_release(file.texture);
        } else if (!file.texture->texture_id && kept_files[i].data) {
            create_from(file, kept_files[i]);
            // An image that does not decode is told once, not at every frame.
            if (!file.texture->texture_id) {
                // Dropping the bytes leaves data null, which makes the test above fail on later
                // calls.
                free(kept_files[i].data);
                kept_files[i] = KeptFile{};
            }
        }
    }
}

void texture_menu_images_release() {
    // The kept bytes are left alone, as texture_menu_images_create builds the images from them.
    for (const FileTexture& file : FILE_TEXTURES)
        if (file.menu_only) texture_release(file.texture);
}

void texture_init_generated() {
    uint32_t* palette = allocate_pixels(64, 64);
    texture_palette_fill(palette);
    texture_create_buffer(&texture_palette, 64, 64, palette);

    // Null pixels reserve 512 x 512 texels whose contents are undefined until something is
    // uploaded into them.
    texture_create_buffer(&map_overview_texture, 512, 512, nullptr);

    // The ramp is grey and opaque: as luminance it is one byte a texel in the
    // GL (0.25 MiB against 1) and samples as the same (L, L, L, 1).
    std::vector<uint8_t> fog(512 * 512);
    // The cast keeps the lowest byte, which equals the grey level because all three channels are
    // the same.
    for (int j = 0; j < 512; j++)
        for (int i = 0; i < 512; i++) fog[j * 512 + i] = static_cast<uint8_t>(texture_fog_texel(i, j));
    // This texture bypasses texture_create_buffer, so any earlier one is released here before the
    // size is set.
    texture_release(&fog_texture);
    fog_texture.width = fog_texture.height = 512;
    upload_texels(&fog_texture, GL_LUMINANCE8, GL_LUMINANCE, fog.data());
    texture_filter_linear(fog_texture.texture_id);

    // A single zeroed texel, transparent black.
    texture_create_buffer(&texture_zero, 1, 1, allocate_pixels(1, 1));
}

void texture_draw(const Texture* texture, float x, float y, float w, float h) {
    texture_draw_sub(texture, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f);
}

// (x, y) is the top left corner with y pointing up, so the rectangle reaches down to y - h. (u, v)
// is the matching corner in the image and us, vs are the extents, not the far corner: 0.5, 0, 0.5,
// 1 shows the right half.
void texture_draw_sub(const Texture* texture, float x, float y, float w, float h, float u, float v, float us, float vs) {
    if (draw_2d_recording) {
        record({DRAW_2D_IMAGE, texture, x, y, w, h, u, v, us, vs});
        return;
    }
    // Text still waiting in the batch was asked for earlier, so it has to be drawn first or it
    // would cover this image.
    font_batch_flush();
    // A texture that failed to load draws nothing (binding name 0 would show
    // an untextured rectangle instead).
    if (!texture || !texture->texture_id) return;
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, texture->texture_id);
    glBegin(GL_TRIANGLES);
    glTexCoord2f(u, v);
    glVertex2f(x, y);
    glTexCoord2f(u, v + vs);
    glVertex2f(x, y - h);
    glTexCoord2f(u + us, v + vs);
    glVertex2f(x + w, y - h);
    glTexCoord2f(u, v);
    glVertex2f(x, y);
    glTexCoord2f(u + us, v + vs);
    glVertex2f(x + w, y - h);
    glTexCoord2f(u + us, v);
    glVertex2f(x + w, y);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void texture_draw_empty(float x, float y, float w, float h) {
    if (draw_2d_recording) {
        // The null texture and the full 0..1 range are fillers; the kind is what marks this as a
        // plain rectangle.
        record({DRAW_2D_FILL, nullptr, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f});
        return;
    }
    font_batch_flush();
    // Sets neither texturing nor blending, so the rectangle takes the current colour under
    // whatever state the caller has set.
    glBegin(GL_TRIANGLES);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(x, y);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(x, y - h);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(x + w, y - h);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(x, y);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(x + w, y - h);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(x + w, y);
    glEnd();
}

// Here (x, y) is the centre, unlike the other draws, and the angle is in radians. It neither binds
// a texture nor flushes waiting text, so both are up to the caller.
void texture_draw_rotated(float x, float y, float w, float h, float angle) {
    if (draw_2d_recording) {
        record({DRAW_2D_ROTATED, nullptr, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f, angle});
        return;
    }
    // With a quarter turn c = 0 and s = 1, so the corner offset (hw, hh) goes to (-hh, hw).
    float c = cosf(angle), s = sinf(angle);
    float hw = w * 0.5f, hh = h * 0.5f;
    // Corner (dx, dy) of the unrotated rectangle, turned counter-clockwise.
    auto corner = [&](float dx, float dy, float u, float v) {
        glTexCoord2f(u, v);
        glVertex2f(x + dx * c - dy * s, y + dx * s + dy * c);
    };
    glBegin(GL_TRIANGLES);
    corner(-hw, hh, 0.0f, 0.0f);
    corner(-hw, -hh, 0.0f, 1.0f);
    corner(hw, -hh, 1.0f, 1.0f);
    corner(-hw, hh, 0.0f, 0.0f);
    corner(hw, -hh, 1.0f, 1.0f);
    corner(hw, hh, 1.0f, 0.0f);
    glEnd();
}

void texture_draw_rotated_image(const Texture* texture, float x, float y, float w, float h, float angle) {
    if (draw_2d_recording) {
        // Recorded here with its texture and then left: going on to texture_draw_rotated would
        // record the draw with a null texture.
        record({DRAW_2D_ROTATED, texture, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f, angle});
        return;
    }
    if (!texture || !texture->texture_id) return;
    font_batch_flush();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, texture->texture_id);
    // Recording is known to be off at this point, so the call emits its vertices at once, using
    // the texture and blending set above.
    texture_draw_rotated(x, y, w, h, angle);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void draw_2d_color(float r, float g, float b, float a) {
    // Stored whether or not GL is being drawn to, since record copies the colour from here.
    draw_2d_current_color[0] = r;
    draw_2d_current_color[1] = g;
    draw_2d_current_color[2] = b;
    draw_2d_current_color[3] = a;
    if (draw_2d_live()) glColor4f(r, g, b, a);
}

void draw_2d_color_rgb(uint32_t color) {
    // Red is the lowest byte, so 0x0000FF is pure red. The top byte is ignored, and alpha comes
    // from draw_2d_color's default argument.
    draw_2d_color((color & 0xFF) / 255.0f, (color >> 8 & 0xFF) / 255.0f, (color >> 16 & 0xFF) / 255.0f);
}
