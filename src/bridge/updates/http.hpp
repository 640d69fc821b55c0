// The HTTP client of backend updates: one GET at a time, with a time-out that
// bounds the whole exchange, the body handed over chunk by chunk, and redirects
// followed by hand so that every hop passes the same address rule.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvs::bridge::updates {

// Which addresses a request may reach. Shipped builds speak https only; test
// builds may also reach a plain-http fake on 127.0.0.1.
struct TransportPolicy {
    bool allow_loopback_http = false;
};

// The policy of this build: loopback http only where automation is compiled in.
TransportPolicy build_transport_policy();

// Why the address may not be requested, or nothing when it may.
std::optional<std::string> refuse_address(const std::string& url, TransportPolicy policy);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long code);

struct HttpResponse {
    long status = 0;
    std::optional<std::uint64_t> content_length;
};

struct HttpHandlers {
    // Called once, when the final response's headers are in. Returning false
    // stops the exchange before the body.
    std::function<bool(const HttpResponse&)> on_response;
    // Called for each piece of the body as it arrives. Returning false stops it.
    std::function<bool(std::string_view chunk)> on_chunk;
};

enum class HttpOutcome {
    Complete,       // the whole body was delivered
    RequestFailed,  // no final response: address refused, connection, TLS, time-out, redirects
    BodyFailed,     // the response came but its body could not be read to the end
    Stopped,        // a handler returned false
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::RequestFailed;
    std::string error;  // the client's description, for RequestFailed and BodyFailed
};

HttpResult http_get(const std::string& url, std::chrono::milliseconds timeout, TransportPolicy policy,
                    const HttpHandlers& handlers);

}  // namespace zorvs::bridge::updates
