// The server browser: the document readers on good and hostile documents,
// the ping and LAN threads against sockets of the test, and the whole screen
// in-process with two local servers (one serving the documents over HTTP),
// found through the list and on the LAN of this machine's loopback.
#include "app/input.h"
#include "base/frame.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/events.h"
#include "net/http.h"
#include "net/json.h"
#include "net/network.h"
#include "net/ping.h"
#include "render/chunk.h"
#include "server.h"
#include "test_files.h"
#include "test_log.h"
#include "test_screens.h"
#include "texture_readback.h"
#include "vxl.h"
#include "vxl_internal.h"
#include "world/map.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <lodepng.h>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Registered during static initialisation, so it is in place before the test run starts.
// GoogleTest takes ownership of the environment and deletes it, so nothing here may.
const auto* screen_environment = testing::AddGlobalTestEnvironment(new ScreenEnvironment);

// In seconds. It sits at namespace scope because the lambda given to `hud_clock` captures nothing
// and can reach only variables with static storage.
float fake_clock = 0; // the screens' clock where a test moves time by hand

float steady_seconds() {
    using namespace std::chrono;
    // Time counts from the first call rather than from the clock's own epoch, which keeps the
    // number small enough for a float to hold fine fractions of a second. Initialising a local
    // static is thread-safe, which matters because the ping workers call this function too.
    static const auto start = steady_clock::now();
    return duration<float>(steady_clock::now() - start).count();
}

// Encodes with padding, three bytes to four characters. A single byte "M" (0x4D) becomes v =
// 0x4D0000, whose top two groups of six bits are 19 and 16, so the result is "TQ==". Empty input
// gives an empty string.
std::string base64(const std::vector<uint8_t>& data) {
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        // Bytes past the end count as zero here. The last two characters are then replaced by '='
        // below where their byte did not exist.
        uint32_t v = uint32_t(data[i]) << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0) |
                     (i + 2 < data.size() ? data[i + 2] : 0);
        out += A[v >> 18 & 63];
        out += A[v >> 12 & 63];
        out += i + 1 < data.size() ? A[v >> 6 & 63] : '=';
        out += i + 2 < data.size() ? A[v & 63] : '=';
    }
    return out;
}

// Every byte is 200, alpha included, so the picture is one flat, partly transparent grey. The
// tests need only its size and its exact encoded bytes.
std::vector<uint8_t> png_of(unsigned w, unsigned h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 200), png;
    lodepng::encode(png, rgba, w, h);
    return png;
}

// ---------------------------------------------------------------- documents

TEST(Documents, ServerLists) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        size_t rows;
        ServerEntry first; // compared when rows > 0
    };
    const std::string long_name(100, 'n');
    // The expected rows are positional: current and maximum players, name, map, mode, ping,
    // identifier, country, LAN mark. The first document starts with a UTF-8 byte order mark that
    // must be skipped, and its empty object still makes a row, while elements that are not objects
    // make none. Numbers are cut towards zero (3.9 to 3, -2.5 to -2) and 1e30 stops at INT32_MAX.
    const Case cases[] = {
        {"good",
         "\xEF\xBB\xBF[{\"players_current\":5,\"players_max\":12,\"name\":\"Alpha\",\"map\":\"hallway\","
         "\"game_mode\":\"ctf\",\"identifier\":\"kzr://1.2.3.4:32887\",\"country\":\"DE\"},{}]",
         true, 2, {5, 12, "Alpha", "hallway", "ctf", -1, "kzr://1.2.3.4:32887", "DE", 0}},
        {"missing members", "[{\"name\":\"Only\"}]", true, 1, {0, 0, "Only", "", "", -1, "", "", 0}},
        {"wrong types count as absent",
         "[{\"players_current\":\"5\",\"players_max\":[12],\"name\":7,\"map\":null,\"game_mode\":{},"
         "\"identifier\":true,\"country\":\"GB\"}]",
         true, 1, {0, 0, "", "", "", -1, "", "GB", 0}},
        {"oversize strings are cut",
         "[{\"name\":\"" + long_name + "\",\"map\":\"" + long_name + "\",\"game_mode\":\"" + long_name +
             "\",\"identifier\":\"kzr://" + long_name + "\",\"country\":\"LANX\",\"players_current\":1e30}]",
         true, 1,
         {INT32_MAX, 0, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "nnnnnnnnnnnnnnnnnnnn", "nnnnnnn", -1,
          "kzr://nnnnnnnnnnnnnnnnnnnnnnnnn", "LAN", 0}},
        {"numbers truncated", "[{\"players_current\":3.9,\"players_max\":-2.5}]", true, 1,
         {3, -2, "", "", "", -1, "", "", 0}},
        {"invalid UTF-8 is replaced", "[{\"name\":\"caf\xE9 \xFF\"}]", true, 1, {0, 0, "caf? ?", "", "", -1, "", "", 0}},
        {"elements that are not objects", "[1, \"x\", null, []]", true, 0, {}},
        {"empty array", "[]", true, 0, {}},
        {"an object, not an array", "{\"name\":\"x\"}", false, 0, {}},
        {"broken", "[{\"name\":", false, 0, {}},
        {"empty body", "", false, 0, {}},
        {"nested 10 000 deep", std::string(10000, '[') + std::string(10000, ']'), false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ServerEntry> rows;
        EXPECT_EQ(json_read_server_list(c.text.data(), c.text.size(), &rows), c.ok);
        // Fatal rather than an EXPECT, because `rows[0]` below would be out of range if the reader
        // returned too few rows. For a refused document this also checks that no rows were left
        // behind.
        ASSERT_EQ(rows.size(), c.rows);
        if (!c.rows) continue;
        const ServerEntry& e = rows[0];
        EXPECT_EQ(e.players_current, c.first.players_current);
        EXPECT_EQ(e.players_max, c.first.players_max);
        EXPECT_STREQ(e.name, c.first.name);
        EXPECT_STREQ(e.map, c.first.map);
        EXPECT_STREQ(e.game_mode, c.first.game_mode);
        // The documents carry no ping, so a fresh row must hold -1. The screen tests take a value
        // of 0 or more to mean that the server has answered.
        EXPECT_EQ(e.ping, -1);
        EXPECT_STREQ(e.identifier, c.first.identifier);
        EXPECT_STREQ(e.country, c.first.country);
    }
}

