// The voxel models: player body parts sized and pivoted like the client's hit
// boxes, the held items, the game-mode objects and the small effects. Models
// face +y; clothes and the team objects use the team colour.

#include "assetgen.h"
#include "voxels.h"

#include "base/assets.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>

namespace assetgen {
namespace {

// Packs 8-bit channels as 0xRRGGBB, so SKIN is 0xDEAA80. Nothing is masked: an argument above 255
// would spill into the channel above it, so computed channels must be kept in range by the caller.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

// The fixed palette. No entry may be 0, because that value is TEAM and the voxels would take the
// team colour instead.
constexpr uint32_t SKIN = rgb(222, 170, 128);
constexpr uint32_t SKIN_DARK = rgb(198, 146, 108);
constexpr uint32_t HAIR = rgb(62, 42, 28);
constexpr uint32_t EYE = rgb(30, 34, 48);
constexpr uint32_t MOUTH = rgb(140, 72, 58);
constexpr uint32_t BELT = rgb(90, 60, 30);
constexpr uint32_t BUCKLE = rgb(200, 180, 80);
constexpr uint32_t WEBBING = rgb(110, 92, 56);
constexpr uint32_t POUCH = rgb(92, 90, 58);
constexpr uint32_t BOOT = rgb(58, 42, 30);
constexpr uint32_t SOLE = rgb(34, 26, 20);
constexpr uint32_t WOOD = rgb(122, 80, 48);
constexpr uint32_t WOOD_DARK = rgb(94, 60, 34);
constexpr uint32_t METAL = rgb(62, 62, 68);
constexpr uint32_t METAL_DARK = rgb(40, 40, 44);
constexpr uint32_t METAL_LIGHT = rgb(150, 150, 156);
constexpr uint32_t POLYMER = rgb(46, 46, 46);
constexpr uint32_t STEEL = rgb(140, 142, 148);
constexpr uint32_t STEEL_EDGE = rgb(180, 182, 188);
constexpr uint32_t LENS = rgb(100, 160, 210);
constexpr uint32_t BRASS = rgb(200, 160, 64);
constexpr uint32_t BRASS_DARK = rgb(150, 118, 46);
constexpr uint32_t OLIVE = rgb(74, 90, 50);
constexpr uint32_t OLIVE_DARK = rgb(50, 62, 34);

// Slight per-voxel variation of a colour so large surfaces do not look flat;
// team voxels stay exactly 0 and other colours never become 0.
uint32_t varied(uint32_t color, int x, int y, int h, int amount = 10) {
    // This test has to come first, since shifting the channels of 0 would turn a team voxel into
    // an ordinary near-black one.
    if (color == TEAM) return TEAM;
    // The hash depends only on the voxel's position, so the pattern is the same on each run. The
    // remainder spans 2 * amount + 1 values centred on zero: with amount 4, the hash modulo 9
    // gives 0 to 8, and d runs from -4 to 4.
    const int d = int(hash32(uint32_t(x) * 92837111u ^ uint32_t(y) * 689287499u ^ uint32_t(h) * 283923481u) % (2 * amount + 1)) - amount;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        // The same d goes to all three channels, which changes the brightness and largely keeps
        // the hue. Clamping stops a channel from going negative or carrying into its neighbour.
        const int c = std::clamp(int((color >> shift) & 0xff) + d, 0, 255);
        out |= uint32_t(c) << shift;
    }
    // A dark colour can be clamped down to 0, which would read as TEAM, so the nearest grey above
    // black replaces it.
    return out ? out : rgb(1, 1, 1);
}

// Adds whole-shape drawing to the voxel grid. Operations take effect in call order and a later one
// overwrites an earlier one, so the builders below lay down large shapes first and details last.
class Model : public VoxelModel {
public:
    using VoxelModel::VoxelModel;

