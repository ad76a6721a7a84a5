# Sound rendered through OpenAL Soft's loopback device: what a player would hear.
tarnwick_test(test_sound SOURCES test_sound.cpp LIBS tarnwick_core PkgConfig::SNDFILE)

# The real client's sound start-up: the null output, no output, a bad clip.
foreach(case null-output no-device bad-clip)
  add_test(NAME sound_process.${case}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/sound_process.sh ${case} $<TARGET_FILE:tarnwick>
      $<TARGET_FILE:tarnwick-server> ${TARNWICK_RUN_DIR})
  set_tests_properties(sound_process.${case} PROPERTIES TIMEOUT 120)
endforeach()

# The game events' sounds in a session against the local server.
tarnwick_test(test_sound_session SOURCES test_sound_session.cpp LIBS tarnwick_client tarnwick_server
  PkgConfig::SNDFILE)
