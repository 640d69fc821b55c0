/*
 * Checks, starts and pulls models from the Ollama server named by an environment setting. Each
 * command works out the server's address anew through server_base, so the status request, the
 * start and the pull agree on one server. A pull streams through libcurl callbacks that share one
 * Pull record: the header callback stores the status, the body callback splits lines and emits
 * progress, and the command turns what was recorded into its answer. The limits sit behind a mutex
 * and are copied for each pull.
 */
#include "models/local_server.hpp"

#include "bridge/location.hpp"
#include "bridge/text.hpp"
#include "lib/commands.hpp"
#include "lib/spawn.hpp"
#include "models/ollama_autostart.hpp"
#include "models/records.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace zorvs::models {
namespace fs = std::filesystem;

namespace {

// Zero: the server named by the setting below; tests put a fake's loopback port here.
std::atomic<std::uint16_t> g_test_port{0};

// The backend's own setting names the server, so both halves talk to the same one.
constexpr const char* kServerSetting = "ZORVS_BACKEND_MODEL_SERVER";
constexpr const char* kDefaultServer = "http://127.0.0.1:11434";

// Guards g_limits, which is read and replaced only as a whole.
std::mutex g_limits_mutex;
PullLimits g_limits;

constexpr long kStatusTimeoutSeconds = 5;  // a server that hangs reads as not running
constexpr int kStartProbeMilliseconds = 2000;

// curl_global_init is not thread-safe in every libcurl build, so concurrent first uses wait here
// for a single initialisation.
void curl_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string server_base() {
    if (const std::uint16_t port = g_test_port.load()) return "http://127.0.0.1:" + std::to_string(port);
    const char* setting = std::getenv(kServerSetting);
    std::string base = setting && *setting ? setting : kDefaultServer;
    if (base.find("://") == std::string::npos) base = "http://" + base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string server_url(std::string_view path) { return server_base() + std::string(path); }

// Owns one curl handle and its header list, freeing both on every return path. The handle may be
// null after construction, so callers check it first; copying is off because two owners would free
// the same handle.
struct Easy {
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    Easy() {
        curl_init_once();
        handle = curl_easy_init();
    }
    ~Easy() {
        curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
};

// A body that would grow past kMaxTagsBody stops the transfer.
size_t append_capped_body(char* data, size_t size, size_t count, void* user) {
    auto& body = *static_cast<std::string*>(user);
    const size_t length = size * count;
    // The body never exceeds the cap, so the subtraction cannot wrap around. Returning less than
    // the given length makes curl abort with a write error, which read_status treats like any
    // other failed request.
    if (length > kMaxTagsBody - body.size()) return 0;
    body.append(data, length);
    return length;
}

// Gives the code with its usual reason, as in "404 Not Found"; a code outside the table stands
// alone, as in "418".
std::string status_line(long code) {
    const char* reason = "";
    switch (code) {
        case 400: reason = "Bad Request"; break;
        case 401: reason = "Unauthorized"; break;
        case 403: reason = "Forbidden"; break;
        case 404: reason = "Not Found"; break;
        case 405: reason = "Method Not Allowed"; break;
        case 408: reason = "Request Timeout"; break;
        case 429: reason = "Too Many Requests"; break;
        case 500: reason = "Internal Server Error"; break;
        case 501: reason = "Not Implemented"; break;
        case 502: reason = "Bad Gateway"; break;
        case 503: reason = "Service Unavailable"; break;
        case 504: reason = "Gateway Timeout"; break;
        default: break;
    }
    std::string text = std::to_string(code);
    if (*reason) text += std::string(" ") + reason;
    return text;
}

// Any failure before a readable 2xx JSON body returns the default answer. From then on the server
// counts as running, even if the model list is absent or has an unexpected shape.
OllamaStatusResponse read_status() {
    OllamaStatusResponse status;
    Easy easy;
    if (!easy.handle) return status;
    std::string body;
    const std::string url = server_url("/api/tags");
    curl_easy_setopt(easy.handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT, kStatusTimeoutSeconds);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, append_capped_body);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &body);
    // Lets curl refuse early when the server declares a larger size; a reply without a declared
    // length is bounded by append_capped_body instead.
    curl_easy_setopt(easy.handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxTagsBody));
    if (curl_easy_perform(easy.handle) != CURLE_OK) return status;
    long code = 0;
    curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) return status;
    auto parsed = bridge::read_json(body);
    if (!parsed) return status;
    status.running = true;
    const nlohmann::json& value = parsed.value();
    if (!value.is_object()) return status;
    const auto models = value.find("models");
    if (models == value.end() || !models->is_array()) return status;
    for (const auto& entry : *models) {
        // Only names that were accepted count towards the limit; entries without a text name are
        // skipped.
        if (status.models.size() >= kMaxListedModels) break;
        if (!entry.is_object()) continue;
        const auto name = entry.find("name");
        if (name != entry.end() && name->is_string()) status.models.push_back(name->get<std::string>());
    }
    return status;
}

