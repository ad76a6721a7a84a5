// A small HTTP/1.0 server for the browser's documents: non-blocking sockets,
// polled by the game server's service pass, one request per connection.
#pragma once

#include <poll.h>
#include <string>
#include <vector>

struct HttpResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

// Builds the answer to a GET of `path` (without any query) that arrived on the
// local address `local_host` (dotted form).
typedef HttpResponse (*HttpHandler)(const std::string& path, const std::string& local_host, void* user);

struct HttpConnection {
    int fd = -1;
    std::string local_host;
    std::string request;
    std::string response;
    size_t sent = 0;
    bool answered = false; // the response is complete and the sending side shut
    double deadline = 0;   // closed when it passes, finished or not
};

struct HttpServer {
    int listen_fd = -1;
    int port = -1;
    std::vector<HttpConnection> connections;
};

inline constexpr size_t HTTP_MAX_REQUEST = 8192;
inline constexpr size_t HTTP_MAX_CONNECTIONS = 32;
inline constexpr double HTTP_CONNECTION_SECONDS = 5.0;

// The response to what a connection has received so far: empty while the
// request head is still incomplete, else the whole response (431 past
// HTTP_MAX_REQUEST bytes, 400 or 405 for what is not a GET or HEAD request).
std::string http_respond(const std::string& request, const std::string& local_host, HttpHandler handler,
                         void* user);

// Listens on every IPv4 address; port 0 picks a free one. False with a message.
bool http_server_open(HttpServer* http, int port, std::string* error);
void http_server_close(HttpServer* http);
// The sockets to wait on, for poll().
void http_server_poll_fds(const HttpServer* http, std::vector<pollfd>* fds);
// Accepts, reads, answers and closes without blocking. `now` in seconds.
void http_server_process(HttpServer* http, double now, HttpHandler handler, void* user);
