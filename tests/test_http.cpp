// The HTTP GET against a scripted server on 127.0.0.1 that runs on the test's
// own thread: between two http_process calls it accepts, reads the request
// and sends at most one piece of its answer. Were http_process ever to wait
// for the network, the server could not answer and the test would hang, so
// every case that finishes also shows that the calls return at once.
#include "net/http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <link.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct ScriptServer {
    int listen_fd = -1;
    int port = 0;
    int client = -1;
    std::string request;
    std::vector<std::string> pieces; // sent one per step once the request is in
    size_t next = 0;
    size_t sent = 0; // of pieces[next]
    bool close_after = true; // close once every piece is out; else keep the connection open

    ScriptServer() {
        listen_fd = socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listen_fd, 4);
        fcntl(listen_fd, F_SETFL, O_NONBLOCK);
        socklen_t length = sizeof address;
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~ScriptServer() {
        if (client >= 0) close(client);
        close(listen_fd);
    }

    bool request_complete() const { return request.find("\r\n\r\n") != std::string::npos; }

    void step() {
        if (client < 0) {
            client = accept(listen_fd, nullptr, nullptr);
            if (client >= 0) fcntl(client, F_SETFL, O_NONBLOCK);
            return;
        }
        if (!request_complete()) {
            char buffer[4096];
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n > 0) request.append(buffer, static_cast<size_t>(n));
            return;
        }
        if (next < pieces.size()) {
            const std::string& piece = pieces[next];
            ssize_t n = send(client, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
            if (sent == piece.size()) {
                next++;
                sent = 0;
            }
        } else if (close_after) {
            close(client);
            client = -2; // closed for good
        }
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

struct Outcome {
    int status = HTTP_PENDING;
    int pending_after_request = 0; // calls that came back pending while the server held its answer
    HttpRequest* request = nullptr;
};

// Alternates http_process and a server step until the request ends. The
// bound is on steps only and far above what any case needs.
Outcome run(ScriptServer& server, const std::string& url) {
    Outcome out;
    out.request = http_get(url.c_str());
    if (!out.request) return out;
    for (int i = 0; i < 2000000 && out.status == HTTP_PENDING; i++) {
        bool holding = server.request_complete() && server.next == 0 && server.sent == 0;
        out.status = http_process(out.request);
        if (holding && out.status == HTTP_PENDING) out.pending_after_request++;
        server.step();
        if (i > 1000) usleep(100);
    }
    return out;
}

std::vector<std::string> bytewise(const std::string& text) {
    std::vector<std::string> pieces;
    for (char c : text) pieces.emplace_back(1, c);
    return pieces;
}

bool libcurl_mapped() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* user) {
            if (info->dlpi_name && strstr(info->dlpi_name, "libcurl")) *static_cast<bool*>(user) = true;
            return 0;
        },
        &found);
    return found;
}

// First in the file: each case runs in a process of its own under ctest, and
// run together this one must come before any other request.
TEST(Http, LibcurlIsOpenedByTheFirstRequest) {
    ASSERT_FALSE(libcurl_mapped()) << "the client links libcurl instead of opening it when needed";

    const char* saved = http_library;
    http_library = "libcurl-not-installed.so.4";
    EXPECT_EQ(http_get("http://127.0.0.1:1/x"), nullptr);
    http_library = saved;
    EXPECT_FALSE(libcurl_mapped());

    HttpRequest* request = http_get("http://127.0.0.1:1/x");
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(libcurl_mapped());
    http_release(request);
}

