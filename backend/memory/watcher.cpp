#include "memory/watcher.hpp"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace zorvs::backend {

namespace {

struct Watchers {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> watched;
    std::multimap<std::string, const Request*> running;  // user id -> request
};

Watchers& watchers() {
    static Watchers instance;
    return instance;
}

}  // namespace

void watch_chain(const std::string& user_id, const std::string& zorv_id) {
    std::lock_guard lock(watchers().mutex);
    watchers().watched.emplace(user_id, zorv_id);
}

bool unwatch_chain(const std::string& user_id, const std::string& zorv_id) {
    std::lock_guard lock(watchers().mutex);
    return watchers().watched.erase({user_id, zorv_id}) > 0;
}

bool is_watched(const std::string& user_id, const std::string& zorv_id) {
    std::lock_guard lock(watchers().mutex);
    return watchers().watched.count({user_id, zorv_id}) > 0;
}

InFlight::InFlight(const std::string& user_id, const Request& request) : user_id_(user_id), request_(&request) {
    std::lock_guard lock(watchers().mutex);
    watchers().running.emplace(user_id_, request_);
}

InFlight::~InFlight() {
    std::lock_guard lock(watchers().mutex);
    auto [first, last] = watchers().running.equal_range(user_id_);
    for (auto it = first; it != last; ++it) {
        if (it->second == request_) {
            watchers().running.erase(it);
            break;
        }
    }
}

void notify_chain_changed(const std::string& user_id, const std::string& zorv_id, const std::string& event_type,
                          const nlohmann::json& details, const Request* origin) {
    nlohmann::json data = details.is_object() ? details : nlohmann::json::object();
    data["zorv_id"] = zorv_id;
    data["event_type"] = event_type;
    // Held while writing: a request leaves the running set only after its
    // stream line is out, so the line never goes to a request that has replied.
    std::lock_guard lock(watchers().mutex);
    if (watchers().watched.count({user_id, zorv_id}) == 0) return;
    const Request* target = origin;
    if (target == nullptr) {
        auto found = watchers().running.find(user_id);
        if (found != watchers().running.end()) target = found->second;
    }
    if (target == nullptr) return;
    try {
        target->emit("chain_state_event", data);
    } catch (...) {
        // A line that cannot be written does not undo the change it reports.
    }
}

}  // namespace zorvs::backend
