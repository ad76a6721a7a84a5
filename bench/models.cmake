# Players and models: the hit test over a crowd on a real map, meshing the
# models, and the player pass beside the world pass under a GL context.
tarnwick_bench(bench_models SOURCES bench_models.cpp LIBS tarnwick_client)
target_compile_definitions(bench_models PRIVATE TARNWICK_RUN_DIR="${TARNWICK_RUN_DIR}")
add_dependencies(bench_models assets)
