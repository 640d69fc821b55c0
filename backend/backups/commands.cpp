// Account backups: the account's own rows (settings, stored keys) and all its
// Zorvs, to one sealed file or to IPFS, and back into an account.
//
// Sealed files are those of agents/archive.hpp with a prefix of magic (8) and
// one flag byte: 1 when the wallet's signature was hashed into the key, so a
// restore knows whether to ask for it. The flag is covered by the
// authentication, so it cannot be flipped unnoticed.
//   - a backup file: "ZORVBAK1", the whole account;
//   - on IPFS: one "ZORVIPZ1" file per Zorv and a "ZORVIPR1" root holding the
//     account's rows and the CIDs of the Zorv files.
//
// A restore opens everything before it changes anything, then adds what is
// missing: rows of the account already here win, and Zorvs already present
// are skipped, so a resent restore is harmless.
#include <cstring>
#include <set>

#include "backups/register.hpp"
#include "accounts/account_store.hpp"
#include "agents/archive.hpp"
#include "agents/zorv_store.hpp"
#include "backups/pinata.hpp"
#include "backups/zorv_backups.hpp"
#include "core/args.hpp"
#include "core/output.hpp"
#include "core/registry.hpp"
#include "storage/clock.hpp"
#include "storage/files.hpp"
#include "storage/json_text.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// Each tag is eight characters plus the literal's terminating NUL, so sizeof would give 9. Copies
// and comparisons therefore use kMagicSize, and a new tag has to be exactly eight characters as
// well.
constexpr char kFileMagic[] = "ZORVBAK1";
constexpr char kRootMagic[] = "ZORVIPR1";
constexpr char kZorvMagic[] = "ZORVIPZ1";
constexpr char kLocatorMagic[] = "ZORVLOC1";
constexpr std::size_t kMagicSize = 8;
// Bytes 0 to 7 hold the magic and byte 8 the flag, so the prefix handed to the sealing and opening
// calls is 9 bytes long.
constexpr std::size_t kPrefixSize = kMagicSize + 1;
// Used as a bit mask: open_sealed refuses a file in which any other bit of the flag byte is set.
constexpr std::uint8_t kWalletSigned = 1;
// An account backup file holds every Zorv; one fetched from IPFS holds one
// Zorv or the root naming them, each as large as one Zorv's archive can be.
constexpr std::size_t kBackupLimit = 1024ull * 1024 * 1024;
// Applies to each fetch on its own, so a root and the Zorv files it lists may together exceed it.
constexpr std::size_t kFetchLimit = 512ull * 1024 * 1024;
constexpr const char* kFormat = "zorvs-account-backup";
constexpr const char* kZorvFormat = "zorvs-zorv-backup";
constexpr const char* kLocatorFormat = "zorvs-zorv-locator";
// restore accepts a payload whose version is at most this number, so raising it makes copies of
// the program that still have the lower number refuse the new backups.
constexpr int kFormatVersion = 1;
// A sign-in restore names no account: the backup says which one it is.
constexpr const char* kRestoreUser = "_restore";
constexpr const char* kDamaged = "The backup is damaged";

using nlohmann::json;

// An empty text is no secret at all: the callers send "" for "none".
const SecretString* given(const Request& request, const char* name) {
    // Absent and empty both come back as null, so callers need one test. An empty wallet_sig
    // therefore seals with flag 0, as if none had been sent.
    const SecretString* secret = request.secret(name);
    return secret != nullptr && !secret->empty() ? secret : nullptr;
}

// ---- sealing ------------------------------------------------------------------

