tarnwick_test(test_frame SOURCES test_frame.cpp LIBS tarnwick_core)
tarnwick_test(test_map SOURCES test_map.cpp LIBS tarnwick_core)
tarnwick_test(test_input SOURCES test_input.cpp LIBS tarnwick_client)

# The real binary, started under a private virtual display.
foreach(case help run bad-config no-config no-display missing-asset)
  add_test(NAME client_process.${case}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/client_process.sh ${case} $<TARGET_FILE:tarnwick> ${TARNWICK_RUN_DIR})
  set_tests_properties(client_process.${case} PROPERTIES TIMEOUT 120)
endforeach()
