/*
 * Keeps meshes on the GL side and draws all or chosen vertex ranges of them, from one vertex
 * buffer per mesh on GL 2 or later and from one display list per part otherwise. Attributes lie in
 * the buffer block after block, and drawing works out the offsets from the count the upload used.
 * A shared upload stores repeated corners once and adds an index buffer, yet ranges are still
 * counted as four vertices a quad. Detection comes first, then create, upload, draw and release;
 * these ask anew which path is used, so the answer must not change while a mesh lives.
 */
#include "render/glmesh.h"

#include "base/config.h"
#include "base/tesselator.h"

#include <GL/glew.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

bool gl_buffers_supported = false;

namespace {

GLenum coordinate_type(int layout) { return layout == MESH_SHORT_QUADS ? GL_SHORT : GL_FLOAT; }
size_t coordinate_bytes(int layout) { return layout == MESH_SHORT_QUADS ? 6 : 12; }
GLenum primitive(int layout) { return layout == MESH_FLOAT_POINTS ? GL_POINTS : GL_QUADS; }

} // namespace

void gl_mesh_detect_buffers() {
    // atoi stops after the major number: "2.1" gives 2 and buffers, "1.5" gives 1 and display
    // lists. A null string also chooses lists.
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    gl_buffers_supported = version && atoi(version) > 1;
}

bool gl_mesh_uses_buffers() { return gl_buffers_supported && !settings.force_displaylist; }

void gl_mesh_create(GlMesh* m, int has_normal, int has_color) {
    gl_mesh_create_parts(m, has_normal, has_color, 1);
}

// The list names are consecutive, so part p is list display_list + p; a buffer mesh has a single
// vbo however many parts it has. parts is held between 1 and GL_MESH_MAX_PARTS, the size of the
// count array in gl_mesh_upload.
void gl_mesh_create_parts(GlMesh* m, int has_normal, int has_color, int parts) {
    *m = GlMesh{};
    m->has_normal = has_normal ? 1 : 0;
    m->has_color = has_color ? 1 : 0;
    m->part_count = static_cast<uint8_t>(parts < 1                   ? 1
                                         : parts > GL_MESH_MAX_PARTS ? GL_MESH_MAX_PARTS
                                                                     : parts);
    if (gl_mesh_uses_buffers())
        glGenBuffers(1, &m->vbo);
    else
        m->display_list = glGenLists(m->part_count);
}

void gl_mesh_upload(GlMesh* m, uint32_t vertex_count, int layout, const void* colors, const void* vertices,
                    const void* normals) {
    uint32_t parts[GL_MESH_MAX_PARTS] = {vertex_count};
    gl_mesh_upload_parts(m, parts, layout, colors, vertices, normals);
}

void gl_mesh_upload_parts(GlMesh* m, const uint32_t* part_vertices, int layout, const void* colors,
                          const void* vertices, const void* normals) {
    // Read before vbo_capacity is raised below: only a mesh larger than any before gets new
    // storage, a smaller one overwrites the front of the old buffer.
    uint32_t old_capacity = m->vbo_capacity;
    uint32_t vertex_count = 0;
    for (int p = 0; p < m->part_count; p++) {
        // part_first holds running sums with the total at the end, so part p spans part_first[p]
        // to part_first[p + 1]: counts 8, 0, 4 give 0, 8, 8, 12.
        m->part_first[p] = vertex_count;
        vertex_count += part_vertices[p];
    }
    m->part_first[m->part_count] = vertex_count;
    m->vertex_count = vertex_count;
    if (vertex_count > m->vbo_capacity) m->vbo_capacity = vertex_count;
    const size_t n = vertex_count;

    if (!gl_mesh_uses_buffers()) {
        glEnableClientState(GL_VERTEX_ARRAY);
        if (m->has_color) glEnableClientState(GL_COLOR_ARRAY);
        if (m->has_normal) glEnableClientState(GL_NORMAL_ARRAY);
        for (int p = 0; p < m->part_count; p++) {
            // Compiling glDrawArrays copies the vertices into the list, so the caller's arrays are
            // not needed afterwards. An empty part still compiles an empty list, which replaces
            // what the part drew before.
            glNewList(m->display_list + p, GL_COMPILE);
            if (part_vertices[p] > 0) {
                if (m->has_color) glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
                glVertexPointer(3, coordinate_type(layout), 0, vertices);
                if (m->has_normal) glNormalPointer(GL_BYTE, 0, normals);
                glDrawArrays(primitive(layout), static_cast<GLint>(m->part_first[p]),
                             static_cast<GLsizei>(part_vertices[p]));
            }
            glEndList();
        }
        if (m->has_normal) glDisableClientState(GL_NORMAL_ARRAY);
        if (m->has_color) glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        return;
    }

    // Bytes a vertex for coordinates, colours and normals. Blocks are packed for n, not for the
    // capacity: with 100 float vertices, colours start at 1200 and normals at 1600, and
    // bind_arrays gets the same from vertex_count.
    const size_t c = coordinate_bytes(layout), k = m->has_color ? 4 : 0, q = m->has_normal ? 3 : 0;
    glBindBuffer(GL_ARRAY_BUFFER, m->vbo);
    if (old_capacity < vertex_count)
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>((c + k + q) * n), nullptr, GL_STATIC_DRAW);
    if (n > 0) {
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(c * n), vertices);
        if (m->has_color) glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(c * n), static_cast<GLsizeiptr>(4 * n), colors);
        if (m->has_normal)
            glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>((c + k) * n), static_cast<GLsizeiptr>(3 * n), normals);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void gl_mesh_upload_tesselator(GlMesh* m, const Tesselator* t) {
    int layout = t->vertex_type == TESSELATOR_FLOAT ? MESH_FLOAT_QUADS : MESH_SHORT_QUADS;
    gl_mesh_upload(m, t->quad_count * 4, layout, t->colors, t->vertices, t->normals);
}

