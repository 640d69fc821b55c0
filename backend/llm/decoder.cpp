// Reading the four streaming formats into tokens, tool calls and usage.
#include "llm/llm.hpp"

#include "storage/json_text.hpp"

namespace zorvs::backend::llm {

namespace {

// Turns a streamed model reply, fed one line at a time, into text, tool calls and token counts.
// feed_line strips the framing, parses the JSON and hands it to the reader for the protocol; the
// readers send text through token and collect calls in partial_, either whole or piece by piece.
// finish parses the joined pieces, so it belongs after the last line. The lookup helpers return an
// empty value for a missing or mistyped member, which lets the readers follow nested JSON without
// checking each level.
std::string text_at(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only JSON integers count: 12.0, a string or a missing member all read as 0, so a caller cannot
// tell these from a real zero.
std::int64_t integer_at(const json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// Returns a reference into the object, or to one shared null, so lookups can be chained. The
// object passed in must outlive the result.
const json& member(const json& object, const char* key) {
    static const json none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// An error member in any of the shapes providers use: a text, or {message}.
std::optional<std::string> error_of(const json& value) {
    // An "error": null is neither text nor object, so it does not count as a failure.
    const json& error = member(value, "error");
    if (error.is_string()) return error.get<std::string>();
    if (error.is_object()) {
        std::string message = text_at(error, "message");
        return message.empty() ? std::string("unknown error") : message;
    }
    return std::nullopt;
}

// Arguments may come as an object or as JSON text (OpenAI sends text).
json arguments_from(const json& value) {
    if (value.is_object()) return value;
    if (value.is_string()) {
        // Text such as "{}" is parsed into an object; unreadable text or another JSON type becomes
        // an empty object here, whereas finish fails on unreadable text that came in pieces.
        auto parsed = parse_json_text(value.get<std::string>());
        if (parsed && parsed->is_object()) return *parsed;
    }
    return json::object();
}

}  // namespace

StreamDecoder::StreamDecoder(Protocol protocol, std::function<void(const std::string&)> on_token)
    : protocol_(protocol), on_token_(std::move(on_token)) {}

void StreamDecoder::token(const std::string& text) {
    // After the first refused piece nothing more is added, so the kept text is an unbroken
    // beginning of the reply.
    if (text.empty() || text_too_long_) return;
    // A piece is taken whole or not at all: with 1,048,570 bytes held, one of 6 bytes still fits
    // and one of 7 sets the flag.
    if (reply_.text.size() + text.size() > kMaxReplyText) {
        text_too_long_ = true;
        return;
    }
    reply_.text += text;
    if (on_token_) on_token_(text);
}

Status StreamDecoder::feed_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty()) return success();
    // Ollama sends bare JSON lines, so only the other protocols go through the unwrapping below.
    if (protocol_ != Protocol::ollama) {
        // Server-sent events: only data lines carry anything we read; the event
        // name is repeated inside each data object.
        if (line.rfind("data:", 0) != 0) return success();
        line.remove_prefix(5);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        // This marker is not JSON and has to be caught before the parser, which would make the
        // line fail.
        if (line == "[DONE]") {
            ended_ = true;
            return success();
        }
    }
    auto value = parse_json_text(line);
    if (!value || !value->is_object()) return fail("Unreadable line in the model's reply");
    // Checked ahead of the protocol readers, so an error in the middle of a stream ends it the
    // same way for each protocol.
    if (auto error = error_of(*value)) return fail(*error);
    Status fed = success();
    switch (protocol_) {
        case Protocol::ollama: fed = feed_ollama(*value); break;
        case Protocol::openai: fed = feed_openai(*value); break;
        case Protocol::anthropic: fed = feed_anthropic(*value); break;
        case Protocol::gemini: fed = feed_gemini(*value); break;
    }
    // token returns nothing and only sets the flag; this is where it becomes a failure. A failure
    // from the reader itself is passed on instead.
    if (fed && text_too_long_) return fail("The model's reply is too long");
    return fed;
}

void StreamDecoder::whole_call(std::string id, std::string name, const json& arguments) {
    if (name.empty() || partial_.size() >= kMaxToolCallsPerReply) return;
    PartialCall partial;
    partial.id = std::move(id);
    partial.name = std::move(name);
    const json given = arguments_from(arguments);
    // The size is that of the compact dump, so spacing in the received JSON does not count. An
    // oversized call stays in the list, marked, and reaches the caller without its arguments.
    if (given.dump().size() > kMaxToolArgumentBytes) partial.too_large = true;
    else partial.arguments = given;
    partial_.push_back(std::move(partial));
}

void StreamDecoder::append_arguments(PartialCall& partial, const std::string& piece) {
    // The text was emptied when the limit was passed, so without this check later pieces would fit
    // again and start a text from the middle.
    if (partial.too_large) return;
    if (partial.arguments_text.size() + piece.size() > kMaxToolArgumentBytes) {
        partial.too_large = true;
        // Swapping with an empty string gives the memory back, which clear() need not do.
        std::string().swap(partial.arguments_text);
        return;
    }
    partial.arguments_text += piece;
}

Status StreamDecoder::feed_ollama(const json& value) {
    const json& message = member(value, "message");
    token(text_at(message, "content"));
    const json& calls = member(message, "tool_calls");
    if (calls.is_array()) {
        for (const json& call : calls) {
            const json& function = member(call, "function");
            whole_call(text_at(call, "id"), text_at(function, "name"), member(function, "arguments"));
        }
    }
    // Indexing a const json with a missing key is undefined, so the lookup through member has to
    // come first.
    if (member(value, "done").is_boolean() && value["done"].get<bool>()) {
        ended_ = true;
        reply_.usage.input_tokens = integer_at(value, "prompt_eval_count");
        reply_.usage.output_tokens = integer_at(value, "eval_count");
    }
    return success();
}

Status StreamDecoder::feed_openai(const json& value) {
    const json& usage = member(value, "usage");
    // Chunks without a usage object leave the earlier counts alone. With include_usage the counts
    // come in a last chunk whose choices are empty, so they are read before the choices, and after
    // a finish_reason may already have set ended_.
    if (usage.is_object()) {
        reply_.usage.input_tokens = integer_at(usage, "prompt_tokens");
        reply_.usage.output_tokens = integer_at(usage, "completion_tokens");
    }
    const json& choices = member(value, "choices");
    if (!choices.is_array()) return success();
    for (const json& choice : choices) {
        if (member(choice, "finish_reason").is_string()) ended_ = true;
        const json& delta = member(choice, "delta");
        token(text_at(delta, "content"));
        const json& calls = member(delta, "tool_calls");
        if (!calls.is_array()) continue;
        for (const json& call : calls) {
            // A call without an index is taken as a new one: with two calls held it gets index 2.
            const std::int64_t index = member(call, "index").is_number_integer()
                                           ? call["index"].get<std::int64_t>()
                                           : static_cast<std::int64_t>(partial_.size());
            if (index < 0) return fail("Unreadable tool call in the model's reply");
            if (static_cast<std::size_t>(index) >= kMaxToolCallsPerReply) continue;
            // A first index of 2 creates slots 0 and 1 as well; if they stay nameless, finish
            // skips them. Resizing may move the entries, so the reference is taken only
            // afterwards.
            if (partial_.size() <= static_cast<std::size_t>(index))
                partial_.resize(static_cast<std::size_t>(index) + 1);
            PartialCall& partial = partial_[static_cast<std::size_t>(index)];
            // Later pieces usually carry no id and must not wipe the one already stored.
            if (auto id = text_at(call, "id"); !id.empty()) partial.id = id;
            const json& function = member(call, "function");
            if (partial.name.size() < 256) partial.name += text_at(function, "name");
            append_arguments(partial, text_at(function, "arguments"));
        }
    }
    return success();
}

// Blocks are numbered across text and tools, while partial_ holds tools only, so anthropic_blocks_
// translates. Text in block 0 and a tool in block 1 give {-1, 0}, and a delta for block 1 goes to
// partial_[0].
Status StreamDecoder::feed_anthropic(const json& value) {
    const std::string type = text_at(value, "type");
    if (type == "message_start") {
        reply_.usage.input_tokens = integer_at(member(member(value, "message"), "usage"), "input_tokens");
    } else if (type == "content_block_start") {
        const std::int64_t index = integer_at(value, "index");
        if (index < 0 || index > 64) return fail("Unreadable content block in the model's reply");
        if (anthropic_blocks_.size() <= static_cast<std::size_t>(index))
            anthropic_blocks_.resize(static_cast<std::size_t>(index) + 1, -1);
        const json& block = member(value, "content_block");
        if (text_at(block, "type") == "tool_use") {
            if (partial_.size() >= kMaxToolCallsPerReply) {
                // The mark lets later deltas of this block be dropped quietly; left at -1, they
                // would fail the stream.
                anthropic_blocks_[static_cast<std::size_t>(index)] = -2;
                return success();
            }
            PartialCall partial;
            partial.id = text_at(block, "id");
            partial.name = text_at(block, "name");
            // The size before push_back is the slot the new call will take, so this line must come
            // first.
            anthropic_blocks_[static_cast<std::size_t>(index)] = static_cast<int>(partial_.size());
            partial_.push_back(std::move(partial));
        } else {
            token(text_at(block, "text"));
        }
    } else if (type == "content_block_delta") {
        const json& delta = member(value, "delta");
        const std::string kind = text_at(delta, "type");
        if (kind == "text_delta") {
            token(text_at(delta, "text"));
        } else if (kind == "input_json_delta") {
            const std::int64_t index = integer_at(value, "index");
            // The range tests guard the lookup after them. Arguments for a block that was not
            // opened as a tool fail the stream.
            if (index < 0 || static_cast<std::size_t>(index) >= anthropic_blocks_.size() ||
                anthropic_blocks_[static_cast<std::size_t>(index)] == -1)
                return fail("Unreadable tool call in the model's reply");
            const int call = anthropic_blocks_[static_cast<std::size_t>(index)];
            if (call >= 0) append_arguments(partial_[static_cast<std::size_t>(call)], text_at(delta, "partial_json"));
        }
    } else if (type == "message_stop") {
        ended_ = true;
    } else if (type == "message_delta") {
        const std::int64_t output = integer_at(member(value, "usage"), "output_tokens");
        // Counts here are running totals, so each replaces the last; a missing one reads as 0 and
        // is ignored.
        if (output > 0) reply_.usage.output_tokens = output;
    }
    return success();
}

Status StreamDecoder::feed_gemini(const json& value) {
    const json& usage = member(value, "usageMetadata");
    if (usage.is_object()) {
        reply_.usage.input_tokens = integer_at(usage, "promptTokenCount");
        reply_.usage.output_tokens = integer_at(usage, "candidatesTokenCount");
    }
    const json& candidates = member(value, "candidates");
    // The empty test protects candidates[0] below; only the first candidate is read.
    if (!candidates.is_array() || candidates.empty()) return success();
    if (member(candidates[0], "finishReason").is_string()) ended_ = true;
    const json& parts = member(member(candidates[0], "content"), "parts");
    if (!parts.is_array()) return success();
    for (const json& part : parts) {
        token(text_at(part, "text"));
        const json& call = member(part, "functionCall");
        // No id is passed on, so finish makes one up.
        if (call.is_object()) whole_call({}, text_at(call, "name"), member(call, "args"));
    }
    return success();
}

Result<ChatReply> StreamDecoder::finish() {
    // Works on a copy, so the decoder's own state stays as it was. ended_ is not consulted: the
    // caller asks ended() to tell a cut-off reply.
    ChatReply reply = reply_;
    for (std::size_t i = 0; i < partial_.size(); ++i) {
        const PartialCall& partial = partial_[i];
        if (partial.name.empty()) continue;
        ToolCall call;
        // The number comes from the slot, skipped ones included: calls in slots 0 and 2 become
        // call_1 and call_3.
        call.id = partial.id.empty() ? "call_" + std::to_string(i + 1) : partial.id;
        call.name = partial.name;
        if (partial.too_large) {
            call.arguments_too_large = true;
        } else if (!partial.arguments_text.empty()) {
            auto parsed = parse_json_text(partial.arguments_text);
            // One call with unreadable arguments fails the whole reply, text included.
            if (!parsed || !parsed->is_object()) return fail("The model sent unreadable arguments for " + call.name);
            call.arguments = *parsed;
        } else if (partial.arguments.is_object()) {
            call.arguments = partial.arguments;
        }
        reply.tool_calls.push_back(std::move(call));
    }
    return reply;
}

}  // namespace zorvs::backend::llm