void check_ollama_status(shell::Invoke& call, const shell::AppHandlePtr&) {
    call.resolver.resolve_json_text(bridge::to_json_text(read_status()));
}

// Answers true when a server already responds or when the program was launched. The launch is not
// followed by a wait, so true does not mean that the new server is accepting requests yet.
void start_ollama(shell::Invoke& call, const shell::AppHandlePtr&) {
    const auto answer = [&]() -> Result<nlohmann::json> {
        // A server that already answers is used as it is: a second one would only fail on the port.
        const std::uint16_t port = local_server_port();
        if (port == 0) return fail("Ollama is set to run on another computer (" + server_base() + "): start it there");
        if (port_answers(port, kStartProbeMilliseconds)) return nlohmann::json(true);
        auto exe = bridge::executable_path();
        if (!exe) return fail("Failed to get exe path: " + exe.error());
        const fs::path directory = exe.value().parent_path();
        if (directory.empty()) return fail("Failed to get exe directory");
        lib::DetachedProcess process;
        process.args = {"serve"};
        // The server keeps writing to this application's own output and error streams.
        process.discard_output = false;
        std::error_code ec;
        const fs::path bundled = directory / "ollama" / "ollama";
        // The link itself is examined, not its target, so a dangling link counts as present. Then
        // the bundled path is tried and its failure reported, rather than quietly falling back to
        // the program on PATH.
        const bool use_bundled = fs::symlink_status(bundled, ec).type() != fs::file_type::not_found;
        process.program = use_bundled ? bundled.string() : "ollama";
        // It listens where the setting says, not on its own default port.
        process.env["OLLAMA_HOST"] = "127.0.0.1:" + std::to_string(port);
        const fs::path models = directory / "models" / "ollama";
        // Without this directory the variable is not set here, and the server uses whatever its
        // inherited environment or its own default says.
        if (fs::symlink_status(models, ec).type() != fs::file_type::not_found)
            process.env["OLLAMA_MODELS"] = models.string();
        if (auto started = lib::spawn_detached(process); !started) {
            return fail(std::string(use_bundled ? "Failed to start bundled Ollama: " : "Failed to start Ollama: ") +
                        started.error());
        }
        return nlohmann::json(true);
    };
    call.resolver.answer(answer());
}

// Passes on non-negative integers only, so the page gets either a usable count or null. 0 stays 0,
// while -1, 12.5, a text or a missing key gives null.
nlohmann::json count_or_null(const nlohmann::json& line, const char* key) {
    const auto found = line.find(key);
    if (found == line.end()) return nullptr;
    if (found->is_number_unsigned()) return *found;
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return *found;
    return nullptr;
}

