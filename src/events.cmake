# The player records and the game-event readers are written in terms of the
# wire codec.
target_link_libraries(tarnwick_client PUBLIC tarnwick_protocol)
