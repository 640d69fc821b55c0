// The chess engine over UCI: one Stockfish process per lease, taken from a
// small pool of idle ones. The engine judges positions (legal moves, side to
// move, check) and plays the Zorv's moves. Every read has a deadline; an engine
// that misses one is killed, never handed out again, and reaped.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zorvs::backend::games {

// What the engine says of one position.
struct Position {
    std::string fen;
    std::string key;  // the engine's hash of the position, for repetitions
    bool in_check = false;
    std::vector<std::string> legal_moves;  // coordinate notation
    char side_to_move() const;             // 'w' or 'b'
};

struct Search {
    std::string best_move;
    std::optional<int> score_centipawns;  // from the side to move; mates count as ±100000
};

struct Strength {
    int skill_level = 0;  // 0 to 20
    int movetime_ms = 200;
};

class Engine;

class EngineLease {
public:
    // Fails when the engine cannot be started.
    static Result<EngineLease> acquire();
    EngineLease(EngineLease&&) noexcept;
    EngineLease& operator=(EngineLease&&) = delete;
    EngineLease(const EngineLease&) = delete;
    EngineLease& operator=(const EngineLease&) = delete;
    ~EngineLease();  // back to the pool when healthy

    Result<Position> inspect(const std::string& fen);
    // The position after `move` (which must be legal in `fen`).
    Result<Position> after(const std::string& fen, const std::string& move);
    Result<Search> best_move(const std::string& fen, const Strength& strength);

private:
    explicit EngineLease(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> engine_;
};

// The engine program: ZORVS_BACKEND_CHESS_ENGINE, else /usr/games/stockfish.
std::string engine_path();

}  // namespace zorvs::backend::games