Result<std::string> seal(const char* magic, const json& payload, const SecretString& password,
                         const SecretString* wallet_sig) {
    // The explicit length keeps the literal's terminating NUL out, so the flag pushed next lands
    // at index 8, where open_sealed reads it.
    std::string prefix(magic, kMagicSize);
    prefix.push_back(static_cast<char>(wallet_sig != nullptr ? kWalletSigned : 0));
    std::string text = to_line(payload);
    // The result is held rather than unwrapped with TRY, so the plain text is wiped even when
    // sealing fails. The payload itself is left as it is: wiping that is up to the caller.
    auto sealed = seal_with_password(std::move(prefix), text, password, wallet_sig);
    wipe_memory(text.data(), text.size());
    return sealed;
}

// Asking for 9 bytes rather than 8 also guarantees that the flag byte exists. A file made of the
// magic alone is refused here, and open_sealed relies on that when it indexes the flag without a
// check of its own.
bool has_magic(const std::string& file, const char* magic) {
    return file.size() >= kPrefixSize && std::memcmp(file.data(), magic, kMagicSize) == 0;
}

// Opens a sealed file whose magic the caller checked.
Result<json> open_sealed(const std::string& file, const SecretString& password, const SecretString* wallet_sig) {
    const auto flags = static_cast<std::uint8_t>(file[kMagicSize]);
    // Unknown bits are refused before any password work. A flag of 3, for example, leaves 2 after
    // the mask and counts as damaged, while 0 and 1 pass.
    if ((flags & ~kWalletSigned) != 0) return fail(kDamaged);
    const bool signed_backup = (flags & kWalletSigned) != 0;
    // Checked before opening, so the user is asked for a signature instead of being told that the
    // password is wrong.
    if (signed_backup && wallet_sig == nullptr) {
        return fail("This backup was made with a wallet signature: connect the wallet that made it and sign again");
    }
    // A signature sent along with a file of flag 0 is dropped, because that file's key was made
    // without one. Callers can thus pass whatever they were given and let the file decide.
    const SecretString plain = TRY(
        open_with_password(file, kPrefixSize, password, signed_backup ? wallet_sig : nullptr,
                           signed_backup ? "The import password or the wallet signature is wrong"
                                         : "The import password is wrong, or the file is not a Zorvs backup"));
    std::optional<json> parsed = parse_json_text(plain.reveal());
    // Callers go on to use value() on the result, which throws in nlohmann::json when the value is
    // not an object, so arrays and bare scalars have to stop here.
    if (!parsed || !parsed->is_object()) return fail(kDamaged);
    return std::move(*parsed);
}

}  // namespace

bool is_zorv_backup(const std::string& file) { return has_magic(file, kZorvMagic); }

Result<json> open_zorv_backup(const std::string& file, const SecretString& password, const SecretString* wallet_sig) {
    // open_sealed takes the magic for granted, so this check has to come first. It also keeps
    // account files and locators out, although they are sealed in the same way.
    if (!is_zorv_backup(file)) return fail("The file is not a Zorv's backup");
    json zorv = TRY(open_sealed(file, password, wallet_sig));
    if (zorv.value("format", "") != kZorvFormat) {
        // On a refusal the caller never receives the payload and cannot wipe it, so it is wiped
        // here.
        wipe_payload(zorv);
        return fail(kDamaged);
    }
    return zorv;
}

// Seals the account's Pinata token together with the user and Zorv ids, then pins the result with
// that same token. No wallet signature goes into the key, so the password alone opens the locator
// again in open_zorv_locator.
Result<std::string> pin_zorv_locator(const Settings& settings, const SecretString& token, const std::string& user_id,
                                     const std::string& zorv_id, const SecretString& password) {
    json locator = {{"format", kLocatorFormat},
                    {"version", kFormatVersion},
                    {"user_id", user_id},
                    {"zorv_id", zorv_id},
                    {"pinata_jwt", token.reveal()}};
    auto sealed = seal(kLocatorMagic, locator, password, nullptr);
    // Runs before the error check, so the token in the JSON is wiped whether or not sealing
    // worked.
    wipe_payload(locator);
    if (!sealed) return sealed.release_error();
    return pinata::pin_file(settings, token, "zorvs-locator-" + zorv_id, sealed.value(), pinata::kLocatorKind);
}

