/*
 * Turns shapes and text into coverage masks, paints the masks onto a float canvas and encodes the
 * result as PNG. Distance functions are sampled by shape() into a Mask, the mask operations merge
 * or spread it, and Canvas::fill hands each covered pixel to blend(), which composites over what
 * is already there, so paint order matters. The canvas stores premultiplied colour, and reading,
 * blitting and encoding divide the alpha out again. Masks are indexed directly, so masks that are
 * combined, and the canvas they fill, must have equal dimensions. The define has to precede the
 * header, because it makes stb_truetype emit its function bodies here.
 */
#define STB_TRUETYPE_IMPLEMENTATION
#include "canvas.h"

#include "assetgen.h"

#include <algorithm>
#include <cstdlib>

#include <lodepng.h>

namespace assetgen {

namespace sdf {

float circle(Vec2 p, Vec2 centre, float radius) { return length(p - centre) - radius; }

// The width is the full thickness, centred on the radius: radius 20 and width 7.5 cover distances
// 16.25 to 23.75.
float ring(Vec2 p, Vec2 centre, float radius, float width) {
    return std::fabs(length(p - centre) - radius) - width * 0.5f;
}

// The half extents include the rounding: the corner radius is taken off first and given back at
// the end, so a larger corner does not enlarge the box.
float box(Vec2 p, Vec2 centre, Vec2 half, float corner) {
    const float qx = std::fabs(p.x - centre.x) - half.x + corner;
    const float qy = std::fabs(p.y - centre.y) - half.y + corner;
    const float outside = length({std::fmax(qx, 0.0f), std::fmax(qy, 0.0f)});
    // At most one of the first two terms is non-zero: the length outside the shrunken box, the
    // negative maximum inside it.
    return outside + std::fmin(std::fmax(qx, qy), 0.0f) - corner;
}

float segment(Vec2 p, Vec2 a, Vec2 b, float radius) {
    const Vec2 pa = p - a, ba = b - a;
    // Clamping gives the stroke round ends. The floor on the divisor turns a segment of zero
    // length into a circle around a instead of dividing zero by zero.
    const float h = std::clamp(dot(pa, ba) / std::fmax(dot(ba, ba), 1e-9f), 0.0f, 1.0f);
    return length(pa - ba * h) - radius;
}

// Finds the nearest edge by squared distance and flips the sign at each edge crossing, so either
// winding works. The last point joins back to the first; v must not be empty, since v[0] is read
// at once.
float polygon(Vec2 p, std::span<const Vec2> v) {
    float d = dot(p - v[0], p - v[0]);
    float s = 1.0f;
    for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i, i++) {
        const Vec2 e = v[j] - v[i];
        const Vec2 w = p - v[i];
        const Vec2 b = w - e * std::clamp(dot(w, e) / dot(e, e), 0.0f, 1.0f);
        d = std::fmin(d, dot(b, b));
        const bool c1 = p.y >= v[i].y, c2 = p.y < v[j].y, c3 = e.x * w.y > e.y * w.x;
        // The range test is half-open, so a vertex exactly level with p is not counted for both
        // edges of a rising or falling outline.
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
    }
    return s * std::sqrt(d);
}

} // namespace sdf

// Tips and notches alternate, so five points give ten vertices 36 degrees apart. Subtracting a
// quarter turn puts the first tip straight up, because y grows downwards.
std::vector<Vec2> star_points(Vec2 centre, float outer, float inner, int points, float rotation) {
    std::vector<Vec2> v;
    for (int i = 0; i < points * 2; i++) {
        const float angle = rotation + float(M_PI) * i / points - float(M_PI) / 2;
        const float r = i % 2 ? inner : outer;
        v.push_back({centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)});
    }
    return v;
}

namespace {
template <class Op> Mask combine(const Mask& a, const Mask& b, Op op) {
    Mask m(a.width, a.height);
    for (size_t i = 0; i < m.a.size(); i++) m.a[i] = op(a.a[i], b.a[i]);
    return m;
}
} // namespace

