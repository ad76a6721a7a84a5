/*
 * Answers simple GET and HEAD requests over TCP without ever waiting on a socket. http_server_open
 * must succeed first; after that, each pass collects the sockets for poll() and then calls
 * http_server_process, which tries every socket whatever poll() reported. A connection gathers its
 * request, gets its whole response from the handler as one string, sends it in as many passes as
 * that takes, and then stays open until the client closes or its deadline passes. All progress is
 * kept in HttpConnection, so a pass can stop at any point and the next one resumes there.
 */
#include "server_http.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

const char* status_text(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

std::string format_response(const HttpResponse& r, bool head) {
    std::string out = "HTTP/1.0 " + std::to_string(r.status) + " " + status_text(r.status) + "\r\n";
    if (!r.content_type.empty()) out += "Content-Type: " + r.content_type + "\r\n";
    // For HEAD the length is still that of the body a GET would get, though no body follows.
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!head) out += r.body;
    return out;
}

HttpResponse plain(int status, const char* text) {
    HttpResponse r;
    r.status = status;
    r.content_type = "text/plain";
    r.body = text;
    return r;
}

// The response to a complete request head, or to one that cannot be one.
std::string answer(const std::string& request, const std::string& local_host, HttpHandler handler, void* user) {
    size_t line_end = request.find_first_of("\r\n");
    std::string line = request.substr(0, line_end);
    // For "GET /a?x=1 HTTP/1.0", a is 3 and b is 10, so the target is "/a?x=1", cut to "/a" before
    // the handler sees it. With no first space, b is npos too and the line is refused.
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos || line.compare(b + 1, 5, "HTTP/") != 0)
        return format_response(plain(400, "bad request\n"), false);
    std::string method = line.substr(0, a), target = line.substr(a + 1, b - a - 1);
    bool head = method == "HEAD";
    if (method != "GET" && !head) return format_response(plain(405, "only GET\n"), false);
    size_t query = target.find_first_of("?#");
    if (query != std::string::npos) target.resize(query);
    return format_response(handler(target, local_host, user), head);
}

// Bare line feeds are accepted as well as CRLF pairs.
bool head_complete(const std::string& s) {
    return s.find("\r\n\r\n") != std::string::npos || s.find("\n\n") != std::string::npos;
}

// Reads what is there; false when the connection is finished with.
bool step(HttpConnection* c, HttpHandler handler, void* user) {
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(c->fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            // After the answer, whatever the client still sends is dropped.
            if (!c->answered && c->response.empty()) c->request.append(buffer, size_t(n));
            // At most 8192 bytes are held before an append of up to 4096, so a request never grows
            // past 12288 bytes; http_respond then turns it into a 431.
            if (c->request.size() > HTTP_MAX_REQUEST) break;
            continue;
        }
        if (n == 0) {
            if (c->answered || c->response.empty()) return false; // closed by the client
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return false;
    }
    // An empty response means "not answered yet": a formatted one always has at least a status
    // line.
    if (c->response.empty()) {
        c->response = http_respond(c->request, c->local_host, handler, user);
        if (c->response.empty()) return true;
    }
    while (c->sent < c->response.size()) {
        // MSG_NOSIGNAL makes a vanished client an error return here instead of a SIGPIPE that
        // would end the process.
        ssize_t n = send(c->fd, c->response.data() + c->sent, c->response.size() - c->sent, MSG_NOSIGNAL);
        if (n > 0) {
            c->sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    if (!c->answered) {
        // The body ends where the connection does: shut our side, then let
        // the client close, so that nothing unread turns into a reset.
        shutdown(c->fd, SHUT_WR);
        c->answered = true;
    }
    return true;
}

} // namespace

std::string http_respond(const std::string& request, const std::string& local_host, HttpHandler handler,
                         void* user) {
    // Tested before completeness, so a head that never ends is still answered.
    if (request.size() > HTTP_MAX_REQUEST) return format_response(plain(431, "request too large\n"), false);
    if (!head_complete(request)) return {};
    return answer(request, local_host, handler, user);
}

bool http_server_open(HttpServer* http, int port, std::string* error) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        *error = std::string("cannot create the HTTP socket: ") + strerror(errno);
        return false;
    }
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
        !set_nonblocking(fd)) {
        *error = "cannot open TCP port " + std::to_string(port) + " for HTTP: " + strerror(errno);
        close(fd);
        return false;
    }
    // With port 0 the system picks the port, so the real one is read back.
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    http->listen_fd = fd;
    http->port = ntohs(address.sin_port);
    return true;
}

void http_server_close(HttpServer* http) {
    for (HttpConnection& c : http->connections) close(c.fd);
    http->connections.clear();
    if (http->listen_fd >= 0) close(http->listen_fd);
    http->listen_fd = -1;
}

void http_server_poll_fds(const HttpServer* http, std::vector<pollfd>* fds) {
    if (http->listen_fd < 0) return;
    fds->push_back({http->listen_fd, POLLIN, 0});
    for (const HttpConnection& c : http->connections) {
        short events = POLLIN;
        // POLLOUT is asked for only while bytes are unsent; an idle socket is nearly always
        // writable and would wake poll() at once.
        if (!c.response.empty() && c.sent < c.response.size()) events |= POLLOUT;
        fds->push_back({c.fd, events, 0});
    }
}

void http_server_process(HttpServer* http, double now, HttpHandler handler, void* user) {
    if (http->listen_fd < 0) return;
    for (;;) {
        sockaddr_in local{};
        int fd = accept(http->listen_fd, nullptr, nullptr);
        if (fd < 0) break;
        socklen_t size = sizeof local;
        // Connections over the limit are accepted and closed at once, so they don't linger in the
        // listen queue. The listener is bound to every address, so getsockname on the new socket
        // tells which one the client reached.
        if (http->connections.size() >= HTTP_MAX_CONNECTIONS || !set_nonblocking(fd) ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
            close(fd);
            continue;
        }
        char text[INET_ADDRSTRLEN] = "127.0.0.1";
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        HttpConnection c;
        c.fd = fd;
        c.local_host = text;
        // Set once and not extended by traffic, so a slow client can't hold a slot for longer.
        c.deadline = now + HTTP_CONNECTION_SECONDS;
        http->connections.push_back(std::move(c));
    }
    for (size_t i = 0; i < http->connections.size();) {
        HttpConnection& c = http->connections[i];
        if (now > c.deadline || !step(&c, handler, user)) {
            // Close before the slot is overwritten, since c refers to it. The last connection
            // moves into the gap and i stays, so that one is still served in this pass.
            close(c.fd);
            http->connections[i] = std::move(http->connections.back());
            http->connections.pop_back();
        } else {
            i++;
        }
    }
}
