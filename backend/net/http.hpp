// A small HTTP client over libcurl for the model server and the providers'
// APIs. It goes only where a setting points; no redirects are followed, so a
// key sent to one address never travels on to another.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/secret.hpp"

#include <curl/curl.h>

namespace zorvs::backend {

struct HttpResponse {
    long status = 0;
    std::string body;
};

struct HttpRequest {
    std::string url;
    // Header lines; a secret header's text is wiped once the request is done.
    std::vector<SecretString> headers;
    long timeout_seconds = 10;
    // A larger answer fails the request.
    std::size_t max_body = 8 * 1024 * 1024;
};

// One part of a multipart/form-data body; a filename makes it a file part.
struct FormPart {
    std::string name;
    std::string data;
    std::string filename;
    std::string content_type;
};

// Fails with the transport's error text; any HTTP status is a response.
Result<HttpResponse> http_get(const HttpRequest& request);
Result<HttpResponse> http_post(const HttpRequest& request, const std::string& content_type, std::string_view body);
Result<HttpResponse> http_post_form(const HttpRequest& request, const std::vector<FormPart>& parts);
Result<HttpResponse> http_delete(const HttpRequest& request);

// A GET whose 2xx body goes to `on_chunk` piece by piece as it arrives, never
// held whole; `max_body` still bounds it. An answer of another status is read
// into the response's body as usual. `on_chunk` returning false stops the
// transfer, which then fails with `stop_reason`.
using BodyChunk = std::function<bool(std::string_view piece)>;
Result<HttpResponse> http_get_streamed(const HttpRequest& request, const BodyChunk& on_chunk,
                                       const std::string& stop_reason);

// A libcurl handle for `url` with what every request of the backend shares:
// no signals, no redirects, http and https only, and these time limits (a
// total of 0: none). Null when libcurl cannot make one.
CURL* open_curl(const std::string& url, long timeout_seconds, long connect_timeout_seconds);

// "https://api.x.com/" + "/v1/models" without a doubled slash.
std::string join_url(const std::string& base, const std::string& path);

}  // namespace zorvs::backend
