/*
 * Manages the parallel vertex, colour and normal arrays of a Tesselator and hands them to OpenGL.
 * Creation allocates all arrays for one shared quad capacity, and growth enlarges them together,
 * so a single quad index is valid in each. Cube faces are turned into four corners and go through
 * the ordinary quad add, which checks the space and applies the current colour and normal. Drawing
 * reads the arrays in place and leaves them unchanged.
 */
#include "base/tesselator.h"

#include "base/log.h"

#include <GL/glew.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A quad has 4 x 3 = 12 coordinates: 48 bytes as float, 24 as int16_t. The literals 16 and 12 used
// with it below are four 4-byte colours and four 3-byte normals.
size_t vertex_bytes(const Tesselator* t) { return t->vertex_type == TESSELATOR_FLOAT ? 48 : 24; }

} // namespace

void tesselator_create(Tesselator* t, int has_normal, int vertex_type) {
    tesselator_create_sized(t, has_normal, vertex_type, TESSELATOR_INITIAL_QUADS);
}

void tesselator_create_sized(Tesselator* t, int has_normal, int vertex_type, uint32_t quads) {
    // Old pointers are overwritten, not freed, so a Tesselator that still owns arrays must be
    // released first.
    memset(t, 0, sizeof *t);
    t->vertex_type = vertex_type == TESSELATOR_FLOAT ? TESSELATOR_FLOAT : TESSELATOR_INT16;
    t->has_normal = has_normal ? 1 : 0;
    t->quad_capacity = quads ? quads : 1;
    t->color = 0xFFFFFFFF;
    t->vertices = malloc(t->quad_capacity * vertex_bytes(t));
    t->colors = static_cast<uint32_t*>(malloc(size_t(t->quad_capacity) * 16));
    if (t->has_normal) t->normals = static_cast<int8_t*>(malloc(size_t(t->quad_capacity) * 12));
    if (!t->vertices || !t->colors || (t->has_normal && !t->normals)) log_out_of_memory("tesselator_create", __LINE__);
}

void tesselator_copy(Tesselator* dst, const Tesselator* src) {
    *dst = *src;
    // The struct assignment above also copied src's pointers; each is replaced below, so the two
    // never share an array. Arrays dst owned before are not freed. An empty src still gets room
    // for one quad, which keeps the capacity nonzero for later doubling.
    const uint32_t quads = src->quad_count ? src->quad_count : 1;
    dst->quad_capacity = quads;
    dst->vertices = malloc(quads * vertex_bytes(src));
    dst->colors = static_cast<uint32_t*>(malloc(size_t(quads) * 16));
    dst->normals = src->has_normal ? static_cast<int8_t*>(malloc(size_t(quads) * 12)) : nullptr;
    if (!dst->vertices || !dst->colors || (src->has_normal && !dst->normals)) log_out_of_memory("tesselator_copy", __LINE__);
    memcpy(dst->vertices, src->vertices, src->quad_count * vertex_bytes(src));
    memcpy(dst->colors, src->colors, size_t(src->quad_count) * 16);
    if (src->has_normal) memcpy(dst->normals, src->normals, size_t(src->quad_count) * 12);
}

void tesselator_release(Tesselator* t) {
    free(t->vertices);
    free(t->colors);
    free(t->normals);
    t->vertices = nullptr;
    t->colors = nullptr;
    t->normals = nullptr;
    t->quad_count = t->quad_capacity = 0;
}

void tesselator_grow(Tesselator* t, uint32_t quads) {
    uint32_t capacity = t->quad_capacity ? t->quad_capacity : TESSELATOR_INITIAL_QUADS;
    // With capacity 128 and 300 quads wanted, this goes through 256 to 512. The test before
    // doubling stops a 32-bit wrap, which could otherwise keep the loop from ending.
    while (capacity < quads) {
        if (capacity > UINT32_MAX / 2) log_out_of_memory("tesselator_check_space", __LINE__);
        capacity *= 2;
    }
    if (capacity == t->quad_capacity) return;
    // An empty Tesselator has nothing to keep: fresh arrays spare the copy.
    const bool keep = t->quad_count > 0;
    auto resize = [keep](void* old, size_t bytes) {
        if (keep) return realloc(old, bytes);
        free(old);
        return malloc(bytes);
    };
    t->vertices = resize(t->vertices, capacity * vertex_bytes(t));
    t->colors = static_cast<uint32_t*>(resize(t->colors, size_t(capacity) * 16));
    if (t->has_normal) t->normals = static_cast<int8_t*>(resize(t->normals, size_t(capacity) * 12));
    if (!t->vertices || !t->colors || (t->has_normal && !t->normals)) log_out_of_memory("tesselator_check_space", __LINE__);
    // Set only after every array has been resized, since the add functions rely on it for all of
    // them.
    t->quad_capacity = capacity;
}

void tesselator_add_cube_face(Tesselator* t, int face, float x, float y, float z, float size) {
    const float s = size;
    float v[12];
    auto set = [&v](int i, float a, float b, float c) {
        v[3 * i] = a;
        v[3 * i + 1] = b;
        v[3 * i + 2] = c;
    };
    // The corner order gives each face its outward winding: in case 1 the first edge runs along +y
    // and the second along +z, and y cross z points to +x.
    switch (face) {
    case 1:
        set(0, x + s, y, z), set(1, x + s, y + s, z), set(2, x + s, y + s, z + s), set(3, x + s, y, z + s);
        break;
    case 2:
        set(0, x, y, z), set(1, x + s, y, z), set(2, x + s, y, z + s), set(3, x, y, z + s);
        break;
    case 3:
        set(0, x, y + s, z), set(1, x, y + s, z + s), set(2, x + s, y + s, z + s), set(3, x + s, y + s, z);
        break;
    case 4:
        set(0, x, y, z), set(1, x, y + s, z), set(2, x + s, y + s, z), set(3, x + s, y, z);
        break;
    case 5:
        set(0, x, y, z + s), set(1, x + s, y, z + s), set(2, x + s, y + s, z + s), set(3, x, y + s, z + s);
        break;
    default:
        set(0, x, y, z), set(1, x, y, z + s), set(2, x, y + s, z + s), set(3, x, y + s, z);
        break;
    }
    tesselator_add_quad(t, v);
}

// For example, 128 int16_t quads without normals take 128 x (24 + 16) = 5120 bytes, and 6656 with
// normals.
size_t tesselator_memory_bytes(const Tesselator* t) {
    return size_t(t->quad_capacity) * (vertex_bytes(t) + 16 + (t->has_normal ? 12 : 0));
}

void tesselator_draw(const Tesselator* t) {
    if (t->quad_count == 0) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    // Stride 0 means tightly packed, matching the array layout. No buffer may be bound to
    // GL_ARRAY_BUFFER here, or OpenGL would take these pointers as offsets into it.
    glVertexPointer(3, t->vertex_type == TESSELATOR_FLOAT ? GL_FLOAT : GL_SHORT, 0, t->vertices);
    if (t->has_normal) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, t->normals);
    }
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, t->colors);
    glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(t->quad_count * 4));
    glDisableClientState(GL_COLOR_ARRAY);
    if (t->has_normal) glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}