TEST(Http, ResponsesOfEveryKind) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        int status;
        int code;
        const char* reason;
        const char* content_type;
        const char* body;
    };
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n[1,2]";
    const Case cases[] = {
        {"one byte at a time", bytewise(ok), HTTP_COMPLETED, 200, "OK", "application/json", "[1,2]"},
        {"whole", {ok}, HTTP_COMPLETED, 200, "OK", "application/json", "[1,2]"},
        {"no content type", {"HTTP/1.0 200 Fine here\r\n\r\nv0.1.5"}, HTTP_COMPLETED, 200, "Fine here", "", "v0.1.5"},
        {"empty body", {"HTTP/1.0 204 No Content\r\n\r\n"}, HTTP_COMPLETED, 204, "No Content", "", ""},
        {"informational first", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\n\r\nx"}, HTTP_COMPLETED, 200, "OK",
         "", "x"},
        {"redirect not followed", {"HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1:1/\r\n\r\n"}, HTTP_FAILED, 301,
         "Moved", "", ""},
        {"not found with a body", {"HTTP/1.0 404 Not Found\r\n\r\nnothing here"}, HTTP_FAILED, 404, "Not Found", "",
         nullptr},
        {"server error", {"HTTP/1.0 500 Internal Server Error\r\n\r\n"}, HTTP_FAILED, 500,
         "Internal Server Error", "", nullptr},
        {"status line without spaces", {"HTTP/1.0200OK\r\n\r\nbody"}, HTTP_FAILED, 0, nullptr, nullptr, nullptr},
        {"not HTTP at all", {"hello\r\n\r\n"}, HTTP_FAILED, 0, nullptr, nullptr, nullptr},
        {"closed inside the headers", {"HTTP/1.0 200 OK\r\nContent-Ty"}, HTTP_FAILED, 0, nullptr, nullptr, nullptr},
        {"closed before the whole body", {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort"}, HTTP_FAILED, 200,
         nullptr, nullptr, nullptr},
        {"closed without a word", {}, HTTP_FAILED, 0, nullptr, nullptr, nullptr},
        {"announced body over the cap", {"HTTP/1.0 200 OK\r\nContent-Length: 104857600\r\n\r\nxx"}, HTTP_FAILED,
         200, nullptr, nullptr, nullptr},
        {"header over the limit", {"HTTP/1.0 200 OK\r\nX-Long: " + std::string(300000, 'a') + "\r\n\r\n[]"},
         HTTP_FAILED, 0, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer server;
        server.pieces = c.pieces;
        Outcome out = run(server, server.url("/serverlist.json"));
        ASSERT_NE(out.request, nullptr);
        EXPECT_EQ(out.status, c.status);
        if (c.code) {
            EXPECT_EQ(out.request->status_code, c.code);
        }
        if (c.reason) {
            EXPECT_EQ(out.request->reason_phrase, c.reason);
        }
        if (c.content_type) {
            EXPECT_EQ(out.request->content_type, c.content_type);
        }
        if (c.body) {
            EXPECT_EQ(out.request->response_data, c.body);
            EXPECT_EQ(out.request->response_size, strlen(c.body));
            EXPECT_EQ(out.request->response_data.c_str()[out.request->response_size], '\0');
        }
        if (c.status == HTTP_FAILED) {
            EXPECT_FALSE(out.request->error.empty());
        }
        EXPECT_GT(out.pending_after_request, 0) << "http_process waited for the answer";
        http_release(out.request);
    }
}

TEST(Http, RequestLineAndHost) {
    ScriptServer server;
    server.pieces = {"HTTP/1.0 200 OK\r\n\r\n"};
    Outcome out = run(server, server.url("/qx/version/"));
    ASSERT_EQ(out.status, HTTP_COMPLETED);
    EXPECT_EQ(server.request.rfind("GET /qx/version/ HTTP/1.0\r\n", 0), 0u) << server.request;
    EXPECT_NE(server.request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n"), std::string::npos)
        << server.request;
    http_release(out.request);
}

// A body without a length is read to the close; past 8 MiB the request fails
// and what was kept stays within the cap.
TEST(Http, BodyOverTheCapFails) {
    const std::string chunk(1 << 16, 'x');
    struct Case {
        size_t chunks;
        int status;
    };
    for (Case c : {Case{HTTP_BODY_LIMIT / chunk.size(), HTTP_COMPLETED}, Case{HTTP_BODY_LIMIT / chunk.size() + 1, HTTP_FAILED}}) {
        ScriptServer server;
        server.pieces.push_back("HTTP/1.0 200 OK\r\n\r\n");
        for (size_t i = 0; i < c.chunks; i++) server.pieces.push_back(chunk);
        Outcome out = run(server, server.url("/big"));
        ASSERT_NE(out.request, nullptr);
        EXPECT_EQ(out.status, c.status) << c.chunks;
        EXPECT_LE(out.request->response_data.size(), HTTP_BODY_LIMIT);
        if (c.status == HTTP_COMPLETED) {
            EXPECT_EQ(out.request->response_size, HTTP_BODY_LIMIT);
        }
        http_release(out.request);
    }
}

// A server that takes the request and never answers: the time-out ends it.
TEST(Http, AnswerThatNeverComesTimesOut) {
    const long saved = http_timeout_ms;
    http_timeout_ms = 300;
    ScriptServer server;
    server.close_after = false;
    Outcome out = run(server, server.url("/slow"));
    http_timeout_ms = saved;
    ASSERT_NE(out.request, nullptr);
    EXPECT_EQ(out.status, HTTP_FAILED);
    EXPECT_GT(out.pending_after_request, 0);
    http_release(out.request);
}

TEST(Http, OnlyHttpAndHttpsUrls) {
    for (const char* url : {"ftp://127.0.0.1/x", "kzr://127.0.0.1:32887", "file:///etc/passwd", "127.0.0.1/x", ""})
        EXPECT_EQ(http_get(url), nullptr) << url;
    EXPECT_EQ(http_get(nullptr), nullptr);

    // A plain server spoken to over TLS: the request starts, then fails.
    const long saved = http_timeout_ms;
    http_timeout_ms = 300;
    ScriptServer server;
    server.pieces = {"HTTP/1.0 200 OK\r\n\r\n"};
    Outcome out = run(server, "https://127.0.0.1:" + std::to_string(server.port) + "/x");
    ASSERT_NE(out.request, nullptr);
    http_timeout_ms = saved;
    EXPECT_EQ(out.status, HTTP_FAILED);
    http_release(out.request);

    // Nothing listens on a port that was just freed: the connect fails.
    int port;
    {
        ScriptServer gone;
        port = gone.port;
    }
    HttpRequest* refused = http_get(("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
    ASSERT_NE(refused, nullptr);
    int status = HTTP_PENDING;
    for (int i = 0; i < 100000 && status == HTTP_PENDING; i++) {
        status = http_process(refused);
        usleep(100);
    }
    EXPECT_EQ(status, HTTP_FAILED);
    http_release(refused);
    http_release(nullptr);
}

} // namespace