TEST(Documents, NewsAndItsImages) {
    const std::vector<uint8_t> png = png_of(4, 3);
    // The third picture is 2,097,152 letters 'A', a multiple of four and valid Base64 that decodes
    // to 1,572,864 bytes, so only the size limit can reject it. A bad picture costs the item its
    // image, not its place in the list.
    const std::string good = "[{\"caption\":\"Practise\",\"url\":\"kzr://1.2.3.4:32887\",\"tilesize\":1.5,"
                             "\"color\":16711935.7,\"image\":\"" + base64(png) + "\"},"
                             "{\"caption\":\"" + std::string(80, 'c') + "\",\"image\":\"not base64!\"},"
                             "{\"image\":\"" + std::string(2 << 20, 'A') + "\"}]";
    std::vector<NewsEntry> news;
    ASSERT_TRUE(json_read_news(good.data(), good.size(), &news));
    ASSERT_EQ(news.size(), 3u);
    EXPECT_EQ(news[0].caption, "Practise");
    EXPECT_EQ(news[0].url, "kzr://1.2.3.4:32887");
    EXPECT_FLOAT_EQ(news[0].tile_size, 1.5f);
    // 16711935.7 loses its fraction, giving 0xFF00FF.
    EXPECT_EQ(news[0].color, 16711935);
    EXPECT_EQ(news[0].image, png);
    EXPECT_EQ(news[1].caption.size(), 64u);
    EXPECT_TRUE(news[1].image.empty()) << "not Base64";
    EXPECT_TRUE(news[2].image.empty()) << "over the picture limit";

    // The same vector is passed again on purpose: the reader has to replace the three earlier
    // items, and stop at the cap although 40 are offered. The call with "{}" after it must fail
    // and also empty the vector.
    std::string many = "[";
    for (int i = 0; i < 40; i++) many += std::string(i ? "," : "") + "{\"caption\":\"n\"}";
    many += "]";
    ASSERT_TRUE(json_read_news(many.data(), many.size(), &news));
    EXPECT_EQ(news.size(), NEWS_MAX_ITEMS);
    EXPECT_FALSE(json_read_news("{}", 2, &news));
    EXPECT_TRUE(news.empty());
}

