# The world pass on a real map under a GL context (a private Xvfb without a
# display): CPU time per frame and draw calls.
tarnwick_bench(bench_world SOURCES bench_world.cpp LIBS tarnwick_client)
