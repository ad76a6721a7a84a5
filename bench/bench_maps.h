// The maps the meshing and drawing benchmarks run on: the real maps beside the
// project, and map-c with 8 floating checkerboard layers added, a dense map
// where nearly every block shows six faces.
#pragma once

#include "test_files.h"
#include "world/map.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

inline std::vector<uint8_t> bench_read_map(const char* name) {
    return test_read_file(std::string(TARNWICK_SHARED_MAPS) + "/" + name);
}

// Every other block of layers z = 1, 3 .. 15 over the whole map, in a colour
// that changes from block to block.
inline void bench_add_checkerboard_layers(VxlMap* map) {
    for (int z = 1; z <= 15; z += 2)
        for (int y = 0; y < 512; y++)
            for (int x = (y + z / 2) & 1; x < 512; x += 2)
                vxl_place(map, x, y, z, 0x204060u + static_cast<uint32_t>(x * 7 + y * 13 + z * 29) % 0x80);
}

// Places a real map (map-c with the layers when `checkerboard`) into the
// program's map; false when the real maps are missing.
inline bool bench_place_map(const char* name, bool checkerboard) {
    std::vector<uint8_t> data = bench_read_map(name);
    if (data.empty()) return false;
    if (map_vxl.width == 0) map_init();
    if (map_replace(data.data(), data.size()) != 1) return false;
    if (checkerboard) {
        std::unique_lock lock(map_lock);
        bench_add_checkerboard_layers(&map_vxl);
    }
    return true;
}
