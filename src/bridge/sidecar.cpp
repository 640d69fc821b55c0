#include "bridge/sidecar.hpp"

#include "bridge/location.hpp"
#include "bridge/oneshot.hpp"
#include "bridge/process.hpp"
#include "bridge/protocol.hpp"
#include "bridge/text.hpp"
#include "zorvs/stack_wipe.hpp"

#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace zorvs::bridge {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto STOP_GRACE = 500ms;
constexpr auto READY_POLL = 50ms;
constexpr std::uint64_t DEFAULT_TIMEOUT_SECONDS = 60;
constexpr std::size_t PIPE_BUFFER = 8192;

struct PendingRequest {
    shell::AppHandlePtr app_handle;
    std::promise<Result<json>> response_tx;
};

struct PendingMap {
    std::mutex mutex;
    std::unordered_map<std::string, PendingRequest> entries;
};

// Unbounded FIFO of outgoing lines. Pushing fails once the writer has gone;
// the writer stops once every sender has gone and the queue is empty. Lines
// carry secrets: every one that is not handed to the writer is wiped here.
class LineQueue {
public:
    bool push(std::string line) {
        std::lock_guard lock(mutex_);
        if (receiver_closed_) {
            wipe(line);
            return false;
        }
        lines_.push_back(std::move(line));
        ready_.notify_one();
        return true;
    }
    std::optional<std::string> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !lines_.empty() || senders_closed_; });
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }
    void close_senders() {
        std::lock_guard lock(mutex_);
        senders_closed_ = true;
        ready_.notify_all();
    }
    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_closed_ = true;
        for (auto& line : lines_) wipe(line);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
    bool senders_closed_ = false;
    bool receiver_closed_ = false;
};

struct SidecarProcess {
    std::uint64_t generation = 0;
    pid_t pid = -1;
    std::shared_ptr<LineQueue> stdin_tx;
    std::shared_ptr<PendingMap> pending;

    SidecarProcess(std::uint64_t g, pid_t p, std::shared_ptr<LineQueue> q, std::shared_ptr<PendingMap> m)
        : generation(g), pid(p), stdin_tx(std::move(q)), pending(std::move(m)) {}
    SidecarProcess(const SidecarProcess&) = delete;
    SidecarProcess& operator=(const SidecarProcess&) = delete;
    // Neither kills nor reaps: stop_process does that first.
    ~SidecarProcess() { stdin_tx->close_senders(); }
};

struct SidecarSlot {
    std::mutex mutex;
    std::unique_ptr<SidecarProcess> process;
};

// Never destroyed: detached reader and writer threads may outlive main().
SidecarSlot& SIDECAR_PROCESS = *new SidecarSlot;
// The generation of the process whose ready line was read, 0 for "not ready".
// Tying the flag to a generation keeps the threads of a replaced process from
// setting or clearing the state of its successor.
std::atomic<std::uint64_t> SIDECAR_READY{0};
std::atomic<std::uint64_t> REQUEST_COUNTER{1};
// Generation held in SIDECAR_PROCESS (0 when none); written under its lock.
std::atomic<std::uint64_t> HELD_GENERATION{0};
std::atomic<std::uint64_t> NEXT_GENERATION{1};
// Serialises starts and restarts, so concurrent failures restart once and a
// restart never stops a process another request has just started. A caller that
// finds one in progress waits for that one and takes its outcome, so no caller
// ever waits through more than one start.
struct RestartGate {
    std::mutex mutex;
    std::condition_variable finished;
    bool running = false;
    std::uint64_t round = 0;
    std::optional<std::string> last_failure;
};
RestartGate& RESTART_GATE = *new RestartGate;
std::atomic<std::int64_t> READY_TIMEOUT_MS{30000};
std::atomic<std::uint64_t> TIMEOUT_CAP_SECONDS{0};

std::uint64_t attempt_seconds(std::optional<std::uint64_t> timeout_seconds) {
    const std::uint64_t seconds = timeout_seconds.value_or(DEFAULT_TIMEOUT_SECONDS);
    const std::uint64_t cap = TIMEOUT_CAP_SECONDS.load();
    return cap != 0 ? std::min(seconds, cap) : seconds;
}

