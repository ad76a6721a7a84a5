/*
 * Keeps the projection, view and model matrices in client memory and edits them through cglm.
 * Drawing sees a change only after matrix_upload or matrix_upload_p has copied it to GL.
 * Translate, rotate and scale multiply on the right, so the last one called acts first on a
 * vertex. One stack serves whichever matrix is passed in, so pushes and pops must nest in reverse
 * order.
 */
#include "render/matrix.h"

#include "base/log.h"

#include <GL/glew.h>
#include <cmath>
#include <cstring>

mat4 matrix_projection = GLM_MAT4_IDENTITY_INIT;
mat4 matrix_view = GLM_MAT4_IDENTITY_INIT;
mat4 matrix_model = GLM_MAT4_IDENTITY_INIT;

namespace {
mat4 stack[MATRIX_STACK_DEPTH];
int stack_size = 0;
} // namespace

void matrix_identity(mat4 m) { glm_mat4_identity(m); }

void matrix_translate(mat4 m, float x, float y, float z) {
    vec3 v = {x, y, z};
    glm_translate(m, v);
}

void matrix_rotate(mat4 m, float degrees, float ax, float ay, float az) {
    vec3 axis = {ax, ay, az}; // cglm normalises the axis; a zero axis stays zero
    glm_rotate(m, degrees / 180.0f * static_cast<float>(M_PI), axis);
}

void matrix_scale(mat4 m, float sx, float sy, float sz) {
    vec3 v = {sx, sy, sz};
    glm_scale(m, v);
}

void matrix_scale_uniform(mat4 m, float s) { glm_scale_uni(m, s); }

void matrix_perspective(float fovy, float aspect, float near_plane, float far_plane, mat4 m) {
    glm_perspective(fovy, aspect, near_plane, far_plane, m);
}

void matrix_ortho(float left, float right, float bottom, float top, float near_plane, float far_plane, mat4 m) {
    glm_ortho(left, right, bottom, top, near_plane, far_plane, m);
}

void matrix_lookat(const vec3 eye, const vec3 center, const vec3 up, mat4 m) {
    glm_lookat(const_cast<float*>(eye), const_cast<float*>(center), const_cast<float*>(up), m);
}

void matrix_push(mat4 m) {
    if (stack_size >= MATRIX_STACK_DEPTH) {
        log_fatal("Matrix stack overflow!");
        return;
    }
    // The slot is taken first and the count raised after, so stack_size is both the number of
    // saved matrices and the next free index; matrix_pop lowers it before reading.
    glm_mat4_copy(m, stack[stack_size++]);
}

void matrix_pop(mat4 m) {
    if (stack_size <= 0) {
        log_fatal("Matrix stack underflow!");
        return;
    }
    glm_mat4_copy(stack[--stack_size], m);
}

int matrix_stack_size() { return stack_size; }

void matrix_point_to(float dx, float dy, float dz) {
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (length > 0) {
        dx /= length;
        dy /= length;
        dz /= length;
    }
    // Yaw first, then pitch about the turned z axis. For (0, 0, 1) atan2 gives 90, and -90 degrees
    // about y carries +x onto +z. A zero vector skips the division above and turns nothing.
    matrix_rotate(matrix_model, -std::atan2(dz, dx) / static_cast<float>(M_PI) * 180.0f, 0, 1, 0);
    if (dy != 0) matrix_rotate(matrix_model, std::asin(dy) / static_cast<float>(M_PI) * 180.0f, 0, 0, 1);
}

void matrix_upload() {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(&matrix_view[0][0]);
    glMultMatrixf(&matrix_model[0][0]);
}

void matrix_upload_p() {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(&matrix_projection[0][0]);
}
