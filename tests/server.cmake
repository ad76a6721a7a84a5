# The local game server: in-process tests against small ENet, UDP and TCP
# clients, and the program itself.
tarnwick_test(test_server SOURCES test_server.cpp test_server_web.cpp test_server_map.cpp
  LIBS tarnwick_server lodepng::lodepng nlohmann_json::nlohmann_json)

# The program itself, with a one-shot client that downloads its map.
add_executable(test_server_probe test_server_probe.cpp)
target_link_libraries(test_server_probe PRIVATE tarnwick_protocol PkgConfig::ENET PkgConfig::DEFLATE)
foreach(case run sigint console help bad-option bad-map)
  add_test(NAME server_process.${case}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/server_process.sh ${case} $<TARGET_FILE:tarnwick-server>
      $<TARGET_FILE:test_server_probe>)
  set_tests_properties(server_process.${case} PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)
endforeach()
# The only test on the default game port.
set_tests_properties(server_process.run PROPERTIES RESOURCE_LOCK game_port_32887)

# The game rules: hits, kills, blocks, ammunition, supplies, names and chat, under a clock the test moves.
tarnwick_test(test_server_combat SOURCES test_server_combat.cpp LIBS tarnwick_server)
