// GL textures: PNG images, the textures generated at start-up, and the 2D
// rectangle primitives. 2D drawing uses window pixels with the origin at the
// bottom-left corner and y up; a rectangle is placed by its top-left corner
// (x, y) and extends to the right and downward.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Texture {
    int width; // in pixels, after any resize
    int height;
    GLuint texture_id; // 0 when the texture has no GL object
    uint32_t* pixels;  // RGBA bytes, red first (malloc'd); freed by the upload, null once GL holds them
};

// Decoded images are refused beyond these sizes before any pixel memory is
// allocated (news images come from the network).
inline constexpr int TEXTURE_MAX_SIDE = 8192;
inline constexpr int64_t TEXTURE_MAX_PIXELS = int64_t{4096} * 4096;
// Error code of texture_decode_png for an image above those limits; lodepng's
// own codes are all far below it.
inline constexpr unsigned TEXTURE_ERROR_TOO_LARGE = 10000;

// Images from files, in the order texture_init makes them.
extern Texture texture_splash, texture_health, texture_block, texture_grenade;
extern Texture texture_ammo_semi, texture_ammo_smg, texture_ammo_shotgun;
extern Texture texture_zoom_semi, texture_zoom_smg, texture_zoom_shotgun;
extern Texture texture_white, texture_target, texture_indicator, texture_player, texture_medical;
extern Texture texture_intel, texture_command, texture_tracer;
extern Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input;
extern Texture texture_ui_box_empty, texture_ui_box_check, texture_ui_collapsed, texture_ui_expanded;
extern Texture texture_ui_flags, texture_ui_alert;
// Generated textures.
extern Texture texture_palette;      // 64 x 64: the 8 x 8 block colour palette
extern Texture map_overview_texture; // 512 x 512, filled by the chunk workers
extern Texture fog_texture;          // 512 x 512 radial fog ramp, linear filtering
extern Texture texture_zero;         // 1 x 1 transparent black

// ---------------------------------------------------------------- pure logic

// Decodes a PNG held in memory into malloc'd RGBA pixels. Returns 0 on success,
// else a lodepng error code or TEXTURE_ERROR_TOO_LARGE; on error *pixels is null.
unsigned texture_decode_png(const unsigned char* data, size_t size, uint32_t** pixels, int* width, int* height);
// Description of a texture_decode_png error code.
const char* texture_error_text(unsigned code);

// The size a width x height image gets before upload: with non-power-of-two
// support only clamped to limit, otherwise each side rounded up to a power of
// two and then clamped. Returns true when the size changes.
bool texture_pow2_size(int width, int height, int limit, bool non_power_of_two, int* new_width, int* new_height);

// Bilinear resample of src (width x height) into dst (new_width x new_height).
// Destination pixel (i, j) samples the source at (i / new_width x width,
// j / new_height x height); samples beyond the right or bottom edge repeat
// the edge pixel. Reads only src[0 .. width x height - 1].
void texture_resample(const uint32_t* src, int width, int height, int new_width, int new_height, uint32_t* dst);

// Block palette colour of shade 0..7 (dark .. white) and hue 0..7; red in the
// low byte. Both arguments are taken modulo 8.
uint32_t texture_block_color(int shade, int hue);
// Fills the 64 x 64 palette image: cell (shade, hue) is a 6 x 6 opaque square
// at x = 8 shade, y = 8 hue (row 0 at the top); the rest is transparent.
void texture_palette_fill(uint32_t* pixels);
// Texel (i, j) of the 512 x 512 fog ramp: opaque grey growing with the
// distance from the centre (256, 256), white from distance 256 on.
uint32_t texture_fog_texel(int i, int j);

// ----------------------------------------------------------------- GL side

