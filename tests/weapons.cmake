# Weapons and tools in the hands, frame by frame on a test clock.
tarnwick_test(test_weapons SOURCES test_weapons.cpp LIBS tarnwick_client)
