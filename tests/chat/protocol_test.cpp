// The protocol readers and request shapes on their own: each streaming format
// fed the way a network delivers it, and the pieces of reply text the spoken
// side and cancel-stream cut.
#include "chat/conversation.hpp"
#include "llm/llm.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvs::backend::llm {
namespace {

using nlohmann::json;

// What one run of decode leaves behind. The reply starts as a failure, and each return path of
// decode replaces it.
struct Decoded {
    std::vector<std::string> tokens;
    Result<ChatReply> reply = fail("not finished");
};

// Feeds `stream` in pieces of `piece` bytes, joining lines as the transport does.
Decoded decode(Protocol protocol, const std::string& stream, std::size_t piece) {
    Decoded out;
    StreamDecoder decoder(protocol, [&](const std::string& token) { out.tokens.push_back(token); });
    std::string pending;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        pending += stream.substr(at, piece);
        std::size_t end;
        // One piece can complete several lines, so all of them are fed before more bytes are
        // taken. Only the newline is cut off; a carriage return before it reaches the decoder, as
        // in the Ollama and Gemini streams below.
        while ((end = pending.find('\n')) != std::string::npos) {
            auto fed = decoder.feed_line(pending.substr(0, end));
            if (!fed) {
                out.reply = fail(fed.error());
                return out;
            }
            pending.erase(0, end + 1);
        }
    }
    // A stream may stop without a last newline. The Ollama stream in the first test does, and its
    // token counts are on that line, so dropping the remainder would lose them.
    if (!pending.empty()) {
        auto fed = decoder.feed_line(pending);
        if (!fed) {
            out.reply = fail(fed.error());
            return out;
        }
    }
    out.reply = decoder.finish();
    return out;
}

// The four streams carry the same reply in four formats, so one set of expectations serves them
// all. They also hold things that must yield nothing: blank lines, a comment line, a ping, event
// lines and empty text.
TEST(StreamDecoderTest, EachProtocolGivesTokensToolCallsAndUsageWhateverTheReadSizes) {
    const struct {
        const char* name;
        Protocol protocol;
        std::string stream;
    } cases[] = {
        {"ollama", Protocol::ollama,
         "{\"message\":{\"role\":\"assistant\",\"content\":\"Hi\"},\"done\":false}\n"
         "{\"message\":{\"role\":\"assistant\",\"content\":\" th\\u00e9re\"},\"done\":false}\r\n\n"
         "{\"message\":{\"role\":\"assistant\",\"content\":\"\",\"tool_calls\":[{\"function\":{\"name\":\"memory_search\","
         "\"arguments\":{\"query\":\"cats\"}}}]},\"done\":false}\n"
         "{\"message\":{\"content\":\"\"},\"done\":true,\"prompt_eval_count\":12,\"eval_count\":3}"},
        {"openai", Protocol::openai,
         ": keep-alive\n\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"Hi\"}}]}\n\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\" th\\u00e9re\"}}]}\n\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":"
         "\"memory_search\",\"arguments\":\"{\\\"que\"}}]}}]}\n\n"
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":"
         "\"ry\\\":\\\"cats\\\"}\"}}]}}]}\n\n"
         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":3}}\n\n"
         "data: [DONE]\n\n"},
        {"anthropic", Protocol::anthropic,
         "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":12}}}\n\n"
         "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
         "{\"type\":\"text\",\"text\":\"\"}}\n\n"
         "event: ping\ndata: {\"type\":\"ping\"}\n\n"
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n"
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\" th\\u00e9re\"}}\n\n"
         "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"id\":\"c1\","
         "\"name\":\"memory_search\",\"input\":{}}}\n\n"
         "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\","
         "\"partial_json\":\"{\\\"query\\\":\"}}\n\n"
         "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\","
         "\"partial_json\":\"\\\"cats\\\"}\"}}\n\n"
         "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"output_tokens\":3}}\n\n"
         "data: {\"type\":\"message_stop\"}\n\n"},
        {"gemini", Protocol::gemini,
         "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"Hi\"}]}}]}\r\n\r\n"
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\" th\\u00e9re\"},{\"functionCall\":{\"name\":"
         "\"memory_search\",\"args\":{\"query\":\"cats\"}}}]}}],\"usageMetadata\":{\"promptTokenCount\":12,"
         "\"candidatesTokenCount\":3}}\r\n\r\n"},
    };
    for (const auto& c : cases) {
        // One byte cuts everywhere, even between a carriage return and its newline; seven cuts
        // lines at shifting places; the full size brings all lines at once. The é is a JSON escape
        // in the streams, so cuts split the escape and not a UTF-8 character.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.stream.size()}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            Decoded decoded = decode(c.protocol, c.stream, piece);
            ASSERT_TRUE(decoded.reply.ok()) << decoded.reply.error();
            // Empty text must give no token: the Ollama stream has two lines with empty content,
            // yet only these two tokens may come out.
            EXPECT_THAT(decoded.tokens, ::testing::ElementsAre("Hi", " th\xC3\xA9re"));
            const ChatReply& reply = decoded.reply.value();
            EXPECT_EQ(reply.text, "Hi th\xC3\xA9re");
            ASSERT_EQ(reply.tool_calls.size(), 1u);
            EXPECT_EQ(reply.tool_calls[0].name, "memory_search");
            // OpenAI's arguments arrive as {"que and ry":"cats"}, Anthropic's as {"query": and
            // "cats"}. No half parses alone, so they must be joined first; Ollama and Gemini send
            // a whole object.
            EXPECT_EQ(reply.tool_calls[0].arguments, json({{"query", "cats"}}));
            // The Ollama and Gemini streams give the call no id, so one has to be supplied; only
            // its presence is checked.
            EXPECT_FALSE(reply.tool_calls[0].id.empty());
            // Anthropic reports the two counts in different events, input first and output near
            // the end, so the later one must not wipe the earlier.
            EXPECT_EQ(reply.usage.input_tokens, 12);
            EXPECT_EQ(reply.usage.output_tokens, 3);
        }
    }
}

