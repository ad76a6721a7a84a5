// KV6 models. Sections: the normal table; loading (every span checked before
// it is read); cube meshes (greedy merge by binary search in the sorted
// voxels); the quads that can face the eye; point meshes and their shader;
// drawing; light from the map.
#include "render/kv6.h"

#include "base/assets.h"
#include "base/config.h"
#include "base/file.h"
#include "base/log.h"
#include "base/tesselator.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "render/matrix.h"
#include "render/world.h"
#include "world/map.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

Kv6Model kv6_models[KV6_MODEL_COUNT];

// ---------------------------------------------------------------- normals

namespace {

struct NormalTable {
    float v[256][3];
    NormalTable() {
        const double pi = 3.14159265358979323846;
        auto five_places = [](double x) { return static_cast<float>(std::round(x * 1e5) / 1e5); };
        for (int i = 0; i < 255; i++) {
            double z = (i + 0.5) * 2 / 255 - 1, r = std::sqrt(1 - z * z), a = i * pi * (3 - std::sqrt(5.0));
            v[i][0] = five_places(r * std::cos(a));
            v[i][1] = five_places(r * std::sin(a));
            v[i][2] = five_places(z);
        }
        v[255][0] = v[255][1] = 0;
        v[255][2] = 1;
    }
};
const NormalTable normal_table;

int8_t normal_byte(float x) {
    return static_cast<int8_t>(std::clamp(std::trunc(128 * x), -128.0f, 127.0f));
}

} // namespace

const float (&KV6_NORMALS)[256][3] = normal_table.v;

void kv6_normal_bytes(uint8_t index, int8_t out[3]) {
    const float* n = normal_table.v[index];
    out[0] = normal_byte(n[0]);
    out[1] = normal_byte(-n[2]);
    out[2] = normal_byte(n[1]);
}

// ---------------------------------------------------------------- loading

namespace {

constexpr size_t KV6_HEADER = 32;
constexpr size_t KV6_VOXEL_BYTES = 8;

uint32_t read_u32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t read_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
float read_f32(const uint8_t* p) {
    uint32_t bits = read_u32(p);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

void make_empty(Kv6Model* model) {
    free(model->voxels);
    model->voxels = nullptr;
    model->voxel_count = 0;
    model->size_x = model->size_y = model->size_z = 0;
}

bool refuse(Kv6Model* model, const char* path, const char* reason) {
    log_error("Model %s refused: %s", path, reason);
    make_empty(model);
    return false;
}

bool voxel_before(const Kv6Voxel& a, const Kv6Voxel& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.h > b.h; // a column from the top down
}

} // namespace

bool kv6_parse(Kv6Model* model, const uint8_t* data, size_t length, const char* path, float scale) {
    make_empty(model);
    model->scale = scale;
    model->has_meshes = 0;
    model->tint_with_block = 0;
    model->mesh = GlMesh{};
    model->team_mesh = GlMesh{};
    model->planes.clear();
    model->team_planes.clear();
    model->corners.clear();
    model->corner_indices.clear();
    if (length < 4 || memcmp(data, "Kvxl", 4) != 0) {
        log_error("Data not in kv6 format");
        return false;
    }
    if (length < KV6_HEADER) return refuse(model, path, "truncated header");
    uint32_t sx = read_u32(data + 4) & 0xFFFF, sy = read_u32(data + 8) & 0xFFFF,
             sz = read_u32(data + 12) & 0xFFFF;
    if (sx == 0 || sy == 0 || sz == 0) return refuse(model, path, "a side of no voxels");
    if (sx > KV6_MAX_SIDE || sy > KV6_MAX_SIDE || sz > KV6_MAX_SIDE)
        return refuse(model, path, "sides too large");
    float px = read_f32(data + 16), py = read_f32(data + 20), pz = read_f32(data + 24);
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(pz))
        return refuse(model, path, "pivot not a number");
    uint64_t n = read_u32(data + 28);
    if (KV6_HEADER + KV6_VOXEL_BYTES * n > length)
        return refuse(model, path, "more voxels than the file holds");
    const uint64_t counts_at = KV6_HEADER + KV6_VOXEL_BYTES * n + 4ull * sx;
    if (counts_at + 2ull * sx * sy > length) return refuse(model, path, "truncated column counts");

    const uint8_t* counts = data + counts_at;
    uint64_t total = 0;
    for (uint64_t c = 0; c < uint64_t(sx) * sy; c++) total += read_u16(counts + 2 * c);
    if (total != n) return refuse(model, path, "column counts do not add up to the voxel count");

    Kv6Voxel* voxels = static_cast<Kv6Voxel*>(malloc(sizeof(Kv6Voxel) * std::max<uint64_t>(n, 1)));
    if (!voxels) log_out_of_memory("kv6_load", __LINE__);
    const uint8_t* v = data + KV6_HEADER;
    uint64_t i = 0;
    for (uint32_t x = 0; x < sx; x++) {
        for (uint32_t y = 0; y < sy; y++) {
            for (uint32_t k = read_u16(counts + 2 * (uint64_t(x) * sy + y)); k > 0;
                 k--, i++, v += KV6_VOXEL_BYTES) {
                uint32_t z = read_u16(v + 4);
                if (z >= sz) {
                    free(voxels);
                    return refuse(model, path, "a voxel below the model's bottom");
                }
                voxels[i] = Kv6Voxel{
                    static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<int16_t>(sz - z - 1),
                    v[6], uint32_t(v[2]) << 16 | uint32_t(v[1]) << 8 | v[0] | uint32_t(v[7]) << 24};
            }
        }
    }
    // Files list columns in this order already; a file that does not still
    // gets a list the merge can search.
    std::stable_sort(voxels, voxels + n, voxel_before);

    model->voxels = voxels;
    model->voxel_count = static_cast<uint32_t>(n);
    model->size_x = static_cast<uint16_t>(sx);
    model->size_y = static_cast<uint16_t>(sy);
    model->size_z = static_cast<uint16_t>(sz);
    model->pivot_x = px;
    model->pivot_y = py;
    model->pivot_height = static_cast<float>(sz) - pz;
    return true;
}

void kv6_load(Kv6Model* model, const char* path, float scale) {
    size_t length = 0;
    char* data = file_load(path, &length);
    kv6_parse(model, reinterpret_cast<const uint8_t*>(data), length, path, scale);
    free(data);
}

void kv6_check_size(Kv6Model* model, float limit) {
    float largest = std::max({model->size_x, model->size_y, model->size_z}) * model->scale;
    if (largest > limit) {
        log_error("Model dimensions too large");
        model->voxel_count = 0;
    }
}

