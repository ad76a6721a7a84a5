/*
 * Turns a voxel grid into the bytes of a KV6 file and supplies the table of normals its voxels
 * index. Encoding walks the grid once, gathering voxel records in a side buffer, because the
 * header must state their total first. The counts per x and per column follow the records, so the
 * walk and both count tables must keep the same x, y order.
 */
#include "voxels.h"

#include "assetgen.h"

#include <cmath>
#include <cstring>

namespace assetgen {

VoxelModel::VoxelModel(int size_x, int size_y, int size_h)
    : sx_(size_x), sy_(size_y), sh_(size_h), cells_(size_t(size_x) * size_y * size_h, EMPTY) {
    // The upper limit keeps a voxel's z and a column's count within the 16 bits the file gives
    // them.
    if (size_x <= 0 || size_y <= 0 || size_h <= 0 || size_x > 0xffff || size_y > 0xffff || size_h > 0xffff)
        fail("bad model size %d x %d x %d", size_x, size_y, size_h);
}

const std::array<std::array<float, 3>, 256>& kv6_normals() {
    static const auto table = [] {
        std::array<std::array<float, 3>, 256> t{};
        for (int i = 0; i < 255; i++) {
            // Points on a spiral: z climbs in equal steps while the angle turns by the golden
            // angle, which spreads them evenly over the sphere. The half step keeps z off the
            // poles, from -254/255 at i = 0 to 254/255 at i = 254.
            const double z = (i + 0.5) * 2 / 255 - 1, r = std::sqrt(1 - z * z), a = i * M_PI * (3 - std::sqrt(5.0));
            t[i] = {float(r * std::cos(a)), float(r * std::sin(a)), float(z)};
        }
        t[255] = {0, 0, 1};
        return t;
    }();
    return table;
}

namespace {

// Face bits of the format with their outward directions in file axes
// (x, y, z down): -x, +x, -y, +y, -z (top), +z (bottom).
constexpr int FACE_DIRECTIONS[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// v need not have unit length, since scaling it does not change which entry wins. On a tie the
// lower index is kept.
int closest_normal(const float v[3]) {
    const auto& table = kv6_normals();
    int best = 0;
    float best_dot = -2;
    for (int i = 0; i < 256; i++) {
        const float d = table[i][0] * v[0] + table[i][1] * v[1] + table[i][2] * v[2];
        if (d > best_dot) best_dot = d, best = i;
    }
    return best;
}

// Low byte first, whatever the host's byte order; put_u32 and put_f32 build on this.
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}
void put_f32(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u32(out, v);
}

} // namespace

std::vector<uint8_t> VoxelModel::encode_kv6() const {
    // File axes: x, y as here, z = size_h - 1 - h pointing down.
    auto solid_file = [&](int x, int y, int z) { return solid(x, y, sh_ - 1 - z); };
    const auto& table = kv6_normals();

    std::vector<uint8_t> voxels;
    std::vector<uint32_t> x_counts(sx_, 0);
    std::vector<uint16_t> column_counts(size_t(sx_) * sy_, 0);
    uint32_t count = 0;
    for (int x = 0; x < sx_; x++)
        for (int y = 0; y < sy_; y++)
            for (int z = 0; z < sh_; z++) { // top to bottom
                if (!solid_file(x, y, z)) continue;
                int visibility = 0;
                float face_sum[3] = {0, 0, 0};
                for (int f = 0; f < 6; f++) {
                    const int* d = FACE_DIRECTIONS[f];
                    // Cells outside the grid count as empty, so voxels on its border are exposed
                    // there.
                    if (solid_file(x + d[0], y + d[1], z + d[2])) continue;
                    visibility |= 1 << f;
                    for (int k = 0; k < 3; k++) face_sum[k] += float(d[k]);
                }
                if (!visibility) continue; // hidden inside the model

                // Surface direction: towards the empty cells around the voxel.
                float n[3] = {0, 0, 0};
                for (int dx = -2; dx <= 2; dx++)
                    for (int dy = -2; dy <= 2; dy++)
                        for (int dz = -2; dz <= 2; dz++) {
                            // Nearer cells weigh more: an empty one at (1, 0, 0) adds 1 to n[0],
                            // one at (2, 0, 0) adds 2/4. The limit admits (2, 1, 1) but not (2, 2,
                            // 0).
                            const int r2 = dx * dx + dy * dy + dz * dz;
                            if (r2 == 0 || r2 > 6 || solid_file(x + dx, y + dy, z + dz)) continue;
                            n[0] += dx / float(r2), n[1] += dy / float(r2), n[2] += dz / float(r2);
                        }
                // Balanced surroundings cancel out, as around a lone voxel. The exposed faces
                // decide then, and if they cancel too, up is taken.
                if (std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]) < 1e-3f) std::memcpy(n, face_sum, sizeof n);
                if (std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]) < 1e-3f) n[2] = -1;
                int normal = closest_normal(n);
                // It must face out through at least one exposed face.
                bool outward = false;
                for (int f = 0; f < 6; f++) {
                    const int* d = FACE_DIRECTIONS[f];
                    if (visibility & (1 << f) &&
                        table[normal][0] * d[0] + table[normal][1] * d[1] + table[normal][2] * d[2] > 0.05f)
                        outward = true;
                }
                // Deep in a thin wall open only at -y and +y, the fallback gives table entry 0,
                // which has no y component; the voxel then takes the normal nearest -y, its lowest
                // face bit.
                if (!outward) {
                    for (int f = 0; f < 6; f++)
                        if (visibility & (1 << f)) {
                            const float v[3] = {float(FACE_DIRECTIONS[f][0]), float(FACE_DIRECTIONS[f][1]),
                                                float(FACE_DIRECTIONS[f][2])};
                            normal = closest_normal(v);
                            break;
                        }
                }

                const uint32_t color = uint32_t(at(x, y, sh_ - 1 - z));
                voxels.push_back(uint8_t(color));       // blue
                voxels.push_back(uint8_t(color >> 8));  // green
                voxels.push_back(uint8_t(color >> 16)); // red
                voxels.push_back(0);
                put_u16(voxels, uint32_t(z));
                voxels.push_back(uint8_t(visibility));
                voxels.push_back(uint8_t(normal));
                x_counts[x]++;
                column_counts[size_t(x) * sy_ + y]++;
                count++;
            }

    std::vector<uint8_t> file = {'K', 'v', 'x', 'l'};
    put_u32(file, uint32_t(sx_));
    put_u32(file, uint32_t(sy_));
    put_u32(file, uint32_t(sh_));
    put_f32(file, pivot_[0]);
    put_f32(file, pivot_[1]);
    // No -1 as for a voxel's z, because the pivot is a distance and not a layer index: with sh_ =
    // 10, height 3 becomes 7, while layer 3 becomes z = 6.
    put_f32(file, float(sh_) - pivot_[2]); // the file's z pivot is measured downward
    put_u32(file, count);
    file.insert(file.end(), voxels.begin(), voxels.end());
    for (uint32_t c : x_counts) put_u32(file, c);
    for (uint16_t c : column_counts) put_u16(file, c);
    return file;
}

} // namespace assetgen
