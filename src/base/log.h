// Leveled, thread-safe logging to the console (coloured on a terminal) and to
// the daily log file. Each line carries the calling source file and line.
#pragma once

#include <cstdio>
#include <string>

enum LogLevel { LOG_TRACE, LOG_DEBUG, LOG_INFO, LOG_WARN, LOG_ERROR, LOG_FATAL };

extern int log_level;   // lines below this level are dropped before any work
extern FILE* log_file;  // the daily log file, or null
extern FILE* log_console; // console stream; null means standard error

// Sets log_console under the logging lock, so that a thread logging meanwhile
// writes whole lines to one stream or the other; returns the stream it replaced.
FILE* log_set_console(FILE* console);

// Control bytes of the message (below 0x20, and 0x7F) are written as \xNN.
void log_message(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The base name of a path, e.g. "main.cpp" for "/x/src/main.cpp".
const char* log_base_name(const char* path);

// The text with every control byte written as \xNN.
void log_escape_controls(const char* text, std::string* out);

#define LOG_AT(level, ...)                                                                                   \
    do {                                                                                                     \
        if ((level) >= log_level) log_message((level), log_base_name(__FILE__), __LINE__, __VA_ARGS__);      \
    } while (0)
#define log_trace(...) LOG_AT(LOG_TRACE, __VA_ARGS__)
#define log_debug(...) LOG_AT(LOG_DEBUG, __VA_ARGS__)
#define log_info(...) LOG_AT(LOG_INFO, __VA_ARGS__)
#define log_warn(...) LOG_AT(LOG_WARN, __VA_ARGS__)
#define log_error(...) LOG_AT(LOG_ERROR, __VA_ARGS__)
#define log_fatal(...) LOG_AT(LOG_FATAL, __VA_ARGS__)

// The program-wide convention for an allocation whose failure cannot be survived.
[[noreturn]] void log_out_of_memory(const char* function, int line);
#define OUT_OF_MEMORY() log_out_of_memory(__func__, __LINE__)
