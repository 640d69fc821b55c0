// Chess rules this backend adds to the engine's judgement: move notation for
// the record, and the draws the engine does not report itself.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "games/engine.hpp"

namespace zorvs::backend::games {

inline constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Pieces by square index (a1 = 0, h8 = 63); ' ' for an empty square.
using Board = std::array<char, 64>;
Board board_of(const std::string& fen);

// Standard algebraic notation of `move`, legal in `before`, leading to `after`.
std::string san(const Position& before, const std::string& move, const Position& after);

// Neither side can mate: bare kings, a lone minor piece, or bishops all on one colour.
bool insufficient_material(const Board& board);

// The halfmove clock of a FEN (0 when unreadable).
int halfmove_clock(const std::string& fen);

// How a position ends the game, if it does. `earlier_keys` are the keys of the
// positions before this one in the game.
struct Verdict {
    bool over = false;
    bool checkmate = false;
    bool stalemate = false;
    bool draw = false;        // a draw by rule (stalemate is reported apart)
    std::string draw_reason;  // "fifty_move_rule", "threefold_repetition", "insufficient_material"
    std::string result;       // "1-0", "0-1", "1/2-1/2"
    std::string termination;  // "checkmate", "stalemate", "draw"
};
Verdict judge(const Position& position, const std::vector<std::string>& earlier_keys);

}  // namespace zorvs::backend::games
