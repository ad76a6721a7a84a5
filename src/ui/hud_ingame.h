// The in-game screen's input: the chat line, the team and weapon menus that
// send the join request or the changes, the exit question, the volume keys,
// the hand controls without a server, the tool, colour and reload keys, the
// wheel, and mouse look. Main thread only.
#pragma once

void hud_ingame_init();
void hud_ingame_keyboard(int action, int key_action, int ctrl, int key);
void hud_ingame_mouse_motion(double x, double y);
// The wheel changes tools in first person.
void hud_ingame_mouse_scroll(double y_offset);

// Shows or hides the exit question; the cursor is freed while it is shown.
void hud_ingame_toggle_exit_prompt();
