// Stored games and statistics, and what a finished game changes.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/request.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace zorvs::backend::games {

using nlohmann::json;

// The running game a Zorv takes part in (as the first Zorv or the opponent).
Result<std::optional<json>> active_game(Database& db, const std::string& zorv_id);
// The newest game of the Zorv that was not abandoned, running or finished.
Result<std::optional<json>> latest_game(Database& db, const std::string& zorv_id);
Status save_game(Database& db, const json& game);

// The record as the page sees it: the engine's bookkeeping left out.
json public_view(const json& game);

json stats_of(Database& db, const std::string& zorv_id, const std::string& game_type);

// Ends a running game: result, statistics of every Zorv in it and their
// experience ("xp_gained" on `origin`). `termination` as recorded:
// "checkmate", "stalemate", "draw", "resignation".
Status finish_game(Database& db, json& game, const std::string& result, const std::string& termination,
                   const std::string& draw_reason, const Request* origin);

std::string new_game_id();

}  // namespace zorvs::backend::games
