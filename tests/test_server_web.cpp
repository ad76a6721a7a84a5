// What the server answers outside the game: the discovery datagrams on the game
// port and the documents of its HTTP port, read with plain sockets.
#include "server.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Sends one datagram to the port on this machine and returns the answer ("" if none within the time).
std::string udp_ask(int port, const std::string& datagram, int timeout_ms = 1000) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p = {fd, POLLIN, 0};
    std::string answer;
    // Zero means the time ran out and leaves the answer empty, which is how a test sees silence.
    if (poll(&p, 1, timeout_ms) == 1) {
        char buffer[2048];
        // One recv takes one whole datagram; whatever exceeds the buffer would be cut off.
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) answer.assign(buffer, size_t(n));
    }
    close(fd);
    return answer;
}

// Sends the bytes over TCP and reads until the server closes.
std::string tcp_exchange(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        // The server may close before it has read everything, as with an oversized request.
        // Without MSG_NOSIGNAL a write to the closed connection would raise SIGPIPE and end the
        // test program.
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        pollfd p = {fd, POLLIN, 0};
        // The 3 seconds run anew for each piece. A close (0), an error (negative) or a time-out
        // ends the loop, and what has arrived so far is returned.
        while (poll(&p, 1, 3000) == 1) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            response.append(buffer, size_t(n));
        }
    }
    close(fd);
    return response;
}

// The status stays 0 when no complete HTTP/1.0 head came back, so a failed connection never looks
// like a real answer.
struct Reply {
    int status = 0;
    std::string content_type;
    std::string body;
};

// Asks in HTTP/1.0, where the close of the connection ends the body; that is why tcp_exchange can
// read to the end without looking at a length.
Reply http_get(int port, const std::string& path) {
    std::string raw = tcp_exchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    Reply r;
    size_t head_end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.0 ", 0) != 0 || head_end == std::string::npos) return r;
    // "HTTP/1.0 " is 9 characters long, so the three digits of the status start at index 9.
    r.status = std::stoi(raw.substr(9, 3));
    size_t ct = raw.find("Content-Type: ");
    // The value starts 14 characters on, after the header's name, colon and space. If the header
    // is missing, ct is npos, which is above head_end, and a match inside the body is refused the
    // same way.
    if (ct < head_end) r.content_type = raw.substr(ct + 14, raw.find("\r\n", ct) - ct - 14);
    r.body = raw.substr(head_end + 4);
    return r;
}

// Each character adds 6 bits, and count says how many are waiting for a full byte. For "TW" the
// values are 19 and 22: bits is 19 x 64 + 22 = 1238 and count 12, so 1238 >> 4 = 77 ('M') goes out
// and 4 bits wait.
std::vector<uint8_t> base64_decode(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
        // Skips the padding and anything else outside the alphabet; fewer than 8 bits left at the
        // end are dropped.
        if (v < 0) continue;
        bits = bits << 6 | uint32_t(v);
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(uint8_t(bits >> count));
        }
    }
    return out;
}

// Every test gets a server of its own. Port 0 lets the system choose free ports, so the tests must
// ask server_port and server_http_port for the real ones.
struct WebFixture : ::testing::Test {
    Server* server = nullptr;
    void SetUp() override {
        ServerOptions o;
        o.port = 0;
        o.http_port = 0;
        o.mode = SERVER_MODE_TC;
        o.max_players = 12;
        o.name = "A name much longer than the browser keeps for it";
        std::string error;
        server = server_create(o, &error);
        ASSERT_NE(server, nullptr) << error;
        server_run_thread(server);
    }
    void TearDown() override { server_destroy(server); }
};

TEST_F(WebFixture, HelloIsAnsweredWithHiOnTheGamePort) {
    EXPECT_EQ(udp_ask(server_port(server), "HELLO"), "HI");
    // Silence is the expected result, so this wait is always spent in full when the check passes;
    // hence the shorter time.
    EXPECT_EQ(udp_ask(server_port(server), "HELLOX", 200), "") << "only the exact datagram is a ping";
    EXPECT_EQ(udp_ask(server_port(server), "HELLO"), "HI") << "the socket keeps serving after junk";
}

