# Camera and world pass: the modes' arithmetic, ray casts, culling and the
# drawing order's pure parts, without a window.
tarnwick_test(test_camera SOURCES test_camera.cpp LIBS tarnwick_client)
tarnwick_test(test_world SOURCES test_world.cpp LIBS tarnwick_client)

# End to end: the local server on a real map, the client under a private
# virtual display, screenshots and the exported map checked by world_e2e.
add_executable(world_e2e world_e2e.cpp)
target_link_libraries(world_e2e PRIVATE lodepng::lodepng)
if(TARGET tarnwick-server)
  add_test(NAME world_e2e
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/world_e2e.sh $<TARGET_FILE:tarnwick> $<TARGET_FILE:tarnwick-server>
      $<TARGET_FILE:world_e2e> ${TARNWICK_RUN_DIR} ${TARNWICK_SHARED_MAPS})
  set_tests_properties(world_e2e PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()
# The same with a GL context on a private Xvfb that the test starts itself.
tarnwick_test(test_world_gl SOURCES test_world_gl.cpp LIBS tarnwick_client)
