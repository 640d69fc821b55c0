// A Zorv handed to another owner leaves this account the way a deleted one
// does; the wallet domain runs the hand-over and calls these.
#include "accounts/tokens.hpp"
#include "agents/agent_commands.hpp"
#include "agents/zorv_store.hpp"
#include "storage/clock.hpp"
#include "storage/files.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend {

Status erase_handed_over_zorv(Database& db, const std::string& zorv_id) {
    TRY(erase_zorv_rows(db, zorv_id, ZorvErasure::deletion));
    // As a deletion records itself: a later delete of this id answers it.
    auto record = TRY(db.prepare(
        "INSERT OR REPLACE INTO deleted_zorvs (zorv_id, sweep_address, swept_sats, deleted_unix) VALUES (?, NULL, 0, ?)"));
    record.bind(1, zorv_id).bind(2, now_unix());
    return record.run();
}

void discard_zorv_leftovers(const Settings& settings, const Session& session, const std::string& zorv_id) {
    (void)remove_directory_tree(zorv_directory(session, zorv_id));
    revoke_tokens(settings, session.user_id, zorv_id);
}

}  // namespace zorvs::backend
