# The local game server: in-process tests against small ENet, UDP and TCP
# clients, and the program itself.
tarnwick_test(test_server SOURCES test_server.cpp LIBS tarnwick_server)
