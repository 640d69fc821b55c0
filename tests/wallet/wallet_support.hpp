// Calling the wallet's commands the way the dispatcher does.
#pragma once

#include "accounts/support.hpp"

namespace zorvs::wallet::test {

inline const lib::CommandRegistry& wallet_registry() {
    static const lib::CommandRegistry table = [] {
        lib::CommandRegistry r;
        accounts::register_commands(r);
        agents::register_commands(r);
        wallet::register_commands(r);
        return r;
    }();
    return table;
}

inline accounts::test::Reply invoke(const shell::AppHandlePtr& app, const std::string& command, nlohmann::json args) {
    accounts::test::Reply reply;
    auto found = wallet_registry().entries().find(command);
    if (found == wallet_registry().entries().end()) {
        ADD_FAILURE() << command << " is not registered";
        return reply;
    }
    std::string answer;
    shell::Invoke call{command, std::move(args), "main", shell::Resolver([&](std::string text) { answer = text; })};
    found->second.handler(call, app);
    if (answer.empty()) {
        ADD_FAILURE() << command << " did not answer";
        return reply;
    }
    const auto envelope = nlohmann::json::parse(answer);
    reply.ok = envelope.at("ok").get<bool>();
    if (!reply.ok) {
        reply.error = envelope.at("error").get<std::string>();
        return reply;
    }
    // {"ok":true,"value":<value>}: the value's text as written, key order kept.
    const std::string prefix = "{\"ok\":true,\"value\":";
    reply.text = answer.substr(prefix.size(), answer.size() - prefix.size() - 1);
    reply.value = nlohmann::ordered_json::parse(reply.text);
    return reply;
}

}  // namespace zorvs::wallet::test
