/*
 * Tests the plain-value contracts of the native command layer: which URLs are accepted, the exact
 * JSON of the monitor reply, how a command name finds its handler, and how call arguments become a
 * request. The dispatcher tests share one Dispatcher built from all_commands() and feed it Invoke
 * objects whose resolver appends replies to a vector in the test. An empty vector therefore shows
 * that nothing was answered. The Forward test calls build() directly and inspects the resulting
 * request without dispatching it.
 */
#include "app_domains.hpp"
#include "lib/commands.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatch.hpp"
#include "lib/local_commands.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace zorvs;
using namespace zorvs::lib;

TEST(OpenExternalUrl, ChecksInOrder) {
    const std::string scheme = "Invalid URL: must start with http:// or https://";
    const std::string characters = "Invalid URL: contains potentially dangerous characters";
    // An empty second field means the URL must be accepted; otherwise the error text must match
    // exactly. The refused characters include &, so even an ordinary URL with two query parameters
    // fails, while spaces, quotes and angle brackets pass.
    const std::pair<std::string, std::string> cases[] = {
        {"https://zorvs.app/a?b=1", ""},
        {"http://", ""},                     // exactly the scheme is enough
        {"https://a.example/x y\"<z>", ""},  // passed unchanged to the opener
        {"https:/", scheme},
        {"HTTP://zorvs.app", scheme},
        {"Https://zorvs.app", scheme},
        {" https://zorvs.app", scheme},  // nothing is trimmed
        {"ftp://a&b", scheme},           // the scheme check comes first
        {"javascript:alert(1)", scheme},
        {"https://a.example/?x=1&y=2", characters},
        {"https://a.example/|x", characters},
        {"https://a.example/;x", characters},
        {"https://a.example/`x`", characters},
        {"https://a.example/$HOME", characters},
        {"https://a.example/\nx", characters},
        {"https://a.example/\rx", characters},
    };
    for (const auto& [url, error] : cases) {
        auto checked = check_external_url(url);
        if (error.empty()) EXPECT_TRUE(checked) << url;
        else {
            // ASSERT ends the test here because the next line reads error(), which needs a failed
            // result.
            ASSERT_FALSE(checked) << url;
            EXPECT_EQ(checked.error(), error) << url;
        }
    }
}

TEST(Monitors, ReplyFormAndPrimaryIsTheFirst) {
    // The input order is x, y, width, height, but the reply puts the size before the position. The
    // raw string needs its j delimiter because the text contains a parenthesis followed by a
    // quote, which would end a plain one.
    EXPECT_EQ(
        monitors_reply({{0, 0, 1920, 1080}}),
        R"j({"monitors":[{"id":1,"name":"Monitor 1 (Primary)","width":1920,"height":1080,"x":0,"y":0,"is_primary":true}]})j");
    // The second monitor lies left of and above the first, so its negative origin must survive
    // unchanged. Ids are list positions counted from 1.
    const std::string three = monitors_reply({{0, 0, 100, 100}, {-1280, -200, 1280, 1024}, {100, 0, 50, 50}});
    EXPECT_NE(three.find(
                  R"({"id":2,"name":"Monitor 2","width":1280,"height":1024,"x":-1280,"y":-200,"is_primary":false})"),
              std::string::npos);
    EXPECT_NE(three.find(R"("id":3,"name":"Monitor 3")"), std::string::npos);
}

namespace {
// Built on first use and then shared by the tests, which can only read it.
const Dispatcher& dispatcher() {
    static const Dispatcher every_command(all_commands());
    return every_command;
}

// The resolver keeps the raw replies pointer, so the vector must outlive the returned Invoke and
// whatever takes over its resolver.
shell::Invoke call(std::string command, nlohmann::json args, std::vector<std::string>* replies) {
    shell::Invoke c;
    c.command = std::move(command);
    c.args = std::move(args);
    c.resolver = shell::Resolver([replies](std::string text) { replies->push_back(std::move(text)); });
    return c;
}
}  // namespace

