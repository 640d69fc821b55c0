// A small HTTP client over libcurl for the model server and the providers'
// APIs. It goes only where a setting points; no redirects are followed, so a
// key sent to one address never travels on to another.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/secret.hpp"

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
};

// Fails with the transport's error text; any HTTP status is a response.
Result<HttpResponse> http_get(const HttpRequest& request);

// "https://api.x.com/" + "/v1/models" without a doubled slash.
std::string join_url(const std::string& base, const std::string& path);

}  // namespace zorvs::backend
