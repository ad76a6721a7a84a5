// Fuzz target for the local server's HTTP request parser: any bytes as what a
// browser (or anything else) sent on a connection, arriving in pieces.
//
// Input: byte 0 sets the size of the pieces (1 to 256 bytes), the rest is the
// stream. The server answers at the first piece that completes a request head
// (or passes the size limit) and never before; the answer is a well-formed
// HTTP/1.0 response whose Content-Length is its body's (or, for HEAD, the
// document's) length, and the handler is asked only for GET and HEAD, with a
// path that stands in the request line and carries no query or fragment.
#include "fuzz_check.h"
#include "server_http.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Asked {
    int calls = 0;
    std::string path;
};

HttpResponse document(const std::string& path, const std::string& local_host, void* user) {
    auto* asked = static_cast<Asked*>(user);
    asked->calls++;
    asked->path = path;
    HttpResponse r;
    r.status = path == "/missing" ? 404 : 200;
    r.content_type = "text/plain";
    r.body = "document " + path + " on " + local_host;
    return r;
}

bool head_complete(const std::string& s) {
    return s.find("\r\n\r\n") != std::string::npos || s.find("\n\n") != std::string::npos;
}

size_t header_value(const std::string& head, const std::string& name) {
    size_t at = head.find("\r\n" + name + ": ");
    CHECK(at != std::string::npos);
    return std::strtoul(head.c_str() + at + name.size() + 4, nullptr, 10);
}

void check_response(const std::string& request, const std::string& response, const Asked& asked) {
    CHECK(response.compare(0, 9, "HTTP/1.0 ") == 0 && response.size() > 13 && response[12] == ' ');
    const int status = std::atoi(response.c_str() + 9);
    CHECK(status == 200 || status == 400 || status == 404 || status == 405 || status == 431);
    size_t head_end = response.find("\r\n\r\n");
    CHECK(head_end != std::string::npos);
    const std::string head = response.substr(0, head_end + 2);
    const std::string body = response.substr(head_end + 4);
    CHECK(head.find("\r\nConnection: close\r\n") != std::string::npos);

    const bool is_head = request.compare(0, 5, "HEAD ") == 0;
    const bool handled = asked.calls == 1;
    CHECK(asked.calls <= 1);
    if (handled) {
        CHECK(request.compare(0, 4, "GET ") == 0 || is_head);
        CHECK(asked.path.find_first_of("?#") == std::string::npos);
        const std::string line = request.substr(0, request.find_first_of("\r\n"));
        CHECK(line.find(asked.path) != std::string::npos);
        const size_t length = ("document " + asked.path + " on 127.0.0.1").size();
        CHECK(header_value(head, "Content-Length") == length);
        CHECK(body.size() == (is_head ? 0 : length));
        CHECK(status == (asked.path == "/missing" ? 404 : 200));
    } else {
        CHECK(status == 400 || status == 405 || status == 431);
        CHECK(header_value(head, "Content-Length") == body.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = size_t{data[0]} + 1;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string received, response;
    Asked asked;
    for (size_t at = 0; at < stream.size() && response.empty(); at += piece) {
        received += stream.substr(at, piece);
        response = http_respond(received, "127.0.0.1", document, &asked);
        const bool due = received.size() > HTTP_MAX_REQUEST || head_complete(received);
        CHECK(response.empty() != due);
        if (response.empty()) CHECK(asked.calls == 0);
    }
    if (!response.empty()) check_response(received, response, asked);
    return 0;
}