namespace {

// Points the client arrays at the mesh's buffer: coordinates, then the colours,
// normals and texture coordinates it has, each block after the one before.
void bind_arrays(const GlMesh* m, int layout) {
    // A shared mesh stores its own number of vertices, and the offsets need that number. 100 quads
    // count 400; if 150 corners are stored as shorts, the colours start at 900, not 2400.
    const size_t n = m->index_buffer ? m->stored_vertices : m->vertex_count, c = coordinate_bytes(layout);
    glBindBuffer(GL_ARRAY_BUFFER, m->vbo);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, coordinate_type(layout), 0, nullptr);
    if (m->has_color) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, reinterpret_cast<const void*>(n * c));
    }
    if (m->has_normal) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, reinterpret_cast<const void*>(n * (c + (m->has_color ? 4 : 0))));
    }
    if (m->has_texcoord) {
        glClientActiveTexture(GL_TEXTURE0);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        const size_t at = n * (c + (m->has_color ? 4 : 0) + (m->has_normal ? 3 : 0));
        glTexCoordPointer(1, GL_SHORT, 0, reinterpret_cast<const void*>(at));
    }
    // The pointer calls have already recorded the buffer, so unbinding leaves these arrays intact
    // and lets later client-memory pointers work.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void unbind_arrays(const GlMesh* m) {
    if (m->has_texcoord) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (m->has_normal) glDisableClientState(GL_NORMAL_ARRAY);
    if (m->has_color) glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

} // namespace

void gl_mesh_draw(const GlMesh* m, int layout) {
    const uint32_t all[1][2] = {{0, m->vertex_count}};
    gl_mesh_draw_ranges(m, layout, all, 1);
}

void gl_mesh_draw_ranges(const GlMesh* m, int layout, const uint32_t ranges[][2], int count) {
    // Only gl_mesh_upload_parts_shared makes an index buffer, and only with buffers in use;
    // otherwise this and gl_mesh_draw_runs would pass the call back and forth forever.
    if (m->index_buffer) {
        gl_mesh_draw_runs(m, layout, ranges, count);
        return;
    }
    if (!gl_mesh_uses_buffers()) {
        // A list cannot be drawn in part, so a part that a range touches is called whole, and once
        // even if several ranges touch it. With bounds 0, 8, 8, 12 the range {8, 4} calls only
        // part 2.
        for (int p = 0; p < m->part_count; p++) {
            const uint32_t begin = m->part_first[p], end = m->part_first[p + 1];
            bool reached = false;
            for (int i = 0; i < count && !reached; i++)
                reached = ranges[i][1] > 0 && ranges[i][0] < end && ranges[i][0] + ranges[i][1] > begin;
            if (reached) glCallList(m->display_list + p);
        }
        return;
    }
    if (m->vertex_count == 0) return;
    bind_arrays(m, layout);
    for (int i = 0; i < count; i++) {
        const uint32_t first = ranges[i][0];
        // Keeps the unsigned subtraction below from wrapping. Ranges past the end are cut: of 100
        // vertices, {96, 8} draws 4.
        if (first >= m->vertex_count) continue;
        const uint32_t vertices = std::min(ranges[i][1], m->vertex_count - first);
        if (vertices > 0)
            glDrawArrays(primitive(layout), static_cast<GLint>(first), static_cast<GLsizei>(vertices));
    }
    unbind_arrays(m);
}

