/*
 * Feeds raw message text to the page-call parser, built values to the nesting counter and whole
 * calls to a router, then compares the exact outcome. The router tests share a fixture that puts
 * one echo plugin, one app command and a grant around a fake window and a recording app handle. A
 * call goes in as a command name with arguments, and the resolver hands the reply text back to the
 * test. Side effects are read afterwards from the fake window's fields or the list of sent events,
 * which tells a refusal from an action.
 */
#include "shell/json_input.hpp"
#include "shell/router.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorvs;
using namespace zorvs::shell;
using nlohmann::json;

// Wraps `inner` in `depth` arrays, so nested(2) gives [[0]]. Building the text directly lets a
// case go far past the limit without first making a JSON value that deep.
std::string nested(std::size_t depth, const std::string& inner = "0") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A refusal carries a fixed text, either plain "malformed call" or the one naming the depth limit.
// The message object and its args take two levels, so nested(126) lands exactly on 128 and
// nested(127) is one too many. Brackets inside a string, even after an escaped quote, must not
// count.
TEST(PageCallParse, RefusesWhatIsNotACallAndOverDeepArguments) {
    struct Case {
        std::string text;
        std::optional<std::string> command;  // nothing when refused
        std::string error = {};
    } cases[] = {
        {R"({"cmd":"greet","args":{"name":"x"}})", "greet"},
        {R"({"cmd":"greet"})", "greet"},
        {R"({"cmd":"greet","args":[1]})", "greet"},  // arguments that are no object read as none
        {"not json", std::nullopt, "malformed call"},
        {R"(["greet"])", std::nullopt, "malformed call"},
        {R"({"cmd":7})", std::nullopt, "malformed call"},
        {R"({"cmd":"x","args":{"n":1e400}})", std::nullopt, "malformed call"},  // out of range, not a parse error
        {"{\"cmd\":\"x\",\"args\":{\"s\":\"\xff\"}}", std::nullopt, "malformed call"},
        {R"({"cmd":"x","args":{"a":)" + nested(126) + "}}", "x"},  // 128 levels with the message and args
        {R"({"cmd":"x","args":{"a":)" + nested(127) + "}}", std::nullopt,
         "malformed call: input nested deeper than 128 levels"},
        {R"({"cmd":"x","args":{"a":)" + nested(300000) + "}}", std::nullopt,
         "malformed call: input nested deeper than 128 levels"},
        {R"({"cmd":"x","args":{"a":")" + std::string(300000, '[') + "\"}}", "x"},  // brackets inside a string
        {R"({"cmd":"x","args":{"a":"\"[[[["}})", "x"},
    };
    for (const auto& c : cases) {
        auto call = parse_page_call(c.text);
        // The longest cases run to hundreds of thousands of characters, so a failure prints only
        // the first 60.
        const std::string shown = c.text.substr(0, 60);
        if (c.command) {
            ASSERT_TRUE(call) << shown << ": " << call.error();
            EXPECT_EQ(call.value().command, *c.command) << shown;
            // Holds for missing and non-object arguments too, so a command handler can look up
            // keys without checking the type first.
            EXPECT_TRUE(call.value().args.is_object()) << shown;
        } else {
            ASSERT_FALSE(call) << shown;
            EXPECT_EQ(call.error(), c.error) << shown;
        }
    }
}

// The limit is inclusive and counts containers, not the scalar at the bottom. The object holding
// an array holding an object is three levels: it passes with 3 and fails with 2, though a null
// sits inside the innermost one.
TEST(JsonInput, NestingOfBuiltValuesIsCountedWithoutRecursion) {
    json deep = 0;
    // json::array turns the braces into a one-element array, so each pass adds one level, 200 in
    // all. That is over the default limit but within an explicit 201.
    for (int i = 0; i < 200; ++i) deep = json::array({std::move(deep)});
    EXPECT_FALSE(json_nesting_within(deep));
    EXPECT_TRUE(json_nesting_within(deep, 201));
    EXPECT_TRUE(json_nesting_within(json{{"a", {1, 2, {{"b", nullptr}}}}}, 3));
    EXPECT_FALSE(json_nesting_within(json{{"a", {1, 2, {{"b", nullptr}}}}}, 2));
}

// The window a call came from, as the glue would present it.
struct FakeWindow final : PageWindow {
    // The fixture copies this label into each call, and its grant admits only "main". A test
    // changes it to speak as another window.
    std::string name = "main";
    bool holding = false;
    // Stands for a close request waiting for the page's answer; tests set it by hand.
    bool pending = false;
    int closes = 0;
    const std::string& label() const override { return name; }
    void hold_close(bool hold) override { holding = hold; }
    // Taking the request also clears it, so one request can permit at most one close.
    bool take_close_request() override { return std::exchange(pending, false); }
    void close_now() override { ++closes; }
};

