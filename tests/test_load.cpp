// The tarnwick-server program with as many bot players as it takes, all of
// them building, digging, shooting and chatting as fast as its rules allow,
// for a minute: the world updates keep their pace, every connection stays up
// and answers, no block change or chat line is lost, and the server's memory
// stays level once it has warmed up.
#include "bots.h"

#include <gtest/gtest.h>

#include <algorithm>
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

extern char** environ;

namespace {

constexpr int PLAYERS = 32;            // the server's default maximum
constexpr double WARM_UP_SECONDS = 10; // every bot has built, dug and shot once
constexpr double MEASURE_SECONDS = 50;
constexpr double QUIET_SECONDS = 2; // for what is on its way to arrive

// The server program, its console on a pipe and its output in a file.
struct ServerProcess {
    pid_t pid = -1;
    int console = -1;
    std::string output;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The word after `prefix` in the first line of the server's output that has
// `anchor` before it, waiting up to 10 s for it.
bool wait_for(const ServerProcess& server, const std::string& anchor, const std::string& prefix,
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

bool start_server(ServerProcess* server, const std::string& dir) {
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
    const char* argv[] = {TARNWICK_SERVER, "--port", "0", "--max-players", "32", nullptr};
    int r = posix_spawn(&server->pid, TARNWICK_SERVER, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[0]);
    server->console = pipe_fds[1];
    return r == 0;
}

void stop_server(ServerProcess* server) {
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

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p / 100 * double(values.size())))];
}

// What went wrong, as the server saw it: its warnings and its last lines.
void print_warnings(const std::string& path) {
    std::istringstream in(read_file(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::printf("--- the server's warnings and last lines:\n");
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].find(" WARN ") != std::string::npos || i + 20 >= lines.size())
            std::printf("%s\n", lines[i].c_str());
}

struct LoadTest : testing::Test {
    ServerProcess server;
    Bots* bots = nullptr;
    std::string dir;

    void SetUp() override {
        char pattern[] = "/tmp/tarnwick-load-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir = pattern;
        ASSERT_TRUE(start_server(&server, dir));
    }
    void TearDown() override {
        bots_destroy(bots);
        stop_server(&server);
        if (HasFailure()) print_warnings(server.output);
        std::remove(server.output.c_str());
        rmdir(dir.c_str());
    }
};

TEST_F(LoadTest, FullServerForAMinute) {
    std::string port;
    ASSERT_TRUE(wait_for(server, "serving map", "on UDP port ", &port)) << read_file(server.output);
    std::string error;
    bots = bots_create(std::atoi(port.c_str()), PLAYERS, &error);
    ASSERT_TRUE(bots) << error;
    ASSERT_TRUE(bots_join(bots, 30)) << bots_report(bots).first_disconnect;

    bots_play(bots, WARM_UP_SECONDS);
    long rss_warm = rss_kib(server.pid);
    bots_reset_report(bots);
    bots_play(bots, MEASURE_SECONDS);
    long rss_end = rss_kib(server.pid);
    bots_idle(bots, QUIET_SECONDS);
    BotReport r = bots_report(bots);

    ASSERT_EQ(r.disconnects, 0) << r.first_disconnect;
    // Ten updates a second reach every bot: the deviation from 100 ms at the 99th percentile.
    std::vector<double> deviation;
    for (double t : r.update_intervals) deviation.push_back(std::fabs(t - 0.1));
    double expected = PLAYERS * MEASURE_SECONDS * 10;
    EXPECT_GT(double(r.update_intervals.size()), 0.95 * expected);
    EXPECT_LE(percentile(deviation, 99), 0.020);
    // Pings: every connection's ENet round trip is answered in good time.
    EXPECT_GE(r.round_trips.size(), size_t(PLAYERS * (MEASURE_SECONDS - 2)));
    EXPECT_LT(percentile(r.round_trips, 100), 250);
    // The bots did play, and every line they said reached every other bot in order.
    EXPECT_GT(r.block_changes_sent, uint64_t(PLAYERS * MEASURE_SECONDS * 3));
    EXPECT_GT(r.block_changes_received, r.block_changes_sent * 20);
    EXPECT_GE(r.chat_received, r.chat_sent * PLAYERS);
    EXPECT_EQ(r.chat_gaps, 0u);
    EXPECT_EQ(r.chat_missing, 0u);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory aside for a while (and TSan its shadow of it), so
    // the server's size says nothing about its own use of memory there.
    (void)rss_end;
#else
    EXPECT_NEAR(double(rss_end), double(rss_warm), 0.05 * double(rss_warm));
#endif

    // Every bot's map is the server's.
    ASSERT_EQ(write(server.console, "map\n", 4), 4);
    std::string crc;
    ASSERT_TRUE(wait_for(server, "current map", "CRC-32 0x", &crc));
    for (int i = 0; i < PLAYERS; i++) {
        char mine[16];
        std::snprintf(mine, sizeof mine, "%08X", bots_map_crc32(bots, i));
        EXPECT_EQ(mine, crc) << "bot " << i;
    }

    std::printf("world update intervals: median %.1f ms, 1st %.1f, 99th %.1f, max %.1f (%zu)\n",
                percentile(r.update_intervals, 50) * 1000, percentile(r.update_intervals, 1) * 1000,
                percentile(r.update_intervals, 99) * 1000, percentile(r.update_intervals, 100) * 1000,
                r.update_intervals.size());
    std::printf("round trips: median %.0f ms, max %.0f\n", percentile(r.round_trips, 50),
                percentile(r.round_trips, 100));
    std::printf(
        "block changes: %llu sent, %llu received; chat: %llu sent, %llu received; hits %llu, kills %llu\n",
        (unsigned long long)r.block_changes_sent, (unsigned long long)r.block_changes_received,
        (unsigned long long)r.chat_sent, (unsigned long long)r.chat_received, (unsigned long long)r.hits_sent,
        (unsigned long long)r.kills_seen);
    std::printf("server RSS: %ld KiB after warm-up, %ld KiB at the end\n", rss_warm, rss_end);
}

} // namespace
