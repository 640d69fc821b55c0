// A fake model server on 127.0.0.1 (a port the kernel picks) speaking the chat
// protocols the backend uses: the local server's NDJSON /api/chat and
// /api/embed, OpenAI's SSE /v1/chat/completions, Anthropic's SSE /v1/messages
// and Gemini's SSE /v1beta/models/<model>:streamGenerateContent?alt=sse. Replies stream in small writes, every line cut
// in two, so the client has to join lines across reads. A canned tool call is answered first when scripted; the request
// that carries its result gets the text reply.
#pragma once

#include "loopback_http_server.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvs::test {

// Plain data that describes how each request is answered. The server copies it at the start of a
// request, so one reply follows one script from beginning to end.
struct ChatScript {
    std::vector<std::string> tokens = {"Hello", " there.", " I am", " your", " Zorv!", " Ask", " away."};
    // Offered on a request that carries no tool result yet.
    std::optional<std::string> tool_name;
    // Sent as a JSON object to the local server's and Gemini's clients, and as text in two pieces
    // to OpenAI's and Anthropic's.
    nlohmann::json tool_arguments = nlohmann::json::object();
    // How many calls of the tool one reply asks for (the local server's and OpenAI's shapes).
    int tool_calls = 1;
    // Asks for the tool again even after a tool result: a model that never gets to its answer.
    bool tools_every_round = false;
    // After this many tokens the reply waits for release() (or the server's end).
    int hold_after = -1;
    // Runs on the server's thread before each answer: a test looks at the world mid-request.
    std::function<void(const std::string& path)> on_request;
    // Reported as the usage near a reply's end, except that Anthropic's input count goes out with
    // its first event. A reply with the no_marker ending leaves out the closing counts.
    std::int64_t input_tokens = 42;
    std::int64_t output_tokens = 7;
    int status = 200;  // anything else answers with an error body in the protocol's shape
    // Answers a request that offers tools as the local server does for a model without them.
    bool refuses_tools = false;
    // How a text reply ends: with the protocol's end marker, without it (the
    // connection just closes), or broken off inside a chunk of a chunked body.
    enum class Ending { marker, no_marker, cut_mid_chunk };
    // Looked at only after the tool refusal and the error status, so those two win over it. The
    // no_marker ending also cuts the closing events of a tool call reply.
    Ending ending = Ending::marker;
};

struct ChatCall : HttpCall {
    // A body that is not JSON gives a discarded value here instead of an exception.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Answers run on the HTTP server's threads while a test calls the public methods from its own. The
// script and the release flag are therefore guarded by mutex_, and the flag for a departed client
// is atomic.
class FakeChatServer {
public:
    explicit FakeChatServer(ChatScript script = {}) : script_(std::move(script)) {}
    // The server's handler captures this, so a copy's handler would still point at the first
    // object.
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;
    // Held replies go on before the server joins their threads.
    ~FakeChatServer() { release(); }