// The maximum keeps overlapping shapes within 1, where a sum could exceed it.
Mask united(const Mask& a, const Mask& b) {
    return combine(a, b, [](float x, float y) { return std::fmax(x, y); });
}
Mask intersected(const Mask& a, const Mask& b) {
    return combine(a, b, [](float x, float y) { return x * y; });
}
Mask subtracted(const Mask& a, const Mask& b) {
    return combine(a, b, [](float x, float y) { return x * (1.0f - y); });
}

// Takes the strongest neighbour under a soft disc. With radius 1.6 a neighbour 1 pixel away counts
// fully and one 2 pixels away counts 0.1. The result keeps the mask's size, so growth past the
// border is cut off.
Mask dilated(const Mask& m, float radius) {
    Mask out(m.width, m.height);
    const int r = int(std::ceil(radius + 0.5f));
    for (int y = 0; y < m.height; y++)
        for (int x = 0; x < m.width; x++) {
            float best = 0;
            for (int dy = -r; dy <= r; dy++)
                for (int dx = -r; dx <= r; dx++) {
                    const float weight = std::clamp(radius + 0.5f - std::sqrt(float(dx * dx + dy * dy)), 0.0f, 1.0f);
                    if (weight > 0) best = std::fmax(best, m.at(x + dx, y + dy) * weight);
                }
            out.a[size_t(y) * m.width + x] = best;
        }
    return out;
}

// Two rounds of a horizontal and a vertical box average reach up to twice the radius. The divisor
// stays at the full window, and pixels beyond the border read as 0, so coverage fades at the image
// edge.
Mask blurred(const Mask& m, int radius) {
    Mask out = m;
    for (int pass = 0; pass < 2; pass++) {
        Mask tmp(m.width, m.height);
        for (int y = 0; y < m.height; y++)
            for (int x = 0; x < m.width; x++) {
                float sum = 0;
                for (int d = -radius; d <= radius; d++) sum += out.at(x + d, y);
                tmp.a[size_t(y) * m.width + x] = sum / (2 * radius + 1);
            }
        for (int y = 0; y < m.height; y++)
            for (int x = 0; x < m.width; x++) {
                float sum = 0;
                for (int d = -radius; d <= radius; d++) sum += tmp.at(x, y + d);
                out.a[size_t(y) * m.width + x] = sum / (2 * radius + 1);
            }
    }
    return out;
}

// Positive offsets move the mask right and down; whatever leaves the image is lost and the vacated
// strip is empty.
Mask shifted(const Mask& m, int dx, int dy) {
    Mask out(m.width, m.height);
    for (int y = 0; y < m.height; y++)
        for (int x = 0; x < m.width; x++) out.a[size_t(y) * m.width + x] = m.at(x - dx, y - dy);
    return out;
}

// info_ points into data_ after this call, so data_ must not be reallocated while the font is in
// use.
Font::Font(const std::filesystem::path& path) : data_(read_file(path, "install the fonts-dejavu-core package")) {
    if (!stbtt_InitFont(&info_, data_.data(), stbtt_GetFontOffsetForIndex(data_.data(), 0)))
        fail("'%s' is not a TrueType font", path.c_str());
}

float Font::advance(std::string_view text, float size) const {
    const float scale = stbtt_ScaleForPixelHeight(&info_, size);
    float x = 0;
    for (size_t i = 0; i < text.size(); i++) {
        int advance, bearing;
        // Each byte is looked up as one code point from 0 to 255, so strings are read as Latin-1,
        // not UTF-8.
        stbtt_GetCodepointHMetrics(&info_, static_cast<unsigned char>(text[i]), &advance, &bearing);
        x += advance * scale;
        if (i + 1 < text.size())
            x += scale * stbtt_GetCodepointKernAdvance(&info_, static_cast<unsigned char>(text[i]),
                                                       static_cast<unsigned char>(text[i + 1]));
    }
    return x;
}

