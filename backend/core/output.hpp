// Output lines of the persistent mode. Requests run on their own threads, so
// each line is written whole under one lock and never interleaves with another.
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace zorvs::backend {

// Compact JSON on one line; invalid UTF-8 inside strings becomes U+FFFD
// instead of aborting the reply.
std::string to_line(const nlohmann::json& value);

class LineWriter {
public:
    explicit LineWriter(int fd) : fd_(fd) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // False once the reader has gone away; later lines are dropped.
    bool write_line(const std::string& line);

private:
    int fd_;
    bool broken_ = false;
    std::mutex mutex_;
};

// Writes the whole buffer, retrying short writes and interrupted calls.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace zorvs::backend
