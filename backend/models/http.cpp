/*
 * Performs one blocking GET per call: http_get sets libcurl up on first use, makes a fresh handle,
 * lets append_body collect the reply and releases the handle and headers before it returns. Calls
 * share no handle; the one-time library set-up is their only common state. join_url builds the
 * addresses that callers pass in.
 */
#include "models/http.hpp"

#include <curl/curl.h>

#include <mutex>

namespace zorvs::backend {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr std::size_t kMaxBody = 8 * 1024 * 1024;

// libcurl's write callback, called for each piece of the body as it arrives. Returning less than
// the piece's length makes libcurl stop with a write error, so a body over 8 MiB fails in http_get
// instead of coming back cut short.
size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto& body = *static_cast<std::string*>(user);
    const size_t length = size * count;
    if (body.size() + length > kMaxBody) return 0;  // a model list is never this large
    body.append(data, length);
    return length;
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request) {
    global_init();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail("Could not create an HTTP client");
    curl_slist* headers = nullptr;
    for (const SecretString& header : request.headers) headers = curl_slist_append(headers, header.reveal().c_str());
    HttpResponse response;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(request.timeout_seconds, 5L));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    const CURLcode result = curl_easy_perform(curl);
    // Stays 0 when no HTTP answer arrived; result, tested below, decides whether the call failed.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // libcurl copied the header texts; wipe its copies before they are freed.
    for (curl_slist* item = headers; item != nullptr; item = item->next) {
        for (char* c = item->data; *c != '\0'; ++c) *const_cast<volatile char*>(c) = '\0';
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) return fail(curl_easy_strerror(result));
    return response;
}

std::string join_url(const std::string& base, const std::string& path) {
    std::string joined = base;
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    return joined + path;
}

}  // namespace zorvs::backend
