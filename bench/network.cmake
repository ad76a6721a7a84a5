# The end of a map download: inflating and loading each real map.
tarnwick_bench(bench_map_transfer SOURCES bench_map_transfer.cpp LIBS tarnwick_client PkgConfig::DEFLATE)
# The client's frames under a server streaming map chunks at 10 MiB/s.
tarnwick_bench(bench_chunk_stream SOURCES bench_chunk_stream.cpp LIBS tarnwick_client PkgConfig::DEFLATE PkgConfig::ENET)
