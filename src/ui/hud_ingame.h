// The in-game screen's input: the chat line, the team and weapon menus that
// send the join request or the changes, the exit question, the volume keys,
// the hand controls without a server, and mouse look. Main thread only.
#pragma once

void hud_ingame_init();
void hud_ingame_keyboard(int action, int key_action, int ctrl, int key);
void hud_ingame_mouse_motion(double x, double y);

// Shows or hides the exit question; the cursor is freed while it is shown.
void hud_ingame_toggle_exit_prompt();
