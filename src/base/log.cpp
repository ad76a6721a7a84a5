/*
 * Turns a printf-style call into one finished line on the console and, when log_file is set, in
 * that file too. Formatting and escaping run first, outside the lock; log_mutex then covers both
 * streams, so lines logged by different threads do not mix. Swapping the console takes the same
 * mutex. An allocation failure is logged through this path before the program ends.
 */
#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>

int log_level = LOG_INFO;
FILE* log_file = nullptr;
FILE* log_console = nullptr;

namespace {

std::mutex log_mutex;

// Rows of LEVELS are picked by the numeric LogLevel, so their order must follow the enum.
struct LevelInfo {
    const char* name;
    const char* colour; // terminal colour for the level name
};

// Bright green, bright cyan, bright green, dark yellow, bright red, bright red.
constexpr LevelInfo LEVELS[] = {
    {"TRACE", "\x1b[92m"}, {"DEBUG", "\x1b[96m"}, {"INFO", "\x1b[92m"},
    {"WARN", "\x1b[33m"},  {"ERROR", "\x1b[91m"}, {"FATAL", "\x1b[91m"},
};
constexpr const char* COLOUR_TIME = "\x1b[37m";  // light grey
constexpr const char* COLOUR_PLACE = "\x1b[90m"; // dark grey
constexpr const char* COLOUR_RESET = "\x1b[0m";

// Out-of-range levels are clamped before indexing: -1 reads the TRACE row and 9 the FATAL row.
const LevelInfo& level_info(int level) {
    if (level < LOG_TRACE) level = LOG_TRACE;
    if (level > LOG_FATAL) level = LOG_FATAL;
    return LEVELS[level];
}

} // namespace

const char* log_base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

namespace {
void write_file_prefix(FILE* out, const struct tm* time, int level, const char* file, int line) {
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", time);
    fprintf(out, "%s %-5s %s:%d: ", stamp, level_info(level).name, file, line);
}
} // namespace

void log_escape_controls(const char* text, std::string* out) {
    out->clear();
    for (const char* c = text; *c; c++) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would compare as negative and be
        // escaped; as unsigned it passes unchanged. A newline becomes the four characters \x0A.
        unsigned char b = static_cast<unsigned char>(*c);
        if (b >= 0x20 && b != 0x7F) {
            out->push_back(*c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out->append(escaped);
        }
    }
}

void log_message(int level, const char* file, int line, const char* format, ...) {
    if (level < log_level) return;

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    // Messages carry texts from the network (chat, names, kick reasons): their
    // control bytes are written escaped, so that no server can move the
    // terminal's cursor, change its colours or forge a line of the log.
    char stack[512];
    std::vector<char> heap;
    const char* message = stack;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(stack, sizeof stack, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, without its terminator. From 512 on the
    // stack copy is cut, so a 600-character message gets 601 bytes and a second pass, with
    // va_start repeated because the first pass consumed args.
    if (n >= static_cast<int>(sizeof stack)) {
        heap.resize(static_cast<size_t>(n) + 1);
        va_start(args, format);
        vsnprintf(heap.data(), heap.size(), format, args);
        va_end(args);
        message = heap.data();
    } else if (n < 0) {
        message = "(message could not be formatted)";
    }
    static thread_local std::string escaped;
    log_escape_controls(message, &escaped);

    std::lock_guard lock(log_mutex);
    const LevelInfo& info = level_info(level);

    FILE* console = log_console ? log_console : stderr;
    bool colour = isatty(fileno(console));
    char clock[16];
    strftime(clock, sizeof clock, "%H:%M:%S", &local);
    // Four-letter names get one more space, so what follows INFO and ERROR starts in the same
    // column.
    const char* pad = strlen(info.name) == 5 ? " " : "  ";
    if (colour)
        fprintf(console, "%s%s %s%s%s%s%s:%d: %s", COLOUR_TIME, clock, info.colour, info.name, pad, COLOUR_PLACE,
                file, line, COLOUR_RESET);
    else
        fprintf(console, "%s %s%s%s:%d: ", clock, info.name, pad, file, line);
    fputs(escaped.c_str(), console);
    fputc('\n', console);
    fflush(console);

    if (log_file) {
        write_file_prefix(log_file, &local, level, file, line);
        fputs(escaped.c_str(), log_file);
        fputc('\n', log_file);
        fflush(log_file);
    }
}

// log_message picks its stream and flushes it under this lock, so after the return no message is
// still being written to the previous stream, which is left open.
FILE* log_set_console(FILE* console) {
    std::lock_guard lock(log_mutex);
    FILE* previous = log_console;
    log_console = console;
    return previous;
}

void log_out_of_memory(const char* function, int line) {
    log_fatal("Critical error: memory allocation failed (%s:%d)", function, line);
    exit(1);
}