bool is_zorv_locator(const std::string& file) { return has_magic(file, kLocatorMagic); }

Result<ZorvLocator> open_zorv_locator(const std::string& file, const SecretString& password) {
    if (!is_zorv_locator(file)) return fail("The data the Zorv's token names is not a Zorv's locator");
    auto opened = open_sealed(file, password, nullptr);
    // Every failure to open gets this one message, a damaged locator included, since the cause
    // given by open_sealed is replaced.
    if (!opened) {
        return fail(
            "This master password does not open the Zorv's backups: use the master password the account "
            "had when the Zorv was minted");
    }
    json& locator = opened.value();
    // Starts with an empty token and is filled only when the format matches and the token is a
    // string. The empty token is then the sign of failure below, which lets the wipe run once for
    // both outcomes. A locator that holds an empty token is refused the same way.
    ZorvLocator out;
    if (locator.value("format", "") == kLocatorFormat && locator.contains("pinata_jwt") &&
        locator["pinata_jwt"].is_string()) {
        out = {locator.value("user_id", ""), locator.value("zorv_id", ""),
               SecretString(locator["pinata_jwt"].get<std::string>())};
    }
    wipe_payload(locator);
    if (out.pinata_token.empty()) return fail(kDamaged);
    return out;
}

namespace {

// Every opened secret of a backup payload, wherever it sits.
void wipe_backup(json& payload) {
    // The payload may still be null when a command returns early, before anything was collected or
    // opened, and then there is nothing to walk.
    if (!payload.is_object()) return;
    if (auto account = payload.find("account"); account != payload.end()) wipe_payload(*account);
    if (auto zorvs = payload.find("zorvs"); zorvs != payload.end() && zorvs->is_array()) {
        for (json& zorv : *zorvs) wipe_payload(zorv);
    }
    wipe_payload(payload);
}

// Holds a reference, so it must be declared after the JSON it guards: locals are destroyed in
// reverse order, and the wipe then runs while the payload still exists. With it in place, every
// early return by TRY wipes too.
struct Wiped {
    json& payload;
    ~Wiped() { wipe_backup(payload); }
};

// ---- collecting -----------------------------------------------------------------

// The account's own tables: those of no Zorv, but for the password record,
// which each account makes for itself.
bool account_table(const TableSchema& table) {
    // Used for both export and restore, so the two agree on the set of tables. A backup that did
    // carry an "account" table would have it ignored on restore.
    return table.zorv.column == nullptr && std::string_view(table.name) != "account";
}

Result<std::vector<std::string>> all_zorv_ids(Database& db) {
    // The rowid settles ties between Zorvs created in the same second, so the order is fixed. The
    // backup lists them in this order and a restore adds them in it.
    Statement select = TRY(db.prepare("SELECT zorv_id FROM zorvs ORDER BY created_unix, rowid"));
    std::vector<std::string> ids;
    while (TRY(select.step())) ids.push_back(select.text(0));
    return ids;
}

// Fills `out` with {"tables": ...} of the account's own rows.
Status collect_account(const Session& session, json& out) {
    // Replaces whatever `out` held. Rows are written straight into the caller's JSON, so if a
    // later table fails, those already exported are still covered by the caller's Wiped.
    out = json{{"tables", json::object()}};
    for (const TableSchema& table : registered_tables()) {
        if (account_table(table)) out["tables"][table.name] = TRY(export_table(session, table, nullptr));
    }
    return success();
}

// The whole account as one payload, in one transaction so it is of one moment.
Status collect_backup(const Session& session, json& payload) {
    // Fills a payload owned by the caller instead of returning one: when a Zorv in the middle
    // fails, the secrets collected so far sit in an object the caller already guards with Wiped.
    Transaction transaction(*session.db);
    TRY(transaction.begin());
    payload = json{{"format", kFormat},          {"version", kFormatVersion},
                   {"user_id", session.user_id}, {"created_at", iso8601_utc(now_unix())},
                   {"account", json::object()},  {"zorvs", json::array()}};
    TRY(collect_account(session, payload["account"]));
    for (const std::string& zorv_id : TRY(all_zorv_ids(*session.db))) {
        payload["zorvs"].push_back(TRY(zorv_payload(session, zorv_id)));
    }
    return transaction.commit();
}

}  // namespace