Mask Font::text(int width, int height, std::string_view text, float size, float x, float baseline) const {
    Mask m(width, height);
    const float scale = stbtt_ScaleForPixelHeight(&info_, size);
    const int base = int(std::lround(baseline));
    std::vector<unsigned char> glyph;
    for (size_t i = 0; i < text.size(); i++) {
        const int c = static_cast<unsigned char>(text[i]);
        // The fraction of the pen position goes to the rasteriser and the whole part into left: a
        // pen at 10.25 gives a shift of 0.25 and starts from column 10.
        const float shift = x - std::floor(x);
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBoxSubpixel(&info_, c, scale, scale, shift, 0, &x0, &y0, &x1, &y1);
        const int w = x1 - x0, h = y1 - y0;
        if (w > 0 && h > 0) {
            glyph.assign(size_t(w) * h, 0);
            stbtt_MakeCodepointBitmapSubpixel(&info_, glyph.data(), w, h, w, scale, scale, shift, 0, c);
            const int left = int(std::floor(x)) + x0, top = base + y0;
            for (int gy = 0; gy < h; gy++)
                for (int gx = 0; gx < w; gx++) {
                    const int px = left + gx, py = top + gy;
                    if (px < 0 || py < 0 || px >= width || py >= height) continue;
                    float& cell = m.a[size_t(py) * width + px];
                    // Neighbouring glyph boxes can overlap, so coverage is added and capped at 1.
                    cell = std::fmin(1.0f, cell + glyph[size_t(gy) * w + gx] / 255.0f);
                }
        }
        int advance, bearing;
        stbtt_GetCodepointHMetrics(&info_, c, &advance, &bearing);
        x += advance * scale;
        if (i + 1 < text.size())
            x += scale * stbtt_GetCodepointKernAdvance(&info_, c, static_cast<unsigned char>(text[i + 1]));
    }
    return m;
}

Mask Font::text_centered(int width, int height, std::string_view text, float size, float cx, float cy) const {
    // Measure the inked box at the origin, then place it.
    const float scale = stbtt_ScaleForPixelHeight(&info_, size);
    float x = 0;
    int top = 1 << 20, bottom = -(1 << 20);
    float left = 1e9f, right = -1e9f;
    for (size_t i = 0; i < text.size(); i++) {
        const int c = static_cast<unsigned char>(text[i]);
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBox(&info_, c, scale, scale, &x0, &y0, &x1, &y1);
        // Blanks have no ink and leave the box alone, but the pen still advances below.
        if (x1 > x0) {
            left = std::fmin(left, x + x0);
            right = std::fmax(right, x + x1);
            top = std::min(top, y0);
            bottom = std::max(bottom, y1);
        }
        int advance, bearing;
        stbtt_GetCodepointHMetrics(&info_, c, &advance, &bearing);
        x += advance * scale;
        if (i + 1 < text.size())
            x += scale * stbtt_GetCodepointKernAdvance(&info_, c, static_cast<unsigned char>(text[i + 1]));
    }
    // Nothing was inked, so the bounds still hold their starting values and a blank mask is
    // returned.
    if (left > right) return Mask(width, height);
    // Ink from 2 to 42 has its middle at 22, so centring on 36 starts the pen at 14.
    return this->text(width, height, text, size, cx - (left + right) / 2, cy - (top + bottom) / 2.0f);
}

Canvas::Canvas(int width, int height, Color background)
    : width_(width), height_(height), px_(size_t(width) * height * 4, 0.0f) {
    if (background.a > 0) paint([&](float, float) { return background; });
}

