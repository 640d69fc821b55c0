// The open session of a Zorv: provisional blocks kept apart from its memory
// chain until they are anchored into it or discarded. Conversations add the
// blocks; until they do, every session is empty.
#include "agents/zorv_store.hpp"
#include "chat/sessions.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "core/registry.hpp"

namespace zorvs::backend {

namespace {

Result<std::int64_t> count_session_blocks(Database& db, const std::string& zorv_id) {
    auto select = TRY(db.prepare("SELECT COUNT(*) FROM session_blocks WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    auto row = TRY(select.step());
    return row ? select.integer(0) : 0;
}

Status require_zorv(Database& db, const std::string& zorv_id) {
    auto exists = TRY(zorv_exists(db, zorv_id));
    if (!exists) return fail(kZorvNotFound);
    return success();
}

// Needs no password: the exit flow asks before it has one to hand.
Result<json> check_sessions(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& zorv_id = args.positional(1);
    auto db = TRY(open_account_database(context.settings, args.positional(0)));
    TRY(require_zorv(*db, zorv_id));
    auto count = TRY(count_session_blocks(*db, zorv_id));
    return json{{"has_session", count > 0}, {"zorv_id", zorv_id}, {"block_count", count}};
}

struct SessionBlock {
    std::int64_t number;
    std::string kind;
    Blob sealed;
    std::int64_t created_unix;
};

Result<json> anchor_session(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& zorv_id = args.positional(1);
    Session session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    Database& db = *session.db;

    Transaction transaction(db);
    TRY(transaction.begin());
    TRY(confirm_session_key(session));
    TRY(require_zorv(db, zorv_id));
    std::vector<SessionBlock> blocks;
    {
        auto select = TRY(db.prepare(
            "SELECT block_number, kind, sealed_content, created_unix FROM session_blocks WHERE zorv_id = ?"
            " ORDER BY block_number"));
        select.bind(1, zorv_id);
        while (true) {
            auto row = TRY(select.step());
            if (!row) break;
            const Statement& s = select;
            blocks.push_back({s.integer(0), s.text(1), s.blob(2), s.integer(3)});
        }
    }
    if (blocks.empty()) {
        return json{{"success", false}, {"zorv_id", zorv_id}, {"anchored_blocks", 0}, {"error", "No open session to anchor"}};
    }

    std::int64_t height = -1;
    std::string previous_hash(64, '0');
    {
        auto tip = TRY(db.prepare("SELECT height, hash FROM memory_blocks WHERE zorv_id = ? ORDER BY height DESC LIMIT 1"));
        tip.bind(1, zorv_id);
        auto row = TRY(tip.step());
        if (row) {
            height = tip.integer(0);
            previous_hash = tip.text(1);
        }
    }
    for (const SessionBlock& block : blocks) {
        auto content = decrypt_secret(session.key, block.sealed,
                                      make_label("session_block", {zorv_id, std::to_string(block.number)}));
        if (!content) return fail("A session block could not be decrypted; nothing was anchored");
        ++height;
        const std::string hash = sha256_hex(to_line(json{{"zorv_id", zorv_id},
                                                         {"height", height},
                                                         {"kind", block.kind},
                                                         {"content", sha256_hex(content.value().reveal())},
                                                         {"created_unix", block.created_unix},
                                                         {"previous_hash", previous_hash}}));
        auto insert = TRY(db.prepare(
            "INSERT INTO memory_blocks (zorv_id, height, previous_hash, hash, kind, created_unix)"
            " VALUES (?, ?, ?, ?, ?, ?)"));
        insert.bind(1, zorv_id).bind(2, height).bind(3, previous_hash).bind(4, hash).bind(5, block.kind).bind(
            6, block.created_unix);
        TRY(insert.run());
        auto stored = TRY(db.prepare("INSERT INTO memory_block_contents (zorv_id, height, sealed_content) VALUES (?, ?, ?)"));
        stored.bind(1, zorv_id).bind(2, height).bind(
            3, encrypt_secret(session.key, content.value().reveal(),
                              make_label("memory_block", {zorv_id, std::to_string(height)})));
        TRY(stored.run());
        previous_hash = hash;
    }
    auto remove = TRY(db.prepare("DELETE FROM session_blocks WHERE zorv_id = ?"));
    remove.bind(1, zorv_id);
    TRY(remove.run());
    TRY(transaction.commit());
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"anchored_blocks", blocks.size()},
                {"chain_length", height + 1},
                {"tip_hash", previous_hash}};
}

Result<json> discard_session(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& zorv_id = args.positional(1);
    auto unlocked = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    Database& db = *unlocked.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    TRY(require_zorv(db, zorv_id));
    auto count = TRY(count_session_blocks(db, zorv_id));
    auto remove = TRY(db.prepare("DELETE FROM session_blocks WHERE zorv_id = ?"));
    remove.bind(1, zorv_id);
    TRY(remove.run());
    TRY(transaction.commit());
    // No model changes within a session here, so there is no current_model to report.
    return json{{"success", true}, {"zorv_id", zorv_id}, {"discarded_blocks", count}};
}

}  // namespace

Status add_session_block(Session& session, const std::string& zorv_id, const std::string& kind,
                         std::string_view content) {
    Database& db = *session.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    TRY(confirm_session_key(session));
    TRY(require_zorv(db, zorv_id));
    std::int64_t number = 1;
    {
        auto last = TRY(db.prepare("SELECT MAX(block_number) FROM session_blocks WHERE zorv_id = ?"));
        last.bind(1, zorv_id);
        auto row = TRY(last.step());
        if (row && last.optional_text(0)) number = last.integer(0) + 1;
    }
    auto insert = TRY(db.prepare(
        "INSERT INTO session_blocks (zorv_id, block_number, kind, sealed_content, created_unix) VALUES (?, ?, ?, ?, ?)"));
    insert.bind(1, zorv_id).bind(2, number).bind(3, kind).bind(
        4, encrypt_secret(session.key, content, make_label("session_block", {zorv_id, std::to_string(number)})));
    insert.bind(5, now_unix());
    TRY(insert.run());
    return transaction.commit();
}

void register_session_commands(CommandRegistry& registry) {
    registry.add("check-sessions", check_sessions);
    registry.add("anchor-session", anchor_session);
    registry.add("discard-session", discard_session);
}

}  // namespace zorvs::backend
