// The HUD, sight and menu pictures. Icons that the client tints with a colour
// (ammunition, block, grenade, map markers, menu icons) are drawn in white and
// greys so that the tint shows; the others carry their own colours.

#include "assetgen.h"
#include "canvas.h"

#include "base/assets.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>

namespace assetgen {

// Must match the definition in flags.cpp; a changed parameter list would show only when linking.
Canvas draw_flag_atlas(const Font& font); // flags.cpp

namespace {

constexpr Color WHITE = rgb(255, 255, 255);
constexpr Color OUTLINE = rgb(16, 16, 20, 0.9f);

// Eases from 0 at e0 to 1 at e1 with flat ends, passing 0.5 halfway. The two edges must differ, as
// their distance is the divisor.
float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Pseudo-random 0..1 for integer coordinates.
float noise2(int x, int y, uint32_t seed) {
    // The unsigned conversion makes negative coordinates wrap in a defined way. Both ends of the
    // range can occur, because the largest hashes round up to the divisor as floats.
    return hash32(uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed) / 4294967295.0f;
}

// Sizes the mask to the canvas, which is what Canvas::fill requires.
template <class D> Mask shape_of(const Canvas& c, D&& d) { return shape(c.width(), c.height(), d); }

// Subtracting grow from the distance pushes the outline out by that many pixels and rounds its
// corners.
Mask polygon_mask(const Canvas& c, std::vector<Vec2> points, float grow = 0) {
    return shape_of(c, [&](Vec2 p) { return sdf::polygon(p, points) - grow; });
}

// A vertical gradient fill of the mask from colour top at y0 to bottom at y1.
void fill_vertical(Canvas& c, const Mask& m, Color top, Color bottom, float y0, float y1) {
    // Rows outside y0 to y1 keep the nearer end colour; y0 and y1 must differ.
    c.fill(m, [&](float, float y) { return mix(top, bottom, std::clamp((y - y0) / (y1 - y0), 0.0f, 1.0f)); });
}

// ----------------------------------------------------------------- HUD icons

Canvas health() {
    Canvas c(64, 64);
    const Mask plus = shape_of(c, [](Vec2 p) {
        return std::fmin(sdf::box(p, {32, 32}, {25, 9.5f}, 3), sdf::box(p, {32, 32}, {9.5f, 25}, 3));
    });
    // The layers go from widest to narrowest, so about 2 pixels of dark rim stay visible around
    // the white one.
    c.fill(dilated(plus, 4.5f), OUTLINE);
    c.fill(dilated(plus, 2.5f), rgb(250, 250, 250));
    // 7 and 57 are the top and bottom of the cross, 32 minus and plus 25, so the gradient spans it
    // exactly.
    fill_vertical(c, plus, rgb(240, 60, 56), rgb(170, 16, 20), 7, 57);
    // A soft highlight on the upper arms of the cross.
    const Mask shine = intersected(plus, shape_of(c, [](Vec2 p) { return sdf::box(p, {32, 19}, {30, 4}, 2); }));
    c.fill(shine, rgb(255, 255, 255, 0.22f));
    return c;
}

Canvas block_icon() {
    Canvas c(64, 64);
    // The three faces share the corner (32, 31), and the hull is their common outline. Moving a
    // corner means changing it in each list and in the edge strokes below.
    const std::vector<Vec2> top = {{32, 6}, {57, 18.5f}, {32, 31}, {7, 18.5f}};
    const std::vector<Vec2> left = {{7, 18.5f}, {32, 31}, {32, 58}, {7, 45.5f}};
    const std::vector<Vec2> right = {{32, 31}, {57, 18.5f}, {57, 45.5f}, {32, 58}};
    const std::vector<Vec2> hull = {{32, 6}, {57, 18.5f}, {57, 45.5f}, {32, 58}, {7, 45.5f}, {7, 18.5f}};
    // The grown hull goes underneath, so the faces leave only its 2.5 pixel rim showing.
    c.fill(polygon_mask(c, hull, 2.5f), OUTLINE);
    c.fill(polygon_mask(c, top), rgb(255, 255, 255));
    fill_vertical(c, polygon_mask(c, left), rgb(205, 205, 205), rgb(175, 175, 175), 18, 58);
    fill_vertical(c, polygon_mask(c, right), rgb(150, 150, 150), rgb(120, 120, 120), 18, 58);
    // Edges between the faces.
    const Mask edges = shape_of(c, [](Vec2 p) {
        return std::fmin(std::fmin(sdf::segment(p, {7, 18.5f}, {32, 31}, 0.6f), sdf::segment(p, {32, 31}, {57, 18.5f}, 0.6f)),
                         sdf::segment(p, {32, 31}, {32, 58}, 0.6f));
    });
    c.fill(edges, rgb(70, 70, 70, 0.8f));
    return c;
}

Canvas grenade_icon() {
    Canvas c(64, 64);
    auto body = [](Vec2 p) {
        // The point is scaled so that the ellipse becomes a unit circle, and the result is scaled
        // back by the horizontal radius. The distance is exact sideways and a little short
        // vertically, which only softens the top and bottom edges slightly.
        const Vec2 q = {(p.x - 31) / 15.5f, (p.y - 39) / 19.0f};
        return (length(q) - 1) * 15.5f;
    };
    auto top = [](Vec2 p) { return sdf::box(p, {31, 18}, {7, 4.5f}, 1.5f); };
    auto lever = [](Vec2 p) {
        return std::fmin(sdf::segment(p, {34, 15}, {45, 19}, 2.2f), sdf::segment(p, {45, 19}, {47, 37}, 2.2f));
    };
    auto ring = [](Vec2 p) { return sdf::ring(p, {19, 13}, 6.5f, 2.6f); };
    // One union of all parts gives a single outline, with no dark lines where the parts meet.
    const Mask all = shape_of(c, [&](Vec2 p) { return std::fmin(std::fmin(body(p), top(p)), std::fmin(lever(p), ring(p))); });
    c.fill(dilated(all, 2.2f), OUTLINE);
    const Mask body_mask = shape_of(c, body);
    c.fill(body_mask, [](float x, float y) {
        // Rounded shading plus the grooves of the segmented body.
        const float light = 1.0f - 0.35f * std::clamp((x - 22) / 26.0f + (y - 30) / 40.0f, 0.0f, 1.0f);
        // Grooves repeat every 8 pixels. The absolute value matters: fmod of a negative number is
        // negative and would pass the test everywhere on that side.
        const bool groove = std::fmod(std::fabs(y - 39 + 1.5f), 8.0f) < 1.6f || std::fmod(std::fabs(x - 31 + 0.8f), 8.0f) < 1.6f;
        return scaled(rgb(225, 225, 225), groove ? light * 0.55f : light);
    });
    // The fittings are painted after the body so that they cover its shading where they overlap.
    c.fill(shape_of(c, top), rgb(240, 240, 240));
    c.fill(shape_of(c, lever), rgb(200, 200, 200));
    c.fill(shape_of(c, ring), rgb(250, 250, 250));
    return c;
}

// An upright cartridge: case from case_top to bottom, a pointed or round bullet above.
struct Cartridge {
    // The first is the centre column, the second the full case width, and the other four are rows.
    // Since y grows downwards, the rows must not decrease from bullet_top to bottom.
    float x, width, bullet_top, neck_top, case_top, bottom;
    float neck_width; // 0: straight case
    bool pointed;
};

// Paints one cartridge and adds its shape to silhouette_out, so the caller can outline the whole
// group at once. The mask passed in must already have the canvas's size.
void draw_cartridge(Canvas& c, const Cartridge& k, Mask& silhouette_out) {
    const float hw = k.width / 2, nw = k.neck_width > 0 ? k.neck_width / 2 : hw;
    // Walks round the case from the neck down the right side and back up the left. The shoulder
    // takes up the 3 rows above case_top, and the rim at the bottom is 1.5 pixels wider on each
    // side.
    std::vector<Vec2> casing = {{k.x - nw, k.neck_top}, {k.x + nw, k.neck_top}, {k.x + nw, k.case_top - 3},
                                {k.x + hw, k.case_top},   {k.x + hw, k.bottom - 4}, {k.x + hw + 1.5f, k.bottom - 3},
                                {k.x + hw + 1.5f, k.bottom}, {k.x - hw - 1.5f, k.bottom}, {k.x - hw - 1.5f, k.bottom - 3},
                                {k.x - hw, k.bottom - 4},   {k.x - hw, k.case_top},   {k.x - nw, k.case_top - 3}};
    auto bullet = [&](Vec2 p) {
        if (k.pointed) {
            std::vector<Vec2> ogive;
            for (int i = 0; i <= 12; i++) {
                const float t = i / 12.0f;
                // The half-width grows with the square root of the way down, which gives a rounded
                // nose. The curve ends one pixel below neck_top, so bullet and case overlap
                // without a gap.
                ogive.push_back({k.x - nw * std::sqrt(t), k.bullet_top + (k.neck_top + 1 - k.bullet_top) * t});
            }
            for (int i = 12; i >= 0; i--) {
                const float t = i / 12.0f;
                ogive.push_back({k.x + nw * std::sqrt(t), k.bullet_top + (k.neck_top + 1 - k.bullet_top) * t});
            }
            return sdf::polygon(p, ogive);
        }
        const float r = nw;
        // A circle on top of a box. For the SMG round, with bullet_top 18 and radius 6, the circle
        // is centred at 24 and the box runs from 24 to 31.
        return std::fmin(sdf::circle(p, {k.x, k.bullet_top + r}, r),
                         sdf::box(p, {k.x, (k.bullet_top + r + k.neck_top + 1) / 2}, {r, (k.neck_top + 1 - k.bullet_top - r) / 2}));
    };
    const Mask case_mask = polygon_mask(c, casing);
    const Mask bullet_mask = shape_of(c, bullet);
    silhouette_out = united(silhouette_out, united(case_mask, bullet_mask));
    auto cylinder = [&](Color base) {
        // Captures by value, because base is a parameter that no longer exists when the fill calls
        // the returned function.
        return [=](float x, float) {
            // Light from the left: a bright band, darker towards the right edge.
            const float u = (x - (k.x - hw)) / k.width;
            // Across the case u runs from 0 to 1. The light is about 1.05 in the bright band at
            // 0.3 and falls to 0.37 at the right edge.
            const float light = 0.62f + 0.5f * std::exp(-std::pow((u - 0.3f) / 0.22f, 2.0f)) - 0.25f * u;
            return scaled(base, std::clamp(light, 0.0f, 1.1f));
        };
    };
    c.fill(case_mask, cylinder(rgb(235, 235, 235)));
    c.fill(bullet_mask, cylinder(rgb(185, 185, 185)));
}

// The cartridges go onto a separate canvas, because the outline needs the complete silhouette yet
// has to lie beneath them. Any kind other than 0 or 1 draws the shotgun shells.
Canvas ammo_icon(int kind) {
    Canvas c(64, 64);
    Canvas art(64, 64);
    Mask silhouette(64, 64);
    if (kind == 0) { // rifle: two long bottle-necked cartridges
        for (float x : {22.0f, 42.0f}) draw_cartridge(art, {x, 12, 3, 17, 25, 60, 7, true}, silhouette);
    } else if (kind == 1) { // SMG: three short pistol rounds
        for (float x : {14.5f, 32.0f, 49.5f}) draw_cartridge(art, {x, 12, 18, 30, 30, 58, 0, false}, silhouette);
    } else { // shotgun: two shells with ribbed hulls and brass heads
        for (float x : {21.0f, 43.0f}) {
            const Mask hull = shape_of(c, [&](Vec2 p) { return sdf::box(p, {x, 25}, {8, 18}, 1.5f); });
            const Mask head = shape_of(c, [&](Vec2 p) {
                return std::fmin(sdf::box(p, {x, 50}, {8, 7}), sdf::box(p, {x, 57.5f}, {9.5f, 2.5f}, 0.8f));
            });
            silhouette = united(silhouette, united(hull, head));
            art.fill(hull, [&](float px, float py) {
                const float u = (px - (x - 8)) / 16;
                const float light = 0.7f + 0.4f * std::exp(-std::pow((u - 0.3f) / 0.25f, 2.0f)) - 0.2f * u;
                // Adding 16 keeps the argument of fmod positive across the hull. One pixel in four
                // is darkened, and the top rows stay smooth for the crimp.
                const bool rib = std::fmod(px - x + 16, 4.0f) < 1.0f && py > 10;
                return scaled(rgb(215, 215, 215), rib ? light * 0.8f : light);
            });
            art.fill(head, [&](float px, float) {
                const float u = (px - (x - 9)) / 18;
                return scaled(rgb(250, 250, 250), 0.65f + 0.45f * std::exp(-std::pow((u - 0.3f) / 0.25f, 2.0f)));
            });
            // The star crimp on top.
            const Mask crimp = shape_of(c, [&](Vec2 p) {
                return std::fmin(sdf::segment(p, {x - 5, 9}, {x + 5, 9}, 0.7f), sdf::segment(p, {x, 7.5f}, {x, 11}, 0.7f));
            });
            art.fill(crimp, rgb(90, 90, 90));
        }
    }
    // The outline goes down first and the finished art is laid over it.
    c.fill(dilated(silhouette, 2.0f), OUTLINE);
    c.blit(art, 0, 0);
    return c;
}

// Gun sights, drawn over the whole screen height while aiming; the centre
// of the picture is the aim point.
Canvas rifle_scope() {
    const int n = 512;
    const float mid = n / 2.0f, radius = 238;
    Canvas c(n, n);
    // Negating the circle's distance selects everything outside it, which blackens the picture
    // around the glass.
    c.fill(shape_of(c, [&](Vec2 p) { return -sdf::circle(p, {mid, mid}, radius); }), rgb(4, 4, 4));
    // Glass: a faint blue tint and a dark rim that fades towards the centre.
    const Mask glass = shape_of(c, [&](Vec2 p) { return sdf::circle(p, {mid, mid}, radius); });
    c.fill(glass, rgb(110, 150, 190, 0.05f));
    c.fill(glass, [&](float x, float y) {
        const float r = length(Vec2{x, y} - Vec2{mid, mid});
        // The rim starts about 148 pixels from the centre and reaches 80 per cent black at the
        // edge of the glass.
        return rgb(0, 0, 0, 0.8f * smoothstep(radius * 0.62f, radius, r));
    });
    const Mask thin = shape_of(c, [&](Vec2 p) {
        return std::fmin(sdf::segment(p, {mid - radius, mid}, {mid + radius, mid}, 0.9f),
                         sdf::segment(p, {mid, mid - radius}, {mid, mid + radius}, 0.9f));
    });
    const float post = 92; // thick posts stop this far from the centre
    // There are posts on the left, right and bottom only; above the centre just the thin line
    // remains.
    const Mask posts = shape_of(c, [&](Vec2 p) {
        return std::fmin(std::fmin(sdf::segment(p, {mid - radius, mid}, {mid - post, mid}, 4.5f),
                                   sdf::segment(p, {mid + post, mid}, {mid + radius, mid}, 4.5f)),
                         sdf::segment(p, {mid, mid + post}, {mid, mid + radius}, 4.5f));
    });
    const Mask dots = shape_of(c, [&](Vec2 p) {
        float d = 1e9f;
        for (int i = 1; i <= 3; i++) {
            // The dots lie 23, 46 and 69 pixels out, all inside the gap that the posts leave.
            const float o = i * 23.0f;
            d = std::fmin(d, std::fmin(sdf::circle(p, {mid - o, mid}, 2.6f), sdf::circle(p, {mid + o, mid}, 2.6f)));
            d = std::fmin(d, std::fmin(sdf::circle(p, {mid, mid - o}, 2.6f), sdf::circle(p, {mid, mid + o}, 2.6f)));
        }
        return d;
    });
    c.fill(united(united(thin, posts), dots), rgb(8, 8, 8));
    return c;
}

Canvas smg_sight() {
    const int n = 512;
    const float mid = n / 2.0f;
    Canvas c(n, n);
    // The metal parts are gathered here so that the shadow of the front sight can go beneath them
    // all at the end.
    Canvas metal(n, n);
    // Rear aperture ring, out of focus.
    const Mask ring = blurred(shape_of(c, [&](Vec2 p) { return sdf::ring(p, {mid, mid}, 168, 40); }), 3);
    metal.fill(ring, [&](float x, float y) {
        const Vec2 d = Vec2{x, y} - Vec2{mid, mid};
        const float r = length(d);
        // Brightest along the middle of the ring and darker towards both rims; the last term
        // lightens the top and darkens the bottom. The division is sound because the ring's mask
        // is empty near the centre, where r would be 0.
        const float bevel = 0.8f + 0.25f * std::cos((r - 168) / 20 * 1.5f) - 0.15f * (d.y / r);
        return scaled(rgb(46, 46, 50), bevel);
    });
    // Rear sight block below the ring.
    const Mask block = blurred(shape_of(c, [&](Vec2 p) {
        return std::fmax(sdf::box(p, {mid, 470}, {150, 60}, 20), -sdf::circle(p, {mid, mid}, 150));
    }), 3);
    metal.fill(block, rgb(38, 38, 41));
    // Front post with its protective ears, in focus.
    const Mask front = shape_of(c, [&](Vec2 p) {
        // The narrow box runs from the image centre to the bottom edge, so the tip of the post is
        // the aim point. The wider box thickens it from 100 pixels further down.
        const float post = std::fmin(sdf::box(p, {mid, mid + 128}, {5, 128}), sdf::box(p, {mid, mid + 200}, {10, 100}));
        // The ears end one pixel below the picture, so no softened edge shows along the bottom.
        const std::vector<Vec2> left_ear = {{mid - 70, n + 1.0f}, {mid - 56, mid + 60}, {mid - 44, mid + 60}, {mid - 30, n + 1.0f}};
        const std::vector<Vec2> right_ear = {{mid + 30, n + 1.0f}, {mid + 44, mid + 60}, {mid + 56, mid + 60}, {mid + 70, n + 1.0f}};
        const float base = sdf::box(p, {mid, n - 10.0f}, {80, 16}, 4);
        return std::fmin(std::fmin(post, base), std::fmin(sdf::polygon(p, left_ear), sdf::polygon(p, right_ear)));
    });
    metal.fill(front, [&](float x, float) { return scaled(rgb(30, 30, 33), 0.85f + 0.3f * std::fabs(x - mid) / 80); });
    // Lies under the metal, so it shows as a thin dark rim where the front sight stands against
    // open view.
    c.fill(dilated(front, 1.2f), rgb(0, 0, 0, 0.5f));
    c.blit(metal, 0, 0);
    return c;
}

Canvas shotgun_sight() {
    const int n = 512;
    const float mid = n / 2.0f;
    Canvas c(n, n);
    // The ventilated rib along the barrel, narrowing towards the muzzle bead.
    const std::vector<Vec2> rib = {{mid - 64, n + 1.0f}, {mid - 9, mid + 14}, {mid + 9, mid + 14}, {mid + 64, n + 1.0f}};
    const Mask rib_mask = polygon_mask(c, rib);
    // The shadow is the rib moved down 6 pixels and blurred, and it must be painted before the rib
    // itself.
    c.fill(blurred(shifted(rib_mask, 0, 6), 6), rgb(0, 0, 0, 0.35f));
    c.fill(rib_mask, [&](float x, float y) {
        // Divides by the rib's half-width at this row, which grows from 9 at its upper end to 64
        // at the bottom, so across runs from about -1 to 1. The lower limit of 9 guards rows above
        // the taper.
        const float across = (x - mid) / std::fmax(9.0f, 9 + (y - mid - 14) * 55 / (n - mid - 14));
        const float depth = (y - mid) / (n - mid);
        const bool groove = std::fmod(depth * depth * 60, 1.0f) < 0.18f;
        float light = 0.75f + 0.35f * (1 - std::fabs(across)) - (groove ? 0.25f : 0);
        return scaled(rgb(52, 50, 48), light);
    });
    const Mask bead = shape_of(c, [&](Vec2 p) { return sdf::circle(p, {mid, mid - 1}, 11); });
    c.fill(dilated(bead, 1.5f), rgb(20, 16, 8));
    c.fill(bead, [&](float x, float y) {
        // The bright spot is centred 4 pixels left of and above the bead's middle, which makes the
        // bead look round.
        const float r = length(Vec2{x, y} - Vec2{mid - 4, mid - 5});
        return mix(rgb(255, 248, 210), rgb(190, 150, 60), smoothstep(0, 14, r));
    });
    return c;
}

Canvas white() { return Canvas(32, 32, WHITE); }

// The crosshair is drawn 16 x 16 pixels, unscaled: crisp pixels, no smoothing.
Canvas crosshair() {
    Canvas c(16, 16);
    bool on[16][16] = {};
    for (int i = 0; i < 16; i++) {
        // The arms cover pixels 0 to 4 and 11 to 15, leaving a gap around the centre dot.
        const bool arm = i <= 4 || i >= 11;
        // The centre of 16 pixels falls between 7 and 8, so lines are two pixels wide to stay
        // symmetric. Swapping the indices draws the vertical and the horizontal arm together.
        for (int w = 7; w <= 8; w++) {
            if (arm) on[i][w] = on[w][i] = true;
        }
    }
    on[7][7] = on[7][8] = on[8][7] = on[8][8] = true;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            if (on[y][x]) {
                // Written pixel by pixel at full coverage, bypassing the masks and their soft
                // edges.
                c.blend(x, y, WHITE, 1);
                continue;
            }
            // An unlit pixel becomes outline when any of its eight neighbours is lit, so the rim
            // also closes round the corners.
            bool edge = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < 16 && ny < 16 && on[ny][nx]) edge = true;
                }
            if (edge) c.blend(x, y, rgb(0, 0, 0, 0.6f), 1);
        }
    return c;
}

