# The in-game HUD's 2D pass in its busiest state under a GL context (a private
# Xvfb without a display), with the generated images and fonts.
tarnwick_bench(bench_hud SOURCES bench_hud.cpp LIBS tarnwick_client)
target_compile_definitions(bench_hud PRIVATE TARNWICK_RUN_DIR="${TARNWICK_RUN_DIR}")