// An attempt's wait: far beyond any real time-out, but small enough not to overflow the clock.
std::chrono::seconds attempt_wait(std::optional<std::uint64_t> timeout_seconds) {
    return std::chrono::seconds(std::min<std::uint64_t>(attempt_seconds(timeout_seconds), 100ULL * 365 * 24 * 3600));
}

std::int64_t wait_milliseconds(std::chrono::seconds wait) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
}

void mark_ready(std::uint64_t generation) {
    std::uint64_t current = SIDECAR_READY.load();
    while (current < generation && !SIDECAR_READY.compare_exchange_weak(current, generation)) {
    }
}

void clear_ready(std::uint64_t generation) {
    std::uint64_t expected = generation;
    SIDECAR_READY.compare_exchange_strong(expected, 0);
}

bool generation_ready(std::uint64_t generation) { return generation != 0 && SIDECAR_READY.load() == generation; }

std::string format_elapsed(Clock::duration elapsed) {
    const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    char text[64];
    if (ms >= 1000.0) std::snprintf(text, sizeof text, "%.3fs", ms / 1000.0);
    else std::snprintf(text, sizeof text, "%.3fms", ms);
    return text;
}

// The line and its line feed in one write where the pipe takes it, without
// appending to the line (which could move it and leave a copy behind).
bool write_line(int fd, std::string_view line) {
    static const char line_feed = '\n';
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>(&line_feed), 1}};
    std::size_t first = 0;
    while (first < 2) {
        const ssize_t n = ::writev(fd, parts + first, static_cast<int>(2 - first));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto written = static_cast<std::size_t>(n);
        while (first < 2 && written >= parts[first].iov_len) written -= parts[first++].iov_len;
        if (first < 2) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + written;
            parts[first].iov_len -= written;
        }
    }
    return true;
}

// Appends without leaving the old contents in freed memory when the buffer
// has to grow: the backend's lines carry decrypted keys and conversation text.
void append_wiping(std::string& buffer, const char* bytes, std::size_t count) {
    if (buffer.size() + count > buffer.capacity()) {
        std::string grown;
        grown.reserve(std::max(buffer.capacity() * 2, buffer.size() + count));
        grown.append(buffer);
        wipe(buffer);
        buffer.swap(grown);
    }
    buffer.append(bytes, count);
}

// Splits a byte stream into lines: a line feed ends a line, a carriage return
// right before it goes with it, and text after the last line feed is a last line.
// `on_line` returns false to stop reading. Returns the errno of a failed read, or 0.
// The reader lives as long as the process, so what it has handed on is wiped
// at once rather than left behind the buffer's end.
template <class OnLine>
int read_lines(int fd, OnLine&& on_line) {
    std::string buffer;
    char chunk[PIPE_BUFFER];
    struct Wiped {
        std::string& buffer;
        char* chunk;
        ~Wiped() {
            wipe(buffer);
            explicit_bzero(chunk, PIPE_BUFFER);
        }
    } wiped{buffer, chunk};
    std::size_t scanned = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) {
            if (!buffer.empty()) on_line(std::string_view(buffer));
            wipe_stack_below();
            return 0;
        }
        append_wiping(buffer, chunk, static_cast<std::size_t>(n));
        explicit_bzero(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (;;) {
            const auto nl = buffer.find('\n', std::max(start, scanned));
            if (nl == std::string::npos) break;
            std::string_view line(buffer.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const bool more = on_line(line);
            // The reader lives as long as the backend: a line's parse and the
            // event made of it leave nothing in its stack.
            wipe_stack_below();
            if (!more) return 0;
            start = nl + 1;
        }
        const std::size_t held = buffer.size();
        buffer.erase(0, start);
        // The bytes the erase moved away from still sit past the new end.
        const std::size_t kept = buffer.size();
        buffer.resize(held);
        explicit_bzero(buffer.data() + kept, held - kept);
        buffer.resize(kept);
        scanned = buffer.size();
    }
}

