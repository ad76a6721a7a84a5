/*
 * Draws text as textured triangles taken from glyph atlases that are baked the first time a font
 * type and size are asked for. A text goes through the atlas lookup, is laid out glyph by glyph
 * into shared client arrays, and leaves in one GL call when the arrays fill, the atlas changes or
 * the text or batch ends. Measuring uses the same atlases and works without GL, where they have no
 * texture. The arrays, the selected type and the cache are globals without a lock, so all calls
 * belong on one thread, and the font files must be loaded before the first lookup.
 */
#define STB_TRUETYPE_IMPLEMENTATION
#include "render/font.h"

#include "base/assets.h"
#include "base/config.h"
#include "base/file.h"
#include "base/log.h"
#include "render/texture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

HashTable<FontKey, FontAtlas> font_cache;
int font_type = 0;
int font_draw_calls = 0;

namespace {

constexpr int FONT_TYPES = 2;
unsigned char* font_data[FONT_TYPES]; // whole font files, kept for the run; null if unusable

// Glyphs waiting to be drawn with one atlas: six vertices of two int16
// coordinates, two int16 texture coordinates and, in a batch, four colour bytes.
int16_t batch_vertices[FONT_BATCH_GLYPHS * 12];
int16_t batch_coords[FONT_BATCH_GLYPHS * 12];
uint8_t batch_colors[FONT_BATCH_GLYPHS * 24];
int batch_glyphs = 0;
GLuint batch_texture = 0;
bool batching = false;

// Texture coordinates 0 to 1 are stored as int16 times this, so 0.5 becomes 4096; draw_batch
// divides again through the texture matrix.
constexpr float TEXCOORD_SCALE = 8192.0f;

// GLEW's version flags stay false until glewInit has run, so baking and measuring also work with
// no context.
bool gl_ready() { return GLEW_VERSION_1_1; }

bool valid_size(float size) { return size > 0.0f && size <= FONT_MAX_SIZE; }

// Clamps first because a float outside the int16 range has no defined conversion; the cast then
// drops the fraction, 12.75 to 12.
int16_t to_int16(float v) { return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f)); }

// Loads one font file; a file stb_truetype cannot read leaves the type without atlases.
unsigned char* load_font(const char* path) {
    size_t length = 0;
    auto* data = reinterpret_cast<unsigned char*>(file_load(path, &length));
    // Used for this check alone: font_bake reads the raw file bytes again.
    stbtt_fontinfo info;
    // The table directory alone needs 12 bytes; anything shorter is not a font.
    if (length < 12 || !stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0))) {
        log_warn("Could not read font %s", path);
        free(data);
        return nullptr;
    }
    return data;
}

// Draws the waiting glyphs in one call. In a batch each glyph carries its own
// colour, and GL's current colour is set back to the 2D colour afterwards
// (a colour array leaves it undefined); blending is left as it was.
void draw_batch() {
    // Leaves before any GL call, so a flush with nothing waiting changes no state.
    if (batch_glyphs == 0) return;
    GLint matrix_mode;
    glGetIntegerv(GL_MATRIX_MODE, &matrix_mode);
    const GLboolean blend = glIsEnabled(GL_BLEND);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / TEXCOORD_SCALE, 1.0f / TEXCOORD_SCALE, 1.0f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, batch_texture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (GLEW_VERSION_1_5) glBindBuffer(GL_ARRAY_BUFFER, 0); // the pointers below are client memory
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, batch_vertices);
    glTexCoordPointer(2, GL_SHORT, 0, batch_coords);
    if (batching) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, batch_colors);
    }
    glDrawArrays(GL_TRIANGLES, 0, batch_glyphs * 6);
    font_draw_calls++;
    if (batching) {
        glDisableClientState(GL_COLOR_ARRAY);
        glColor4fv(draw_2d_current_color);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glLoadIdentity();
    glMatrixMode(static_cast<GLenum>(matrix_mode));
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!blend) glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    batch_glyphs = 0;
}

} // namespace

void font_init_files(const char* type0_path, const char* type1_path) {
    for (unsigned char*& data : font_data) free(data);
    font_data[0] = load_font(type0_path);
    font_data[1] = load_font(type1_path);
    if (!font_cache.buckets) hashtable_create(&font_cache, 8);
}

