# The tarnwick-server program under a full load of bot players for a minute.
# It takes two cores' worth of the parallel run so that the bots keep up with
# the server, and never runs beside the soak. (bench_full_server measures the
# pace and the memory of the same minute.)
add_executable(test_load test_load.cpp bots.cpp)
target_link_libraries(test_load PRIVATE tarnwick_server GTest::gtest_main Threads::Threads)
target_include_directories(test_load PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_load PRIVATE TARNWICK_SERVER="$<TARGET_FILE:tarnwick-server>")
add_dependencies(test_load tarnwick-server)
add_test(NAME load.full_server COMMAND test_load)
set_tests_properties(load.full_server PROPERTIES TIMEOUT 150 PROCESSORS 2 RESOURCE_LOCK load)

# The bots as a program, for the soak of the real client under a full server.
add_executable(test_load_bots test_load_bots.cpp bots.cpp)
target_link_libraries(test_load_bots PRIVATE tarnwick_server)
target_include_directories(test_load_bots PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# The soak's short form: the client joined to that full server for a minute,
# its map equal to the server's at the end (tools/soak.sh runs it for ten and
# also judges the client's memory).
add_test(NAME load.soak COMMAND bash ${PROJECT_SOURCE_DIR}/tools/soak.sh 60 ${CMAKE_BINARY_DIR})
set_tests_properties(load.soak PROPERTIES TIMEOUT 180 PROCESSORS 2 RESOURCE_LOCK load
  ENVIRONMENT TARNWICK_SOAK_MEMORY=report)