// Damage direction marker: the arc at the top points towards the attacker.
Canvas damage_indicator() {
    const int n = 256;
    const float mid = n / 2.0f;
    Canvas c(n, n);
    auto arc = [&](Vec2 p) {
        const Vec2 d = p - Vec2{mid, mid};
        const float angle = std::atan2(d.x, -d.y); // 0 straight up
        // The larger of two distances is the intersection of ring and wedge. Multiplying the
        // excess angle by the radius 104 turns it into pixels, so the ends are as smooth as the
        // sides: 0.63 radians lies about 1 pixel outside.
        return std::fmax(sdf::ring(p, {mid, mid}, 104, 20), (std::fabs(angle) - 0.62f) * 104);
    };
    // The base of the tip at row 20 lies inside the ring, whose outer edge is at row 14, so the
    // two join without a gap.
    const std::vector<Vec2> tip = {{mid, 4}, {mid + 18, 20}, {mid - 18, 20}};
    const Mask marker = united(shape_of(c, arc), polygon_mask(c, tip));
    c.fill(blurred(marker, 5), rgb(255, 40, 30, 0.45f));
    c.fill(marker, [&](float x, float y) {
        const Vec2 d = Vec2{x, y} - Vec2{mid, mid};
        const float angle = std::fabs(std::atan2(d.x, -d.y));
        // Opacity holds at 0.95 near the middle of the arc and falls to 0.35 at its ends.
        return rgb(235, 36, 28, 0.95f - 0.6f * smoothstep(0.2f, 0.62f, angle));
    });
    return c;
}

