# Players and models: the hit test over a crowd on a real map, meshing the
# models, and the player pass beside the world pass under a GL context.
tarnwick_bench(bench_models SOURCES bench_models.cpp LIBS tarnwick_client)