    // Inclusive ranges.
    void box(int x0, int x1, int y0, int y1, int h0, int h1, uint32_t color, int variation = 0) {
        // A range whose end is below its start draws nothing. With variation 0 the colour is
        // stored exactly as given; otherwise it is the largest shift passed to varied().
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int h = h0; h <= h1; h++) set(x, y, h, variation ? varied(color, x, y, h, variation) : color);
    }
    void carve(int x0, int x1, int y0, int y1, int h0, int h1) {
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int h = h0; h <= h1; h++) clear(x, y, h);
    }
    // Sets every cell whose centre the function gives a colour for (EMPTY: none).
    void fill(const std::function<int32_t(float, float, float, int, int, int)>& color_at) {
        for (int x = 0; x < size_x(); x++)
            for (int y = 0; y < size_y(); y++)
                for (int h = 0; h < size_h(); h++) {
                    // The function gets the cell centre for measuring curved shapes and the
                    // integer indices for patterns. Its result is signed so that EMPTY can be told
                    // apart from a colour, TEAM included.
                    const int32_t c = color_at(x + 0.5f, y + 0.5f, h + 0.5f, x, y, h);
                    // EMPTY leaves the cell as it was rather than clearing it, so fill() can add
                    // to a shape but cannot cut into one.
                    if (c != EMPTY) set(x, y, h, uint32_t(c));
                }
    }
    // Recolours the solid cells the function picks.
    void paint(const std::function<int32_t(int, int, int, uint32_t)>& color_at) {
        for (int x = 0; x < size_x(); x++)
            for (int y = 0; y < size_y(); y++)
                for (int h = 0; h < size_h(); h++) {
                    if (!solid(x, y, h)) continue;
                    // The function sees the current colour and returns it to leave the voxel
                    // alone. Empty cells were skipped above, so painting cannot change the outline
                    // of a model.
                    const int32_t c = color_at(x, y, h, uint32_t(at(x, y, h)));
                    if (c != EMPTY) set(x, y, h, uint32_t(c));
                }
    }
};

struct P3 {
    float x, y, z;
};

