/*
 * Keeps games as JSON documents in SQL rows, together with a rating and result counts for each
 * Zorv and game type. Saving inserts or updates by game id, and the lookups return the newest
 * matching document. Finishing a game marks the document completed, then writes the new statistics
 * and the document in one transaction, and only after the commit grants experience. A Zorv without
 * a statistics row is treated as having the starting values, so nothing has to be created before
 * its first game.
 */
#include "games/store.hpp"

#include <cmath>

#include <sodium.h>

#include "skills/skills.hpp"
#include "storage/clock.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend::games {

namespace {

constexpr int kStartingElo = 1200;
// The most a rating can move in one game, since score minus expectation stays between -1 and 1.
constexpr double kEloFactor = 32;
// The owner has no rating of their own; a Zorv's is measured against this.
constexpr int kHumanElo = 1200;

// Tells three cases apart: no row gives an empty optional, a readable record gives the object, and
// a record that is not a JSON object is an error.
Result<std::optional<json>> one_game(Statement& select) {
    if (!TRY(select.step())) return std::optional<json>();
    auto game = parse_json_text(select.text(0));
    if (!game || !game->is_object()) return fail("A stored game cannot be read");
    return std::optional<json>(std::move(*game));
}

// A missing key, a null and a value of another type all read as an empty string, so callers need
// no checks of their own.
std::string text_of(const json& value, const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

struct Stats {
    std::int64_t elo = kStartingElo, wins = 0, losses = 0, draws = 0, checkmate_wins = 0, total_games = 0,
                 total_xp_earned = 0;
};

Result<Stats> read_stats(Database& db, const std::string& zorv_id, const std::string& game_type) {
    Statement select = TRY(
        db.prepare("SELECT elo, wins, losses, draws, checkmate_wins, total_games, total_xp_earned"
                   " FROM game_stats WHERE zorv_id = ?1 AND game_type = ?2"));
    select.bind(1, zorv_id).bind(2, game_type);
    Stats stats;
    if (TRY(select.step())) {
        // Filled by position: the order of the selected columns must match the order of the fields
        // in Stats.
        stats = {select.integer(0), select.integer(1), select.integer(2), select.integer(3),
                 select.integer(4), select.integer(5), select.integer(6)};
    }
    return stats;
}

Status write_stats(Database& db, const std::string& zorv_id, const std::string& game_type, const Stats& s) {
    // The conflict target is the table's primary key, so each Zorv has one row for each game type.
    // The values are totals and replace the old ones, so the caller must have read the row first.
    Statement upsert = TRY(db.prepare(
        "INSERT INTO game_stats (zorv_id, game_type, elo, wins, losses, draws, checkmate_wins, total_games,"
        " total_xp_earned) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (zorv_id, game_type) DO UPDATE SET"
        " elo = excluded.elo, wins = excluded.wins, losses = excluded.losses, draws = excluded.draws,"
        " checkmate_wins = excluded.checkmate_wins, total_games = excluded.total_games,"
        " total_xp_earned = excluded.total_xp_earned"));
    upsert.bind(1, zorv_id).bind(2, game_type).bind(3, s.elo).bind(4, s.wins).bind(5, s.losses).bind(6, s.draws);
    upsert.bind(7, s.checkmate_wins).bind(8, s.total_games).bind(9, s.total_xp_earned);
    return upsert.run();
}

}  // namespace

Result<std::optional<json>> active_game(Database& db, const std::string& zorv_id) {
    // Two games started in the same second are ordered by rowid, so the one inserted later wins.
    Statement select = TRY(
        db.prepare("SELECT record FROM games WHERE status = 'active' AND"
                   " (zorv_id = ?1 OR opponent_id = ?1) ORDER BY started_unix DESC, rowid DESC LIMIT 1"));
    select.bind(1, zorv_id);
    return one_game(select);
}

Result<std::optional<json>> latest_game(Database& db, const std::string& zorv_id) {
    Statement select = TRY(
        db.prepare("SELECT record FROM games WHERE status != 'abandoned' AND"
                   " (zorv_id = ?1 OR opponent_id = ?1) ORDER BY started_unix DESC, rowid DESC LIMIT 1"));
    select.bind(1, zorv_id);
    return one_game(select);
}

Status save_game(Database& db, const json& game) {
    // A later save changes only the status and the record. The players and the start time keep the
    // values of the first save, even if the document now says otherwise.
    Statement upsert = TRY(db.prepare(
        "INSERT INTO games (game_id, zorv_id, opponent_id, status, started_unix, record) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
        " ON CONFLICT (game_id) DO UPDATE SET status = excluded.status, record = excluded.record"));
    const std::string opponent = text_of(game, "opponent_id");
    upsert.bind(1, text_of(game, "game_id")).bind(2, text_of(game, "zorv_id"));
    // A game without a second Zorv stores NULL here, which the opponent_id = ?1 lookups never
    // match.
    upsert.bind_optional(3, opponent.empty() ? std::nullopt : std::optional<std::string>(opponent));
    upsert.bind(4, text_of(game, "status")).bind(5, game.value("started_unix", std::int64_t{0})).bind(6, game.dump());
    return upsert.run();
}

json public_view(const json& game) {
    // Works on a copy, so the stored document keeps its bookkeeping. Erasing a key that is not
    // there does nothing.
    json view = game;
    for (const char* internal : {"position_keys", "last_zorv_reply", "started_unix", "zorv_id", "opponent_id"})
        view.erase(internal);
    return view;
}

json stats_of(Database& db, const std::string& zorv_id, const std::string& game_type) {
    auto stats = read_stats(db, zorv_id, game_type);
    // A failed read shows the starting values too; the caller gets no error from here.
    const Stats s = stats ? stats.value() : Stats{};
    return {{"elo", s.elo},
            {"wins", s.wins},
            {"losses", s.losses},
            {"draws", s.draws},
            {"checkmate_wins", s.checkmate_wins},
            {"total_games", s.total_games},
            {"total_xp_earned", s.total_xp_earned}};
}

Status finish_game(Database& db, json& game, const std::string& result, const std::string& termination,
                   const std::string& draw_reason, const Request* origin) {
    const std::string game_type = text_of(game, "game_type");
    game["status"] = "completed";
    game["result"] = result;
    game["termination"] = termination;
    game["draw_reason"] = draw_reason.empty() ? json(nullptr) : json(draw_reason);
    game["end_time"] = iso8601_utc(now_unix());
    game["pending_draw_offer"] = nullptr;

    struct Award {
        std::string zorv_id;
        double xp;
        std::string description;
    };
    // Filled inside the transaction, but paid out only after the commit.
    std::vector<Award> awards;
    Transaction transaction(db);
    TRY(transaction.begin());
    for (const char* colour : {"white", "black"}) {
        const json& player = game[std::string(colour) + "_player"];
        // Only Zorvs have statistics; a side played by anyone else is skipped.
        if (text_of(player, "type") != "zorv") continue;
        const std::string zorv_id = text_of(player, "id");
        const json& other = game[std::string(colour) == "white" ? "black_player" : "white_player"];
        Stats stats = TRY(read_stats(db, zorv_id, game_type));
        const double opponent_elo = text_of(other, "type") == "zorv"
                                        ? static_cast<double>(TRY(read_stats(db, text_of(other, "id"), game_type)).elo)
                                        : kHumanElo;
        const bool won = (result == "1-0" && std::string(colour) == "white") ||
                         (result == "0-1" && std::string(colour) == "black");
        // Any result other than "1-0" and "0-1" counts as a draw for both sides.
        const bool lost = (result == "1-0" || result == "0-1") && !won;
        const double score = won ? 1.0 : lost ? 0.0 : 0.5;
        // The Elo expectation. At 1200 against 1200 it is 0.5, so a win gives 1200 + 32 * 0.5 =
        // 1216 and a draw changes nothing. At 1400 against 1200 it is about 0.76, so a win gives
        // only about 7.7 points, rounded to 1408, while a loss costs about 24.3 and gives 1376.
        const double expected = 1.0 / (1.0 + std::pow(10.0, (opponent_elo - static_cast<double>(stats.elo)) / 400.0));
        stats.elo = static_cast<std::int64_t>(
            std::lround(static_cast<double>(stats.elo) + kEloFactor * (score - expected)));
        stats.total_games += 1;
        if (won) stats.wins += 1;
        if (lost) stats.losses += 1;
        if (!won && !lost) stats.draws += 1;
        // A win by resignation raises wins but not this count.
        if (won && termination == "checkmate") stats.checkmate_wins += 1;
        const double xp = won ? skills::kGameWinXp : lost ? skills::kGameLossXp : skills::kGameDrawXp;
        stats.total_xp_earned += static_cast<std::int64_t>(xp);
        TRY(write_stats(db, zorv_id, game_type, stats));
        awards.push_back({zorv_id, xp,
                          std::string(won    ? "Won"
                                      : lost ? "Lost"
                                             : "Drew") +
                              " a game of chess (" + termination + ")"});
    }
    // Saved in the same transaction as the statistics, so a game is not stored as completed
    // without them.
    TRY(save_game(db, game));
    // The grants come after the commit and their results are ignored, so one that fails cannot
    // undo the finished game.
    TRY(transaction.commit());
    // Experience goes to the chess skill, or up to the board games branch while chess is locked.
    for (const Award& award : awards) {
        (void)skills::grant_xp(db, award.zorv_id, "chess", award.xp,
                               skills::Evidence{text_of(game, "game_id"), award.description}, true, origin);
    }
    return success();
}

// Twelve random bytes become 24 hex digits, so an id is 29 characters long with its prefix.
std::string new_game_id() {
    unsigned char bytes[12];
    randombytes_buf(bytes, sizeof bytes);
    static const char* digits = "0123456789abcdef";
    std::string id = "game_";
    for (unsigned char b : bytes) {
        // High half first: the byte 0xAF becomes "af".
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

}  // namespace zorvs::backend::games
