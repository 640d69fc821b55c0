#include "zorvs/spawn.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zorvs {
namespace {

struct ChildRun {
    int error = 0;
    int status = -1;
    std::string out;
};

// Runs argv with its standard output on a pipe, reads all of it and reaps it.
ChildRun run(std::vector<std::string> argv, SpawnOptions options = {}) {
    ChildRun result;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    options.stdout_fd = pipe_fds[1];
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    result.error = spawn_child(args.data(), options, &pid);
    ::close(pipe_fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (result.error == 0)
        while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
        }
    return result;
}

// The signal set on a "SigIgn:"-style line of /proc/<pid>/status, without the
// two real-time signals the C library keeps for itself.
std::uint64_t signal_set(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + ":", 0) != 0) continue;
        const std::uint64_t set = std::stoull(line.substr(name.size() + 1), nullptr, 16);
        return set & ~((std::uint64_t{1} << 31) | (std::uint64_t{1} << 32));
    }
    ADD_FAILURE() << "no " << name << " in:\n" << status;
    return ~std::uint64_t{0};
}

TEST(SpawnChild, ChildNeitherIgnoresNorBlocksWhatTheParentDoes) {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);

    // cat is the child itself: no shell in between to change what it inherited.
    const ChildRun child = run({"cat", "/proc/self/status"});
    ASSERT_EQ(child.error, 0);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.out;
    EXPECT_EQ(signal_set(child.out, "SigIgn"), 0u) << child.out;
    EXPECT_EQ(signal_set(child.out, "SigBlk"), 0u) << child.out;
}

TEST(SpawnChild, ChildHoldsOnlyTheDescriptorsItWasGiven) {
    // A descriptor without close-on-exec, as another thread or library may leave one.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    constexpr int kStray = 200;
    ASSERT_EQ(::dup2(stray, kStray), kStray);
    ::close(stray);

    SpawnOptions options;
    options.stdin_fd = kNullStream;
    const ChildRun child = run({"ls", "/proc/self/fd"}, options);
    ::close(kStray);
    ASSERT_EQ(child.error, 0);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.out;
    std::istringstream names(child.out);
    std::vector<std::string> open;
    for (std::string name; names >> name;) open.push_back(name);
    // 0-2 as mapped; ls's own directory handle may be listed too.
    EXPECT_GE(open.size(), 3u) << child.out;
    for (const std::string& name : open) EXPECT_LE(std::stoi(name), 3) << child.out;
}

TEST(SpawnChild, EnvironmentDirectoryAndLookupAreTheCallers) {
    const std::string directory = std::filesystem::canonical(std::filesystem::temp_directory_path()).string();
    std::string variable = "ZORVS_SPAWN_TEST=given";
    char* environment[] = {variable.data(), nullptr};
    SpawnOptions options;
    options.environment = environment;
    options.working_directory = directory.c_str();
    options.search_path = false;
    const ChildRun child = run({"/bin/sh", "-c", "pwd; echo \"$ZORVS_SPAWN_TEST\""}, options);
    ASSERT_EQ(child.error, 0);
    EXPECT_EQ(child.out, directory + "\ngiven\n");

    // Without the search, a bare name is a path relative to the directory.
    EXPECT_EQ(run({"sh", "-c", "true"}, options).error, ENOENT);
    options.search_path = true;
    options.environment = nullptr;
    EXPECT_EQ(run({"sh", "-c", "true"}, options).error, 0);
}

}  // namespace
}  // namespace zorvs
