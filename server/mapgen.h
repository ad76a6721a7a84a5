// The practice map generator: seeded hills with water in the low ground, a few
// trees and small buildings, 512 x 512 x 64 like every map of the game.
#pragma once

#include "vxl.h"

#include <cstdint>

inline constexpr uint32_t MAP_WIDTH = 512;
inline constexpr uint32_t MAP_HEIGHT = 512;
inline constexpr uint32_t MAP_DEPTH = 64;

// Fills an empty (or released) map; the same seed always gives the same map.
// False only if the store refused the generated data, which would be a bug.
bool mapgen_generate(VxlMap* map, uint32_t seed);