// Keeps each event as one line of text in the order sent. A broadcast reads `a {"n":1}`, and a
// targeted one has its label in front, as in `visualizer:c 2`.
struct RecordingApp final : AppHandle {
    std::vector<std::string> sent;
    void emit(std::string_view event, const json& payload) override {
        sent.push_back(std::string(event) + " " + payload.dump());
    }
    void emit_to(std::string_view label, std::string_view event, const json& payload) override {
        sent.push_back(std::string(label) + ":" + std::string(event) + " " + payload.dump());
    }
};

// Answers with the command name it was handed. A reply of "ping" to `plugin:echo|ping` therefore
// proves that the router strips the plugin prefix before it calls the plugin.
struct EchoPlugin final : Plugin {
    std::string name() const override { return "echo"; }
    void invoke(const std::string& command, Invoke call, AppHandlePtr) override { call.resolver.resolve(command); }
};

class RouterTest : public ::testing::Test {
protected:
    RouterTest() {
        std::vector<PluginPtr> plugins;
        plugins.push_back(std::make_unique<EchoPlugin>());
        router = std::make_unique<Router>(
            std::move(plugins),
            [](Invoke& call, const AppHandlePtr&) {
                // Returning false means the command is not this handler's, and the page then gets
                // a "not found" reply.
                if (call.command != "greet") return false;
                call.resolver.resolve("hello");
                return true;
            },
            [](const std::string& window, const std::string& command) {
                // Refuses by window and by full command name, prefix included, so both kinds of
                // denial can be tested against the same plugin.
                return window == "main" && command != "plugin:echo|secret";
            });
    }

    // The page's whole reply text.
    std::string call(const std::string& command, json args = json::object()) {
        // The resolver writes into this local by reference, so the reply has to arrive before
        // route() returns. A command that answered later could not be tested through this helper.
        std::string reply;
        Invoke invoke;
        invoke.command = command;
        invoke.args = std::move(args);
        invoke.window_label = window.name;
        invoke.resolver = Resolver([&reply](std::string text) { reply = std::move(text); });
        router->route(window, std::move(invoke), app);
        return reply;
    }

    FakeWindow window;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    std::unique_ptr<Router> router;
};

// A denied call and an unknown one get different errors. `plugin:missing|x` passes the grant and
// fails for want of a plugin, while `plugin:echo|ping` from the splash screen names a real plugin
// and is still stopped by the grant.
TEST_F(RouterTest, RoutesByNameThroughTheGrant) {
    struct Case {
        std::string window, command, reply;
    } cases[] = {
        {"main", "greet", R"({"ok":true,"value":"hello"})"},
        {"main", "no_such", R"({"ok":false,"error":"Command no_such not found"})"},
        {"main", "plugin:echo|ping", R"({"ok":true,"value":"ping"})"},
        {"main", "plugin:echo|secret", R"({"ok":false,"error":"Command plugin:echo|secret not allowed by ACL"})"},
        {"splashscreen", "plugin:echo|ping", R"({"ok":false,"error":"Command plugin:echo|ping not allowed by ACL"})"},
        {"main", "plugin:missing|x", R"({"ok":false,"error":"Command plugin:missing|x not found"})"},
        {"main", "__shell|nothing", R"({"ok":false,"error":"Command __shell|nothing not found"})"},
    };
    for (const auto& c : cases) {
        window.name = c.window;
        EXPECT_EQ(call(c.command), c.reply) << c.window << " " << c.command;
    }
}

// A missing `hold` reads as false, but one of the wrong type is an error that names the argument,
// the command and the type found. No truthiness is applied: the integer 1 is refused.
TEST_F(RouterTest, ShellCommandsRefuseWrongTypesWithTheArgumentError) {
    struct Case {
        json args;
        std::string reply;
        bool holding;
    } cases[] = {
        {{{"hold", true}}, R"({"ok":true,"value":null})", true},
        {{{"hold", false}}, R"({"ok":true,"value":null})", false},
        {json::object(), R"({"ok":true,"value":null})", false},
        {{{"hold", "yes"}},
         R"({"ok":false,"error":"invalid args `hold` for command `__shell|hold_close`: invalid type: string \"yes\", expected a boolean"})",
         true},
        {{{"hold", 1}},
         R"({"ok":false,"error":"invalid args `hold` for command `__shell|hold_close`: invalid type: integer `1`, expected a boolean"})",
         true},
        {{{"hold", {{"deep", {1}}}}},
         R"({"ok":false,"error":"invalid args `hold` for command `__shell|hold_close`: invalid type: map, expected a boolean"})",
         true},
    };
    window.holding = true;
    for (const auto& c : cases) {
        // Starting from true makes both outcomes visible: a refused call must leave the flag as it
        // was, and a missing `hold` must clear it.
        window.holding = true;
        EXPECT_EQ(call("__shell|hold_close", c.args), c.reply) << c.args.dump();
        EXPECT_EQ(window.holding, c.holding) << c.args.dump();
    }
}

