// One request as a handler sees it, whichever mode it arrived in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/deadline.hpp"
#include "core/secret.hpp"

namespace zorvs::backend {

using json = nlohmann::json;

// Sends a progress line for the running request; its reply follows later.
using StreamSink = std::function<void(const std::string& stream, const json& data)>;

// The reserved name in a request's secrets (on a request line and in a
// one-shot run's secrets line) that carries the request key; it is no secret.
inline constexpr const char* kRequestKeyMember = "request_key";

struct Request {
    std::string id;
    // One logical call's identity: the native side sends its resend (after a
    // time-out or the backend's death) with the same key, while `id` names one
    // attempt only. Empty when the caller sent none: then every request is new.
    std::string request_key;
    std::string command;
    std::vector<std::string> args;
    SecretMap secrets;
    StreamSink stream;
    // One-shot runs of a command that reads raw bytes: its standard input,
    // whole and unread (no secrets line precedes it). -1 everywhere else.
    int raw_input_fd = -1;
    // When the reply must be written by (see core/deadline.hpp); nothing for a
    // request made in-process, which only its outside calls' own time-outs bound.
    std::optional<DeadlineClock::time_point> deadline;
    // The wait the caller named, in milliseconds; 0 when it named none.
    std::int64_t wait_ms = 0;

    // The secret's text, or nullptr when the request carries none by that name.
    const SecretString* secret(const std::string& name) const {
        auto found = secrets.find(name);
        return found == secrets.end() ? nullptr : &found->second;
    }

    // Moves the request key out of the secrets into `request_key`; a request
    // without one stays keyless, so it is served as new.
    void take_request_key() {
        auto key = secrets.find(kRequestKeyMember);
        if (key == secrets.end()) return;
        request_key = std::string(key->second.reveal());
        secrets.erase(key);
    }

    // Moves the caller's wait out of the secrets and sets the deadline from it,
    // counted from `received`; a caller that named none (or no number) waits
    // the default time.
    void take_deadline(DeadlineClock::time_point received) {
        std::chrono::milliseconds wait = kDefaultWait;
        if (auto named = secrets.find(kDeadlineMember); named != secrets.end()) {
            const std::string& text = named->second.reveal();
            if (!text.empty() && text.size() <= 15 && text.find_first_not_of("0123456789") == std::string::npos) {
                wait_ms = std::stoll(text);
                wait = std::chrono::milliseconds(wait_ms);
            }
            secrets.erase(named);
        }
        deadline = deadline_for_wait(wait, received);
    }

    void emit(const std::string& stream_name, const json& data) const {
        if (stream) stream(stream_name, data);
    }

    // Work the reply does not wait on (bookkeeping, letting go of the account's
    // database): run once the reply line is written, or at the end of dispatch()
    // for a caller that writes no line of its own. A later request opening the
    // same account waits until it has run (an empty account: nothing waits).
    struct Deferred {
        std::string account;
        std::function<void()> task;
        bool marked = false;
    };
    void after_reply(std::string account, std::function<void()> task) const {
        deferred.push_back(Deferred{std::move(account), std::move(task)});
    }
    mutable std::vector<Deferred> deferred;
};

}  // namespace zorvs::backend
