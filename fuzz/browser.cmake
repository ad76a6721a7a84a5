# The server browser's document readers, with the JSON layer and the logger
# compiled in so that they are instrumented.
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_package(nlohmann_json 3 REQUIRED)
endif()
tarnwick_fuzz(documents SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_documents.cpp ${TARNWICK_ROOT}/src/net/json.cpp
  ${TARNWICK_ROOT}/src/base/log.cpp LIBS nlohmann_json::nlohmann_json)
target_include_directories(fuzz_documents PRIVATE ${TARNWICK_ROOT}/src)
