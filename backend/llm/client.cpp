// The streaming POST under every protocol, the providers' addresses, and the
// embeddings call.
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>

#include "core/output.hpp"
#include "llm/llm.hpp"
#include "net/http.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend::llm {

namespace {

// A reply stream is text; this bounds a server that never stops sending.
constexpr std::size_t kMaxStream = 32 * 1024 * 1024;
constexpr std::size_t kMaxErrorBody = 64 * 1024;

// What chat() shares with the two libcurl callbacks during one transfer. The pointers are borrowed
// and must stay valid until curl_easy_perform() returns. A callback that stops the transfer first
// sets cancelled or failure, because libcurl's own code would not tell the reason.
struct Transfer {
    CURL* curl = nullptr;
    StreamDecoder* decoder = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::string pending;     // bytes after the last line end
    std::string error_body;  // the body of an HTTP error, read whole
    std::size_t received = 0;
    bool cancelled = false;
    std::optional<std::string> failure;
};

// A null flag means the call cannot be cancelled. Relaxed order is enough, as no other data is
// read on the strength of the flag.
bool cancel_requested(const Transfer& transfer) {
    return transfer.cancel != nullptr && transfer.cancel->load(std::memory_order_relaxed);
}

size_t read_data(char* data, size_t size, size_t count, Transfer& transfer);

// libcurl is C: nothing may be thrown through it.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        return read_data(data, size, count, transfer);
    } catch (const std::exception& error) {
        transfer.failure = error.what();
    } catch (...) {
        transfer.failure = "Internal error while reading the reply";
    }
    // Returning fewer bytes than were delivered makes libcurl abort the transfer. chat() then
    // finds the reason in failure.
    return 0;
}

// Returns the full length to go on, or 0 to stop. Pieces arrive cut at arbitrary points, so only
// whole lines go to the decoder and the rest waits in pending.
size_t read_data(char* data, size_t size, size_t count, Transfer& transfer) {
    const size_t length = size * count;
    if (cancel_requested(transfer)) {
        transfer.cancelled = true;
        return 0;
    }
    // Counts the bytes of error bodies as well as those of replies.
    transfer.received += length;
    if (transfer.received > kMaxStream) {
        transfer.failure = "The model's reply is too long";
        return 0;
    }
    long status = 0;
    // Asked for each piece: the status line has been read by the time body data arrives, and it
    // decides whether this is a reply or an error text.
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300) {
        // Once the limit is reached, further bytes are dropped but still reported as taken. The
        // transfer then ends normally and chat() can report the HTTP status.
        if (transfer.error_body.size() < kMaxErrorBody)
            transfer.error_body.append(data, std::min(length, kMaxErrorBody));
        return length;
    }
    // What is pending holds no line end yet: only the new bytes need looking at,
    // or a long line would be searched again with every piece of it.
    const std::size_t unsearched = transfer.pending.size();
    transfer.pending.append(data, length);
    std::size_t start = 0;
    while (true) {
        // With "data: a" pending and "b\ndata: c" arriving, unsearched is 7 and the line end is
        // found at 8. The decoder gets "data: ab", start becomes 9 and "data: c" stays pending.
        const std::size_t end = transfer.pending.find('\n', std::max(start, unsearched));
        if (end == std::string::npos) break;
        // The view points into pending, so pending must not change before the loop is done. That
        // is also why the lines already fed are removed in one go afterwards.
        auto fed = transfer.decoder->feed_line(std::string_view(transfer.pending).substr(start, end - start));
        start = end + 1;
        if (!fed) {
            transfer.failure = fed.error();
            return 0;
        }
        // A token callback may have asked to stop: stop before the next line.
        if (cancel_requested(transfer)) {
            transfer.cancelled = true;
            return 0;
        }
    }
    transfer.pending.erase(0, start);
    return length;
}

