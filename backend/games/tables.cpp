// Games and each Zorv's record of them. A game's moves, chat and draw offers
// live in one JSON document beside the columns it is found by.
#include "storage/tables.hpp"

namespace zorvs::backend {

const std::vector<TableSchema>& game_tables() {
    static const std::vector<TableSchema> tables = {
        {.name = "games",
         .create = "CREATE TABLE IF NOT EXISTS games (game_id TEXT PRIMARY KEY, zorv_id TEXT NOT NULL,"
                   " opponent_id TEXT, status TEXT NOT NULL, started_unix INTEGER NOT NULL, record TEXT NOT NULL)",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
        {.name = "game_stats",
         .create = "CREATE TABLE IF NOT EXISTS game_stats (zorv_id TEXT NOT NULL, game_type TEXT NOT NULL,"
                   " elo INTEGER NOT NULL, wins INTEGER NOT NULL, losses INTEGER NOT NULL, draws INTEGER NOT NULL,"
                   " checkmate_wins INTEGER NOT NULL, total_games INTEGER NOT NULL,"
                   " total_xp_earned INTEGER NOT NULL, PRIMARY KEY (zorv_id, game_type))",
         .zorv = {.column = "zorv_id", .on_delete = OnDelete::erase, .on_reset = OnReset::keep}},
    };
    return tables;
}

}  // namespace zorvs::backend