void font_init() { font_init_files(FONT_ASSETS[0], FONT_ASSETS[1]); }

void font_select(int type) { font_type = type; }

// Grows the bitmap until stb_truetype returns a positive result, which means all glyphs fitted;
// zero or less means some did not. With equal sides the height goes first: 64 x 64, 64 x 128, 128
// x 128, 128 x 256. At the limit the last bitmap is kept even if glyphs are missing. The caller
// frees the bitmap, while the glyph records stay with the atlas.
unsigned char* font_bake(const unsigned char* data, float size, int max_side, FontAtlas* atlas) {
    *atlas = {};
    auto* glyphs = static_cast<stbtt_bakedchar*>(malloc(sizeof(stbtt_bakedchar) * FONT_CHAR_COUNT));
    if (!glyphs) OUT_OF_MEMORY();
    max_side = std::max(max_side, 64);
    int width = 64, height = 64;
    unsigned char* bitmap = nullptr;
    for (;;) {
        free(bitmap);
        bitmap = static_cast<unsigned char*>(malloc(static_cast<size_t>(width) * height));
        if (!bitmap) OUT_OF_MEMORY();
        // Glyphs that do not fit into the final bitmap stay empty records.
        memset(glyphs, 0, sizeof(stbtt_bakedchar) * FONT_CHAR_COUNT);
        int result = stbtt_BakeFontBitmap(data, 0, size, bitmap, width, height, FONT_FIRST_CHAR, FONT_CHAR_COUNT,
                                          glyphs);
        if (result > 0 || (width >= max_side && height >= max_side)) break;
        if (width < height)
            width = std::min(width * 2, max_side);
        else
            height = std::min(height * 2, max_side);
    }
    atlas->glyphs = glyphs;
    atlas->width = width;
    atlas->height = height;
    return bitmap;
}

