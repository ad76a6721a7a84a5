/*
 * Edits the typed chat line in place and completes its last word. Completion gathers connected
 * players' names, team names and commands into one list, scores each against the word and copies
 * the winner over it. The team names are pointers straight into gamestate, so a result is to be
 * used before that state changes.
 */
#include "game/chat.h"

#include "game/gamestate.h"
#include "game/player.h"

#include <cctype>
#include <cstring>

namespace {

constexpr const char* CHAT_COMMANDS[] = {
    "/help", "/medkit", "/squad", "/votekick", "/login", "/airstrike",
    "/streak", "/ratio", "/intel", "/time", "/admin", "/ping",
};
constexpr int COMMAND_COUNT = sizeof CHAT_COMMANDS / sizeof CHAT_COMMANDS[0];

} // namespace

void chat_line_append(char* line, const char* text) {
    // With 120 characters held, a 20-character text gets room for 8 and the terminator lands at
    // index 128, so the buffer needs CHAT_LINE_MAX + 1 bytes.
    size_t length = strnlen(line, CHAT_LINE_MAX);
    size_t room = CHAT_LINE_MAX - length;
    size_t n = strnlen(text, room);
    memcpy(line + length, text, n);
    line[length + n] = '\0';
}

void chat_line_backspace(char* line) {
    size_t length = strlen(line);
    if (length > 0) line[length - 1] = '\0';
}

bool chat_line_complete(char* line) {
    size_t length = strlen(line);
    if (length == 0) return false;
    char* blank = strrchr(line, ' ');
    char* word = blank ? blank + 1 : line;
    const char* candidate = chat_complete(word);
    if (!candidate) return false;
    size_t candidate_length = strlen(candidate);
    // The sum still counts the word about to be replaced, so the test is stricter than the final
    // length requires.
    if (candidate_length + length >= CHAT_LINE_MAX) return false;
    memcpy(word, candidate, candidate_length + 1);
    return true;
}

int chat_complete_score(const char* word, const char* candidate) {
    int score = 0;
    for (size_t i = 0; word[i] && candidate[i]; i++) {
        // tolower needs a value in the unsigned char range, and a plain char may be negative.
        unsigned char w = static_cast<unsigned char>(word[i]), c = static_cast<unsigned char>(candidate[i]);
        if (w == c)
            score += 2;
        else if (tolower(w) == tolower(c) || w == '*')
            score += 1;
        else
            return 0;
    }
    // "/Me" against "/medkit" gives 2 + 1 + 2 = 5; an empty word or candidate gives 0 and so is
    // never chosen.
    return score;
}

const char* chat_complete_among(const char* word, const char* const* candidates, int count) {
    const char* best = nullptr;
    int best_score = 0;
    for (int i = 0; i < count; i++) {
        int score = chat_complete_score(word, candidates[i]);
        if (score > best_score) {
            best = candidates[i];
            best_score = score;
        }
    }
    return best;
}

const char* chat_complete(const char* word) {
    const char* candidates[PLAYERS_MAX + 2 + COMMAND_COUNT];
    int count = 0;
    for (const Player& player : players)
        if (player.connected) candidates[count++] = player.name;
    candidates[count++] = gamestate.team_name[0];
    candidates[count++] = gamestate.team_name[1];
    for (const char* command : CHAT_COMMANDS) candidates[count++] = command;
    return chat_complete_among(word, candidates, count);
}
