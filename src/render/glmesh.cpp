#include "render/glmesh.h"

#include "base/config.h"
#include "base/tesselator.h"

#include <GL/glew.h>
#include <algorithm>
#include <cstdlib>

bool gl_buffers_supported = false;

namespace {

GLenum coordinate_type(int layout) { return layout == MESH_SHORT_QUADS ? GL_SHORT : GL_FLOAT; }
size_t coordinate_bytes(int layout) { return layout == MESH_SHORT_QUADS ? 6 : 12; }
GLenum primitive(int layout) { return layout == MESH_FLOAT_POINTS ? GL_POINTS : GL_QUADS; }

} // namespace

void gl_mesh_detect_buffers() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    gl_buffers_supported = version && atoi(version) > 1;
}

bool gl_mesh_uses_buffers() { return gl_buffers_supported && !settings.force_displaylist; }

void gl_mesh_create(GlMesh* m, int has_normal, int has_color) {
    gl_mesh_create_parts(m, has_normal, has_color, 1);
}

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
    uint32_t old_capacity = m->vbo_capacity;
    uint32_t vertex_count = 0;
    for (int p = 0; p < m->part_count; p++) {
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
    const size_t n = m->vertex_count, c = coordinate_bytes(layout);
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
    if (!gl_mesh_uses_buffers()) {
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
        if (first >= m->vertex_count) continue;
        const uint32_t vertices = std::min(ranges[i][1], m->vertex_count - first);
        if (vertices > 0)
            glDrawArrays(primitive(layout), static_cast<GLint>(first), static_cast<GLsizei>(vertices));
    }
    unbind_arrays(m);
}

void gl_mesh_release(GlMesh* m) {
    if (gl_mesh_uses_buffers()) {
        if (m->vbo) glDeleteBuffers(1, &m->vbo);
        m->vbo = 0;
    } else {
        if (m->display_list) glDeleteLists(m->display_list, m->part_count ? m->part_count : 1);
        m->display_list = 0;
    }
    m->vertex_count = m->vbo_capacity = 0;
}

void gl_mesh_draw_runs(const GlMesh* m, int layout, const uint32_t ranges[][2], int count) {
    if (!gl_mesh_uses_buffers()) {
        gl_mesh_draw_ranges(m, layout, ranges, count);
        return;
    }
    if (m->vertex_count == 0) return;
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

void gl_mesh_upload_parts_textured(GlMesh* m, const uint32_t* part_vertices, const void* colors,
                                   const void* vertices, const void* normals, const int16_t* s) {
    m->has_texcoord = m->has_color = m->has_normal = 1;
    uint32_t n = 0;
    for (int p = 0; p < m->part_count; p++) {
        m->part_first[p] = n;
        n += part_vertices[p];
    }
    m->part_first[m->part_count] = n;
    m->vertex_count = n;
    if (!gl_mesh_uses_buffers()) {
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
    const size_t bytes[4] = {6 * size_t(n), 4 * size_t(n), 3 * size_t(n), 2 * size_t(n)};
    const void* arrays[4] = {vertices, colors, normals, s};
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