void gl_mesh_release(GlMesh* m) {
    // Handles go to zero, so a second release does nothing, and the mesh needs a create before its
    // next upload.
    if (gl_mesh_uses_buffers()) {
        if (m->vbo) glDeleteBuffers(1, &m->vbo);
        if (m->index_buffer) glDeleteBuffers(1, &m->index_buffer);
        m->vbo = m->index_buffer = 0;
        m->stored_vertices = 0;
    } else {
        if (m->display_list) glDeleteLists(m->display_list, m->part_count ? m->part_count : 1);
        m->display_list = 0;
    }
    m->vertex_count = m->vbo_capacity = 0;
}

namespace {

// Runs counted 4 vertices a quad, drawn as their quads' 6 indices each.
void draw_shared_runs(const GlMesh* m, int layout, const uint32_t ranges[][2], int count) {
    GLsizei indices[GL_MESH_MAX_PARTS];
    const void* offsets[GL_MESH_MAX_PARTS];
    int runs = 0;
    bind_arrays(m, layout);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m->index_buffer);
    for (int i = 0; i < count; i++) {
        // Works in whole quads: {8, 12} covers quads 2 to 4, so 18 indices from byte 48 of the
        // index buffer.
        const uint32_t first = ranges[i][0] / 4;
        // Summed in 64 bits, so a count near the uint32 limit is cut to the mesh instead of
        // wrapping.
        const uint64_t past = std::min<uint64_t>(uint64_t(ranges[i][0]) + ranges[i][1], m->vertex_count);
        const uint32_t end = static_cast<uint32_t>(past / 4);
        if (ranges[i][0] >= m->vertex_count || end <= first) continue;
        if (runs == GL_MESH_MAX_PARTS) {
            glMultiDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, offsets, runs);
            runs = 0;
        }
        indices[runs] = static_cast<GLsizei>(6 * (end - first));
        offsets[runs++] = reinterpret_cast<const void*>(size_t(first) * 6 * sizeof(uint32_t));
    }
    if (runs > 0) glMultiDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, offsets, runs);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    unbind_arrays(m);
}

} // namespace

// Gathers the clipped ranges into multi-draw calls of up to GL_MESH_MAX_PARTS runs, where
// gl_mesh_draw_ranges makes one call a range. Ranges that are empty or start past the end take no
// slot.
void gl_mesh_draw_runs(const GlMesh* m, int layout, const uint32_t ranges[][2], int count) {
    if (!gl_mesh_uses_buffers()) {
        gl_mesh_draw_ranges(m, layout, ranges, count);
        return;
    }
    if (m->vertex_count == 0) return;
    if (m->index_buffer) {
        draw_shared_runs(m, layout, ranges, count);
        return;
    }
    bind_arrays(m, layout);
    GLint first[GL_MESH_MAX_PARTS];
    GLsizei vertices[GL_MESH_MAX_PARTS];
    int runs = 0;
    for (int i = 0; i < count; i++) {
        if (ranges[i][0] >= m->vertex_count) continue;
        const uint32_t k = std::min(ranges[i][1], m->vertex_count - ranges[i][0]);
        if (k == 0) continue;
        if (runs == GL_MESH_MAX_PARTS) { // the call's arrays are full: out with them
            glMultiDrawArrays(primitive(layout), first, vertices, runs);
            runs = 0;
        }
        first[runs] = static_cast<GLint>(ranges[i][0]);
        vertices[runs++] = static_cast<GLsizei>(k);
    }
    if (runs > 0) glMultiDrawArrays(primitive(layout), first, vertices, runs);
    unbind_arrays(m);
}

namespace {

// The buffer of a textured mesh: n vertices' coordinates, colours, normals and s, one block after another.
void upload_textured_arrays(GlMesh* m, uint32_t n, const void* const arrays[4]) {
    // The order bind_arrays expects, at 6, 4, 3 and 2 bytes a vertex: with 100 vertices the blocks
    // start at 0, 600, 1000 and 1300.
    const size_t bytes[4] = {6 * size_t(n), 4 * size_t(n), 3 * size_t(n), 2 * size_t(n)};
    glBindBuffer(GL_ARRAY_BUFFER, m->vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes[0] + bytes[1] + bytes[2] + bytes[3]), nullptr,
                 GL_STATIC_DRAW);
    size_t at = 0;
    for (int k = 0; k < 4; k++) {
        if (n > 0)
            glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(at), static_cast<GLsizeiptr>(bytes[k]),
                            arrays[k]);
        at += bytes[k];
    }
    m->vbo_capacity = n;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace

