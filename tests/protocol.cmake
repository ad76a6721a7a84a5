tarnwick_test(test_protocol SOURCES test_protocol.cpp LIBS tarnwick_protocol)
