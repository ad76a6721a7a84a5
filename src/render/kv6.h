// KV6 voxel models: every movable thing in the world (bodies, tools, intel,
// tents, tracers, casings, grenades). Files are read once at start-up; a
// model's GL meshes are built on its first draw, as lit, shaded quads (cube
// mode, faces of one colour merged with greedy_meshing) or as one point per
// voxel (voxlap_models), and built again after kv6_release. Voxels of colour
// 0 are team voxels, drawn in the team colour each draw call names.
#pragma once

#include "render/glmesh.h"

#include <cglm/cglm.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct Tesselator;

// One voxel: h grows upward (size_z - z - 1); colour is red << 16 | green << 8
// | blue with the normal index in the top byte.
struct Kv6Voxel {
    uint16_t x, y;
    int16_t h;
    uint8_t visibility; // KV6_FACE_* bits of the exposed faces
    uint32_t color;
};
static_assert(sizeof(Kv6Voxel) == 12);

enum Kv6Face : uint8_t {
    KV6_FACE_NEG_X = 1,
    KV6_FACE_POS_X = 2,
    KV6_FACE_NEG_Y = 4, // the -z side in the drawing frame
    KV6_FACE_POS_Y = 8, // the +z side
    KV6_FACE_TOP = 16,  // -z in the file, whose z points down
    KV6_FACE_BOTTOM = 32,
};

// Cube meshes keep their quads by the way they face, one GlMesh part per
// direction (top, bottom, -y, +y, -x and +x sides, the order they are built
// in), and within a direction by the plane they lie in, lowest first: the
// quads of a direction that can face an eye then form one run of vertices.
inline constexpr int KV6_DIRECTIONS = 6;
struct Kv6Plane {
    uint8_t direction; // in the order above
    int16_t at;        // the plane's coordinate along the direction's axis, in voxels
    uint32_t first;    // its first vertex; its quads end where the next plane's begin
};

struct Kv6Model {
    uint16_t size_x, size_y, size_z;
    float pivot_x, pivot_y;
    float pivot_height; // size_z less the file's z pivot: measured upward
    uint8_t has_meshes;
    uint8_t tint_with_block; // drawn in tint instead of the voxel colours
    GlMesh mesh;             // voxels with their own colour
    GlMesh team_mesh;        // team voxels
    Kv6Voxel* voxels;        // by x, then y, then h from the top down
    uint32_t voxel_count;    // 0: failed to load or too large; draws nothing
    float scale;             // world units per voxel
    float tint[3];           // r, g, b in 0..1, set before drawing a tint_with_block model
    std::vector<Kv6Plane> planes, team_planes; // of the cube meshes (kv6_sort_faces)
    std::vector<int16_t> corners;              // a mesh of shared corners: their coordinates, 3 each
    std::vector<uint32_t> corner_indices;      // and its 6 indices a quad, into them
};

// The models in the order of MODEL_ASSETS (base/assets.h).
enum Kv6ModelId {
    KV6_PLAYER_DEAD,
    KV6_PLAYER_HEAD,
    KV6_PLAYER_TORSO,
    KV6_PLAYER_TORSO_CROUCHED,
    KV6_PLAYER_ARMS,
    KV6_PLAYER_LEG,
    KV6_PLAYER_LEG_CROUCHED,
    KV6_INTEL,
    KV6_TENT,
    KV6_RIFLE,
    KV6_SMG,
    KV6_SHOTGUN,
    KV6_SPADE,
    KV6_BLOCK,
    KV6_GRENADE,
    KV6_RIFLE_TRACER,
    KV6_SMG_TRACER,
    KV6_SHOTGUN_TRACER,
    KV6_RIFLE_CASING,
    KV6_SMG_CASING,
    KV6_SHOTGUN_CASING,
    KV6_MODEL_COUNT
};
extern Kv6Model kv6_models[KV6_MODEL_COUNT];

// A team voxel's colour is the team colour times this.
inline constexpr float TEAM_SHADE = 0.75f;
// Larger sides are refused as corrupt: no model comes near it, and every
// coordinate of a mesh fits an int16 with room to spare.
inline constexpr uint32_t KV6_MAX_SIDE = 1024;