TEST(Dispatcher, ExactNamesOnly) {
    std::vector<std::string> replies;
    for (const char* name : {"Greet", "greet ", " greet", "", "select_file", "read_file_content", "set_trait_override",
                             "plugin:event|listen"}) {
        auto c = call(name, {}, &replies);
        EXPECT_FALSE(dispatcher().dispatch(c, nullptr)) << name;
    }
    EXPECT_TRUE(replies.empty());

    auto greet = call("greet", {{"name", "a \"b\" \\"}}, &replies);
    ASSERT_TRUE(dispatcher().dispatch(greet, nullptr));
    ASSERT_EQ(replies.size(), 1u);  // synchronous: answered before the dispatcher returned
    EXPECT_EQ(replies[0],
              R"({"ok":true,"value":"Hello, a \"b\" \\! You've been greeted from the native side of Zorvs."})");
}

TEST(Dispatcher, TableHasTheSixSynchronousCommands) {
    // A set folds duplicates, so its size equals kCommandCount only if the table holds that many
    // distinct names.
    std::set<std::string_view> names(command_table().begin(), command_table().end());
    EXPECT_EQ(names.size(), kCommandCount);
    std::set<std::string_view> synchronous;
    for (auto name : names)
        if (dispatcher().is_synchronous(name)) synchronous.insert(name);
    // Comparing whole sets catches a command that became synchronous as well as one that stopped
    // being so.
    EXPECT_EQ(synchronous, (std::set<std::string_view>{"greet", "force_exit", "get_bundle_dir", "is_heavy_bundle",
                                                       "get_backend_version", "cleanup_old_backend"}));
}

// A time-out is a duration: a bare count (120000 meant as milliseconds) or a
// finer unit that would be cut to seconds does not compile.
template <class Limit>
concept TakesTimeout = requires(Forward forward, Limit limit) {
    // Only checked for validity, never run. Chrono converts minutes to seconds implicitly because
    // nothing is lost; milliseconds would need a cast, and a plain integer needs an explicit
    // constructor.
    forward.timeout(limit);
};
static_assert(TakesTimeout<std::chrono::seconds> && TakesTimeout<std::chrono::minutes>);
static_assert(!TakesTimeout<int> && !TakesTimeout<std::uint64_t> && !TakesTimeout<std::chrono::milliseconds>);

TEST(Forward, BuildsArgumentsAndSecretsInOrder) {
    // Declaration order fixes argument order. Ids become bare positional values, a null optional
    // flag adds nothing, a true switch adds its flag alone, and a boolean flag adds its value even
    // when false. The secret stays out of args and goes into its own map.
    Forward forward = Forward("delete-zorv")
                          .id("userId")
                          .id("zorvId", "zorv_id")
                          .secret("password")
                          .optional_flag("sweepAddress", "--sweep-address")
                          .switch_if_true("force", "--force")
                          .boolean_flag("keep", "--keep")
                          .timeout(std::chrono::seconds(120));
    std::vector<std::string> replies;
    auto c = call("delete_zorv",
                  {{"userId", "u1"},
                   {"zorvId", "z1"},
                   {"password", "pw"},
                   {"sweepAddress", nullptr},
                   {"force", true},
                   {"keep", false}},
                  &replies);
    auto request = forward.build(c);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request.value().command, "delete-zorv");
    EXPECT_EQ(request.value().args, (std::vector<std::string>{"u1", "z1", "--force", "--keep", "false"}));
    EXPECT_EQ(request.value().secrets, (std::map<std::string, std::string>{{"password", "pw"}}));
    EXPECT_EQ(request.value().timeout, std::chrono::seconds(120));

    // The other required values are present, so the path-like userId is what makes the build fail.
    auto bad_id = call("delete_zorv", {{"userId", "../x"}, {"zorvId", "z1"}, {"password", "pw"}, {"keep", true}},
                       &replies);
    EXPECT_FALSE(forward.build(bad_id));
    // Both ids are valid, so building gets as far as the absent password. The error names the
    // invoked command, delete_zorv, not the forwarded delete-zorv.
    auto missing = call("delete_zorv", {{"userId", "u1"}, {"zorvId", "z1"}, {"keep", true}}, &replies);
    EXPECT_EQ(forward.build(missing).error(),
              "invalid args `password` for command `delete_zorv`: command delete_zorv missing required key password");
}
