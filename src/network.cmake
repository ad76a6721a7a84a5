# The game connection and the map download: the wire codec, ENet, libdeflate.
target_link_libraries(tarnwick_client PUBLIC tarnwick_protocol PkgConfig::ENET PkgConfig::DEFLATE)