std::string text_or_empty(const nlohmann::json& line, const char* key) {
    const auto found = line.find(key);
    return found != line.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The state of one pull, handed to the curl callbacks as their user pointer. It holds a copy of
// the limits, so changing them during a pull does not affect it.
struct Pull {
    explicit Pull(const PullLimits& bounds) : limits(bounds), lines(bounds.max_line_bytes) {}
    PullLimits limits;
    std::string model;
    shell::AppHandlePtr app;
    LineSplitter lines;
    std::optional<std::string> failure;  // the first `error` line's text
    std::optional<std::string> overrun;  // a bound the server's stream went past
    std::uint64_t received = 0;
    long status = 0;
};

void emit_progress(Pull& pull, const nlohmann::json& payload) {
    if (pull.app) pull.app->emit("ollama-pull-progress", payload);
}

// Handles a chunk of a successful response. Chunks need not end at line boundaries, so the
// splitter carries the incomplete rest over to the next call. A return of 0 stops the transfer,
// and overrun then holds the reason.
size_t on_pull_chunk(char* data, size_t size, size_t count, void* user) {
    auto& pull = *static_cast<Pull*>(user);
    const size_t length = size * count;
    pull.received += length;
    // The total is checked before the chunk is split, so the chunk that crosses the bound produces
    // no progress events.
    if (pull.received > pull.limits.max_stream_bytes) {
        pull.overrun = "the server sent more than " + std::to_string(pull.limits.max_stream_bytes) +
                       " bytes of progress";
        return 0;
    }
    const bool read = pull.lines.feed(std::string_view(data, length), [&](std::string_view line) {
        auto parsed = bridge::read_json(bridge::lossy_utf8(line));
        // Lines that are not JSON objects are skipped without failing the pull.
        if (!parsed || !parsed.value().is_object()) return;
        const nlohmann::json& value = parsed.value();
        std::string status = text_or_empty(value, "status");
        // The server reports a failed pull as a line with `error`: shown, then the command fails.
        const std::string error = text_or_empty(value, "error");
        if (!error.empty()) {
            // The first error is kept for the final answer; later ones are still shown as
            // progress. The error stands in for the status only when the line has none of its own.
            if (!pull.failure) pull.failure = error;
            if (status.empty()) status = error;
        }
        nlohmann::json payload = {{"model", pull.model},
                                  {"status", status},
                                  {"completed", count_or_null(value, "completed")},
                                  {"total", count_or_null(value, "total")},
                                  {"digest", text_or_empty(value, "digest")}};
        emit_progress(pull, payload);
    });
    if (!read) {
        pull.overrun = "the server sent a progress line longer than " + std::to_string(pull.limits.max_line_bytes) +
                       " bytes";
        return 0;
    }
    return length;
}

// Only a success status is streamed as progress; any other body is left unread.
size_t on_pull_header(char* data, size_t size, size_t count, void* user) {
    auto& pull = *static_cast<Pull*>(user);
    const std::string_view line(data, size * count);
    // Called once per header line. In "HTTP/1.1 200 OK" the first space is at index 8, so the
    // three characters from index 9 give 200. A later status line, such as the one after an
    // interim 100, replaces the earlier value.
    if (line.rfind("HTTP/", 0) == 0) {
        const auto space = line.find(' ');
        if (space != std::string_view::npos)
            pull.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    }
    return size * count;
}

size_t on_pull_body(char* data, size_t size, size_t count, void* user) {
    auto& pull = *static_cast<Pull*>(user);
    // Reporting the whole length as consumed lets curl finish normally, so the command can answer
    // with the HTTP status instead of a write error.
    if (pull.status < 200 || pull.status > 299) return size * count;
    // Nothing may be thrown through libcurl.
    try {
        return on_pull_chunk(data, size, count, user);
    } catch (...) {
        pull.overrun = "the progress could not be read";
        return 0;
    }
}

// Blocks until the pull ends. The checks after the transfer go from the most specific cause to the
// most general: no response, a refused status, a bound exceeded, a timeout, then any other curl
// error.
void pull_ollama_model(shell::Invoke& call, const shell::AppHandlePtr& app) {
    const auto answer = [&]() -> Result<nlohmann::json> {
        Pull pull(pull_limits());
        pull.model = TRY(shell::text_argument(call, "modelName"));
        pull.app = app;
        Easy easy;
        if (!easy.handle) return fail("Failed to connect to Ollama: could not create an HTTP client");
        const std::string url = server_url("/api/pull");
        const std::string body = nlohmann::json{{"name", pull.model}, {"stream", true}}.dump();
        easy.headers = curl_slist_append(easy.headers, "Content-Type: application/json");
        curl_easy_setopt(easy.handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);
        // curl does not copy the body or the header list, so both must stay alive until the
        // transfer is over.
        curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(easy.handle, CURLOPT_HEADERFUNCTION, on_pull_header);
        curl_easy_setopt(easy.handle, CURLOPT_HEADERDATA, &pull);
        curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, on_pull_body);
        curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &pull);
        // A server that falls silent, or a pull that never ends, fails rather than holding the card forever.
        curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Together with the limit of 1 byte per second, this ends a transfer that has been below
        // that speed for silent_seconds; the total time is bounded separately.
        curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_TIME, pull.limits.silent_seconds);
        curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT, pull.limits.total_seconds);
        const auto started = std::chrono::steady_clock::now();
        const CURLcode result = curl_easy_perform(easy.handle);
        const auto took = std::chrono::steady_clock::now() - started;
        long code = 0;
        curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &code);
        // A code of 0 means no response ever arrived. With a code present, a failed transfer is
        // explained by the checks that follow.
        if (result != CURLE_OK && code == 0)
            return fail(std::string("Failed to connect to Ollama: ") + curl_easy_strerror(result));
        if (code < 200 || code > 299) return fail("Ollama pull failed with status: " + status_line(code));
        // Must come before the general curl error: an aborted callback shows up there only as a
        // write error, while overrun holds the real reason.
        if (pull.overrun) return fail("Ollama pull failed: " + *pull.overrun);
        if (result == CURLE_OPERATION_TIMEDOUT) {
            // curl says only that a time ran out, and may stop a millisecond before
            // it: the bound nearer to the time taken is the one that ended it.
            const auto off = [&](long seconds) {
                const auto difference = took - std::chrono::seconds(seconds);
                return difference < difference.zero() ? -difference : difference;
            };
            // With bounds of 60 seconds of silence and 600 in total, a stop at 599.999 is 0.001
            // from the total and 539.999 from the silence, so the total is named. A tie goes to
            // the total.
            if (off(pull.limits.total_seconds) <= off(pull.limits.silent_seconds))
                return fail("Ollama pull failed: it took longer than " + std::to_string(pull.limits.total_seconds) +
                            " seconds");
            return fail("Ollama pull failed: the server sent nothing for " +
                        std::to_string(pull.limits.silent_seconds) + " seconds");
        }
        if (result != CURLE_OK) return fail(std::string("Stream error: ") + curl_easy_strerror(result));
        // "done" marks the end of the stream, not success: it is also sent after an error line,
        // and the command's own answer then reports the failure.
        emit_progress(pull, {{"model", pull.model}, {"status", "done"}, {"completed", nullptr}, {"total", nullptr}});
        if (pull.failure) return fail("Ollama pull failed: " + *pull.failure);
        return nlohmann::json(true);
    };
    call.resolver.answer(answer());
}

}  // namespace

