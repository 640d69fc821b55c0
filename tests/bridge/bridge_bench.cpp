// Round trip of a trivial command through the persistent (fake) backend, beside
// a bare pipe echo of a line of the same size. Prints figures; asserts nothing.
#include "bridge/location.hpp"
#include "bridge/process.hpp"
#include "bridge/protocol.hpp"
#include "bridge/sidecar.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zorvs::bridge;

namespace {

struct Figures {
    double per_second;
    double median_us;
    double p99_us;
};

Figures summarise(std::vector<double> latencies_us, double wall_seconds) {
    std::sort(latencies_us.begin(), latencies_us.end());
    const auto at = [&](double q) { return latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))]; };
    return {latencies_us.size() / wall_seconds, at(0.5), at(0.99)};
}

void print(const char* name, const Figures& f) {
    std::printf("%-34s %10.0f req/s   median %8.1f us   p99 %8.1f us\n", name, f.per_second, f.median_us, f.p99_us);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

Figures bridge_sequential(int count) {
    std::vector<double> latencies;
    latencies.reserve(count);
    const auto began = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t = Clock::now();
        auto r = sidecar_execute_with_retry(10, "echo", {}, {}, nullptr);
        latencies.push_back(micros(Clock::now() - t));
        if (!r.ok()) std::fprintf(stderr, "request failed: %s\n", r.error().c_str());
    }
    return summarise(latencies, std::chrono::duration<double>(Clock::now() - began).count());
}

Figures bridge_concurrent(int callers, int per_caller) {
    std::vector<std::vector<double>> per_thread(callers);
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            per_thread[c].reserve(per_caller);
            for (int i = 0; i < per_caller; ++i) {
                const auto t = Clock::now();
                auto r = sidecar_execute_with_retry(10, "echo", {}, {}, nullptr);
                per_thread[c].push_back(micros(Clock::now() - t));
                if (!r.ok()) std::fprintf(stderr, "request failed: %s\n", r.error().c_str());
            }
        });
    }
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    std::vector<double> all;
    for (auto& v : per_thread) all.insert(all.end(), v.begin(), v.end());
    return summarise(all, wall);
}

// The same request line through `cat`: the floor set by two pipes and a process.
Figures bare_pipe_echo(const std::string& line, int count) {
    ProcessDescription cat;
    cat.program = "cat";
    auto spawned = spawn_process(cat);
    if (!spawned.child) {
        std::fprintf(stderr, "cannot start cat\n");
        return {0, 0, 0};
    }
    Child child = std::move(*spawned.child);
    const std::string out = line + "\n";
    std::vector<double> latencies;
    latencies.reserve(count);
    std::string buffer(out.size() * 2, '\0');
    const auto began = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t = Clock::now();
        if (::write(child.stdin_fd.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(child.stdout_fd.get(), buffer.data() + got, buffer.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        latencies.push_back(micros(Clock::now() - t));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    child.stdin_fd.reset();
    wait_child(child.pid);
    return summarise(latencies, wall);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    char pattern[] = "/tmp/zorvs-bridge-bench-XXXXXX";
    const fs::path root(::mkdtemp(pattern));
    fs::create_directories(root / "zorvs-backend");
    fs::create_symlink(ZORVS_FAKE_BACKEND, root / "zorvs-backend" / "zorvs-backend");
    std::ofstream(root / "zorvs-backend" / "config.json") << R"({"log":false})";
    set_executable_path_for_testing(root / "zorvs");
    if (auto started = start_sidecar(nullptr); !started.ok()) {
        std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
        return 1;
    }
    for (int i = 0; i < 500; ++i) (void)sidecar_execute(10, "echo", {}, {}, nullptr);  // warm up

    const std::string line = build_request_line("echo", {}, "req_1000000", {}).value();
    std::printf("request line: %zu bytes, %d round trips per figure\n", line.size() + 1, count);
    print("bare pipe echo (cat)", bare_pipe_echo(line, count));
    print("bridge, 1 caller", bridge_sequential(count));
    print("bridge, 8 callers", bridge_concurrent(8, count / 8));

    stop_sidecar();
    set_executable_path_for_testing(std::nullopt);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
