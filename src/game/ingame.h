// The in-game screen's modal state: whether the chat line is open and to
// whom, the exit question, and the team and weapon menus. The screen's input
// changes it; the camera, the game events and the HUD read it. Main thread only.
#pragma once

#include <cstdint>

enum ChatInputMode {
    CHAT_INPUT_CLOSED = 0,
    CHAT_INPUT_ALL = 1,  // typing to everyone
    CHAT_INPUT_TEAM = 2, // typing to the team
};

enum SelectMenu {
    SELECT_MENU_NONE = 0,
    SELECT_MENU_TEAM = 1,
    SELECT_MENU_WEAPON = 2,
};

extern int chat_input_mode;   // ChatInputMode
extern bool exit_prompt;      // the question "EXIT GAME? Y/N" is shown
extern int select_menu;       // SelectMenu
extern uint8_t select_team;   // team chosen in the team menu while joining