void gl_mesh_upload_parts_textured(GlMesh* m, const uint32_t* part_vertices, const void* colors,
                                   const void* vertices, const void* normals, const int16_t* s) {
    // Set whatever gl_mesh_create was told, since the buffer has all four blocks and bind_arrays
    // finds them by these flags.
    m->has_texcoord = m->has_color = m->has_normal = 1;
    uint32_t n = 0;
    for (int p = 0; p < m->part_count; p++) {
        m->part_first[p] = n;
        n += part_vertices[p];
    }
    m->part_first[m->part_count] = n;
    m->vertex_count = n;
    if (!gl_mesh_uses_buffers()) {
        // Texture coordinate array calls act on the active client unit, so unit 0 is chosen before
        // enabling and pointing.
        glClientActiveTexture(GL_TEXTURE0);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        for (int p = 0; p < m->part_count; p++) {
            glNewList(m->display_list + p, GL_COMPILE);
            if (part_vertices[p] > 0) {
                glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
                glVertexPointer(3, GL_SHORT, 0, vertices);
                glNormalPointer(GL_BYTE, 0, normals);
                glTexCoordPointer(1, GL_SHORT, 0, s);
                glDrawArrays(GL_QUADS, static_cast<GLint>(m->part_first[p]),
                             static_cast<GLsizei>(part_vertices[p]));
            }
            glEndList();
        }
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        return;
    }
    const void* arrays[4] = {vertices, colors, normals, s};
    upload_textured_arrays(m, n, arrays);
}