std::string_view LineSplitter::trim(std::string_view text) { return bridge::trim_unicode_whitespace(text); }

std::uint16_t local_server_port() {
    const std::string base = server_base();
    const auto scheme = base.find("://");
    std::string_view rest = std::string_view(base).substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    const auto colon = rest.rfind(':');
    const std::string_view host = colon == std::string_view::npos ? rest : rest.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost") return 0;
    // Without an explicit port the scheme's default applies: 443 for https, 80 for the rest.
    if (colon == std::string_view::npos) return base.compare(0, 8, "https://") == 0 ? 443 : 80;
    const long port = std::strtol(std::string(rest.substr(colon + 1)).c_str(), nullptr, 10);
    // Text that is not a number reads as 0, and a value such as 70000 is out of range; both give
    // 0.
    return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}
// Returns a copy made under the lock, so the caller can use it without holding the mutex.
PullLimits pull_limits() {
    std::lock_guard lock(g_limits_mutex);
    return g_limits;
}
void set_pull_limits_for_testing(const PullLimits& limits) {
    std::lock_guard lock(g_limits_mutex);
    g_limits = limits;
}
// Any port other than 0 overrides the environment setting for all requests; 0 brings the setting
// back.
void set_local_server_port_for_testing(std::uint16_t port) { g_test_port.store(port); }

void register_local_server_commands(lib::CommandRegistry& registry) {
    registry.add("check_ollama_status", check_ollama_status);
    registry.add("start_ollama", start_ollama);
    registry.add("pull_ollama_model", pull_ollama_model);
}

}  // namespace zorvs::models
