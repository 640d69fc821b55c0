/*
 * Runs blocking HTTP requests over libcurl. The public request functions each hand a small
 * callable to one shared routine, which opens a handle, attaches headers and a write callback,
 * lets the callable set method and body, performs the transfer and turns the outcome into a
 * response or an error. Callback and routine share a record on the stack that holds the size limit
 * and why a transfer was cut short, since libcurl reports only a general write error for that.
 * Handle, header list and form live for one call.
 */
#include "net/http.hpp"

#include "core/deadline.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

namespace zorvs::backend {

namespace {

// Threads racing to make their first request wait here for one initialisation, which has to be
// complete before a handle is made.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reaches append_body as its user pointer, so it must stay alive until curl_easy_perform returns.
struct Sink {
    std::string* body;
    std::size_t limit;
    CURL* curl = nullptr;
    const BodyChunk* stream = nullptr;  // takes a 2xx body in place of `body`
    std::size_t streamed = 0;
    bool too_large = false;
    bool stopped = false;
};

// Returning fewer bytes than were delivered makes libcurl abort, so 0 is the stop signal and the
// flags in the sink say why.
size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const size_t length = size * count;
    if (sink.stream != nullptr) {
        long status = 0;
        // The status line comes before the body, so the status is known by the first piece. An
        // error answer falls through to the buffer below.
        curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status <= 299) {
            // `streamed` never passes `limit`, so the subtraction cannot wrap: with a limit of 100
            // and 90 streamed, 10 more bytes pass and 11 do not.
            if (length > sink.limit - sink.streamed) {
                sink.too_large = true;
                return 0;
            }
            sink.streamed += length;
            // Nothing may be thrown through libcurl.
            bool taken = false;
            try {
                taken = (*sink.stream)(std::string_view(data, length));
            } catch (...) {
                taken = false;
            }
            if (!taken) {
                sink.stopped = true;
                return 0;
            }
            return length;
        }
    }
    const size_t needed = sink.body->size() + length;
    if (needed > sink.limit) {
        sink.too_large = true;
        return 0;
    }
    // Grow geometrically but never past the limit, so a body near it does not
    // hold twice its size.
    if (needed > sink.body->capacity())
        sink.body->reserve(std::min(sink.limit, std::max(needed, 2 * sink.body->capacity())));
    sink.body->append(data, length);
    return length;
}

// `prepare` sets what differs between the methods on the handle.
template <class Prepare>
Result<HttpResponse> perform(const HttpRequest& request, Prepare&& prepare, const BodyChunk* stream = nullptr,
                             const std::string& stop_reason = {}) {
    // Connecting gets at most 5 s of the total: 10 s gives 5, 3 s gives 3.
    CURL* curl = open_curl(request.url, request.timeout_seconds, std::min(request.timeout_seconds, 5L));
    if (curl == nullptr) return fail("Could not create an HTTP client");
    curl_slist* headers = nullptr;
    for (const SecretString& header : request.headers) headers = curl_slist_append(headers, header.reveal().c_str());
    HttpResponse response;
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    Sink sink{&response.body, request.max_body, curl, stream};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // A body announced larger than the limit is refused before any of it comes.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    // libcurl reads the form during the transfer, so `prepare` hands its ownership back and it is
    // freed only afterwards. Methods without a form return null.
    curl_mime* mime = prepare(curl);
    const CURLcode result = curl_easy_perform(curl);
    if (mime != nullptr) curl_mime_free(mime);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // libcurl copied the header texts; wipe its copies before they are freed.
    for (curl_slist* item = headers; item != nullptr; item = item->next) {
        for (char* c = item->data; *c != '\0'; ++c) *const_cast<volatile char*>(c) = '\0';
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // The sink's flags come before the general result check, which would otherwise report a
    // deliberate stop as a write error.
    if (sink.too_large || result == CURLE_FILESIZE_EXCEEDED)
        return fail("The answer is larger than " + std::to_string(request.max_body) + " bytes");
    if (sink.stopped) return fail(stop_reason);
    if (result == CURLE_OPERATION_TIMEDOUT && deadline_passed())
        return fail("The request took too long: the server had not answered when its time ran out");
    if (result != CURLE_OK) return fail(curl_easy_strerror(result));
    return response;
}

}  // namespace

CURL* open_curl(const std::string& url, long timeout_seconds, long connect_timeout_seconds) {
    global_init();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Without this, libcurl may use SIGALRM to time out name lookups, which does not suit a
    // program with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A key sent to one address never travels on to another.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Each limit is cut to what is left of the running request's time (a
    // total of none becomes that); an elapsed one cannot be given to libcurl as
    // zero, which means none, so it gets the shortest it takes.
    using std::chrono::milliseconds;
    // Gives milliseconds: 10 s asked with 3200 ms left becomes 3200, while 0 asked with no
    // deadline stays 0.
    const auto cut_to_request = [](long seconds) -> long {
        const milliseconds own = seconds > 0 ? milliseconds(seconds * 1000) : milliseconds::max();
        const milliseconds left = within_deadline(own);
        if (left == milliseconds::max()) return 0L;
        return std::max<long>(static_cast<long>(left.count()), 1L);
    };
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, cut_to_request(timeout_seconds));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, cut_to_request(connect_timeout_seconds));
    return curl;
}

Result<HttpResponse> http_get(const HttpRequest& request) {
    return perform(request, [](CURL*) -> curl_mime* { return nullptr; });
}

Result<HttpResponse> http_get_streamed(const HttpRequest& request, const BodyChunk& on_chunk,
                                       const std::string& stop_reason) {
    return perform(
        request, [](CURL*) -> curl_mime* { return nullptr; }, &on_chunk, stop_reason);
}

Result<HttpResponse> http_post(const HttpRequest& request, const std::string& content_type, std::string_view body) {
    // The caller's request is const, so the extra header goes on a copy.
    HttpRequest with_type = request;
    with_type.headers.emplace_back("Content-Type: " + content_type);
    return perform(with_type, [&](CURL* curl) -> curl_mime* {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying; `body` outlives the transfer because perform
        // returns only when it is over. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        return nullptr;
    });
}

Result<HttpResponse> http_post_form(const HttpRequest& request, const std::vector<FormPart>& parts) {
    return perform(request, [&](CURL* curl) -> curl_mime* {
        curl_mime* mime = curl_mime_init(curl);
        for (const FormPart& part : parts) {
            curl_mimepart* field = curl_mime_addpart(mime);
            curl_mime_name(field, part.name.c_str());
            // The data is copied into the part, and its length is given, so binary content passes
            // whole.
            curl_mime_data(field, part.data.data(), part.data.size());
            if (!part.filename.empty()) curl_mime_filename(field, part.filename.c_str());
            if (!part.content_type.empty()) curl_mime_type(field, part.content_type.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        return mime;
    });
}

Result<HttpResponse> http_delete(const HttpRequest& request) {
    return perform(request, [](CURL* curl) -> curl_mime* {
        // Only the verb changes; the answer is still read as for a GET.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        return nullptr;
    });
}

std::string join_url(const std::string& base, const std::string& path) {
    std::string joined = base;
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    // `path` is added as it stands, so it has to bring its own leading slash.
    return joined + path;
}

}  // namespace zorvs::backend
