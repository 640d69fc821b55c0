// Reply records shared by many commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "bridge/record.hpp"

namespace zorvs::bridge {

// The answer of commands whose backend says only whether the operation
// succeeded, with an optional message or failure text.
struct GenericSuccessResponse {
    bool success = false;
    std::optional<std::string> message;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "GenericSuccessResponse";
    static constexpr auto fields() {
        using R = GenericSuccessResponse;
        return std::tuple{
            field("success", &R::success),
            field("message", &R::message),
            field("error", &R::error),
        };
    }
};

}  // namespace zorvs::bridge
