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

// Splits a streamed body into its lines as chunks arrive: every complete line
// is handed on once, trimmed; a blank one is dropped, and an unterminated tail
// never leaves the buffer.
class LineSplitter {
public:
    template <class OnLine>
    void feed(std::string_view chunk, OnLine&& on_line) {
        buffer_.append(chunk);
        std::size_t start = 0;
        for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(buffer_.data() + start, end - start);
            line = trim(line);
            if (!line.empty()) on_line(line);
        }
        buffer_.erase(0, start);
    }

private:
    static std::string_view trim(std::string_view text);
    std::string buffer_;
};

}  // namespace zorvs::models