// Map markers, tinted by the client with team colours.
Canvas player_marker() {
    Canvas c(32, 32);
    // The third point pulls the base up to row 21.5, which notches the triangle into an arrowhead
    // pointing up.
    c.fill_outlined(polygon_mask(c, {{16, 2.5f}, {27.5f, 28}, {16, 21.5f}, {4.5f, 28}}), WHITE, OUTLINE, 1.6f);
    return c;
}

Canvas medical_marker() {
    Canvas c(32, 32);
    const Mask plus = shape_of(c, [](Vec2 p) {
        return std::fmin(sdf::box(p, {16, 16}, {12, 4.5f}, 1), sdf::box(p, {16, 16}, {4.5f, 12}, 1));
    });
    c.fill_outlined(plus, WHITE, OUTLINE, 1.6f);
    return c;
}

Canvas intel_marker() {
    Canvas c(32, 32);
    auto handle = [](Vec2 p) {
        // Taking the larger value with a negated box cuts the opening out of the handle.
        return std::fmax(sdf::box(p, {16, 9.5f}, {6.5f, 4.5f}, 2.5f), -sdf::box(p, {16, 10.5f}, {3.5f, 2.5f}, 1));
    };
    auto body = [](Vec2 p) { return sdf::box(p, {16, 20}, {14, 9}, 2.5f); };
    const Mask all = shape_of(c, [&](Vec2 p) { return std::fmin(handle(p), body(p)); });
    c.fill(dilated(all, 1.6f), OUTLINE);
    c.fill(all, WHITE);
    // Seam and clasps come after the white fill, and in grey, so they remain visible once the
    // marker is tinted.
    c.fill(shape_of(c, [](Vec2 p) { return sdf::box(p, {16, 18}, {13, 0.7f}); }), rgb(120, 120, 120));
    c.fill(shape_of(c, [](Vec2 p) {
        return std::fmin(sdf::box(p, {9, 18}, {2, 2.2f}, 0.5f), sdf::box(p, {23, 18}, {2, 2.2f}, 0.5f));
    }), rgb(90, 90, 90));
    return c;
}

