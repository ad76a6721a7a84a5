# Chunk meshing, the Tesselator and the matrix stack: CPU side, no display.
tarnwick_test(test_mesh SOURCES test_mesh.cpp LIBS tarnwick_client)
# The same tests on the meshers' portable code, which builds without SSE2 use.
tarnwick_test(test_mesh_portable PREFIX "portable." SOURCES test_mesh.cpp chunk_mesh_portable.cpp
              LIBS tarnwick_client)
# GlMesh in both modes, chunk uploads and the worker pool, on a private X
# server the test starts itself (skipped without Xvfb and without a display).
tarnwick_test(test_mesh_gl SOURCES test_mesh_gl.cpp LIBS tarnwick_client)