void kv6_load_all() {
    for (int i = 0; i < KV6_MODEL_COUNT; i++)
        kv6_load(&kv6_models[i], MODEL_ASSETS[i].path, MODEL_ASSETS[i].scale);
    for (int i = 0; i < KV6_MODEL_COUNT; i++)
        if (MODEL_ASSETS[i].limit > 0) kv6_check_size(&kv6_models[i], MODEL_ASSETS[i].limit);
    kv6_models[KV6_BLOCK].tint_with_block = 1;
}

void kv6_free(Kv6Model* model) {
    make_empty(model);
}

// ---------------------------------------------------------------- cube meshes

namespace {

bool is_team_voxel(const Kv6Voxel& v) {
    return (v.color & 0xFFFFFF) == 0;
}

struct FaceRule {
    uint8_t bit;
    uint32_t shade;      // percent, so that trunc(channel x factor) is exact
    int run[3], rows[3]; // (x, y, h) steps along the run and across the rows
};
// In drawing order.
constexpr FaceRule FACE_RULES[6] = {
    {KV6_FACE_TOP, 100, {0, 1, 0}, {1, 0, 0}},   {KV6_FACE_BOTTOM, 60, {0, 1, 0}, {1, 0, 0}},
    {KV6_FACE_NEG_Y, 95, {0, 0, -1}, {1, 0, 0}}, {KV6_FACE_POS_Y, 90, {0, 0, -1}, {1, 0, 0}},
    {KV6_FACE_NEG_X, 85, {0, 1, 0}, {0, 0, -1}}, {KV6_FACE_POS_X, 80, {0, 1, 0}, {0, 0, -1}},
};

struct CubeBuild {
    const Kv6Model* model;
    std::vector<uint8_t> used;          // face bits already covered by a quad, per voxel
    std::vector<uint32_t> column_start; // per (x, y), x outer: the column's first voxel; then the end

    CubeBuild(const Kv6Model* m) : model(m), used(m->voxel_count, 0) {
        // The file's column counts held no more columns than bytes, so this is bounded by its size.
        size_t columns = size_t(m->size_x) * m->size_y;
        column_start.assign(columns + 1, 0);
        for (uint32_t i = 0; i < m->voxel_count; i++)
            column_start[size_t(m->voxels[i].x) * m->size_y + m->voxels[i].y + 1]++;
        for (size_t c = 0; c < columns; c++) column_start[c + 1] += column_start[c];
    }

    // The voxel at (x, y, h), or -1: a binary search in its column.
    int64_t find(int x, int y, int h) const {
        if (x < 0 || y < 0 || x >= model->size_x || y >= model->size_y || h < INT16_MIN || h > INT16_MAX)
            return -1;
        size_t column = size_t(x) * model->size_y + y;
        Kv6Voxel key{static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<int16_t>(h), 0, 0};
        const Kv6Voxel *begin = model->voxels + column_start[column],
                       *end = model->voxels + column_start[column + 1];
        const Kv6Voxel* at = std::lower_bound(begin, end, key, voxel_before);
        if (at == end || at->h != key.h) return -1;
        return at - model->voxels;
    }
    // The voxel at the spot can join a quad of this face and colour.
    int64_t joinable(int x, int y, int h, uint8_t bit, uint32_t color) const {
        int64_t j = find(x, y, h);
        if (j < 0) return -1;
        const Kv6Voxel& v = model->voxels[j];
        if (!(v.visibility & bit) || (v.color & 0xFFFFFF) != color || (used[j] & bit)) return -1;
        return j;
    }
};

// Grows the quad of face rule r from voxel i: c along the run, then l rows,
// a row only when all its c voxels can join. Every voxel taken is marked.
void grow_quad(CubeBuild& b, int64_t i, const FaceRule& r, int* c_out, int* l_out) {
    const Kv6Voxel& v = b.model->voxels[i];
    uint32_t color = v.color & 0xFFFFFF;
    auto at = [&](int row, int k) {
        return b.joinable(v.x + row * r.rows[0] + k * r.run[0], v.y + row * r.rows[1] + k * r.run[1],
                          v.h + row * r.rows[2] + k * r.run[2], r.bit, color);
    };
    b.used[i] |= r.bit;
    int c = 1;
    for (int64_t j; (j = at(0, c)) >= 0; c++) b.used[j] |= r.bit;
    int l = 1;
    for (;; l++) {
        int k = 0;
        while (k < c && at(l, k) >= 0) k++;
        if (k < c) break;
        for (k = 0; k < c; k++) b.used[at(l, k)] |= r.bit;
    }
    *c_out = c;
    *l_out = l;
}

void add_face_quad(Tesselator* t, uint8_t bit, int x, int y, int h, int c, int l) {
    int16_t q[12];
    auto put = [&](int vi, int vx, int vy, int vz) {
        q[3 * vi] = static_cast<int16_t>(vx);
        q[3 * vi + 1] = static_cast<int16_t>(vy);
        q[3 * vi + 2] = static_cast<int16_t>(vz);
    };
    // Coordinates are (x, up, z) = (x, h, y).
    switch (bit) {
    case KV6_FACE_TOP:
        put(0, x, h + 1, y), put(1, x, h + 1, y + c), put(2, x + l, h + 1, y + c), put(3, x + l, h + 1, y);
        break;
    case KV6_FACE_BOTTOM:
        put(0, x, h, y), put(1, x + l, h, y), put(2, x + l, h, y + c), put(3, x, h, y + c);
        break;
    case KV6_FACE_NEG_Y:
        put(0, x, h + 1 - c, y), put(1, x, h + 1, y), put(2, x + l, h + 1, y), put(3, x + l, h + 1 - c, y);
        break;
    case KV6_FACE_POS_Y:
        put(0, x, h + 1 - c, y + 1), put(1, x + l, h + 1 - c, y + 1), put(2, x + l, h + 1, y + 1),
            put(3, x, h + 1, y + 1);
        break;
    case KV6_FACE_NEG_X:
        put(0, x, h + 1 - l, y), put(1, x, h + 1 - l, y + c), put(2, x, h + 1, y + c), put(3, x, h + 1, y);
        break;
    default: // KV6_FACE_POS_X
        put(0, x + 1, h + 1 - l, y), put(1, x + 1, h + 1, y), put(2, x + 1, h + 1, y + c),
            put(3, x + 1, h + 1 - l, y + c);
        break;
    }
    tesselator_add_quad(t, q);
}

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) {
    return r | g << 8 | b << 16 | 0xFFu << 24;
}

} // namespace

