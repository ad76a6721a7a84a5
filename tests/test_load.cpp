// The tarnwick-server program with as many bot players as it takes, all of
// them building, digging, shooting and chatting as fast as its rules allow,
// for a minute: every connection stays up and answers, and no block change or
// chat line is lost. How steady its pace and its memory stay under that load
// is measured by bench_full_server.
#include "bots.h"
#include "server_program.h"

#include <gtest/gtest.h>

namespace {

constexpr int PLAYERS = 32;            // the server's default maximum
constexpr double WARM_UP_SECONDS = 10; // every bot has built, dug and shot once
constexpr double MEASURE_SECONDS = 50;
constexpr double QUIET_SECONDS = 2; // for what is on its way to arrive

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
        ASSERT_TRUE(server_start(&server, TARNWICK_SERVER, dir));
    }
    void TearDown() override {
        bots_destroy(bots);
        server_stop(&server);
        if (HasFailure()) print_warnings(server.output);
        std::remove(server.output.c_str());
        rmdir(dir.c_str());
    }
};

TEST_F(LoadTest, FullServerForAMinute) {
    std::string port;
    ASSERT_TRUE(server_wait_for(server, "serving map", "on UDP port ", &port)) << read_file(server.output);
    std::string error;
    bots = bots_create(std::atoi(port.c_str()), PLAYERS, &error);
    ASSERT_TRUE(bots) << error;
    ASSERT_TRUE(bots_join(bots, 30)) << bots_report(bots).first_disconnect;

    bots_play(bots, WARM_UP_SECONDS);
    bots_reset_report(bots);
    bots_play(bots, MEASURE_SECONDS);
    bots_idle(bots, QUIET_SECONDS);
    BotReport r = bots_report(bots);

    ASSERT_EQ(r.disconnects, 0) << r.first_disconnect;
    // World updates kept reaching every bot, and every connection's pings were answered.
    EXPECT_FALSE(r.update_intervals.empty());
    EXPECT_GE(r.round_trips.size(), size_t(PLAYERS * (MEASURE_SECONDS - 2)));
    // The bots did play, and every line they said reached every other bot in order.
    EXPECT_GT(r.block_changes_sent, uint64_t(PLAYERS * MEASURE_SECONDS * 3));
    EXPECT_GT(r.block_changes_received, r.block_changes_sent * 20);
    EXPECT_GE(r.chat_received, r.chat_sent * PLAYERS);
    EXPECT_EQ(r.chat_gaps, 0u);
    EXPECT_EQ(r.chat_missing, 0u);

    // Every bot's map is the server's.
    std::string crc;
    ASSERT_TRUE(server_map_crc(server, &crc));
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
}

} // namespace
