# Play end to end: the real client and a bare protocol client against the
# local server in-process, on one clock the test moves.
tarnwick_test(test_play SOURCES test_play.cpp
  LIBS tarnwick_client tarnwick_server PkgConfig::ENET PkgConfig::DEFLATE)