void kv6_build_cubes(const Kv6Model* model, bool greedy, Tesselator* colored, Tesselator* team) {
    CubeBuild b(model);
    for (int64_t i = 0; i < model->voxel_count; i++) {
        const Kv6Voxel& v = model->voxels[i];
        bool team_voxel = is_team_voxel(v);
        Tesselator* t = team_voxel ? team : colored;
        uint32_t r = 255, g = 255, bl = 255;
        if (!team_voxel && !model->tint_with_block)
            r = v.color >> 16 & 0xFF, g = v.color >> 8 & 0xFF, bl = v.color & 0xFF;
        int8_t n[3];
        kv6_normal_bytes(static_cast<uint8_t>(v.color >> 24), n);
        tesselator_set_normal(t, n[0], n[1], n[2]);
        for (const FaceRule& rule : FACE_RULES) {
            if (!(v.visibility & rule.bit) || (b.used[i] & rule.bit)) continue;
            int c = 1, l = 1;
            if (greedy)
                grow_quad(b, i, rule, &c, &l);
            else
                b.used[i] |= rule.bit;
            tesselator_set_color(t, rgba(r * rule.shade / 100, g * rule.shade / 100, bl * rule.shade / 100));
            add_face_quad(t, rule.bit, v.x, v.y, v.h, c, l);
        }
    }
}

// ---------------------------------------------------------------- facing quads

namespace {

// Each direction's axis in the drawing frame (x, up, z) and the way it points.
constexpr int DIRECTION_AXIS[KV6_DIRECTIONS] = {1, 1, 2, 2, 0, 0};
constexpr int DIRECTION_SIGN[KV6_DIRECTIONS] = {1, -1, -1, 1, -1, 1};

struct FaceKey {
    uint8_t direction;
    int16_t at;
    uint32_t quad;
};

// A quad's direction from its winding (counter-clockwise seen from the front).
FaceKey face_key(const int16_t* v, uint32_t quad) {
    int e1[3], e2[3];
    for (int a = 0; a < 3; a++) e1[a] = v[3 + a] - v[a], e2[a] = v[6 + a] - v[a];
    const int n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0]};
    const int axis = n[0] ? 0 : n[1] ? 1 : 2;
    static constexpr uint8_t BY_AXIS[3][2] = {{4, 5}, {1, 0}, {2, 3}}; // [axis][points up the axis]
    return FaceKey{BY_AXIS[axis][n[axis] > 0], v[axis], quad};
}

} // namespace

void kv6_sort_faces(Tesselator* t, std::vector<Kv6Plane>* planes, std::vector<uint8_t>* tags) {
    planes->clear();
    const uint32_t n = t->quad_count;
    const int16_t* v = static_cast<const int16_t*>(t->vertices);
    std::vector<FaceKey> keys(n);
    for (uint32_t q = 0; q < n; q++) keys[q] = face_key(v + 12 * size_t(q), q);
    std::stable_sort(keys.begin(), keys.end(), [](const FaceKey& a, const FaceKey& b) {
        return a.direction != b.direction ? a.direction < b.direction : a.at < b.at;
    });
    std::vector<int16_t> coords(12 * size_t(n));
    std::vector<uint32_t> colors(4 * size_t(n));
    std::vector<int8_t> normals(t->has_normal ? 12 * size_t(n) : 0);
    std::vector<uint8_t> sorted_tags(tags ? n : 0);
    for (uint32_t i = 0; i < n; i++) {
        const size_t q = keys[i].quad;
        if (tags) sorted_tags[i] = (*tags)[q];
        memcpy(&coords[12 * size_t(i)], v + 12 * q, 24);
        memcpy(&colors[4 * size_t(i)], t->colors + 4 * q, 16);
        if (t->has_normal) memcpy(&normals[12 * size_t(i)], t->normals + 12 * q, 12);
        if (i == 0 || keys[i].direction != keys[i - 1].direction || keys[i].at != keys[i - 1].at)
            planes->push_back(Kv6Plane{keys[i].direction, keys[i].at, 4 * i});
    }
    if (tags) tags->swap(sorted_tags);
    if (n == 0) return;
    memcpy(t->vertices, coords.data(), coords.size() * sizeof coords[0]);
    memcpy(t->colors, colors.data(), colors.size() * sizeof colors[0]);
    if (t->has_normal) memcpy(t->normals, normals.data(), normals.size());
}

// ---------------------------------------------------------------- joining equal faces

