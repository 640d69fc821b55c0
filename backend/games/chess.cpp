/*
 * Turns engine positions and coordinate moves such as "e2e4" into what a player reads: standard
 * notation for a move and a verdict on the game. Both work from the board parsed out of the FEN
 * text, with a1 as index 0 and h8 as 63. Move generation is not done here: legal moves, check and
 * the repetition key come with the Position.
 */
#include "games/chess.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace zorvs::backend::games {

namespace {

// Reads two characters at `at` as a square, or returns -1 if they are missing or off the board:
// "e4" is rank 3, file 4, so 28.
int square_index(const std::string& move, std::size_t at) {
    if (move.size() < at + 2) return -1;
    const int file = move[at] - 'a', rank = move[at + 1] - '1';
    if (file < 0 || file > 7 || rank < 0 || rank > 7) return -1;
    return rank * 8 + file;
}

}  // namespace

Board board_of(const std::string& fen) {
    Board board;
    board.fill(' ');
    // FEN lists rank 8 first, so filling starts at the top and moves down at each slash.
    int rank = 7, file = 0;
    for (char c : fen) {
        if (c == ' ') break;
        if (c == '/') {
            --rank;
            file = 0;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
        } else if (rank >= 0 && file < 8) {
            // The guard above keeps an overlong rank in malformed text from writing into the next
            // one.
            board[rank * 8 + file] = c;
            ++file;
        }
        if (rank < 0) break;
    }
    return board;
}

// Needs the position on both sides of the move: `before` for the piece, captures and ambiguity,
// `after` for the check or mate sign. A move whose squares cannot be read is returned unchanged.
std::string san(const Position& before, const std::string& move, const Position& after) {
    const Board board = board_of(before.fen);
    const int from = square_index(move, 0), to = square_index(move, 2);
    if (from < 0 || to < 0) return move;
    const char piece = board[from];
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(piece)));
    std::string text;
    // A king moves two files only when castling; ending on file 6 (g) is the short side.
    if (kind == 'K' && std::abs((from % 8) - (to % 8)) == 2) {
        text = to % 8 == 6 ? "O-O" : "O-O-O";
    } else if (kind == 'P') {
        const bool capture = (from % 8) != (to % 8);  // a pawn changes file only by taking (en passant too)
        if (capture) text += static_cast<char>('a' + from % 8), text += 'x';
        text += move.substr(2, 2);
        if (move.size() >= 5) text += '=', text += static_cast<char>(std::toupper(static_cast<unsigned char>(move[4])));
    } else {
        text += kind;
        // Another piece of the same kind that could also go there names its file or rank.
        bool ambiguous = false, same_file = false, same_rank = false;
        for (const std::string& other : before.legal_moves) {
            const int other_from = square_index(other, 0);
            if (other_from < 0 || other_from == from || square_index(other, 2) != to) continue;
            // Letter case carries the colour, so this compares kind and side together.
            if (board[other_from] != piece) continue;
            ambiguous = true;
            if (other_from % 8 == from % 8) same_file = true;
            if (other_from / 8 == from / 8) same_rank = true;
        }
        // The file is preferred, then the rank, then both. Rooks on a1 and h1 that can reach d1
        // give "Rad1"; rooks on a1 and a5 that can reach a3 give "R1a3".
        if (ambiguous) {
            if (!same_file) text += static_cast<char>('a' + from % 8);
            else if (!same_rank) text += static_cast<char>('1' + from / 8);
            else text += move.substr(0, 2);
        }
        if (board[to] != ' ') text += 'x';
        text += move.substr(2, 2);
    }
    if (after.in_check) text += after.legal_moves.empty() ? '#' : '+';
    return text;
}

bool insufficient_material(const Board& board) {
    int minors = 0, knights = 0;
    int bishop_colours[2] = {0, 0};
    for (int square = 0; square < 64; ++square) {
        const char piece = static_cast<char>(std::toupper(static_cast<unsigned char>(board[square])));
        if (piece == ' ' || piece == 'K') continue;
        if (piece == 'N') {
            ++minors;
            ++knights;
        } else if (piece == 'B') {
            ++minors;
            // The parity of rank plus file is the square's colour.
            ++bishop_colours[((square / 8) + (square % 8)) % 2];
        } else {
            return false;  // a pawn, rook or queen can still mate
        }
    }
    if (minors <= 1) return true;
    // Bishops that all stand on one colour cannot mate, however many there are; a knight beside
    // another minor piece counts as enough.
    return knights == 0 && (bishop_colours[0] == 0 || bishop_colours[1] == 0);
}

int halfmove_clock(const std::string& fen) {
    std::istringstream fields(fen);
    std::string field;
    // The clock is the fifth FEN field; a short or unreadable FEN gives 0, so it never triggers a
    // draw.
    for (int i = 0; i < 5 && (fields >> field); ++i) {
        if (i == 4) {
            try {
                return std::stoi(field);
            } catch (...) {
                return 0;
            }
        }
    }
    return 0;
}

// Having no legal moves is settled first, so a mate delivered on the hundredth half-move is still
// a win. Stalemate sets its own flag and leaves `draw` false.
Verdict judge(const Position& position, const std::vector<std::string>& earlier_keys) {
    Verdict verdict;
    const bool white_to_move = position.side_to_move() == 'w';
    if (position.legal_moves.empty()) {
        verdict.over = true;
        if (position.in_check) {
            verdict.checkmate = true;
            verdict.result = white_to_move ? "0-1" : "1-0";
            verdict.termination = "checkmate";
        } else {
            verdict.stalemate = true;
            verdict.result = "1/2-1/2";
            verdict.termination = "stalemate";
        }
        return verdict;
    }
    const auto repeated = std::count(earlier_keys.begin(), earlier_keys.end(), position.key);
    // The clock counts half-moves, so 100 is fifty by each side. Two matching earlier keys plus
    // the current position make three occurrences.
    if (halfmove_clock(position.fen) >= 100) verdict.draw_reason = "fifty_move_rule";
    else if (!position.key.empty() && repeated >= 2) verdict.draw_reason = "threefold_repetition";
    else if (insufficient_material(board_of(position.fen))) verdict.draw_reason = "insufficient_material";
    if (!verdict.draw_reason.empty()) {
        verdict.over = true;
        verdict.draw = true;
        verdict.result = "1/2-1/2";
        verdict.termination = "draw";
    }
    return verdict;
}

}  // namespace zorvs::backend::games
