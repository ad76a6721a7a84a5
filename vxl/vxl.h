// The voxel map store and the VXL file format.
//
// A map is a solid bit per voxel plus, per 16 x 16-column chunk, a sorted array
// of colours for the voxels that can be seen. Buried voxels cost one bit.
// Coordinates are the map frame: x in [0, width), y in [0, height), z in
// [0, depth) with z = 0 the top layer and depth - 1 the bottom layer.
//
// The store has no lock of its own and knows nothing of the rest of the
// program: callers serialise access to a map themselves.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t VXL_DEFAULT_COLOR = 0x674028;
inline constexpr uint32_t VXL_CHUNK_SIZE = 16;
inline constexpr uint32_t VXL_MAX_WIDTH = 4096;
inline constexpr uint32_t VXL_MAX_HEIGHT = 4096;
inline constexpr uint32_t VXL_MAX_DEPTH = 256;

// key = y << 20 | x << 8 | z, so sorting by key orders by y, then x, then z,
// which is also the order of columns and voxels in a VXL file.
struct VxlEntry {
    uint32_t key;
    uint32_t color; // 0x00RRGGBB in the low 24 bits
};

struct VxlChunk {
    VxlEntry* items;
    uint32_t capacity;
    uint32_t count;
};

struct VxlMap {
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    VxlChunk* chunks;     // ceil(width / 16) x ceil(height / 16), row-major
    uint32_t* solid_bits; // bit z + depth * (x + y * width), LSB first; 1 = solid
    int32_t open_streams; // encoders running over this map
    size_t data_used;     // after a successful vxl_load: bytes of the data its columns took (the rest is left over)
};

// A meshing thread's private snapshot: the whole bit array and one chunk's entries.
struct VxlChunkCopy {
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t* solid_bits;
    VxlEntry* items;
    uint32_t count;
};

inline constexpr uint32_t vxl_key(uint32_t x, uint32_t y, uint32_t z) { return y << 20 | x << 8 | z; }

// Loading and saving. vxl_load returns 1 on success and 0 when the data is
// truncated or malformed: the columns before the failing span are loaded, the
// rest of the map stays solid without colours, and the store stays consistent.
// Data past the last column is not read; data_used tells where that begins.
// Without data (nullptr) it makes a flat map whose bottom layer is solid.
// Sizes of 0 or beyond the limits are refused: the map is left empty (sizes 0,
// no arrays), every query treats it as absent and 0 is returned.
// vxl_load does not free what the map held before: call vxl_release first.
// A map's arrays belong to the store: make maps only with vxl_load and free
// them only with vxl_release. vxl_release keeps the block that held the bit
// array and loaded entry arrays (one block for the whole process, at most
// 256 MB) for the next vxl_load to reuse, so replacing a map does not wait for
// fresh pages; the spare is shared by all threads without a lock.
int vxl_load(VxlMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data, size_t length);
void vxl_release(VxlMap* map);
size_t vxl_save(VxlMap* map, const char* path);
// The same encoder writing to a callback (in blocks of 1024 bytes, the last one
// shorter; write may be null to only count); returns the bytes produced.
size_t vxl_encode(VxlMap* map, void (*write)(const uint8_t* bytes, size_t length, void* user), void* user);

// Queries and changes. vxl_color_at gives the low 24 bits (0x00RRGGBB) of the
// stored colour, VXL_DEFAULT_COLOR for a solid voxel without one, 0 for air or
// outside the map. vxl_solid_at wraps x and y (read as signed, so -1 is the last
// column); z < 0 is air, z >= depth solid.
uint32_t vxl_color_at(const VxlMap* map, int32_t x, int32_t y, int32_t z);
int vxl_solid_at(const VxlMap* map, uint32_t x, uint32_t y, int32_t z);
void vxl_place(VxlMap* map, int32_t x, int32_t y, int32_t z, uint32_t color);
void vxl_dig(VxlMap* map, int32_t x, int32_t y, int32_t z);

// Per-chunk snapshots for the meshers. vxl_chunk_color_at is 0 for coordinates
// outside the copy's map (they would alias the keys of other voxels).
void vxl_chunk_copy(const VxlMap* map, VxlChunkCopy* copy, uint32_t x, uint32_t y);
void vxl_chunk_copy_release(VxlChunkCopy* copy);
uint32_t vxl_chunk_color_at(const VxlChunkCopy* copy, uint32_t x, uint32_t y, uint32_t z);
int vxl_chunk_solid_at(const VxlChunkCopy* copy, uint32_t x, uint32_t y, uint32_t z);

// Bytes held by the store (bit array, chunk table and entry arrays), for memory reports.
size_t vxl_memory_bytes(const VxlMap* map);
