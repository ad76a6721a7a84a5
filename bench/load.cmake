# The local server's CPU per tick with a full server of bot players.
tarnwick_bench(bench_server_load SOURCES bench_server_load.cpp ${PROJECT_SOURCE_DIR}/tests/bots.cpp
  LIBS tarnwick_server)

# The server program under that load for a minute: its pace and its memory.
tarnwick_bench(bench_full_server SOURCES bench_full_server.cpp ${PROJECT_SOURCE_DIR}/tests/bots.cpp
  LIBS tarnwick_server)
target_compile_definitions(bench_full_server PRIVATE TARNWICK_SERVER="$<TARGET_FILE:tarnwick-server>")
add_dependencies(bench_full_server tarnwick-server)
