/*
 * Draws one frame of the 3D world. world_pass clears the buffers, loads projection and view,
 * derives the frustum planes, and then draws chunks, effects, block damage, game objects, players
 * and debris between fog setup and teardown. Chunks are narrowed in steps: cells near enough and
 * inside the frustum, then the quads that can face the eye, then the heights where the chunk's
 * column meets the frustum. world_column_span reads the planes that world_frustum_update last
 * stored, so the update has to come first in a frame. The map repeats once past each edge, by
 * drawing the same chunk meshes again shifted by 512.
 */
#include "render/world.h"

#include "base/config.h"
#include "base/tesselator.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "render/chunk.h"
#include "render/debris.h"
#include "render/glmesh.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/player_render.h"
#include "render/texture.h"
#include "world/map.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

// True only between world_fog_setup and world_fog_teardown, and only when the fog comes from the
// texture on unit 1.
bool fog_texture_active = false;
// Counts for the current frame; world_pass zeroes them before anything is drawn.
WorldStats world_stats;

namespace {

constexpr float PI = 3.14159265358979f;
// Half the diagonal of a chunk: a chunk whose centre is this much beyond the
// render distance may still have a corner inside it.
constexpr float CHUNK_HALF_DIAGONAL = 22.624f;
// The last component 0 makes this a direction rather than a point, so the light falls the same way
// everywhere.
constexpr float LIGHT0_POSITION[4] = {0.0f, -1.0f, 1.0f, 0.0f};
constexpr float SMOOTH_FOG_DENSITY = 0.015f;
constexpr float SMOOTH_FOG_CUTOFF = 14.630445f; // degrees
// This and the diffuse value below are GL's initial values, which world_fog_teardown puts back
// after the smooth fog has replaced them.
constexpr float DEFAULT_LIGHT_MODEL_AMBIENT[4] = {0.2f, 0.2f, 0.2f, 1.0f};
constexpr float DEFAULT_MATERIAL_DIFFUSE[4] = {0.8f, 0.8f, 0.8f, 1.0f};
constexpr float NO_LIGHT[4] = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr float FULL_LIGHT[4] = {1.0f, 1.0f, 1.0f, 1.0f};

Tesselator damage_overlay; // float quads, refilled every frame
bool damage_overlay_created = false;

// Squared distance, height ignored; callers compare it with a squared reach or with each other, so
// no root is needed.
float horizontal_d2(float ax, float az, float bx, float bz) {
    float dx = ax - bx, dz = az - bz;
    return dx * dx + dz * dz;
}

// Plain function handed to world_visible_cells as a pointer, which keeps that function independent
// of the chunk grid.
int grid_max_height(int cx, int cz) { return chunk_at(cx, cz)->max_height; }

void fog_color4(float out[4]) {
    out[0] = gamestate.fog_color[0];
    out[1] = gamestate.fog_color[1];
    out[2] = gamestate.fog_color[2];
    out[3] = 1.0f;
}

} // namespace

