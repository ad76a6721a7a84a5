# The KV6 loader and the cube mesher on arbitrary bytes, and the chunk meshers
# on arbitrary block edits, with the client
# library built instrumented (shared with the dispatch target when present).
if(NOT TARGET tarnwick_client)
  add_subdirectory(${TARNWICK_ROOT}/src src EXCLUDE_FROM_ALL)
endif()
tarnwick_fuzz(kv6 SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_kv6.cpp LIBS tarnwick_client)
tarnwick_fuzz(chunk_mesh SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_chunk_mesh.cpp LIBS tarnwick_client)
# It checks the jobs against the tests' reference for a job's mesh.
target_include_directories(fuzz_chunk_mesh PRIVATE ${TARNWICK_ROOT}/tests)
