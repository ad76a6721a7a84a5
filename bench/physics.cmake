# Player movement: one fixed step for 32 moving players on a real map.
tarnwick_bench(bench_physics SOURCES bench_physics.cpp LIBS tarnwick_core)
