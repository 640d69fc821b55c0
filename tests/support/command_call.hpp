// Calling a registered command's handler the way the dispatcher does, and
// reading its answer as the page receives it.
#pragma once

#include "lib/commands.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <concepts>
#include <string>

// A reply's value is kept in its written order, the values the tests expect
// are plain ones: one comparison for the two, found by argument lookup,
// where clang would otherwise find the library's own overloads ambiguous.
namespace nlohmann {
template <class Kept, class Expected>
requires std::same_as<Kept, ordered_json> && std::same_as<Expected, json>
bool operator==(const Kept& kept, const Expected& expected) { return json(kept) == expected; }
}  // namespace nlohmann

namespace zorvs::test {

// One command's answer: the value as the page receives it (text kept, so that
// key order can be checked) or the error text.
struct Reply {
    bool ok = false;
    std::string error;
    std::string text;              // the compact JSON value
    nlohmann::ordered_json value;  // the same, parsed in its written order
};

// The answer's envelope: {"ok":true,"value":<value>} or {"ok":false,"error":<text>}.
inline Reply read_reply(const std::string& answer) {
    Reply reply;
    const auto envelope = nlohmann::json::parse(answer);
    reply.ok = envelope.at("ok").get<bool>();
    if (!reply.ok) {
        reply.error = envelope.at("error").get<std::string>();
        return reply;
    }
    // The value's text as written, not as a parsed copy prints it.
    const std::string prefix = "{\"ok\":true,\"value\":";
    reply.text = answer.substr(prefix.size(), answer.size() - prefix.size() - 1);
    reply.value = nlohmann::ordered_json::parse(reply.text);
    return reply;
}

// Fails the test when `table` lacks the command or its handler returns unanswered.
inline Reply call_handler(const lib::CommandRegistry& table, const std::string& command, nlohmann::json args,
                          const shell::AppHandlePtr& app) {
    const auto found = table.entries().find(command);
    if (found == table.entries().end()) {
        ADD_FAILURE() << command << " is not registered";
        return {};
    }
    std::string answer;
    shell::Invoke invoke{command, std::move(args), "main", shell::Resolver([&](std::string text) { answer = text; })};
    found->second.handler(invoke, app);
    if (!invoke.resolver.answered()) {
        ADD_FAILURE() << command << " did not answer";
        return {};
    }
    return read_reply(answer);
}

}  // namespace zorvs::test