namespace {

// A quad as a rectangle on its plane: lo..hi along each axis (lo = hi = the
// plane's coordinate along the direction's own), with its one colour and
// normal. Joinable only when the quad is exactly what add_face_quad makes of
// that rectangle, so a joined quad keeps the winding and corner order of the
// ones it replaces.
struct PlaneQuad {
    FaceKey key;
    int lo[3], hi[3];
    uint32_t color;
    int8_t normal[3];
    bool joinable;
};

// add_face_quad's arguments for a rectangle of direction d (see its corners).
void add_rectangle(Tesselator* t, int d, const int lo[3], const int hi[3]) {
    const uint8_t bit = FACE_RULES[d].bit;
    switch (d) {
    case 0:
        add_face_quad(t, bit, lo[0], lo[2], lo[1] - 1, hi[2] - lo[2], hi[0] - lo[0]);
        break;
    case 1:
        add_face_quad(t, bit, lo[0], lo[2], lo[1], hi[2] - lo[2], hi[0] - lo[0]);
        break;
    case 2:
        add_face_quad(t, bit, lo[0], lo[2], hi[1] - 1, hi[1] - lo[1], hi[0] - lo[0]);
        break;
    case 3:
        add_face_quad(t, bit, lo[0], lo[2] - 1, hi[1] - 1, hi[1] - lo[1], hi[0] - lo[0]);
        break;
    case 4:
        add_face_quad(t, bit, lo[0], lo[2], hi[1] - 1, hi[2] - lo[2], hi[1] - lo[1]);
        break;
    default:
        add_face_quad(t, bit, lo[0] - 1, lo[2], hi[1] - 1, hi[2] - lo[2], hi[1] - lo[1]);
        break;
    }
}

PlaneQuad plane_quad(const Tesselator* t, uint32_t q, Tesselator* scratch) {
    const int16_t* v = static_cast<const int16_t*>(t->vertices) + 12 * size_t(q);
    PlaneQuad p{face_key(v, q), {v[0], v[1], v[2]}, {v[0], v[1], v[2]}, t->colors[4 * size_t(q)], {}, true};
    if (t->has_normal) memcpy(p.normal, t->normals + 12 * size_t(q), 3);
    for (int k = 1; k < 4; k++) {
        for (int a = 0; a < 3; a++)
            p.lo[a] = std::min<int>(p.lo[a], v[3 * k + a]), p.hi[a] = std::max<int>(p.hi[a], v[3 * k + a]);
        p.joinable &= t->colors[4 * size_t(q) + k] == p.color;
        if (t->has_normal) p.joinable &= memcmp(t->normals + 12 * size_t(q) + 3 * k, p.normal, 3) == 0;
    }
    const int axis = DIRECTION_AXIS[p.key.direction];
    for (int a = 0; a < 3; a++) p.joinable &= a == axis ? p.lo[a] == p.hi[a] : p.lo[a] < p.hi[a];
    if (!p.joinable) return p;
    tesselator_clear(scratch);
    add_rectangle(scratch, p.key.direction, p.lo, p.hi);
    p.joinable = memcmp(scratch->vertices, v, 24) == 0;
    return p;
}

void copy_quad(Tesselator* out, const Tesselator* t, uint32_t q) {
    tesselator_check_space(out);
    const size_t at = out->quad_count;
    memcpy(static_cast<int16_t*>(out->vertices) + 12 * at,
           static_cast<const int16_t*>(t->vertices) + 12 * size_t(q), 24);
    memcpy(out->colors + 4 * at, t->colors + 4 * size_t(q), 16);
    if (t->has_normal) memcpy(out->normals + 12 * at, t->normals + 12 * size_t(q), 12);
    out->quad_count++;
}

bool same_look(const PlaneQuad& a, const PlaneQuad& b) {
    return a.color == b.color && memcmp(a.normal, b.normal, 3) == 0;
}

// One plane's joinable quads as a grid of cells, each naming the quad that
// covers it, cut again into as few rectangles of one look as a greedy sweep
// finds. False (nothing written) for a plane too sparse for a grid of its
// size or with cells covered twice: its quads are then kept as they are.
bool join_plane(Tesselator* out, const std::vector<PlaneQuad>& quads, const uint32_t* group, size_t count) {
    const int d = quads[group[0]].key.direction, axis = DIRECTION_AXIS[d];
    const int u = axis == 0 ? 1 : 0, w = axis == 2 ? 1 : 2; // the plane's two axes
    int lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    size_t cells = 0;
    for (size_t i = 0; i < count; i++) {
        const PlaneQuad& p = quads[group[i]];
        for (int a = 0; a < 3; a++) lo[a] = std::min(lo[a], p.lo[a]), hi[a] = std::max(hi[a], p.hi[a]);
        cells += size_t(p.hi[u] - p.lo[u]) * (p.hi[w] - p.lo[w]);
    }
    const size_t width = hi[u] - lo[u], area = width * (hi[w] - lo[w]);
    if (area > 8 * cells + 4096) return false; // the sweep's work stays a small multiple of the faces'
    std::vector<int32_t> grid(area, -1);
    for (size_t i = 0; i < count; i++) {
        const PlaneQuad& p = quads[group[i]];
        for (int b = p.lo[w]; b < p.hi[w]; b++)
            for (int a = p.lo[u]; a < p.hi[u]; a++) {
                int32_t& cell = grid[size_t(b - lo[w]) * width + (a - lo[u])];
                if (cell >= 0) return false;
                cell = static_cast<int32_t>(group[i]);
            }
    }
    const size_t rows = hi[w] - lo[w];
    for (size_t b = 0; b < rows; b++)
        for (size_t a = 0; a < width; a++) {
            const int32_t first = grid[b * width + a];
            if (first < 0) continue;
            const PlaneQuad& look = quads[first];
            auto fits = [&](size_t row, size_t col) {
                const int32_t c = grid[row * width + col];
                return c >= 0 && same_look(quads[c], look);
            };
            size_t run = 1, height = 1;
            while (a + run < width && fits(b, a + run)) run++;
            for (; b + height < rows; height++) {
                size_t k = 0;
                while (k < run && fits(b + height, a + k)) k++;
                if (k < run) break;
            }
            for (size_t r = b; r < b + height; r++) std::fill_n(&grid[r * width + a], run, -1);
            int rlo[3], rhi[3];
            rlo[axis] = rhi[axis] = lo[axis];
            rlo[u] = lo[u] + static_cast<int>(a), rhi[u] = rlo[u] + static_cast<int>(run);
            rlo[w] = lo[w] + static_cast<int>(b), rhi[w] = rlo[w] + static_cast<int>(height);
            tesselator_set_color(out, look.color);
            tesselator_set_normal(out, look.normal[0], look.normal[1], look.normal[2]);
            add_rectangle(out, d, rlo, rhi);
        }
    return true;
}

} // namespace

void kv6_join_faces(Tesselator* t) {
    const uint32_t n = t->quad_count;
    if (n < 2 || t->vertex_type != TESSELATOR_INT16) return;
    std::vector<PlaneQuad> quads(n);
    Tesselator scratch;
    tesselator_create_sized(&scratch, 0, TESSELATOR_INT16, 1);
    for (uint32_t q = 0; q < n; q++) quads[q] = plane_quad(t, q, &scratch);
    tesselator_release(&scratch);
    std::vector<uint32_t> order(n);
    for (uint32_t q = 0; q < n; q++) order[q] = q;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const FaceKey &x = quads[a].key, &y = quads[b].key;
        return x.direction != y.direction ? x.direction < y.direction : x.at < y.at;
    });
    Tesselator out;
    tesselator_create_sized(&out, t->has_normal, TESSELATOR_INT16, n);
    std::vector<uint32_t> group;
    for (uint32_t i = 0; i < n;) {
        uint32_t end = i;
        group.clear();
        for (; end < n && quads[order[end]].key.direction == quads[order[i]].key.direction &&
               quads[order[end]].key.at == quads[order[i]].key.at;
             end++)
            if (quads[order[end]].joinable) group.push_back(order[end]);
        for (uint32_t k = i; k < end; k++)
            if (!quads[order[k]].joinable) copy_quad(&out, t, order[k]);
        // A sweep that cuts a plane of larger quads into more pieces than it had loses to them.
        const uint32_t before = out.quad_count;
        if (!group.empty() && (!join_plane(&out, quads, group.data(), group.size()) ||
                               out.quad_count - before > group.size())) {
            out.quad_count = before;
            for (uint32_t q : group) copy_quad(&out, t, q);
        }
        i = end;
    }
    tesselator_release(t);
    *t = out;
}

// A triangle's signed area on the screen is det[x y w] of its clip-space
// vertices (for w > 0), and by Cauchy-Binet that is the dot product of the
// triangle's plane with the cofactors of the rows x, y and w of the matrix:
// the point every front face is seen from.
void kv6_eye(const mat4 m, float eye[4]) {
    const int rows[3] = {0, 1, 3};
    for (int skip = 0; skip < 4; skip++) {
        int c[3], k = 0;
        for (int col = 0; col < 4; col++)
            if (col != skip) c[k++] = col;
        auto a = [&](int r, int col) { return m[c[col]][rows[r]]; }; // cglm: m[column][row]
        float minor = a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
                      a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
                      a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
        eye[skip] = skip % 2 ? -minor : minor;
    }
}