// Loads a PNG file (a missing file ends the program, as file_load does). A file
// that does not decode logs a WARN line and leaves the texture empty (no GL
// object, draws nothing); returns false then.
bool texture_create(Texture* texture, const char* path);
// The same for a PNG held in memory (e.g. a downloaded image).
bool texture_create_memory(Texture* texture, const unsigned char* data, size_t size);
// Makes a texture from malloc'd RGBA pixels, which the texture takes over and
// frees once uploaded (null uploads undefined content). A size that is not
// positive or exceeds TEXTURE_MAX_SIDE is refused: the texture stays empty and
// pixels are freed.
void texture_create_buffer(Texture* texture, int width, int height, uint32_t* pixels);
// Gives back what a texture holds, its GL object and its pixels, and leaves it
// empty (drawing it draws nothing). The program's own textures live for the
// whole run; this is for the ones made for a while (news images, the
// menus' images, tests).
void texture_release(Texture* texture);
// Resamples the pixels to a size the GL accepts (see texture_pow2_size); the
// limit is the larger of GL_MAX_TEXTURE_SIZE and minimum_limit. A texture
// already uploaded has no pixels and is left as it is.
void texture_resize_pow2(Texture* texture, int minimum_limit);
// The resize itself, for a GL with or without non-power-of-two support: logs
// the old and new size and resamples when the size changes.
void texture_resize_to_fit(Texture* texture, int limit, bool non_power_of_two);
// Minification and magnification GL_LINEAR.
void texture_filter_linear(GLuint texture_id);

// Makes every texture above; needs the GL context.
void texture_init();
// The generated ones alone (palette, map overview, fog ramp, 1 x 1), for
// drawing without the asset files.
void texture_init_generated();
// The images only the menus draw (those under png/ui/: the flag atlas alone
// takes 4 MiB in the GL): given back while a game is played and made again,
// from their files' bytes kept since texture_init, when a menu opens. Both
// leave images already in that state as they are.
void texture_menu_images_release();
void texture_menu_images_create();
// The weapons' sights (1 MiB each in the GL): only the one named is held,
// made from its file's bytes when the held weapon changes; the others are
// given back. Null gives back all three. Textures without a GL object (no
// context) are left as they are.
void texture_sight_hold(const Texture* sight);

// texture_draw_sub with the whole texture.
void texture_draw(const Texture* texture, float x, float y, float w, float h);
// Draws the texture region (u, v) .. (u + us, v + vs) into the rectangle with
// texturing and alpha blending, both switched off again afterwards. Texture
// row 0 is at the top.
void texture_draw_sub(const Texture* texture, float x, float y, float w, float h, float u, float v, float us, float vs);
// The same rectangle with texture coordinates 0..1 and no state change: with
// texturing off it fills the rectangle with the current colour.
void texture_draw_empty(float x, float y, float w, float h);
// A w x h rectangle centred on (x, y), turned counter-clockwise by angle
// (radians), covering the whole bound texture; the caller binds and enables
// (and flushes a text batch first, see font.h).
void texture_draw_rotated(float x, float y, float w, float h, float angle);
// The same with the texture bound and blending on for the draw (the map icons).
void texture_draw_rotated_image(const Texture* texture, float x, float y, float w, float h, float angle);

// ---------------------------------------------------------------- colour and recording

// The colour of the following rectangles and texts (GL's current colour),
// remembered so that a recording can show it.
void draw_2d_color(float r, float g, float b, float a = 1.0f);
void draw_2d_color_rgb(uint32_t color_bbggrr); // red in the low byte, opaque
extern float draw_2d_current_color[4];

enum Draw2dKind {
    DRAW_2D_FILL,    // texture_draw_empty
    DRAW_2D_IMAGE,   // texture_draw_sub
    DRAW_2D_ROTATED, // texture_draw_rotated (image null: the caller's binding)
    DRAW_2D_TEXT,    // font_render
};

// One 2D draw as the primitives were asked for it: the rectangle by its
// top-left corner, the texture region, the angle, the colour, and for text
// the font type, size and string.
struct Draw2dCommand {
    int kind = DRAW_2D_FILL;
    const Texture* image = nullptr;
    float x = 0, y = 0, w = 0, h = 0;
    float u = 0, v = 0, us = 1, vs = 1;
    float angle = 0;
    float color[4] = {};
    int font_type = 0;
    std::string text = {};
};

// While set, the 2D primitives and font_render append their draws here and
// make no GL call, so the layout of a screen can be read without a window.
extern std::vector<Draw2dCommand>* draw_2d_recording;
// The GL state changes around 2D draws are made only when not recording.
inline bool draw_2d_live() { return draw_2d_recording == nullptr; }
