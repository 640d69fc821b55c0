// Clients of the model protocols the backend speaks: the local model server's
// /api/chat (NDJSON), OpenAI-compatible chat completions, Anthropic Messages
// and Gemini streamGenerateContent (all three as server-sent events). Every
// call streams; tokens reach a callback as they arrive, and a cancel flag
// stops the transfer from inside libcurl's callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/secret.hpp"
#include "core/settings.hpp"

namespace zorvs::backend::llm {

using json = nlohmann::json;

enum class Protocol { ollama, openai, anthropic, gemini };

// What one model reply may bring: a server may send any number of tool calls
// and any amount of text, and every call becomes a stored block.
inline constexpr std::size_t kMaxToolCallsPerReply = 8;
inline constexpr std::size_t kMaxToolArgumentBytes = 16 * 1024;
inline constexpr std::size_t kMaxReplyText = 1024 * 1024;

struct ToolCall {
    std::string id;  // the provider's id of the call; made up when it gives none
    std::string name;
    json arguments = json::object();
    // The arguments were over kMaxToolArgumentBytes: dropped, and the call is not run.
    bool arguments_too_large = false;
};

struct Message {
    Message() = default;
    Message(std::string role_name, std::string text) : role(std::move(role_name)), content(std::move(text)) {}

    std::string role;  // "system", "user", "assistant" or "tool"
    std::string content;
    std::vector<std::string> images_base64;  // user messages only
    std::string image_media_type = "image/png";
    std::vector<ToolCall> tool_calls;  // assistant messages that asked for tools
    std::string tool_call_id;          // tool messages: the call answered
    std::string tool_name;
};

struct Tool {
    std::string name;
    std::string description;
    json parameters;  // JSON schema of the arguments
};

struct Usage {
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
};

// Where one provider's chat goes and how it authenticates.
struct Endpoint {
    Protocol protocol = Protocol::ollama;
    std::string provider;  // "ollama", "openai", ...
    std::string label;     // for error texts
    std::string base_url;
    std::string chat_path;  // "{model}" is replaced by the model
    std::optional<SecretString> api_key;
};

struct ChatCall {
    Endpoint endpoint;
    std::string model;
    std::vector<Message> messages;
    std::vector<Tool> tools;
    std::function<void(const std::string& token)> on_token;
    const std::atomic<bool>* cancel = nullptr;
    long timeout_seconds = 280;  // under the bridge's 300 s, so the reply still gets out
};

struct ChatReply {
    std::string text;
    std::vector<ToolCall> tool_calls;
    Usage usage;
    bool cancelled = false;
};

// The provider's protocol, public address (or the setting that replaces it) and
// chat path; fails for a provider this backend cannot talk to.
Result<Endpoint> endpoint_for(const Settings& settings, const std::string& provider);

// True for the local model server: nothing sent to it leaves this computer.
inline bool is_local(const Endpoint& endpoint) { return endpoint.protocol == Protocol::ollama; }

// What the user reads when a model server could not be reached at all: what
// happened and what to do about it, without the transport's own wording.
std::string unreachable_message(const Endpoint& endpoint, bool timed_out);

// The provider's own words in an HTTP error body ({"error": text} or
// {"error": {"message": text}}); empty when it carries none.
std::string provider_error(const std::string& body);

// One streamed exchange. A cancelled call is no failure: it returns what came
// before the cancel with `cancelled` set.
Result<ChatReply> chat(const ChatCall& call);

// Embeddings of each input from the local model server's /api/embed.
Result<std::vector<std::vector<double>>> embed(const Settings& settings, const std::string& model,
                                               const std::vector<std::string>& inputs, long timeout_seconds = 60);

// ---- building blocks, exposed for tests ------------------------------------------------

// The request body for a protocol.
json request_body(Protocol protocol, const ChatCall& call);

// Reads a response stream one line at a time (line ends removed).
class StreamDecoder {
public:
    StreamDecoder(Protocol protocol, std::function<void(const std::string&)> on_token);
    // Fails with the provider's error text when a line reports one.
    Status feed_line(std::string_view line);
    // Tool calls whose arguments came in pieces are complete only here.
    Result<ChatReply> finish();
    // Whether the protocol's end marker came (the local server's done, OpenAI's
    // [DONE] or a finish_reason, Anthropic's message_stop, Gemini's
    // finishReason): a stream that stops without it was cut off.
    bool ended() const { return ended_; }

private:
    Status feed_ollama(const json& value);
    Status feed_openai(const json& value);
    Status feed_anthropic(const json& value);
    Status feed_gemini(const json& value);
    void token(const std::string& text);

    struct PartialCall {
        std::string id, name, arguments_text;
        json arguments;  // when the protocol sends them whole
        bool too_large = false;
    };
    // Adds a call the protocol sent whole; calls beyond the bound are ignored.
    void whole_call(std::string id, std::string name, const json& arguments);
    void append_arguments(PartialCall& partial, const std::string& piece);
    Protocol protocol_;
    std::function<void(const std::string&)> on_token_;
    ChatReply reply_;
    std::vector<PartialCall> partial_;   // by the protocol's index
    std::vector<int> anthropic_blocks_;  // content block index -> partial call index, -1 text, -2 ignored
    bool text_too_long_ = false;
    bool ended_ = false;
};

// What a reply that stopped before its end reads as.
inline constexpr const char* kReplyCutOff = "The model's reply was cut off";

// A media type from the first bytes of a decoded image; image/png when unknown.
std::string sniff_image_media_type(std::string_view base64_text);

}  // namespace zorvs::backend::llm