Result<SecretString> pinata_token(const Session& session) {
    // The order is a preference: a key stored as "pinata_jwt" wins and "pinata" is looked at only
    // when no such row exists.
    for (const char* provider : {"pinata_jwt", "pinata"}) {
        Statement select = TRY(session.db->prepare("SELECT sealed FROM api_keys WHERE provider = ?"));
        select.bind(1, std::string(provider));
        if (!TRY(select.step())) continue;
        // The label carries the provider's name, so it has to follow the row that was found. A row
        // that fails to decrypt ends the search with that error instead of moving on to the second
        // name.
        return decrypt_secret(session.key, select.blob(0), make_label("api_key", {provider}));
    }
    return fail(kNoPinataKey);
}

// A sign-in restore makes the backup's own account when this device has none
// by that name, and otherwise needs the master password that opens it;
// nothing is ever overwritten.
Result<Session> open_restore_account(const Settings& settings, const std::string& backup_user,
                                     const SecretString& master_password) {
    // The name comes out of the backup's contents, not from the caller, so it is checked before it
    // is used to look up or create an account.
    TRY(check_identifier(backup_user, "user_id"));
    const AccountState state = probe_account(settings, backup_user);
    // The same master password serves both branches: it becomes the new account's password when
    // there is none yet, and has to open the existing one otherwise.
    if (state == AccountState::missing) return create_account(settings, backup_user, master_password);
    auto session = unlock_account(settings, backup_user, &master_password);
    // Only the wrong-password error is reworded, as the user may not know that the name is taken.
    // Other errors pass through unchanged.
    if (!session && session.error() == kInvalidPassword) {
        return fail("An account named " + backup_user +
                    " is already on this device, and this master password does not open it");
    }
    return session;
}

