# The client's includes follow its layers and form no circle.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME include_layers
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/layers_test.sh ${PROJECT_SOURCE_DIR}/tools/check_layers.py ${PROJECT_SOURCE_DIR})
