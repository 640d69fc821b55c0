// Who follows which Zorv's chain. A watcher is registered by "watch-events"
// and answered at once; the backend has no line of its own to the page, so a
// change reaches the watcher as a "chain_state_event" stream line of a request
// of that user that is still running (the one making the change, its work
// after its reply included, or another one of that user's requests in flight).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/request.hpp"

namespace zorvs::backend {

void watch_chain(const std::string& user_id, const std::string& zorv_id);
// True when the pair was being watched.
bool unwatch_chain(const std::string& user_id, const std::string& zorv_id);
bool is_watched(const std::string& user_id, const std::string& zorv_id);

// Marks a request of `user_id` as running for as long as it lives, so that
// changes made elsewhere can travel on it.
class InFlight {
public:
    InFlight(const std::string& user_id, const Request& request);
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight();

private:
    std::string user_id_;
    const Request* request_;
};

// Tells the watchers of (user, Zorv), if any: {zorv_id, event_type, ...details}.
// Sent on `origin` when given, else on a running request of that user, else dropped
// (the front end's timer refreshes what it missed).
void notify_chain_changed(const std::string& user_id, const std::string& zorv_id, const std::string& event_type,
                          const nlohmann::json& details, const Request* origin);

}  // namespace zorvs::backend
