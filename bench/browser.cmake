# The server browser's frame with 2 000 servers, under a GL context (a private
# Xvfb without a display).
tarnwick_bench(bench_browser SOURCES bench_browser.cpp LIBS tarnwick_client)
target_compile_definitions(bench_browser PRIVATE TARNWICK_RUN_DIR="${TARNWICK_RUN_DIR}")
