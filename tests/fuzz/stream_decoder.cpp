// The model stream decoder on arbitrary bytes: the first byte picks the
// protocol (the local server's NDJSON, or the server-sent events of the three
// cloud protocols), the rest is fed line by line as the transfer splits it.
// Oracle: no crash; the tokens handed on are the reply's text, in order; the
// text is no longer than the input and within its bound; tool calls stay
// within theirs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "llm/llm.hpp"

namespace {

using namespace zorvs::backend::llm;

[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    constexpr Protocol protocols[] = {Protocol::ollama, Protocol::openai, Protocol::anthropic, Protocol::gemini};
    const Protocol protocol = protocols[data[0] % 4];
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string handed_on;
    StreamDecoder decoder(protocol, [&](const std::string& token) {
        if (token.empty()) fault("an empty token was handed on");
        handed_on += token;
    });
    bool failed = false;
    for (std::size_t start = 0; start <= stream.size() && !failed;) {
        std::size_t end = stream.find('\n', start);
        if (end == std::string_view::npos) end = stream.size();
        failed = !decoder.feed_line(stream.substr(start, end - start));
        start = end + 1;
    }
    if (failed) return 0;
    auto reply = decoder.finish();
    if (!reply) return 0;
    const ChatReply& got = reply.value();
    if (got.text != handed_on) fault("the reply's text is not the tokens handed on");
    if (got.text.size() > stream.size()) fault("the reply's text is longer than the stream");
    if (got.text.size() > kMaxReplyText) fault("the reply's text is over its bound");
    if (got.tool_calls.size() > kMaxToolCallsPerReply) fault("more tool calls than the bound");
    for (const ToolCall& call : got.tool_calls) {
        if (call.name.empty()) fault("a tool call without a name");
        if (call.id.empty()) fault("a tool call without an id");
        if (!call.arguments.is_object()) fault("tool arguments that are not an object");
        if (call.arguments_too_large && !call.arguments.empty()) fault("oversize arguments were kept");
    }
    return 0;
}
