# The local server's CPU per tick with a full server of bot players.
tarnwick_bench(bench_server_load SOURCES bench_server_load.cpp ${PROJECT_SOURCE_DIR}/tests/bots.cpp
  LIBS tarnwick_server)
