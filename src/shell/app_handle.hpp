// What code outside the shell may do with the running application. Every member
// is safe to call from any thread: the shell hands the work to the main loop.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string_view>

namespace zorvs::shell {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends a named event to every window's page.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
    // Sends a named event to the page of the window with this label only.
    virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace zorvs::shell
