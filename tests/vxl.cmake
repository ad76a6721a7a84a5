tarnwick_test(test_vxl SOURCES test_vxl.cpp LIBS vxl)