TEST_F(WebFixture, HelloLanIsAnsweredWithTheServersJson) {
    std::string answer = udp_ask(server_port(server), "HELLOLAN");
    ASSERT_FALSE(answer.empty());
    EXPECT_LE(answer.size(), 511u) << "must fit the browser's receive buffer";
    // With exceptions off, bad JSON gives a discarded value that is no object, so the test fails
    // showing the text instead of throwing.
    json j = json::parse(answer, nullptr, false);
    ASSERT_TRUE(j.is_object()) << answer;
    // The name is cut to its first 31 characters.
    EXPECT_EQ(j["name"], "A name much longer than the bro");
    EXPECT_EQ(j["game_mode"], "tc");
    EXPECT_EQ(j["map"], server_map_name(server));
    EXPECT_EQ(j["players_current"], 0);
    EXPECT_EQ(j["players_max"], 12);
}

TEST_F(WebFixture, DocumentsAreServedAndParse) {
    int port = server_http_port(server);
    ASSERT_GT(port, 0);

    Reply list = http_get(port, "/serverlist.json");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.content_type, "application/json");
    json servers = json::parse(list.body, nullptr, false);
    ASSERT_TRUE(servers.is_array()) << list.body;
    ASSERT_EQ(servers.size(), 1u);
    const json& entry = servers[0];
    // The identifier carries the game port, although the list itself comes from the HTTP port.
    EXPECT_EQ(entry["identifier"], "kzr://127.0.0.1:" + std::to_string(server_port(server)));
    for (const char* text : {"name", "map", "game_mode", "identifier", "country"})
        EXPECT_TRUE(entry[text].is_string()) << text;
    EXPECT_EQ(entry["players_max"], 12);

    Reply version = http_get(port, "/qx/version/");
    ASSERT_EQ(version.status, 200);
    EXPECT_EQ(version.body, "v0.1.5") << "exactly the client's version, so no update is offered";

    Reply news = http_get(port, "/qx/news/");
    ASSERT_EQ(news.status, 200);
    json items = json::parse(news.body, nullptr, false);
    ASSERT_TRUE(items.is_array() && items.size() == 1) << news.body;
    EXPECT_EQ(items[0]["url"], entry["identifier"]);
    EXPECT_TRUE(items[0]["caption"].is_string());
    EXPECT_TRUE(items[0]["tilesize"].is_number());
    EXPECT_TRUE(items[0]["color"].is_number());
    // The picture travels inside the JSON as base64 text of a PNG; a decode result of 0 means
    // lodepng found no error.
    std::vector<uint8_t> png = base64_decode(items[0]["image"].get<std::string>());
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0;
    EXPECT_EQ(lodepng::decode(pixels, w, h, png), 0u);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 128u);
}

TEST_F(WebFixture, BadRequestsGetErrorsAndTheServerCarriesOn) {
    int port = server_http_port(server);
    // Each status line ends in a space, so the whole code must match. The last row shows that a
    // query is ignored and that an HTTP/1.1 request is answered too.
    struct Case {
        std::string request;
        const char* status_line;
    } cases[] = {
        {"GET /nothing HTTP/1.0\r\n\r\n", "HTTP/1.0 404 "},
        {"POST /serverlist.json HTTP/1.0\r\n\r\n", "HTTP/1.0 405 "},
        {"nonsense\r\n\r\n", "HTTP/1.0 400 "},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.0\r\n\r\n", "HTTP/1.0 431 "},
        {"GET /qx/version/?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.0 200 "},
    };
    for (const Case& c : cases) {
        // Each row opens a new connection to the same server, so a later row also proves that it
        // outlived the earlier ones.
        std::string response = tcp_exchange(port, c.request);
        EXPECT_EQ(response.rfind(c.status_line, 0), 0u) << c.request.substr(0, 40) << " -> " << response.substr(0, 40);
    }
    // A client that connects and says nothing does not hold up the others.
    int idle = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connection stays open and silent while the next request runs. If the server waited on
    // it, http_get would give up after 3 seconds and return status 0.
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_EQ(http_get(port, "/qx/version/").status, 200);
    close(idle);
}

} // namespace
