// Optional log of what reached the backend, one JSON line per request: the
// mode, id, command, how many arguments and the names of the secrets. Only a
// test build writes the argument values and the request key too (arguments may
// carry chat text or a secret owner field); secret values are never written.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/request.hpp"

namespace zorvs::backend {

class RequestLog {
public:
    explicit RequestLog(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void record(const Request& request, const char* mode);

private:
    std::optional<std::filesystem::path> path_;
    std::mutex mutex_;
};

}  // namespace zorvs::backend
