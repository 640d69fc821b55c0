/*
 * Serves local files to the page over a custom URI scheme, with byte ranges so that media can be
 * sought. Registration hands the web context a state object holding the path scope and page
 * origin, and each request then runs through on_asset_request. There the URI path is decoded,
 * checked against the scope, looked up on disk and matched with the Range header before a body is
 * chosen. Each route through that handler finishes the request once, through either refuse or
 * answer. The parsing helpers touch neither WebKit nor the disk.
 */
#include "shell/asset_protocol.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>

namespace zorvs::shell {
namespace {

// Gives -1 for a non-hex character, which lets asset_file_path keep a malformed escape as plain
// text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts only plain decimal digits that fill the whole text. A sign, trailing characters as in
// "12a", or a value beyond 64 bits gives nothing, which parse_range treats as a malformed header.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The casts matter because std::isspace is undefined for negative values, which a plain char can
// hold for non-ASCII bytes.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A bounded range is read into memory; very large ones are cut short, which a
// 206 answer may do (Content-Range tells the page what it got).
constexpr std::uint64_t kLargestBoundedRange = 8ull * 1024 * 1024;

}  // namespace

// Drops one leading slash, the one that starts the URI path, then decodes percent escapes. An
// absolute file path therefore has to arrive with its own slash after that one: "/%2Fhome%2Fa.png"
// becomes "/home/a.png", while "/home/a.png" becomes the relative "home/a.png", which
// on_asset_request refuses.
std::string asset_file_path(std::string_view uri_path) {
    if (!uri_path.empty() && uri_path.front() == '/') uri_path.remove_prefix(1);
    std::string out;
    out.reserve(uri_path.size());
    for (std::size_t i = 0; i < uri_path.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
        if (uri_path[i] == '%' && i + 2 < uri_path.size()) {
            const int hi = hex_digit(uri_path[i + 1]), lo = hex_digit(uri_path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Together with the loop's own increment this steps over the whole escape. Decoded
                // output is not scanned again: "%2541" yields "%41", not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(uri_path[i]);
    }
    // A NUL would cut the path short in every system call: no such file.
    if (out.find('\0') != std::string::npos) return {};
    return out;
}

// Malformed or unsupported headers fall back to the whole file; only a well-formed range that
// selects no byte is unsatisfiable. Both ends of the resulting range are inclusive.
RangeAnswer parse_range(std::string_view header, std::uint64_t size) {
    RangeAnswer whole;
    header = trim(header);
    if (header.rfind("bytes=", 0) != 0) return whole;
    std::string_view byte_range = trim(header.substr(6));
    if (byte_range.find(',') != std::string_view::npos) return whole;  // several ranges: the whole file serves them all
    const std::size_t dash = byte_range.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view first_text = trim(byte_range.substr(0, dash));
    const std::string_view last_text = trim(byte_range.substr(dash + 1));
    RangeAnswer answer{RangeKind::Partial, {}};
    if (first_text.empty()) {  // "bytes=-N": the last N bytes
        auto suffix = number(last_text);
        if (!suffix) return whole;
        // An empty file has to leave here, since size - 1 below would wrap around.
        if (*suffix == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
        // With size 1000, "bytes=-200" gives 800 to 999. A suffix of 5000 is clamped to 1000 and
        // gives 0 to 999 instead of wrapping below zero.
        answer.range.first = size - std::min(*suffix, size);
        answer.range.last = size - 1;
        return answer;
    }
    auto first = number(first_text);
    if (!first) return whole;
    std::optional<std::uint64_t> last;
    if (!last_text.empty()) {
        last = number(last_text);
        if (!last || *last < *first) return whole;
    }
    // This also catches every start in an empty file, which keeps size - 1 below from wrapping.
    if (*first >= size) return {RangeKind::Unsatisfiable, {}};
    answer.range.first = *first;
    // An end past the file is clamped: "bytes=900-5000" on 1000 bytes gives 900 to 999.
    answer.range.last = last ? std::min(*last, size - 1) : size - 1;
    return answer;
}

// Chosen by extension alone, ignoring case; the file's content is not looked at. The table's keys
// must stay lowercase, because the extension is lowered before the lookup.
std::string asset_content_type(std::string_view path) {
    static const std::map<std::string, std::string, std::less<>> known = {
        {"png", "image/png"},       {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
        {"webp", "image/webp"},     {"svg", "image/svg+xml"}, {"ico", "image/x-icon"},      {"bmp", "image/bmp"},
        {"avif", "image/avif"},     {"mp3", "audio/mpeg"},    {"wav", "audio/wav"},         {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},       {"flac", "audio/flac"},   {"m4a", "audio/mp4"},         {"opus", "audio/ogg"},
        {"mp4", "video/mp4"},       {"webm", "video/webm"},   {"json", "application/json"}, {"txt", "text/plain"},
        {"pdf", "application/pdf"},
    };
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // The dot must come after the last slash, so the folder's dot in "/a.b/file" is not taken for
    // an extension.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string extension(path.substr(dot + 1));
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (auto found = known.find(extension); found != known.end()) return found->second;
    }
    return "application/octet-stream";
}

namespace {

// One heap copy per registration, read by every request and deleted by the destroy callback given
// to WebKit.
struct ProtocolState {
    std::shared_ptr<PathScope> scope;
    std::string page_origin;
};

void refuse(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& message) {
    // The literal form keeps a percent sign in a path or message from being read as a format
    // directive.
    GError* error = g_error_new_literal(domain, code, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The stream stays the caller's to release: the response holds its own reference, so callers unref
// theirs afterwards.
void answer(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status, const char* reason,
            const std::string& content_type, const std::vector<std::pair<std::string, std::string>>& extra,
            const ProtocolState& state) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // These headers replace the content type set above, so it is repeated.
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(length < 0 ? 0 : length).c_str());
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", state.page_origin.c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
    for (const auto& [name, value] : extra) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& state = *static_cast<ProtocolState*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string requested = asset_file_path(raw_path ? raw_path : "");
    // The empty case includes paths that asset_file_path rejected for a NUL byte.
    if (requested.empty() || requested.front() != '/')
        return refuse(request, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "asset paths must be absolute");
    auto allowed = state.scope->check(requested);
    if (!allowed) {
        std::fprintf(stderr, "[asset] refused %s\n", allowed.error().c_str());
        return refuse(request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, allowed.error());
    }
    // From here on the path returned by the scope check is used, not the requested text.
    const std::string& path = allowed.value();

    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    // Without the no-follow flag the type and size are those of a symbolic link's target.
    // Directories, pipes and devices are turned away before anything is opened.
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, &error);
    if (!info || g_file_info_get_file_type(info) != G_FILE_TYPE_REGULAR) {
        if (info) g_object_unref(info);
        if (error) g_error_free(error);
        g_object_unref(file);
        return refuse(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: " + path);
    }
    const auto size = static_cast<std::uint64_t>(g_file_info_get_size(info));
    g_object_unref(info);

    std::string range_header;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* r = soup_message_headers_get_one(h, "Range")) range_header = r;
    const RangeAnswer range = range_header.empty() ? RangeAnswer{} : parse_range(range_header, size);
    const std::string content_type = asset_content_type(path);

    if (range.kind == RangeKind::Unsatisfiable) {
        g_object_unref(file);
        GInputStream* empty = g_memory_input_stream_new();
        answer(request, empty, 0, 416, "Range Not Satisfiable", content_type,
               {{"Content-Range", "bytes */" + std::to_string(size)}}, state);
        g_object_unref(empty);
        return;
    }

    GFileInputStream* stream = g_file_read(file, nullptr, &error);
    g_object_unref(file);
    if (!stream) {
        // The text is copied first because freeing the error frees its message.
        std::string message = error ? error->message : "cannot read the file";
        if (error) g_error_free(error);
        return refuse(request, G_IO_ERROR, G_IO_ERROR_FAILED, message);
    }
    if (range.kind == RangeKind::Whole) {
        answer(request, G_INPUT_STREAM(stream), static_cast<gint64>(size), 200, "OK", content_type, {}, state);
        g_object_unref(stream);
        return;
    }

    ByteRange r = range.range;
    if (!g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(r.first), G_SEEK_SET, nullptr, &error)) {
        std::string message = error ? error->message : "cannot seek in the file";
        if (error) g_error_free(error);
        g_object_unref(stream);
        return refuse(request, G_IO_ERROR, G_IO_ERROR_FAILED, message);
    }
    GInputStream* body = nullptr;
    std::uint64_t length = r.length();
    // No copy is needed, so an open-ended request such as "bytes=0-" is streamed whatever the
    // file's size. The extra reference balances the two unrefs at the end of the function.
    if (r.last == size - 1) {
        body = G_INPUT_STREAM(g_object_ref(stream));  // to the end: the file stream itself ends there
    } else {
        std::string bytes(std::min(length, kLargestBoundedRange), '\0');
        gsize read = 0;
        // Reaching the end of the file early counts as success with a smaller count. Zero bytes
        // therefore needs its own test, and then no error is set.
        if (!g_input_stream_read_all(G_INPUT_STREAM(stream), bytes.data(), bytes.size(), &read, nullptr, &error) ||
            read == 0) {
            std::string message = error ? error->message : "the file changed while it was read";
            if (error) g_error_free(error);
            g_object_unref(stream);
            return refuse(request, G_IO_ERROR, G_IO_ERROR_FAILED, message);
        }
        // The answer describes what was really read. For "bytes=0-19999999" in a larger file, the
        // cap gives 8388608 bytes and a last position of 8388607.
        length = read;
        r.last = r.first + read - 1;
        // The bytes are copied, so the stream stays valid after the local string goes out of
        // scope.
        GBytes* held = g_bytes_new(bytes.data(), read);
        body = g_memory_input_stream_new_from_bytes(held);
        g_bytes_unref(held);
    }
    answer(request, body, static_cast<gint64>(length), 206, "Partial Content", content_type,
           {{"Content-Range",
             "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size)}},
           state);
    g_object_unref(body);
    g_object_unref(stream);
}

}  // namespace

// WebKit owns the state from the registration on and releases it through the callback.
void register_asset_protocol(WebKitWebContext* context, std::shared_ptr<PathScope> scope, std::string page_origin) {
    auto* state = new ProtocolState{std::move(scope), std::move(page_origin)};
    webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request, state,
                                           [](gpointer p) { delete static_cast<ProtocolState*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    // Lets the page make cross-origin requests to this scheme; the allowed origin that answer
    // sends then names who may read the result.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace zorvs::shell
