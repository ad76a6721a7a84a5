# Player movement: the shared rules on small maps of the test's own, and the
# client's wrappers over the global records.
tarnwick_test(test_physics SOURCES test_physics.cpp LIBS tarnwick_core)

# The local server's side: its records under the same rules, and a client over ENet.
tarnwick_test(test_server_movement SOURCES test_server_movement.cpp LIBS tarnwick_server)
