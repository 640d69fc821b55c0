// The account tests' fixture (fresh data directory, real backend, command
// calls as the dispatcher makes them) with an account and one Zorv ready.
#pragma once

#include "../accounts/support.hpp"

namespace zorvs::models::test {

using accounts::test::Reply;

class ModelsTest : public accounts::test::BackendTest {
protected:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "pw-alice-1";

    // An account with one Zorv created on "llama3.2"; its id in zorv_id_.
    void create_account_and_zorv() {
        start_backend();
        create_account(kUser, kPassword);
        Reply created = call("create_zorv", zorv_arguments(kUser, kPassword));
        ASSERT_TRUE(created.ok) << created.error;
        zorv_id_ = created.value.at("zorv_id").get<std::string>();
    }

    nlohmann::json who(bool with_password = true) const {
        nlohmann::json args = {{"userId", kUser}, {"zorvId", zorv_id_}};
        if (with_password) args["password"] = kPassword;
        return args;
    }
    static nlohmann::json with(nlohmann::json args, const nlohmann::json& more) {
        for (const auto& [key, value] : more.items()) args[key] = value;
        return args;
    }

    // The last request of a backend command as the backend logged it.
    nlohmann::json last_request(const std::string& command) const {
        auto matching = requests_of(command);
        if (matching.empty()) return nullptr;
        return matching.back();
    }

    std::string zorv_id_;
};

}  // namespace zorvs::models::test
