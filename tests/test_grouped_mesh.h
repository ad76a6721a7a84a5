// What a worker's job must make of a chunk: the face-grouped mesh of its
// mesher's plain form (chunk_mesh_simple or chunk_mesh_greedy into a
// Tesselator), with the groups' layout and the chunk's height.
#pragma once

#include "base/tesselator.h"
#include "render/chunk.h"
#include "world/map.h"

struct GroupedMesh {
    Tesselator mesh; // tesselator_release frees it
    ChunkFaceLayout layout;
    int max_height;
};

// For chunk (cx, cz) of the map, with the job flags (CHUNK_MESH_*).
inline GroupedMesh grouped_mesh_of(const VxlMap* map, int cx, int cz, int flags) {
    ChunkSnapshot s;
    chunk_snapshot_from(&s, map, cx, cz);
    Tesselator made;
    tesselator_create(&made, 0);
    GroupedMesh g;
    g.max_height = flags & CHUNK_MESH_GREEDY ? chunk_mesh_greedy(&s, &made)
                                             : chunk_mesh_simple(&s, &made, flags & CHUNK_MESH_AMBIENT_OCCLUSION);
    chunk_mesh_group_faces(&made, &g.mesh, &g.layout);
    tesselator_release(&made);
    return g;
}
