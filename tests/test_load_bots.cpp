// Bot players for the soak: test_load_bots PORT COUNT SECONDS joins COUNT bots
// to the server on 127.0.0.1:PORT, says "joined", plays for SECONDS, lets what
// is under way arrive, and prints what the bots saw. Exit status 1 when they
// could not join or a connection ended.
#include "bots.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p / 100 * double(values.size())))];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: test_load_bots PORT COUNT SECONDS\n");
        return 2;
    }
    std::string error;
    Bots* bots = bots_create(std::atoi(argv[1]), std::atoi(argv[2]), &error);
    if (!bots) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!bots_join(bots, 60)) {
        std::fprintf(stderr, "the bots did not join: %s\n", bots_report(bots).first_disconnect.c_str());
        bots_destroy(bots);
        return 1;
    }
    std::printf("joined\n");
    std::fflush(stdout);
    bots_play(bots, std::atof(argv[3]));
    bots_idle(bots, 2);
    BotReport r = bots_report(bots);
    std::printf("world update intervals: median %.1f ms, 99th %.1f ms, max %.1f ms\n",
                percentile(r.update_intervals, 50) * 1000, percentile(r.update_intervals, 99) * 1000,
                percentile(r.update_intervals, 100) * 1000);
    std::printf("block changes: %llu sent, %llu received; chat lines lost: %llu\n",
                (unsigned long long)r.block_changes_sent, (unsigned long long)r.block_changes_received,
                (unsigned long long)(r.chat_gaps + r.chat_missing));
    std::printf("disconnects: %d %s\n", r.disconnects, r.first_disconnect.c_str());
    std::fflush(stdout);
    bots_destroy(bots);
    return r.disconnects == 0 && r.chat_gaps + r.chat_missing == 0 ? 0 : 1;
}
