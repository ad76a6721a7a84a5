# The packet decoders, with the codec compiled in so that it is instrumented.
tarnwick_fuzz(packets SOURCES ${TARNWICK_ROOT}/fuzz/fuzz_packets.cpp
  ${TARNWICK_ROOT}/protocol/packets.cpp ${TARNWICK_ROOT}/protocol/protocol.cpp)
target_include_directories(fuzz_packets PRIVATE ${TARNWICK_ROOT}/protocol)
