// The local model server's own commands: they speak its HTTP API directly,
// without the backend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvs::lib {
class CommandRegistry;
}

namespace zorvs::models {

void register_local_server_commands(lib::CommandRegistry& registry);

// The server's port on 127.0.0.1, from the backend's ZORVS_BACKEND_MODEL_SERVER
// setting (default http://127.0.0.1:11434); 0 when the setting names another
// computer. Tests point it at a fake's port; 0 there goes back to the setting.
std::uint16_t local_server_port();
void set_local_server_port_for_testing(std::uint16_t port);

// What one pull may take from the server: the longest progress line, all the
// progress text together, how long the server may send nothing, and the whole
// pull's time. An honest pull stays far inside each.
struct PullLimits {
    std::size_t max_line_bytes = 64 * 1024;
    std::uint64_t max_stream_bytes = 256ull * 1024 * 1024;
    long silent_seconds = 300;
    long total_seconds = 12 * 3600;
};
PullLimits pull_limits();
void set_pull_limits_for_testing(const PullLimits& limits);

// The most names /api/tags may list, and the most bytes its answer may have.
inline constexpr std::size_t kMaxListedModels = 1000;
inline constexpr std::size_t kMaxTagsBody = 4 * 1024 * 1024;

// Splits a streamed body into its lines as chunks arrive: every complete line
// is handed on once, trimmed; a blank one is dropped, and an unterminated tail
// never leaves the buffer. Each byte is searched once, and a line longer than
// the bound stops the reading.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line_bytes) : max_line_(max_line_bytes) {}

    // False once a line has grown past the bound; nothing more is read then.
    template <class OnLine>
    bool feed(std::string_view chunk, OnLine&& on_line) {
        if (too_long_) return false;
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, end);
            if (buffer_.size() + piece.size() > max_line_) {
                too_long_ = true;
                std::string().swap(buffer_);
                return false;
            }
            if (end == std::string_view::npos) {
                buffer_.append(piece);
                break;
            }
            std::string_view line = piece;
            if (!buffer_.empty()) {
                buffer_.append(piece);
                line = buffer_;
            }
            line = trim(line);
            if (!line.empty()) on_line(line);
            buffer_.clear();
            chunk.remove_prefix(end + 1);
        }
        return true;
    }

private:
    static std::string_view trim(std::string_view text);
    std::size_t max_line_;
    std::string buffer_;
    bool too_long_ = false;
};

}  // namespace zorvs::models