int kv6_facing_runs(const std::vector<Kv6Plane>& planes, uint32_t vertex_count, const float eye[4],
                    uint32_t runs[KV6_DIRECTIONS][2]) {
    bool finite = true, any = false;
    for (int k = 0; k < 4; k++) finite &= std::isfinite(eye[k]), any |= eye[k] != 0;
    const bool usable = finite && any;
    // A voxel of margin, and a little more far away, where an almost edge-on
    // face's sign rests on rounding: only faces clearly turned away are left.
    const float margin =
        std::fabs(eye[3]) + 1e-3f * (std::fabs(eye[0]) + std::fabs(eye[1]) + std::fabs(eye[2]));
    int count = 0;
    for (size_t i = 0; i < planes.size(); i++) {
        const Kv6Plane& p = planes[i];
        const uint32_t end = i + 1 < planes.size() ? planes[i + 1].first : vertex_count;
        if (p.direction >= KV6_DIRECTIONS || end <= p.first) continue;
        const int axis = DIRECTION_AXIS[p.direction];
        const float facing = DIRECTION_SIGN[p.direction] * (eye[axis] - p.at * eye[3]);
        if (usable && !(facing > -margin)) continue;
        if (count > 0 && runs[count - 1][0] + runs[count - 1][1] == p.first)
            runs[count - 1][1] += end - p.first;
        else if (count < KV6_DIRECTIONS)
            runs[count][0] = p.first, runs[count++][1] = end - p.first;
        else // planes out of order: the last run takes in what lies between
            runs[count - 1][1] = end - runs[count - 1][0];
    }
    return count;
}

// ---------------------------------------------------------------- triangles that reach a pixel

namespace {

struct ScreenCorner {
    float x, y; // window coordinates less half a pixel: pixel centres are whole numbers
    bool usable;
};

// Whether pixel centre (px, py) lies inside the triangle or within the margin of it.
bool near_centre(const ScreenCorner* c[3], float area_sign, int px, int py) {
    for (int k = 0; k < 3; k++) {
        const ScreenCorner &a = *c[k], &b = *c[(k + 1) % 3];
        const float ex = b.x - a.x, ey = b.y - a.y;
        const float e = area_sign * (ex * (py - a.y) - ey * (px - a.x)); // the distance times |b - a|
        if (e < 0 && e * e > KV6_CENTRE_MARGIN * KV6_CENTRE_MARGIN * (ex * ex + ey * ey)) return false;
    }
    return true;
}

// Small triangles are looked at centre by centre; one with more centres in
// its box than this is sure to be drawn anyway.
constexpr int CENTRES_LOOKED_AT = 16;

// floor and ceil of coordinates well inside the int range (the usable corners').
int floor_int(float x) {
    const int i = static_cast<int>(x);
    return i - (static_cast<float>(i) > x);
}
int ceil_int(float x) {
    const int i = static_cast<int>(x);
    return i + (static_cast<float>(i) < x);
}

// The pixel centres within the margin of the box of n corners: x0..x1, y0..y1,
// empty when x1 < x0 or y1 < y0.
struct CentreBox {
    int x0, x1, y0, y1;
};
template <int N>
CentreBox centre_box(const ScreenCorner* const* c) {
    float lx = c[0]->x, hx = lx, ly = c[0]->y, hy = ly;
    for (int k = 1; k < N; k++) {
        lx = std::min(lx, c[k]->x), hx = std::max(hx, c[k]->x);
        ly = std::min(ly, c[k]->y), hy = std::max(hy, c[k]->y);
    }
    const float m = KV6_CENTRE_MARGIN;
    return CentreBox{ceil_int(lx - m), floor_int(hx + m), ceil_int(ly - m), floor_int(hy + m)};
}

bool box_empty(const CentreBox& b) {
    return b.x1 < b.x0 || b.y1 < b.y0;
}

bool may_cover_a_centre(const ScreenCorner* c[3]) {
    if (!c[0]->usable || !c[1]->usable || !c[2]->usable) return true;
    const CentreBox box = centre_box<3>(c);
    if (box_empty(box)) return false;
    const float area =
        (c[1]->x - c[0]->x) * (c[2]->y - c[0]->y) - (c[2]->x - c[0]->x) * (c[1]->y - c[0]->y);
    // Sides of up to 2 million pixels: their product is counted in 64 bits.
    const int64_t centres = (int64_t{box.x1} - box.x0 + 1) * (int64_t{box.y1} - box.y0 + 1);
    if (centres > CENTRES_LOOKED_AT || area == 0) return true;
    for (int py = box.y0; py <= box.y1; py++)
        for (int px = box.x0; px <= box.x1; px++)
            if (near_centre(c, area > 0 ? 1.0f : -1.0f, px, py)) return true;
    return false;
}

// Corners are projected when a triangle of the runs first needs one: about
// half of a model's face away, and their corners are never looked at.
struct Projector {
    float rows[3][4]; // x, y and w of the matrix, x and y already in pixels
    float offset_x, offset_y;
    const std::vector<int16_t>* corners;
    std::vector<ScreenCorner>* screen;
    std::vector<uint32_t>* projected; // the draw that last projected each corner
    uint32_t draw;

    const ScreenCorner* at(uint32_t v) {
        ScreenCorner& s = (*screen)[v];
        if ((*projected)[v] == draw) return &s;
        const float p[3] = {float((*corners)[3 * v]), float((*corners)[3 * v + 1]), float((*corners)[3 * v + 2])};
        float q[3];
        for (int r = 0; r < 3; r++) q[r] = rows[r][0] * p[0] + rows[r][1] * p[1] + rows[r][2] * p[2] + rows[r][3];
        const float x = offset_x + q[0] / q[2], y = offset_y + q[1] / q[2];
        // Close to the eye's plane a corner's place on the screen means little;
        // far off it (or not a number) the centres could not be counted.
        s = ScreenCorner{x, y, q[2] > 1e-3f && std::fabs(x) < 1e6f && std::fabs(y) < 1e6f};
        (*projected)[v] = draw;
        return &s;
    }
};

Projector projector(const std::vector<int16_t>& corners, const mat4 mvp, const int viewport[4]) {
    static std::vector<ScreenCorner> screen; // main thread only
    static std::vector<uint32_t> projected;
    static uint32_t draw = 0;
    const size_t n = corners.size() / 3;
    if (screen.size() < n) {
        screen.resize(n);
        projected.resize(n, draw);
    }
    if (++draw == 0) { // after 2^32 draws: no corner may look projected by this one
        std::fill(projected.begin(), projected.end(), 0);
        draw = 1;
    }
    Projector p{};
    // Window x = viewport x + (x / w + 1) width / 2, less half a pixel.
    const float half_w = 0.5f * viewport[2], half_h = 0.5f * viewport[3];
    for (int c = 0; c < 4; c++) { // cglm: mvp[column][row]
        p.rows[0][c] = mvp[c][0] * half_w;
        p.rows[1][c] = mvp[c][1] * half_h;
        p.rows[2][c] = mvp[c][3];
    }
    p.offset_x = viewport[0] + half_w - 0.5f;
    p.offset_y = viewport[1] + half_h - 0.5f;
    p.corners = &corners;
    p.screen = &screen;
    p.projected = &projected;
    p.draw = draw;
    return p;
}

} // namespace

