# Chunk meshers and the meshing worker pool on the real maps.
tarnwick_bench(bench_mesh SOURCES bench_mesh.cpp LIBS tarnwick_client)