// Projects p onto the line through a and b, then measures to the nearest point of the segment. The
// ends a and b must differ, because the squared length is a divisor.
float distance_to_segment(P3 p, P3 a, P3 b) {
    const P3 ab = {b.x - a.x, b.y - a.y, b.z - a.z}, ap = {p.x - a.x, p.y - a.y, p.z - a.z};
    const float len2 = ab.x * ab.x + ab.y * ab.y + ab.z * ab.z;
    // Clamping t to 0..1 makes points beyond an end measure to that end, which gives a limb drawn
    // with this distance rounded ends and a filled elbow.
    const float t = std::clamp((ap.x * ab.x + ap.y * ab.y + ap.z * ab.z) / len2, 0.0f, 1.0f);
    const P3 d = {ap.x - ab.x * t, ap.y - ab.y * t, ap.z - ab.z * t};
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// ---------------------------------------------------------------- the body
// Sizes and pivots follow the body-part hit boxes (x, y forward, height up).

Model head() {
    Model m(6, 6, 6);
    m.set_pivot(2.5f, 2.5f, 0.5f);
    m.box(0, 5, 0, 5, 0, 5, SKIN, 4);
    // The first matching test wins, so the order matters: the helmet covers the hair, and the hair
    // covers the ears. At x 0, y 2, h 3 both the hair and the ear tests match, and the voxel
    // becomes hair.
    m.paint([](int x, int y, int h, uint32_t c) -> int32_t {
        const bool rim = x == 0 || x == 5 || y == 0 || y == 5;
        if (h == 5 || (h == 4 && rim)) return TEAM; // helmet
        if (y == 0 && h >= 1) return varied(HAIR, x, y, h, 6);
        if ((x == 0 || x == 5) && h == 3 && y <= 2) return varied(HAIR, x, y, h, 6);
        if ((x == 0 || x == 5) && (h == 2 || h == 3) && y >= 2 && y <= 3) return SKIN_DARK; // ears
        if (y == 5) {
            if (h == 3 && (x == 1 || x == 4)) return EYE;
            if (h == 2 && (x == 2 || x == 3)) return SKIN_DARK; // nose
            if (h == 1 && (x == 2 || x == 3)) return MOUTH;
        }
        return int32_t(c);
    });
    return m;
}

// Shirt in the team colour with a belt, a buckle, pouches and a bandolier.
Model torso() {
    Model m(8, 4, 9);
    m.set_pivot(3.5f, 1.5f, 9.5f);
    m.box(0, 7, 0, 3, 0, 8, TEAM);
    m.box(0, 7, 0, 3, 0, 0, BELT, 6);
    m.box(3, 4, 3, 3, 0, 0, BUCKLE);
    m.box(1, 2, 3, 3, 1, 2, POUCH, 6);
    m.box(5, 6, 3, 3, 1, 2, POUCH, 6);
    m.box(3, 4, 1, 3, 8, 8, SKIN); // neck
    m.paint([](int x, int y, int h, uint32_t c) -> int32_t {
        // The strap is two voxels wide and moves one column per layer: at h 8 it covers x 0 and 1,
        // at h 3 it covers x 5 and 6. Starting at h 3 keeps it clear of the belt and the pouches.
        const int d = x - (8 - h);
        if ((y == 0 || y == 3) && h >= 3 && (d == 0 || d == 1)) return varied(WEBBING, x, y, h, 6);
        return int32_t(c);
    });
    return m;
}

// Crouched: the same shirt leaning forward, the top ahead of the hips.
Model torso_crouched() {
    Model m(8, 8, 7);
    m.set_pivot(3.5f, 6.5f, 6.5f);
    // Gives the foremost y of each four-deep slice. For h 0 to 6 it yields 3, 4, 4, 5, 6, 6, 7, so
    // the back of the lowest slice is at y 0 and the front of the top one just fits the grid depth
    // of 8.
    auto front_of = [](int h) { return int(std::lround(h * 4 / 6.0)) + 3; };
    for (int h = 0; h <= 6; h++) {
        const int front = front_of(h);
        m.box(0, 7, front - 3, front, h, h, TEAM);
        if (h == 0) {
            m.box(0, 7, front - 3, front, h, h, BELT, 6);
            m.box(3, 4, front, front, h, h, BUCKLE);
        }
        if (h == 6) m.box(3, 4, front - 2, front, h, h, SKIN);
        // Spreads the strap's diagonal over the seven layers: x starts at 5, 4, 2, 1 and 0 for h 2
        // to 6. It must follow the slice's own front, which shifts with the lean.
        const int strap = int(std::lround((6 - h) * 7 / 6.0));
        if (h >= 2) m.box(strap, std::min(strap + 1, 7), front, front, h, h, varied(WEBBING, strap, front, h, 6));
    }
    m.box(1, 2, front_of(1), front_of(1), 1, 1, POUCH);
    m.box(5, 6, front_of(1), front_of(1), 1, 1, POUCH);
    return m;
}

// The leg and the boot share a 3 by 3 column, and a lower box adds the toe in front. The sole is
// drawn last because it replaces the bottom layer of both boot boxes.
Model leg() {
    Model m(3, 5, 12);
    m.set_pivot(1.0f, 1.5f, 12.0f);
    m.box(0, 2, 0, 2, 3, 11, TEAM);
    m.box(0, 2, 0, 2, 0, 2, BOOT, 5);
    m.box(0, 2, 3, 4, 0, 1, BOOT, 5);
    m.box(0, 2, 0, 4, 0, 0, SOLE);
    return m;
}

// Crouched: the thigh forward, the shin down to the foot.
Model leg_crouched() {
    Model m(3, 7, 8);
    m.set_pivot(1.0f, 1.5f, 7.0f);
    m.box(0, 2, 0, 5, 5, 7, TEAM);
    // The shin overlaps the thigh at h 5 and 6, which joins the two. It also reaches down to h 2,
    // where the boot drawn next replaces it.
    m.box(0, 2, 3, 5, 2, 6, TEAM);
    m.box(0, 2, 3, 5, 0, 2, BOOT, 5);
    m.box(0, 2, 6, 6, 0, 1, BOOT, 5);
    m.box(0, 2, 3, 6, 0, 0, SOLE);
    return m;
}

// Both arms holding a gun: the right arm bent down and forward to the grip,
// the left reaching across to the fore-end; the hands meet where the held
// item is placed.
Model arms() {
    Model m(13, 11, 6);
    // The pivot lies half a voxel behind the grid, which is why py is negative. The joints below
    // are given relative to the pivot, so each cell centre has the pivot subtracted before it is
    // measured.
    const float px = 5.5f, py = -0.5f, ph = 5.5f;
    m.set_pivot(px, py, ph);
    const P3 shoulder_a = {-4.5f, 1.0f, -0.5f}, elbow = {-4.5f, 3.5f, -4.5f}, hand_a = {-4.5f, 9.0f, -1.2f};
    const P3 shoulder_b = {6.0f, 1.0f, -0.5f}, hand_b = {-3.0f, 10.0f, -0.5f};
    m.fill([&](float cx, float cy, float ch, int x, int, int h) -> int32_t {
        const P3 p = {cx - px, cy - py, ch - ph};
        if (x <= 1) { // right arm, two voxels wide
            // Fixing x at the middle of the two columns gives both the same distance, so the arm
            // has a flat, square section instead of a round one.
            const P3 flat = {-4.5f, p.y, p.z};
            const float d = std::fmin(distance_to_segment(flat, shoulder_a, elbow), distance_to_segment(flat, elbow, hand_a));
            // The sleeve ends where p.y reaches 7.5, which makes the hand start at cell y 7. Cells
            // that miss the right arm go on to the next test, so the left hand can still fill
            // cells in these columns.
            if (d <= 1.15f) return p.y >= 7.5f ? varied(SKIN, x, int(cy), h, 5) : TEAM;
        }
        if (h >= 4) { // left arm, along the upper two layers
            // The two upper layers have centres at -1 and 0 relative to the pivot. Measuring both
            // at -0.5 gives them the same outline.
            const P3 flat = {p.x, p.y, -0.5f};
            if (distance_to_segment(flat, shoulder_b, hand_b) <= 1.3f) {
                // Progress along the arm is taken from y alone, 0 at the shoulder and 1 at the
                // hand. Cell y 7 gives 8 / 9, less the shoulder's share, or about 0.778, and is
                // still sleeve; y 8 gives about 0.889 and is skin.
                const float along = (p.y - shoulder_b.y) / (hand_b.y - shoulder_b.y);
                return along > 0.78f ? varied(SKIN, x, int(cy), h, 5) : TEAM;
            }
        }
        return EMPTY;
    });
    return m;
}

// Lying on its back, head towards +y.
Model dead_body() {
    Model m(12, 27, 6);
    m.set_pivot(6.0f, 13.5f, 1.5f);
    for (int x0 : {2, 7}) {
        m.box(x0, x0 + 2, 2, 11, 0, 2, TEAM);
        m.box(x0, x0 + 2, 0, 1, 0, 3, BOOT, 5);
        m.box(x0, x0 + 2, 0, 0, 0, 3, SOLE);
    }
    // Here y runs along the body and h is its thickness. The torso joins the legs at y 12 and the
    // head at y 21.
    m.box(2, 9, 12, 20, 0, 3, TEAM);
    m.box(2, 9, 12, 12, 0, 3, BELT, 6);
    m.box(5, 6, 12, 12, 3, 3, BUCKLE);
    for (int x0 : {0, 10}) {
        m.box(x0, x0 + 1, 12, 20, 0, 1, TEAM);
        m.box(x0, x0 + 1, 10, 11, 0, 1, SKIN, 4);
    }
    m.box(3, 8, 21, 26, 0, 5, SKIN, 4);
    // This is the face from head() turned upwards: its height h becomes y - 21, its x moves by 3,
    // and the features lie on the top layer. The eyes at x 1 and 4, h 3 thus land at x 4 and 7, y
    // 24.
    m.paint([](int x, int y, int h, uint32_t c) -> int32_t {
        if (y < 21) return int32_t(c);
        const bool rim = x == 3 || x == 8 || h == 0 || h == 5;
        if (y == 26 || (y == 25 && rim)) return TEAM; // helmet
        if (h == 5) {
            if (y == 24 && (x == 4 || x == 7)) return EYE;
            if (y == 23 && (x == 5 || x == 6)) return SKIN_DARK;
            if (y == 22 && (x == 5 || x == 6)) return MOUTH;
        }
        return int32_t(c);
    });
    return m;
}

// ---------------------------------------------------------------- held items
// The pivot of a held item is where the hands hold it.

Model rifle() {
    Model m(3, 40, 10);
    m.set_pivot(1.5f, 14.0f, 4.0f);
    for (int y = 0; y <= 11; y++) {
        // The underside rises from h 1 at the butt to h 2 at y 3 and h 3 at y 9, where the top
        // also drops from 6 to 5. This thins the stock into a wrist before the receiver.
        const int low = int(std::lround(1 + y * 2 / 11.0)), high = y <= 8 ? 6 : 5;
        m.box(0, 2, y, y, low, high, y == 0 ? METAL_DARK : WOOD, y == 0 ? 0 : 8);
    }
    m.box(0, 2, 12, 22, 3, 6, METAL, 4);
    m.box(1, 1, 13, 16, 1, 1, METAL_DARK);
    m.box(1, 1, 13, 13, 2, 2, METAL_DARK);
    m.box(1, 1, 16, 16, 2, 2, METAL_DARK);
    m.box(1, 1, 14, 14, 2, 2, METAL_LIGHT); // trigger
    m.box(0, 2, 17, 20, 0, 2, METAL_DARK, 3);
    m.box(0, 2, 23, 31, 3, 5, WOOD, 8);
    m.box(1, 1, 23, 31, 6, 6, METAL_DARK);
    m.box(1, 1, 32, 39, 5, 6, METAL_DARK);
    m.box(1, 1, 38, 38, 7, 7, METAL_DARK); // front sight
    m.box(1, 1, 15, 15, 7, 7, METAL_DARK); // scope mounts
    m.box(1, 1, 21, 21, 7, 7, METAL_DARK);
    m.box(0, 2, 13, 24, 8, 9, METAL_DARK, 3);
    // The lenses replace only the middle column at the ends of the scope, so the dark tube stays
    // visible on both sides. They have to be drawn after the tube.
    m.box(1, 1, 24, 24, 8, 9, LENS);
    m.box(1, 1, 13, 13, 8, 9, LENS);
    return m;
}

// Slanted parts are made from two stacked boxes shifted by one voxel in y: the grip moves forward
// as it rises, while the magazine moves back.
Model smg() {
    Model m(3, 30, 10);
    m.set_pivot(1.5f, 10.0f, 5.0f);
    m.box(0, 2, 0, 0, 2, 6, METAL_DARK); // butt plate of the wire stock
    m.box(1, 1, 1, 7, 6, 6, METAL);
    m.box(1, 1, 1, 7, 3, 3, METAL);
    m.box(0, 2, 8, 21, 4, 7, METAL, 4);
    m.box(0, 2, 8, 10, 0, 1, POLYMER, 4); // raked pistol grip
    m.box(0, 2, 9, 11, 2, 3, POLYMER, 4);
    m.box(1, 1, 12, 14, 2, 2, METAL_DARK); // trigger guard
    m.box(1, 1, 14, 14, 3, 3, METAL_DARK);
    m.box(1, 1, 12, 12, 3, 3, METAL_LIGHT);
    m.box(0, 2, 16, 18, 0, 1, METAL_DARK, 3); // magazine, curving forward
    m.box(0, 2, 15, 17, 2, 3, METAL_DARK, 3);
    m.box(0, 2, 22, 26, 5, 7, METAL_DARK, 3); // perforated barrel shroud
    for (int y : {23, 25}) {
        // Only the outer columns are opened. The middle column stays solid and shows through the
        // holes as the barrel.
        m.clear(0, y, 6);
        m.clear(2, y, 6);
    }
    m.box(1, 1, 27, 29, 6, 6, METAL);
    m.box(1, 1, 25, 25, 8, 9, METAL_DARK); // sights
    m.box(1, 1, 9, 9, 8, 8, METAL_DARK);
    return m;
}

Model shotgun() {
    Model m(3, 44, 7);
    m.set_pivot(1.5f, 15.0f, 3.0f);
    for (int y = 0; y <= 12; y++) {
        // The top stays at h 5 while the underside rises from 0 to 1 at y 3 and to 2 at y 9,
        // meeting the bottom of the receiver. The halves at y 3 and y 9 round up.
        const int low = int(std::lround(y * 2 / 12.0));
        m.box(0, 2, y, y, low, 5, y == 0 ? METAL_DARK : WOOD, y == 0 ? 0 : 8);
    }
    m.box(0, 2, 13, 20, 2, 5, METAL, 4);
    m.box(1, 1, 14, 17, 0, 0, METAL_DARK); // trigger guard
    m.box(1, 1, 14, 14, 1, 1, METAL_DARK);
    m.box(1, 1, 17, 17, 1, 1, METAL_DARK);
    m.box(1, 1, 15, 15, 1, 1, METAL_LIGHT);
    m.box(1, 1, 21, 43, 4, 5, METAL_DARK, 3); // barrel
    m.box(1, 1, 21, 37, 2, 3, METAL, 3);      // magazine tube
    // Must follow the magazine tube, since the pump wraps around it and replaces its middle
    // column. Alternating the two woods by odd and even y makes the ribs.
    for (int y = 23; y <= 32; y++) m.box(0, 2, y, y, 1, 3, y % 2 ? WOOD : WOOD_DARK, 6); // ribbed pump
    m.box(1, 1, 43, 43, 6, 6, BRASS); // bead
    return m;
}

// The handle and shaft lie on the upper layer, h 1, and the flat of the blade on the lower one, h
// 0.
Model spade() {
    Model m(7, 34, 2);
    m.set_pivot(3.5f, 12.0f, 1.0f);
    m.box(1, 5, 0, 0, 1, 1, POLYMER); // D grip
    m.box(1, 1, 1, 2, 1, 1, POLYMER);
    m.box(5, 5, 1, 2, 1, 1, POLYMER);
    m.box(2, 4, 3, 3, 1, 1, POLYMER);
    m.box(3, 3, 4, 21, 1, 1, WOOD, 8);
    m.box(3, 3, 20, 21, 1, 1, METAL);
    m.box(2, 4, 22, 23, 1, 1, METAL);
    for (int y = 24; y <= 33; y++) {
        // Integer division shapes the tip. For y 30 to 33 the subtracted part is 0, 1, 2 and 3, so
        // half is 3, 2, 1 and 0 and the blade narrows through 7, 5, 3 and 1 voxels.
        const int half = y < 30 ? 3 : 3 - (y - 29) * 3 / 4;
        const uint32_t color = y >= 32 ? STEEL_EDGE : STEEL;
        m.box(3 - half, 3 + half, y, y, 0, 0, color, 5);
        if (half == 3) {
            m.box(0, 0, y, y, 1, 1, color, 5); // the blade curls up at its sides
            m.box(6, 6, y, y, 1, 1, color, 5);
        }
    }
    // Besides forming the step, this row sits on the blade and touches the metal collar at y 23.
    // Without it the collar and the blade would meet only along an edge.
    m.box(1, 5, 24, 24, 1, 1, STEEL); // tread
    return m;
}

// A plain cube with its pivot at the centre. It has no variation, so the grey adds no pattern of
// its own to the colour applied when it is drawn.
Model block() {
    Model m(10, 10, 10);
    m.set_pivot(5.0f, 5.0f, 5.0f);
    m.box(0, 9, 0, 9, 0, 9, rgb(200, 200, 200)); // drawn in the block colour
    return m;
}

// The body is an ellipsoid cut into segments by dark grooves, and the metal parts are added over
// it afterwards.
Model grenade() {
    Model m(7, 7, 10);
    m.set_pivot(3.5f, 3.5f, 4.5f);
    m.fill([](float x, float y, float h, int ix, int iy, int ih) -> int32_t {
        // Each offset is divided by the radius on its axis, so the surface lies where the squares
        // add up to 1. Along the axis the layer centred at 7.5 is inside and the one at 8.5 is
        // outside, which puts the top of the body at h 7 and lets the fuze start at h 8.
        const float dx = (x - 3.5f) / 3.5f, dy = (y - 3.5f) / 3.5f, dh = (h - 4.0f) / 4.2f;
        if (dx * dx + dy * dy + dh * dh > 1.0f) return EMPTY;
        const bool groove = ih == 2 || ih == 5 || ix == 3 || iy == 3;
        return varied(groove ? OLIVE_DARK : OLIVE, ix, iy, ih, 4);
    });
    m.box(3, 3, 3, 3, 8, 9, METAL);      // fuze
    m.box(3, 3, 6, 6, 4, 7, METAL_LIGHT); // lever down the side
    m.box(3, 3, 4, 5, 8, 8, METAL_LIGHT);
    m.box(1, 2, 3, 3, 8, 8, STEEL_EDGE); // pin ring
    return m;
}

// ---------------------------------------------------------------- objects

// The intel: a briefcase in the team colour with metal corners and a handle.
Model intel() {
    Model m(8, 3, 8);
    m.set_pivot(4.0f, 1.5f, 0.0f);
    m.box(0, 7, 0, 2, 0, 5, TEAM);
    m.paint([](int x, int y, int h, uint32_t c) -> int32_t {
        // Depth is not tested, so each metal corner runs through all three layers of y and shows
        // on both faces.
        if ((x == 0 || x == 7) && (h == 0 || h == 5)) return varied(METAL_LIGHT, x, y, h, 6);
        return int32_t(c);
    });
    for (int y : {0, 2}) {
        m.box(1, 2, y, y, 4, 4, BUCKLE);
        m.box(5, 6, y, y, 4, 4, BUCKLE);
    }
    // Two posts and a bar, with the cells between the posts left empty so that the handle is open.
    m.box(2, 2, 1, 1, 6, 6, METAL_DARK);
    m.box(5, 5, 1, 1, 6, 6, METAL_DARK);
    m.box(2, 5, 1, 1, 7, 7, METAL_DARK);
    return m;
}

// The command post: a ridge tent in the team colour with its door at +y.
Model tent() {
    Model m(9, 9, 8);
    m.set_pivot(4.5f, 4.5f, 0.0f);
    m.fill([](float x, float, float h, int, int, int ih) -> int32_t {
        if (ih > 6) return EMPTY;
        // The half-width shrinks linearly with height, from 4.5 at the ground layer to about 0.35
        // at h 6. That leaves nine voxels at the bottom and a single one at the ridge, on which
        // the pole tips stand.
        return std::fabs(x - 4.5f) <= 4.5f - (h - 0.5f) * 4.5f / 6.5f ? int32_t(TEAM) : EMPTY;
    });
    for (int h = 0; h <= 3; h++)
        for (int x = 0; x < 9; x++)
            if (std::fabs(x + 0.5f - 4.5f) <= 1.6f - h * 0.4f) {
                // The doorway is three voxels wide at h 0 and 1 and one wide at h 2 and 3.
                // Removing the front voxel and darkening the one behind it makes a recess one
                // voxel deep without opening the tent.
                m.clear(x, 8, h);
                m.set(x, 7, h, rgb(40, 32, 24));
            }
    m.box(4, 4, 0, 0, 7, 7, WOOD_DARK); // pole tips
    m.box(4, 4, 8, 8, 7, 7, WOOD_DARK);
    m.paint([](int x, int y, int h, uint32_t c) -> int32_t {
        if (h == 0 && (x == 0 || x == 8) && (y == 0 || y == 8)) return WOOD_DARK; // pegs
        return int32_t(c);
    });
    return m;
}

// ---------------------------------------------------------------- effects

Model tracer(int length) {
    Model m(2, length, 2);
    m.set_pivot(1.0f, length / 2.0f, 1.0f);
    for (int y = 0; y < length; y++) {
        // The length must be at least 2, or this divides by zero.
        const float t = y / float(length - 1); // 1 at the head
        // Green rises evenly but blue follows the cube of t, so the tail stays orange and only the
        // head turns nearly white. At t 0.5 the colour is (255, 172, 55), at t 1 it is (255, 255,
        // 230).
        const uint32_t r = 255, g = uint32_t(90 + 165 * t), b = uint32_t(30 + 200 * t * t * t);
        m.box(0, 1, y, y, 0, 1, rgb(r, g, b));
    }
    return m;
}

// A round casing along y: the radius per slice, EMPTY-free.
Model casing(int diameter, int length, const std::function<float(int)>& radius_at,
             const std::function<uint32_t(int, float)>& color_at, float mouth_radius) {
    Model m(diameter, length, diameter);
    const float c = diameter / 2.0f;
    m.set_pivot(c, length / 2.0f, c);
    m.fill([&](float x, float, float h, int, int y, int) -> int32_t {
        // The distance from the long axis decides both whether the cell belongs to the slice and,
        // through color_at, whether it is part of the disc in the middle of the base.
        const float r = std::sqrt((x - c) * (x - c) + (h - c) * (h - c));
        if (r > radius_at(y)) return EMPTY;
        // Hollows out only the last slice, so the opening is one voxel deep. A mouth_radius of 0
        // leaves the end closed, because r cannot be below it.
        if (y == length - 1 && r < mouth_radius) return EMPTY; // open mouth
        return color_at(y, r);
    });
    return m;
}

// The narrower slice at y 1 is the groove behind the body. The radius then steps down after y 14
// and again after y 16 to form the shoulder and the neck.
Model rifle_casing() {
    return casing(
        7, 22, [](int y) { return y == 1 ? 2.7f : y <= 14 ? 3.5f : y <= 16 ? 2.6f : 1.9f; },
        [](int y, float r) { return y == 0 && r < 1.3f ? METAL_LIGHT : y <= 1 ? BRASS_DARK : BRASS; }, 1.1f);
}

Model smg_casing() {
    return casing(
        6, 10, [](int y) { return y == 1 ? 2.3f : 3.0f; },
        [](int y, float r) { return y == 0 && r < 1.2f ? METAL_LIGHT : y <= 1 ? BRASS_DARK : BRASS; }, 1.3f);
}

// A brass base up to y 5 carries a red hull with a darker last slice. The rim at y 0 is slightly
// wider than the hull, and the end stays closed.
Model shotgun_casing() {
    return casing(
        9, 22, [](int y) { return y == 0 ? 4.6f : y == 1 ? 3.9f : 4.3f; },
        [](int y, float r) -> uint32_t {
            if (y == 0 && r < 1.5f) return METAL_LIGHT;
            if (y <= 5) return y <= 1 ? BRASS_DARK : BRASS;
            if (y == 21) return rgb(130, 30, 30);
            return rgb(180, 40, 40);
        },
        0.0f);
}

} // namespace

