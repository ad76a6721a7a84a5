# Chunk meshing, the Tesselator and the matrix stack: CPU side, no display.
tarnwick_test(test_mesh SOURCES test_mesh.cpp LIBS tarnwick_client)