TEST(Documents, Base64) {
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    };
    // Padding may be left out ("TWE", "TQ"), but when present it must be right. A lone "T" carries
    // six bits, less than a byte, and is refused. So are characters after padding, a line break,
    // and the '-' and '_' of the URL alphabet.
    const Case cases[] = {
        {"", true, ""},           {"TQ==", true, "M"},       {"TWE=", true, "Ma"},    {"TWFu", true, "Man"},
        {"TWE", true, "Ma"},      {"TQ", true, "M"},         {"T", false, ""},        {"TW=u", false, ""},
        {"TWFu\n", false, ""},    {"TQ===", false, ""},      {"-_==", false, ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(json_base64_decode(c.text, 100, &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
        }
    }
    std::vector<uint8_t> out;
    // The limit counts decoded bytes and is inclusive: three bytes pass a limit of 3, four do not.
    EXPECT_TRUE(json_base64_decode("TWFu", 3, &out));
    EXPECT_FALSE(json_base64_decode("TWFuTQ==", 3, &out)) << "4 bytes over a limit of 3";
}

TEST(Documents, VersionAndLanAnswer) {
    struct Case {
        std::string body;
        bool differs;
    };
    // The result is true when the version differs, not when it matches. The comparison covers the
    // whole body, so a trailing line break or NUL makes a difference, and so does an empty body.
    // The explicit length 7 keeps the NUL in the string, which would otherwise end after six
    // characters.
    for (const Case& c : {Case{"v0.1.5", false}, Case{"v0.1.5\n", true}, Case{"v0.1.6", true}, Case{"", true},
                          Case{std::string("v0.1.5\0", 7), true}})
        EXPECT_EQ(json_read_version(c.body.data(), c.body.size()), c.differs) << c.body;

    ServerEntry e;
    const std::string answer = "{\"name\":\"Local\",\"game_mode\":\"tc\",\"map\":\"m\",\"players_current\":2,"
                               "\"players_max\":8}";
    ASSERT_TRUE(json_read_lan_answer(answer.data(), answer.size(), &e));
    EXPECT_STREQ(e.name, "Local");
    EXPECT_STREQ(e.game_mode, "tc");
    EXPECT_EQ(e.players_current, 2);
    EXPECT_EQ(e.players_max, 8);
    // `e` still holds the good answer from above, so only the return value is checked for the bad
    // ones.
    for (const char* bad : {"{\"name\":", "[]", "HI", ""}) EXPECT_FALSE(json_read_lan_answer(bad, strlen(bad), &e)) << bad;
}

TEST(Documents, FlagIndices) {
    struct Case {
        const char* code;
        int index;
    };
    // "LAN" is no country code but has its own place right after "LA", 126 after 125. Codes are
    // case-sensitive, and an unknown or empty one gives -1.
    for (Case c : {Case{"AD", 0}, Case{"DE", 56}, Case{"LAN", 126}, Case{"ZW", 250}, Case{"de", -1}, Case{"XX", -1},
                   Case{"", -1}, Case{"LA", 125}})
        EXPECT_EQ(serverlist_flag_index(c.code), c.index) << c.code;
}

// ---------------------------------------------------------------- ping and LAN threads

TEST(Ping, AnswerTest) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Bytes after a NUL do not count, so "HI", NUL, "junk" passes. Without a NUL the extra letters
    // of "HIX" make it fail, while the shorter "H" is accepted. The explicit lengths keep the
    // embedded NULs in the strings.
    for (const Case& c : {Case{"HI", true}, Case{std::string("HI\0", 3), true}, Case{std::string("HI\0junk", 7), true},
                          Case{"H", true}, Case{"HIX", false}, Case{"HIYA", false}, Case{"hi", false}})
        EXPECT_EQ(ping_answer_valid(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.valid)
            << c.bytes;
}

// A UDP socket of the test on 127.0.0.1 that may answer what it receives.
struct UdpPeer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    // Port 0 lets the system choose a free port, which `getsockname` then reads back into `port`.
    // If the bind fails, `fd` becomes -1 and `port` stays 0; `start_servers` checks `fd` to learn
    // whether the wanted port was free.
    UdpPeer(int wanted_port = 0) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(wanted_port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~UdpPeer() {
        if (fd >= 0) close(fd);
    }
    // One datagram within the wait (milliseconds), answered with `reply` unless it is empty.
    std::string serve(int wait_ms, const std::string& reply) {
        pollfd p = {fd, POLLIN, 0};
        // A timeout gives an empty string, so a caller can loop for as long as the expected text
        // comes back. An empty datagram would look the same.
        if (poll(&p, 1, wait_ms) != 1) return {};
        char buffer[512];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0) return {};
        // The reply goes to the address the datagram came from and is sent without a terminating
        // NUL.
        if (!reply.empty()) sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
        return std::string(buffer, size_t(got));
    }
};

// Filled by `record` on the ping module's threads and read by the test, so both sides hold the
// mutex.
struct PingResults {
    std::mutex mutex;
    std::vector<std::pair<std::string, float>> pings;
    std::vector<ServerEntry> lan;
};
PingResults ping_results;

// The callback has no argument for user data, which is why the results are global. An entry means
// an answer to the LAN search; without one, the call reports the ping of the server named by
// `identifier`.
void record(const ServerEntry* entry, float seconds, const char* identifier) {
    std::lock_guard lock(ping_results.mutex);
    if (entry) ping_results.lan.push_back(*entry);
    else ping_results.pings.emplace_back(identifier, seconds);
}

PingMap* map_of(const std::vector<std::pair<int, std::string>>& targets) {
    auto* map = new PingMap;
    hashtable_create(map, 8);
    for (const auto& [port, identifier] : targets) {
        // The host is in network byte order, the port in the host's own.
        PingTarget t = {htonl(INADDR_LOOPBACK), uint16_t(port), {}, 0};
        snprintf(t.identifier, sizeof t.identifier, "%s", identifier.c_str());
        hashtable_put(map, ping_key(t.host, t.port), t);
    }
    return map;
}