Canvas command_marker() {
    Canvas c(32, 32);
    const Mask tent = polygon_mask(c, {{16, 6}, {30, 29}, {2, 29}});
    const Mask flag = united(shape_of(c, [](Vec2 p) { return sdf::segment(p, {16, 1.5f}, {16, 7}, 0.8f); }),
                             polygon_mask(c, {{16.5f, 1}, {25, 3.5f}, {16.5f, 6}}));
    // Tent and flag are joined before the outline grows, so none is drawn between them.
    c.fill(dilated(united(tent, flag), 1.6f), OUTLINE);
    c.fill(united(tent, flag), WHITE);
    c.fill(polygon_mask(c, {{16, 15}, {21.5f, 29}, {10.5f, 29}}), rgb(90, 90, 90));
    return c;
}

// A tracer streak on the maps; the bright head points up.
Canvas tracer_marker() {
    Canvas c(32, 32);
    const Mask streak = polygon_mask(c, {{16, 2}, {18.5f, 8}, {17.2f, 30}, {14.8f, 30}, {13.5f, 8}});
    c.fill(blurred(streak, 2), rgb(255, 170, 60, 0.6f));
    c.fill(streak, [](float, float y) {
        const float t = std::clamp((y - 2) / 28, 0.0f, 1.0f);
        // The tail fades to a tenth of full opacity, so the orange glow beneath shows through
        // there.
        return mix(rgb(255, 255, 230, 1.0f), rgb(255, 120, 30, 0.1f), t);
    });
    return c;
}