void kv6_covering_triangles(const std::vector<int16_t>& corners, const std::vector<uint32_t>& indices,
                            const uint32_t runs[][2], int count, const mat4 mvp, const int viewport[4],
                            std::vector<uint32_t>* out) {
    Projector project = projector(corners, mvp, viewport);
    const size_t n = corners.size() / 3, quads = indices.size() / 6;
    for (int r = 0; r < count; r++) {
        const uint64_t end = std::min<uint64_t>((uint64_t(runs[r][0]) + runs[r][1]) / 4, quads);
        for (uint64_t q = runs[r][0] / 4; q < end; q++) {
            const uint32_t* i = &indices[6 * q];
            if (i[0] >= n || i[1] >= n || i[2] >= n || i[3] >= n || i[4] >= n || i[5] >= n) continue;
            const ScreenCorner* c[6];
            bool usable = true;
            for (int k = 0; k < 6; k++) c[k] = project.at(i[k]), usable &= c[k]->usable;
            // A quad whose box holds no centre has no triangle that reaches one.
            if (usable && box_empty(centre_box<6>(c))) continue;
            for (int t = 0; t < 2; t++)
                if (may_cover_a_centre(c + 3 * t)) out->insert(out->end(), i + 3 * t, i + 3 * t + 3);
        }
    }
}

// ---------------------------------------------------------------- point meshes

namespace {

const char* const POINT_VERTEX_SHADER =
    "uniform float size;\n"
    "uniform vec3 fog;\n"
    "uniform vec3 camera;\n"
    "uniform mat4 model;\n"
    "uniform float dist_factor;\n"
    "void main(void) {\n"
    "\tgl_Position = gl_ModelViewProjectionMatrix*gl_Vertex;\n"
    "\tfloat dist = length((model*gl_Vertex).xz-camera.xz)*dist_factor;\n"
    "\tvec3 N = normalize(model*vec4(gl_Normal,0)).xyz;\n"
    "\tvec3 L = normalize(vec3(0,-1,1));\n"
    "\tfloat d = clamp(dot(N,L),0.0,1.0)*0.5+0.5;\n"
    "\tgl_FrontColor = mix(vec4(d,d,d,1.0)*gl_Color,vec4(fog,1.0),min(dist,1.0));\n"
    "\tgl_PointSize = size/gl_Position.w;\n"
    "}\n";
const char* const POINT_FRAGMENT_SHADER = "void main(void) {\n\tgl_FragColor = gl_Color;\n}\n";

GLuint kv6_point_program = 0;

GLuint compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// Compile and link errors are not looked at: GL draws with what it made.
void point_program_create() {
    kv6_point_program = glCreateProgram();
    glAttachShader(kv6_point_program, compile(GL_VERTEX_SHADER, POINT_VERTEX_SHADER));
    glAttachShader(kv6_point_program, compile(GL_FRAGMENT_SHADER, POINT_FRAGMENT_SHADER));
    glLinkProgram(kv6_point_program);
}

struct PointArrays {
    std::vector<float> xyz;
    std::vector<int8_t> normals;
    std::vector<uint32_t> colors;
};

void build_points(const Kv6Model* model) {
    PointArrays own, team;
    for (uint32_t i = 0; i < model->voxel_count; i++) {
        const Kv6Voxel& v = model->voxels[i];
        bool team_voxel = is_team_voxel(v);
        PointArrays& a = team_voxel ? team : own;
        a.xyz.push_back(model->scale * (v.x - model->pivot_x + 0.5f));
        a.xyz.push_back(model->scale * (v.h - model->pivot_height + 0.5f));
        a.xyz.push_back(model->scale * (v.y - model->pivot_y + 0.5f));
        int8_t n[3];
        kv6_normal_bytes(static_cast<uint8_t>(v.color >> 24), n);
        a.normals.insert(a.normals.end(), n, n + 3);
        if (!team_voxel && !model->tint_with_block)
            a.colors.push_back(rgba(v.color >> 16 & 0xFF, v.color >> 8 & 0xFF, v.color & 0xFF));
    }
    auto upload = [](GlMesh* mesh, const PointArrays& a, bool colored) {
        gl_mesh_create(mesh, 1, colored);
        gl_mesh_upload(mesh, static_cast<uint32_t>(a.xyz.size() / 3), MESH_FLOAT_POINTS,
                       colored ? a.colors.data() : nullptr, a.xyz.data(), a.normals.data());
    };
    Kv6Model* m = const_cast<Kv6Model*>(model);
    upload(&m->mesh, own, !model->tint_with_block);
    upload(&m->team_mesh, team, false);
    if (!kv6_point_program && gl_buffers_supported) point_program_create();
}

// One part per direction, so display lists too leave out what faces away.
void upload_faces(GlMesh* mesh, std::vector<Kv6Plane>* planes, Tesselator* t) {
    kv6_sort_faces(t, planes);
    uint32_t parts[KV6_DIRECTIONS] = {};
    for (size_t i = 0; i < planes->size(); i++) {
        const uint32_t end = i + 1 < planes->size() ? (*planes)[i + 1].first : 4 * t->quad_count;
        parts[(*planes)[i].direction] += end - (*planes)[i].first;
    }
    gl_mesh_create_parts(mesh, 1, 1, KV6_DIRECTIONS);
    gl_mesh_upload_parts(mesh, parts, MESH_SHORT_QUADS, t->colors, t->vertices, t->normals);
}

// With float textures the team colour is a texel: texel 0 white for the
// coloured voxels, texel 1 the team's shade, both kinds of voxels in one mesh
// and one draw, each multiplied by the same float as the combiner's constant
// of two draws would give, so the picture is the same to the bit.
bool team_textures_usable() {
    return GLEW_ARB_texture_float;
}

// One mesh of both kinds, texture coordinate s 0 for coloured and 1 for team voxels.
void upload_merged(Kv6Model* model, const Tesselator* own, const Tesselator* team) {
    Tesselator all;
    const uint32_t quads = own->quad_count + team->quad_count;
    tesselator_create_sized(&all, 1, TESSELATOR_INT16, quads);
    std::vector<uint8_t> tags(quads, 0);
    for (const Tesselator* t : {own, team}) {
        const size_t at = all.quad_count, n = t->quad_count;
        if (n == 0) continue;
        memcpy(static_cast<int16_t*>(all.vertices) + 12 * at, t->vertices, 24 * n);
        memcpy(all.colors + 4 * at, t->colors, 16 * n);
        memcpy(all.normals + 12 * at, t->normals, 12 * n);
        all.quad_count += t->quad_count;
        if (t == team) std::fill(tags.begin() + at, tags.end(), 1);
    }
    kv6_sort_faces(&all, &model->planes, &tags);
    std::vector<int16_t> s(4 * size_t(quads));
    for (uint32_t q = 0; q < quads; q++) std::fill_n(&s[4 * size_t(q)], 4, static_cast<int16_t>(tags[q]));
    uint32_t parts[KV6_DIRECTIONS] = {};
    for (size_t i = 0; i < model->planes.size(); i++) {
        const uint32_t end = i + 1 < model->planes.size() ? model->planes[i + 1].first : 4 * quads;
        parts[model->planes[i].direction] += end - model->planes[i].first;
    }
    gl_mesh_create_parts(&model->mesh, 1, 1, KV6_DIRECTIONS);
    gl_mesh_upload_parts_shared(&model->mesh, parts, all.colors, all.vertices, all.normals, s.data(),
                                &model->corners, &model->corner_indices);
    model->team_mesh = GlMesh{};
    tesselator_release(&all);
}

void build_cube_meshes(Kv6Model* model) {
    Tesselator own, team;
    tesselator_create(&own, 1);
    tesselator_create(&team, 1);
    kv6_build_cubes(model, settings.greedy_meshing, &own, &team);
    kv6_join_faces(&own);
    kv6_join_faces(&team);
    if (!model->tint_with_block && team_textures_usable()) {
        upload_merged(model, &own, &team);
    } else {
        upload_faces(&model->mesh, &model->planes, &own);
        upload_faces(&model->team_mesh, &model->team_planes, &team);
    }
    tesselator_release(&own);
    tesselator_release(&team);
}

// ---------------------------------------------------------------- drawing

// The team voxels' colour, 0..1 per channel.
void team_shade(int color_index, float out[3]) {
    out[0] = out[1] = out[2] = 0;
    if (color_index != 0 && color_index != 1) return;
    for (int i = 0; i < 3; i++) out[i] = gamestate.team_color[color_index][i] * TEAM_SHADE / 255.0f;
}

// Gives the combiner a texture to run on: its texels are never used.
GLuint combiner_texture() {
    static GLuint id = 0;
    if (!id) {
        const uint8_t white[4] = {255, 255, 255, 255};
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    }
    return id;
}

// The GL state cube draws set, kept from one draw to the next inside a batch
// (kv6_batch_begin): a software driver validates every change of it again at
// the next draw, and a figure is a dozen draws in a row.
enum CubeCombiner { COMBINER_OFF, COMBINER_TEXEL, COMBINER_CONSTANT };
struct CubeState {
    bool batch;
    bool lit;
    CubeCombiner combiner;
    bool texturing;
    GLuint texture;
    GLint shade_model; // what flat shading replaced, to be restored; GL_FLAT: nothing to restore
    GLint viewport[4];
    GLint sample_buffers;
};
CubeState cube_state{};

void cube_lighting() {
    if (cube_state.lit) return;
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_NORMALIZE);
    cube_state.lit = true;
}

