// tarnwick-server: the local game server as a program. It serves until SIGINT
// or SIGTERM and reads a few console commands from standard input.
#include "base/log.h"
#include "server.h"
#include "server_options.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

// Zero while no signal has come. A handler may write a volatile sig_atomic_t while the main loop
// reads it.
volatile sig_atomic_t stop_signal = 0;

// Stores the number and nothing else: logging or shutting down here would not be
// async-signal-safe, so main's loop does both once it sees the value.
void on_signal(int signal) { stop_signal = signal; }

void list_players(const Server* server) {
    int n = 0;
    for (int id = 0; id < SERVER_MAX_PLAYERS; id++) {
        ServerPlayer p;
        if (!server_player(server, uint8_t(id), &p)) continue;
        n++;
        log_info("player %d: %s, %s, team %d, %s, protocol version %d", id, p.joined ? p.name : "(not joined)",
                 p.alive ? "alive" : "dead", p.team, p.ready ? "has the map" : "loading the map",
                 p.protocol_version);
    }
    log_info("%d players connected", n);
}

// One console line; false for quit.
bool run_command(Server* server, const std::string& line) {
    // "say hello there" gives the command "say" and the rest "hello there". Without a space, find
    // returns npos, so the command is the whole line and rest stays empty.
    std::string command = line.substr(0, line.find(' '));
    std::string rest = command.size() < line.size() ? line.substr(command.size() + 1) : "";
    if (command.empty()) return true;
    if (command == "quit" || command == "stop") return false;
    if (command == "players") {
        list_players(server);
    } else if (command == "say" && !rest.empty()) {
        server_say(server, rest.c_str());
    } else if (command == "map" && rest.empty()) {
        uint32_t crc = 0;
        size_t size = server_map_vxl(server, &crc).size();
        log_info("current map %s: %zu bytes, CRC-32 0x%08X", server_map_name(server), size, crc);
    } else if (command == "map") {
        std::string error;
        if (!server_change_map(server, rest.c_str(), &error)) log_warn("map %s: %s", rest.c_str(), error.c_str());
    } else if (command == "kick") {
        char* end = nullptr;
        // "3 too loud" gives id 3 and leaves end at "too loud", the reason; after a bare "3" end
        // is at the terminator and the reason becomes "Kicked".
        long id = std::strtol(rest.c_str(), &end, 10);
        while (end && *end == ' ') end++;
        // The range is checked on the long, before the cast to uint8_t would turn 256 into 0.
        if (rest.empty() || end == rest.c_str() || id < 0 || id >= SERVER_MAX_PLAYERS) {
            log_warn("usage: kick ID [REASON]");
        } else if (!server_kick(server, uint8_t(id), end && *end ? end : "Kicked")) {
            log_warn("no player %ld", id);
        }
    } else {
        log_warn("commands: players, say TEXT, kick ID [REASON], map FILE, quit");
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ServerOptions options;
    bool help = false;
    std::string error;
    if (!server_options_parse(argc, argv, &options, &help, &error)) {
        std::fprintf(stderr, "tarnwick-server: %s\n(use --help for the options)\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(server_options_usage(), stdout);
        return 0;
    }
    // A write to a connection the other side has closed then fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    ServerError kind = SERVER_OK;
    Server* server = server_create(options, &error, &kind);
    if (!server) {
        std::fprintf(stderr, "tarnwick-server: %s\n", error.c_str());
        return kind == SERVER_ERROR_OPTIONS || kind == SERVER_ERROR_MAP ? 2 : 1;
    }
    // The signals are for this thread, so that its wait below ends at once.
    sigset_t signals, previous;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits the mask, so the block has to surround server_run_thread. A signal
    // that comes in between stays pending and is delivered when the old mask returns.
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    server_run_thread(server);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    log_info("ready; stop with Ctrl+C");

    bool console = true, quit = false;
    std::string pending;
    while (!stop_signal && !quit) {
        pollfd in = {STDIN_FILENO, POLLIN, 0};
        // With the console gone, poll watches no descriptor and is a plain 500 ms sleep; a closed
        // standard input would otherwise report ready at once and spin the loop. The timeout also
        // bounds the delay of a signal that lands between the loop test and poll.
        int r = poll(&in, console ? 1 : 0, 500);
        if (r <= 0 || !console) continue;
        char buffer[512];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            console = false; // no console (or it closed): serve on until a signal
            continue;
        }
        pending.append(buffer, size_t(n));
        size_t end;
        while (!quit && (end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            quit = !run_command(server, line);
        }
        // What is left here has no newline yet; past 4096 bytes it is dropped, so that endless
        // input cannot grow the buffer.
        if (pending.size() > 4096) pending.clear();
    }
    if (stop_signal) log_info("stopping on %s", stop_signal == SIGINT ? "SIGINT" : "SIGTERM");
    else log_info("stopping");
    server_destroy(server);
    log_info("stopped");
    return 0;
}