// Text that arrived earlier does not rescue a reply: the first case has a good line before the
// error. The third lacks a closing brace, the fourth stops inside its arguments at {"a, and the
// last sends a fragment for block 3, which no event opened.
TEST(StreamDecoderTest, ErrorsInTheStreamAndBrokenToolArgumentsFail) {
    const struct {
        Protocol protocol;
        std::string stream;
        std::string error;
    } cases[] = {
        {Protocol::ollama, "{\"message\":{\"content\":\"a\"}}\n{\"error\":\"model 'x' not found\"}\n",
         "model 'x' not found"},
        {Protocol::anthropic,
         "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n",
         "Overloaded"},
        {Protocol::ollama, "{\"message\":{\"content\":\"a\"}\n", "Unreadable line in the model's reply"},
        {Protocol::openai,
         "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":\"t\",\"arguments\":\"{\\\"a\"}}]}}]}\n",
         "The model sent unreadable arguments for t"},
        {Protocol::anthropic,
         "data: {\"type\":\"content_block_delta\",\"index\":3,\"delta\":{\"type\":\"input_json_delta\"}}\n",
         "Unreadable tool call in the model's reply"},
    };
    for (const auto& c : cases) {
        Decoded decoded = decode(c.protocol, c.stream, 5);
        ASSERT_FALSE(decoded.reply.ok()) << c.stream;
        EXPECT_EQ(decoded.reply.error(), c.error);
    }
}

