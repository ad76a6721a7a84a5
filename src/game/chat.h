// The chat line being typed (entry 0 of gamestate.chat_lines) and word
// completion over player names, team names and the server commands.
#pragma once

inline constexpr int CHAT_LINE_MAX = 128; // characters the typed line may hold

// Appends text to a NUL-terminated line, cutting whatever would take it past
// CHAT_LINE_MAX characters.
void chat_line_append(char* line, const char* text);

// Drops the line's last character, if any.
void chat_line_backspace(char* line);

// Replaces the line's last word (the text after its last blank) by the word's
// completion, when there is one and the longer line stays below CHAT_LINE_MAX.
// Returns whether the line changed.
bool chat_line_complete(char* line);

// How well a word matches a candidate: per character compared (up to the
// shorter length) 2 for an exact match, 1 for a match ignoring case or a '*'
// in the word; the first other character makes it 0.
int chat_complete_score(const char* word, const char* candidate);

// The best scoring of count candidates (the first on a tie), or null when none
// scores above 0.
const char* chat_complete_among(const char* word, const char* const* candidates, int count);

// The completion of a word among every connected player's name (slot order),
// the two team names and the server commands, or null.
const char* chat_complete(const char* word);
