// One request as a handler sees it, whichever mode it arrived in.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/secret.hpp"

namespace zorvs::backend {

using json = nlohmann::json;

// Sends a progress line for the running request; its reply follows later.
using StreamSink = std::function<void(const std::string& stream, const json& data)>;

struct Request {
    std::string id;
    std::string command;
    std::vector<std::string> args;
    SecretMap secrets;
    StreamSink stream;
    // One-shot runs of a command that reads raw bytes: its standard input,
    // whole and unread (no secrets line precedes it). -1 everywhere else.
    int raw_input_fd = -1;

    // The secret's text, or nullptr when the request carries none by that name.
    const SecretString* secret(const std::string& name) const {
        auto found = secrets.find(name);
        return found == secrets.end() ? nullptr : &found->second;
    }

    void emit(const std::string& stream_name, const json& data) const {
        if (stream) stream(stream_name, data);
    }
};

}  // namespace zorvs::backend
