// The HTTP GET on libcurl: one easy handle in its own multi handle per
// request, driven by curl_multi_perform, which never waits for the network.
#include "net/http.h"

#include "base/log.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

long http_timeout_ms = HTTP_TIMEOUT_MS;

struct HttpTransfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool over_limit = false;
    bool headers_ended = false; // the blank line after the last status line's headers arrived
};

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

void configure(CURL* easy, const char* url, HttpRequest* request) {
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, http_timeout_ms);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(HTTP_BODY_LIMIT));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, request);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request);
}

void finish(HttpRequest* request, CURLcode result) {
    long code = 0;
    curl_easy_getinfo(request->transfer->easy, CURLINFO_RESPONSE_CODE, &code);
    request->status_code = static_cast<int>(code);
    request->response_size = request->response_data.size();
    if (result != CURLE_OK) {
        request->status = HTTP_FAILED;
        request->error = request->transfer->over_limit ? "the body is larger than the limit"
                                                       : curl_easy_strerror(result);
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
    global_init();
    auto* request = new HttpRequest;
    request->transfer = new HttpTransfer;
    request->transfer->multi = curl_multi_init();
    request->transfer->easy = curl_easy_init();
    if (!request->transfer->multi || !request->transfer->easy) {
        http_release(request);
        return nullptr;
    }
    configure(request->transfer->easy, url, request);
    if (curl_multi_add_handle(request->transfer->multi, request->transfer->easy) != CURLM_OK) {
        http_release(request);
        return nullptr;
    }
    return request;
}

int http_process(HttpRequest* request) {
    if (request->status != HTTP_PENDING) return request->status;
    int running = 0;
    if (curl_multi_perform(request->transfer->multi, &running) != CURLM_OK) {
        request->status = HTTP_FAILED;
        request->error = "the transfer could not be driven";
        return request->status;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(request->transfer->multi, &left))
        if (message->msg == CURLMSG_DONE) finish(request, message->data.result);
    return request->status;
}

void http_release(HttpRequest* request) {
    if (!request) return;
    if (HttpTransfer* t = request->transfer) {
        if (t->multi && t->easy) curl_multi_remove_handle(t->multi, t->easy);
        if (t->easy) curl_easy_cleanup(t->easy);
        if (t->multi) curl_multi_cleanup(t->multi);
        delete t;
    }
    delete request;
}
