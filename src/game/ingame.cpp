/*
 * Starts the screen's modal state with everything closed and team 0.
 */
#include "game/ingame.h"

int chat_input_mode = CHAT_INPUT_CLOSED;
bool exit_prompt = false;
int select_menu = SELECT_MENU_NONE;
uint8_t select_team = 0;