// Builds and writes one model per entry of MODEL_ASSETS, in that order. The table of builders only
// maps paths to functions, so a new asset needs an entry in both places; a builder whose path is
// not listed there is not run.
void write_models(Output& out) {
    const std::map<std::string, std::function<Model()>> models = {
        {"kv6/playerdead.kv6", dead_body},
        {"kv6/playerhead.kv6", head},
        {"kv6/playertorso.kv6", torso},
        {"kv6/playertorsoc.kv6", torso_crouched},
        {"kv6/playerarms.kv6", arms},
        {"kv6/playerleg.kv6", leg},
        {"kv6/playerlegc.kv6", leg_crouched},
        {"kv6/intel.kv6", intel},
        {"kv6/cp.kv6", tent},
        {"kv6/semi.kv6", rifle},
        {"kv6/smg.kv6", smg},
        {"kv6/shotgun.kv6", shotgun},
        {"kv6/spade.kv6", spade},
        {"kv6/block.kv6", block},
        {"kv6/grenade.kv6", grenade},
        {"kv6/semitracer.kv6", [] { return tracer(20); }},
        {"kv6/smgtracer.kv6", [] { return tracer(14); }},
        {"kv6/shotguntracer.kv6", [] { return tracer(8); }},
        {"kv6/semicasing.kv6", rifle_casing},
        {"kv6/smgcasing.kv6", smg_casing},
        {"kv6/shotguncasing.kv6", shotgun_casing},
    };
    for (const ModelAsset& asset : MODEL_ASSETS) {
        const auto it = models.find(asset.path);
        // The call through the iterator below relies on fail() not returning.
        if (it == models.end()) fail("no model is built for '%s'", asset.path);
        const Model model = it->second();
        const int largest = std::max({model.size_x(), model.size_y(), model.size_h()});
        // The check uses the longest side of the whole grid, including empty cells. At a scale of
        // 0.05, for example, a 44-voxel grid would measure 2.2 units. A limit of 0 or less turns
        // the check off.
        if (asset.limit > 0 && largest * asset.scale > asset.limit)
            fail("'%s' is %d voxels across, more than %.2f units at scale %g", asset.path, largest, asset.limit, asset.scale);
        out.write(asset.path, model.encode_kv6());
    }
}

} // namespace assetgen
