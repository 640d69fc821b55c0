// An application handle that keeps every event sent to the page, for tests
// that check what the bridge emits.
#pragma once

#include "shell/app_handle.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zorvs::test {

class RecordingApp : public shell::AppHandle {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
    }
    void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override {
        emit(event, payload);
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace zorvs::test
