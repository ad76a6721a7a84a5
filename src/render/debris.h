// Falling structures on screen: each body's mesh is uploaded on its first
// draw and drawn at its pose; the GL copy of a body that has broken is
// released on the next pass.
#pragma once

struct FallingBody;

// Draws one body (main thread, the falling list's mutex held).
void debris_draw(const FallingBody* body);
// The world pass's call: every falling body under the list's mutex.
void debris_draw_all();
