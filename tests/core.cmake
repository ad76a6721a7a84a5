tarnwick_test(test_core SOURCES test_core.cpp LIBS tarnwick_core)
