// Reply records of the provider API key commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bridge/record.hpp"

namespace zorvs::models {

using bridge::field;

struct APIKeyResponse {
    bool success = false;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "APIKeyResponse";
    static constexpr auto fields() {
        using R = APIKeyResponse;
        return std::tuple{
            field("success", &R::success),
            field("error", &R::error),
        };
    }
};

// The key ids with a stored key; the keys themselves never come back.
struct ConfiguredKeysResponse {
    std::vector<std::string> providers;

    static constexpr std::string_view record_name = "ConfiguredKeysResponse";
    static constexpr auto fields() {
        using R = ConfiguredKeysResponse;
        return std::tuple{
            field("providers", &R::providers),
        };
    }
};

}  // namespace zorvs::models
