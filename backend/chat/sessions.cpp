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
    auto select = db.prepare("SELECT COUNT(*) FROM session_blocks WHERE zorv_id = ?");
    if (!select) return fail(select.error());
    select.value().bind(1, zorv_id);
    auto row = select.value().step();
    if (!row) return fail(row.error());
    return row.value() ? select.value().integer(0) : 0;
}

Status require_zorv(Database& db, const std::string& zorv_id) {
    auto exists = zorv_exists(db, zorv_id);
    if (!exists) return fail(exists.error());
    if (!exists.value()) return fail(kZorvNotFound);
    return success();
}

// Needs no password: the exit flow asks before it has one to hand.
Result<json> check_sessions(const Context& context, const Request& request) {
    auto args = ParsedArgs::parse(request.args, 2);
    if (!args) return fail(args.error());
    const std::string& zorv_id = args.value().positional(1);
    auto db = open_account_database(context.settings, args.value().positional(0));
    if (!db) return fail(db.error());
    if (auto status = require_zorv(*db.value(), zorv_id); !status) return fail(status.error());
    auto count = count_session_blocks(*db.value(), zorv_id);
    if (!count) return fail(count.error());
    return json{{"has_session", count.value() > 0}, {"zorv_id", zorv_id}, {"block_count", count.value()}};
}

struct SessionBlock {
    std::int64_t number;
    std::string kind;
    Blob sealed;
    std::int64_t created_unix;
};

Result<json> anchor_session(const Context& context, const Request& request) {
    auto args = ParsedArgs::parse(request.args, 2);
    if (!args) return fail(args.error());
    const std::string& zorv_id = args.value().positional(1);
    auto unlocked = unlock_account(context.settings, args.value().positional(0), request.secret("password"));
    if (!unlocked) return fail(unlocked.error());
    Session& session = unlocked.value();
    Database& db = *session.db;

    Transaction transaction(db);
    if (auto status = transaction.begin(); !status) return fail(status.error());
    if (auto status = confirm_session_key(session); !status) return fail(status.error());
    if (auto status = require_zorv(db, zorv_id); !status) return fail(status.error());
    std::vector<SessionBlock> blocks;
    {
        auto select = db.prepare(
            "SELECT block_number, kind, sealed_content, created_unix FROM session_blocks WHERE zorv_id = ?"
            " ORDER BY block_number");
        if (!select) return fail(select.error());
        select.value().bind(1, zorv_id);
        while (true) {
            auto row = select.value().step();
            if (!row) return fail(row.error());
            if (!row.value()) break;
            const Statement& s = select.value();
            blocks.push_back({s.integer(0), s.text(1), s.blob(2), s.integer(3)});
        }
    }
    if (blocks.empty()) {
        return json{{"success", false}, {"zorv_id", zorv_id}, {"anchored_blocks", 0}, {"error", "No open session to anchor"}};
    }

    std::int64_t height = -1;
    std::string previous_hash(64, '0');
    {
        auto tip = db.prepare("SELECT height, hash FROM memory_blocks WHERE zorv_id = ? ORDER BY height DESC LIMIT 1");
        if (!tip) return fail(tip.error());
        tip.value().bind(1, zorv_id);
        auto row = tip.value().step();
        if (!row) return fail(row.error());
        if (row.value()) {
            height = tip.value().integer(0);
            previous_hash = tip.value().text(1);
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
        auto insert = db.prepare(
            "INSERT INTO memory_blocks (zorv_id, height, previous_hash, hash, kind, created_unix)"
            " VALUES (?, ?, ?, ?, ?, ?)");
        if (!insert) return fail(insert.error());
        insert.value().bind(1, zorv_id).bind(2, height).bind(3, previous_hash).bind(4, hash).bind(5, block.kind).bind(
            6, block.created_unix);
        if (auto status = insert.value().run(); !status) return fail(status.error());
        auto stored = db.prepare("INSERT INTO memory_block_contents (zorv_id, height, sealed_content) VALUES (?, ?, ?)");
        if (!stored) return fail(stored.error());
        stored.value().bind(1, zorv_id).bind(2, height).bind(
            3, encrypt_secret(session.key, content.value().reveal(),
                              make_label("memory_block", {zorv_id, std::to_string(height)})));
        if (auto status = stored.value().run(); !status) return fail(status.error());
        previous_hash = hash;
    }
    auto remove = db.prepare("DELETE FROM session_blocks WHERE zorv_id = ?");
    if (!remove) return fail(remove.error());
    remove.value().bind(1, zorv_id);
    if (auto status = remove.value().run(); !status) return fail(status.error());
    if (auto status = transaction.commit(); !status) return fail(status.error());
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"anchored_blocks", blocks.size()},
                {"chain_length", height + 1},
                {"tip_hash", previous_hash}};
}

Result<json> discard_session(const Context& context, const Request& request) {
    auto args = ParsedArgs::parse(request.args, 2);
    if (!args) return fail(args.error());
    const std::string& zorv_id = args.value().positional(1);
    auto unlocked = unlock_account(context.settings, args.value().positional(0), request.secret("password"));
    if (!unlocked) return fail(unlocked.error());
    Database& db = *unlocked.value().db;
    Transaction transaction(db);
    if (auto status = transaction.begin(); !status) return fail(status.error());
    if (auto status = require_zorv(db, zorv_id); !status) return fail(status.error());
    auto count = count_session_blocks(db, zorv_id);
    if (!count) return fail(count.error());
    auto remove = db.prepare("DELETE FROM session_blocks WHERE zorv_id = ?");
    if (!remove) return fail(remove.error());
    remove.value().bind(1, zorv_id);
    if (auto status = remove.value().run(); !status) return fail(status.error());
    if (auto status = transaction.commit(); !status) return fail(status.error());
    // No model changes within a session here, so there is no current_model to report.
    return json{{"success", true}, {"zorv_id", zorv_id}, {"discarded_blocks", count.value()}};
}

}  // namespace

Status add_session_block(Session& session, const std::string& zorv_id, const std::string& kind,
                         std::string_view content) {
    Database& db = *session.db;
    Transaction transaction(db);
    if (auto status = transaction.begin(); !status) return status;
    if (auto status = confirm_session_key(session); !status) return status;
    if (auto status = require_zorv(db, zorv_id); !status) return status;
    std::int64_t number = 1;
    {
        auto last = db.prepare("SELECT MAX(block_number) FROM session_blocks WHERE zorv_id = ?");
        if (!last) return fail(last.error());
        last.value().bind(1, zorv_id);
        auto row = last.value().step();
        if (!row) return fail(row.error());
        if (row.value() && last.value().optional_text(0)) number = last.value().integer(0) + 1;
    }
    auto insert = db.prepare(
        "INSERT INTO session_blocks (zorv_id, block_number, kind, sealed_content, created_unix) VALUES (?, ?, ?, ?, ?)");
    if (!insert) return fail(insert.error());
    insert.value().bind(1, zorv_id).bind(2, number).bind(3, kind).bind(
        4, encrypt_secret(session.key, content, make_label("session_block", {zorv_id, std::to_string(number)})));
    insert.value().bind(5, now_unix());
    if (auto status = insert.value().run(); !status) return status;
    return transaction.commit();
}

void register_session_commands(CommandRegistry& registry) {
    registry.add("check-sessions", check_sessions);
    registry.add("anchor-session", anchor_session);
    registry.add("discard-session", discard_session);
}

}  // namespace zorvs::backend
