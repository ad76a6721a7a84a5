# The local server's untrusted inputs: a client's packets through the server's
# own handlers (in-process clients, no sockets), and the HTTP request parser.
# The server library is built here a second time, instrumented.
if(NOT TARGET tarnwick_server)
  add_subdirectory(${TARNWICK_ROOT}/server server EXCLUDE_FROM_ALL)
endif()
tarnwick_fuzz(http SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_http.cpp LIBS tarnwick_server)
tarnwick_fuzz(server SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_server.cpp LIBS tarnwick_server)
