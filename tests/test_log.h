// The log lines a piece of code writes, for tests that expect a clear line on
// bad input: the console stream goes to a temporary file while a LogCapture
// lives.
#pragma once

#include "base/log.h"

#include <cstdio>
#include <string>

// Other threads (servers, ping workers) may log meanwhile, so the stream is
// swapped under the log's lock.
struct LogCapture {
    FILE* file = tmpfile();
    FILE* saved = log_set_console(file);
    LogCapture() = default;
    ~LogCapture() {
        log_set_console(saved);
        fclose(file);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        fflush(file);
        std::string out;
        rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
        return out;
    }
    // How often the text occurs, overlapping occurrences counted.
    int count(const std::string& needle) {
        std::string all = text();
        int n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) n++;
        return n;
    }
};