// Texture unit 0 multiplies the lit colour by the texel (the team texture) or
// by the environment's constant colour (the tint or the team colour).
void cube_combiner(CubeCombiner kind) {
    if (cube_state.combiner == kind) return;
    const GLint source = kind == COMBINER_TEXEL ? GL_TEXTURE : GL_CONSTANT;
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, source);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, source);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
    cube_state.combiner = kind;
}

void cube_texture(GLuint id, bool texturing) {
    if (cube_state.texture != id) glBindTexture(GL_TEXTURE_2D, id);
    if (cube_state.texturing != texturing) texturing ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D);
    cube_state.texture = id;
    cube_state.texturing = texturing;
}

// Shared corners carry the colour of one of their quads only: each triangle
// must take its own quad's, from its last vertex.
void cube_flat_shading() {
    if (cube_state.shade_model != 0) return;
    glGetIntegerv(GL_SHADE_MODEL, &cube_state.shade_model);
    if (cube_state.shade_model != GL_FLAT) glShadeModel(GL_FLAT);
}

// The viewport and multisampling, which no model draw changes, looked up once a batch.
const CubeState& cube_target() {
    if (cube_state.viewport[2] == 0) {
        glGetIntegerv(GL_VIEWPORT, cube_state.viewport);
        glGetIntegerv(GL_SAMPLE_BUFFERS, &cube_state.sample_buffers);
    }
    return cube_state;
}

// Back to GL's defaults for everything a cube draw set.
void cube_state_reset() {
    if (cube_state.shade_model != 0 && cube_state.shade_model != GL_FLAT)
        glShadeModel(static_cast<GLenum>(cube_state.shade_model));
    if (cube_state.texture != 0) glBindTexture(GL_TEXTURE_2D, 0);
    if (cube_state.combiner != COMBINER_OFF) glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (cube_state.texturing) glDisable(GL_TEXTURE_2D);
    if (cube_state.lit) {
        glDisable(GL_NORMALIZE);
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
    }
    const bool batch = cube_state.batch;
    cube_state = CubeState{};
    cube_state.batch = batch;
}

// Only the quads that can face the eye: the rest would be culled after the
// driver had transformed and set them up, and a software driver does that on
// the drawing thread.
void draw_facing(const GlMesh* mesh, const std::vector<Kv6Plane>& planes, const Kv6Model* shared = nullptr) {
    mat4 pv, mvp;
    glm_mat4_mul(matrix_projection, matrix_view, pv);
    glm_mat4_mul(pv, matrix_model, mvp);
    float eye[4];
    kv6_eye(mvp, eye);
    uint32_t runs[KV6_DIRECTIONS][2];
    int count = kv6_facing_runs(planes, mesh->vertex_count, eye, runs);
    // Far away most faces are smaller than a pixel, and the rasteriser's cost
    // is per triangle. Multisampling samples elsewhere than the centres.
    const bool covering = shared && mesh->index_buffer && !shared->corners.empty();
    if (!covering || cube_target().sample_buffers) {
        gl_mesh_draw_runs(mesh, MESH_SHORT_QUADS, runs, count);
        return;
    }
    static std::vector<uint32_t> triangles; // main thread only, refilled every draw
    triangles.clear();
    kv6_covering_triangles(shared->corners, shared->corner_indices, runs, count, mvp, cube_target().viewport,
                           &triangles);
    gl_mesh_draw_triangles(mesh, MESH_SHORT_QUADS, triangles.data(), static_cast<uint32_t>(triangles.size()));
}