void sidecar_writer_loop(std::shared_ptr<LineQueue> queue, UniqueFd stdin_pipe, std::uint64_t generation) {
    while (auto line = queue->pop()) {
        const bool written = write_line(stdin_pipe.get(), *line);
        wipe(*line);  // the request's secrets are in the pipe now, or lost with it
        if (!written) break;
    }
    log_line("[SIDECAR] Writer thread exiting — stdin pipe broken");
    clear_ready(generation);
    queue->close_receiver();
    stdin_pipe.reset();
}

void sidecar_stderr_loop(UniqueFd stderr_pipe) {
    // Lines that are not valid UTF-8 are logged with replacement characters, so
    // the stream keeps draining and the backend never blocks on a full pipe.
    read_lines(stderr_pipe.get(), [](std::string_view line) {
        log_line("[SIDECAR stderr] " + lossy_utf8(line));
        return true;
    });
}

void emit_stream(const shell::AppHandlePtr& reader_app, PendingMap& pending, line::Stream& stream) {
    shell::AppHandlePtr target;
    {
        std::lock_guard lock(pending.mutex);
        const auto found = pending.entries.find(stream.id);
        if (found != pending.entries.end()) target = found->second.app_handle;
    }
    if (!target) target = reader_app;
    if (!target) return;
    try {
        target->emit(stream.event, stream.data);
    } catch (...) {
        // A window that cannot take the event must not stop the reader.
    }
}

void sidecar_reader_loop(shell::AppHandlePtr app, UniqueFd stdout_pipe, std::shared_ptr<PendingMap> pending,
                         std::uint64_t generation) {
    const int error = read_lines(stdout_pipe.get(), [&](std::string_view text) {
        if (!is_valid_utf8(text)) {
            log_line("[SIDECAR] Read error: stream did not contain valid UTF-8");
            return false;
        }
        ClassifiedLine classified = classify_line(text);
        if (auto* parse_error = std::get_if<line::ParseError>(&classified)) {
            log_line("[SIDECAR] Parse error: " + parse_error->message + " - " + std::string(text));
        } else if (std::holds_alternative<line::Ready>(classified)) {
            log_line("[SIDECAR] Backend is ready");
            mark_ready(generation);
        } else if (std::holds_alternative<line::MissingId>(classified)) {
            log_line("[SIDECAR] Response missing id");
        } else if (auto* stream = std::get_if<line::Stream>(&classified)) {
            emit_stream(app, *pending, *stream);
        } else if (auto* reply = std::get_if<line::Reply>(&classified)) {
            std::lock_guard lock(pending->mutex);
            auto node = pending->entries.extract(reply->id);
            if (!node.empty()) node.mapped().response_tx.set_value(std::move(reply->outcome));
        }
        return true;
    });
    if (error != 0) log_line("[SIDECAR] Read error: " + errno_text(error));
    stdout_pipe.reset();
    clear_ready(generation);
    std::lock_guard lock(pending->mutex);
    for (auto& [id, request] : pending->entries) request.response_tx.set_value(fail("Sidecar process terminated"));
    pending->entries.clear();
}

// Stops the held process, or only the given generation when one is named.
void stop_process(std::optional<std::uint64_t> only_generation) {
    std::lock_guard lock(SIDECAR_PROCESS.mutex);
    if (!SIDECAR_PROCESS.process) return;
    if (only_generation && SIDECAR_PROCESS.process->generation != *only_generation) return;
    std::unique_ptr<SidecarProcess> process = std::move(SIDECAR_PROCESS.process);
    HELD_GENERATION.store(0);
    clear_ready(process->generation);
    log_line("[SIDECAR] Shutting down...");
    process->stdin_tx->push(std::string(SHUTDOWN_LINE));
    // The backend's time to exit by itself; requests wait on the lock meanwhile.
    std::this_thread::sleep_for(STOP_GRACE);
    ::kill(process->pid, SIGKILL);
    int wait_error = 0;
    if (auto status = wait_child(process->pid, &wait_error)) {
        log_line("[SIDECAR] Stopped with exit status: " + status->describe());
    } else {
        log_line("[SIDECAR] Stopped (wait error: " + errno_text(wait_error) + ")");
    }
}

