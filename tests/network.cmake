# The connection, the map download and the movement packets.
tarnwick_test(test_network SOURCES test_network.cpp LIBS tarnwick_client PkgConfig::DEFLATE)
