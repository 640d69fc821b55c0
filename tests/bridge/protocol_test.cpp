#include "bridge/protocol.hpp"
#include "bridge/text.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zorvs::bridge {
namespace {

using nlohmann::json;

TEST(RequestLine, MembersInKeyOrderAndCompact) {
    auto line = build_request_line("warm-up", {}, "req_1", {});
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value(), R"({"args":[],"command":"warm-up","id":"req_1","secrets":{}})");
    // A difference on purpose: the request key travels in secrets. The line
    // keeps exactly its four members: the request key is a named entry of
    // "secrets", in its key order, before or after the others, and takes the
    // place of a secret that borrowed its name.
    struct Keyed {
        std::map<std::string, std::string> secrets;
        const char* line;
    };
    const Keyed keyed[] = {
        {{{"password", "pw"}},
         R"({"args":["alice"],"command":"authenticate","id":"req_2","secrets":{"password":"pw","request_key":"rk_\"1"}})"},
        {{{"wallet_sig", "s"}, {"api_key", "k"}},
         R"({"args":["alice"],"command":"authenticate","id":"req_2","secrets":{"api_key":"k","request_key":"rk_\"1","wallet_sig":"s"}})"},
        {{}, R"({"args":["alice"],"command":"authenticate","id":"req_2","secrets":{"request_key":"rk_\"1"}})"},
        {{{"request_key", "forged"}, {"zz", "z"}},
         R"({"args":["alice"],"command":"authenticate","id":"req_2","secrets":{"request_key":"rk_\"1","zz":"z"}})"},
    };
    for (const Keyed& c : keyed) {
        auto built = build_request_line("authenticate", {"alice"}, "req_2", c.secrets, "rk_\"1");
        ASSERT_TRUE(built.ok());
        EXPECT_EQ(built.value(), c.line);
        EXPECT_EQ(json::parse(built.value()).size(), 4u);
    }

    // How long the attempt waits rides there too, as "deadline_ms", in key order.
    auto timed = build_request_line("authenticate", {"alice"}, "req_3", {{"password", "pw"}, {"deadline_ms", "1"}},
                                    "rk_1", "60000");
    ASSERT_TRUE(timed.ok());
    EXPECT_EQ(
        timed.value(),
        R"({"args":["alice"],"command":"authenticate","id":"req_3","secrets":{"deadline_ms":"60000","password":"pw","request_key":"rk_1"}})");

    auto with_secrets = build_request_line("create-zorv", {"u1", "--name", "Ada"}, "req_12",
                                           {{"password", "pw"}, {"api_key", "k"}});
    ASSERT_TRUE(with_secrets.ok());
    EXPECT_EQ(
        with_secrets.value(),
        R"({"args":["u1","--name","Ada"],"command":"create-zorv","id":"req_12","secrets":{"api_key":"k","password":"pw"}})");
}

TEST(RequestLine, MinimalEscapingKeepsOneLine) {
    const std::string tricky = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f") + "é€";
    auto line = build_request_line("c", {tricky}, "req_2", {});
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value().find('\n'), std::string::npos);
    EXPECT_NE(line.value().find(R"(q\"b\\s/\b\t\n\f\r\u0001\u001f)"
                                "\x7f"
                                "é€"),
              std::string::npos)
        << line.value();
}

// The line is written by hand (so that no copy of a secret is left behind);
// it must be exactly what the JSON library's compact form would be.
TEST(RequestLine, SameTextAsTheJsonLibrary) {
    const std::string every_control = [] {
        std::string text;
        for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
        return text;
    }();
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> secrets;
    } cases[] = {
        {{}, {}},
        {{""}, {{"", ""}}},
        {{every_control, "\x7f/\\\""}, {{"password", every_control}}},
        {{"\xf0\x9f\x98\x80", "\xef\xbf\xbf", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"}, {{"k\"ey", "\xc2\x80"}}},
        {{"a", "b", "c"}, {{"b", "2"}, {"a", "1"}, {"\xc3\xa9", "3"}}},
    };
    for (const auto& c : cases) {
        auto line = build_request_line("cmd\n", c.args, "req_\"1", c.secrets);
        ASSERT_TRUE(line.ok()) << line.error();
        const json expected = {{"args", c.args}, {"command", "cmd\n"}, {"id", "req_\"1"}, {"secrets", c.secrets}};
        EXPECT_EQ(line.value(), expected.dump());
        auto secrets_line = build_secrets_line(c.secrets);
        ASSERT_TRUE(secrets_line.ok());
        EXPECT_EQ(secrets_line.value(), json(c.secrets).dump() + "\n");
    }
}

// Text that is not UTF-8 fails with the library's own reason; the first bad
// text in writing order is the one named.
TEST(RequestLine, InvalidUtf8IsASerializeFailure) {
    const std::vector<std::string> bad = {
        "\xff",         "ok\xc3",   "\xc3(", "\xe0\x80\x80", "\xe0\xa0", "\xed\xa0\x80", "ab\xf4\x90\x80\x80",
        "\xf0\x9f\x98", "\xc0\xaf", "x\x80"};
    for (const std::string& text : bad) {
        SCOPED_TRACE(::testing::PrintToString(text));
        std::string reason;
        try {
            (void)json(text).dump();
        } catch (const json::exception& e) {
            reason = json_error_text(e);
        }
        ASSERT_FALSE(reason.empty());
        const std::string expected = "Failed to serialize request: " + reason;
        EXPECT_EQ(build_request_line("c", {text}, "req_3", {}).error(), expected);
        EXPECT_EQ(build_request_line(text, {}, "req_3", {}).error(), expected);
        EXPECT_EQ(build_request_line("c", {}, "req_3", {{"password", text}}).error(), expected);
        EXPECT_EQ(build_secrets_line({{"password", text}}).error(), reason);
    }
    EXPECT_EQ(build_request_line("\xff", {"a\xc3"}, "req_3", {}).error(),
              "Failed to serialize request: incomplete UTF-8 string; last byte: 0xC3");
}

// Wiping reaches the whole buffer, also bytes past the length that a longer
// earlier content left there.
TEST(Wipe, ZeroesTheWholeBufferAndEmptiesIt) {
    std::string shrunk(200, 's');
    shrunk.assign("pw");
    for (std::string text : {std::string("short-pw"), std::string(100, 'x')}) {
        const char* data = text.data();
        const std::size_t capacity = text.capacity();
        wipe(text);
        EXPECT_TRUE(text.empty());
        ASSERT_EQ(text.data(), data);
        EXPECT_EQ(std::string(data, capacity), std::string(capacity, '\0'));
    }
    const char* data = shrunk.data();
    const std::size_t capacity = shrunk.capacity();
    ASSERT_GE(capacity, 200u);
    wipe(shrunk);
    EXPECT_EQ(std::string(data, capacity), std::string(capacity, '\0'));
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
        std::size_t kind;               // index into ClassifiedLine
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
        // Numbers past a double are unreadable lines, not a fault of the reader.
        {R"({"id":"req_1","result":1e400})", PARSE},
        {R"({"id":"req_1","stream":"tool_call","data":[-1e400]})", PARSE},
        {"1e400", PARSE},
        // "-0" is the float -0.0, as the reference reader has it.
        {R"({"id":"req_1","result":[-0,0]})", REPLY, "=[-0.0,0]"},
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
