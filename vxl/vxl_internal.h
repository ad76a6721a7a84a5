// Internals of the map store that its tests and fuzz target use.
#pragma once

#include "vxl.h"

#include <vector>

// vxl_load without the 64-deep fast path: every depth takes the general one,
// so the two can be checked against each other on the same bytes.
int vxl_load_general(VxlMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data,
                     size_t length);

// vxl_load with a given number of helper threads for 64-deep maps (vxl_load
// picks the number from the data's size and the machine); 0 reads everything
// on the calling thread. The store is the same whatever the number.
int vxl_load_helped(VxlMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data,
                    size_t length, uint32_t helpers);

// Frees the block that vxl_release keeps for the next vxl_load, so that the
// next load starts from fresh memory (cold-start measurements).
void vxl_drop_spare_block();

// The whole map encoded into memory.
inline std::vector<uint8_t> vxl_encode_to_vector(VxlMap* map) {
    std::vector<uint8_t> out;
    vxl_encode(
        map,
        [](const uint8_t* bytes, size_t length, void* user) {
            auto* v = static_cast<std::vector<uint8_t>*>(user);
            v->insert(v->end(), bytes, bytes + length);
        },
        &out);
    return out;
}