// Must run while the GL's modelview matrix is the view alone, and be paired with
// world_fog_teardown. The teardown reads settings.smooth_fog again to know which state to undo, so
// the setting must not change between the two.
void world_fog_setup() {
    float fog[4];
    fog_color4(fog);
    const float r = settings.render_distance;
    if (!settings.smooth_fog) {
        float s_plane[4], t_plane[4];
        world_fog_planes(camera.x, camera.z, r, s_plane, t_plane);
        glActiveTexture(GL_TEXTURE1);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, fog_texture.texture_id);
        // GL_BLEND mixes by the texel: result = colour x (1 - texel) + fog x texel. The black
        // centre of the ramp leaves a surface as it is and the white rim turns it wholly into fog.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, fog);
        // Beyond the render distance the coordinates leave 0..1; clamping holds them on the white
        // edge, where repeating would start a second clear circle.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Eye planes are taken through the modelview matrix loaded now (the
        // view alone), so they stay fixed in world space.
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
        glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        // Later texture calls expect unit 0 to be the active one; the fog stays enabled on unit 1
        // meanwhile.
        glActiveTexture(GL_TEXTURE0);
        fog_texture_active = true;
        return;
    }
    // Smooth fog, for drivers without the fog texture: the surfaces glow in
    // the fog colour (emission), and a spot light straight down from high
    // above the camera brings back their own colour and takes the glow away
    // near the camera, fading with the angle, that is with the horizontal
    // distance: fog + spot x (colour - fog).
    matrix_push(matrix_model);
    // GL transforms a light's position and spot direction by the modelview matrix at the moment
    // they are set. An identity model is uploaded for that, and the pop then restores only the
    // model matrix on our side; GL keeps the view alone until the next upload.
    matrix_identity(matrix_model);
    matrix_upload();
    matrix_pop(matrix_model);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT1);
    glEnable(GL_COLOR_MATERIAL);
    // The vertex colour feeds the ambient material only, so the light's ambient term yields spot x
    // colour, while the diffuse material stays white for the negative fog term.
    glColorMaterial(GL_FRONT, GL_AMBIENT);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, NO_LIGHT);
    glMaterialfv(GL_FRONT, GL_EMISSION, fog);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, FULL_LIGHT);
    // The height comes to 4 r. With r = 128 the light is at 512, and the 14.63 degree cone has a
    // radius of about 134 at height 0, just past the render distance.
    const float position[4] = {camera.x, 64.0f * r * 0.0625f, camera.z, 1.0f};
    const float direction[3] = {0.0f, -1.0f, 0.0f};
    const float ambient[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // A negative light subtracts: spot x fog is taken off the emission where the spot reaches.
    const float diffuse[4] = {-fog[0], -fog[1], -fog[2], 1.0f};
    glLightfv(GL_LIGHT1, GL_POSITION, position);
    glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
    glLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
    glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, SMOOTH_FOG_CUTOFF);
    // The spot factor is the cosine of the angle to the power 128: 1 right below the light and
    // about 0.015 at the cutoff, so the cone's edge hardly shows.
    glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 128.0f);
    // One upward normal for the surfaces that set none, so the diffuse term does not depend on
    // which way a face points.
    glNormal3f(0.0f, 1.0f, 0.0f);
}

void world_fog_teardown() {
    if (!settings.smooth_fog) {
        glActiveTexture(GL_TEXTURE1);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glBindTexture(GL_TEXTURE_2D, 0);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0);
    } else {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, DEFAULT_LIGHT_MODEL_AMBIENT);
        glMaterialfv(GL_FRONT, GL_EMISSION, NO_LIGHT);
        glMaterialfv(GL_FRONT, GL_DIFFUSE, DEFAULT_MATERIAL_DIFFUSE);
        // Switched on by world_objects_draw after the chunks, not by world_fog_setup.
        glDisable(GL_FOG);
    }
    fog_texture_active = false;
}