// ----------------------------------------------------------------- menus

Canvas wait_icon() {
    Canvas c(64, 64);
    for (int i = 0; i < 8; i++) {
        const float angle = float(M_PI) * 2 * i / 8;
        // Dots run clockwise from the top: index 2 is a quarter turn and lands at (53, 32).
        const Vec2 p = {32 + 21 * std::sin(angle), 32 - 21 * std::cos(angle)};
        // The radius shrinks from 6 to 4.25 along the circle while the opacity drops from 1 to
        // 0.3, giving a fading trail.
        const Mask dot = shape_of(c, [&](Vec2 q) { return sdf::circle(q, p, 4.0f + 2.0f * (8 - i) / 8); });
        c.fill(dilated(dot, 1.2f), rgb(16, 16, 20, 0.5f * (1 - i / 9.0f)));
        c.fill(dot, rgb(255, 255, 255, 1.0f - i * 0.1f));
    }
    return c;
}

Canvas join_icon() {
    Canvas c(64, 64);
    // A door frame on the right and an arrow going into it.
    const Mask door = shape_of(c, [](Vec2 p) {
        return std::fmax(sdf::box(p, {44, 32}, {13, 25}, 4), -sdf::box(p, {44, 32}, {7, 19}, 1));
    });
    const Mask arrow = shape_of(c, [](Vec2 p) {
        const std::vector<Vec2> head = {{48, 32}, {30, 15}, {30, 49}};
        // The shaft reaches 3 pixels into the head, so no seam shows between them.
        return std::fmin(sdf::polygon(p, head), sdf::box(p, {19, 32}, {14, 6}, 1.5f));
    });
    c.fill(dilated(united(door, arrow), 1.8f), OUTLINE);
    c.fill(door, rgb(200, 200, 200));
    c.fill(arrow, WHITE);
    return c;
}

