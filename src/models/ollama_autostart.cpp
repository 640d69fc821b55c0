/*
 * Starts the local model server when nothing accepts connections on its loopback port. The
 * start-up function takes the port from the backend's setting, probes it, then picks a program and
 * its environment from what lies beside the executable, and spawns it detached. Registration hands
 * that function to the setup hooks as a background start, so its outcome is only printed to stderr
 * and no caller receives a result.
 */
#include "models/ollama_autostart.hpp"

#include "bridge/location.hpp"
#include "lib/setup_hooks.hpp"
#include "lib/spawn.hpp"
#include "models/local_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace zorvs::models {
namespace fs = std::filesystem;

bool port_answers(std::uint16_t port, int timeout_ms) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        // The non-blocking connect is still under way. The socket turns writable on failure as
        // well as on success, so SO_ERROR has to tell which it was. A time-out leaves connected
        // false.
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, timeout_ms) == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    close(fd);
    return connected;
}

void auto_start_ollama() {
    const std::uint16_t port = local_server_port();
    if (port == 0) return;  // the setting names a server on another computer
    if (port_answers(port, 2000)) {
        std::fprintf(stderr, "[OLLAMA] Already running on port %u\n", static_cast<unsigned>(port));
        return;
    }
    std::fprintf(stderr, "[OLLAMA] Not running, attempting to start...\n");
    auto dir = bridge::executable_dir();
    if (!dir) return;

    lib::DetachedProcess process;
    process.args = {"serve"};
    std::error_code ec;
    const fs::path bundled = *dir / "ollama" / "ollama";
    // symlink_status does not follow links, so a link counts as present whatever its target.
    if (fs::symlink_status(bundled, ec).type() != fs::file_type::not_found) {
        process.program = bundled.string();
        std::fprintf(stderr, "[OLLAMA] Using bundled Ollama at %s\n", process.program.c_str());
    } else {
        process.program = "ollama";
        std::fprintf(stderr, "[OLLAMA] Using system Ollama\n");
    }
    process.env["OLLAMA_HOST"] = "127.0.0.1:" + std::to_string(port);
    const fs::path models = *dir / "models" / "ollama";
    if (fs::symlink_status(models, ec).type() != fs::file_type::not_found)
        process.env["OLLAMA_MODELS"] = models.string();

    if (auto started = lib::spawn_detached(process); started) std::fprintf(stderr, "[OLLAMA] Started successfully\n");
    else
        std::fprintf(stderr, "[OLLAMA] Failed to start: %s (Ollama features will require manual start)\n",
                     started.error().c_str());
}

void register_setup_hooks(lib::SetupHooks& hooks) {
    hooks.start_in_background(
        {"auto_start_ollama", lib::StartPoint::BeforeBackend, lib::Layouts::All, auto_start_ollama});
}

}  // namespace zorvs::models
