// GlMesh: geometry copied into GL memory, drawn every frame without touching
// client memory again. A display list where buffer objects are missing or
// force_displaylist is set, a vertex buffer object otherwise. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct Tesselator;

// Vertex layouts of uploads and draws.
enum MeshLayout {
    MESH_SHORT_QUADS = 0, // int16 x, y, z; GL_QUADS
    MESH_FLOAT_QUADS = 1, // float x, y, z; GL_QUADS
    MESH_FLOAT_POINTS = 2 // float x, y, z; GL_POINTS
};

// A mesh may be split into parts drawn on their own (a chunk's face groups).
inline constexpr int GL_MESH_MAX_PARTS = 6;

struct GlMesh {
    uint32_t display_list; // display-list mode: the first of part_count lists, one per part
    uint32_t vbo;          // buffer mode: coordinates, then colours, then normals
    uint32_t vertex_count;
    uint32_t vbo_capacity; // largest vertex_count uploaded; the buffer has room for it
    uint8_t has_normal;
    uint8_t has_color;
    uint8_t part_count;
    uint32_t part_first[GL_MESH_MAX_PARTS + 1]; // part p: vertices part_first[p] .. part_first[p + 1] - 1
    uint8_t has_texcoord; // an int16 s for texture unit 0 per vertex, after the normals
    uint32_t index_buffer;    // shared corners: two triangles a quad over stored_vertices vertices
    uint32_t stored_vertices; // with index_buffer; vertex_count and the parts still count 4 a quad
};

// GL 2 or later (set at start-up once the context exists).
extern bool gl_buffers_supported;
// Sets gl_buffers_supported from the context's GL_VERSION.
void gl_mesh_detect_buffers();
// Display lists or buffers: read by every call below, so force_displaylist
// must not change while meshes exist.
bool gl_mesh_uses_buffers();

// A mesh of one part.
void gl_mesh_create(GlMesh* m, int has_normal, int has_color);
// A mesh of `parts` parts (1 .. GL_MESH_MAX_PARTS).
void gl_mesh_create_parts(GlMesh* m, int has_normal, int has_color, int parts);
// Replaces the geometry: vertex_count vertices of the layout, 4 colour bytes
// and (with has_normal) 3 normal bytes per vertex.
void gl_mesh_upload(GlMesh* m, uint32_t vertex_count, int layout, const void* colors, const void* vertices,
                    const void* normals);
// gl_mesh_upload of a Tesselator's quads (layout by its vertex type); the
// caller may release the Tesselator right after.
void gl_mesh_upload_tesselator(GlMesh* m, const Tesselator* t);
// Replaces the geometry of a mesh with parts: the vertices of part 0, then of
// part 1 and so on, part_vertices[p] of each.
void gl_mesh_upload_parts(GlMesh* m, const uint32_t* part_vertices, int layout, const void* colors,
                          const void* vertices, const void* normals);
void gl_mesh_draw(const GlMesh* m, int layout);
// Draws vertex runs: ranges[i] = {first vertex, vertex count}, one call each.
// Display lists draw whole parts, each part that a run reaches.
void gl_mesh_draw_ranges(const GlMesh* m, int layout, const uint32_t ranges[][2], int count);
// gl_mesh_draw_ranges in a single call (glMultiDrawArrays) with buffers.
void gl_mesh_draw_runs(const GlMesh* m, int layout, const uint32_t ranges[][2], int count);
// gl_mesh_upload_parts of int16 quads with normals, colours and a texture
// coordinate s per vertex (the mesh becomes has_texcoord), drawn with
// gl_mesh_draw_runs.
void gl_mesh_upload_parts_textured(GlMesh* m, const uint32_t* part_vertices, const void* colors,
                                   const void* vertices, const void* normals, const int16_t* s);
// Quads as triangles over shared corners, for a mesh drawn with flat shading:
// quad (a, b, c, d) becomes (a, b, d) and (b, c, d), the split and the colour
// vertex (the last) that GL_QUADS gets, so the picture is the same. Only d's
// colour and normal are seen, so a, b and c may be any vertex at the same
// place with the same s. Fills kept (the source vertices stored) and indices
// (6 a quad, into kept); s may be null.
void gl_mesh_share_corners(uint32_t quads, const int16_t* vertices, const uint32_t* colors,
                           const int8_t* normals, const int16_t* s, std::vector<uint32_t>* kept,
                           std::vector<uint32_t>* indices);
// gl_mesh_upload_parts_textured with shared corners where buffers are used
// (display lists as before); ranges drawn keep counting 4 vertices a quad.
// Such a mesh must be drawn with GL_FLAT. corners and indices, if given, get
// the stored corners' coordinates (3 each) and the 6 indices a quad.
void gl_mesh_upload_parts_shared(GlMesh* m, const uint32_t* part_vertices, const void* colors,
                                 const void* vertices, const void* normals, const int16_t* s,
                                 std::vector<int16_t>* corners = nullptr,
                                 std::vector<uint32_t>* indices = nullptr);
// Draws triangles of a mesh with shared corners by indices of its own
// (count of them, into the stored corners) given from client memory.
void gl_mesh_draw_triangles(const GlMesh* m, int layout, const uint32_t* indices, uint32_t count);
void gl_mesh_release(GlMesh* m);