// A server may send any number of calls and arguments of any size: what one reply brings is bounded.
// Each protocol's own end marker, and only it, says the reply came whole.
TEST(StreamDecoderTest, OnlyTheProtocolsEndMarkerEndsTheReply) {
    const std::string text_line_ollama = "{\"message\":{\"content\":\"Hi\"},\"done\":false}\n";
    const std::string text_line_openai = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi\"}}]}\n\n";
    const std::string text_line_anthropic =
        "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n";
    const std::string text_line_gemini = "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hi\"}]}}]}\n\n";
    const struct {
        const char* name;
        Protocol protocol;
        std::string stream;
        // What ended() must say after the last line. A finish_reason that is present but null
        // leaves it false, while Gemini's marker counts even in the same event as the text.
        bool ended;
    } cases[] = {
        {"ollama without done", Protocol::ollama, text_line_ollama, false},
        {"ollama done", Protocol::ollama, text_line_ollama + "{\"message\":{\"content\":\"\"},\"done\":true}", true},
        {"openai without [DONE] or finish_reason", Protocol::openai, text_line_openai, false},
        {"openai [DONE]", Protocol::openai, text_line_openai + "data: [DONE]\n\n", true},
        {"openai finish_reason", Protocol::openai,
         text_line_openai + "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n", true},
        {"openai finish_reason null", Protocol::openai,
         text_line_openai + "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":null}]}\n\n", false},
        {"anthropic without message_stop", Protocol::anthropic, text_line_anthropic, false},
        {"anthropic message_stop", Protocol::anthropic, text_line_anthropic + "data: {\"type\":\"message_stop\"}\n\n",
         true},
        {"gemini without finishReason", Protocol::gemini, text_line_gemini, false},
        {"gemini finishReason", Protocol::gemini,
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hi\"}]},\"finishReason\":\"STOP\"}]}\n\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No token callback is given although each stream carries text, so feed_line has to cope
        // with an absent one.
        StreamDecoder decoder(c.protocol, nullptr);
        std::size_t start = 0;
        for (std::size_t end; (end = c.stream.find('\n', start)) != std::string::npos; start = end + 1) {
            ASSERT_TRUE(decoder.feed_line(std::string_view(c.stream).substr(start, end - start)));
        }
        // Only the "ollama done" stream ends without a newline, and its marker is on that last
        // line, so without this step it would count as not ended.
        if (start < c.stream.size()) {
            ASSERT_TRUE(decoder.feed_line(std::string_view(c.stream).substr(start)));
        }
        // A missing marker is not an error by itself: the bounds test below decodes OpenAI and
        // Anthropic streams that have none and still expects a reply.
        EXPECT_EQ(decoder.ended(), c.ended);
    }
}

