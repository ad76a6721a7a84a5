# Grenades and falling structures: the floating-structure rule on the client
# and the server, falling bodies, grenade paths, the server's grenade rules.
tarnwick_test(test_block_physics SOURCES test_block_physics.cpp
  LIBS tarnwick_client tarnwick_server PkgConfig::ENET PkgConfig::DEFLATE)
tarnwick_test(test_grenade SOURCES test_grenade.cpp LIBS tarnwick_server tarnwick_core)
