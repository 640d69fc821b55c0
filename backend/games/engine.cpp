/*
 * Runs a chess engine as a child process and talks UCI to it over two pipes. A lease takes an idle
 * engine from a shared pool guarded by a mutex, or starts a new one, and hands it back at its end
 * if it is still healthy. Each question waits for readyok before it sends its position, so lines
 * left from an earlier answer are gone before the new one is parsed. A failed write, a missed
 * deadline, an overlong line or the end of the output marks the engine unhealthy for good, and its
 * destructor ends and reaps the process.
 */
#include "games/engine.hpp"

#include "zorvs/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zorvs::backend::games {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds only the idle engines kept for reuse, not the number of leases in use at once.
constexpr std::size_t kMaxIdleEngines = 2;
constexpr std::chrono::seconds kStartDeadline{10};
constexpr std::chrono::seconds kJudgeDeadline{10};
// Far above any line an engine writes: a runaway one is cut off.
constexpr std::size_t kMaxLine = 64 * 1024;

}  // namespace

// A variable set to an empty string counts as unset.
std::string engine_path() {
    const char* path = std::getenv("ZORVS_BACKEND_CHESS_ENGINE");
    return path != nullptr && *path != '\0' ? path : "/usr/games/stockfish";
}

// The side to move is the second field of a FEN: in "8/8/8/4k3/8/4K3/8/8 b - - 0 1" the letter
// after the first space is 'b'. Text without a second field gives 'w'.
char Position::side_to_move() const {
    const auto space = fen.find(' ');
    return space != std::string::npos && space + 1 < fen.size() ? fen[space + 1] : 'w';
}

