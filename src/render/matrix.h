// The three matrices of the fixed-function pipeline, kept in our own memory
// with a small stack for the model matrix, and uploaded to GL before draws.
#pragma once

#include <cglm/cglm.h>

inline constexpr int MATRIX_STACK_DEPTH = 8;

extern mat4 matrix_projection;
extern mat4 matrix_view;
extern mat4 matrix_model;

void matrix_identity(mat4 m);
void matrix_translate(mat4 m, float x, float y, float z);
void matrix_rotate(mat4 m, float degrees, float ax, float ay, float az);
void matrix_scale(mat4 m, float sx, float sy, float sz);
void matrix_scale_uniform(mat4 m, float s);
void matrix_perspective(float fovy, float aspect, float near_plane, float far_plane, mat4 m);
void matrix_ortho(float left, float right, float bottom, float top, float near_plane, float far_plane, mat4 m);
void matrix_lookat(const vec3 eye, const vec3 center, const vec3 up, mat4 m);

// Overflow and underflow are logged and otherwise ignored: the object drawn
// ends up with a wrong transform rather than the client stopping.
void matrix_push(mat4 m);
void matrix_pop(mat4 m);
int matrix_stack_size();

// Turns matrix_model so that its +x axis points along (dx, dy, dz).
void matrix_point_to(float dx, float dy, float dz);

void matrix_upload();   // GL_MODELVIEW = view x model
void matrix_upload_p(); // GL_PROJECTION = projection
