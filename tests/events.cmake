tarnwick_test(test_events SOURCES test_events.cpp LIBS tarnwick_client)
