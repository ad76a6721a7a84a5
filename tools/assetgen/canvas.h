// A small antialiased 2D painter for the generated images: shapes are signed
// distance functions turned into coverage masks, masks are filled with flat
// colours or colour functions, text comes from TrueType fonts.
#pragma once

#include <cmath>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include <stb/stb_truetype.h>

namespace assetgen {

// Straight (not premultiplied) colour, every channel 0..1.
struct Color {
    float r = 0, g = 0, b = 0, a = 0;
};

constexpr Color rgb(int r, int g, int b, float a = 1.0f) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }
inline Color mix(Color x, Color y, float t) {
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}
inline Color scaled(Color c, float f) { return {c.r * f, c.g * f, c.b * f, c.a}; }
inline Color with_alpha(Color c, float a) { return {c.r, c.g, c.b, a}; }

struct Vec2 {
    float x = 0, y = 0;
};
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline float length(Vec2 a) { return std::sqrt(dot(a, a)); }
inline Vec2 rotated(Vec2 a, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {a.x * c - a.y * s, a.x * s + a.y * c};
}

// Signed distances in pixels, negative inside. Pixel (x, y) has its centre at (x + 0.5, y + 0.5).
namespace sdf {
float circle(Vec2 p, Vec2 centre, float radius);
float ring(Vec2 p, Vec2 centre, float radius, float width);
float box(Vec2 p, Vec2 centre, Vec2 half, float corner = 0);
float segment(Vec2 p, Vec2 a, Vec2 b, float radius);
float polygon(Vec2 p, std::span<const Vec2> points);
} // namespace sdf

std::vector<Vec2> star_points(Vec2 centre, float outer, float inner, int points, float rotation);

// Coverage 0..1 per pixel of an image of the same size.
struct Mask {
    int width = 0, height = 0;
    std::vector<float> a;

    Mask() = default;
    Mask(int w, int h) : width(w), height(h), a(size_t(w) * h, 0.0f) {}
    float at(int x, int y) const {
        return x < 0 || y < 0 || x >= width || y >= height ? 0.0f : a[size_t(y) * width + x];
    }
};

// The mask of a shape given by its distance function (callable as float(Vec2)).
template <class Distance> Mask shape(int width, int height, Distance&& distance) {
    Mask m(width, height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const float d = distance(Vec2{x + 0.5f, y + 0.5f});
            m.a[size_t(y) * width + x] = std::fmin(1.0f, std::fmax(0.0f, 0.5f - d));
        }
    return m;
}

Mask united(const Mask& a, const Mask& b);
Mask intersected(const Mask& a, const Mask& b);
Mask subtracted(const Mask& a, const Mask& b);
Mask dilated(const Mask& m, float radius);
Mask blurred(const Mask& m, int radius);
Mask shifted(const Mask& m, int dx, int dy);

class Font {
public:
    explicit Font(const std::filesystem::path& path);
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Text of the given pixel height with its baseline starting at (x, baseline).
    Mask text(int width, int height, std::string_view text, float size, float x, float baseline) const;
    // Text whose inked box is centred on (cx, cy).
    Mask text_centered(int width, int height, std::string_view text, float size, float cx, float cy) const;
    float advance(std::string_view text, float size) const;

private:
    std::vector<unsigned char> data_;
    stbtt_fontinfo info_{};
};

class Canvas {
public:
    Canvas(int width, int height, Color background = {});

    int width() const { return width_; }
    int height() const { return height_; }

    // Paints colour over the canvas where the mask covers it.
    void fill(const Mask& mask, Color color);
    // The same with a colour per pixel, callable as Color(float x, float y).
    template <class ColorAt> void fill(const Mask& mask, ColorAt&& color_at) {
        for (int y = 0; y < height_; y++)
            for (int x = 0; x < width_; x++) {
                const float k = mask.a[size_t(y) * width_ + x];
                if (k > 0) blend(x, y, color_at(x + 0.5f, y + 0.5f), k);
            }
    }
    template <class ColorAt> void paint(ColorAt&& color_at) {
        for (int y = 0; y < height_; y++)
            for (int x = 0; x < width_; x++) blend(x, y, color_at(x + 0.5f, y + 0.5f), 1.0f);
    }
    // A filled shape with a dark outline of the given width around it.
    void fill_outlined(const Mask& mask, Color color, Color outline, float width);
    // Copies another canvas onto this one with its top-left corner at (x, y).
    void blit(const Canvas& source, int x, int y);

    void blend(int x, int y, Color color, float coverage);
    Color get(int x, int y) const;

    // RGBA8 PNG; fully transparent pixels take the colour of their visible
    // neighbours so that filtered sampling does not darken the edges.
    std::vector<uint8_t> encode_png() const;

private:
    int width_, height_;
    std::vector<float> px_; // premultiplied RGBA
};

} // namespace assetgen