Canvas reload_icon() {
    Canvas c(64, 64);
    auto arc = [](Vec2 p) {
        const Vec2 d = p - Vec2{32, 33};
        const float angle = std::atan2(d.x, -d.y); // 0 at the top, clockwise positive
        // Between 0.25 and 1.2 radians the value of +30 pushes the point far outside and opens a
        // gap. Elsewhere -30 is always below the ring's own distance and changes nothing.
        const float gap = angle > 0.25f && angle < 1.2f ? 1.0f : -1.0f;
        return std::fmax(sdf::ring(p, {32, 33}, 20, 7.5f), gap * 30);
    };
    // Repeats the arc's centre, radius and start angle, so the head sits on the end of the arc;
    // change them together.
    const Vec2 end = {32 + 20 * std::sin(0.25f), 33 - 20 * std::cos(0.25f)};
    const std::vector<Vec2> head = {{end.x + 9, end.y + 0.5f}, {end.x - 3, end.y - 11}, {end.x - 3, end.y + 12}};
    const Mask all = united(shape_of(c, arc), polygon_mask(c, head));
    c.fill_outlined(all, WHITE, OUTLINE, 1.8f);
    return c;
}

// The menu background: a seamless field of stacked blocks seen from above.
Canvas menu_background() {
    const int n = 512;
    Canvas c(n, n, rgb(20, 22, 26));
    const Color palette[] = {rgb(98, 104, 112), rgb(86, 122, 72), rgb(122, 94, 66), rgb(108, 100, 90),
                             rgb(72, 92, 112),  rgb(142, 132, 102), rgb(80, 84, 92),  rgb(110, 116, 84)};
    // 8 columns of 64 and 10 rows of 51.2 both make 512, so the pattern repeats at the borders.
    // The row count must stay even, because odd rows are shifted by half a block. With this side
    // height the side faces end exactly where the top faces of the next row begin.
    const float w = 64, half_top = 16, row = n / 10.0f, side = row - half_top;
    auto face = [&](std::vector<Vec2> poly, Color color, uint32_t seed) {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (Vec2 v : poly) {
            x0 = std::fmin(x0, v.x), y0 = std::fmin(y0, v.y), x1 = std::fmax(x1, v.x), y1 = std::fmax(y1, v.y);
        }
        // Scans only the face's bounding box, with a margin for the soft edge.
        for (int y = int(std::floor(y0)) - 1; y <= int(std::ceil(y1)); y++)
            for (int x = int(std::floor(x0)) - 1; x <= int(std::ceil(x1)); x++) {
                const float d = sdf::polygon({x + 0.5f, y + 0.5f}, poly);
                const float k = std::clamp(0.5f - d, 0.0f, 1.0f);
                if (k <= 0) continue;
                // The shape is measured at the unwrapped position but written at the wrapped one,
                // so a face crossing a border continues on the opposite side. Adding n corrects
                // C++'s negative remainders: -3 becomes 509. The grain uses wrapped positions too,
                // so both copies match.
                const int wx = ((x % n) + n) % n, wy = ((y % n) + n) % n;
                // Grainy surface, darker towards the edges of the face.
                const float grain = 0.94f + 0.1f * noise2(wx, wy, seed) + 0.04f * noise2(wx / 4, wy / 4, seed + 1);
                const float edge = 0.72f + 0.28f * smoothstep(0.0f, 3.0f, -d);
                c.blend(wx, wy, scaled(color, grain * edge), k);
            }
    };
    // One extra row and column on each side cover the pixels that the shifted and overhanging
    // blocks leave open.
    for (int r = -1; r <= 10; r++)
        for (int col = -1; col <= 8; col++) {
            const float cx = col * w + (r & 1 ? w / 2 : 0), cy = r * row;
            // A block and its copy across the border get the same indices, and so the same colour
            // and grain.
            const int wr = ((r % 10) + 10) % 10, wc = ((col % 8) + 8) % 8;
            const uint32_t h = hash32(uint32_t(wr * 16 + wc) * 2654435761u);
            // The modulus must equal the number of palette entries.
            const Color base = palette[h % 8];
            // Uses other bits of the hash than the palette choice, so brightness varies between
            // blocks of the same colour, from 0.9 to just under 1.1.
            const float lift = 0.9f + 0.2f * ((h >> 8) % 100) / 100.0f;
            face({{cx, cy}, {cx + w / 2, cy + half_top}, {cx, cy + 2 * half_top}, {cx - w / 2, cy + half_top}},
                 scaled(base, 1.18f * lift), h);
            face({{cx - w / 2, cy + half_top}, {cx, cy + 2 * half_top}, {cx, cy + 2 * half_top + side},
                  {cx - w / 2, cy + half_top + side}},
                 scaled(base, 0.86f * lift), h + 7);
            face({{cx, cy + 2 * half_top}, {cx + w / 2, cy + half_top}, {cx + w / 2, cy + half_top + side},
                  {cx, cy + 2 * half_top + side}},
                 scaled(base, 0.62f * lift), h + 13);
        }
    return c;
}

Canvas input_box() {
    Canvas c(64, 32);
    const Mask frame = shape_of(c, [](Vec2 p) { return sdf::box(p, {32, 16}, {31, 15}, 4); });
    c.fill(frame, rgb(120, 124, 132));
    // 1.5 pixels smaller on every side than the frame, which leaves that much border visible.
    const Mask inside = shape_of(c, [](Vec2 p) { return sdf::box(p, {32, 16}, {29.5f, 13.5f}, 3); });
    fill_vertical(c, inside, rgb(14, 15, 18, 0.95f), rgb(34, 36, 42, 0.95f), 3, 29);
    return c;
}

