// GlMesh: geometry copied into GL memory, drawn every frame without touching
// client memory again. A display list where buffer objects are missing or
// force_displaylist is set, a vertex buffer object otherwise. Main thread only.
#pragma once

#include <cstdint>

struct Tesselator;

// Vertex layouts of uploads and draws.
enum MeshLayout {
    MESH_SHORT_QUADS = 0, // int16 x, y, z; GL_QUADS
    MESH_FLOAT_QUADS = 1, // float x, y, z; GL_QUADS
    MESH_FLOAT_POINTS = 2 // float x, y, z; GL_POINTS
};

struct GlMesh {
    uint32_t display_list; // display-list mode
    uint32_t vbo;          // buffer mode: coordinates, then colours, then normals
    uint32_t vertex_count;
    uint32_t vbo_capacity; // largest vertex_count uploaded; the buffer has room for it
    uint8_t has_normal;
    uint8_t has_color;
};

// GL 2 or later (set at start-up once the context exists).
extern bool gl_buffers_supported;
// Sets gl_buffers_supported from the context's GL_VERSION.
void gl_mesh_detect_buffers();
// Display lists or buffers: read by every call below, so force_displaylist
// must not change while meshes exist.
bool gl_mesh_uses_buffers();

void gl_mesh_create(GlMesh* m, int has_normal, int has_color);
// Replaces the geometry: vertex_count vertices of the layout, 4 colour bytes
// and (with has_normal) 3 normal bytes per vertex.
void gl_mesh_upload(GlMesh* m, uint32_t vertex_count, int layout, const void* colors, const void* vertices,
                    const void* normals);
// gl_mesh_upload of a Tesselator's quads (layout by its vertex type); the
// caller may release the Tesselator right after.
void gl_mesh_upload_tesselator(GlMesh* m, const Tesselator* t);
void gl_mesh_draw(const GlMesh* m, int layout);
void gl_mesh_release(GlMesh* m);
