# The UI layer is pure logic: its test builds straight from the source.
tarnwick_test(test_ui SOURCES test_ui.cpp LIBS tarnwick_ui)
