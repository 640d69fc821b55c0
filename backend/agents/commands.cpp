// The roster: creation, listing, reset, deletion and clean-up of Zorvs.
#include <sodium.h>

#include <chrono>

#include "accounts/tokens.hpp"
#include "agents/avatar.hpp"
#include "agents/new_zorv.hpp"
#include "agents/mint.hpp"
#include "agents/zorv_store.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "core/registry.hpp"
#include "storage/files.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// A creation resent within this window (after a time-out on the native side)
// returns the Zorv made the first time instead of a second one.
constexpr std::int64_t kResendWindowSeconds = 600;
constexpr std::int64_t kPendingLifetimeSeconds = 24 * 3600;
// A creation makes its directory and places its avatar before its row exists,
// and the clean-up takes no lock against it: a directory without a row is only
// taken for a leftover once it has been left alone this long, far longer than
// any creation runs.
constexpr auto kUnclaimedDirectoryGrace = std::chrono::minutes(10);

bool recently_modified(const fs::path& directory) {
    std::error_code error;
    const auto modified = fs::last_write_time(directory, error);
    if (error) return true;  // when in doubt, keep it
    return fs::file_time_type::clock::now() - modified < kUnclaimedDirectoryGrace;
}

Result<std::optional<std::string>> recent_creation(Database& db, const std::string& fingerprint) {
    auto select = db.prepare(
        "SELECT zorv_id FROM zorvs WHERE fingerprint = ? AND state = 'active' AND created_unix >= ?"
        " ORDER BY created_unix DESC LIMIT 1");
    if (!select) return fail(select.error());
    select.value().bind(1, fingerprint).bind(2, now_unix() - kResendWindowSeconds);
    auto row = select.value().step();
    if (!row) return fail(row.error());
    if (!row.value()) return std::optional<std::string>();
    return std::optional<std::string>(select.value().text(0));
}

Result<json> create_zorv(const Context& context, const Request& request) {
    auto input = read_creation_input(request, false);
    if (!input) return fail(input.error());
    const CreationInput& in = input.value();
    auto unlocked = unlock_account(context.settings, in.user_id, request.secret("password"));
    if (!unlocked) return fail(unlocked.error());
    Session& session = unlocked.value();
    const std::string fingerprint = creation_fingerprint(session, request);

    auto existing = recent_creation(*session.db, fingerprint);
    if (!existing) return fail(existing.error());
    if (existing.value()) return load_zorv_record(session, *existing.value());

    ZorvGenesis genesis = make_genesis(session, in);
    const std::string& zorv_id = genesis.zorv_id;
    const fs::path directory = zorv_directory(session, zorv_id);
    if (auto status = ensure_private_directory(directory); !status) return fail(status.error());
    std::error_code error;
    auto abandon = [&](const std::string& message) -> Result<json> {
        fs::remove_all(directory, error);
        return fail(message);
    };
    auto avatar = place_avatar(in, zorv_id, directory);
    if (!avatar) return abandon(avatar.error());
    const json record = new_zorv_record(in, genesis, "active", avatar.value());

    Transaction transaction(*session.db);
    if (auto status = transaction.begin(); !status) return abandon(status.error());
    // Checked again under the write lock: two copies of one request racing each other make one Zorv.
    auto raced = recent_creation(*session.db, fingerprint);
    if (!raced) return abandon(raced.error());
    if (raced.value()) {
        fs::remove_all(directory, error);
        return load_zorv_record(session, *raced.value());
    }
    if (auto status = store_new_zorv(session, genesis, "active", fingerprint, record); !status) {
        return abandon(status.error());
    }
    if (auto status = transaction.commit(); !status) return abandon(status.error());
    return load_zorv_record(session, zorv_id);
}

Result<json> list_zorvs(const Context& context, const Request& request) {
    auto args = ParsedArgs::parse(request.args, 1);
    if (!args) return fail(args.error());
    auto session = unlock_account(context.settings, args.value().positional(0), request.secret("password"));
    if (!session) return fail(session.error());
    auto records = load_all_zorv_records(session.value());
    if (!records) return fail(records.error());
    return json(records.value());
}

struct ZorvTarget {
    Session session;
    std::string zorv_id;
};

Result<ZorvTarget> open_zorv_target(const Context& context, const Request& request, const ParsedArgs& args) {
    auto session = unlock_account(context.settings, args.positional(0), request.secret("password"));
    if (!session) return fail(session.error());
    return ZorvTarget{std::move(session).value(), args.positional(1)};
}

