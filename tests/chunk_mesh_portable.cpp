// The meshers compiled as on a processor without SSE2. Linked ahead of the
// client library, these definitions stand in for the library's own.
#undef __SSE2__
#include "render/chunk_mesh.cpp"
