// The world pass: the 3D part of every frame on a screen that shows the world.
// It applies the finished chunk meshes, sets up projection, camera, frustum and
// fog, and draws in a fixed order: chunks, particles, tracers, grenades, the
// block-damage overlay, game-mode objects, players, falling debris. Fixed-function
// GL only; main thread only.
#pragma once

#include <cglm/cglm.h>

#include <cstdint>

struct ChunkFaceLayout;

// Field of view while looking through the eyes of a player who aims the gun.
inline constexpr float ZOOM_FOV = 0.8228485f;
inline constexpr float WORLD_NEAR_PLANE = 0.1f;
// The far plane lies this far beyond render_distance.
inline constexpr float WORLD_FAR_MARGIN = 64.0f;

// What the last world pass drew.
struct WorldStats {
    int chunks_drawn; // one draw call each
    int draw_calls;   // chunks, the damage overlay and the other batches
};
extern WorldStats world_stats;

// Set while the default fog is bound on texture unit 1 (the point-sprite model
// renderer fogs its points itself then).
extern bool fog_texture_active;

// The whole pass (frame_render calls it after setting the clear colour).
void world_pass();
// Chunks, particles, tracers, grenades, the damage overlay, game-mode objects.
void world_objects_draw();
// The chunk meshes in view, nearest first, with the map repeated every 512 blocks.
void chunk_draw_visible();
// Intel and tents (capture the flag) or territories (territorial control).
void game_objects_draw();

// ---------------------------------------------------------------- pure logic

// The player whose eyes the camera looks through: the local player in first
// person, the followed one in modes 2 and 3 with follow on; -1 otherwise.
int world_eye_player();
// Vertical field of view in radians: camera_fov, or ZOOM_FOV while the eye
// player is alive, holds the gun, aims and does not sprint.
float world_fovy();
// The six frustum planes of a combined projection x view x model matrix into
// frustum_planes (camera.h), each divided by the length of its normal.
void world_frustum_update(const mat4 m);
// Eye-linear texture-coordinate planes of the default fog: s follows world z,
// t world x, both 0.5 at the camera and 0 / 1 at render distance r.
void world_fog_planes(float cam_x, float cam_z, float r, float s_plane[4], float t_plane[4]);
// Binds the fog of the current settings for the camera (the default fog's texture
// on unit 1, or the smooth fog's lights), with the view loaded; the teardown
// puts the state back.
void world_fog_setup();
void world_fog_teardown();
// The grey level of fog_texture at a horizontal distance from the camera is
// the fog fraction min(1, distance / render_distance).

// A game-mode object: the intel or a tent (base or territory), one block
// above the map-frame point it was sent at, in the world frame.
enum WorldObjectModel { WORLD_OBJECT_INTEL = 0, WORLD_OBJECT_TENT = 1 };
struct WorldObject {
    int model;
    float pos[3];
    int color_index; // team 0 or 1; 2 for a neutral territory
};
inline constexpr int WORLD_MAX_OBJECTS = 16;
// The objects the current game mode shows: capture the flag, each intel not
// being carried, then each base that was sent; territorial control, every territory.
int world_game_objects(WorldObject* out);

// One chunk drawn by chunk_draw_visible: grid chunk (cx, cz) shifted by
// 512 ox, 512 oz blocks (-1, 0 or 1) to repeat the map past its edges.
struct ChunkCell {
    int cx, cz;
    int ox, oz;
};
inline constexpr int WORLD_MAX_CELLS = 80 * 80;
// The cells within render_distance of the camera whose culling box (8 blocks
// around the centre, max_height(cx, cz) high) meets the frustum, sorted by the
// squared horizontal distance from the camera to the grid chunk's own centre,
// nearest first. Writes at most max_cells; returns the count written.
int world_visible_cells(float cam_x, float cam_z, float render_distance, int (*max_height)(int cx, int cz),
                        ChunkCell* out, int max_cells);
// The heights at which a 16 x 16 column of the world from (x0, z0) can meet
// the frustum (frustum_planes): a horizontal slice of it at another height
// has all four corners outside one plane. Empty when low > high.
struct WorldHeightSpan {
    float low, high;
};
WorldHeightSpan world_column_span(float x0, float z0);
// Of a chunk mesh's vertex runs, the parts that can lie within the span:
// tops and bottoms by their planes (half a block to spare), the side groups
// whole when the span meets heights 0 .. max_height. Writes at most
// CHUNK_FACES runs to out; returns how many.
int world_clip_runs(const ChunkFaceLayout* layout, int max_height, WorldHeightSpan span, const uint32_t in[][2],
                    int count, uint32_t out[][2]);
// The scan covers cx' and cz' from -n to 31 + n with this n.
int world_scan_margin(float render_distance);