// The three 2.5 s windows of a silent server take 7.5 s.
TEST(Ping, AnsweringAndSilentServers) {
    // Set before the workers start and left set: they read it at any time.
    ping_clock = steady_seconds;
    ASSERT_TRUE(ping_init());
    LogCapture log;
    UdpPeer answering, silent;
    ping_post(map_of({{answering.port, "kzr://answering"}, {silent.port, "kzr://silent"}}), record);

    EXPECT_EQ(answering.serve(5000, "HI"), "HELLO");
    // The loop ends when 4 s pass without a HELLO, longer than one 2.5 s window, so a retry cannot
    // be missed. Four HELLOs are expected although the log numbers only two retries, so the count
    // and the log lines are checked separately.
    int hellos = 0;
    while (silent.serve(4000, "HIX") == "HELLO") hellos++; // a failing answer counts as silence
    EXPECT_EQ(hellos, 4);
    // A wait of 0 only looks at what is already queued. The loop above lasted through all the
    // windows, so a second HELLO would have arrived by now.
    EXPECT_EQ(answering.serve(0, ""), "") << "an answered server gets no second HELLO";
    // The final log line comes from another thread, so it is polled for at most 500 times 10 ms,
    // or 5 s.
    for (int i = 0; i < 500 && log.count("did not reply") == 0; i++) usleep(10000);

    EXPECT_EQ(log.count("Ping timeout on kzr://silent, retrying (1)"), 1);
    EXPECT_EQ(log.count("Ping timeout on kzr://silent, retrying (2)"), 1);
    EXPECT_EQ(log.count("retrying (3)"), 0);
    EXPECT_EQ(log.count("Some servers did not reply to ping requests"), 1);
    std::lock_guard lock(ping_results.mutex);
    // Just one result: the wrong answer "HIX" must not reach the callback, nor may giving up on
    // the silent server be reported as a ping.
    ASSERT_EQ(ping_results.pings.size(), 1u);
    EXPECT_EQ(ping_results.pings[0].first, "kzr://answering");
    EXPECT_GE(ping_results.pings[0].second, 0.0f);
    // The results are global and would otherwise carry over into a repeated run.
    ping_results.pings.clear();
}

// ---------------------------------------------------------------- the screen with local servers

