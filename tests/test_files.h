// Files for the tests and benchmarks: whole files as bytes (the real maps),
// and a private directory to run a test in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// The file's bytes; empty when it cannot be opened.
inline std::vector<uint8_t> test_read_file(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    fclose(f);
    return data;
}

// A fresh directory under the system's temporary one, named after `name` and
// the process, made the current directory by enter() until leave() goes back
// and removes it.
struct TestDir {
    std::filesystem::path dir, previous;

    void enter(const std::string& name) {
        previous = std::filesystem::current_path();
        dir = std::filesystem::temp_directory_path() / ("tarnwick-" + name + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    void leave() {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
};