// The key holds the scaled size, so type 1 at 16 is cached as 24, and the range check sees the
// scaled size too: type 1 at 700 would be 1050 and gets null. A miss bakes at once and, with GL
// present, uploads the texture.
FontAtlas* font_find(float size) {
    if (font_type == 1) size *= 1.5f;
    if (!font_cache.buckets || !valid_size(size)) return nullptr;
    FontKey key{font_type, size};
    if (FontAtlas* cached = hashtable_get(&font_cache, key)) return cached;
    if (font_type < 0 || font_type >= FONT_TYPES || !font_data[font_type]) return nullptr;

    int max_side = FONT_DEFAULT_MAX_SIDE;
    if (gl_ready()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    FontAtlas atlas;
    unsigned char* bitmap = font_bake(font_data[font_type], size, max_side, &atlas);
    log_info("font texsize: %i:%ipx [size %f] type: %i", atlas.width, atlas.height, size, font_type);

    if (gl_ready()) {
        GLint alignment;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        // Rows are one byte a pixel with no padding; under GL's default alignment of 4, a width
        // not divisible by 4 would be read skewed.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glGenTextures(1, &atlas.texture_id);
        glBindTexture(GL_TEXTURE_2D, atlas.texture_id);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, atlas.width, atlas.height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, bitmap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    }
    free(bitmap);
    return &hashtable_put(&font_cache, key, atlas)->value;
}

// stb_truetype moves x on by each glyph's advance; y is only passed along. The signed cast turns
// bytes from 128 on negative, so the one comparison with FONT_FIRST_CHAR drops them together with
// control bytes.
float font_measure(const FontAtlas* atlas, const char* text, float size) {
    float width = 0.0f, x = 0.0f, y = size * 0.75f;
    for (const char* p = text; *p; p++) {
        auto code = static_cast<signed char>(*p);
        if (code == '\n') {
            width = std::max(width, x);
            x = 0.0f;
        } else if (code >= FONT_FIRST_CHAR) {
            stbtt_aligned_quad quad;
            stbtt_GetBakedQuad(atlas->glyphs, atlas->width, atlas->height, code - FONT_FIRST_CHAR, &x, &y, &quad, 1);
        }
    }
    return std::max(width, x) + size * 0.125f;
}

float font_text_width(const char* text, float size) {
    FontAtlas* atlas = font_find(size);
    return atlas ? font_measure(atlas, text, size) : 0.0f;
}

void font_render(float x, float y, float size, const char* text) {
    // The command keeps the colour and font type of this moment, as both globals may change before
    // it is drawn.
    if (draw_2d_recording) {
        Draw2dCommand command = {DRAW_2D_TEXT, nullptr, x, y, font_text_width(text, size), size};
        std::copy(draw_2d_current_color, draw_2d_current_color + 4, command.color);
        command.font_type = font_type;
        command.text = text;
        draw_2d_recording->push_back(std::move(command));
        return;
    }
    FontAtlas* atlas = font_find(size);
    if (!atlas || !atlas->texture_id) return;
    // Waiting glyphs belong to the old atlas and must go out before batch_texture names the new
    // one.
    if (atlas->texture_id != batch_texture) font_batch_flush();
    batch_texture = atlas->texture_id;

    uint8_t color[4];
    for (int k = 0; k < 4; k++) color[k] = static_cast<uint8_t>(std::lround(draw_2d_current_color[k] * 255));
    // stb_truetype's y grows downwards and the frame's upwards, hence y minus the quad's y below.
    // At size 16 and y 100 the first baseline is at 12, drawn at 88, and the next line's at 28,
    // drawn at 72.
    float pen_x = x, baseline = size * 0.75f;
    for (const char* p = text; *p; p++) {
        auto code = static_cast<signed char>(*p);
        if (code == '\n') {
            pen_x = x;
            baseline += size;
            continue;
        }
        if (code < FONT_FIRST_CHAR) continue;
        stbtt_aligned_quad q;
        stbtt_GetBakedQuad(atlas->glyphs, atlas->width, atlas->height, code - FONT_FIRST_CHAR, &pen_x, &baseline, &q,
                           1);
        const float positions[12] = {q.x0, y - q.y1, q.x1, y - q.y1, q.x1, y - q.y0,
                                     q.x0, y - q.y1, q.x1, y - q.y0, q.x0, y - q.y0};
        const float coords[12] = {q.s0, q.t1, q.s1, q.t1, q.s1, q.t0, q.s0, q.t1, q.s1, q.t0, q.s0, q.t0};
        int16_t* vertex_out = batch_vertices + batch_glyphs * 12;
        int16_t* coord_out = batch_coords + batch_glyphs * 12;
        for (int k = 0; k < 12; k++) {
            vertex_out[k] = to_int16(positions[k]);
            coord_out[k] = to_int16(coords[k] * TEXCOORD_SCALE);
        }
        uint8_t* color_out = batch_colors + batch_glyphs * 24;
        for (int k = 0; k < 24; k++) color_out[k] = color[k % 4];
        // A full array is drawn at once, and the text goes on from glyph 0 with the same atlas.
        if (++batch_glyphs == FONT_BATCH_GLYPHS) draw_batch();
    }
    // Outside a batch every text is its own draw, in the colour GL holds now.
    if (!batching) draw_batch();
}

void font_batch_begin() { batching = true; }

void font_batch_flush() { draw_batch(); }

void font_batch_end() {
    // Comes before batching is cleared: draw_batch reads it to decide whether the glyphs' own
    // colours are used.
    draw_batch();
    batching = false;
}

void font_reset() {
    batch_glyphs = 0; // their atlas is about to go
    batch_texture = 0;
    if (!font_cache.buckets) return;
    hashtable_iterate(&font_cache, [](const FontKey&, FontAtlas& atlas) {
        if (atlas.texture_id && gl_ready()) glDeleteTextures(1, &atlas.texture_id);
        free(atlas.glyphs);
        return true;
    });
}

// A yres of 600 gives 16; 1080 gives 28.8 and so 29.
int font_ui_text_height() { return static_cast<int>(std::lround(settings.yres / 600.0 * 16.0)); }

// font_text_width needs a terminated string, so the wanted bytes are copied and a zero added.
// strnlen stops at len, so text need not be terminated within it. Up to 255 bytes fit the stack
// buffer; longer ones go to the heap.
int font_ui_text_width(const char* text, int len) {
    size_t length = len < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(len));
    char small[256];
    char* copy = length < sizeof small ? small : static_cast<char*>(malloc(length + 1));
    if (!copy) OUT_OF_MEMORY();
    memcpy(copy, text, length);
    copy[length] = 0;
    int width = static_cast<int>(std::ceil(font_text_width(copy, static_cast<float>(font_ui_text_height()))));
    if (copy != small) free(copy);
    return width;
}