// The 256 unit normals by index (z pointing down, as in the file).
extern const float (&KV6_NORMALS)[256][3];
// A normal in the signed-byte form GL is given: (128 nx, -128 nz, 128 ny).
void kv6_normal_bytes(uint8_t index, int8_t out[3]);

// Fills model from a file's bytes: false, with one ERROR line naming path and
// an empty model, for data that is not a whole, consistent KV6 file.
bool kv6_parse(Kv6Model* model, const uint8_t* data, size_t length, const char* path, float scale);
// kv6_parse of the file at path (which must exist: a missing asset ends the program).
void kv6_load(Kv6Model* model, const char* path, float scale);
// Empties the model (ERROR "Model dimensions too large") when its largest
// side exceeds limit world units.
void kv6_check_size(Kv6Model* model, float limit);
// Start-up: the 21 models of MODEL_ASSETS, their size limits, the block tint.
void kv6_load_all();
// The voxels' memory, for tests and tools that load models of their own.
void kv6_free(Kv6Model* model);

// Cube-mode geometry into two int16 Tesselators with normals (created by the
// caller): shaded quads of the coloured voxels and of the team voxels.
void kv6_build_cubes(const Kv6Model* model, bool greedy, Tesselator* colored, Tesselator* team);
// Joins coplanar quads of one direction, colour and normal into larger
// rectangles covering the same cells (the picture stays the same, with fewer
// triangles to set up); the quads come out grouped by direction and plane.
void kv6_join_faces(Tesselator* t);
// Orders a cube Tesselator's quads by direction and plane and lists the
// planes; tags (one per quad, if given) move with their quads.
void kv6_sort_faces(Tesselator* t, std::vector<Kv6Plane>* planes, std::vector<uint8_t>* tags = nullptr);
// The centre of projection of a model-view-projection matrix, homogeneous, in
// the model's own space (w 0 for a parallel projection), with the sign that
// makes w positive for the usual perspective.
void kv6_eye(const mat4 mvp, float eye[4]);
// The vertex runs ({first, count}, at most one a direction) of sorted quads
// that can face the eye. Only quads that face away by more than a voxel's
// margin are left out, which back-face culling (counter-clockwise fronts)
// would have dropped anyway. An eye of no direction keeps everything.
int kv6_facing_runs(const std::vector<Kv6Plane>& planes, uint32_t vertex_count, const float eye[4],
                    uint32_t runs[KV6_DIRECTIONS][2]);

// A triangle is left out when every pixel centre lies farther than this
// outside it (in pixels): some times what the rasteriser's snapping to 1/256
// of a pixel and the transforms' rounding could move an edge by.
inline constexpr float KV6_CENTRE_MARGIN = 1.0f / 64;
// The triangles (3 indices each, appended to out) of the runs' quads (6
// indices a quad into corners, runs counted 4 vertices a quad) that may cover
// the centre of a pixel of the viewport (x, y, width, height) under mvp. The
// others would draw no pixel; a triangle with a corner near or behind the eye
// is kept.
void kv6_covering_triangles(const std::vector<int16_t>& corners, const std::vector<uint32_t>& indices,
                            const uint32_t runs[][2], int count, const mat4 mvp, const int viewport[4],
                            std::vector<uint32_t>* out);

// Draws the model in the current matrix_model, building its meshes first.
// color_index 0 or 1 is a team's colour for the team voxels, others black.
void kv6_render(Kv6Model* model, int color_index);
// Draws between these two leave the lighting and texture state of one for
// the next instead of turning it off and on again (a figure of many parts);
// no other drawing may come between them.
void kv6_batch_begin();
void kv6_batch_end();
// Deletes the meshes; the next draw builds them again.
void kv6_release(Kv6Model* model);
// kv6_release of every model with meshes (before the configuration is saved,
// so a changed voxlap_models or greedy_meshing shows at the next draw).
void kv6_release_all();

// The light a model at world cell (x, y, z) gets from the blocks above it
// toward the sun: 0.5 in the open, less in shadow.
float model_light_level(int x, int y, int z);
// Light 0's ambient and diffuse for a model about to be drawn there.
void model_light_at(int x, int y, int z);