// Also called while no data arrives, so a cancel is seen when the server stalls.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (cancel_requested(transfer)) {
        transfer.cancelled = true;
        // Any value but 0 makes libcurl abort the transfer.
        return 1;
    }
    return 0;
}

// The header list holds the API key as plain text in libcurl's own copies. Writing through a
// volatile pointer keeps the compiler from dropping stores to memory that is about to be freed. A
// null list is fine.
void wipe_list(curl_slist* headers) {
    for (curl_slist* item = headers; item != nullptr; item = item->next) {
        for (char* c = item->data; *c != '\0'; ++c) *const_cast<volatile char*>(c) = '\0';
    }
    curl_slist_free_all(headers);
}

// Only a path that contains {model} changes; for the others the model is not part of the address.
std::string chat_url(const ChatCall& call) {
    std::string path = call.endpoint.chat_path;
    const auto at = path.find("{model}");
    if (at != std::string::npos) {
        // A model name goes into the path: keep it to one path segment.
        char* escaped = curl_easy_escape(nullptr, call.model.c_str(), static_cast<int>(call.model.size()));
        // Seven is the length of "{model}". A model called "a/b" goes in as "a%2Fb", so its slash
        // cannot start a new path segment.
        path.replace(at, 7, escaped != nullptr ? escaped : "");
        curl_free(escaped);
    }
    return join_url(call.endpoint.base_url, path);
}

struct ProviderInfo {
    const char* id;
    const char* label;
    Protocol protocol;
    const char* base_url;
    const char* chat_path;
};

// The base address and the path are kept apart because the settings can replace the first but not
// the second. A base may have a path part of its own, as those of venice and nanogpt do.
const std::vector<ProviderInfo>& providers() {
    static const std::vector<ProviderInfo> list = {
        {"openai", "OpenAI", Protocol::openai, "https://api.openai.com", "/v1/chat/completions"},
        {"anthropic", "Anthropic", Protocol::anthropic, "https://api.anthropic.com", "/v1/messages"},
        {"google", "Google AI", Protocol::gemini, "https://generativelanguage.googleapis.com",
         "/v1beta/models/{model}:streamGenerateContent?alt=sse"},
        {"deepseek", "DeepSeek", Protocol::openai, "https://api.deepseek.com", "/chat/completions"},
        {"perplexity", "Perplexity", Protocol::openai, "https://api.perplexity.ai", "/chat/completions"},
        {"venice", "Venice", Protocol::openai, "https://api.venice.ai/api", "/v1/chat/completions"},
        {"nanogpt", "NanoGPT", Protocol::openai, "https://nano-gpt.com/api", "/v1/chat/completions"},
    };
    return list;
}

}  // namespace

// The endpoint comes back without an API key. The caller has to fill it in before chat(), which
// refuses every protocol but ollama without one.
Result<Endpoint> endpoint_for(const Settings& settings, const std::string& provider) {
    if (provider == "ollama" || provider == "local") {
        return Endpoint{Protocol::ollama,          "ollama",    "The local model server",
                        settings.model_server_url, "/api/chat", std::nullopt};
    }
    for (const ProviderInfo& info : providers()) {
        if (provider != info.id) continue;
        // An address from the settings wins over the built-in one; the protocol and the path stay
        // those of the provider.
        const auto configured = settings.provider_urls.find(provider);
        return Endpoint{info.protocol,  info.id,
                        info.label,     configured != settings.provider_urls.end() ? configured->second : info.base_url,
                        info.chat_path, std::nullopt};
    }
    return fail("Chat with provider " + provider + " is not available");
}

