# Player movement: the shared rules on small maps of the test's own, and the
# client's wrappers over the global records.
tarnwick_test(test_physics SOURCES test_physics.cpp LIBS tarnwick_core)

# The local server's side: its records under the same rules, and a client over ENet.
tarnwick_test(test_server_movement SOURCES test_server_movement.cpp LIBS tarnwick_server)

# The real client holding W against the real server on a flat map.
if(TARGET tarnwick-server)
  add_test(NAME physics_process.walk
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/physics_process.sh $<TARGET_FILE:tarnwick> $<TARGET_FILE:tarnwick-server>
      ${TARNWICK_RUN_DIR})
  set_tests_properties(physics_process.walk PROPERTIES TIMEOUT 120)
endif()
