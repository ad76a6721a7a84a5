# The floating-structure search beside the plain one, on the real maps and a synthetic overhang.
tarnwick_bench(bench_block_physics SOURCES bench_block_physics.cpp LIBS tarnwick_core)