    std::string url() const { return server_.url(); }
    // Takes effect from the next request; a reply under way keeps the copy it started with.
    void set_script(ChatScript script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    // Releasing is for good: nothing sets the flag back, so later replies with hold_after pass
    // without a wait, also after set_script.
    void release() {
        {
            // The flag changes under the mutex that hold() checks it with, so a waiter cannot miss
            // the change between its check and its wait.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_signal_.notify_all();
    }
    std::vector<ChatCall> calls() const {
        std::vector<ChatCall> calls;
        for (const HttpCall& call : server_.calls()) calls.push_back(ChatCall{call});
        return calls;
    }
    // The calls to a path, its query included.
    std::vector<ChatCall> calls_to(const std::string& target) const {
        // The whole target has to match, so Gemini's calls are found only with "?alt=sse" at the
        // end of the path.
        std::vector<ChatCall> matching;
        for (auto& call : calls()) {
            if (call.target == target) matching.push_back(call);
        }
        return matching;
    }
    // True once a held reply found that its client had gone.
    bool saw_client_leave() const { return client_left_; }

private:
    enum class Protocol { ollama, openai, anthropic, gemini };

    // Each line in two writes with a pause between, so it arrives in pieces.
    static bool send_split(HttpResponder& client, const std::string& line) {
        // Counted in bytes over the whole text, so 7 bytes go as 3 and 4, and a character of
        // several bytes may be cut. For an SSE event the cut can fall in any of its lines.
        const std::size_t half = line.size() / 2;
        // False tells the caller that a send failed, so that it can stop streaming.
        if (!client.send(line.substr(0, half))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        if (!client.send(line.substr(half))) return false;
        // The second pause keeps the end of this line apart from the start of the next one.
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return true;
    }

    // Looks through the whole conversation in the body, so a tool result from an earlier turn
    // counts as well and leads to a text reply.
    static bool carries_tool_result(const nlohmann::json& body) {
        // Gemini's shape has contents instead of messages. A text search is enough here, but it
        // also matches the word inside a message.
        if (body.contains("contents") && body.dump().find("functionResponse") != std::string::npos) return true;
        const auto messages = body.find("messages");
        if (messages == body.end() || !messages->is_array()) return false;
        for (const auto& message : *messages) {
            // OpenAI and the local server send a result as a message of its own with the role
            // tool.
            if (message.value("role", "") == "tool") return true;
            const auto content = message.find("content");
            if (content != message.end() && content->is_array()) {
                for (const auto& part : *content) {
                    // Anthropic puts the result in a content part of a user message, so the role
                    // alone does not show it.
                    if (part.is_object() && part.value("type", "") == "tool_result") return true;
                }
            }
        }
        return false;
    }

    // Waits for release(); false when the client went away meanwhile.
    bool hold(const HttpResponder& client) {
        std::unique_lock lock(mutex_);
        while (!released_) {
            // The wait gives up the mutex, so release() can get in. It is cut to 20 ms because a
            // client that leaves signals nothing and has to be looked for.
            released_signal_.wait_for(lock, std::chrono::milliseconds(20));
            if (client.client_left()) {
                client_left_ = true;
                return false;
            }
        }
        return true;
    }

    static std::string sse(const nlohmann::json& data, const char* event = nullptr) {
        std::string text = event != nullptr ? std::string("event: ") + event + "\n" : std::string();
        // The empty line ends the event. A dumped JSON value holds no raw line breaks, so one data
        // line is enough.
        return text + "data: " + data.dump() + "\n\n";
    }

    // Checks the refusals first, since they need a different status, and sends the streaming head
    // only after them. Then comes either the tool call or the text, and last the protocol's
    // closing events.
    void answer_chat(HttpResponder& client, Protocol protocol, const nlohmann::json& body, const ChatScript& script) {
        const char* type = protocol == Protocol::ollama ? "application/x-ndjson" : "text/event-stream";
        // Depends on the request's own tools, so the same question sent again without them gets a
        // normal reply.
        if (script.refuses_tools && body.contains("tools")) {
            const std::string text = R"({"error":"registry.ollama.ai/library/tiny:latest does not support tools"})";
            client.whole(400, "Bad Request", {{"Content-Type", "application/json"}}, text);
            return;
        }
        if (script.status != 200) {
            // The local server gives its error as a plain string, the others as an object with a
            // message.
            const nlohmann::json error = protocol == Protocol::ollama
                                             ? nlohmann::json{{"error", "model failed"}}
                                             : nlohmann::json{{"error", {{"message", "model failed"}, {"type", "x"}}}};
            const std::string text = error.dump();
            client.whole(script.status, "Error", {{"Content-Type", "application/json"}}, text);
            return;
        }
        if (script.ending == ChatScript::Ending::cut_mid_chunk) {
            // The first token whole, then a chunk that announces more than comes.
            client.head(200, "OK", {{"Content-Type", type}, {"Transfer-Encoding", "chunked"}});
            // Only two shapes are written for this ending: the local server's, and OpenAI's for
            // every other protocol.
            const std::string first =
                protocol == Protocol::ollama
                    ? nlohmann::json{{"model", body.value("model", "")},
                                     {"message", {{"role", "assistant"}, {"content", script.tokens.front()}}},
                                     {"done", false}}
                              .dump() +
                          "\n"
                    : sse({{"choices", {{{"index", 0}, {"delta", {{"content", script.tokens.front()}}}}}}});
            client.chunk(first);
            // The size is hexadecimal: 100 announces 256 bytes, but only 11 follow before the
            // reply stops. The client has to notice a broken body, not just a missing end marker.
            client.send("100\r\n{\"message\":");
            return;
        }
        client.head(200, "OK", {{"Content-Type", type}});
        // Normally the first request gets the tool call and the one with its result gets the text.
        // With tools_every_round the result is ignored and the call comes again.
        const bool call_tool = script.tool_name && (script.tools_every_round || !carries_tool_result(body));
        const std::string model = body.value("model", "");
        // Handled completely in this branch, which returns, so the switches further down have
        // nothing to do for Gemini.
        if (protocol == Protocol::gemini) {
            // Whole parts per event; the usage comes with the last one.
            if (call_tool) {
                // The arguments go out whole in a single call; tool_calls is not read here.
                send_split(client,
                           sse({{"candidates",
                                 {{{"content",
                                    {{"role", "model"},
                                     {"parts",
                                      {{{"functionCall",
                                         {{"name", *script.tool_name}, {"args", script.tool_arguments}}}}}}}}}}}}));
            } else {
                int sent = 0;
                for (const std::string& token : script.tokens) {
                    // Checked before each token: hold_after 2 waits with two tokens sent, and 0
                    // waits before the first. A value equal to the number of tokens never waits,
                    // because the loop has ended by then.
                    if (script.hold_after >= 0 && sent == script.hold_after && !hold(client)) return;
                    if (!send_split(client,
                                    sse({{"candidates",
                                          {{{"content", {{"role", "model"}, {"parts", {{{"text", token}}}}}}}}}})))
                        return;
                    ++sent;
                }
            }
            // Leaves out the finish reason and the usage together, as both travel in the last
            // event.
            if (script.ending == ChatScript::Ending::no_marker) return;
            send_split(
                client,
                sse({{"candidates",
                      {{{"content", {{"role", "model"}, {"parts", {{{"text", ""}}}}}}, {"finishReason", "STOP"}}}},
                     {"usageMetadata",
                      {{"promptTokenCount", script.input_tokens}, {"candidatesTokenCount", script.output_tokens}}}}));
            return;
        }

        if (protocol == Protocol::anthropic) {
            // The input count is only sent here; the output count follows in the closing
            // message_delta.
            send_split(client,
                       sse({{"type", "message_start"},
                            {"message", {{"model", model}, {"usage", {{"input_tokens", script.input_tokens}}}}}},
                           "message_start"));
            // The text block is opened at index 0 even when a tool call follows, which is why the
            // tool's block has index 1.
            send_split(client, sse({{"type", "content_block_start"},
                                    {"index", 0},
                                    {"content_block", {{"type", "text"}, {"text", ""}}}},
                                   "content_block_start"));
        }
        if (call_tool) {
            const std::string arguments = script.tool_arguments.dump();
            // {"query":"teapot"} is 18 characters long and becomes {"query": and "teapot"}.
            // Neither half parses alone, so the client has to collect both before reading the
            // arguments.
            const std::string first = arguments.substr(0, arguments.size() / 2),
                              rest = arguments.substr(arguments.size() / 2);
            switch (protocol) {
                case Protocol::ollama: {
                    // This protocol carries complete calls with their arguments as objects, so all
                    // of them fit in one line and nothing is cut apart except by send_split.
                    nlohmann::json calls = nlohmann::json::array();
                    for (int i = 0; i < script.tool_calls; ++i)
                        calls.push_back(
                            {{"function", {{"name", *script.tool_name}, {"arguments", script.tool_arguments}}}});
                    send_split(client, nlohmann::json{{"model", model},
                                                      {"message",
                                                       {{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}},
                                                      {"done", false}}
                                               .dump() +
                                           "\n");
                    break;
                }
                case Protocol::openai: {
                    // The first pieces carry id and name, the later ones only an index, so a
                    // client has to match the pieces by index.
                    nlohmann::json starts = nlohmann::json::array(), rests = nlohmann::json::array();
                    for (int i = 0; i < script.tool_calls; ++i) {
                        starts.push_back({{"index", i},
                                          {"id", "call_fake_" + std::to_string(i + 1)},
                                          {"type", "function"},
                                          {"function", {{"name", *script.tool_name}, {"arguments", first}}}});
                        rests.push_back({{"index", i}, {"function", {{"arguments", rest}}}});
                    }
                    // All beginnings are sent before any rest. With several calls their arguments
                    // therefore arrive interleaved, and joining them in order of arrival would mix
                    // them up.
                    send_split(client, sse({{"choices", {{{"index", 0}, {"delta", {{"tool_calls", starts}}}}}}}));
                    send_split(client, sse({{"choices", {{{"index", 0}, {"delta", {{"tool_calls", rests}}}}}}}));
                    break;
                }
                case Protocol::gemini: break;
                case Protocol::anthropic:
                    // Closes the empty text block before the tool's block opens.
                    send_split(client, sse({{"type", "content_block_stop"}, {"index", 0}}, "content_block_stop"));
                    // The input is an empty object at first; the real arguments follow as
                    // partial_json pieces. One call is sent, whatever tool_calls says.
                    send_split(client, sse({{"type", "content_block_start"},
                                            {"index", 1},
                                            {"content_block",
                                             {{"type", "tool_use"},
                                              {"id", "toolu_fake_1"},
                                              {"name", *script.tool_name},
                                              {"input", nlohmann::json::object()}}}},
                                           "content_block_start"));
                    for (const std::string& piece : {first, rest})
                        send_split(client, sse({{"type", "content_block_delta"},
                                                {"index", 1},
                                                {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}},
                                               "content_block_delta"));
                    break;
            }
        } else {
            int sent = 0;
            for (const std::string& token : script.tokens) {
                if (script.hold_after >= 0 && sent == script.hold_after && !hold(client)) return;
                bool ok = true;
                switch (protocol) {
                    case Protocol::ollama:
                        ok = send_split(client, nlohmann::json{{"model", model},
                                                               {"message", {{"role", "assistant"}, {"content", token}}},
                                                               {"done", false}}
                                                        .dump() +
                                                    "\n");
                        break;
                    case Protocol::openai:
                        ok = send_split(client, sse({{"choices", {{{"index", 0}, {"delta", {{"content", token}}}}}}}));
                        break;
                    case Protocol::gemini: break;
                    case Protocol::anthropic:
                        ok = send_split(client, sse({{"type", "content_block_delta"},
                                                     {"index", 0},
                                                     {"delta", {{"type", "text_delta"}, {"text", token}}}},
                                                    "content_block_delta"));
                        break;
                }
                // Without this the loop would go on pausing and writing for a client that can no
                // longer be reached.
                if (!ok) return;
                ++sent;
            }
        }
        if (script.ending == ChatScript::Ending::no_marker) return;
        switch (protocol) {
            case Protocol::ollama:
                // The counts come with the done line. Since it has no line end, a client that
                // handles only finished lines would lose it and must also read what is left when
                // the stream closes.
                send_split(client, nlohmann::json{{"model", model},
                                                  {"message", {{"role", "assistant"}, {"content", ""}}},
                                                  {"done", true},
                                                  {"prompt_eval_count", script.input_tokens},
                                                  {"eval_count", script.output_tokens}}
                                       .dump());  // the last line without its line end
                break;
            case Protocol::openai:
                // The finish reason tells the client whether to run tools or to take the text as
                // the answer.
                send_split(client, sse({{"choices",
                                         {{{"index", 0},
                                           {"delta", nlohmann::json::object()},
                                           {"finish_reason", call_tool ? "tool_calls" : "stop"}}}}}));
                // The usage event has an empty choices list, so a client may not reach for the
                // first choice without looking.
                send_split(client, sse({{"choices", nlohmann::json::array()},
                                        {"usage",
                                         {{"prompt_tokens", script.input_tokens},
                                          {"completion_tokens", script.output_tokens}}}}));
                // This end marker is not JSON and has to be recognised before the data is parsed.
                send_split(client, "data: [DONE]\n\n");
                break;
            case Protocol::gemini: break;
            case Protocol::anthropic:
                send_split(client, sse({{"type", "message_delta"},
                                        {"delta", {{"stop_reason", call_tool ? "tool_use" : "end_turn"}}},
                                        {"usage", {{"output_tokens", script.output_tokens}}}},
                                       "message_delta"));
                send_split(client, sse({{"type", "message_stop"}}, "message_stop"));
                break;
        }
    }

    // Returns one vector for each entry of an input array, in the same order. An input of another
    // kind, or none, gives one vector of zeros, and so does an entry that is not a string.
    void answer_embed(HttpResponder& client, const nlohmann::json& body) {
        nlohmann::json vectors = nlohmann::json::array();
        const auto input = body.find("input");
        const std::size_t count = input != body.end() && input->is_array() ? input->size() : 1;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string text = input != body.end() && input->is_array() && (*input)[i].is_string()
                                         ? (*input)[i].get<std::string>()
                                         : std::string();
            // A tiny bag of letters: texts sharing words come out near each other.
            std::vector<double> vector(8, 0.0);
            // Counts bytes by their remainder: a (97) and i (105) both go to slot 1, and the order
            // of letters does not matter. The unsigned type keeps bytes above 127 from giving a
            // negative index.
            for (unsigned char c : text) vector[c % 8] += 1.0;
            vectors.push_back(vector);
        }
        const std::string text = nlohmann::json{{"model", body.value("model", "")}, {"embeddings", vectors}}.dump();
        client.whole(200, "OK", {{"Content-Type", "application/json"}}, text);
    }

    void answer(const ChatCall& call, HttpResponder& client) {
        ChatScript script;
        {
            // Held just for the copy. hold() locks the same mutex, so keeping it through the reply
            // would deadlock, and release() could not get in.
            std::lock_guard lock(mutex_);
            script = script_;
        }
        // Runs without the mutex, so the callback may call set_script or release. A new script set
        // there counts from the next request, and the callback also runs for embeddings and for
        // paths that end in 404.
        if (script.on_request) script.on_request(call.target);
        const nlohmann::json body = call.json();
        const std::string& target = call.target;
        // The path alone picks the protocol. Gemini's holds the model's name, so it is matched by
        // its beginning and by the method with its query.
        if (call.method == "POST" && target == "/api/chat") answer_chat(client, Protocol::ollama, body, script);
        else if (call.method == "POST" && target == "/v1/chat/completions")
            answer_chat(client, Protocol::openai, body, script);
        else if (call.method == "POST" && target == "/v1/messages")
            answer_chat(client, Protocol::anthropic, body, script);
        else if (call.method == "POST" && target.rfind("/v1beta/models/", 0) == 0 &&
                 target.find(":streamGenerateContent?alt=sse") != std::string::npos)
            answer_chat(client, Protocol::gemini, body, script);
        else if (call.method == "POST" && target == "/api/embed") answer_embed(client, body);
        else client.whole(404, "Not Found", {}, "");
    }

    // Declared before server_, so it is ready when the first request can arrive.
    ChatScript script_;
    std::atomic<bool> client_left_{false};
    // Guarded by mutex_, and what hold() waits for.
    bool released_ = false;
    std::condition_variable released_signal_;
    mutable std::mutex mutex_;
    // Last, so that it stops, and its threads end, before what they use goes.
    LoopbackHttpServer server_{[this](const HttpCall& call, HttpResponder& client) { answer(ChatCall{call}, client); }};
};

}  // namespace zorvs::test
