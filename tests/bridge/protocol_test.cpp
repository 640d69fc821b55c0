#include "bridge/protocol.hpp"

#include <gtest/gtest.h>

namespace zorvs::bridge {
namespace {

using nlohmann::json;

TEST(RequestLine, MembersInKeyOrderAndCompact) {
    auto line = build_request_line("warm-up", {}, "req_1", {});
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value(), R"({"args":[],"command":"warm-up","id":"req_1","secrets":{}})");

    auto with_secrets = build_request_line("create-zorv", {"u1", "--name", "Ada"}, "req_12",
                                           {{"password", "pw"}, {"api_key", "k"}});
    ASSERT_TRUE(with_secrets.ok());
    EXPECT_EQ(with_secrets.value(),
              R"({"args":["u1","--name","Ada"],"command":"create-zorv","id":"req_12","secrets":{"api_key":"k","password":"pw"}})");
}

TEST(RequestLine, MinimalEscapingKeepsOneLine) {
    const std::string tricky = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f") + "é€";
    auto line = build_request_line("c", {tricky}, "req_2", {});
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value().find('\n'), std::string::npos);
    EXPECT_NE(line.value().find(R"(q\"b\\s/\b\t\n\f\r\u0001\u001f)" "\x7f" "é€"), std::string::npos)
        << line.value();
}

TEST(RequestLine, InvalidUtf8IsASerializeFailure) {
    auto line = build_request_line("c", {"\xff"}, "req_3", {});
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().rfind("Failed to serialize request: ", 0), 0u) << line.error();
}

TEST(StreamNames, MappedAndPassedThrough) {
    EXPECT_EQ(stream_event_name("chain_state_event"), "chain-state-event");
    EXPECT_EQ(stream_event_name("tool_call"), "tool-call-event");
    EXPECT_EQ(stream_event_name("tts-text-token"), "tts-text-token");
    EXPECT_EQ(stream_event_name("tool_call "), "tool_call ");  // exact comparison
    EXPECT_EQ(stream_event_name("Tool_call"), "Tool_call");
}

// How each kind of incoming line is read; the reply cases give the outcome.
TEST(LineClassification, Table) {
    struct Case {
        const char* line;
        std::size_t kind;  // index into ClassifiedLine
        const char* outcome = nullptr;  // reply: "=<json>" success, otherwise the failure text
    };
    constexpr std::size_t IGNORED = 0, PARSE = 1, READY = 2, MISSING_ID = 3, NO_DATA = 4, STREAM = 5, REPLY = 6;
    const Case cases[] = {
        {"", IGNORED},
        {"    ", IGNORED},
        {"not json", PARSE},
        {R"({"ready":true})", READY},
        {R"({"ready":true,"id":"req_1","result":1})", READY},
        {R"({"ready":false})", MISSING_ID},
        {R"({"ready":"true"})", MISSING_ID},
        {R"({"ready":1})", MISSING_ID},
        {R"({"id":7,"result":1})", MISSING_ID},
        {"[1,2]", MISSING_ID},
        {R"({"id":"req_1","stream":"tool_call"})", NO_DATA},
        {R"({"id":"req_1","stream":"tool_call","data":null})", STREAM},
        {R"({"id":"req_1","stream":5,"result":1})", REPLY, "=1"},
        {R"({"id":"req_1","result":{"b":1,"a":2}})", REPLY, R"(={"a":2,"b":1})"},
        {R"({"id":"req_1","result":null})", REPLY, "=null"},
        {R"({"id":"req_1","result":1,"error":null})", REPLY, "[APP] Unknown sidecar error"},
        {R"({"id":"req_1","error":{"code":1}})", REPLY, "[APP] Unknown sidecar error"},
        {R"({"id":"req_1","error":"User not found"})", REPLY, "[APP] User not found"},
        {R"({"id":"req_1","error":""})", REPLY, "[APP] "},
        {R"({"id":"req_1"})", REPLY, "Missing result/error"},
        {R"(  {"id":"req_1","result":1,"result":2}  )", REPLY, "=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto classified = classify_line(c.line);
        ASSERT_EQ(classified.index(), c.kind);
        if (c.kind == REPLY) {
            auto& reply = std::get<line::Reply>(classified);
            EXPECT_EQ(reply.id, "req_1");
            const std::string expected = c.outcome;
            if (expected[0] == '=') {
                ASSERT_TRUE(reply.outcome.ok()) << reply.outcome.error();
                EXPECT_EQ(reply.outcome.value().dump(), expected.substr(1));
            } else {
                ASSERT_FALSE(reply.outcome.ok());
                EXPECT_EQ(reply.outcome.error(), expected);
            }
        }
    }
    auto stream = std::get<line::Stream>(classify_line(R"({"id":"req_9","stream":"chain_state_event","data":[1]})"));
    EXPECT_EQ(stream.id, "req_9");
    EXPECT_EQ(stream.event, "chain-state-event");
    EXPECT_EQ(stream.data, json::array({1}));
}

}  // namespace
}  // namespace zorvs::bridge
