// Voxel models and their KV6 encoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace assetgen {

// Colour value of the voxels the client draws in the team colour.
constexpr uint32_t TEAM = 0x000000;
constexpr int32_t EMPTY = -1;

// A model on a grid with x to the right, y forward and h up (h = 0 is the
// bottom layer); colours are 0x00RRGGBB.
class VoxelModel {
public:
    VoxelModel(int size_x, int size_y, int size_h);

    int size_x() const { return sx_; }
    int size_y() const { return sy_; }
    int size_h() const { return sh_; }

    bool inside(int x, int y, int h) const { return x >= 0 && y >= 0 && h >= 0 && x < sx_ && y < sy_ && h < sh_; }
    bool solid(int x, int y, int h) const { return inside(x, y, h) && cells_[index(x, y, h)] != EMPTY; }
    int32_t at(int x, int y, int h) const { return inside(x, y, h) ? cells_[index(x, y, h)] : EMPTY; }
    void set(int x, int y, int h, uint32_t color) {
        if (inside(x, y, h)) cells_[index(x, y, h)] = int32_t(color & 0xffffff);
    }
    void clear(int x, int y, int h) {
        if (inside(x, y, h)) cells_[index(x, y, h)] = EMPTY;
    }
    // The point the client places and turns the model about, in voxel units
    // from the grid's corner, height measured upward.
    void set_pivot(float x, float y, float height) { pivot_ = {x, y, height}; }

    // The KV6 file: only the surface voxels, each with its exposed faces and
    // the index of the table normal closest to the local surface direction.
    std::vector<uint8_t> encode_kv6() const;

private:
    size_t index(int x, int y, int h) const { return (size_t(x) * sy_ + y) * sh_ + h; }
    int sx_, sy_, sh_;
    std::array<float, 3> pivot_{};
    std::vector<int32_t> cells_;
};

// The 256 unit normals KV6 voxels refer to, in file axes (z down).
const std::array<std::array<float, 3>, 256>& kv6_normals();

} // namespace assetgen
