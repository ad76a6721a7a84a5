# The whole packet dispatch: the real handler table with the game-event and
# map-transfer readers, fed sequences of packets. The client library is built
# here a second time, instrumented; EXCLUDE_FROM_ALL keeps it to what the
# target links.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
foreach(pair GLFW:glfw3 GLEW:glew ENET:libenet DEFLATE:libdeflate ZLIB:zlib CGLM:cglm INIH:inih OPENAL:openal
             SNDFILE:sndfile STB:stb)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 prefix)
  list(GET pair 1 module)
  if(NOT TARGET PkgConfig::${prefix})
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
  endif()
endforeach()
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_package(nlohmann_json 3 REQUIRED)
endif()
if(NOT TARGET lodepng::lodepng)
  find_library(LODEPNG_LIBRARY lodepng REQUIRED)
  find_path(LODEPNG_INCLUDE_DIR lodepng.h REQUIRED)
  add_library(lodepng::lodepng UNKNOWN IMPORTED)
  set_target_properties(lodepng::lodepng PROPERTIES IMPORTED_LOCATION ${LODEPNG_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LODEPNG_INCLUDE_DIR})
endif()
if(NOT TARGET tarnwick_protocol)
  add_subdirectory(${TARNWICK_ROOT}/protocol protocol EXCLUDE_FROM_ALL)
endif()
if(NOT TARGET tarnwick_client)
  add_subdirectory(${TARNWICK_ROOT}/src src EXCLUDE_FROM_ALL)
endif()

tarnwick_fuzz(dispatch SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_dispatch.cpp LIBS tarnwick_client)
