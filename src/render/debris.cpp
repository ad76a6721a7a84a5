/*
 * Keeps one GL mesh per falling body, keyed by id, with a mark and sweep: drawing a body marks its
 * entry, and the end of the pass clears the marks and frees the entries that had none.
 */
#include "render/debris.h"

#include "game/block_physics.h"
#include "render/glmesh.h"
#include "render/matrix.h"

#include <GL/glew.h>
#include <mutex>
#include <unordered_map>

namespace {

struct UploadedMesh {
    GlMesh mesh;
    bool drawn; // in this pass
};

// By body id: the bodies live in the game layer, which knows no GL.
std::unordered_map<uint32_t, UploadedMesh> uploaded;

} // namespace

void debris_draw(const FallingBody* body) {
    auto [it, added] = uploaded.try_emplace(body->id);
    UploadedMesh& m = it->second;
    if (added) {
        gl_mesh_create(&m.mesh, 0, 1);
        gl_mesh_upload(&m.mesh, body->mesh_quads * 4, MESH_FLOAT_QUADS, body->mesh_colors, body->mesh_vertices,
                       nullptr);
    }
    m.drawn = true;
    matrix_push(matrix_model);
    matrix_translate(matrix_model, body->pos[0], body->pos[1], body->pos[2]);
    matrix_rotate(matrix_model, body->rot_x, 1, 0, 0);
    matrix_rotate(matrix_model, body->rot_y, 0, 1, 0);
    matrix_upload();
    gl_mesh_draw(&m.mesh, MESH_FLOAT_QUADS);
    matrix_pop(matrix_model);
    matrix_upload();
}

void debris_draw_all() {
    {
        // Held over the whole loop, since debris_draw reads pose and mesh arrays through pointers
        // into the list.
        std::lock_guard lock(falling_bodies.mutex);
        if (falling_bodies.count > 0) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            for (int32_t i = 0; i < falling_bodies.count; i++) debris_draw(&falling_bodies.data[i]);
            glDisable(GL_BLEND);
        }
    }
    // The sweep touches only the GL copies, so it runs after the lock is gone, and also when no
    // bodies are left. erase returns the next entry, so only the kept branch advances.
    for (auto it = uploaded.begin(); it != uploaded.end();) {
        if (it->second.drawn) {
            it->second.drawn = false;
            ++it;
        } else {
            gl_mesh_release(&it->second.mesh);
            it = uploaded.erase(it);
        }
    }
}