TEST(StreamDecoderTest, ToolCallsPerReplyAndTheSizeOfArgumentsAndTextAreBounded) {
    // The value alone is one byte over the limit, so the arguments are too large whether or not
    // the JSON around it is counted.
    const std::string big(zorvs::backend::llm::kMaxToolArgumentBytes + 1, 'x');
    const auto ollama_calls = [](int count, const json& arguments) {
        json calls = json::array();
        for (int i = 0; i < count; ++i) calls.push_back({{"function", {{"name", "t"}, {"arguments", arguments}}}});
        return json{{"message", {{"content", ""}, {"tool_calls", calls}}}, {"done", true}}.dump() + "\n";
    };
    // Calls in one event are told apart by index, so each gets its own. Arguments are a string
    // holding JSON, which is why the huge case passes a dump.
    const auto openai_calls = [](int count, const std::string& arguments) {
        json calls = json::array();
        for (int i = 0; i < count; ++i)
            calls.push_back({{"index", i},
                             {"id", "c" + std::to_string(i)},
                             {"function", {{"name", "t"}, {"arguments", arguments}}}});
        return "data: " + json{{"choices", {{{"delta", {{"tool_calls", calls}}}}}}}.dump() + "\n";
    };
    // Each call takes an opening event and then one with its arguments, joined by index. With 20
    // calls, the fragments for 8 to 19 belong to calls beyond the bound, and the reply must still
    // succeed, unlike one with a fragment for a block that was never opened.
    const auto anthropic_calls = [](int count, const std::string& arguments) {
        std::string stream;
        for (int i = 0; i < count; ++i) {
            stream += "data: " +
                      json{{"type", "content_block_start"},
                           {"index", i},
                           {"content_block", {{"type", "tool_use"}, {"id", "t" + std::to_string(i)}, {"name", "t"}}}}
                          .dump() +
                      "\n";
            stream += "data: " +
                      json{{"type", "content_block_delta"},
                           {"index", i},
                           {"delta", {{"type", "input_json_delta"}, {"partial_json", arguments}}}}
                          .dump() +
                      "\n";
        }
        return stream;
    };
    const struct {
        const char* name;
        Protocol protocol;
        std::string stream;
        // Calls that must be kept. Extra ones are dropped without failing the reply: 5000, 60 and
        // 20 sent all come down to 8.
        std::size_t calls;
        bool too_large;
    } cases[] = {
        {"ollama many", Protocol::ollama, ollama_calls(5000, {{"a", 1}}), 8, false},
        {"openai many", Protocol::openai, openai_calls(60, "{}"), 8, false},
        {"anthropic many", Protocol::anthropic, anthropic_calls(20, "{}"), 8, false},
        {"ollama huge", Protocol::ollama, ollama_calls(1, {{"a", big}}), 1, true},
        {"openai huge", Protocol::openai, openai_calls(1, json({{"a", big}}).dump()), 1, true},
        {"anthropic huge", Protocol::anthropic, anthropic_calls(1, json({{"a", big}}).dump()), 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded decoded = decode(c.protocol, c.stream, 4096);
        ASSERT_TRUE(decoded.reply.ok()) << decoded.reply.error();
        const auto& calls = decoded.reply.value().tool_calls;
        ASSERT_EQ(calls.size(), c.calls);
        EXPECT_EQ(calls[0].arguments_too_large, c.too_large);
        if (c.too_large) {
            // An oversized call stays in the reply with an empty object for arguments, so only the
            // flag tells it from a call that had none.
            EXPECT_EQ(calls[0].arguments, json::object());
        }
    }

    // Text beyond the bound ends the reply as a failure rather than being kept.
    std::string text;
    const std::string piece(64 * 1024, 'y');
    // The <= goes past the bound even when that is an exact multiple of 64 KiB: a bound of 128 KiB
    // would get pieces at 0, 64 and 128, which is 192 KiB in all.
    for (std::size_t sent = 0; sent <= zorvs::backend::llm::kMaxReplyText; sent += piece.size())
        text += json{{"message", {{"content", piece}}}}.dump() + "\n";
    Decoded long_reply = decode(Protocol::ollama, text, 65536);
    ASSERT_FALSE(long_reply.reply.ok());
    EXPECT_EQ(long_reply.reply.error(), "The model's reply is too long");
}

// Five messages: system at 0, user at 1, an assistant turn with two calls at 2, and their results
// at 3 and 4. The indexes in the next test follow from this order.
ChatCall tool_round_trip() {
    ChatCall call;
    call.model = "m";
    call.messages.emplace_back("system", "Be kind.");
    call.messages.emplace_back("user", "Find cats");
    Message asked("assistant", "");
    asked.tool_calls = {{"c1", "memory_search", {{"query", "cats"}}}, {"c2", "get_current_time", json::object()}};
    call.messages.push_back(asked);
    for (const char* id : {"c1", "c2"}) {
        Message result("tool", "{\"success\":true}");
        result.tool_call_id = id;
        result.tool_name = id == std::string("c1") ? "memory_search" : "get_current_time";
        call.messages.push_back(result);
    }
    call.tools = {{"memory_search", "search", {{"type", "object"}}}};
    return call;
}

TEST(RequestBodyTest, SystemPromptAndToolResultsTakeEachProtocolsShape) {
    const ChatCall call = tool_round_trip();

    // The system message leaves the list and the two results merge, so five messages become three:
    // user, assistant, user.
    const json anthropic = request_body(Protocol::anthropic, call);
    EXPECT_EQ(anthropic["system"], "Be kind.");
    // Turns alternate: both results are one user turn, answering the calls by id.
    ASSERT_EQ(anthropic["messages"].size(), 3u);
    EXPECT_EQ(anthropic["messages"][2]["role"], "user");
    EXPECT_EQ(anthropic["messages"][2]["content"][1]["tool_use_id"], "c2");
    // The call is content 0 because the assistant's empty text adds no block before it.
    EXPECT_EQ(anthropic["messages"][1]["content"][0]["input"], json({{"query", "cats"}}));
    EXPECT_EQ(anthropic["tools"][0]["input_schema"], json({{"type", "object"}}));

    // Here the system prompt stays in the list and each result keeps its own message, so positions
    // match those of the call. Arguments become a string of JSON, where the Ollama form below
    // keeps an object.
    const json openai = request_body(Protocol::openai, call);
    EXPECT_EQ(openai["messages"][0]["role"], "system");
    EXPECT_EQ(openai["messages"][2]["tool_calls"][0]["function"]["arguments"], "{\"query\":\"cats\"}");
    EXPECT_EQ(openai["messages"][3]["tool_call_id"], "c1");
    EXPECT_EQ(openai["stream_options"]["include_usage"], true);

    const json ollama = request_body(Protocol::ollama, call);
    EXPECT_EQ(ollama["messages"][2]["tool_calls"][0]["function"]["arguments"], json({{"query", "cats"}}));
    EXPECT_EQ(ollama["messages"][4]["tool_name"], "get_current_time");

    const json gemini = request_body(Protocol::gemini, call);
    EXPECT_EQ(gemini["systemInstruction"]["parts"][0]["text"], "Be kind.");
    // As with Anthropic, the system prompt moves out and the results share one entry, but the
    // assistant's role is called model and a result names its function.
    ASSERT_EQ(gemini["contents"].size(), 3u);
    EXPECT_EQ(gemini["contents"][1]["role"], "model");
    EXPECT_EQ(gemini["contents"][2]["parts"][1]["functionResponse"]["name"], "get_current_time");
}

TEST(RequestBodyTest, ImagesTravelInEachProtocolsOwnForm) {
    ChatCall call;
    Message user("user", "What is it?");
    user.images_base64 = {"/9j/4AAQSkZJRg=="};
    user.image_media_type = sniff_image_media_type(user.images_base64[0]);
    EXPECT_EQ(user.image_media_type, "image/jpeg");
    call.messages.push_back(user);
    EXPECT_EQ(request_body(Protocol::ollama, call)["messages"][0]["images"][0], "/9j/4AAQSkZJRg==");
    // OpenAI's form puts the text first, so the image is part 1, as a data URL that includes the
    // media type. Anthropic's puts the image at 0 with the type in a field, and Ollama gets the
    // bare base64.
    EXPECT_EQ(request_body(Protocol::openai, call)["messages"][0]["content"][1]["image_url"]["url"],
              "data:image/jpeg;base64,/9j/4AAQSkZJRg==");
    EXPECT_EQ(request_body(Protocol::anthropic, call)["messages"][0]["content"][0]["source"]["media_type"],
              "image/jpeg");
    EXPECT_EQ(sniff_image_media_type("iVBORw0KGgoAAAANSUhEUg=="), "image/png");
    EXPECT_EQ(sniff_image_media_type("R0lGODlhAQABAIAAAP"), "image/gif");
    // Unrecognised data falls back to PNG, so that answer does not prove the image is one.
    EXPECT_EQ(sniff_image_media_type("not base64 at all!"), "image/png");
}

// A loopback port with nothing listening on it.
std::string closed_loopback_url() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves the port at 0, which asks bind for any free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads the buffer's size from length, so it is set first, and then fills in the
    // port bind picked. The socket never listens and is closed, so a connection there is refused
    // instead of timing out.
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// A server that does not answer is reported as the user can act on it: the
// local one is to be started, a cloud one needs the network.
TEST(UnreachableServerTest, TheMessageSaysWhatHappenedAndWhatToDo) {
    Settings settings;
    settings.model_server_url = closed_loopback_url();
    // The cloud provider is pointed at a closed local port too, so its case fails the same way
    // without using the network.
    settings.provider_urls["openai"] = closed_loopback_url();
    const struct {
        const char* provider;
        const char* message;
    } cases[] = {
        {"ollama", "Could not reach the local model server. Start Ollama and try again."},
        {"openai", "Could not reach OpenAI. Check your internet connection and try again."},
    };
    for (const auto& c : cases) {
        ChatCall call{endpoint_for(settings, c.provider).value(), "some-model", {}, {}, {}, nullptr, 10};
        call.endpoint.api_key = SecretString("sk-test");
        auto reply = chat(call);
        ASSERT_FALSE(reply) << c.provider;
        EXPECT_EQ(reply.error(), c.message) << c.provider;
    }
    auto embedded = embed(settings, "some-model", {"text"}, 10);
    ASSERT_FALSE(embedded);
    EXPECT_EQ(embedded.error(), "Could not reach the local model server. Start Ollama and try again.");

    // The second argument picks the wording for an answer that did not come in time. It is checked
    // by a direct call because the refused connections above give the other message.
    const Endpoint local = endpoint_for(settings, "ollama").value();
    EXPECT_EQ(unreachable_message(local, true),
              "No answer from the local model server in time. Try again in a moment.");
}

}  // namespace
}  // namespace zorvs::backend::llm