// start_sidecar's body; the caller holds the restart gate.
Status start_locked(const shell::AppHandlePtr& app) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(SIDECAR_PROCESS.mutex);
        if (SIDECAR_PROCESS.process) return success();
        log_line("[SIDECAR] Starting persistent backend process...");
        ProcessDescription description = TRY(prepare_backend_command());
        description.args.push_back("server");
        auto spawned = spawn_process(description);
        if (!spawned.child) return fail("[SIDECAR] Failed to spawn: " + errno_text(spawned.error));
        Child child = std::move(*spawned.child);
        generation = NEXT_GENERATION.fetch_add(1);
        auto queue = std::make_shared<LineQueue>();
        auto pending = std::make_shared<PendingMap>();
        try {
            std::thread(sidecar_writer_loop, queue, std::move(child.stdin_fd), generation).detach();
            std::thread(sidecar_stderr_loop, std::move(child.stderr_fd)).detach();
            std::thread(sidecar_reader_loop, app, std::move(child.stdout_fd), pending, generation).detach();
        } catch (const std::system_error& e) {
            // No half-served process: the threads already running end once the
            // queue closes and the killed child's pipes reach their ends.
            queue->close_senders();
            kill_and_reap(child.pid);
            return fail(std::string("[SIDECAR] Failed to start backend threads: ") + e.what());
        }
        SIDECAR_PROCESS.process = std::make_unique<SidecarProcess>(generation, child.pid, queue, pending);
        HELD_GENERATION.store(generation);
    }

    const auto started = Clock::now();
    const auto timeout = std::chrono::milliseconds(READY_TIMEOUT_MS.load());
    for (;;) {
        if (generation_ready(generation)) {
            log_line("[SIDECAR] Started in " + format_elapsed(Clock::now() - started));
            return success();
        }
        if (HELD_GENERATION.load() != generation) return fail("Sidecar not running");  // stopped meanwhile
        if (Clock::now() - started > timeout) break;
        std::this_thread::sleep_for(READY_POLL);
    }
    stop_process(generation);
    return fail("[SIDECAR] Timed out waiting for ready signal");
}

struct Attempt {
    Result<json> result;
    std::uint64_t generation = 0;  // the process the attempt saw or used
    bool sent = false;             // whether the request reached that process's queue
    bool timed_out = false;        // sent, and no reply came within the time-out
};

Attempt attempt(std::optional<std::uint64_t> timeout_seconds, const std::string& command,
                const std::vector<std::string>& args, const Secrets& secrets, const shell::AppHandlePtr& app,
                const std::string& request_key) {
    const std::uint64_t seen = HELD_GENERATION.load();
    if (!generation_ready(seen)) return {fail("Sidecar not ready"), seen, false};
    const std::uint64_t number = REQUEST_COUNTER.fetch_add(1);
    const std::string id = "req_" + std::to_string(number);
    // The backend is told how long this attempt waits, so that it answers
    // (with a failure, if need be) before the wait ends and nothing is restarted.
    const auto wait = attempt_wait(timeout_seconds);
    auto request_line = build_request_line(command, args, id, secrets, request_key,
                                           std::to_string(wait_milliseconds(wait)));
    if (!request_line) return {fail(request_line.error()), seen, false};
    // Whatever path leaves this function, the line with the secrets is wiped
    // (once queued, it is an empty moved-from text, and the writer wipes it).
    struct WipeLine {
        std::string& line;
        ~WipeLine() { wipe(line); }
    } wipe_line{request_line.value()};

    std::promise<Result<json>> promise;
    auto completion = promise.get_future();
    std::shared_ptr<LineQueue> queue;
    std::shared_ptr<PendingMap> pending;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(SIDECAR_PROCESS.mutex);
        if (!SIDECAR_PROCESS.process) return {fail("Sidecar not running"), 0, false};
        generation = SIDECAR_PROCESS.process->generation;
        pending = SIDECAR_PROCESS.process->pending;
        {
            std::lock_guard pending_lock(pending->mutex);
            pending->entries.emplace(id, PendingRequest{app, std::move(promise)});
        }
        queue = SIDECAR_PROCESS.process->stdin_tx;
    }
    const auto forget = [&] {
        std::lock_guard pending_lock(pending->mutex);
        pending->entries.erase(id);
    };
    if (!queue->push(std::move(request_line.value()))) {
        forget();
        return {fail("Failed to send to sidecar stdin"), generation, true};
    }

    const std::uint64_t seconds = attempt_seconds(timeout_seconds);
    if (completion.wait_for(wait) == std::future_status::ready) {
        try {
            return {completion.get(), generation, true};
        } catch (const std::future_error&) {
            return {fail("Sidecar connection lost"), generation, true};
        }
    }
    // The entry goes from the map the request was registered in, so a late
    // reply finds nothing and is dropped, whichever process is held by now.
    forget();
    return {fail("Sidecar command '" + command + "' timed out after " + std::to_string(seconds) + "s"), generation,
            true, true};
}

