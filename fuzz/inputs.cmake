# The client's other untrusted inputs, each through the client's own code
# (built instrumented by events.cmake): config.ini, PNG images through the
# texture loader's pure part, and the map cache.
tarnwick_fuzz(config SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_config.cpp LIBS tarnwick_base)
tarnwick_fuzz(png SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_png.cpp LIBS tarnwick_render)
tarnwick_fuzz(map_cache SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_map_cache.cpp LIBS tarnwick_client PkgConfig::ZLIB)
