/*
 * Performs an HTTP GET with libcurl and streams the answer to the caller's handlers. Each hop of
 * the loop in http_get checks the address, runs one transfer and then either follows a redirect or
 * returns an outcome. libcurl's own redirect handling is off, so a redirect target passes the same
 * address check as the first URL. The header and body callbacks talk to the loop through a
 * Transfer, whose flags must be read before libcurl's result code, since a deliberate stop also
 * ends as an error there.
 */
#include "bridge/updates/http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace zorvs::bridge::updates {
namespace {

// Hops count from 0, so ten redirects are followed and the eleventh fails.
constexpr int kMaxRedirects = 10;

// libcurl's global setup must come before its other use; call_once runs it a single time even when
// threads arrive together.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlHandle {
    CURLU* handle = curl_url();
    ~UrlHandle() { curl_url_cleanup(handle); }
    std::optional<std::string> part(CURLUPart which) const {
        // libcurl allocates the text, so it is copied and then given back with curl_free. A
        // missing part gives nullopt.
        char* text = nullptr;
        if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    }
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Resolves a Location header against the address that sent it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    UrlHandle url;
    // Setting a second URL on the same handle resolves it against the first: base path /a/b with c
    // gives /a/c, while an absolute location replaces it.
    if (curl_url_set(url.handle, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(url.handle, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return url.part(CURLUPART_URL);
}

// Carries one hop's state between the callbacks and http_get. The redirect and stopped flags tell
// apart the two ways a callback ends a transfer on purpose; final_response marks that later bytes
// belong to the body the caller wants.
struct Transfer {
    const HttpHandlers* handlers = nullptr;
    std::optional<std::string> location;
    std::optional<std::uint64_t> content_length;
    bool redirect = false;
    bool final_response = false;
    bool stopped = false;
    CURL* curl = nullptr;
};

// libcurl passes one header line per call, line end included. Returning anything but the length
// given aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {  // a new response (after 1xx or a proxy's answer)
        t.location.reset();
        t.content_length.reset();
        return length;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        // Names are compared in lower case because HTTP header names ignore case; trimming also
        // removes the CRLF from the value.
        const std::string name = lower(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "location") {
            t.location = std::string(value);
        } else if (name == "content-length") {
            std::uint64_t n = 0;
            bool digits = !value.empty();
            for (char c : value) {
                // Tested before multiplying: up to this limit n * 10 + 9 still fits in 64 bits.
                // One bad character, such as the comma in "10, 10", discards the whole value and
                // leaves content_length as it was.
                if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
                    digits = false;
                    break;
                }
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (digits) t.content_length = n;
        }
        return length;
    }
    if (trim(line).empty()) {  // end of one response's headers
        long code = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200) return length;
        // A 3xx without Location, such as a plain 304, is not followed and goes to the caller as
        // the final response.
        if (code >= 300 && code < 400 && t.location) {
            t.redirect = true;
            return 0;  // not the final response: its body is not wanted
        }
        t.final_response = true;
        HttpResponse response{code, t.content_length};
        if (t.handlers->on_response && !t.handlers->on_response(response)) {
            t.stopped = true;
            return 0;
        }
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Bytes that come before a final response are accepted and dropped, which lets the transfer go
    // on.
    if (!t.final_response) return length;
    if (t.handlers->on_chunk && !t.handlers->on_chunk(std::string_view(data, length))) {
        t.stopped = true;
        return 0;
    }
    return length;
}

}  // namespace

// The policy is fixed at build time: only a build with ZORVS_AUTOMATION defined allows plain http
// to the loopback address.
TransportPolicy build_transport_policy() {
#ifdef ZORVS_AUTOMATION
    return TransportPolicy{true};
#else
    return TransportPolicy{false};
#endif
}

// Returns the reason for refusing, or nullopt when the address may be used.
std::optional<std::string> refuse_address(const std::string& url, TransportPolicy policy) {
    global_init();
    UrlHandle parsed;
    if (curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "invalid URL: " + url;
    const auto scheme = parsed.part(CURLUPART_SCHEME);
    const auto host = parsed.part(CURLUPART_HOST);
    if (!host || host->empty()) return "URL has no host: " + url;
    if (scheme && lower(*scheme) == "https") return std::nullopt;
    // The host must be exactly this literal; the name localhost is refused.
    if (policy.allow_loopback_http && scheme && lower(*scheme) == "http" && *host == "127.0.0.1") return std::nullopt;
    return "refused address without https: " + url;
}

std::string status_text(long code) {
    static const std::pair<long, const char*> reasons[] = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {511, "Network Authentication Required"},
    };
    // A code outside the table comes back as the bare number: 299 gives "299", while 404 gives
    // "404 Not Found".
    for (const auto& [number, reason] : reasons)
        if (number == code) return std::to_string(code) + " " + reason;
    return std::to_string(code);
}

HttpResult http_get(const std::string& url, std::chrono::milliseconds timeout, TransportPolicy policy,
                    const HttpHandlers& handlers) {
    global_init();
    // One deadline covers every hop: with an hour allowed and 5 seconds spent on the first, the
    // second gets 3,595 seconds.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string current = url;
    for (int hop = 0;; ++hop) {
        if (auto refused = refuse_address(current, policy)) {
            if (hop > 0) return {HttpOutcome::RequestFailed, "redirect " + *refused};
            return {HttpOutcome::RequestFailed, *refused};
        }
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                     std::chrono::steady_clock::now());
        // Needed for more than its message: libcurl reads a timeout of 0 as no limit.
        if (remaining.count() <= 0) return {HttpOutcome::RequestFailed, "operation timed out"};

        CURL* curl = curl_easy_init();
        if (!curl) return {HttpOutcome::RequestFailed, "could not create an HTTP client"};
        Transfer transfer;
        transfer.handlers = &handlers;
        transfer.curl = curl;
        char message[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
        const CURLcode code = curl_easy_perform(curl);
        // Freed before any outcome is looked at, so the returns and the continue below need no
        // cleanup.
        curl_easy_cleanup(curl);

        // Checked before the result code, because on_header ended this transfer by returning 0,
        // which libcurl reports as a write error.
        if (transfer.redirect) {
            if (hop >= kMaxRedirects) return {HttpOutcome::RequestFailed, "too many redirects"};
            auto next = resolve_location(current, *transfer.location);
            if (!next) return {HttpOutcome::RequestFailed, "invalid redirect location: " + *transfer.location};
            current = *next;
            continue;
        }
        if (transfer.stopped) return {HttpOutcome::Stopped, {}};
        if (code == CURLE_OK) {
            if (!transfer.final_response) return {HttpOutcome::RequestFailed, "no response"};
            return {HttpOutcome::Complete, {}};
        }
        std::string error = message[0] ? std::string(message) : std::string(curl_easy_strerror(code));
        // The final headers divide the two failures: before them the request failed, after them
        // the body broke off.
        return {transfer.final_response ? HttpOutcome::BodyFailed : HttpOutcome::RequestFailed, error};
    }
}

}  // namespace zorvs::bridge::updates
