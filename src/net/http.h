// A non-blocking HTTP GET for the server browser's documents, on libcurl's
// multi interface. The owner polls a request once per frame with
// http_process until it completes or fails, then releases it.
//
// Only "http://" and "https://" URLs are fetched, redirects are not followed,
// a body is cut off (and the request failed) past HTTP_BODY_LIMIT bytes, and a
// request that has not finished after HTTP_TIMEOUT_MS fails. Main thread only.
#pragma once

#include <cstddef>
#include <string>

enum HttpStatus { HTTP_PENDING = 0, HTTP_COMPLETED = 1, HTTP_FAILED = 2 };

inline constexpr size_t HTTP_BODY_LIMIT = 8u << 20;
inline constexpr long HTTP_TIMEOUT_MS = 10000;

struct HttpTransfer; // libcurl's handles

struct HttpRequest {
    int status = HTTP_PENDING;
    int status_code = 0;
    std::string reason_phrase;
    std::string content_type; // empty without a Content-Type header
    std::string response_data; // the body; response_data.c_str() ends it with a NUL
    size_t response_size = 0;
    std::string error; // why it failed, for the owner's log line
    HttpTransfer* transfer = nullptr;
};

// Time-out of the requests started from now on (tests shorten it).
extern long http_timeout_ms;
// The libcurl opened by the first request (tests name a missing one).
extern const char* http_library;

// A new request in state pending, or null for a URL of another scheme or when
// libcurl cannot be opened or cannot start it.
HttpRequest* http_get(const char* url);
// Advances the request without waiting; returns its status.
int http_process(HttpRequest* request);
// Stops the transfer if it still runs and frees the request; null is ignored.
void http_release(HttpRequest* request);
