/*
 * Splits a descriptor's bytes into lines inside one reusable buffer, handing out views instead of
 * copies. A call to next() wipes the line given out before, then searches for a line feed and
 * calls fill() for more bytes until it finds one or the input ends. The offsets keep the order
 * begin_ <= scanned_ <= end_, and fill() shifts them together when it moves the unfinished line to
 * the front.
 */
#include "core/line_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zorvs::backend {

namespace {

constexpr std::size_t initial_size = 64 * 1024;
// After one huge line the buffer goes back to its usual size rather than
// holding the memory for the rest of the run.
constexpr std::size_t shrink_above = 4 * 1024 * 1024;

}  // namespace

// With "ab\r\ncd" buffered, the feed is at 3, so consumed_ becomes 4 and the length drops from 3
// to 2 for the carriage return. The next call wipes those 4 bytes and starts at "cd".
std::optional<std::string_view> LineReader::next() {
    wipe_memory(buffer_.data() + begin_, consumed_ - begin_);
    begin_ = consumed_;
    while (true) {
        const char* data = buffer_.data();
        const void* newline = scanned_ < end_ ? std::memchr(data + scanned_, '\n', end_ - scanned_) : nullptr;
        std::size_t line_end = 0;
        if (newline != nullptr) {
            line_end = static_cast<std::size_t>(static_cast<const char*>(newline) - data);
            consumed_ = scanned_ = line_end + 1;
        } else if (ended_) {
            // Input that ends in a line feed yields no extra empty line.
            if (begin_ == end_) return std::nullopt;
            line_end = consumed_ = scanned_ = end_;
        } else {
            // Remembering how far the search got keeps a long line from being searched from its
            // start after each read.
            scanned_ = end_;
            fill();
            continue;
        }
        std::size_t length = line_end - begin_;
        if (length > 0 && data[begin_ + length - 1] == '\r') --length;
        return std::string_view(data + begin_, length);
    }
}

void LineReader::fill() {
    if (begin_ > 0) {
        const std::size_t kept = end_ - begin_;
        std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
        // With begin_ 4 and end_ 6, two bytes move to the front and the four behind them still
        // hold old text, so exactly begin_ bytes are wiped.
        wipe_memory(buffer_.data() + kept, begin_);
        end_ = kept;
        scanned_ -= begin_;
        consumed_ = begin_ = 0;
    }
    if (buffer_.size() > shrink_above && end_ < initial_size) {
        buffer_.resize(initial_size);
        buffer_.shrink_to_fit();  // the allocator wipes the block it leaves
    }
    // There must be room left: a read of zero bytes returns 0, which would be taken for the end of
    // input.
    if (end_ == buffer_.size()) buffer_.resize(std::max(initial_size, buffer_.size() * 2));
    while (true) {
        const ssize_t count = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            ended_ = true;
        } else {
            end_ += static_cast<std::size_t>(count);
        }
        return;
    }
}

}  // namespace zorvs::backend
