// The flag atlas of the server browser: one generated flag per country code,
// FLAG_COLUMNS cells a row in the order of COUNTRY_CODES, each flag carrying
// its code, and a "no flag" cell for unknown codes.

#include "assetgen.h"
#include "canvas.h"

#include "base/assets.h"

#include <cstring>
#include <set>
#include <tuple>

namespace assetgen {
namespace {

constexpr int ATLAS_SIZE = 1024;
constexpr int CELL_W = 72;        // 0.0703125 of the atlas width
constexpr int CELL_H = 48;        // 0.046875 of its height
constexpr int NO_FLAG_ROW = 20;   // v = 0.9375
constexpr int NO_FLAG_COLUMN = 0; // u = 0

// The client addresses cells in texture coordinates: 9/128 x 3/64 per cell,
// the no-flag cell at (0, 15/16).
static_assert(CELL_W * 128 == ATLAS_SIZE * 9 && CELL_H * 64 == ATLAS_SIZE * 3);
// 20 rows of 48 pixels start the no-flag cell at y = 960, which is 15/16 of 1024.
static_assert(NO_FLAG_ROW * CELL_H * 16 == ATLAS_SIZE * 15 && CELL_W * FLAG_COLUMNS <= ATLAS_SIZE);
// Rounds the number of flag rows up, so a partly filled last row counts as well.
static_assert((COUNTRY_CODES.size() + FLAG_COLUMNS - 1) / FLAG_COLUMNS <= NO_FLAG_ROW,
              "the flags would run into the no-flag cell");

// Designs hold indices into this table, and its length is the modulus that picks them, so adding,
// removing or reordering entries recolours existing flags.
constexpr Color COLORS[] = {
    rgb(206, 17, 38),  // red
    rgb(245, 245, 245), // white
    rgb(0, 56, 147),   // blue
    rgb(0, 122, 61),   // green
    rgb(252, 209, 22), // yellow
    rgb(24, 24, 24),   // black
    rgb(255, 136, 0),  // orange
    rgb(108, 172, 228), // sky blue
    rgb(122, 18, 40),  // maroon
    rgb(0, 33, 90),    // navy
};
constexpr int COLOR_COUNT = sizeof COLORS / sizeof COLORS[0];
// Must match the switch in paint_pattern: cases 0 to 12 plus the default for 13.
constexpr int PATTERN_COUNT = 14;

// The ordering compares all four fields, so the set in draw_flag_atlas treats designs as equal
// only when pattern and colours all agree.
struct Design {
    int pattern;
    int c0, c1, c2;
    bool operator<(const Design& o) const {
        return std::tie(pattern, c0, c1, c2) < std::tie(o.pattern, o.c0, o.c1, o.c2);
    }
};

// Depends on nothing but the code and the attempt number, so reruns give the same design; a new
// attempt changes the hash seed. The three colour indices always differ from each other.
Design design_for(const char* code, int attempt) {
    const uint32_t h = hash_string(code, uint32_t(attempt) * 7919u);
    Design d;
    d.pattern = int(h % PATTERN_COUNT);
    d.c0 = int((h >> 4) % COLOR_COUNT);
    // Draws from one value fewer and steps over c0: with c0 = 3, a draw of 2 stays 2 and a draw of
    // 3 becomes 4.
    d.c1 = int((h >> 9) % (COLOR_COUNT - 1));
    if (d.c1 >= d.c0) d.c1++;
    // Moves on past taken colours, wrapping at the end: with c0 = 9 and c1 = 0, a draw of 9 goes
    // to 0 and then to 1.
    d.c2 = int((h >> 14) % COLOR_COUNT);
    while (d.c2 == d.c0 || d.c2 == d.c1) d.c2 = (d.c2 + 1) % COLOR_COUNT;
    return d;
}

// Colour a floods the whole cell first, so the flag is opaque, and the shapes in b and c are
// layered over it in call order.
void paint_pattern(Canvas& f, const Design& d) {
    const Color a = COLORS[d.c0], b = COLORS[d.c1], c = COLORS[d.c2];
    const float w = CELL_W, h = CELL_H;
    auto star = [&](Vec2 centre, float r, Color color) {
        const std::vector<Vec2> points = star_points(centre, r, r * 0.42f, 5, 0);
        f.fill(shape(CELL_W, CELL_H, [&](Vec2 p) { return sdf::polygon(p, points); }), color);
    };
    auto rect = [&](float x0, float y0, float x1, float y1, Color color) {
        f.fill(shape(CELL_W, CELL_H,
                     [&](Vec2 p) { return sdf::box(p, {(x0 + x1) / 2, (y0 + y1) / 2}, {(x1 - x0) / 2, (y1 - y0) / 2}); }),
               color);
    };
    f.paint([&](float, float) { return a; });
    switch (d.pattern) {
    case 0: // horizontal tricolour
        rect(0, h / 3, w, 2 * h / 3, b);
        rect(0, 2 * h / 3, w, h, c);
        break;
    case 1: // vertical tricolour
        rect(w / 3, 0, 2 * w / 3, h, b);
        rect(2 * w / 3, 0, w, h, c);
        break;
    case 2: // horizontal bicolour with a star at the hoist
        rect(0, h / 2, w, h, b);
        star({14, 12}, 7, c);
        break;
    case 3: // vertical bicolour
        rect(w * 0.38f, 0, w, h, b);
        break;
    case 4: // Nordic cross
        // The inner cross sits 0.07 of the height inside the outer one on both bars, which leaves
        // an even border of about 3.4 pixels.
        rect(0, h * 0.38f, w, h * 0.62f, b);
        rect(w * 0.28f, 0, w * 0.28f + h * 0.24f, h, b);
        rect(0, h * 0.45f, w, h * 0.55f, c);
        rect(w * 0.28f + h * 0.07f, 0, w * 0.28f + h * 0.17f, h, c);
        break;
    case 5: // disc
        f.fill(shape(CELL_W, CELL_H, [&](Vec2 p) { return sdf::circle(p, {w * 0.42f, h / 2}, h * 0.3f); }), b);
        break;
    case 6: // diagonal halves
        f.fill(shape(CELL_W, CELL_H, [&](Vec2 p) { return sdf::polygon(p, std::vector<Vec2>{{w, 0}, {w, h}, {0, h}}); }), b);
        // The stripe is 6 pixels wide and runs along the diagonal where the two halves meet.
        f.fill(shape(CELL_W, CELL_H, [&](Vec2 p) { return sdf::segment(p, {w, 0}, {0, h}, 3); }), c);
        break;
    case 7: // saltire
        f.fill(shape(CELL_W, CELL_H,
                     [&](Vec2 p) {
                         // The smaller of two distances is the union of both strokes.
                         return std::fmin(sdf::segment(p, {0, 0}, {w, h}, 5), sdf::segment(p, {w, 0}, {0, h}, 5));
                     }),
               b);
        break;
    case 8: // hoist triangle over two stripes
        rect(0, h / 2, w, h, b);
        f.fill(shape(CELL_W, CELL_H,
                     [&](Vec2 p) { return sdf::polygon(p, std::vector<Vec2>{{0, 0}, {w * 0.4f, h / 2}, {0, h}}); }),
               c);
        break;
    case 9: // stripes with a starred canton
        // Paints the second, fourth and sixth of seven bands; the canton below then covers the
        // left part of the top four.
        for (int i = 1; i < 7; i += 2) rect(0, i * h / 7, w, (i + 1) * h / 7, b);
        rect(0, 0, w * 0.4f, h * 4 / 7, c);
        star({w * 0.2f, h * 2 / 7}, 6, b);
        break;
    case 10: // centred cross
        rect(w / 2 - 6, h / 2 - 18, w / 2 + 6, h / 2 + 18, b);
        rect(w / 2 - 18, h / 2 - 6, w / 2 + 18, h / 2 + 6, b);
        break;
    case 11: // quartered
        rect(w / 2, 0, w, h / 2, b);
        rect(0, h / 2, w / 2, h, b);
        star({w / 4, h / 4}, 6, c);
        break;
    case 12: // bordered field
        rect(5, 5, w - 5, h - 5, b);
        star({w / 2, h / 2}, 12, c);
        break;
    default: // chevron at the hoist over horizontal halves
        rect(0, h / 2, w, h, b);
        f.fill(shape(CELL_W, CELL_H,
                     [&](Vec2 p) {
                         return sdf::polygon(p, std::vector<Vec2>{{0, 0}, {w * 0.3f, 0}, {w * 0.55f, h / 2}, {w * 0.3f, h}, {0, h}});
                     }),
               c);
        break;
    }
}

// Darkens the border pixels by blending, so it must run after the pattern and label are in place.
void frame_cell(Canvas& f) {
    for (int y = 0; y < CELL_H; y++)
        for (int x = 0; x < CELL_W; x++)
            if (x == 0 || y == 0 || x == CELL_W - 1 || y == CELL_H - 1) f.blend(x, y, rgb(0, 0, 0), 0.45f);
}

void label(Canvas& f, const Font& font, const char* text) {
    // Longer texts get a smaller size to fit the cell width.
    const float size = std::strlen(text) > 2 ? 19.0f : 22.0f;
    const Mask letters = font.text_centered(CELL_W, CELL_H, text, size, CELL_W / 2.0f, CELL_H / 2.0f);
    f.fill(dilated(letters, 2.0f), rgb(10, 10, 14, 0.8f));
    f.fill(letters, rgb(255, 255, 255));
}

} // namespace

// Codes claim designs in table order, and a code whose design is taken tries again with the next
// attempt. Inserting a code can therefore change the flags after it. The asserts above allow at
// most 280 flags against 14 x 10 x 9 x 8 = 10080 designs, so free ones remain.
Canvas draw_flag_atlas(const Font& font) {
    Canvas atlas(ATLAS_SIZE, ATLAS_SIZE);
    std::set<Design> used;
    for (size_t i = 0; i < COUNTRY_CODES.size(); i++) {
        Design design;
        for (int attempt = 0;; attempt++) {
            design = design_for(COUNTRY_CODES[i], attempt);
            // insert reports false in second when the design is already in the set.
            if (used.insert(design).second) break;
        }
        Canvas flag(CELL_W, CELL_H);
        paint_pattern(flag, design);
        label(flag, font, COUNTRY_CODES[i]);
        frame_cell(flag);
        atlas.blit(flag, int(i % FLAG_COLUMNS) * CELL_W, int(i / FLAG_COLUMNS) * CELL_H);
    }
    Canvas none(CELL_W, CELL_H, rgb(84, 86, 92));
    none.fill(shape(CELL_W, CELL_H, [](Vec2 p) { return sdf::segment(p, {8, CELL_H - 8.0f}, {CELL_W - 8.0f, 8}, 2.5f); }),
              rgb(110, 112, 118));
    label(none, font, "?");
    frame_cell(none);
    // Lands on the reserved row, which the assert above keeps free of country flags.
    atlas.blit(none, NO_FLAG_COLUMN * CELL_W, NO_FLAG_ROW * CELL_H);
    return atlas;
}

} // namespace assetgen
