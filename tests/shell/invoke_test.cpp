/*
 * Checks how command arguments are read from JSON and how a reply is turned into text. Readers
 * return either a value or an error whose wording names the argument and the command; the resolver
 * wraps the first answer in an envelope and hands it to a callback.
 */
#include "shell/invoke.hpp"

#include <gtest/gtest.h>

using namespace zorvs::shell;

namespace {
Invoke call_with(nlohmann::json args) {
    Invoke call;
    call.command = "greet";
    call.args = std::move(args);
    return call;
}
}  // namespace

TEST(ArgumentReader, MissingAndMistypedArgumentsUseTheShellsTexts) {
    // The empty braces make args null rather than an empty object, and that still has to read as a
    // missing key.
    EXPECT_EQ(text_argument(call_with({}), "name").error(),
              "invalid args `name` for command `greet`: command greet missing required key name");
    // A key that is present with null is a type error for a required argument, not a missing one.
    EXPECT_EQ(text_argument(call_with({{"name", nullptr}}), "name").error(),
              "invalid args `name` for command `greet`: invalid type: null, expected a string");
    EXPECT_EQ(text_argument(call_with({{"name", 5}}), "name").error(),
              "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(read_argument(call_with({{"n", 1.5}}), "n", ArgKind::Integer32).error(),
              "invalid args `n` for command `greet`: invalid type: floating point `1.5`, expected i32");
    // 4294967296 is 2^32, one more than a u32 holds. The type is right, so the text says invalid
    // value instead of invalid type.
    EXPECT_EQ(read_argument(call_with({{"n", 4294967296LL}}), "n", ArgKind::UnsignedInteger32).error(),
              "invalid args `n` for command `greet`: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(read_argument(call_with({{"b", "yes"}}), "b", ArgKind::Boolean).error(),
              "invalid args `b` for command `greet`: invalid type: string \"yes\", expected a boolean");
}

TEST(ArgumentReader, OptionalArgumentsReadNullAsAbsent) {
    auto absent = optional_text_argument(call_with({}), "x");
    // Two layers: the outer result says whether reading succeeded, the inner optional whether
    // there was a value.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent.value());
    auto null = optional_text_argument(call_with({{"x", nullptr}}), "x");
    ASSERT_TRUE(null);
    EXPECT_FALSE(null.value());
    auto present = optional_text_argument(call_with({{"x", "v"}}), "x");
    ASSERT_TRUE(present);
    EXPECT_EQ(*present.value(), "v");
    EXPECT_FALSE(optional_text_argument(call_with({{"x", true}}), "x"));
}

TEST(Resolver, AnswersOnceWithTheReplyEnvelope) {
    std::vector<std::string> replies;
    Resolver r([&](std::string text) { replies.push_back(std::move(text)); });
    r.resolve("Hello, \"x\"\\!");
    // The first answer wins, so this call must not reach the callback; the count of one below
    // proves it.
    r.reject("too late");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], R"({"ok":true,"value":"Hello, \"x\"\\!"})");
    Resolver e([&](std::string text) { replies.push_back(std::move(text)); });
    e.reject("Command x not found");
    EXPECT_EQ(replies[1], R"({"ok":false,"error":"Command x not found"})");
}
