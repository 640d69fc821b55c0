// The declarative command builder and the registry, without a backend: how
// arguments are read, how a request is put together, and the table's one rule.
#include "bridge/location.hpp"
#include "lib/commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace zorvs::lib {
namespace {

using nlohmann::json;

shell::Invoke invoke(const char* command, json args) { return shell::Invoke{command, std::move(args), "main", {}}; }

// A value given as null is present but of the wrong type: the reader names
// the null, for every kind; only an absent key is "missing".
TEST(ForwardArguments, NullIsAWrongTypeAndAbsentIsMissing) {
    const Forward forward = Forward("probe").id("userId").boolean("show").integer("count").secret("password");
    const json good = {{"userId", "u1"}, {"show", true}, {"count", 3}, {"password", "pw"}};
    const struct {
        const char* key;
        json value;  // null, or "absent" to leave the key out
        const char* reason;
    } cases[] = {
        {"userId", nullptr, "invalid type: null, expected a string"},
        {"show", nullptr, "invalid type: null, expected a boolean"},
        {"count", nullptr, "invalid type: null, expected i64"},
        {"password", nullptr, "invalid type: null, expected a string"},
        {"userId", "absent", "command probe_cmd missing required key userId"},
        {"count", "absent", "command probe_cmd missing required key count"},
        {"count", 1.5, "invalid type: floating point `1.5`, expected i64"},
    };
    for (const auto& c : cases) {
        json args = good;
        if (c.value == "absent") args.erase(c.key);
        else args[c.key] = c.value;
        auto request = forward.build(invoke("probe_cmd", args));
        ASSERT_FALSE(request.ok()) << args.dump();
        EXPECT_EQ(request.error(), "invalid args `" + std::string(c.key) + "` for command `probe_cmd`: " + c.reason);
    }
    auto request = forward.build(invoke("probe_cmd", good));
    ASSERT_TRUE(request.ok()) << request.error();
    EXPECT_EQ(request.value().args, (std::vector<std::string>{"u1", "true", "3"}));
    EXPECT_EQ(request.value().secrets, (bridge::Secrets{{"password", "pw"}}));
}

TEST(ForwardArguments, FlagUnlessBlankSendsOnlyANonEmptyText) {
    const Forward forward = Forward("delete-zorv").id("userId").flag_unless_blank("sweepAddress", "--sweep-address");
    const struct {
        json sweep;  // "absent" leaves the key out
        std::vector<std::string> args;
        const char* error = nullptr;
    } cases[] = {
        {"absent", {"u1"}},
        {nullptr, {"u1"}},
        {"", {"u1"}},
        {" ", {"u1", "--sweep-address", " "}},
        {"bitcoincash:qq", {"u1", "--sweep-address", "bitcoincash:qq"}},
        {7, {}, "invalid args `sweepAddress` for command `delete_zorv`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        json args = {{"userId", "u1"}};
        if (c.sweep != "absent") args["sweepAddress"] = c.sweep;
        auto request = forward.build(invoke("delete_zorv", args));
        if (c.error) {
            ASSERT_FALSE(request.ok()) << args.dump();
            EXPECT_EQ(request.error(), c.error);
        } else {
            ASSERT_TRUE(request.ok()) << request.error();
            EXPECT_EQ(request.value().args, c.args) << args.dump();
        }
    }
}

// The request's secrets are gone after the call, also when the backend could
// not be reached at all.
TEST(CallBackend, WipesTheRequestsSecretsWhateverTheOutcome) {
    bridge::set_executable_path_for_testing(std::filesystem::path("/nonexistent-zorvs-test-dir/zorvs"));
    Forward::Request request{"echo",
                             {"u1"},
                             {{"password", "pw-secret"}, {"api_key", std::string(64, 'k')}},
                             std::chrono::seconds(1)};
    auto reply = call_backend(std::move(request), nullptr);
    EXPECT_FALSE(reply.ok());
    EXPECT_TRUE(request.secrets.empty());  // taken by reference: the caller's own map is the one wiped
    bridge::set_executable_path_for_testing(std::nullopt);
}

TEST(CommandRegistryDeathTest, ARegisteredTwiceNameStopsTheStartNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto twice = [](bool synchronous) {
        CommandRegistry registry;
        registry.add("list_zorvs", [](shell::Invoke&, const shell::AppHandlePtr&) {});
        if (synchronous) registry.add_synchronous("list_zorvs", [](shell::Invoke&, const shell::AppHandlePtr&) {});
        else registry.add("list_zorvs", Forward("list-zorvs"));
    };
    EXPECT_DEATH(twice(false), "Command list_zorvs is registered twice");
    EXPECT_DEATH(twice(true), "Command list_zorvs is registered twice");
}

}  // namespace
}  // namespace zorvs::lib