// Source-over with a straight colour onto premultiplied storage: white at half coverage over an
// empty pixel stores 0.5 in all four channels. Positions outside the canvas are ignored, so
// callers may overshoot.
void Canvas::blend(int x, int y, Color c, float coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const float a = std::clamp(c.a * coverage, 0.0f, 1.0f);
    float* p = &px_[(size_t(y) * width_ + x) * 4];
    p[0] = c.r * a + p[0] * (1 - a);
    p[1] = c.g * a + p[1] * (1 - a);
    p[2] = c.b * a + p[2] * (1 - a);
    p[3] = a + p[3] * (1 - a);
}

// Unlike blend(), this has no bounds check; the caller must pass a position on the canvas.
Color Canvas::get(int x, int y) const {
    const float* p = &px_[(size_t(y) * width_ + x) * 4];
    if (p[3] <= 0) return {};
    return {p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]};
}

void Canvas::fill(const Mask& mask, Color color) {
    for (int y = 0; y < height_; y++)
        for (int x = 0; x < width_; x++) {
            const float k = mask.a[size_t(y) * width_ + x];
            if (k > 0) blend(x, y, color, k);
        }
}

// The outline is painted under the whole shape, so it also shows through a translucent fill
// colour.
void Canvas::fill_outlined(const Mask& mask, Color color, Color outline, float width) {
    fill(dilated(mask, width), outline);
    fill(mask, color);
}

void Canvas::blit(const Canvas& source, int x, int y) {
    for (int sy = 0; sy < source.height_; sy++)
        for (int sx = 0; sx < source.width_; sx++) {
            const float* p = &source.px_[(size_t(sy) * source.width_ + sx) * 4];
            if (p[3] <= 0) continue;
            // The source's alpha serves as coverage, so its transparent parts leave this canvas as
            // it was.
            blend(x + sx, y + sy, {p[0] / p[3], p[1] / p[3], p[2] / p[3], 1.0f}, p[3]);
        }
}

std::vector<uint8_t> Canvas::encode_png() const {
    const size_t n = size_t(width_) * height_;
    std::vector<uint8_t> rgba(n * 4);
    auto byte = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (size_t i = 0; i < n; i++) {
        const float* p = &px_[i * 4];
        const float a = p[3];
        rgba[i * 4 + 3] = byte(a);
        // Alpha that rounds to 0 leaves the colour at zero for now, which also avoids dividing by
        // zero.
        if (rgba[i * 4 + 3] == 0) continue;
        for (int c = 0; c < 3; c++) rgba[i * 4 + c] = byte(p[c] / a);
    }
    // Spread visible colours into the transparent border, a few pixels deep.
    std::vector<uint8_t> known(n);
    for (size_t i = 0; i < n; i++) known[i] = rgba[i * 4 + 3] > 0;
    for (int pass = 0; pass < 4; pass++) {
        // New pixels are marked in a copy, so each pass spreads colour by exactly one ring.
        // Marking them in place would smear colours along the scan direction. Alpha stays 0
        // throughout.
        std::vector<uint8_t> next = known;
        for (int y = 0; y < height_; y++)
            for (int x = 0; x < width_; x++) {
                const size_t i = size_t(y) * width_ + x;
                if (known[i]) continue;
                int sum[3] = {0, 0, 0}, count = 0;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= width_ || ny >= height_) continue;
                        const size_t j = size_t(ny) * width_ + nx;
                        if (!known[j]) continue;
                        for (int c = 0; c < 3; c++) sum[c] += rgba[j * 4 + c];
                        count++;
                    }
                if (!count) continue;
                for (int c = 0; c < 3; c++) rgba[i * 4 + c] = uint8_t(sum[c] / count);
                next[i] = 1;
            }
        known.swap(next);
    }

    unsigned char* png = nullptr;
    size_t size = 0;
    const unsigned error = lodepng_encode32(&png, &size, rgba.data(), unsigned(width_), unsigned(height_));
    if (error) fail("PNG encoding failed: %s", lodepng_error_text(error));
    // lodepng allocates the buffer with malloc by default, so it is copied into the vector and
    // released with free.
    std::vector<uint8_t> bytes(png, png + size);
    std::free(png);
    return bytes;
}

} // namespace assetgen
