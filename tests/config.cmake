tarnwick_test(test_config SOURCES test_config.cpp LIBS tarnwick_core)