// Two servers on neighbouring UDP ports and, on the next port, a socket of the
// test that answers the LAN search with broken JSON; the LAN search goes to
// those three ports of 127.0.0.1.
class BrowserTest : public testing::Test {
  protected:
    // The order matters. The test directory comes first, since config.ini is written into it and
    // then loaded. The LAN targets and both hosts come after `start_servers`, because `base_port`
    // and Alpha's HTTP port are known only then.
    void SetUp() override {
        dir.enter(std::string("browser-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::ofstream("config.ini") << "[client]\r\n";
        config_load(); // the default bindings
        ASSERT_EQ(network_init(), 1);
        ASSERT_TRUE(ping_init());
        events_register(packet_handlers);
        chunk_init_state();
        map_init();
        player_reset_all();
        network_timeouts = NetworkTimeouts{1000, 200, 1000};
        start_servers();
        // The three ports are Alpha, Beta and the socket with the broken answer, in that order.
        lan_targets = {htonl(INADDR_LOOPBACK), uint16_t(base_port), 3};
        const std::string host = "127.0.0.1:" + std::to_string(server_http_port(alpha));
        snprintf(settings.serverlist_host, sizeof settings.serverlist_host, "%s", host.c_str());
        snprintf(settings.project_host, sizeof settings.project_host, "%s", host.c_str());
        // Each `serve` waits 50 ms at most, so the thread notices `stop` soon after it is set.
        broken_lan = std::thread([this] {
            while (!stop) broken->serve(50, "{\"name\": broken");
        });
    }
    // The ping threads end before the servers they talk to are destroyed. `stop` must be set
    // before the join, or the join would never return, and `broken` may be deleted only after it,
    // because the thread uses the socket until then. The timeouts, clock and settings are globals
    // shared with other tests and go back to their defaults.
    void TearDown() override {
        serverlist_release_news();
        ping_shutdown(); // the LAN search the screen started answers no more
        network_disconnect();
        stop = true;
        broken_lan.join();
        delete broken;
        server_destroy(alpha);
        server_destroy(beta);
        network_timeouts = NetworkTimeouts{};
        hud_clock = frame_clock_seconds;
        settings_defaults(&settings);
        dir.leave();
    }

    void start_servers() {
        // `broken` doubles as the mark of success, since it is set only once all three ports are
        // held.
        for (int attempt = 0; attempt < 50 && !broken; attempt++) {
            // The process id sets the starting point, so test processes running side by side tend
            // to try different ports. With id 1000 the first attempt is 20000 + 13000 = 33000, the
            // next 33097. The base stays within 20000 to 49999, so adding 2 never leaves the port
            // range.
            base_port = 20000 + (getpid() * 13 + attempt * 97) % 30000;
            ServerOptions a, b;
            a.port = base_port;
            a.name = "Alpha";
            // Alpha's HTTP port is not fixed here; `SetUp` asks `server_http_port` for the number
            // in use.
            a.http_port = 0;
            a.max_players = 12;
            b.port = base_port + 1;
            b.name = "Beta";
            b.mode = SERVER_MODE_TC;
            b.seed = 2;
            b.max_players = 8;
            std::string error;
            alpha = server_create(a, &error);
            beta = alpha ? server_create(b, &error) : nullptr;
            auto* peer = beta ? new UdpPeer(base_port + 2) : nullptr;
            if (peer && peer->fd >= 0) {
                broken = peer;
                break;
            }
            // Undoes a partly successful attempt, whichever step failed. Deleting a null peer does
            // nothing, and one whose bind failed has no socket to close. The pointers are cleared
            // so that neither the next attempt nor the check below sees destroyed servers.
            delete peer;
            if (beta) server_destroy(beta);
            if (alpha) server_destroy(alpha);
            alpha = beta = nullptr;
        }
        ASSERT_NE(broken, nullptr) << "no three neighbouring free ports";
        ASSERT_TRUE(server_run_thread(alpha));
        ASSERT_TRUE(server_run_thread(beta));
    }

    // Frames (with the network step, as the main loop has) until done() holds;
    // false when it never does within the bound.
    template <typename Done>
    bool frames_until(Done done, int frames = 20000) {
        // The condition is tested before each frame, so one that already holds costs no frame.
        // With 1 ms of sleep per round the default bound is at least 20 s, enough for a LAN search
        // that reads answers for 8 s.
        for (int i = 0; i < frames; i++) {
            if (done()) return true;
            screen_frame();
            network_update();
            usleep(1000);
        }
        return done();
    }

    // Returns a copy made under the lock, so the tests can walk the rows while other threads
    // change the list.
    std::vector<ServerEntry> rows() {
        std::lock_guard lock(server_list_lock);
        return server_list;
    }
    int lan_rows() {
        auto all = rows();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [](const ServerEntry& e) { return e.from_lan; }));
    }
    // Three rows are Alpha from the list, Alpha again from the LAN, and Beta from the LAN. The
    // size is part of the condition because an empty list would pass `all_of`.
    bool all_pinged() {
        auto all = rows();
        return all.size() == 3 && std::all_of(all.begin(), all.end(), [](const ServerEntry& e) { return e.ping >= 0; });
    }

    TestDir dir;
    Server* alpha = nullptr;
    Server* beta = nullptr;
    UdpPeer* broken = nullptr;
    int base_port = 0;
    // Atomic because `TearDown` writes it while the `broken_lan` thread reads it.
    std::atomic<bool> stop{false};
    std::thread broken_lan;
};

std::string lan_identifier(int port) { return "kzr://16777343:" + std::to_string(port); }