// The two-texel team texture of a colour index (0, 1, or black for any other).
GLuint team_texture(int color_index) {
    static GLuint ids[3] = {};
    static float shades[3][3];
    const int k = color_index == 0 || color_index == 1 ? color_index : 2;
    float shade[3];
    team_shade(color_index, shade);
    if (ids[k] && memcmp(shade, shades[k], sizeof shade) == 0) return ids[k];
    if (!ids[k]) {
        glGenTextures(1, &ids[k]);
        glBindTexture(GL_TEXTURE_2D, ids[k]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    const float texels[8] = {1, 1, 1, 1, shade[0], shade[1], shade[2], 1};
    glBindTexture(GL_TEXTURE_2D, ids[k]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 2, 1, 0, GL_RGBA, GL_FLOAT, texels);
    memcpy(shades[k], shade, sizeof shade);
    return ids[k];
}

// Both kinds of voxels in one draw: the lit colour times the texel.
void draw_merged_cubes(Kv6Model* model, int color_index) {
    cube_lighting();
    cube_combiner(COMBINER_TEXEL);
    cube_texture(team_texture(color_index), true);
    if (model->mesh.index_buffer) cube_flat_shading();
    matrix_push(matrix_model);
    matrix_scale_uniform(matrix_model, model->scale);
    matrix_translate(matrix_model, -model->pivot_x, -model->pivot_height, -model->pivot_y);
    matrix_upload();
    draw_facing(&model->mesh, model->planes, model);
    matrix_pop(matrix_model);
}

void draw_cubes(Kv6Model* model, int color_index) {
    if (model->mesh.has_texcoord) {
        draw_merged_cubes(model, color_index);
        return;
    }
    cube_lighting();
    // The constant colour times the lit vertex colour: the tint or the team colour.
    cube_combiner(COMBINER_CONSTANT);
    cube_texture(combiner_texture(), model->tint_with_block);
    if (model->tint_with_block) {
        const float tint[4] = {model->tint[0], model->tint[1], model->tint[2], 1};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, tint);
    }
    matrix_push(matrix_model);
    matrix_scale_uniform(matrix_model, model->scale);
    matrix_translate(matrix_model, -model->pivot_x, -model->pivot_height, -model->pivot_y);
    matrix_upload();
    draw_facing(&model->mesh, model->planes);
    cube_texture(combiner_texture(), true);
    float team[4] = {0, 0, 0, 1};
    team_shade(color_index, team);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, team);
    draw_facing(&model->team_mesh, model->team_planes);
    matrix_pop(matrix_model);
}

float point_size(const Kv6Model* model) {
    float f = settings.yres * matrix_projection[1][1] / 2; // yres / (2 tan(fovy / 2))
    float rows = 0;
    for (int r = 0; r < 3; r++)
        rows += std::sqrt(matrix_model[0][r] * matrix_model[0][r] + matrix_model[1][r] * matrix_model[1][r] +
                          matrix_model[2][r] * matrix_model[2][r]);
    return f * 1.414f * model->scale * rows / 3;
}

void draw_points(Kv6Model* model, int color_index) {
    cube_state_reset();
    float size = point_size(model);
    bool shader = gl_buffers_supported && kv6_point_program;
    matrix_upload();
    if (shader) {
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glUseProgram(kv6_point_program);
        glUniform1f(glGetUniformLocation(kv6_point_program, "dist_factor"),
                    fog_texture_active ? 1.0f / settings.render_distance : 0.0f);
        glUniform1f(glGetUniformLocation(kv6_point_program, "size"), size);
        glUniform3fv(glGetUniformLocation(kv6_point_program, "fog"), 1, gamestate.fog_color);
        const float cam[3] = {camera.x, camera.y, camera.z};
        glUniform3fv(glGetUniformLocation(kv6_point_program, "camera"), 1, cam);
        glUniformMatrix4fv(glGetUniformLocation(kv6_point_program, "model"), 1, GL_FALSE,
                           &matrix_model[0][0]);
    } else {
        const float attenuation[3] = {0, 0, 1};
        glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        glPointSize(size);
        cube_lighting();
    }
    if (settings.multisamples > 0) glDisable(GL_MULTISAMPLE);
    if (model->tint_with_block) glColor3f(model->tint[0], model->tint[1], model->tint[2]);
    gl_mesh_draw(&model->mesh, MESH_FLOAT_POINTS);
    float team[3];
    team_shade(color_index, team);
    glColor3ub(static_cast<GLubyte>(team[0] * 255), static_cast<GLubyte>(team[1] * 255),
               static_cast<GLubyte>(team[2] * 255));
    gl_mesh_draw(&model->team_mesh, MESH_FLOAT_POINTS);
    if (settings.multisamples > 0) glEnable(GL_MULTISAMPLE);
    if (shader) {
        glUseProgram(0);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    }
    cube_state_reset();
}

} // namespace

void kv6_render(Kv6Model* model, int color_index) {
    if (model->voxel_count == 0) return;
    if (!model->has_meshes) {
        if (settings.voxlap_models)
            build_points(model);
        else
            build_cube_meshes(model);
        model->has_meshes = 1;
    }
    // kv6_release runs before every configuration save, so the meshes were
    // built under the voxlap_models in force now.
    if (settings.voxlap_models)
        draw_points(model, color_index);
    else
        draw_cubes(model, color_index);
    if (!cube_state.batch) cube_state_reset();
}

void kv6_batch_begin() {
    cube_state_reset();
    cube_state.batch = true;
}

void kv6_batch_end() {
    cube_state.batch = false;
    cube_state_reset();
}

void kv6_release(Kv6Model* model) {
    if (!model->has_meshes) return;
    gl_mesh_release(&model->mesh);
    gl_mesh_release(&model->team_mesh);
    model->planes.clear();
    model->team_planes.clear();
    model->corners.clear();
    model->corner_indices.clear();
    model->has_meshes = 0;
}

void kv6_release_all() {
    for (Kv6Model& model : kv6_models) kv6_release(&model);
}

// ---------------------------------------------------------------- light

float model_light_level(int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || y >= MAP_SIZE_Y) return 0.5f;
    int s = 127;
    for (int d = 1; d <= 9; d++) {
        int mz = MAP_SIZE_Y - 1 - y - d;
        if (mz < 0) break; // above the top layer: air, and nothing higher casts a shadow
        if (map_is_solid(x, z - d, mz)) s -= 20 - 2 * d;
    }
    return s / 127.0f * 0.5f;
}

void model_light_at(int x, int y, int z) {
    float l = model_light_level(x, y, z);
    const float light[4] = {l, l, l, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
}