// Without a pending request even a well-formed close is an error, so a page cannot close its
// window unasked.
TEST_F(RouterTest, OnlyAPendingCloseRequestClosesTheWindow) {
    EXPECT_EQ(call("__shell|close_window", {{"close", true}}), R"({"ok":false,"error":"No close request is pending"})");
    // Unlike `hold`, a `close` of the wrong type is no error: "yes" counts as a refusal just like
    // false. The request is raised anew for each case, so each call finds one waiting.
    for (const json& refusal : {json{{"close", false}}, json{{"close", "yes"}}}) {
        window.pending = true;
        EXPECT_EQ(call("__shell|close_window", refusal), R"({"ok":true,"value":null})");
    }
    EXPECT_EQ(window.closes, 0);
    window.pending = true;
    EXPECT_EQ(call("__shell|close_window", {{"close", true}}), R"({"ok":true,"value":null})");
    EXPECT_EQ(window.closes, 1);
    // The close used up its request, so a second close would need a new one.
    EXPECT_FALSE(window.pending);
}

// Listening twice to one event gives two ids, and the event counts as heard until both are gone.
// Forgetting a window drops its listeners without any ids.
TEST_F(RouterTest, ListenersAreTrackedPerWindowUntilUnlistenedOrForgotten) {
    const auto listen = [&](const std::string& event) {
        return json::parse(call("plugin:event|listen", {{"event", event}})).at("value").get<std::uint64_t>();
    };
    EXPECT_FALSE(router->listeners().any_for("app-exit-requested"));
    const auto first = listen("app-exit-requested");
    const auto second = listen("app-exit-requested");
    EXPECT_NE(first, second);
    EXPECT_TRUE(router->listeners().any_for("app-exit-requested"));
    EXPECT_FALSE(router->listeners().any_for("other"));

    EXPECT_EQ(call("plugin:event|unlisten", {{"eventId", first}}), R"({"ok":true,"value":null})");
    EXPECT_TRUE(router->listeners().any_for("app-exit-requested"));
    EXPECT_EQ(call("plugin:event|unlisten", {{"eventId", second}}), R"({"ok":true,"value":null})");
    EXPECT_FALSE(router->listeners().any_for("app-exit-requested"));

    listen("app-exit-requested");
    // The listener above was registered from "main", so forgetting another window must not touch
    // it.
    router->listeners().forget("splashscreen");
    EXPECT_TRUE(router->listeners().any_for("app-exit-requested"));
    router->listeners().forget("main");  // the page navigated away
    EXPECT_FALSE(router->listeners().any_for("app-exit-requested"));

    EXPECT_EQ(
        call("plugin:event|listen", {{"event", 5}}),
        R"({"ok":false,"error":"invalid args `event` for command `plugin:event|listen`: invalid type: integer `5`, expected a string"})");
    EXPECT_EQ(
        call("plugin:event|unlisten", {{"eventId", "x"}}),
        R"({"ok":false,"error":"invalid args `eventId` for command `plugin:event|unlisten`: invalid type: string \"x\", expected u64"})");
}

TEST_F(RouterTest, EmitsCarryTheirPayload) {
    call("plugin:event|emit", {{"event", "a"}, {"payload", {{"n", 1}}}});
    // An event without a payload is sent with null rather than refused, which is why it is
    // recorded as "b null".
    call("plugin:event|emit", {{"event", "b"}});
    call("plugin:event|emit_to", {{"target", "visualizer"}, {"event", "c"}, {"payload", 2}});
    EXPECT_EQ(
        call("plugin:event|emit_to", {{"event", "c"}}),
        R"({"ok":false,"error":"invalid args `target` for command `plugin:event|emit_to`: command plugin:event|emit_to missing required key target"})");
    // Comparing the whole list also shows that the call without a target sent nothing.
    EXPECT_EQ(app->sent, (std::vector<std::string>{R"(a {"n":1})", "b null", "visualizer:c 2"}));
}

}  // namespace