// Runs `body` (a start, or a stop and a start) as the only one in progress, or
// waits for the one in progress and returns its outcome.
template <class Body>
Status through_restart_gate(Body&& body, bool* joined = nullptr) {
    std::unique_lock lock(RESTART_GATE.mutex);
    if (joined) *joined = RESTART_GATE.running;
    if (RESTART_GATE.running) {
        const std::uint64_t round = RESTART_GATE.round;
        RESTART_GATE.finished.wait(lock, [&] { return RESTART_GATE.round != round; });
        if (RESTART_GATE.last_failure) return fail(*RESTART_GATE.last_failure);
        return success();
    }
    RESTART_GATE.running = true;
    lock.unlock();
    struct Finish {
        std::optional<std::string> failure = std::string("Sidecar restart aborted");
        ~Finish() {
            std::lock_guard relock(RESTART_GATE.mutex);
            RESTART_GATE.running = false;
            ++RESTART_GATE.round;
            RESTART_GATE.last_failure = failure;
            RESTART_GATE.finished.notify_all();
        }
    } finish;
    Status outcome = body();
    finish.failure = outcome.ok() ? std::nullopt : std::optional<std::string>(outcome.error());
    return outcome;
}

// Restarts the backend after an attempt on `generation` failed, unless another
// request has already replaced that process (or it became ready meanwhile).
Status restart_after_failure(std::uint64_t generation, bool sent, const shell::AppHandlePtr& app) {
    const auto restart = [&]() -> Status {
        const std::uint64_t held = HELD_GENERATION.load();
        if (held != 0 && held != generation) return success();
        if (held != 0 && !sent && generation_ready(held)) return success();
        if (held != 0) stop_process(held);
        return start_locked(app);
    };
    bool joined = false;
    Status outcome = through_restart_gate(restart, &joined);
    // The restart joined may have served an older failure and left the process
    // this attempt used in place; then one turn of our own.
    if (joined && outcome.ok() && generation != 0 && HELD_GENERATION.load() == generation) {
        outcome = through_restart_gate(restart);
    }
    return outcome;
}

bool has_app_prefix(const std::string& text) { return text.compare(0, APP_ERROR_PREFIX.size(), APP_ERROR_PREFIX) == 0; }

}  // namespace

OwnedSecrets& OwnedSecrets::operator=(const OwnedSecrets& other) {
    if (this != &other) {
        wipe(*this);
        Secrets::operator=(other);
    }
    return *this;
}

OwnedSecrets& OwnedSecrets::operator=(OwnedSecrets&& other) {
    if (this != &other) {
        wipe(*this);
        Secrets::operator=(std::move(other));
    }
    return *this;
}

OwnedSecrets::~OwnedSecrets() { wipe(*this); }