namespace {

// Callback of block_damage_walk; user is the tesselator to fill. Alpha goes into the top byte, so
// it has to lie in 0..255.
void damage_emit(int x, int y, int z, int alpha, void* user) {
    auto* t = static_cast<Tesselator*>(user);
    tesselator_set_color(t, static_cast<uint32_t>(alpha) << 24); // black
    for (int face = 0; face < 6; face++)
        tesselator_add_cube_face(t, face, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 1.0f);
}

void block_damage_draw(Tesselator* t, float now) { block_damage_walk(now, damage_emit, t); }

// Darkens damaged blocks by blending black cubes over faces already in the depth buffer, so it has
// to follow the chunks. The depth function and polygon offset are put back at the end for the
// draws that come after.
void damage_overlay_draw() {
    if (!damage_overlay_created) {
        tesselator_create(&damage_overlay, 0, TESSELATOR_FLOAT);
        damage_overlay_created = true;
    }
    if (settings.greedy_meshing) {
        // Merged faces do not share the overlay's vertices: pull it forward instead.
        glEnable(GL_POLYGON_OFFSET_FILL);
        // Factor 0 and units -100 give a constant shift towards the eye, whatever the slope of the
        // face.
        glPolygonOffset(0.0f, -100.0f);
    } else {
        // The overlay's faces have the same corners as the unmerged block faces and so the same
        // depths; only pixels of the visible surface pass.
        glDepthFunc(GL_EQUAL);
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    tesselator_clear(&damage_overlay);
    block_damage_draw(&damage_overlay, gamestate_clock());
    if (damage_overlay.quad_count > 0) {
        tesselator_draw(&damage_overlay);
        world_stats.draw_calls++;
    }
    glDisable(GL_BLEND);
    if (settings.greedy_meshing) {
        glPolygonOffset(0.0f, 0.0f);
        glDisable(GL_POLYGON_OFFSET_FILL);
    } else {
        glDepthFunc(GL_LEQUAL);
    }
}

bool camera_in_block() {
    // NaN or infinity must be caught before the conversions to int below, which are undefined for
    // them.
    if (!std::isfinite(camera.x) || !std::isfinite(camera.y) || !std::isfinite(camera.z)) return false;
    float x = std::floor(camera.x), y = std::floor(camera.y), z = std::floor(camera.z);
    if (x < 0 || x >= MAP_SIZE_X || z < 0 || z >= MAP_SIZE_Z || y < 0 || y >= MAP_SIZE_Y) return false;
    // Map heights count downward from the top: a camera at y = 0.5 is in layer MAP_SIZE_Y - 1, the
    // lowest.
    return map_is_solid(static_cast<int>(x), static_cast<int>(z), MAP_SIZE_Y - 1 - static_cast<int>(y));
}

} // namespace

// ---------------------------------------------------------------- pure logic

int world_eye_player() {
    if (camera.mode == CAMERA_FIRST_PERSON) return gamestate.local_player_id;
    if ((camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_FOLLOW) && camera_follow)
        return camera_follow_id & 0xFF;
    return -1;
}

// Vertical field of view in radians. The zoom applies when the watched player is alive, holds the
// gun and presses the secondary button without sprinting, so following a zoomed player zooms too.
float world_fovy() {
    int id = world_eye_player();
    if (id >= 0) {
        const Player& p = players[id];
        if (p.alive && p.held_tool == TOOL_GUN && (p.input_buttons & BUTTON_SECONDARY) && !(p.input_keys & INPUT_SPRINT))
            return ZOOM_FOV;
    }
    return settings.camera_fov * PI / 180.0f;
}

// Each plane is the matrix's last row plus or minus one of the others, in the order right, left,
// bottom, top, far, near. A point is inside when a x + b y + c z + d is positive for all six.
// Planes come out in the space the matrix maps from, which is world space for the identity model
// used by world_pass.
void world_frustum_update(const mat4 m) {
    // Row i of the column-major matrix is (m[0][i], m[1][i], m[2][i], m[3][i]).
    auto row = [&](int i, int k) { return m[k][i]; };
    const int rows[6] = {0, 0, 1, 1, 2, 2};
    const float signs[6] = {-1, 1, 1, -1, -1, 1};
    for (int p = 0; p < 6; p++) {
        float* plane = frustum_planes[p];
        for (int k = 0; k < 4; k++) plane[k] = row(3, k) + signs[p] * row(rows[p], k);
        float len = sqrtf(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        if (len > 0)
            for (int k = 0; k < 4; k++) plane[k] /= len;
    }
}

// Gives s = 0.5 + 0.5 (z - cam_z) / r and t likewise from x. With r = 128 and cam_z = 256, s_plane
// is (0, 0, 0.00390625, -0.5): z = 256 gives 0.5, the ramp's centre, and z = 384 gives 1, its
// edge. r must not be 0.
void world_fog_planes(float cam_x, float cam_z, float r, float s_plane[4], float t_plane[4]) {
    s_plane[0] = 0.0f;
    s_plane[1] = 0.0f;
    s_plane[2] = 0.5f / r;
    s_plane[3] = 0.5f - 0.5f * cam_z / r;
    t_plane[0] = 0.5f / r;
    t_plane[1] = 0.0f;
    t_plane[2] = 0.0f;
    t_plane[3] = 0.5f - 0.5f * cam_x / r;
}

// Chunks to scan past each map edge. For 128 the sum is 9.9375, cut to 9: from a camera on the
// edge, the ninth chunk's centre is 136 away, within the reach of 150.6, and the tenth's is 152,
// outside it.
int world_scan_margin(float render_distance) {
    if (!(render_distance > 0)) return 1;
    // The wrap offsets repeat the map once on each side, no further.
    float n = (render_distance + 15.0f) / 16.0f + 1.0f;
    return std::min(static_cast<int>(n), CHUNKS_PER_SIDE);
}

// Range of heights at which the chunk square at (x0, z0) can touch the frustum. Planes are taken
// one at a time, so the range may be too wide but never too narrow; low above high means nothing
// is visible. A plane with b = 0.5 and most = -10, for example, raises low to 20.
WorldHeightSpan world_column_span(float x0, float z0) {
    WorldHeightSpan span{-INFINITY, INFINITY};
    const float xs[2] = {x0, x0 + CHUNK_SIZE}, zs[2] = {z0, z0 + CHUNK_SIZE};
    for (const float* p : frustum_planes) {
        // The most of a x + c z over the square's corners: any height at
        // which b y + d + that is not positive has the whole slice outside.
        const float most = std::max({p[0] * xs[0] + p[2] * zs[0], p[0] * xs[1] + p[2] * zs[0],
                                     p[0] * xs[0] + p[2] * zs[1], p[0] * xs[1] + p[2] * zs[1]}) +
                           p[3];
        if (p[1] > 0)
            span.low = std::max(span.low, -most / p[1]);
        else if (p[1] < 0)
            span.high = std::min(span.high, most / -p[1]);
        else if (!(most > 0))
            return {INFINITY, -INFINITY};
    }
    return span;
}

// Cuts the facing vertex runs down to the heights in span and returns the number of runs written
// to out. Sides are kept or dropped together; tops and bottoms lie in the mesh from the highest
// plane down, so a height range is one contiguous window in each. Vertices are counted four to a
// quad.
int world_clip_runs(const ChunkFaceLayout* layout, int max_height, WorldHeightSpan span, const uint32_t in[][2],
                    int count, uint32_t out[][2]) {
    uint32_t start[CHUNK_FACES + 1] = {};
    for (int f = 0; f < CHUNK_FACES; f++) start[f + 1] = start[f] + 4 * layout->face_quads[f];
    // Planes k with low - 0.5 <= k <= high + 0.5: half a block to spare.
    const int low = static_cast<int>(std::ceil(std::clamp(span.low - 0.5f, 0.0f, float(CHUNK_PLANES))));
    // Clamping comes before the conversion because the span may be infinite. An out-of-range span
    // ends as low = CHUNK_PLANES or high = -1, which skips the table lookups below.
    const int high = static_cast<int>(std::floor(std::clamp(span.high + 0.5f, -1.0f, float(CHUNK_PLANES - 1))));
    uint32_t keep[3][2] = {}; // sides, tops, bottoms: vertex windows
    if (low <= high) {
        if (span.low <= max_height + 0.5f && span.high >= -0.5f) keep[0][1] = start[CHUNK_FACE_TOP];
        // For planes 10 to 20 the window starts after the tops over 20 and ends after those over
        // 9. Plane 0 has no entry below it, so all tops count.
        const uint32_t tops_below_low = low == 0 ? layout->face_quads[CHUNK_FACE_TOP] : layout->tops_over[low - 1];
        keep[1][0] = start[CHUNK_FACE_TOP] + 4 * layout->tops_over[high];
        keep[1][1] = start[CHUNK_FACE_TOP] + 4 * tops_below_low;
        const uint32_t bottoms_above_high = high + 1 >= CHUNK_PLANES ? 0 : layout->bottoms_from[high + 1];
        keep[2][0] = start[CHUNK_FACE_BOTTOM] + 4 * bottoms_above_high;
        keep[2][1] = start[CHUNK_FACE_BOTTOM] + 4 * layout->bottoms_from[low];
    }
    int n = 0;
    for (int i = 0; i < count; i++)
        for (const auto& w : keep) {
            const uint32_t first = std::max(in[i][0], w[0]), end = std::min(in[i][0] + in[i][1], w[1]);
            if (end <= first) continue;
            // A piece that starts where the last one ended extends it, saving a draw range:
            // vertices 0..399 and then 400..479 become one run of 480.
            if (n > 0 && out[n - 1][0] + out[n - 1][1] == first) {
                out[n - 1][1] += end - first;
            } else if (n < CHUNK_FACES) {
                out[n][0] = first;
                out[n][1] = end - first;
                n++;
            }
        }
    return n;
}

// Fills out with the visible chunk cells, sorted by distance, and returns their number. When more
// than max_cells qualify, the cut comes after the sort and drops the end of the list.
int world_visible_cells(float cam_x, float cam_z, float render_distance, int (*max_height)(int cx, int cz),
                        ChunkCell* out, int max_cells) {
    struct Kept {
        ChunkCell cell;
        float d2;
    };
    // Large enough for the widest scan, as the margin is at most CHUNKS_PER_SIDE on each side.
    // Being static, it is shared between calls, which therefore must not overlap.
    static Kept kept[(CHUNKS_PER_SIDE * 3) * (CHUNKS_PER_SIDE * 3)];
    const int n = world_scan_margin(render_distance);
    const float reach = render_distance + CHUNK_HALF_DIAGONAL;
    int count = 0;
    for (int czs = -n; czs < CHUNKS_PER_SIDE + n; czs++) {
        for (int cxs = -n; cxs < CHUNKS_PER_SIDE + n; cxs++) {
            float centre_x = 16.0f * cxs + 8.0f, centre_z = 16.0f * czs + 8.0f;
            // Written as a negated <= so that a NaN camera position rejects every cell.
            if (!(horizontal_d2(centre_x, centre_z, cam_x, cam_z) <= reach * reach)) continue;
            // The second remainder is for negative numbers, which % leaves negative: -1 becomes
            // CHUNKS_PER_SIDE - 1.
            int cx = (cxs % CHUNKS_PER_SIDE + CHUNKS_PER_SIDE) % CHUNKS_PER_SIDE;
            int cz = (czs % CHUNKS_PER_SIDE + CHUNKS_PER_SIDE) % CHUNKS_PER_SIDE;
            if (!box_in_frustum(centre_x, 0.0f, centre_z, 8.0f, static_cast<float>(max_height(cx, cz)))) continue;
            ChunkCell cell{cx, cz, cxs < 0 ? -1 : (cxs >= CHUNKS_PER_SIDE ? 1 : 0),
                           czs < 0 ? -1 : (czs >= CHUNKS_PER_SIDE ? 1 : 0)};
            // Ordered by the grid chunk's own centre, whatever copy of it this is.
            kept[count++] = {cell, horizontal_d2(16.0f * cx + 8.0f, 16.0f * cz + 8.0f, cam_x, cam_z)};
        }
    }
    std::stable_sort(kept, kept + count, [](const Kept& a, const Kept& b) { return a.d2 < b.d2; });
    count = std::min(count, max_cells);
    for (int i = 0; i < count; i++) out[i] = kept[i].cell;
    return count;
}

// ----------------------------------------------------------------- GL side

void chunk_draw_visible() {
    static ChunkCell cells[WORLD_MAX_CELLS];
    int count = world_visible_cells(camera.x, camera.z, settings.render_distance, grid_max_height, cells,
                                    WORLD_MAX_CELLS);
    // The eye in world space, wherever the camera mode puts it: only the
    // quads that can face it are drawn, and of those only the ones at heights
    // where the chunk's column meets the frustum.
    mat4 view_inverse;
    glm_mat4_inv(matrix_view, view_inverse);
    // The view matrix takes the eye to the origin, so the last column of its inverse is the eye's
    // position.
    const float eye_x = view_inverse[3][0], eye_y = view_inverse[3][1], eye_z = view_inverse[3][2];
    for (int i = 0; i < count; i++) {
        Chunk* chunk = chunk_at(cells[i].cx, cells[i].cz);
        if (!chunk->created) continue;
        const float shift_x = 512.0f * cells[i].ox, shift_z = 512.0f * cells[i].oz;
        uint32_t facing[CHUNK_FACES][2], ranges[CHUNK_FACES][2];
        const int facing_runs = chunk_draw_ranges(&chunk->faces, cells[i].cx, cells[i].cz, shift_x, shift_z, eye_x,
                                                  eye_y, eye_z, facing);
        const WorldHeightSpan span = world_column_span(static_cast<float>(CHUNK_SIZE * cells[i].cx) + shift_x,
                                                       static_cast<float>(CHUNK_SIZE * cells[i].cz) + shift_z);
        const int runs = world_clip_runs(&chunk->faces, chunk->max_height, span, facing, facing_runs, ranges);
        if (runs == 0) continue;
        matrix_push(matrix_model);
        // Only the wrap shift is applied, 0 for the map itself, since the mesh vertices already
        // hold map positions.
        matrix_translate(matrix_model, shift_x, 0.0f, shift_z);
        matrix_upload();
        gl_mesh_draw_ranges(&chunk->mesh, MESH_SHORT_QUADS, ranges, runs);
        matrix_pop(matrix_model);
        world_stats.chunks_drawn++;
        world_stats.draw_calls++;
    }
}

// Lists the tents and intel to draw and returns their number; out needs room for four in CTF and
// TERRITORY_MAX in TC. Other modes give 0.
int world_game_objects(WorldObject* out) {
    int count = 0;
    auto add = [&](int model, float mx, float my, float mz, int color_index) {
        // Game coordinates have z pointing down, world coordinates y up: (100, 200, 40) becomes
        // (100, 24, 200).
        out[count++] = WorldObject{model, {mx, 64.0f - mz, my}, color_index};
    };
    if (gamestate.game_mode == GAME_MODE_CTF) {
        for (int team = 0; team < 2; team++) {
            if (gamestate.intel_flags & (1 << team)) continue; // carried: drawn with its carrier
            const IntelState& intel = gamestate.intel[team];
            add(WORLD_OBJECT_INTEL, intel.x, intel.y, intel.z, team);
        }
        for (int team = 0; team < 2; team++) {
            const float* base = gamestate.base[team];
            if (base[0] <= 0 && base[1] <= 0) continue; // no base sent
            add(WORLD_OBJECT_TENT, base[0], base[1], base[2], team);
        }
    } else if (gamestate.game_mode == GAME_MODE_TC) {
        int territories = std::min<int>(gamestate.territory_count, TERRITORY_MAX);
        for (int i = 0; i < territories; i++) {
            const Territory& t = gamestate.territory[i];
            // Team values above 2 share colour index 2.
            add(WORLD_OBJECT_TENT, t.x, t.y, t.z, std::min<int>(t.team, 2));
        }
    }
    return count;
}

void game_objects_draw() {
    WorldObject objects[WORLD_MAX_OBJECTS];
    int count = world_game_objects(objects);
    for (int i = 0; i < count; i++) {
        const WorldObject& o = objects[i];
        matrix_push(matrix_model);
        matrix_translate(matrix_model, o.pos[0], o.pos[1], o.pos[2]);
        model_light_at(static_cast<int>(o.pos[0]), static_cast<int>(o.pos[1]), static_cast<int>(o.pos[2]));
        matrix_upload();
        kv6_render(&kv6_models[o.model == WORLD_OBJECT_INTEL ? KV6_INTEL : KV6_TENT], o.color_index);
        matrix_pop(matrix_model);
    }
}

void world_objects_draw() {
    glShadeModel(settings.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_upload();
    chunk_draw_visible();

    if (settings.smooth_fog) {
        float fog[4];
        fog_color4(fog);
        glFogi(GL_FOG_MODE, GL_EXP2);
        glFogf(GL_FOG_DENSITY, SMOOTH_FOG_DENSITY);
        glFogfv(GL_FOG_COLOR, fog);
        // Enabled only now because the chunks just drawn got their fog from the spot light.
        glEnable(GL_FOG);
    }

    glShadeModel(GL_FLAT);
    const float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, half);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, half);
    matrix_upload();
    effects_draw();

    // The overlay's vertices are world positions, so no model transform may be left over from
    // earlier draws.
    matrix_identity(matrix_model);
    matrix_upload();
    damage_overlay_draw();

    matrix_upload();
    game_objects_draw();
}

// Needs the GL context. The steps depend on each other: finished chunk meshes are uploaded before
// drawing, and the view is loaded before the light and the fog, which GL fixes through it.
void world_pass() {
    world_stats = {};
    glEnable(GL_DEPTH_TEST);
    glDepthRange(0.0, 1.0);
    if (queue_count(&chunk_result_queue) > 0) chunk_upload_results();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    matrix_identity(matrix_projection);
    // At least 1 for the height, so a window without any does not divide by zero.
    matrix_perspective(world_fovy(), static_cast<float>(settings.xres) / std::max(settings.yres, 1), WORLD_NEAR_PLANE,
                       settings.render_distance + WORLD_FAR_MARGIN, matrix_projection);
    matrix_upload_p();

    camera_view(matrix_view);
    matrix_identity(matrix_model);
    matrix_upload();
    glLightfv(GL_LIGHT0, GL_POSITION, LIGHT0_POSITION);

    mat4 pv, pvm;
    glm_mat4_mul(matrix_projection, matrix_view, pv);
    glm_mat4_mul(pv, matrix_model, pvm);
    world_frustum_update(pvm);

    // Leaves a cleared screen while the map loads; fog is not set up yet, so there is nothing to
    // tear down.
    if (gamestate.map_loading) return;

    world_fog_setup();
    world_objects_draw();
    players_render(players_draw_local);
    debris_draw_all();

    // With the eye inside a solid block the picture is wiped to the clear colour, so the world
    // cannot be seen from within.
    if (camera_in_block()) glClear(GL_COLOR_BUFFER_BIT);
    world_fog_teardown();
}
