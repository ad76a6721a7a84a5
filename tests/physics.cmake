# Player movement: the shared rules on small maps of the test's own, and the
# client's wrappers over the global records.
tarnwick_test(test_physics SOURCES test_physics.cpp LIBS tarnwick_core)