Canvas check_box(bool checked) {
    Canvas c(32, 32);
    c.fill(shape_of(c, [](Vec2 p) { return sdf::box(p, {16, 16}, {14.5f, 14.5f}, 4); }), rgb(200, 204, 210));
    fill_vertical(c, shape_of(c, [](Vec2 p) { return sdf::box(p, {16, 16}, {12, 12}, 2.5f); }), rgb(24, 25, 30, 0.95f),
                  rgb(44, 46, 54, 0.95f), 4, 28);
    // The box beneath is the same in both states, so switching pictures only adds or removes the
    // tick.
    if (checked) {
        const Mask tick = shape_of(c, [](Vec2 p) {
            return std::fmin(sdf::segment(p, {8.5f, 16.5f}, {14, 22.5f}, 2.3f), sdf::segment(p, {14, 22.5f}, {24, 9}, 2.3f));
        });
        c.fill(dilated(tick, 1.0f), rgb(10, 30, 10, 0.7f));
        c.fill(tick, rgb(140, 235, 120));
    }
    return c;
}

Canvas arrow_icon(bool expanded) {
    Canvas c(32, 32);
    // Points down when expanded and right when collapsed, with corners rounded by one pixel of
    // growth.
    const Mask tri = expanded ? polygon_mask(c, {{6, 10}, {26, 10}, {16, 24}}, 1) : polygon_mask(c, {{10, 6}, {24, 16}, {10, 26}}, 1);
    c.fill_outlined(tri, WHITE, rgb(16, 16, 20, 0.6f), 1.2f);
    return c;
}

Canvas alert_icon() {
    Canvas c(64, 64);
    const Mask triangle = polygon_mask(c, {{32, 8}, {58, 54}, {6, 54}}, 3);
    c.fill(dilated(triangle, 2.2f), OUTLINE);
    // The range 5 to 57 is the triangle's own 8 to 54 widened by its growth of 3 pixels.
    fill_vertical(c, triangle, rgb(255, 214, 64), rgb(236, 160, 20), 5, 57);
    const Mask mark = shape_of(c, [](Vec2 p) {
        const std::vector<Vec2> bar = {{28.5f, 22}, {35.5f, 22}, {33.5f, 40}, {30.5f, 40}};
        return std::fmin(sdf::polygon(p, bar) - 0.8f, sdf::circle(p, {32, 47}, 3.6f));
    });
    c.fill(mark, rgb(24, 20, 12));
    return c;
}

// ----------------------------------------------------------------- splash

Canvas splash(const Font& bold) {
    const int w = 512, h = 384; // shown at 4:3
    Canvas c(w, h);
    const float horizon = 250;
    c.paint([&](float, float y) {
        const float t = std::clamp(y / horizon, 0.0f, 1.0f);
        // The two gradients share their colour at 0.6, row 150, so no step shows where they meet.
        if (t < 0.6f) return mix(rgb(14, 20, 48), rgb(70, 52, 96), t / 0.6f);
        return mix(rgb(70, 52, 96), rgb(236, 132, 72), (t - 0.6f) / 0.4f);
    });
    for (int i = 0; i < 90; i++) {
        // The second argument serves as a channel number, giving each star separate values for x,
        // y, size and brightness.
        const float x = noise2(i, 1, 11) * w, y = noise2(i, 2, 11) * 150;
        const float r = 0.5f + 0.9f * noise2(i, 3, 11);
        // Brightness above the base of 0.35 fades with depth and is gone at row 150.
        c.fill(shape_of(c, [&](Vec2 p) { return sdf::circle(p, {x, y}, r); }),
               rgb(255, 250, 230, 0.35f + 0.5f * noise2(i, 4, 11) * (1 - y / 150)));
    }
    const Mask sun = shape_of(c, [](Vec2 p) { return sdf::circle(p, {388, 226}, 30); });
    c.fill(blurred(sun, 14), rgb(255, 190, 110, 0.8f));
    c.fill(sun, rgb(255, 226, 160));

    // Far hills: a stepped silhouette of blocks.
    auto far = shape_of(c, [&](Vec2 p) {
        const int col = int(p.x / 8);
        // Despite its name this is the row of the hill's top, from 196 to 260 in steps of 8. The
        // coarse noise is shared by three columns at a time, the fine noise varies with each one.
        const float height = 196 + 8 * std::floor(5 * noise2(col / 3, 0, 5) + 3 * noise2(col, 0, 6));
        // Negative below the top row, so everything beneath it counts as inside.
        return height - p.y;
    });
    c.fill(far, [&](float, float y) { return mix(rgb(88, 66, 104), rgb(120, 80, 96), std::clamp((y - 190) / 70, 0.0f, 1.0f)); });

    // Near ground: columns of 16-pixel blocks, grass on top, earth and stone below.
    const int block = 16, columns = w / block, rows = h / block;
    int ground[columns];
    for (int col = 0; col < columns; col++) {
        // The sum lies between -3.1 and 4.6, so ground rows run from 14 to 22 and at least two of
        // the 24 rows are always filled.
        const float v = 1.8f * std::sin(col * 0.37f) + 1.3f * std::sin(col * 0.91f + 1) + 1.5f * noise2(col, 7, 3);
        ground[col] = 19 - int(std::lround(v));
    }
    // A small tower with a flag, built by a player on the highest hill.
    int tower = 0;
    // A smaller row number is higher ground, and the strict comparison keeps the leftmost of equal
    // columns. The limits leave room for the tower's side columns and its flag.
    for (int col = 2; col < columns - 3; col++)
        if (ground[col] < ground[tower]) tower = col;
    const int tower_top = ground[tower] - 3;
    // The tower spans three columns, with the middle one a block taller because col != tower adds
    // 1 to the others. Elsewhere the minimum with rows simply yields the ground.
    for (int col = 0; col < columns; col++)
        for (int r = std::min(ground[col], col >= tower - 1 && col <= tower + 1 ? tower_top + (col != tower) : rows);
             r < rows; r++) {
            const float x0 = float(col * block), y0 = float(r * block);
            // Any block above its column's natural ground belongs to the tower, so side columns on
            // lower ground are built up from there. Their depth is negative.
            const bool built = r < ground[col];
            const int depth = r - ground[col];
            Color color = depth == 0 ? rgb(92, 150, 64) : depth < 3 ? rgb(122, 88, 58) : rgb(100, 98, 104);
            if (built) color = (r + col) % 2 ? rgb(158, 152, 140) : rgb(146, 140, 128);
            if (!built && depth >= 3 && hash32(uint32_t(col * 97 + r)) % 11 == 0) color = rgb(150, 120, 70); // ore
            // Natural blocks darken by 3.5 per cent per row of depth. Built ones are exempt, since
            // their negative depth would brighten them.
            color = scaled(color, (0.86f + 0.2f * noise2(col, r, 9)) * (built ? 1.0f : 1.0f - 0.035f * depth));
            // Cell edges fall on whole pixels, so each pixel is covered fully or not at all and
            // neighbouring blocks show no seams.
            const Mask cell = shape_of(c, [&](Vec2 p) { return sdf::box(p, {x0 + 8, y0 + 8}, {8, 8}); });
            c.fill(cell, [&](float x, float y) {
                const float u = x - x0, v = y - y0;
                float light = 1.0f;
                if (u < 2 || v < 2) light = 1.16f;
                // Tested last, so the dark edge wins in the corners where both apply.
                if (u > 14 || v > 14) light = 0.7f;
                return scaled(color, light * (0.94f + 0.08f * noise2(int(x), int(y), 17)));
            });
        }
    // The pole stands on the middle of the tower's tallest column and rises 44 pixels above it.
    const float pole_x = tower * block + 8.0f, pole_bottom = tower_top * block + 0.0f, pole_top = pole_bottom - 44;
    c.fill(shape_of(c, [&](Vec2 p) { return sdf::segment(p, {pole_x, pole_top}, {pole_x, pole_bottom}, 1.5f); }),
           rgb(60, 50, 40));
    c.fill(polygon_mask(c, {{pole_x + 1, pole_top}, {pole_x + 25, pole_top + 6}, {pole_x + 22, pole_top + 14},
                            {pole_x + 1, pole_top + 20}}),
           rgb(200, 40, 40));

    // The name, in warm gold with a dark rim and a soft shadow.
    const Mask title = bold.text_centered(w, h, "Tarnwick", 100, w / 2.0f, 100);
    // The shadow is grown, moved right and down, then blurred. It has to come before the rim and
    // the letters, which cover most of it.
    c.fill(blurred(shifted(dilated(title, 4), 4, 6), 5), rgb(0, 0, 0, 0.65f));
    c.fill(dilated(title, 4.5f), rgb(36, 20, 10));
    fill_vertical(c, title, rgb(255, 236, 150), rgb(226, 128, 36), 70, 150);
    // The title is centred on row 100, so this half-plane brightens just its upper half.
    c.fill(intersected(title, shape_of(c, [](Vec2 p) { return p.y - 100; })), rgb(255, 255, 255, 0.18f));
    // The escape is the middle dot as a single Latin-1 byte, which is how Font reads text; as
    // UTF-8 it would be drawn as two characters. The space after it ends the hex escape.
    const Mask tagline = bold.text_centered(w, h, "BUILD \xB7 DIG \xB7 FIGHT", 22, w / 2.0f, 176);
    c.fill(dilated(tagline, 2.5f), rgb(20, 14, 24, 0.85f));
    c.fill(tagline, rgb(250, 240, 225));
    return c;
}

} // namespace

