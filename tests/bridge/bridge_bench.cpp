// Round trip of a trivial command through the persistent bridge, against the
// scriptable fake backend and the real stand-in backend, with one caller and
// with eight at once, beside a bare pipe echo of a line of the same size.
// Prints figures; asserts nothing.
//   bridge_bench [round-trips] [other-backend-executable ...]
// Backends named on the command line (an older build, say) are measured in the
// same run as the built one, so their figures can be set side by side.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zorvs::bridge;

namespace {

// Times request-and-reply trips and turns each run's latencies and wall time into a throughput, a
// median and a 99th percentile. main makes a temporary directory, measures the cat echo, then
// passes each backend to measure, which starts the bridge on it, runs one caller and then eight,
// stops the bridge and drives the same executable directly over pipes. The bridge calls take no
// handle, so the runs share one process-wide bridge: the executable path has to be set before
// start_sidecar, and one backend stopped before the next is started.
struct Figures {
    // Trips per second of wall time over all callers together, so with eight callers it isn't the
    // inverse of the median: eight at 100 us each make about 80000 a second.
    double per_second;
    double median_us;
    double p99_us;
};

// Takes the latencies by value because it sorts them, and needs at least one.
Figures summarise(std::vector<double> latencies_us, double wall_seconds) {
    std::sort(latencies_us.begin(), latencies_us.end());
    // The index is cut down to a whole number, with no interpolation: 20000 latencies give index
    // 9999 for the median and 19799 for the 99th percentile.
    const auto at = [&](double q) { return latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))]; };
    return {latencies_us.size() / wall_seconds, at(0.5), at(0.99)};
}

void print(const char* name, const Figures& f) {
    std::printf("%-42s %8.0f req/s   median %8.1f us   p99 %8.1f us\n", name, f.per_second, f.median_us, f.p99_us);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

Figures bridge_sequential(const std::string& command, int count) {
    std::vector<double> latencies;
    latencies.reserve(count);
    const auto began = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t = Clock::now();
        auto r = sidecar_execute_with_retry(10, command, {}, {}, nullptr);
        // A failed request is counted with its latency too; its message goes to stderr, apart from
        // the figures on stdout.
        latencies.push_back(micros(Clock::now() - t));
        if (!r.ok()) std::fprintf(stderr, "request failed: %s\n", r.error().c_str());
    }
    return summarise(latencies, std::chrono::duration<double>(Clock::now() - began).count());
}