Status delete_zorv_rows(Database& db, const std::string& zorv_id, bool keep_identity) {
    static const char* const kAll[] = {"DELETE FROM owner_info WHERE zorv_id = ?",
                                       "DELETE FROM memory_blocks WHERE zorv_id = ?",
                                       "DELETE FROM memory_block_contents WHERE zorv_id = ?",
                                       "DELETE FROM session_blocks WHERE zorv_id = ?",
                                       "DELETE FROM zorv_secrets WHERE zorv_id = ?",
                                       "DELETE FROM pending_mints WHERE zorv_id = ?",
                                       "DELETE FROM zorvs WHERE zorv_id = ?"};
    static const char* const kReset[] = {"DELETE FROM owner_info WHERE zorv_id = ?",
                                         "DELETE FROM memory_blocks WHERE zorv_id = ? AND height > 0",
                                         "DELETE FROM memory_block_contents WHERE zorv_id = ? AND height > 0",
                                         "DELETE FROM session_blocks WHERE zorv_id = ?"};
    auto run_all = [&](auto& statements) -> Status {
        for (const char* sql : statements) {
            auto statement = db.prepare(sql);
            if (!statement) return fail(statement.error());
            statement.value().bind(1, zorv_id);
            if (auto status = statement.value().run(); !status) return status;
        }
        return success();
    };
    return keep_identity ? run_all(kReset) : run_all(kAll);
}

json delete_reply(const std::string& zorv_id, std::optional<std::int64_t> swept) {
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"swept_sats", swept ? json(*swept) : json(nullptr)},
                {"error", nullptr}};
}

Result<json> reset_zorv(const Context& context, const Request& request) {
    auto args = ParsedArgs::parse(request.args, 2);
    if (!args) return fail(args.error());
    auto target = open_zorv_target(context, request, args.value());
    if (!target) return fail(target.error());
    Database& db = *target.value().session.db;
    const std::string& zorv_id = target.value().zorv_id;
    auto exists = zorv_exists(db, zorv_id);
    if (!exists) return fail(exists.error());
    if (!exists.value()) return fail(kZorvNotFound);
    // Identity (record, keys, genesis block, avatar) stays; what it learnt goes.
    Transaction transaction(db);
    if (auto status = transaction.begin(); !status) return fail(status.error());
    if (auto status = delete_zorv_rows(db, zorv_id, true); !status) return fail(status.error());
    if (auto status = transaction.commit(); !status) return fail(status.error());
    revoke_tokens(context.settings, args.value().positional(0), zorv_id);
    return delete_reply(zorv_id, std::nullopt);
}

Result<json> delete_zorv(const Context& context, const Request& request) {
    auto args = ParsedArgs::parse(request.args, 2);
    if (!args) return fail(args.error());
    auto target = open_zorv_target(context, request, args.value());
    if (!target) return fail(target.error());
    Session& session = target.value().session;
    Database& db = *session.db;
    const std::string& zorv_id = target.value().zorv_id;
    const std::optional<std::string> sweep_address = args.value().flag("--sweep-address");

    Transaction transaction(db);
    if (auto status = transaction.begin(); !status) return fail(status.error());
    {
        // A resent deletion finds the record of the first one.
        auto deleted = db.prepare("SELECT swept_sats FROM deleted_zorvs WHERE zorv_id = ?");
        if (!deleted) return fail(deleted.error());
        deleted.value().bind(1, zorv_id);
        auto row = deleted.value().step();
        if (!row) return fail(row.error());
        if (row.value()) return delete_reply(zorv_id, deleted.value().integer(0));
    }
    auto select = db.prepare("SELECT 1 FROM zorvs WHERE zorv_id = ?");
    if (!select) return fail(select.error());
    select.value().bind(1, zorv_id);
    auto row = select.value().step();
    if (!row) return fail(row.error());
    if (!row.value()) return fail(kZorvNotFound);
    if (auto status = delete_zorv_rows(db, zorv_id, false); !status) return fail(status.error());
    // These Zorvs hold no funds of their own, so a sweep moves nothing; the
    // address is recorded with the deletion.
    const std::int64_t swept = 0;
    auto record = db.prepare(
        "INSERT INTO deleted_zorvs (zorv_id, sweep_address, swept_sats, deleted_unix) VALUES (?, ?, ?, ?)");
    if (!record) return fail(record.error());
    record.value().bind(1, zorv_id).bind_optional(2, sweep_address).bind(3, swept).bind(4, now_unix());
    if (auto status = record.value().run(); !status) return fail(status.error());
    if (auto status = transaction.commit(); !status) return fail(status.error());
    (void)remove_directory_tree(zorv_directory(session, zorv_id));
    revoke_tokens(context.settings, args.value().positional(0), zorv_id);
    return delete_reply(zorv_id, swept);
}

