// The tarnwick-server program run as a child: its console on a pipe, its output
// in a file, the lines it logs waited for, and its resident memory read. Shared
// by the load test and the full-server benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

struct ServerProcess {
    pid_t pid = -1;
    int console = -1;
    std::string output;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The word after `prefix` in the first line of the server's output that has
// `anchor` before it, waiting up to 10 s for it.
inline bool server_wait_for(const ServerProcess& server, const std::string& anchor, const std::string& prefix,
                            std::string* value) {
    for (int i = 0; i < 200; i++) {
        std::string out = read_file(server.output);
        size_t line = out.find(anchor);
        size_t at = line == std::string::npos ? line : out.find(prefix, line);
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
            size_t start = at + prefix.size();
            size_t end = out.find_first_of(" ,)\n", start);
            *value = out.substr(start, end - start);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Starts `program` on a free port for up to 32 players, its output in dir/server.log.
inline bool server_start(ServerProcess* server, const char* program, const std::string& dir) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    server->output = dir + "/server.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, server->output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const char* argv[] = {program, "--port", "0", "--max-players", "32", nullptr};
    int r = posix_spawn(&server->pid, program, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[0]);
    server->console = pipe_fds[1];
    return r == 0;
}

inline void server_stop(ServerProcess* server) {
    if (server->pid < 0) return;
    if (write(server->console, "quit\n", 5) != 5) kill(server->pid, SIGKILL);
    for (int i = 0; i < 100; i++) {
        if (waitpid(server->pid, nullptr, WNOHANG) == server->pid) break;
        if (i == 99) {
            kill(server->pid, SIGKILL);
            waitpid(server->pid, nullptr, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(server->console);
    server->pid = -1;
}

// The CRC-32 the server gives for its current map, as eight hex digits.
inline bool server_map_crc(const ServerProcess& server, std::string* crc) {
    return write(server.console, "map\n", 4) == 4 && server_wait_for(server, "current map", "CRC-32 0x", crc);
}

inline long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p / 100 * double(values.size())))];
}
