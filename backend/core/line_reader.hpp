// Lines of the backend's standard input, read straight off the descriptor
// into a buffer of our own: request lines carry passwords and keys, so every
// byte is wiped once its line has been handled (and whenever the buffer moves),
// which a stream's hidden buffers would not allow.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/secret.hpp"

namespace zorvs::backend {

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line feed and a carriage return before it;
    // text after the last line feed is a last line. Nothing at the end of the
    // input or on a read error. The view holds until the next call, which
    // wipes its bytes.
    std::optional<std::string_view> next();

private:
    // Moves the unfinished line to the front, makes room, reads once more.
    void fill();

    int fd_;
    std::vector<char, WipingAllocator<char>> buffer_;
    std::size_t begin_ = 0;     // start of the bytes not handed out yet
    std::size_t end_ = 0;       // end of the bytes read
    std::size_t scanned_ = 0;   // bytes before this hold no line feed
    std::size_t consumed_ = 0;  // end of the line handed out last
    bool ended_ = false;
};

}  // namespace zorvs::backend
