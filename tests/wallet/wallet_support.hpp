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
    return zorvs::test::call_handler(wallet_registry(), command, std::move(args), app);
}

}  // namespace zorvs::wallet::test