// Sends one request and feeds the reply to the decoder line by line as it arrives, so on_token can
// run while the transfer is still going. Afterwards the outcomes are tested in a fixed order:
// cancelled, failed in a callback, broken off, unreachable, HTTP error, incomplete, complete. The
// first two must come before the libcurl code, since stopping from a callback also makes that code
// an error.
Result<ChatReply> chat(const ChatCall& call) {
    const Endpoint& endpoint = call.endpoint;
    if (endpoint.protocol != Protocol::ollama && !endpoint.api_key)
        return fail("No API key saved for " + endpoint.label);
    StreamDecoder decoder(endpoint.protocol, call.on_token);
    Transfer transfer;
    transfer.decoder = &decoder;
    transfer.cancel = call.cancel;
    // A call cancelled beforehand sends nothing and gives an empty reply marked as cancelled, not
    // an error.
    if (cancel_requested(transfer)) {
        ChatReply reply;
        reply.cancelled = true;
        return reply;
    }

    // libcurl keeps only a pointer to the body, so this string must live until the transfer is
    // over.
    const std::string body = to_line(request_body(endpoint.protocol, call));
    const std::string url = chat_url(call);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: text/event-stream, application/x-ndjson");
    if (endpoint.api_key) {
        const std::string& key = endpoint.api_key->reveal();
        switch (endpoint.protocol) {
            case Protocol::openai:
                // The temporary lives until the end of this statement, which is enough because
                // curl_slist_append copies the text. That copy is what wipe_list() clears later.
                headers = curl_slist_append(headers, SecretString("Authorization: Bearer " + key).reveal().c_str());
                break;
            case Protocol::anthropic:
                headers = curl_slist_append(headers, SecretString("x-api-key: " + key).reveal().c_str());
                headers = curl_slist_append(headers, "anthropic-version: 2023-06-01");
                break;
            case Protocol::gemini:
                headers = curl_slist_append(headers, SecretString("x-goog-api-key: " + key).reveal().c_str());
                break;
            case Protocol::ollama: break;
        }
    }

    CURL* curl = open_curl(url, call.timeout_seconds, 10L);
    if (curl == nullptr) {
        wipe_list(headers);
        return fail("Could not create an HTTP client");
    }
    transfer.curl = curl;
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default; without this line on_progress() would never run and a
    // stalled server could not be cancelled.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle goes first, as it refers to the header list until it is cleaned up.
    curl_easy_cleanup(curl);
    wipe_list(headers);

    if (transfer.cancelled) {
        // The text received so far is kept. If the decoder cannot make a reply of it, an empty one
        // is returned, still marked as cancelled.
        auto partial = decoder.finish();
        ChatReply reply = partial ? std::move(partial).value() : ChatReply{};
        reply.tool_calls.clear();  // half-announced calls are not run
        reply.cancelled = true;
        return reply;
    }
    if (transfer.failure) return fail(endpoint.label + ": " + *transfer.failure);
    const bool body_began = transfer.received > 0 && status >= 200 && status <= 299;
    // A reply that broke off after it began was reached, and is not whole.
    if (code != CURLE_OK && code != CURLE_OPERATION_TIMEDOUT && body_began) {
        std::fprintf(stderr, "[llm] %s: %s\n", endpoint.label.c_str(), curl_easy_strerror(code));
        return fail(kReplyCutOff);
    }
    if (code != CURLE_OK) {
        std::fprintf(stderr, "[llm] %s: %s\n", endpoint.label.c_str(), curl_easy_strerror(code));
        return fail(unreachable_message(endpoint, code == CURLE_OPERATION_TIMEDOUT));
    }
    // The provider's own words are added when the body has them, as in "OpenAI answered with
    // status 401: " and then its text. Otherwise the status stands alone.
    if (status < 200 || status > 299) {
        std::string message = endpoint.label + " answered with status " + std::to_string(status);
        const std::string said = provider_error(transfer.error_body);
        if (!said.empty()) message += ": " + said;
        return fail(message);
    }
    // The last line may come without its line end.
    if (!transfer.pending.empty()) {
        auto fed = decoder.feed_line(transfer.pending);
        if (!fed) return fail(endpoint.label + ": " + fed.error());
    }
    // A connection can close without an error before the reply is complete. The decoder must have
    // seen the end of the reply, or the text would pass for a whole answer.
    if (!decoder.ended()) return fail(kReplyCutOff);
    return decoder.finish();
}