std::string new_request_key() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No entropy source at all: the counter and the time still keep keys of this run apart.
            const auto fallback = std::to_string(REQUEST_COUNTER.fetch_add(1)) + "_" +
                                  std::to_string(Clock::now().time_since_epoch().count());
            return "rk_" + fallback;
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string key = "rk_";
    for (const unsigned char byte : bytes) {
        key += digits[byte >> 4];
        key += digits[byte & 0xF];
    }
    return key;
}

Result<json> sidecar_execute(std::optional<std::uint64_t> timeout_seconds, const std::string& command,
                             const std::vector<std::string>& args, const Secrets& secrets, shell::AppHandlePtr app) {
    return attempt(timeout_seconds, command, args, secrets, app, new_request_key()).result;
}

Result<json> sidecar_execute_with_retry(std::optional<std::uint64_t> timeout_seconds, const std::string& command,
                                        const std::vector<std::string>& args, const Secrets& secrets,
                                        shell::AppHandlePtr app, OnTimeout on_timeout) {
    // One key for the whole ladder: the retry and the fallback are this same call.
    const std::string request_key = new_request_key();
    Attempt first = attempt(timeout_seconds, command, args, secrets, app, request_key);
    if (first.result) return std::move(first.result);
    const std::string first_error = first.result.error();
    if (has_app_prefix(first_error)) return fail(first_error.substr(APP_ERROR_PREFIX.size()));
    if (first.timed_out && on_timeout == OnTimeout::fail) {
        log_line("[SIDECAR] Command '" + command + "' timed out; not resent");
        return fail(first_error);
    }
    log_line("[SIDECAR] Command '" + command + "' failed: " + first_error + " — retrying...");

    if (app) {
        Status restarted = restart_after_failure(first.generation, first.sent, app);
        if (!restarted) {
            log_line("[SIDECAR] Restart failed: " + restarted.error() + " — falling back to subprocess");
        } else {
            Attempt second = attempt(timeout_seconds, command, args, secrets, app, request_key);
            if (second.result) return std::move(second.result);
            const std::string second_error = second.result.error();
            if (has_app_prefix(second_error)) return fail(second_error.substr(APP_ERROR_PREFIX.size()));
            if (second.timed_out && on_timeout == OnTimeout::fail) return fail(second_error);
            log_line("[SIDECAR] Retry failed: " + second_error + " — falling back to subprocess");
        }
    }
    const std::uint64_t seconds = attempt_seconds(timeout_seconds);
    const auto limit = std::chrono::seconds(std::min<std::uint64_t>(seconds, 100ULL * 365 * 24 * 3600));
    return fallback_subprocess_execute(command, args, secrets, app, limit, request_key);
}

Status start_sidecar(shell::AppHandlePtr app) {
    return through_restart_gate([&] { return start_locked(app); });
}

void start_sidecar_on_launch(shell::AppHandlePtr app) {
    Status started = start_sidecar(app);
    if (!started) {
        log_line("[SIDECAR] Failed to start on launch: " + started.error() + " — will use subprocess fallback");
    }
}

void stop_sidecar() {
    SIDECAR_READY.store(0);
    stop_process(std::nullopt);
}

bool is_sidecar_ready() { return generation_ready(HELD_GENERATION.load()); }

void set_ready_timeout_for_testing(std::chrono::milliseconds timeout) { READY_TIMEOUT_MS.store(timeout.count()); }

void set_timeout_cap_for_testing(std::chrono::seconds cap) {
    TIMEOUT_CAP_SECONDS.store(static_cast<std::uint64_t>(std::max<std::int64_t>(cap.count(), 0)));
}

std::optional<pid_t> sidecar_pid_for_testing() {
    std::lock_guard lock(SIDECAR_PROCESS.mutex);
    if (!SIDECAR_PROCESS.process) return std::nullopt;
    return SIDECAR_PROCESS.process->pid;
}

std::size_t pending_request_count_for_testing() {
    std::lock_guard lock(SIDECAR_PROCESS.mutex);
    if (!SIDECAR_PROCESS.process) return 0;
    std::lock_guard pending_lock(SIDECAR_PROCESS.process->pending->mutex);
    return SIDECAR_PROCESS.process->pending->entries.size();
}

}  // namespace zorvs::bridge