namespace {

// A corner's place and texture coordinate, and with them its colour and
// normal; no padding, so its bytes are the key.
struct CornerKey {
    int16_t xyz[3], s;
    uint32_t color;
    int8_t normal[4]; // the fourth always 0
    bool operator==(const CornerKey& o) const { return memcmp(this, &o, sizeof *this) == 0; }
};
// 6 + 2 + 4 + 4 bytes: padding could hold stray values and make equal corners compare and hash as
// different.
static_assert(sizeof(CornerKey) == 16);
struct CornerHash {
    size_t operator()(const CornerKey& k) const {
        uint64_t h = 1469598103934665603ull;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&k);
        for (size_t i = 0; i < sizeof k; i++) h = (h ^ p[i]) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

// Leaves colour and normal at zero, which makes it a key by place; gl_mesh_share_corners fills
// them in for a full look.
CornerKey corner_key(uint32_t v, const int16_t* vertices, const int16_t* s) {
    CornerKey k{};
    memcpy(k.xyz, vertices + 3 * size_t(v), sizeof k.xyz);
    k.s = s ? s[v] : 0;
    return k;
}

} // namespace

// Finds the vertices to store: kept lists their source numbers, and indices gives six entries a
// quad into kept. A quad's fourth corner carries its colour and normal, so it is shared only with
// a fourth corner that matches in everything; the other three take any kept vertex at their place.
// Quads A B C D and B E F C of different colours, with equal s at shared corners, keep D, C, A, B,
// E, F: six instead of eight, with indices 2 3 0 3 1 0 and 3 4 1 4 5 1.
void gl_mesh_share_corners(uint32_t quads, const int16_t* vertices, const uint32_t* colors,
                           const int8_t* normals, const int16_t* s, std::vector<uint32_t>* kept,
                           std::vector<uint32_t>* indices) {
    kept->clear();
    indices->assign(6 * size_t(quads), 0);
    std::unordered_map<CornerKey, uint32_t, CornerHash> looks, places;
    looks.reserve(quads);
    places.reserve(2 * size_t(quads));
    std::vector<uint32_t> corner(4 * size_t(quads));
    auto keep = [&](uint32_t v) {
        kept->push_back(v);
        return static_cast<uint32_t>(kept->size() - 1);
    };
    // The colour corners first, so that the others find them to share.
    for (uint32_t q = 0; q < quads; q++) {
        const uint32_t d = 4 * q + 3;
        CornerKey look = corner_key(d, vertices, s);
        look.color = colors[d];
        if (normals) memcpy(look.normal, normals + 3 * size_t(d), 3);
        auto [at, added] = looks.try_emplace(look, 0);
        if (added) at->second = keep(d);
        corner[d] = at->second;
        places.try_emplace(corner_key(d, vertices, s), at->second);
    }
    for (uint32_t v = 0; v < 4 * quads; v++) {
        if (v % 4 == 3) continue;
        auto [at, added] = places.try_emplace(corner_key(v, vertices, s), 0);
        if (added) at->second = keep(v);
        corner[v] = at->second;
    }
    for (uint32_t q = 0; q < quads; q++) {
        const uint32_t* c = &corner[4 * size_t(q)];
        // Both triangles end in corner 3, because flat shading takes a triangle's colour from its
        // last vertex; the other corners may hold another quad's colour, so smooth shading would
        // show it.
        const uint32_t split[6] = {c[0], c[1], c[3], c[1], c[2], c[3]};
        std::copy(split, split + 6, indices->begin() + 6 * size_t(q));
    }
}

// Part bounds and vertex_count stay those of the unshared mesh, while stored_vertices holds what
// the buffer has. Corners are shared across part borders too, as all quads are searched together.
// Parts must hold whole quads, and on the buffer path s and normals must not be null, though
// gl_mesh_share_corners itself accepts that.
void gl_mesh_upload_parts_shared(GlMesh* m, const uint32_t* part_vertices, const void* colors,
                                 const void* vertices, const void* normals, const int16_t* s,
                                 std::vector<int16_t>* corners, std::vector<uint32_t>* quad_indices) {
    // Cleared before the early return, so after a fallback to the unshared upload the caller gets
    // them empty.
    if (corners) corners->clear();
    if (quad_indices) quad_indices->clear();
    uint32_t n = 0;
    for (int p = 0; p < m->part_count; p++) n += part_vertices[p];
    if (!gl_mesh_uses_buffers() || n == 0) {
        gl_mesh_upload_parts_textured(m, part_vertices, colors, vertices, normals, s);
        return;
    }
    m->has_texcoord = m->has_color = m->has_normal = 1;
    for (int p = 0, at = 0; p < m->part_count; at += part_vertices[p++]) m->part_first[p] = at;
    m->part_first[m->part_count] = n;
    m->vertex_count = n;
    std::vector<uint32_t> kept, indices;
    const auto* xyz = static_cast<const int16_t*>(vertices);
    const auto* rgba = static_cast<const uint32_t*>(colors);
    const auto* normal = static_cast<const int8_t*>(normals);
    gl_mesh_share_corners(n / 4, xyz, rgba, normal, s, &kept, &indices);
    const size_t k = kept.size();
    std::vector<int16_t> kept_xyz(3 * k), kept_s(k);
    std::vector<uint32_t> kept_colors(k);
    std::vector<int8_t> kept_normals(3 * k);
    // kept[i] is the source vertex of stored vertex i, so the four gathered arrays keep the
    // numbering the indices use.
    for (size_t i = 0; i < k; i++) {
        const uint32_t v = kept[i];
        std::copy_n(xyz + 3 * size_t(v), 3, &kept_xyz[3 * i]);
        std::copy_n(normal + 3 * size_t(v), 3, &kept_normals[3 * i]);
        kept_colors[i] = rgba[v];
        kept_s[i] = s[v];
    }
    const void* arrays[4] = {kept_xyz.data(), kept_colors.data(), kept_normals.data(), kept_s.data()};
    upload_textured_arrays(m, static_cast<uint32_t>(k), arrays);
    // Made once and refilled by later uploads; gl_mesh_release deletes it.
    if (!m->index_buffer) glGenBuffers(1, &m->index_buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m->index_buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
                 indices.data(), GL_STATIC_DRAW);
    // With an element buffer still bound, gl_mesh_draw_triangles would have its index pointer read
    // as an offset into it.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    m->stored_vertices = static_cast<uint32_t>(k);
    if (corners) corners->swap(kept_xyz);
    if (quad_indices) quad_indices->swap(indices);
}

void gl_mesh_draw_triangles(const GlMesh* m, int layout, const uint32_t* indices, uint32_t count) {
    // The index buffer only marks the mesh as shared here; the triangles come from the caller's
    // indices, which must number stored vertices, as quad_indices does. They lie in client memory,
    // so no element buffer may be bound.
    if (!m->index_buffer || count == 0) return;
    bind_arrays(m, layout);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT, indices);
    unbind_arrays(m);
}
