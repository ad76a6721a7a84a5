// Text drawing with the two TrueType fonts. Glyph atlases are baked on demand
// for every (font type, pixel size) pair and cached until the window resizes.
// Text is placed by its top-left corner in the bottom-left-origin 2D frame and
// takes the current colour.
#pragma once

#include "base/containers.h"

#include <GL/glew.h>
#include <stb/stb_truetype.h>

#include <cstdint>

inline constexpr int FONT_FIRST_CHAR = 31;
inline constexpr int FONT_CHAR_COUNT = 224;
// Glyphs per draw call: a longer text or batch is drawn in several calls.
inline constexpr int FONT_BATCH_GLYPHS = 2048;
// Pixel sizes outside (0, FONT_MAX_SIZE] get no atlas.
inline constexpr float FONT_MAX_SIZE = 1024.0f;
// Atlas side limit used when no GL context tells GL_MAX_TEXTURE_SIZE.
inline constexpr int FONT_DEFAULT_MAX_SIDE = 4096;

struct FontAtlas {
    stbtt_bakedchar* glyphs; // FONT_CHAR_COUNT records from FONT_FIRST_CHAR on
    GLuint texture_id;       // GL_ALPHA atlas; 0 when baked without a GL context
    int width;
    int height;
};

struct FontKey {
    int32_t type;
    float size; // the baked pixel size
};

extern HashTable<FontKey, FontAtlas> font_cache;
extern int font_type; // the font used by the next texts (0 Fixedsys, 1 Terminal)

// Reads both font files (FONT_ASSETS) and creates the atlas cache.
void font_init();
// The same with other files for the two types.
void font_init_files(const char* type0_path, const char* type1_path);
void font_select(int type);
// The atlas of the current font at this size (type 1 bakes at 1.5 x size), or
// null for an unknown type or a size outside (0, FONT_MAX_SIZE].
FontAtlas* font_find(float size);

// Bakes all glyphs at the given pixel size, starting at 64 x 64 and doubling the
// smaller side until everything fits or both sides reach max_side. Fills atlas
// (texture_id 0) and returns its malloc'd alpha bitmap.
unsigned char* font_bake(const unsigned char* font_data, float size, int max_side, FontAtlas* atlas);
// Width of text laid out with the atlas: the widest line's pen advance plus
// size x 0.125. Bytes 0..30 other than newline and bytes from 128 on are skipped.
float font_measure(const FontAtlas* atlas, const char* text, float size);

float font_text_width(const char* text, float size);
// Outside a batch one draw call per text, in GL's current colour. While a 2D
// recording is set (render/texture.h) the text is recorded instead, with its
// width at this size.
void font_render(float x, float y, float size, const char* text);
// Texts between begin and end are collected, each in the 2D colour
// (draw_2d_color), and drawn in one call per run of texts sharing an atlas.
// The 2D primitives flush first, so what overlaps keeps its order; so must
// any other GL state change made inside a batch.
void font_batch_begin();
void font_batch_flush();
void font_batch_end();
extern int font_draw_calls; // text draw calls since start-up
// Drops every cached atlas (the window size changed).
void font_reset();

// Text metrics for the immediate-mode UI: the height round(yres / 600 x 16)
// and the width of the first len bytes of text (len < 0: all of it) at that height.
int font_ui_text_height();
int font_ui_text_width(const char* text, int len);