// The timeout is tested first, so a local server that runs but is slow does not lead to the advice
// to start it.
std::string unreachable_message(const Endpoint& endpoint, bool timed_out) {
    const std::string who = is_local(endpoint) ? std::string("the local model server") : endpoint.label;
    if (timed_out) return "No answer from " + who + " in time. Try again in a moment.";
    if (is_local(endpoint)) return "Could not reach the local model server. Start Ollama and try again.";
    return "Could not reach " + who + ". Check your internet connection and try again.";
}

// Sends all inputs in one request to the local model server and returns as many vectors as there
// were inputs. It has no cancel flag; only the timeout ends a stalled call.
Result<std::vector<std::vector<double>>> embed(const Settings& settings, const std::string& model,
                                               const std::vector<std::string>& inputs, long timeout_seconds) {
    const std::string body = to_line(json{{"model", model}, {"input", inputs}});
    const std::string url = join_url(settings.model_server_url, "/api/embed");
    std::string response;
    CURL* curl = open_curl(url, timeout_seconds, 5L);
    if (curl == nullptr) return fail("Could not create an HTTP client");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // Setting the body also makes the request a POST. As in chat(), libcurl does not copy it.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt takes
    // variable arguments, so no conversion would happen by itself.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto& text = *static_cast<std::string*>(user);
            if (text.size() + size * count > kMaxStream) return 0;
            text.append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        std::fprintf(stderr, "[llm] embeddings: %s\n", curl_easy_strerror(code));
        // Built only to get the wording for a local server; no request is made with it.
        const Endpoint local{Protocol::ollama, "ollama", "The local model server", settings.model_server_url, "", {}};
        return fail(unreachable_message(local, code == CURLE_OPERATION_TIMEDOUT));
    }
    if (status < 200 || status > 299) {
        std::string message = "The local model server answered with status " + std::to_string(status);
        const std::string said = provider_error(response);
        if (!said.empty()) message += ": " + said;
        return fail(message);
    }
    auto parsed = parse_json_text(response);
    // The checks run from left to right and each relies on the one before: the key is looked up
    // only once the value is known to be an object.
    if (!parsed || !parsed->is_object() || !parsed->contains("embeddings") || !(*parsed)["embeddings"].is_array())
        return fail("The local model server sent no embeddings");
    std::vector<std::vector<double>> vectors;
    for (const json& row : (*parsed)["embeddings"]) {
        if (!row.is_array()) return fail("The local model server sent an unreadable embedding");
        std::vector<double> vector;
        vector.reserve(row.size());
        for (const json& number : row) {
            // Whole numbers pass as well as fractions, and both are stored as double. A null or a
            // string fails the whole call instead of leaving a gap in the vector.
            if (!number.is_number()) return fail("The local model server sent an unreadable embedding");
            vector.push_back(number.get<double>());
        }
        vectors.push_back(std::move(vector));
    }
    // With a missing or extra vector, a caller that pairs them with the inputs by position would
    // give texts the wrong embedding.
    if (vectors.size() != inputs.size()) return fail("The local model server sent the wrong number of embeddings");
    return vectors;
}

// Understands two shapes, {"error": "text"} and {"error": {"message": "text"}}. Anything else,
// including a body that is not JSON, gives an empty string, and the callers then report the status
// alone.
std::string provider_error(const std::string& body) {
    auto parsed = parse_json_text(body);
    if (!parsed || !parsed->is_object() || !parsed->contains("error")) return {};
    const json& error = (*parsed)["error"];
    if (error.is_string()) return error.get<std::string>();
    if (error.is_object() && error.contains("message") && error["message"].is_string())
        return error["message"].get<std::string>();
    return {};
}

}  // namespace zorvs::backend::llm
