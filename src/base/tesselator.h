// The Tesselator: quads collected on the CPU (4 vertices each, per-vertex
// colours, optional normals) before they are drawn from client memory or
// copied into a GlMesh. One thread fills a Tesselator at a time; a mesh worker
// hands its Tesselator to the main thread through the result queue.
//
// A quad's vertices go counter-clockwise as seen from the side it faces:
// back faces are culled.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t TESSELATOR_INITIAL_QUADS = 128;

enum TesselatorVertexType { TESSELATOR_INT16 = 0, TESSELATOR_FLOAT = 1 };

struct Tesselator {
    void* vertices;     // 12 coordinates a quad: int16_t (24 bytes) or float (48 bytes) by vertex_type
    int8_t* normals;    // 12 bytes a quad (nx, ny, nz four times), or null without has_normal
    uint32_t* colors;   // 4 a quad, bytes red, green, blue, alpha in memory
    uint32_t quad_count;
    uint32_t quad_capacity;
    int has_normal;
    uint32_t color;     // current colour, given to each quad added without its own
    int8_t normal[3];   // current normal
    int vertex_type;
};

// Empties t and allocates room for 128 quads. Out of memory ends the program.
void tesselator_create(Tesselator* t, int has_normal, int vertex_type = TESSELATOR_INT16);
// The same with room for exactly `quads` (at least one), for a mesh whose size
// is known before it is written.
void tesselator_create_sized(Tesselator* t, int has_normal, int vertex_type, uint32_t quads);
// Makes dst a copy of src's quads with arrays of just that size (at least one
// quad). Out of memory ends the program.
void tesselator_copy(Tesselator* dst, const Tesselator* src);
// Frees the arrays; t is empty afterwards and may be created again.
void tesselator_release(Tesselator* t);
// Forgets the quads and keeps the arrays, for a Tesselator refilled every frame.
inline void tesselator_clear(Tesselator* t) { t->quad_count = 0; }

inline void tesselator_set_color(Tesselator* t, uint32_t rgba) { t->color = rgba; }
inline void tesselator_set_normal(Tesselator* t, int8_t nx, int8_t ny, int8_t nz) {
    t->normal[0] = nx;
    t->normal[1] = ny;
    t->normal[2] = nz;
}

// Doubles the capacity until it holds at least `quads`, reallocating each
// array once. Out of memory ends the program.
void tesselator_grow(Tesselator* t, uint32_t quads);
// Before every add: doubles the arrays when the next quad would not fit.
inline void tesselator_check_space(Tesselator* t) {
    if (t->quad_count >= t->quad_capacity) tesselator_grow(t, t->quad_count + 1);
}

// Makes room for n more quads. A mesher that reserved may write the slots
// from quad_count on itself and then raise quad_count over what it keeps.
inline void tesselator_reserve(Tesselator* t, uint32_t n) {
    if (t->quad_count + n > t->quad_capacity) tesselator_grow(t, t->quad_count + n);
}

namespace detail {
inline void tesselator_finish_quad(Tesselator* t) {
    if (t->has_normal) {
        int8_t* n = t->normals + size_t(t->quad_count) * 12;
        for (int v = 0; v < 4; v++) {
            n[3 * v] = t->normal[0];
            n[3 * v + 1] = t->normal[1];
            n[3 * v + 2] = t->normal[2];
        }
    }
    t->quad_count++;
}
template <typename Src> inline void tesselator_write_coords(Tesselator* t, const Src* coords) {
    if (t->vertex_type == TESSELATOR_INT16) {
        int16_t* dst = static_cast<int16_t*>(t->vertices) + size_t(t->quad_count) * 12;
        for (int i = 0; i < 12; i++) dst[i] = static_cast<int16_t>(coords[i]);
    } else {
        float* dst = static_cast<float*>(t->vertices) + size_t(t->quad_count) * 12;
        for (int i = 0; i < 12; i++) dst[i] = static_cast<float>(coords[i]);
    }
}
} // namespace detail

// Adds a quad (x, y, z of 4 vertices) in the current colour and normal. The
// coordinates are converted to the Tesselator's vertex type.
inline void tesselator_add_quad(Tesselator* t, const int16_t coords[12]) {
    tesselator_check_space(t);
    uint32_t* c = t->colors + size_t(t->quad_count) * 4;
    c[0] = c[1] = c[2] = c[3] = t->color;
    detail::tesselator_write_coords(t, coords);
    detail::tesselator_finish_quad(t);
}
inline void tesselator_add_quad(Tesselator* t, const float coords[12]) {
    tesselator_check_space(t);
    uint32_t* c = t->colors + size_t(t->quad_count) * 4;
    c[0] = c[1] = c[2] = c[3] = t->color;
    detail::tesselator_write_coords(t, coords);
    detail::tesselator_finish_quad(t);
}

// The same with a colour per vertex (ambient occlusion of the chunk meshes).
inline void tesselator_add_quad_colors(Tesselator* t, const int16_t coords[12], const uint32_t colors[4]) {
    tesselator_check_space(t);
    uint32_t* c = t->colors + size_t(t->quad_count) * 4;
    c[0] = colors[0];
    c[1] = colors[1];
    c[2] = colors[2];
    c[3] = colors[3];
    detail::tesselator_write_coords(t, coords);
    detail::tesselator_finish_quad(t);
}

// One face of the cube [x, x+size] x [y, y+size] x [z, z+size] in the current
// colour: 0 facing -x (also any face outside 1..5), 1 +x, 2 -y, 3 +y, 4 -z, 5 +z.
void tesselator_add_cube_face(Tesselator* t, int face, float x, float y, float z, float size);

// Bytes the arrays hold (capacity, not count), for memory reports.
size_t tesselator_memory_bytes(const Tesselator* t);

// Draws the quads straight from client memory (main thread, GL context).
void tesselator_draw(const Tesselator* t);
