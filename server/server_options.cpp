/*
 * Turns the command line into ServerOptions in a single pass from left to right. Each argument is
 * split into a name and an optional value, the name is checked against the known options, a
 * missing value is taken from the next argument, and the value is then checked and stored. Values
 * are stored as they are met, so a repeated option keeps its last value, and after an error the
 * options before it are already set.
 */
#include "server_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Digits only, so signs, spaces and hex are refused. At most 12 of them fit easily in a long long,
// so strtoll cannot overflow. *out is written only on success.
bool parse_number(const std::string& text, long long lo, long long hi, long long* out) {
    if (text.empty() || text.size() > 12) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

} // namespace

// A string literal, so the caller has nothing to free. Its defaults are plain text and have to be
// kept in step with ServerOptions by hand.
const char* server_options_usage() {
    return "Usage: tarnwick-server [options]\n"
           "  --port N            UDP game port (default 32887; 0 picks a free one)\n"
           "  --map FILE.vxl      the map to serve (default: a generated one)\n"
           "  --seed N            seed of the generated map (default 1)\n"
           "  --name TEXT         server name shown in the browser\n"
           "  --mode ctf|tc       capture the flag (default) or territorial control\n"
           "  --max-players N     1 to 256 (default 32)\n"
           "  --http-port N       also serve /serverlist.json, /qx/version/ and /qx/news/ over HTTP\n"
           "  --refuse-version-3  refuse protocol version 3 (\"Wrong protocol\"), for testing the fallback\n"
           "  --help              this text\n"
           "Console commands on standard input: players, say TEXT, kick ID [REASON], quit\n";
}

bool server_options_parse(int argc, const char* const* argv, ServerOptions* options, bool* help,
                          std::string* error) {
    *help = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i], value;
        bool has_value = false;
        // Split at the first equals sign, so --name=a=b gives the value a=b. With --name= the
        // value is present but empty, and the next argument is not taken in its place.
        size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            has_value = true;
        }
        // Arguments are handled in order, so an error earlier on the line is reported instead of
        // the help.
        if (arg == "--help" || arg == "-h") {
            *help = true;
            return true;
        }
        if (arg == "--refuse-version-3") {
            if (has_value) {
                *error = "--refuse-version-3 takes no value";
                return false;
            }
            options->refuse_version_3 = true;
            continue;
        }
        static const char* const WITH_VALUE[] = {"--port", "--map", "--seed", "--name", "--mode", "--max-players",
                                                 "--http-port"};
        // Checked before the value, so that a misspelled last option is called unknown rather than
        // said to need a value.
        bool known = false;
        for (const char* name : WITH_VALUE) known |= arg == name;
        if (!known) {
            *error = "unknown option '" + std::string(argv[i]) + "'";
            return false;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            // Taken as it stands, even when it starts with dashes: --name --help names the server
            // --help. Advancing i keeps it from being read as an option.
            value = argv[++i];
        }
        long long n = 0;
        if (arg == "--port" || arg == "--http-port") {
            if (!parse_number(value, 0, 65535, &n)) {
                *error = arg + " must be a port number from 0 to 65535, not '" + value + "'";
                return false;
            }
            (arg == "--port" ? options->port : options->http_port) = int(n);
        } else if (arg == "--seed") {
            // The upper limit is the largest uint32_t, so the cast below loses nothing.
            if (!parse_number(value, 0, 4294967295ll, &n)) {
                *error = "--seed must be a number from 0 to 4294967295, not '" + value + "'";
                return false;
            }
            options->seed = uint32_t(n);
        } else if (arg == "--max-players") {
            if (!parse_number(value, 1, SERVER_MAX_PLAYERS, &n)) {
                *error = "--max-players must be a number from 1 to " + std::to_string(SERVER_MAX_PLAYERS) +
                         ", not '" + value + "'";
                return false;
            }
            options->max_players = int(n);
        } else if (arg == "--mode") {
            if (value == "ctf") options->mode = SERVER_MODE_CTF;
            else if (value == "tc") options->mode = SERVER_MODE_TC;
            else {
                *error = "--mode must be ctf or tc, not '" + value + "'";
                return false;
            }
        } else if (arg == "--map") {
            if (value.empty()) {
                *error = "--map needs a file name";
                return false;
            }
            options->map_path = value;
        } else if (arg == "--name") {
            if (value.empty()) {
                *error = "--name must not be empty";
                return false;
            }
            options->name = value;
        }
    }
    return true;
}
