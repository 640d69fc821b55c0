// The roster: creation, listing, reset, deletion and clean-up of Zorvs.
#include <sodium.h>

#include <chrono>

#include "agents/register.hpp"
#include "accounts/tokens.hpp"
#include "agents/agent_commands.hpp"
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
    auto select = TRY(
        db.prepare("SELECT zorv_id FROM zorvs WHERE fingerprint = ? AND state = 'active' AND created_unix >= ?"
                   " ORDER BY created_unix DESC LIMIT 1"));
    select.bind(1, fingerprint).bind(2, now_unix() - kResendWindowSeconds);
    auto row = TRY(select.step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(select.text(0));
}

Result<json> create_zorv(const Context& context, const Request& request) {
    const CreationInput in = TRY(read_creation_input(request, false));
    Session session = TRY(unlock_account(context.settings, in.user_id, request.secret("password")));
    const std::string fingerprint = TRY(creation_fingerprint(session, request));

    auto existing = TRY(recent_creation(*session.db, fingerprint));
    if (existing) return load_zorv_record(session, *existing);

    ZorvGenesis genesis = make_genesis(session, in);
    const std::string& zorv_id = genesis.zorv_id;
    const fs::path directory = zorv_directory(session, zorv_id);
    TRY(ensure_private_directory(directory));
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
    auto args = TRY(ParsedArgs::parse(request.args, 1));
    auto session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    auto records = TRY(load_all_zorv_records(session));
    return json(records);
}

struct ZorvTarget {
    Session session;
    std::string zorv_id;
};

Result<ZorvTarget> open_zorv_target(const Context& context, const Request& request, const ParsedArgs& args) {
    TRY(check_identifier(args.positional(1), "zorv_id"));
    auto session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    return ZorvTarget{std::move(session), args.positional(1)};
}

json delete_reply(const std::string& zorv_id, std::optional<std::int64_t> swept) {
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"swept_sats", swept ? json(*swept) : json(nullptr)},
                {"error", nullptr}};
}

Result<json> reset_zorv(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    auto target = TRY(open_zorv_target(context, request, args));
    Database& db = *target.session.db;
    const std::string& zorv_id = target.zorv_id;
    auto exists = TRY(zorv_exists(db, zorv_id));
    if (!exists) return fail(kZorvNotFound);
    // Identity (record, keys, genesis block, avatar) stays; what it learnt goes.
    Transaction transaction(db);
    TRY(transaction.begin());
    TRY(erase_zorv_rows(db, zorv_id, ZorvErasure::reset));
    TRY(transaction.commit());
    revoke_tokens(context.settings, args.positional(0), zorv_id);
    return delete_reply(zorv_id, std::nullopt);
}

Result<json> delete_zorv(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 2));
    auto target = TRY(open_zorv_target(context, request, args));
    Session& session = target.session;
    Database& db = *session.db;
    const std::string& zorv_id = target.zorv_id;
    const std::optional<std::string> sweep_address = args.flag("--sweep-address");

    Transaction transaction(db);
    TRY(transaction.begin());
    {
        // A resent deletion finds the record of the first one.
        auto deleted = TRY(db.prepare("SELECT swept_sats FROM deleted_zorvs WHERE zorv_id = ?"));
        deleted.bind(1, zorv_id);
        auto row = TRY(deleted.step());
        if (row) return delete_reply(zorv_id, deleted.integer(0));
    }
    auto select = TRY(db.prepare("SELECT 1 FROM zorvs WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    auto row = TRY(select.step());
    if (!row) return fail(kZorvNotFound);
    TRY(erase_zorv_rows(db, zorv_id, ZorvErasure::deletion));
    // These Zorvs hold no funds of their own, so a sweep moves nothing; the
    // address is recorded with the deletion.
    const std::int64_t swept = 0;
    auto record = TRY(
        db.prepare("INSERT INTO deleted_zorvs (zorv_id, sweep_address, swept_sats, deleted_unix) VALUES (?, ?, ?, ?)"));
    record.bind(1, zorv_id).bind_optional(2, sweep_address).bind(3, swept).bind(4, now_unix());
    TRY(record.run());
    TRY(transaction.commit());
    (void)remove_directory_tree(zorv_directory(session, zorv_id));
    revoke_tokens(context.settings, args.positional(0), zorv_id);
    return delete_reply(zorv_id, swept);
}

Result<json> cleanup_incomplete_zorvs(const Context& context, const Request& request) {
    auto args = TRY(ParsedArgs::parse(request.args, 1));
    Session session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    Database& db = *session.db;

    // Creations that never finished within their lifetime go first. A pending
    // mint or transfer is not one of them: its token may already be on chain,
    // and only its owner's wallet can tell, so it stays however old it is.
    Transaction transaction(db);
    TRY(transaction.begin());
    std::vector<std::string> stale;
    {
        auto select = TRY(
            db.prepare("SELECT zorv_id FROM zorvs WHERE state NOT IN ('active', 'pending_mint', 'pending_transfer')"
                       " AND created_unix < ?"));
        select.bind(1, now_unix() - kPendingLifetimeSeconds);
        while (true) {
            auto row = TRY(select.step());
            if (!row) break;
            stale.push_back(select.text(0));
        }
    }
    for (const std::string& zorv_id : stale) {
        TRY(erase_zorv_rows(db, zorv_id, ZorvErasure::deletion));
    }
    TRY(transaction.commit());

    // Then directories that belong to no Zorv row: those of the stale rows just
    // removed, and those left by an interrupted creation.
    std::set<std::string> stale_names;
    for (const std::string& zorv_id : stale) stale_names.insert(hashed_name("zorv", zorv_id));
    std::set<std::string> known;
    {
        auto select = TRY(db.prepare("SELECT zorv_id FROM zorvs"));
        while (true) {
            auto row = TRY(select.step());
            if (!row) break;
            known.insert(hashed_name("zorv", select.text(0)));
        }
    }
    json deleted_dirs = json::array();
    std::int64_t interrupted = 0;  // a stale Zorv is counted once, with its row
    std::error_code error;
    for (fs::directory_iterator it(zorvs_directory(session), error), end; !error && it != end; it.increment(error)) {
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
    auto args = TRY(ParsedArgs::parse(request.args, 1));
    auto db = TRY(open_account_database(context.settings, args.positional(0)));
    auto select = TRY(
        db->prepare("SELECT pending_id, zorv_id, user_address, created_unix FROM pending_mints ORDER BY created_unix"));
    json pending = json::array();
    while (true) {
        auto row = TRY(select.step());
        if (!row) break;
        pending.push_back({{"pending_id", select.text(0)},
                           {"zorv_id", select.text(1)},
                           {"user_address", select.text(2)},
                           {"created_at", iso8601_utc(select.integer(3))}});
    }
    return json{{"success", true}, {"pending_registrations", pending}, {"count", pending.size()}};
}

}  // namespace

void register_zorv_commands(CommandRegistry& registry) {
    registry.add("create-zorv", create_zorv);
    registry.add("prepare-zorv-mint", prepare_zorv_mint);
    registry.add("finalize-zorv-mint", finalize_zorv_mint);
    registry.add("list-zorvs", list_zorvs);
    registry.add("reset-zorv", reset_zorv);
    registry.add("delete-zorv", delete_zorv);
    registry.add("cleanup-incomplete-zorvs", cleanup_incomplete_zorvs);
    registry.add("list-pending-registrations", list_pending_registrations);
    register_zorv_image_commands(registry);
    register_zorv_archive_commands(registry);
}

}  // namespace zorvs::backend
