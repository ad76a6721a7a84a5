// The HTTP GET on libcurl: one easy handle in its own multi handle per
// request, driven by curl_multi_perform, which never waits for the network.
//
// libcurl is opened when the first request starts, not linked: with its TLS,
// Kerberos, LDAP and SSH libraries it would keep some 8 MiB resident in every
// run, also in those that join a server directly and never fetch a document.
#include "net/http.h"

#include "base/log.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstring>

long http_timeout_ms = HTTP_TIMEOUT_MS;
const char* http_library = "libcurl.so.4";

struct HttpTransfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool over_limit = false;
    bool headers_ended = false; // the blank line after the last status line's headers arrived
};

namespace {

// The libcurl calls this file makes, looked up once the library is open.
struct Curl {
    CURLcode (*global_init)(long flags);
    CURLM* (*multi_init)();
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
    const char* (*easy_strerror)(CURLcode code);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
    void (*easy_cleanup)(CURL* easy);
    CURLMcode (*multi_cleanup)(CURLM* multi);
};

Curl curl{}; // main thread only, like every call of this file

template <typename F>
bool look_up(void* library, const char* name, F* function) {
    *function = reinterpret_cast<F>(dlsym(library, name));
    return *function != nullptr;
}

// Opens libcurl and initialises it on the first call; a library that cannot
// be opened is logged and asked for again at the next request.
bool curl_ready() {
    if (curl.multi_cleanup) return true;
    void* library = dlopen(http_library, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        log_error("HTTP is unavailable: %s", why ? why : http_library);
        return false;
    }
    Curl found{};
    const bool complete =
        look_up(library, "curl_global_init", &found.global_init) &&
        look_up(library, "curl_multi_init", &found.multi_init) &&
        look_up(library, "curl_easy_init", &found.easy_init) &&
        look_up(library, "curl_easy_setopt", &found.easy_setopt) &&
        look_up(library, "curl_easy_getinfo", &found.easy_getinfo) &&
        look_up(library, "curl_easy_strerror", &found.easy_strerror) &&
        look_up(library, "curl_multi_add_handle", &found.multi_add_handle) &&
        look_up(library, "curl_multi_perform", &found.multi_perform) &&
        look_up(library, "curl_multi_info_read", &found.multi_info_read) &&
        look_up(library, "curl_multi_remove_handle", &found.multi_remove_handle) &&
        look_up(library, "curl_easy_cleanup", &found.easy_cleanup) &&
        look_up(library, "curl_multi_cleanup", &found.multi_cleanup);
    if (!complete || found.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        log_error("HTTP is unavailable: %s is not a usable libcurl", http_library);
        dlclose(library);
        return false;
    }
    curl = found; // kept open for the rest of the run
    return true;
}

bool has_scheme(const char* url, const char* scheme) { return strncmp(url, scheme, strlen(scheme)) == 0; }

std::string trimmed_line(const char* data, size_t size) {
    while (size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\r')) size--;
    return std::string(data, size);
}

// Every header line of the response; a new status line (after a 1xx answer) starts over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<HttpRequest*>(user);
    size_t length = size * count;
    std::string line = trimmed_line(data, length);
    if (line.empty()) {
        request->transfer->headers_ended = true;
    } else if (line.rfind("HTTP/", 0) == 0) {
        request->transfer->headers_ended = false;
        request->content_type.clear();
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        request->reason_phrase = second == std::string::npos ? "" : line.substr(second + 1, 1023);
    } else if (strncasecmp(line.c_str(), "Content-Type:", 13) == 0) {
        size_t start = line.find_first_not_of(' ', 13);
        request->content_type = start == std::string::npos ? "" : line.substr(start, 255);
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<HttpRequest*>(user);
    size_t length = size * count;
    if (request->response_data.size() + length > HTTP_BODY_LIMIT) {
        request->transfer->over_limit = true;
        return 0; // libcurl ends the transfer with a write error
    }
    request->response_data.append(data, length);
    return length;
}

// Every value has the type libcurl reads for its option (long, pointer,
// curl_off_t, callback): the calls go through a plain variadic pointer,
// without the header's type checks.
void configure(CURL* easy, const char* url, HttpRequest* request) {
    curl.easy_setopt(easy, CURLOPT_URL, url);
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_0});
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, http_timeout_ms);
    curl.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(HTTP_BODY_LIMIT));
    curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl.easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(request));
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(request));
}

void finish(HttpRequest* request, CURLcode result) {
    long code = 0;
    curl.easy_getinfo(request->transfer->easy, CURLINFO_RESPONSE_CODE, &code);
    request->status_code = static_cast<int>(code);
    request->response_size = request->response_data.size();
    if (result != CURLE_OK) {
        request->status = HTTP_FAILED;
        request->error = request->transfer->over_limit ? "the body is larger than the limit"
                                                       : curl.easy_strerror(result);
    } else if (!request->transfer->headers_ended) {
        // libcurl takes a connection closed inside the headers for their end.
        request->status = HTTP_FAILED;
        request->error = "the connection closed inside the headers";
    } else if (code < 200 || code >= 300) {
        request->status = HTTP_FAILED;
        request->error = "status " + std::to_string(code) + " " + request->reason_phrase;
    } else {
        request->status = HTTP_COMPLETED;
    }
}

} // namespace

HttpRequest* http_get(const char* url) {
    if (!url || !(has_scheme(url, "http://") || has_scheme(url, "https://"))) return nullptr;
    if (!curl_ready()) return nullptr;
    auto* request = new HttpRequest;
    request->transfer = new HttpTransfer;
    request->transfer->multi = curl.multi_init();
    request->transfer->easy = curl.easy_init();
    if (!request->transfer->multi || !request->transfer->easy) {
        http_release(request);
        return nullptr;
    }
    configure(request->transfer->easy, url, request);
    if (curl.multi_add_handle(request->transfer->multi, request->transfer->easy) != CURLM_OK) {
        http_release(request);
        return nullptr;
    }
    return request;
}

int http_process(HttpRequest* request) {
    if (request->status != HTTP_PENDING) return request->status;
    int running = 0;
    if (curl.multi_perform(request->transfer->multi, &running) != CURLM_OK) {
        request->status = HTTP_FAILED;
        request->error = "the transfer could not be driven";
        return request->status;
    }
    int left = 0;
    while (CURLMsg* message = curl.multi_info_read(request->transfer->multi, &left))
        if (message->msg == CURLMSG_DONE) finish(request, message->data.result);
    return request->status;
}

void http_release(HttpRequest* request) {
    if (!request) return;
    if (HttpTransfer* t = request->transfer) {
        if (t->multi && t->easy) curl.multi_remove_handle(t->multi, t->easy);
        if (t->easy) curl.easy_cleanup(t->easy);
        if (t->multi) curl.multi_cleanup(t->multi);
        delete t;
    }
    delete request;
}