namespace {

// ---- restoring --------------------------------------------------------------------

Result<Session> restore_target(const Settings& settings, const std::string& user_id, const std::string& backup_user,
                               const SecretString& master_password) {
    // With a real user id the backup goes into that account, whatever account it was made from.
    // For a backup of "alice", a user_id of "bob" restores into bob, while "_restore" creates or
    // unlocks alice.
    if (user_id != kRestoreUser) return unlock_account(settings, user_id, &master_password);
    return open_restore_account(settings, backup_user, master_password);
}

Result<bool> holds_zorv(Database& db, const std::string& zorv_id) {
    Statement select = TRY(db.prepare("SELECT 1 FROM zorvs WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    return select.step();
}

// Each Zorv gets a transaction of its own, so one that fails does not undo those restored before
// it.
Status restore_zorv(const Session& session, const json& zorv, const std::string& zorv_id) {
    Transaction transaction(*session.db);
    TRY(transaction.begin());
    TRY(confirm_session_key(session));
    TRY(place_zorv(session, zorv["tables"], zorv.contains("files") ? zorv["files"] : json::array(), zorv_id));
    // Rolling back the database does not touch files on disk, so the Zorv's directory is removed
    // by hand when its rows were not committed.
    if (auto committed = transaction.commit(); !committed) {
        (void)remove_directory_tree(zorv_directory(session, zorv_id));
        return committed;
    }
    return success();
}

// Expects one shape, whatever the source: a backup file's payload has it already, and the IPFS
// import builds it by putting the fetched Zorvs under "zorvs". The steps run from checks to
// account rows to Zorvs, and a problem with a single Zorv in the last step is reported in the
// reply instead of ending the restore.
Result<json> restore(const Context& context, const Request& request, const std::string& user_id, json& payload) {
    if (payload.value("format", "") != kFormat || !payload.contains("version") ||
        !payload["version"].is_number_integer()) {
        return fail("The file is not a Zorvs account backup");
    }
    // With kFormatVersion at 1, a payload of version 1 passes and one of version 2 is refused.
    if (payload["version"].get<std::int64_t>() > kFormatVersion) {
        return fail("The backup was made by a newer version of Zorvs");
    }
    if (!payload.contains("user_id") || !payload["user_id"].is_string() || !payload.contains("zorvs") ||
        !payload["zorvs"].is_array() || !payload.contains("account") || !payload["account"].is_object()) {
        return fail(kDamaged);
    }
    const SecretString* master = given(request, "master_password");
    // "password" is the fallback when no "master_password" was sent. Whichever is found must open
    // the target account or becomes the password of a new one.
    if (master == nullptr) master = given(request, "password");
    if (master == nullptr) return fail("A master password is required");
    // Every Zorv entry is checked before the account is touched.
    std::set<std::string> seen;
    for (const json& zorv : payload["zorvs"]) {
        if (!zorv.is_object() || !zorv.contains("zorv_id") || !zorv["zorv_id"].is_string() ||
            !zorv.contains("tables") || !zorv["tables"].is_object()) {
            return fail(kDamaged);
        }
        TRY(check_identifier(zorv["zorv_id"].get<std::string>(), "zorv_id"));
        // insert reports false for an id already in the set. Without this, the second entry of
        // that id would be found in the database later and counted as skipped, hiding that the
        // backup contradicts itself.
        if (!seen.insert(zorv["zorv_id"].get<std::string>()).second) return fail(kDamaged);
    }

    // The first step that can change the device, since it may create an account. All checks on the
    // payload's shape have to stay above it.
    Session session = TRY(restore_target(context.settings, user_id, payload["user_id"].get<std::string>(), *master));
    {
        // The block ends this transaction object before the loop below, where restore_zorv begins
        // its own on the same database.
        Transaction transaction(*session.db);
        TRY(transaction.begin());
        TRY(confirm_session_key(session));
        const json& tables = payload["account"].contains("tables") ? payload["account"]["tables"] : json::object();
        for (const TableSchema& table : registered_tables()) {
            // The loop follows the registered tables rather than the backup's keys, so a table
            // unknown here is ignored, and one the backup lacks is left as it is. A single Zorv's
            // backup brings no tables and changes no account rows.
            if (!account_table(table) || !tables.is_object() || !tables.contains(table.name)) continue;
            TRY(import_table(session, table, tables[table.name], nullptr, true));
        }
        TRY(transaction.commit());
    }

    std::int64_t imported = 0;
    std::int64_t skipped = 0;
    json failed = json::array();
    for (const json& zorv : payload["zorvs"]) {
        const std::string zorv_id = zorv["zorv_id"].get<std::string>();
        const std::string name = zorv.value("zorv_name", zorv_id);
        // Three outcomes: present counts as skipped, absent is restored, and a failed lookup
        // becomes a failed entry through the Status below, so the loop carries on with the next
        // Zorv.
        auto present = holds_zorv(*session.db, zorv_id);
        if (present && present.value()) {
            ++skipped;
            continue;
        }
        auto placed = present ? restore_zorv(session, zorv, zorv_id) : Status(present.release_error());
        if (placed) ++imported;
        else failed.push_back({{"zorv_name", name}, {"error", placed.error()}});
    }
    // A partial restore counts as success: with three Zorvs, two imported and one failed, success
    // is true and "error" still names the third. It is false only when some failed and none was
    // imported or skipped. A backup without Zorvs succeeds.
    json reply = {{"success", failed.empty() || imported + skipped > 0},
                  {"imported_count", imported},
                  {"skipped_count", skipped},
                  {"user_id", session.user_id},
                  {"error", nullptr}};
    if (!failed.empty()) {
        std::string text = "Not restored: ";
        for (std::size_t i = 0; i < failed.size(); ++i) {
            text += (i == 0 ? "" : "; ") + failed[i]["zorv_name"].get<std::string>() + " (" +
                    failed[i]["error"].get<std::string>() + ")";
        }
        // The text is finished before `failed` is moved into the reply, as the loop above reads
        // its entries.
        reply["error"] = text;
        reply["failed"] = std::move(failed);
    }
    return reply;
}

// ---- commands -------------------------------------------------------------------

Result<json> export_account_backup(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& user_id = args.positional(0);
    fs::path target(args.positional(1));
    // A relative path would depend on the working directory of this process, which need not be the
    // caller's.
    if (!target.is_absolute()) return fail("The backup path must be an absolute path");
    const SecretString* export_password = given(request, "export_password");
    if (export_password == nullptr) return fail("An export password is required");
    Session session = TRY(unlock_account(context.settings, user_id, request.secret("password")));

    json payload;
    Wiped wiped{payload};
    TRY(collect_backup(session, payload));
    const std::size_t zorv_count = payload["zorvs"].size();
    const std::string sealed = TRY(seal(kFileMagic, payload, *export_password, given(request, "wallet_sig")));
    std::error_code error;
    // For a directory a file name is made from 12 characters of the hashed user id and the UTC
    // date, so exports of one account on the same day share a name. A target that does not exist
    // is not a directory and is taken as the file itself; the error_code form keeps that from
    // throwing.
    if (fs::is_directory(target, error)) {
        target /= "zorvs-backup-" + hashed_name("user", user_id).substr(0, 12) + "-" +
                  iso8601_utc(now_unix()).substr(0, 10) + ".zorv-backup";
    }
    TRY(write_chosen_file(target, sealed));
    return json{{"success", true}, {"file_path", target.string()}, {"zorv_count", zorv_count}, {"error", nullptr}};
}

// One Zorv's file on IPFS: its payload alone, sealed like the root.
Result<std::string> pin_zorv(const Context& context, const Session& session, const SecretString& token, json zorv,
                             const SecretString& password, const SecretString* wallet_sig) {
    // These three fields make the file restorable by itself: open_zorv_backup checks the format,
    // and a sign-in restore of this single file takes the account name from user_id.
    zorv["format"] = kZorvFormat;
    zorv["version"] = kFormatVersion;
    zorv["user_id"] = session.user_id;
    auto sealed = seal(kZorvMagic, zorv, password, wallet_sig);
    // `zorv` is this function's own copy, moved in by the callers, so they have nothing left to
    // wipe and it must be wiped here, also when sealing failed.
    wipe_payload(zorv);
    if (!sealed) return sealed.release_error();
    const std::string name = "zorvs-" + zorv.value("zorv_name", std::string("zorv")) + "-" +
                             iso8601_utc(now_unix()).substr(0, 10);
    return pinata::pin_file(context.settings, token, name, sealed.value(), pinata::kZorvKind);
}

Result<json> export_account_backup_ipfs(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const SecretString* export_password = given(request, "export_password");
    if (export_password == nullptr) return fail("An export password is required");
    Session session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    // Fetched before anything is collected, so an account without a Pinata key fails early.
    const SecretString token = TRY(pinata_token(session));
    const SecretString* wallet_sig = given(request, "wallet_sig");

    json payload;
    Wiped wiped{payload};
    TRY(collect_backup(session, payload));
    json root = {{"format", kFormat},
                 {"version", kFormatVersion},
                 {"user_id", session.user_id},
                 {"created_at", payload["created_at"]},
                 {"account", std::move(payload["account"])},
                 {"zorv_files", json::array()}};
    // The account rows were moved out of `payload`, so its guard no longer reaches them and `root`
    // needs its own.
    Wiped root_wiped{root};
    for (json& zorv : payload["zorvs"]) {
        // Id and name are copied first because the move into pin_zorv below empties the entry.
        const std::string zorv_id = zorv["zorv_id"].get<std::string>();
        const std::string name = zorv.value("zorv_name", "");
        // Zorv files go up before the root, which has to list their CIDs. If one fails, the
        // command returns without a root, and files pinned before it stay pinned.
        const std::string cid = TRY(pin_zorv(context, session, token, std::move(zorv), *export_password, wallet_sig));
        root["zorv_files"].push_back({{"zorv_id", zorv_id}, {"zorv_name", name}, {"cid", cid}});
    }
    const std::string sealed = TRY(seal(kRootMagic, root, *export_password, wallet_sig));
    const std::string name = "Zorvs backup " + session.user_id + " " + payload["created_at"].get<std::string>();
    const std::string cid = TRY(pinata::pin_file(context.settings, token, name, sealed, pinata::kAccountKind));
    return json{{"success", true}, {"zorv_count", root["zorv_files"].size()}, {"ipfs_cid", cid}, {"error", nullptr}};
}

// Pins one Zorv by itself and updates no root. The returned CID can be given to
// import-account-backup-ipfs, which accepts a lone Zorv file.
Result<json> sync_zorv_to_ipfs_backup(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& zorv_id = args.positional(1);
    TRY(check_identifier(zorv_id, "zorv_id"));
    const SecretString* export_password = given(request, "export_password");
    if (export_password == nullptr) return fail("An export password is required");
    Session session = TRY(unlock_account(context.settings, args.positional(0), request.secret("password")));
    if (!TRY(holds_zorv(*session.db, zorv_id))) return fail(kZorvNotFound);
    const SecretString token = TRY(pinata_token(session));
    json zorv;
    {
        // The transaction covers only the reading and is committed before the upload, so a slow
        // network does not keep it open.
        Transaction transaction(*session.db);
        TRY(transaction.begin());
        zorv = TRY(zorv_payload(session, zorv_id));
        TRY(transaction.commit());
    }
    const std::string cid = TRY(
        pin_zorv(context, session, token, std::move(zorv), *export_password, given(request, "wallet_sig")));
    return json{{"success", true}, {"ipfs_cid", cid}, {"error", nullptr}};
}

Result<json> import_account_backup(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    const fs::path source(args.positional(1));
    if (!source.is_absolute()) return fail("The backup path must be an absolute path");
    const SecretString* import_password = given(request, "import_password");
    if (import_password == nullptr) return fail("An import password is required");
    auto file = read_small_file(source, kBackupLimit);
    if (!file) return fail("Cannot read the backup file: " + file.error());
    // Tells a wrong kind of file apart from a wrong password before any key is derived. Files made
    // for IPFS have other magics and are refused here.
    if (!has_magic(file.value(), kFileMagic)) return fail("The file is not a Zorvs account backup");
    json payload = TRY(open_sealed(file.value(), *import_password, given(request, "wallet_sig")));
    Wiped wiped{payload};
    return restore(context, request, args.positional(0), payload);
}

Result<json> import_account_backup_ipfs(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& cid = args.positional(1);
    if (!pinata::valid_cid(cid)) return fail("Not a valid IPFS CID: " + cid);
    const SecretString* import_password = given(request, "import_password");
    if (import_password == nullptr) return fail("An import password is required");
    const SecretString* wallet_sig = given(request, "wallet_sig");
    const std::string file = TRY(pinata::fetch(context.settings, cid, kFetchLimit));

    json payload;
    Wiped wiped{payload};
    if (has_magic(file, kZorvMagic)) {
        // One Zorv's backup: restored as an account backup holding only it.
        json zorv = TRY(open_zorv_backup(file, *import_password, wallet_sig));
        // Wrapped in the shape restore expects, with an empty table set, so only the Zorv is
        // added.
        payload = json{{"format", kFormat},
                       {"version", kFormatVersion},
                       {"user_id", zorv.value("user_id", "")},
                       {"account", {{"tables", json::object()}}},
                       {"zorvs", json::array({std::move(zorv)})}};
    } else if (has_magic(file, kRootMagic)) {
        payload = TRY(open_sealed(file, *import_password, wallet_sig));
        if (!payload.contains("zorv_files") || !payload["zorv_files"].is_array()) return fail(kDamaged);
        // Whatever the root itself held under "zorvs" is replaced, so only Zorvs fetched through
        // "zorv_files" reach restore.
        payload["zorvs"] = json::array();
        for (const json& entry : payload["zorv_files"]) {
            if (!entry.is_object() || !entry.contains("cid") || !entry["cid"].is_string()) return fail(kDamaged);
            // All files are fetched and opened before restore is called, so one that is missing or
            // does not open ends the import with the account untouched.
            const std::string zorv_file = TRY(
                pinata::fetch(context.settings, entry["cid"].get<std::string>(), kFetchLimit));
            if (!has_magic(zorv_file, kZorvMagic)) return fail(kDamaged);
            // One password and signature serve the root and all its Zorv files, as the export
            // sealed them alike. The ids compared next fall back to "" and "-", which differ, so
            // two missing ids do not count as a match.
            json zorv = TRY(open_sealed(zorv_file, *import_password, wallet_sig));
            // A Zorv file of another backup cannot stand in for this one's.
            if (zorv.value("zorv_id", "") != entry.value("zorv_id", "-")) {
                wipe_payload(zorv);
                return fail(kDamaged);
            }
            payload["zorvs"].push_back(std::move(zorv));
        }
    } else {
        return fail("The CID does not name a Zorvs backup");
    }
    return restore(context, request, args.positional(0), payload);
}

Result<json> list_account_backups_pinata(const Context& context, const Request& request) {
    (void)TRY(ParsedArgs::parse(request.args, 1));
    // The key comes with the request rather than from the account's stored keys, so no account is
    // unlocked for listing.
    const SecretString* token = given(request, "pinata_jwt");
    if (token == nullptr) return fail("A Pinata API key is required");
    std::vector<pinata::Pin> pins = TRY(pinata::list_pins(context.settings, *token));
    // Sorted by date text in descending order, so pins without a date come last: an empty string
    // is less than any other. The stable sort keeps pins of equal date in the order they were
    // listed.
    std::stable_sort(pins.begin(), pins.end(),
                     [](const pinata::Pin& a, const pinata::Pin& b) { return a.date > b.date; });
    json backups = json::array();
    for (const pinata::Pin& pin : pins) {
        // Single Zorvs and locators are pinned under other kinds, so the list shows only the roots
        // of whole accounts.
        if (pin.kind != pinata::kAccountKind) continue;
        backups.push_back({{"cid", pin.cid},
                           {"name", pin.name},
                           {"date", pin.date.empty() ? json(nullptr) : json(pin.date)},
                           {"size_bytes", pin.size_bytes}});
    }
    return json{{"success", true}, {"backups", std::move(backups)}, {"error", nullptr}};
}

}  // namespace

void register_backup_commands(CommandRegistry& registry) {
    registry.add("export-account-backup", export_account_backup);
    registry.add("export-account-backup-ipfs", export_account_backup_ipfs);
    registry.add("sync-zorv-to-ipfs-backup", sync_zorv_to_ipfs_backup);
    registry.add("import-account-backup", import_account_backup);
    registry.add("import-account-backup-ipfs", import_account_backup_ipfs);
    registry.add("list-account-backups-pinata", list_account_backups_pinata);
    register_avatar_upload_command(registry);
}

}  // namespace zorvs::backend