TEST_F(BrowserTest, ListPingsLanSortFilterJoinAndLeave) {
    LogCapture log;
    hud_change(&hud_serverlist);
    ASSERT_TRUE(frames_until([&] { return all_pinged() && serverlist.news_loaded; }))
        << "rows: " << rows().size() << ", LAN rows: " << lan_rows();

    // The listed server and both found on the LAN; the broken answer is ignored.
    std::vector<ServerEntry> all = rows();
    EXPECT_EQ(lan_rows(), 2);
    EXPECT_STREQ(all[0].country, "LAN");
    std::vector<std::string> identifiers;
    for (const ServerEntry& e : all) identifiers.push_back(e.identifier);
    std::sort(identifiers.begin(), identifiers.end());
    // Alpha is expected twice, because its dotted and its decimal address are different
    // identifiers. Both lists are sorted, since the order in which answers arrive is not fixed.
    std::vector<std::string> expected = {"kzr://127.0.0.1:" + std::to_string(base_port), lan_identifier(base_port),
                                         lan_identifier(base_port + 1)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(identifiers, expected);
    EXPECT_GE(log.count("is not a JSON object"), 1);
    EXPECT_FALSE(serverlist.update_available) << "the server serves this client's version";
    bool square;
    EXPECT_NE(hud_serverlist.ui_images(32, &square), nullptr) << "the news picture became a texture";

    screen_frame();
    EXPECT_TRUE(screen_shows("0 players on 3 servers"));
    EXPECT_TRUE(screen_shows("Alpha"));
    EXPECT_TRUE(screen_shows("Beta"));
    EXPECT_TRUE(screen_shows("0/12"));
    EXPECT_TRUE(screen_shows("tc"));

    struct Sort {
        const char* header;
        bool (*ordered)(const ServerEntry&, const ServerEntry&); // a may come before b
    };
    // The comparisons accept equal values, because Alpha's two rows tie on several columns.
    // Players is the one column that runs from high to low.
    const Sort sorts[] = {
        {"Name", [](const ServerEntry& a, const ServerEntry& b) { return strcmp(a.name, b.name) <= 0; }},
        {"Mode", [](const ServerEntry& a, const ServerEntry& b) { return strcmp(a.game_mode, b.game_mode) <= 0; }},
        {"Map", [](const ServerEntry& a, const ServerEntry& b) { return strcmp(a.map, b.map) <= 0; }},
        {"Ping", [](const ServerEntry& a, const ServerEntry& b) { return a.ping <= b.ping; }},
        {"Players", [](const ServerEntry& a, const ServerEntry& b) { return a.players_current >= b.players_current; }},
    };
    for (const Sort& sort : sorts) {
        // Reverse the order first, so that a header that does nothing shows.
        {
            // The block releases the lock before the click, as `rows()` below takes the same one.
            std::lock_guard lock(server_list_lock);
            std::reverse(server_list.begin(), server_list.end());
        }
        ASSERT_TRUE(screen_click_text(sort.header)) << sort.header;
        all = rows();
        for (size_t i = 1; i < all.size(); i++) EXPECT_TRUE(sort.ordered(all[i - 1], all[i])) << sort.header << " " << i;
    }
    // Sorting moved the rows, it did not drop or repeat them: both servers are still listed.
    all = rows();
    std::set<std::string> names;
    for (const ServerEntry& e : all) names.insert(e.name);
    EXPECT_TRUE(names.count("Alpha") && names.count("Beta"));

    // The address box filters; Enter with a text that is no address stays here.
    UiVec2 join = {0, 0};
    // The address box has no text of its own to search for while empty, so it is found by the
    // height of the Join button beside it.
    ASSERT_TRUE(screen_find("Join", &join));
    screen_click({SCREEN_WIDTH / 8 + 20, join.y + 2});
    ui_input_text(hud_serverlist.ctx, "Beta");
    screen_frame();
    screen_frame();
    EXPECT_STREQ(serverlist.address_text, "Beta");
    EXPECT_TRUE(screen_shows("Beta"));
    EXPECT_FALSE(screen_shows("Alpha"));
    EXPECT_TRUE(screen_shows("0/8"));
    EXPECT_FALSE(screen_shows("0/12"));
    // The key stays down for a whole frame, so the screen sees it pressed before the release.
    ui_input_keydown(hud_serverlist.ctx, UI_KEY_RETURN);
    screen_frame();
    ui_input_keyup(hud_serverlist.ctx, UI_KEY_RETURN);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_FALSE(gamestate.connected);
    screen_frame();
    EXPECT_TRUE(screen_shows("Disconnected from server"));
    EXPECT_TRUE(screen_shows("Not a kzr:// address")) << "the player is told why nothing happened";
    gamestate.center_message.duration = 0; // read: its window would cover the rows

    // A click on Beta's row joins it; Esc, then the confirming key, leaves.
    ASSERT_TRUE(screen_click_text("Beta", 1)); // the row, not the address box
    ASSERT_EQ(hud_active, &hud_ingame);
    ASSERT_TRUE(gamestate.connected);
    ASSERT_TRUE(frames_until([&] { return server_player_count(beta) == 1; }));
    // Escape only asks; Y confirms. The client leaves at once, while the server learns of it over
    // the network, which is why the player count below needs more frames.
    for (int key : {KEYCODE_ESCAPE, KEYCODE_Y}) {
        input_key_callback(nullptr, key, 0, GLFW_PRESS, 0);
        input_key_callback(nullptr, key, 0, GLFW_RELEASE, 0);
    }
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_FALSE(gamestate.connected);
    EXPECT_TRUE(frames_until([&] { return server_player_count(beta) == 0; })) << "the server saw no disconnect";
}

TEST_F(BrowserTest, ListHostDownKeepsLanRowsAndBacksOff) {
    // `retry_time` above 0 means that a retry is scheduled, so the clock starts well away from 0.
    fake_clock = 1000;
    hud_clock = [] { return fake_clock; };
    {
        int port;
        {
            // The probe closes at the end of its block, leaving just its number.
            UdpPeer probe; // any free number; nothing listens on TCP there
            port = probe.port;
        }
        snprintf(settings.serverlist_host, sizeof settings.serverlist_host, "127.0.0.1:%i", port);
    }
    LogCapture log;
    hud_change(&hud_serverlist);
    // The first failure at 1000 schedules a retry for 1005. The clock stops at 1004.5, where
    // nothing may happen, then reaches 1005 and the next fetch starts. Its failure gives 1015, and
    // the third 1035. Steps of half a second are exact in a float, so the comparison at the
    // boundary is reliable.
    for (float delay : {5.0f, 10.0f, 20.0f}) {
        ASSERT_TRUE(frames_until([&] { return serverlist.retry_time > 0; })) << delay;
        EXPECT_FLOAT_EQ(serverlist.retry_time, fake_clock + delay);
        // Nothing is asked for before the time comes.
        screen_frame();
        fake_clock += delay - 0.5f;
        screen_frame();
        EXPECT_GT(serverlist.retry_time, 0) << "retried early";
        fake_clock += 0.5f;
        screen_frame();
    }
    ASSERT_TRUE(frames_until([&] { return lan_rows() == 2; }));
    ASSERT_TRUE(frames_until([&] { return serverlist.retry_time > 0; }));
    EXPECT_EQ(lan_rows(), 2) << "a failed fetch keeps what the LAN search found";
    // `retry_delay` already holds the wait after the current one: the fourth failure waits 40 s,
    // and doubling that to 80 is cut to 60. The four failures are the three of the loop and this
    // one.
    EXPECT_FLOAT_EQ(serverlist.retry_delay, 60.0f) << "40 s doubles to the cap";
    EXPECT_EQ(log.count("Server list failed"), 4);
    screen_frame();
    EXPECT_TRUE(screen_shows("Beta"));
    EXPECT_FALSE(screen_shows("Fetching servers..."));
    EXPECT_TRUE(screen_shows("0 players on 2 servers"));
}

// A refresh while the last LAN search still runs: its own search waits for
// the thread, and the list arriving meanwhile must not drop it with the pings.
TEST_F(BrowserTest, TheListArrivingLeavesAWaitingLanSearch) {
    LogCapture log;
    hud_change(&hud_serverlist);
    // The broken peer answers once per search, so its log line counts the LAN searches, while
    // "Server list:" counts the lists that arrived.
    ASSERT_TRUE(frames_until([&] { return log.count("is not a JSON object") == 1 && log.count("Server list:") == 1; }))
        << "the first search runs, the first list came";
    serverlist_refresh();
    ASSERT_TRUE(frames_until([&] { return log.count("Server list:") == 2; }));
    // The first search reads answers for 8 s, then the second asks again.
    EXPECT_TRUE(frames_until([&] { return log.count("is not a JSON object") == 2; })) << "the second search ran";
    EXPECT_TRUE(frames_until([&] { return lan_rows() == 2; }));
}

TEST_F(BrowserTest, LocalMapFileIsWalkedWithoutAServer) {
    VxlMap m{};
    vxl_load(&m, 512, 512, 64, nullptr, 0);
    // A single block at a known place, to be looked up again after the file is loaded.
    vxl_place(&m, 10, 20, 30, 0x123456);
    std::vector<uint8_t> bytes = vxl_encode_to_vector(&m);
    vxl_release(&m);
    std::ofstream("tower.vxl", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::ofstream("broken.vxl", std::ios::binary) << "not a map";

    hud_change(&hud_serverlist);
    LogCapture log;
    // A file that cannot be read must leave the player in the browser, with the reason in the log.
    EXPECT_FALSE(serverlist_join("broken.vxl", nullptr));
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(log.count("is not a map file"), 1);

    EXPECT_TRUE(serverlist_join("tower.vxl", nullptr));
    EXPECT_EQ(hud_active, &hud_ingame);
    EXPECT_FALSE(gamestate.connected);
    EXPECT_EQ(camera.mode, CAMERA_FIRST_PERSON);
    EXPECT_FLOAT_EQ(players[gamestate.local_player_id].pos[1], 63);
    // The file counts its third coordinate downwards from the top and the game counts height
    // upwards, so depth 30 becomes height 63 - 30 = 33. The file's second coordinate, 20, becomes
    // the map's third.
    EXPECT_NE(map_get(10, 63 - 30, 20), 0u) << "the file's block is in the map";
}

// A caption wider than its picture goes on under it in lines, each within the
// picture's width, rather than being cut at the column's edge.
TEST_F(BrowserTest, NewsCaptionWrapsUnderItsPicture) {
    hud_change(&hud_serverlist);
    ASSERT_TRUE(frames_until([&] { return serverlist.news_loaded; }));
    screen_frame();
    const UiIconCommand* picture = nullptr;
    for (const UiCommand* c : screen_commands(UI_COMMAND_ICON))
        if (c->icon.id == 32) picture = &c->icon;
    ASSERT_NE(picture, nullptr);
    // A copy, so the position does not depend on the command it was read from.
    const UiRect tile = picture->rect;
    UiContext* ctx = hud_active->ctx;
    std::string caption;
    for (const UiCommand* c : screen_commands(UI_COMMAND_TEXT)) {
        const UiTextCommand& t = c->text;
        // Keeps text that starts within the picture's columns and below its lower edge. The next
        // check drops whatever lies more than four text heights further down, which belongs to
        // something else.
        if (t.pos.x < tile.x || t.pos.x >= tile.x + tile.w || t.pos.y < tile.y + tile.h) continue;
        if (t.pos.y > tile.y + tile.h + 4 * ctx->text_height(t.font)) continue;
        EXPECT_LE(ctx->text_width(t.font, t.str, static_cast<int>(strlen(t.str))), tile.w) << t.str;
        // The lines are joined with spaces, so the result does not depend on where the caption was
        // broken.
        caption += (caption.empty() ? "" : " ") + std::string(t.str);
    }
    EXPECT_EQ(caption, "Practise on " + std::string(server_map_name(alpha)));
}

// The browser drawn: the flag of the LAN rows is the atlas cell of "LAN",
// also when the browser opens again after a game, which gave the menus'
// images back.
TEST_F(BrowserTest, FlagIsDrawnInItsCell) {
    // Entering the game screen first releases the flag texture, so the browser has to load it
    // again.
    hud_change(&hud_ingame);
    EXPECT_EQ(texture_ui_flags.texture_id, 0u);
    hud_change(&hud_serverlist);
    ASSERT_NE(texture_ui_flags.texture_id, 0u);
    ASSERT_TRUE(frames_until([&] { return lan_rows() == 2; }));
    screen_frame(true);
    // Flag icons are numbered from 64, so "LAN" at index 126 is icon 190.
    const int flag_icon = 64 + serverlist_flag_index("LAN");
    const UiIconCommand* icon = nullptr;
    for (const UiCommand* c : screen_commands(UI_COMMAND_ICON))
        if (c->icon.id == flag_icon) icon = &c->icon;
    ASSERT_NE(icon, nullptr);
    std::vector<uint8_t> pixels(size_t(SCREEN_WIDTH) * SCREEN_HEIGHT * 4);
    glReadPixels(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    // The flag is as wide as the cell is high and two thirds as high, lowered
    // by a sixth. Drawn that small, its mean colour is the cell's, tinted.
    const int size = std::min(icon->rect.w, icon->rect.h);
    // For a 24 pixel icon the flag is 24 by 16 and starts 4 pixels down. The loops below leave out
    // a fifth on each side, here 4 columns and 3 rows, so blended edges do not disturb the mean.
    // OpenGL returns the bottom row first, hence the flipped y.
    const int x0 = icon->rect.x, y0 = icon->rect.y + size / 6, w = size, h = size * 2 / 3;
    double drawn[3] = {0, 0, 0};
    int count = 0;
    for (int y = y0 + h / 5; y < y0 + h - h / 5; y++)
        for (int x = x0 + w / 5; x < x0 + w - w / 5; x++, count++)
            for (int k = 0; k < 3; k++) drawn[k] += pixels[(size_t(SCREEN_HEIGHT - 1 - y) * SCREEN_WIDTH + x) * 4 + k];
    for (double& d : drawn) d /= count;

    const Texture& atlas = texture_ui_flags;
    const std::vector<uint32_t> atlas_pixels = texture_readback(atlas);
    ASSERT_EQ(atlas_pixels.size(), size_t(atlas.width) * size_t(atlas.height));
    auto cell_mean = [&](int index, int k) {
        // The atlas has 14 flags to a row, so index 126 is column 0 of row 9. In an atlas of 1024
        // by 1024 a cell would be 72 by 48, the same 3 to 2 shape as the drawn flag. The inner
        // margin matches the one used for the screen, so both means cover the same part of the
        // flag.
        const int cw = int(0.0703125f * atlas.width), ch = int(0.046875f * atlas.height);
        const int cx = index % 14 * cw, cy = index / 14 * ch;
        double sum = 0;
        int n = 0;
        for (int y = cy + ch / 5; y < cy + ch - ch / 5; y++)
            for (int x = cx + cw / 5; x < cx + cw - cw / 5; x++, n++)
                sum += atlas_pixels[y * atlas.width + x] >> (8 * k) & 0xFF;
        return sum / n;
    };
    const int lan = serverlist_flag_index("LAN"), neighbour = serverlist_flag_index("LB");
    double apart = 0;
    for (int k = 0; k < 3; k++) {
        // The red part of the tint is used for all three channels, which holds for a grey tint.
        // The margin of 20 allows for the scaling down.
        EXPECT_NEAR(drawn[k], cell_mean(lan, k) * icon->color.r / 255, 20) << "channel " << k;
        apart += std::abs(cell_mean(lan, k) - cell_mean(neighbour, k));
    }
    EXPECT_GT(apart, 60) << "the neighbouring flag must look different for this to tell them apart";
}

} // namespace