Result<json> cleanup_incomplete_zorvs(const Context& context, const Request& request) {
    auto args = ParsedArgs::parse(request.args, 1);
    if (!args) return fail(args.error());
    auto unlocked = unlock_account(context.settings, args.value().positional(0), request.secret("password"));
    if (!unlocked) return fail(unlocked.error());
    Session& session = unlocked.value();
    Database& db = *session.db;

    // Pending creations that were never finished within their lifetime go first.
    Transaction transaction(db);
    if (auto status = transaction.begin(); !status) return fail(status.error());
    std::vector<std::string> stale;
    {
        auto select = db.prepare("SELECT zorv_id FROM zorvs WHERE state <> 'active' AND created_unix < ?");
        if (!select) return fail(select.error());
        select.value().bind(1, now_unix() - kPendingLifetimeSeconds);
        while (true) {
            auto row = select.value().step();
            if (!row) return fail(row.error());
            if (!row.value()) break;
            stale.push_back(select.value().text(0));
        }
    }
    for (const std::string& zorv_id : stale) {
        if (auto status = delete_zorv_rows(db, zorv_id, false); !status) return fail(status.error());
    }
    {
        auto remove = db.prepare("DELETE FROM pending_mints WHERE created_unix < ?");
        if (!remove) return fail(remove.error());
        remove.value().bind(1, now_unix() - kPendingLifetimeSeconds);
        if (auto status = remove.value().run(); !status) return fail(status.error());
    }
    if (auto status = transaction.commit(); !status) return fail(status.error());

    // Then directories that belong to no Zorv row: those of the stale rows just
    // removed, and those left by an interrupted creation.
    std::set<std::string> stale_names;
    for (const std::string& zorv_id : stale) stale_names.insert(hashed_name("zorv", zorv_id));
    std::set<std::string> known;
    {
        auto select = db.prepare("SELECT zorv_id FROM zorvs");
        if (!select) return fail(select.error());
        while (true) {
            auto row = select.value().step();
            if (!row) return fail(row.error());
            if (!row.value()) break;
            known.insert(hashed_name("zorv", select.value().text(0)));
        }
    }
    json deleted_dirs = json::array();
    std::int64_t interrupted = 0;  // a stale Zorv is counted once, with its row
    std::error_code error;
    for (fs::directory_iterator it(zorvs_directory(session), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (known.count(name) > 0 || !it->is_directory(error)) continue;
        const bool of_stale_row = stale_names.count(name) > 0;
        if (!of_stale_row && recently_modified(it->path())) continue;
        if (!remove_directory_tree(it->path())) continue;
        deleted_dirs.push_back(name);
        if (!of_stale_row) ++interrupted;
    }
    return json{{"success", true},
                {"deleted_count", static_cast<std::int64_t>(stale.size()) + interrupted},
                {"deleted_dirs", deleted_dirs},
                {"error", nullptr}};
}

Result<json> list_pending_registrations(const Context& context, const Request& request) {
    auto args = ParsedArgs::parse(request.args, 1);
    if (!args) return fail(args.error());
    auto db = open_account_database(context.settings, args.value().positional(0));
    if (!db) return fail(db.error());
    auto select = db.value()->prepare(
        "SELECT pending_id, zorv_id, user_address, created_unix FROM pending_mints ORDER BY created_unix");
    if (!select) return fail(select.error());
    json pending = json::array();
    while (true) {
        auto row = select.value().step();
        if (!row) return fail(row.error());
        if (!row.value()) break;
        pending.push_back({{"pending_id", select.value().text(0)},
                           {"zorv_id", select.value().text(1)},
                           {"user_address", select.value().text(2)},
                           {"created_at", iso8601_utc(select.value().integer(3))}});
    }
    return json{{"success", true}, {"pending_registrations", pending}, {"count", pending.size()}};
}

}  // namespace

void register_zorv_commands(CommandRegistry& registry) {
    registry.add("create-zorv", create_zorv);
    registry.add("prepare-zorv-mint", prepare_zorv_mint);
    registry.add("list-zorvs", list_zorvs);
    registry.add("reset-zorv", reset_zorv);
    registry.add("delete-zorv", delete_zorv);
    registry.add("cleanup-incomplete-zorvs", cleanup_incomplete_zorvs);
    registry.add("list-pending-registrations", list_pending_registrations);
}

}  // namespace zorvs::backend
