# The end of a map download: inflating and loading each real map.
tarnwick_bench(bench_map_transfer SOURCES bench_map_transfer.cpp LIBS tarnwick_client PkgConfig::DEFLATE)
