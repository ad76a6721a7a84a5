# The client's other untrusted inputs, each through the client's own code
# (built instrumented by events.cmake): config.ini, PNG images through the
# texture loader's pure part, and the map cache.
tarnwick_fuzz(config SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_config.cpp LIBS tarnwick_base)
tarnwick_fuzz(png SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_png.cpp LIBS tarnwick_render)

# The map cache target loads a whole map for most inputs, and the loader's
# coverage hooks were most of its time; fuzz_vxl_load explores the loader.
# Here the map store is linked without them (still under AddressSanitizer and
# UBSan): its object comes before the libraries, so the instrumented copy in
# libvxl.a is never pulled in.
add_library(vxl_uncovered OBJECT ${TARNWICK_ROOT}/vxl/vxl.cpp)
target_include_directories(vxl_uncovered PRIVATE ${TARNWICK_ROOT}/vxl)
target_compile_definitions(vxl_uncovered PRIVATE VXL_SERIAL_HELPERS)
target_compile_options(vxl_uncovered PRIVATE -fno-sanitize=fuzzer-no-link)
tarnwick_fuzz(map_cache SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_map_cache.cpp $<TARGET_OBJECTS:vxl_uncovered>
  LIBS tarnwick_client PkgConfig::ZLIB)
