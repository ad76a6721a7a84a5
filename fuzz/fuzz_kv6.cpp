// Fuzz target for the KV6 loader: any bytes. A refused file must leave an
// empty model; an accepted one voxels inside its sides, in column order, and
// cube meshes whose quads stay inside the model, merged or not covering the
// same surface, and joined into larger rectangles covering exactly the cells
// they covered before.
#include "base/log.h"
#include "base/tesselator.h"
#include "fuzz_check.h"
#include "render/kv6.h"

#include <algorithm>
#include <cstdint>

namespace {

// Total face area of a mesh, each quad checked against the model's box.
int64_t checked_area(const Tesselator& t, const Kv6Model& m) {
    int64_t area = 0;
    const int limits[3] = {m.size_x, m.size_z, m.size_y}; // drawn as (x, up, z)
    for (uint32_t q = 0; q < t.quad_count; q++) {
        const int16_t* v = static_cast<const int16_t*>(t.vertices) + 12 * q;
        int64_t spans = 1;
        for (int a = 0; a < 3; a++) {
            int lo = v[a], hi = v[a];
            for (int k = 1; k < 4; k++)
                lo = std::min<int>(lo, v[3 * k + a]), hi = std::max<int>(hi, v[3 * k + a]);
            CHECK(lo >= 0 && hi <= limits[a]);
            spans *= std::max(1, hi - lo);
        }
        area += spans;
    }
    return area;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    log_level = LOG_FATAL + 1; // refusals are expected here
    Kv6Model m{};
    if (!kv6_parse(&m, data, size, "fuzz.kv6", 0.1f)) {
        CHECK(m.voxel_count == 0 && m.voxels == nullptr && m.size_x == 0);
        return 0;
    }
    for (uint32_t i = 0; i < m.voxel_count; i++) {
        const Kv6Voxel& v = m.voxels[i];
        CHECK(v.x < m.size_x && v.y < m.size_y && v.h >= 0 && v.h < m.size_z);
        if (i > 0) {
            const Kv6Voxel& p = m.voxels[i - 1];
            CHECK(p.x < v.x || (p.x == v.x && (p.y < v.y || (p.y == v.y && p.h >= v.h))));
        }
    }
    int64_t faces = 0;
    for (uint32_t i = 0; i < m.voxel_count; i++) faces += __builtin_popcount(m.voxels[i].visibility & 0x3F);
    int64_t area[2] = {0, 0};
    for (int greedy = 0; greedy < 2; greedy++) {
        Tesselator own, team;
        tesselator_create(&own, 1);
        tesselator_create(&team, 1);
        kv6_build_cubes(&m, greedy, &own, &team);
        area[greedy] = checked_area(own, m) + checked_area(team, m);
        if (!greedy) CHECK(int64_t(own.quad_count) + team.quad_count == faces);
        const uint32_t quads = own.quad_count + team.quad_count;
        kv6_join_faces(&own);
        kv6_join_faces(&team);
        CHECK(own.quad_count + team.quad_count <= quads);
        CHECK(checked_area(own, m) + checked_area(team, m) == area[greedy]);
        tesselator_release(&own);
        tesselator_release(&team);
    }
    // Duplicate voxels may share a face: merged, it is drawn once.
    CHECK(area[1] <= area[0]);
    kv6_free(&m);
    return 0;
}