Figures bridge_concurrent(const std::string& command, int callers, int per_caller) {
    // One vector per caller, all in place before the first thread starts, so the threads write
    // without a lock.
    std::vector<std::vector<double>> per_thread(callers);
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        // c is captured by value because the loop moves on while the thread runs.
        threads.emplace_back([&, c] {
            per_thread[c].reserve(per_caller);
            for (int i = 0; i < per_caller; ++i) {
                const auto t = Clock::now();
                auto r = sidecar_execute_with_retry(10, command, {}, {}, nullptr);
                per_thread[c].push_back(micros(Clock::now() - t));
                if (!r.ok()) std::fprintf(stderr, "request failed: %s\n", r.error().c_str());
            }
        });
    }
    // The joins must come before the vectors are read below. The wall time also covers starting
    // the threads.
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
        // One line is in flight at a time; a short or failed write ends the run.
        if (::write(child.stdin_fd.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
        std::size_t got = 0;
        // The line may come back in pieces, so reads go on until as many bytes have come as were
        // sent.
        while (got < out.size()) {
            const ssize_t n = ::read(child.stdout_fd.get(), buffer.data() + got, buffer.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        latencies.push_back(micros(Clock::now() - t));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    // Closing the pipe gives cat its end of input; waiting first would block, since cat would go
    // on reading.
    child.stdin_fd.reset();
    wait_child(child.pid);
    return summarise(latencies, wall);
}

// The backend alone, without the bridge: one writer keeps `window` requests in
// flight over its pipes and sends the next as each reply comes back.
Figures direct_pipelined(const fs::path& executable, const std::string& command, int count, int window) {
    ProcessDescription description;
    description.program = executable.string();
    description.args = {"server"};
    auto spawned = spawn_process(description);
    if (!spawned.child) return {0, 0, 0};
    Child child = std::move(*spawned.child);
    std::string buffer;
    char chunk[65536];
    // Reads in chunks and keeps what follows the newline in buffer, because one read may bring
    // several replies or half of one. Returns nothing at end of output or on a read error.
    auto next_line = [&]() -> std::optional<std::string> {
        while (true) {
            if (auto newline = buffer.find('\n'); newline != std::string::npos) {
                std::string line = buffer.substr(0, newline);
                buffer.erase(0, newline + 1);
                return line;
            }
            const ssize_t n = ::read(child.stdout_fd.get(), chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    };
    // Indexed by the number in the request id, so a reply finds its own start time even when
    // replies come out of order.
    std::vector<Clock::time_point> sent_at(count);
    std::vector<double> latencies;
    latencies.reserve(count);
    int sent = 0;
    auto send = [&] {
        // The id carries the index about to be filled in sent_at, so sent may only go up after the
        // line is built.
        const std::string line = build_request_line(command, {}, "req_" + std::to_string(sent), {}).value() + "\n";
        sent_at[sent++] = Clock::now();
        return ::write(child.stdin_fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
    };
    Clock::time_point began;
    // Waiting for this line keeps the backend's start-up out of the figures. If it never comes,
    // nothing is sent and latencies stays empty.
    if (next_line()) {  // the ready line
        began = Clock::now();
        // The window is filled first; after that each reply allows one more request, so no more
        // than window are unanswered. A failed write clears the flag and ends both loops.
        bool writing = true;
        while (writing && sent < std::min(window, count)) writing = send();
        while (writing && static_cast<int>(latencies.size()) < count) {
            auto line = next_line();
            if (!line) break;
            // Parsing without exceptions turns a broken line into a value that isn't an object, so
            // it is reported below along with replies that have no result.
            const auto reply = nlohmann::json::parse(*line, nullptr, false);
            if (!reply.is_object() || !reply.contains("result")) {
                std::fprintf(stderr, "unexpected line: %s\n", line->c_str());
                break;
            }
            // Skips the four characters of req_, so req_17 gives index 17.
            const int index = std::atoi(reply["id"].get<std::string>().c_str() + 4);
            latencies.push_back(micros(Clock::now() - sent_at[index]));
            if (sent < count) writing = send();
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    child.stdin_fd.reset();
    wait_child(child.pid);
    // summarise can't take an empty vector, and began may not have been set.
    if (latencies.empty()) return {0, 0, 0};
    return summarise(latencies, wall);
}

struct Backend {
    std::string label;
    fs::path executable;
    std::string command;  // a trivial command that executable serves
};

// Lays out <root>/zorvs-backend/zorvs-backend as the bridge looks for it and
// measures the persistent bridge against it. False when it would not start.
bool measure(const Backend& backend, const fs::path& root, int count) {
    const fs::path directory = root / "zorvs-backend";
    std::error_code ec;
    // Clears the layout of the backend measured before, whose symlink would make create_symlink
    // throw. remove_all deletes the link itself, not the executable it points to.
    fs::remove_all(directory, ec);
    fs::create_directories(directory);
    // The target is made absolute because a relative one would be looked up from the link's
    // directory, not the working directory.
    fs::create_symlink(fs::absolute(backend.executable), directory / "zorvs-backend");
    // The temporary stream closes at the end of the statement, so the settings are written out
    // before the backend starts.
    std::ofstream(directory / "config.json") << R"({"log":false})";
    set_executable_path_for_testing(root / "zorvs");
    if (auto started = start_sidecar(nullptr); !started.ok()) {
        std::fprintf(stderr, "%s: start failed: %s\n", backend.label.c_str(), started.error().c_str());
        return false;
    }
    // These replies are neither timed nor checked, which keeps first-use costs out of the figures.
    for (int i = 0; i < 500; ++i) (void)sidecar_execute(10, backend.command, {}, {}, nullptr);  // warm up
    print((backend.label + ", 1 caller").c_str(), bridge_sequential(backend.command, count));
    // Splits the count among the callers, 20000 into 2500 each; a remainder is dropped.
    print((backend.label + ", 8 callers").c_str(), bridge_concurrent(backend.command, 8, count / 8));
    // Stopped here so that the bridge's backend doesn't compete with the one direct_pipelined
    // starts.
    stop_sidecar();
    print((backend.label + ", direct pipe, 8 in flight").c_str(),
          direct_pipelined(backend.executable, backend.command, count, 8));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/zorvs-bridge-bench-XXXXXX";
    const fs::path root(::mkdtemp(pattern));
    // The real backend keeps its data under here; it stays empty for these commands.
    fs::create_directories(root / "data");
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::unsetenv("ZORVS_BACKEND_REQUEST_LOG");

    std::vector<Backend> backends = {{"fake backend", ZORVS_FAKE_BACKEND, "echo"},
                                     {"stand-in backend", ZORVS_REAL_BACKEND, "warm-up"}};
    for (int i = 2; i < argc; ++i) {
        backends.push_back({"backend #" + std::to_string(i - 1), argv[i], "warm-up"});
        std::printf("backend #%d: %s\n", i - 1, argv[i]);
    }

    // Only its size matters to cat; the 1 added below is the newline bare_pipe_echo appends.
    const std::string line = build_request_line("warm-up", {}, "req_1000000", {}).value();
    std::printf("request line: %zu bytes, %d round trips per figure\n", line.size() + 1, count);
    print("bare pipe echo (cat)", bare_pipe_echo(line, count));
    int status = 0;
    for (const Backend& backend : backends) {
        // A backend that won't start makes the exit status 1, but the rest are still measured.
        if (!measure(backend, root, count)) status = 1;
    }

    set_executable_path_for_testing(std::nullopt);
    std::error_code ec;
    // The error_code form reports a failed clean-up without throwing, so the exit status stands.
    fs::remove_all(root, ec);
    return status;
}