void write_images(Output& out, const std::filesystem::path& font_dir) {
    // Loaded once and captured by reference in the entries below, so it must outlive every call
    // made through the map.
    const Font bold(font_dir / "DejaVuSans-Bold.ttf");
    // Holds functions instead of finished pictures, so a picture is drawn only when its path is
    // requested.
    const std::map<std::string, std::function<Canvas()>> pictures = {
        {"png/splash.png", [&] { return splash(bold); }},
        {"png/health.png", health},
        {"png/block.png", block_icon},
        {"png/grenade.png", grenade_icon},
        {"png/semiammo.png", [] { return ammo_icon(0); }},
        {"png/smgammo.png", [] { return ammo_icon(1); }},
        {"png/shotgunammo.png", [] { return ammo_icon(2); }},
        {"png/semi.png", rifle_scope},
        {"png/smg.png", smg_sight},
        {"png/shotgun.png", shotgun_sight},
        {"png/white.png", white},
        {"png/target.png", crosshair},
        {"png/indicator.png", damage_indicator},
        {"png/player.png", player_marker},
        {"png/medical.png", medical_marker},
        {"png/intel.png", intel_marker},
        {"png/command.png", command_marker},
        {"png/tracer.png", tracer_marker},
        {"png/ui/wait.png", wait_icon},
        {"png/ui/join.png", join_icon},
        {"png/ui/reload.png", reload_icon},
        {"png/ui/bg.png", menu_background},
        {"png/ui/input.png", input_box},
        {"png/ui/box_empty.png", [] { return check_box(false); }},
        {"png/ui/box_check.png", [] { return check_box(true); }},
        {"png/ui/collapsed.png", [] { return arrow_icon(false); }},
        {"png/ui/expanded.png", [] { return arrow_icon(true); }},
        {"png/ui/flags.png", [&] { return draw_flag_atlas(bold); }},
        {"png/ui/alert.png", alert_icon},
    };
    // The asset table decides what is written: a path without a generator ends the run, and a
    // generator whose path is not listed is not called. Pictures written before a failure stay in
    // place.
    for (const char* path : TEXTURE_ASSETS) {
        const auto it = pictures.find(path);
        if (it == pictures.end()) fail("no picture is drawn for '%s'", path);
        out.write(path, it->second().encode_png());
    }
}

} // namespace assetgen