namespace zorvs::backend::chat {
namespace {

TEST(HeardPrefixTest, CountsAsThePageDoesAndNeverSplitsACharacter) {
    // The count is in UTF-16 units: a, é and z are one each and the emoji two, five in all, while
    // the UTF-8 text has eight bytes. A count of 3 lands inside the emoji and is rounded down to
    // aé; 4 takes it whole.
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, é, 😀 (two units on the page), z
    const struct {
        // Signed, so a negative count can come in; it acts as 0, and one beyond the end gives the
        // whole text.
        std::int64_t count;
        std::string expected;
    } cases[] = {{-5, ""},  {0, ""},    {1, "a"}, {2, "a\xC3\xA9"}, {3, "a\xC3\xA9"}, {4, "a\xC3\xA9\xF0\x9F\x98\x80"},
                 {5, text}, {500, text}};
    for (const auto& c : cases) EXPECT_EQ(heard_prefix(text, c.count), c.expected) << c.count;
}

TEST(SentenceSplitterTest, SentencesCompleteOnlyWhenTheirEndIsSeen) {
    // One splitter serves the whole test and keeps unfinished text between calls, so the lines
    // below depend on their order.
    SentenceSplitter splitter;
    EXPECT_TRUE(splitter.add("Pi is 3").empty());
    EXPECT_TRUE(splitter.add(".14").empty());      // no sentence ends inside a number
    EXPECT_TRUE(splitter.add(" today.").empty());  // the end shows only with what follows
    // The leading space completes the buffered "Pi is 3.14 today." The marks ?! stay together,
    // spaces between sentences are dropped, and Yes stays behind because its end has not been
    // seen.
    EXPECT_THAT(splitter.add(" Really?! Yes"), ::testing::ElementsAre("Pi is 3.14 today.", "Really?!"));
    // A line break ends a sentence that has no punctuation.
    EXPECT_THAT(splitter.add("\n\nNext line"), ::testing::ElementsAre("Yes"));
    EXPECT_EQ(splitter.rest(), "Next line");
    EXPECT_EQ(splitter.rest(), "");
}

// The card saves a model without its provider: the provider a reply goes to
// follows the model, so a cloud model picked for a local Zorv reaches its cloud.
TEST(ModelProviderTest, TheProviderFollowsTheModel) {
    const struct {
        const char* model;
        // The provider in the record gives way when the model's name settles it: gpt-5.4-mini goes
        // to openai although the record says ollama, and llama3.2:3b goes the other way.
        const char* record_provider;
        const char* provider;
        // A colon alone does not mark a provider: llama3.2:3b keeps its full name, while
        // anthropic:claude-x loses its prefix.
        const char* name;
    } cases[] = {
        {"gpt-5.4-mini", "ollama", "openai", "gpt-5.4-mini"},
        {"claude-sonnet-4-20250514", "ollama", "anthropic", "claude-sonnet-4-20250514"},
        {"llama3.2:3b", "openai", "ollama", "llama3.2:3b"},
        {"llama3.2", "ollama", "ollama", "llama3.2"},
        {"gpt-4.1-unlisted", "openai", "openai", "gpt-4.1-unlisted"},
        {"anthropic:claude-x", "ollama", "anthropic", "claude-x"},
    };
    for (const auto& c : cases) {
        const ZorvModel got = split_model_name(c.model, c.record_provider);
        EXPECT_EQ(got.provider, c.provider) << c.model;
        EXPECT_EQ(got.model, c.name) << c.model;
    }
}

}  // namespace
}  // namespace zorvs::backend::chat
