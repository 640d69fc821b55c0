// Reply records of the account commands.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bridge/record.hpp"
#include "shell/result.hpp"

namespace zorvs::accounts {

using bridge::field;

// Whether any account exists, and what an earlier installation left to migrate.
// Unlike the other records its absent optional fields are left out when written.
struct FirstRunResponse {
    bool is_first_run = true;
    std::vector<std::string> users;
    std::optional<std::string> legacy_data_dir;
    std::optional<std::vector<std::string>> legacy_users;

    static constexpr std::string_view record_name = "FirstRunResponse";
    static constexpr auto fields() {
        using R = FirstRunResponse;
        return std::tuple{
            field("is_first_run", &R::is_first_run),
            field("users", &R::users),
            field("legacy_data_dir", &R::legacy_data_dir),
            field("legacy_users", &R::legacy_users),
        };
    }
};

std::string write_first_run(const FirstRunResponse& response);

// Sign-in and account creation answer with the same four fields.
struct AuthResponse {
    bool success = false;
    std::optional<std::string> user_id;
    std::optional<std::string> data_dir;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "AuthResponse";
    static constexpr auto fields() {
        using R = AuthResponse;
        return std::tuple{
            field("success", &R::success),
            field("user_id", &R::user_id),
            field("data_dir", &R::data_dir),
            field("error", &R::error),
        };
    }
};

struct CreateAccountResponse {
    bool success = false;
    std::optional<std::string> user_id;
    std::optional<std::string> data_dir;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "CreateAccountResponse";
    static constexpr auto fields() {
        using R = CreateAccountResponse;
        return std::tuple{
            field("success", &R::success),
            field("user_id", &R::user_id),
            field("data_dir", &R::data_dir),
            field("error", &R::error),
        };
    }
};

struct TokenRefreshResponse {
    bool success = false;
    std::optional<std::string> token;
    std::optional<std::int64_t> expires_at;  // seconds since the Unix epoch
    std::optional<std::string> zorv_id;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "TokenRefreshResponse";
    static constexpr auto fields() {
        using R = TokenRefreshResponse;
        return std::tuple{
            field("success", &R::success), field("token", &R::token), field("expires_at", &R::expires_at),
            field("zorv_id", &R::zorv_id), field("error", &R::error),
        };
    }
};

// What a Zorv knows about its owner; the two payloads are the backend's own shape.
struct OwnerInfoResponse {
    bool success = false;
    std::optional<nlohmann::json> owner_info;
    std::optional<nlohmann::json> summary;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "OwnerInfoResponse";
    static constexpr auto fields() {
        using R = OwnerInfoResponse;
        return std::tuple{
            field("success", &R::success),
            field("owner_info", &R::owner_info),
            field("summary", &R::summary),
            field("error", &R::error),
        };
    }
};

}  // namespace zorvs::accounts