class Engine {
public:
    // Hands out an engine only after the UCI handshake. The two waits have a deadline each, so a
    // start can take about 20 seconds before it fails.
    static Result<std::unique_ptr<Engine>> start() {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0)
            return fail(std::string("Could not start the chess engine: ") + std::strerror(errno));
        if (::pipe2(from_child, O_CLOEXEC) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return fail(std::string("Could not start the chess engine: ") + std::strerror(errno));
        }
        SpawnOptions options;
        options.stdin_fd = to_child[0];
        options.stdout_fd = from_child[1];
        options.stderr_fd = kNullStream;
        options.search_path = false;
        const std::string path = engine_path();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        // The child's pipe ends are closed here right after the spawn, whether it worked or not.
        // If this process kept the write end of from_child open, a dead engine would never show as
        // end of file in read_line().
        const int spawned = spawn_child(argv, options, &pid);
        ::close(to_child[0]);
        ::close(from_child[1]);
        if (spawned != 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            return fail("Could not start the chess engine " + path + ": " + std::strerror(spawned));
        }
        // From here the Engine owns the process and both pipe ends, so a TRY that fails below
        // closes and reaps them through the destructor.
        auto engine = std::unique_ptr<Engine>(new Engine(pid, to_child[1], from_child[0]));
        TRY(engine->send("uci"));
        TRY(engine->wait_for("uciok", Clock::now() + kStartDeadline));
        TRY(engine->ready(Clock::now() + kStartDeadline));
        return engine;
    }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        if (input_ >= 0) {
            (void)send("quit");
            ::close(input_);
        }
        if (output_ >= 0) ::close(output_);
        // An engine told to quit ends at once; one that does not is killed.
        for (int i = 0; i < 20; ++i) {
            // Twenty checks 10 ms apart give the engine about 200 ms to leave. The successful
            // waitpid also reaps it, so no zombie stays behind.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            ::usleep(10'000);
        }
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    bool healthy() const { return healthy_; }

    Status send(const std::string& line) {
        const std::string text = line + "\n";
        std::size_t written = 0;
        while (written < text.size()) {
            // A pipe may take only part of the text, so the loop goes on from the first byte not
            // yet written.
            const ssize_t n = ::write(input_, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                healthy_ = false;
                return fail("The chess engine stopped");
            }
            written += static_cast<std::size_t>(n);
        }
        return success();
    }

    Result<std::string> read_line(Clock::time_point deadline) {
        for (;;) {
            // Complete lines already in the buffer are returned before the deadline is looked at.
            // One read may bring several lines; the rest wait here for the next call.
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (buffer_.size() > kMaxLine) return broken("The chess engine wrote an overlong line");
            // Rounded down to whole milliseconds, so less than 1 ms left already counts as too
            // late.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return broken("The chess engine did not answer in time");
            pollfd wait{output_, POLLIN, 0};
            const int ready = ::poll(&wait, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;  // the deadline check above ends it
            char chunk[4096];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return broken("The chess engine stopped");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    Status wait_for(const std::string& prefix, Clock::time_point deadline) {
        for (;;) {
            const std::string line = TRY(read_line(deadline));
            if (line.rfind(prefix, 0) == 0) return success();
        }
    }

    // The engine answers commands in order, so everything read before readyok belongs to earlier
    // commands and wait_for() drops it.
    Status ready(Clock::time_point deadline) {
        TRY(send("isready"));
        return wait_for("readyok", deadline);
    }

private:
    Engine(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

    Error broken(std::string message) {
        healthy_ = false;
        return Error{std::move(message)};
    }

    pid_t pid_;
    int input_;
    int output_;
    std::string buffer_;
    bool healthy_ = true;
};

namespace {

struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Engine>> idle;
};

Pool& pool() {
    static Pool* instance = new Pool();  // never destroyed: engines outlive no static order
    return *instance;
}

// The line must start with the prefix; callers check that first. "Checkers: " gives an empty
// string, which inspect() reads as no check.
std::string after_prefix(const std::string& line, const std::string& prefix) {
    std::string rest = line.substr(prefix.size());
    while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    return rest;
}

}  // namespace

Result<EngineLease> EngineLease::acquire() {
    {
        // The lock covers only the pool. Starting an engine happens after it is released, so a
        // slow start does not hold up other leases.
        std::lock_guard lock(pool().mutex);
        if (!pool().idle.empty()) {
            std::unique_ptr<Engine> engine = std::move(pool().idle.back());
            pool().idle.pop_back();
            return EngineLease(std::move(engine));
        }
    }
    return EngineLease(TRY(Engine::start()));
}

EngineLease::EngineLease(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
EngineLease::EngineLease(EngineLease&& other) noexcept : engine_(std::move(other.engine_)) {}

EngineLease::~EngineLease() {
    // A lease that was moved from holds no engine. One that is unhealthy, or finds the pool full,
    // keeps its engine, which is then destroyed as a member, after the pool's lock is released.
    if (!engine_ || !engine_->healthy()) return;
    // A new game for the next user: no hash or history of this one carries over.
    if (!engine_->send("ucinewgame").ok()) return;
    std::lock_guard lock(pool().mutex);
    if (pool().idle.size() < kMaxIdleEngines) pool().idle.push_back(std::move(engine_));
}

Result<Position> EngineLease::inspect(const std::string& fen) {
    // Only FEN text the engine itself wrote (or the start position) comes here;
    // a line break would smuggle in a second command.
    if (fen.find_first_of("\r\n") != std::string::npos) return fail("Invalid position");
    // One deadline covers the whole exchange, not each line of it.
    const auto deadline = Clock::now() + kJudgeDeadline;
    TRY(engine_->ready(deadline));
    TRY(engine_->send("position fen " + fen));
    TRY(engine_->send("d"));
    Position position;
    for (;;) {
        const std::string line = TRY(engine_->read_line(deadline));
        if (line.rfind("Fen:", 0) == 0) position.fen = after_prefix(line, "Fen:");
        else if (line.rfind("Key:", 0) == 0) position.key = after_prefix(line, "Key:");
        else if (line.rfind("Checkers:", 0) == 0) {
            // The Checkers line lists the squares of the pieces giving check. It is the last line
            // needed, so reading stops here and Fen and Key must come before it.
            position.in_check = !after_prefix(line, "Checkers:").empty();
            break;
        }
    }
    TRY(engine_->send("go perft 1"));
    for (;;) {
        const std::string line = TRY(engine_->read_line(deadline));
        if (line.rfind("Nodes searched", 0) == 0) break;
        const auto colon = line.find(':');
        // At depth 1 the engine prints one line for each legal move, such as "e2e4: 1" with the
        // colon at 4 or "e7e8q: 1" with it at 5. Other lines, including what is left of the "d"
        // output, have their colon elsewhere or none.
        if (colon >= 4 && colon <= 5 && colon != std::string::npos)
            position.legal_moves.push_back(line.substr(0, colon));
    }
    if (position.fen.empty()) return fail("The chess engine did not describe the position");
    return position;
}

Result<Position> EngineLease::after(const std::string& fen, const std::string& move) {
    // A space is refused in the move too, since it would let a second move follow the first.
    if (fen.find_first_of("\r\n") != std::string::npos || move.find_first_of("\r\n ") != std::string::npos)
        return fail("Invalid position");
    const auto deadline = Clock::now() + kJudgeDeadline;
    TRY(engine_->ready(deadline));
    TRY(engine_->send("position fen " + fen + " moves " + move));
    TRY(engine_->send("d"));
    std::string new_fen;
    for (;;) {
        // Read without TRY: g++ 12 sees the moved-out text as maybe uninitialised here.
        auto next = engine_->read_line(deadline);
        if (!next.ok()) return next.release_error();
        const std::string& line = next.value();
        if (line.starts_with("Fen:")) new_fen = after_prefix(line, "Fen:");
        else if (line.starts_with("Checkers:")) break;
    }
    if (new_fen.empty()) return fail("The chess engine did not describe the position");
    // The new position is judged by a second exchange with its own deadline, so the whole call may
    // take twice as long as inspect().
    return inspect(new_fen);
}

Result<Search> EngineLease::best_move(const std::string& fen, const Strength& strength) {
    if (fen.find_first_of("\r\n") != std::string::npos) return fail("Invalid position");
    // Sent with every search because a pooled engine keeps the level of its last user. The ready()
    // below makes sure it has been taken in before the search starts.
    TRY(engine_->send("setoption name Skill Level value " + std::to_string(strength.skill_level)));
    TRY(engine_->ready(Clock::now() + kJudgeDeadline));
    TRY(engine_->send("position fen " + fen));
    TRY(engine_->send("go movetime " + std::to_string(strength.movetime_ms)));
    // The thinking time comes on top of the allowance: 200 ms of search gives 10.2 seconds in all.
    const auto deadline = Clock::now() + std::chrono::milliseconds(strength.movetime_ms) + kJudgeDeadline;
    Search search;
    for (;;) {
        const std::string line = TRY(engine_->read_line(deadline));
        if (line.rfind("info ", 0) == 0) {
            const auto cp = line.find(" score cp ");
            const auto mate = line.find(" score mate ");
            try {
                // Each later info line overwrites the score, so the last one before bestmove
                // counts. The text " score cp " is 10 characters long, and " score mate " is 12.
                // "mate 3" gives 100000; "mate -2" gives -100000, and so does "mate 0", where the
                // side to move is already mated.
                if (cp != std::string::npos) search.score_centipawns = std::stoi(line.substr(cp + 10));
                else if (mate != std::string::npos)
                    search.score_centipawns = std::stoi(line.substr(mate + 12)) > 0 ? 100000 : -100000;
            } catch (...) {
                // A score the engine wrote oddly is no score; the move still counts.
            }
        } else if (line.rfind("bestmove", 0) == 0) {
            search.best_move = after_prefix(line, "bestmove");
            // The line may go on with a move to ponder: "bestmove e2e4 ponder e7e5" is cut to
            // "e2e4".
            const auto space = search.best_move.find(' ');
            if (space != std::string::npos) search.best_move.resize(space);
            break;
        }
    }
    // Stockfish answers "(none)" when the side to move has no legal move, as in mate or stalemate.
    if (search.best_move.empty() || search.best_move == "(none)") return fail("The chess engine found no move");
    return search;
}

}  // namespace zorvs::backend::games
