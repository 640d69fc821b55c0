/*
 * Runs auto_start_ollama() against the real loopback port 11434 and a shell script in place of the
 * bundled server, once with the port taken and once with it free. The script writes a marker file
 * when run, which tells the tests whether a child was started and with what. The script is found
 * through an overridden executable path, which TempDir clears again when the test ends. Each test
 * skips itself when the state of the port rules out its scenario.
 */
#include "bridge/location.hpp"
#include "models/ollama_autostart.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace zorvs;

namespace {

// Returns a descriptor the caller must close, or -1 if the port can't be taken. Nothing calls
// accept(): the kernel completes connections into the backlog, which is enough for a probe that
// only connects.
int listen_on(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("zorvs-ollama-" + std::to_string(getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() {
        // Cleared before the directory goes, so later lookups don't resolve into a deleted path.
        bridge::set_executable_path_for_testing(std::nullopt);
        fs::remove_all(path);
    }
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(OllamaAutostart, LeavesARunningServerAlone) {
    TempDir dir;
    // A bundled program that would record being started.
    fs::create_directories(dir.path / "ollama");
    const fs::path marker = dir.path / "started";
    {
        // The enclosing block closes the stream, so the script is completely written before
        // anything tries to run it.
        std::ofstream script(dir.path / "ollama" / "ollama");
        script << "#!/bin/sh\necho \"$@\" > '" << marker.string() << "'\n";
    }
    fs::permissions(dir.path / "ollama" / "ollama", fs::perms::owner_all);
    // No file named zorvs is created; the path only places ollama/ollama beside the supposed
    // executable.
    bridge::set_executable_path_for_testing(dir.path / "zorvs");

    int server = listen_on(11434);
    // A failed bind is fine if something else answers on the port, since that is also a running
    // server. The test skips only when neither holds.
    if (server < 0 && !models::port_answers(11434, 500)) GTEST_SKIP() << "port 11434 is unavailable";
    testing::internal::CaptureStderr();
    models::auto_start_ollama();
    const std::string log = testing::internal::GetCapturedStderr();
    if (server >= 0) close(server);
    EXPECT_EQ(log, "[OLLAMA] Already running on port 11434\n");
    // Gives a wrongly started child time to write its marker; checking at once could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(OllamaAutostart, StartsTheBundledServerWithServe) {
    if (models::port_answers(11434, 500)) GTEST_SKIP() << "something already listens on 11434";
    TempDir dir;
    fs::create_directories(dir.path / "ollama");
    fs::create_directories(dir.path / "models" / "ollama");
    const fs::path marker = dir.path / "started";
    {
        std::ofstream script(dir.path / "ollama" / "ollama");
        // The script writes to a .tmp name and then renames it, so the marker never exists
        // half-written and can be read as soon as it appears.
        script << "#!/bin/sh\necho \"$@ $OLLAMA_MODELS\" > '" << marker.string() << ".tmp' && mv '" << marker.string()
               << ".tmp' '" << marker.string() << "'\n";
    }
    fs::permissions(dir.path / "ollama" / "ollama", fs::perms::owner_all);
    bridge::set_executable_path_for_testing(dir.path / "zorvs");

    testing::internal::CaptureStderr();
    models::auto_start_ollama();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[OLLAMA] Not running, attempting to start...\n[OLLAMA] Using bundled Ollama at " +
                       (dir.path / "ollama" / "ollama").string() + "\n[OLLAMA] Started successfully\n");
    // The child runs on its own, so the test polls for up to 100 times 20 ms, about two seconds.
    // If the marker never appears, read_all() returns an empty string and the comparison fails.
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_all(marker), "serve " + (dir.path / "models" / "ollama").string() + "\n");
}
