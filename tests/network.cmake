# The connection, the map download and the movement packets; sessions run
# against the local server in the same process.
tarnwick_test(test_network SOURCES test_network.cpp LIBS tarnwick_client tarnwick_server PkgConfig::DEFLATE)

# The real client joining a tarnwick-server process from the command line.
foreach(case connect bad-address)
  add_test(NAME network_process.${case}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/network_process.sh ${case} $<TARGET_FILE:tarnwick>
      $<TARGET_FILE:tarnwick-server> ${TARNWICK_RUN_DIR})
  set_tests_properties(network_process.${case} PROPERTIES TIMEOUT 120)
endforeach()
