/*
 * Finds an account on disk, opens its database and unlocks its key with a password, sorting
 * failures into missing, corrupted, unreadable or wrong password. open_existing checks the
 * directory, the id file and the database file in turn before SQLite opens anything; the account
 * row is validated next, and only then are keys derived from it. Errors travel as text, which
 * probe_account turns back into a state. A session keeps the salt and verifier it was unlocked
 * with, so confirm_session_key can later compare them with the stored row.
 */
#include "storage/session.hpp"

#include "core/after_reply.hpp"

#include "storage/files.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// The constant must stay at the very start: is_corruption_error matches it only at position 0.
std::string corrupted(const std::string& detail) {
    return std::string(kAccountCorrupted) + ": the account data is incomplete or unreadable (" + detail + ")";
}

// Not corruption: the sign-in screen must not offer a reset for it.
std::string unreadable(const std::string& detail) { return "The account cannot be read now: " + detail; }

// A failed call on the account's database is damage only when SQLite says the
// file is no database or a malformed one.
std::string database_failure(Database& db, const std::string& damage, const std::string& error) {
    return is_damaged_database(db.last_error_code()) ? corrupted(damage) : unreadable(error);
}

Result<PasswordRecord> read_account_row(Database& db, const std::string& user_id) {
    auto statement = db.prepare("SELECT user_id, salt, opslimit, memlimit, verifier FROM account WHERE singleton = 1");
    // Masking with 0xff reduces an extended SQLite result code to its primary code, so the
    // comparison below holds for both forms.
    if (!statement) {
        // Constant SQL fails to compile (plain SQLITE_ERROR) only when the table or a column is missing.
        if ((db.last_error_code() & 0xff) == SQLITE_ERROR) return fail(corrupted("no account table"));
        return fail(database_failure(db, "damaged database", statement.error()));
    }
    auto row = statement.value().step();
    if (!row) return fail(database_failure(db, "damaged database", row.error()));
    if (!row.value()) return fail(corrupted("no account record"));
    PasswordRecord account;
    const Statement& s = statement.value();
    account.salt = s.blob(1);
    account.parameters = {static_cast<std::uint64_t>(s.integer(2)), static_cast<std::uint64_t>(s.integer(3))};
    account.verifier = s.blob(4);
    if (s.text(0) != user_id) return fail(corrupted("account record names another user"));
    // Sizes and cost parameters are checked before the record is handed out, so unlock_account
    // never derives keys from stored values that fail these limits.
    if (account.salt.size() != kSaltSize || account.verifier.size() != kKeySize || !account.parameters.acceptable()) {
        return fail(corrupted("damaged account record"));
    }
    return account;
}

// The id file must name this user; a missing or different one means the
// directory is not a sound account, one that cannot be read now does not.
Status check_id_file(const UserPaths& paths, const std::string& user_id) {
    constexpr std::size_t kLimit = 1024;
    std::error_code error;
    const fs::file_status status = fs::status(paths.id_file, error);
    if (status.type() == fs::file_type::not_found) return fail(corrupted("missing user id file"));
    // Type none means the status call itself failed and says nothing about the file, so the read
    // below decides, and its failure counts as unreadable, not as damage.
    if (status.type() != fs::file_type::none) {
        if (status.type() != fs::file_type::regular) return fail(corrupted("user id file is not a file"));
        // Longer than any id, so it cannot name this user.
        const std::uintmax_t size = fs::file_size(paths.id_file, error);
        if (!error && size > kLimit) return fail(corrupted("user id file names another user"));
    }
    auto content = read_small_file(paths.id_file, kLimit);
    if (!content) return fail(unreadable(content.error()));
    if (content.value() != user_id) return fail(corrupted("user id file names another user"));
    return success();
}

Result<Session> open_existing(const Settings& settings, const std::string& user_id) {
    UserPaths paths = TRY(user_paths(settings, user_id));
    // Every request reaches the account through here: it finds the account
    // as the last reply left it, its after-reply work done.
    wait_for_after_reply_work(user_id);
    std::error_code error;
    const fs::file_status directory = fs::status(paths.directory, error);
    if (directory.type() != fs::file_type::directory) {
        // A path that is absent or no directory means no such user. A failed status call leaves
        // that open, so it must not be reported as a missing account.
        if (directory.type() == fs::file_type::none && error) {
            return fail(unreadable(paths.directory.string() + ": " + error.message()));
        }
        return fail(kUserNotFound);
    }
    TRY(check_id_file(paths, user_id));
    const fs::file_status database = fs::status(paths.database, error);
    // The directory and id file have already proved that the account exists, so a missing database
    // is damage rather than an unknown user.
    if (database.type() == fs::file_type::not_found) return fail(corrupted("missing database"));
    if (database.type() == fs::file_type::none && error) {
        return fail(unreadable(paths.database.string() + ": " + error.message()));
    }
    if (database.type() != fs::file_type::regular) return fail(corrupted("database is not a file"));
    // A failed open leaves no Database to ask for its last error, so the SQLite code comes back
    // through this variable.
    int code = SQLITE_OK;
    auto db = Database::open(paths.database, false, &code);
    if (!db) {
        if (is_damaged_database(code)) return fail(corrupted("database cannot be opened"));
        return fail(unreadable(db.error()));
    }
    Session session;
    session.user_id = user_id;
    session.paths = std::move(paths);
    session.db = std::move(db).value();
    return session;
}

}  // namespace

// The row is read only to prove the record sound. No password is checked, and the session's key,
// salt and verifier are not set.
Result<Session> open_locked_account(const Settings& settings, const std::string& user_id) {
    Session session = TRY(open_existing(settings, user_id));
    TRY(read_account_row(*session.db, user_id));
    return session;
}

Result<PasswordRecord> read_password_record(Database& db, const std::string& user_id) {
    return read_account_row(db, user_id);
}

bool is_corruption_error(const std::string& error) { return error.rfind(kAccountCorrupted, 0) == 0; }

Result<fs::path> users_root(const Settings& settings) {
    if (settings.data_root.empty()) return fail("No data directory: neither XDG_DATA_HOME nor HOME is set");
    return settings.data_root / "users";
}

Status ensure_users_root(const Settings& settings) {
    // Resolving the root first makes an empty data_root fail before any folder is created.
    const fs::path root = TRY(users_root(settings));
    TRY(ensure_private_directory(settings.data_root));
    return ensure_private_directory(root);
}

Result<UserPaths> user_paths(const Settings& settings, const std::string& user_id) {
    TRY(check_identifier(user_id, "user_id"));
    const fs::path root = TRY(users_root(settings));
    UserPaths paths;
    paths.directory = root / hashed_name("user", user_id);
    paths.database = paths.directory / "zorvs.db";
    paths.id_file = paths.directory / "user_id";
    return paths;
}

// The reason is written only on failure. Anything neither missing nor corrupted, such as having no
// data directory, is unreadable.
AccountState probe_account(const Settings& settings, const std::string& user_id, std::string* reason) {
    auto session = open_locked_account(settings, user_id);
    if (session) return AccountState::present;
    if (reason != nullptr) *reason = session.error();
    if (session.error() == kUserNotFound) return AccountState::missing;
    return is_corruption_error(session.error()) ? AccountState::corrupted : AccountState::unreadable;
}

Result<Session> unlock_account(const Settings& settings, const std::string& user_id, const SecretString* password) {
    Session session = TRY(open_existing(settings, user_id));
    PasswordRecord record = TRY(read_account_row(*session.db, user_id));
    // Tested after the account row is read, so a damaged account is reported as damaged even when
    // no password is given.
    if (password == nullptr || password->empty()) return fail(kInvalidPassword);
    DerivedKeys keys = TRY(derive_keys(*password, record.salt, record.parameters));
    if (!verifier_matches(record.verifier, keys.verifier)) return fail(kInvalidPassword);
    // The schema is touched only once the password has matched, so a wrong password upgrades
    // nothing.
    TRY(ensure_schema(*session.db));
    session.key = std::move(keys.encryption);
    // These moves empty the record, so they must follow the key derivation and the comparison that
    // use it.
    session.key_salt = std::move(record.salt);
    session.key_verifier = std::move(record.verifier);
    return session;
}

// Call this inside the transaction that writes a sealed value. If the password was changed
// elsewhere since the unlock, the stored salt or verifier differs and the session's key is stale;
// a value sealed with it could not be opened with the new key.
Status confirm_session_key(const Session& session) {
    if (session.db == nullptr || session.key.empty()) return fail(kInvalidPassword);
    // Outside the write lock the password could still change after the check.
    if (!session.db->in_transaction()) return fail("A sealed value must be written inside a transaction");
    PasswordRecord record = TRY(read_account_row(*session.db, session.user_id));
    if (record.salt != session.key_salt || !verifier_matches(record.verifier, session.key_verifier)) {
        return fail(kInvalidPassword);
    }
    return success();
}

// Needs no password: the caller gets a database with a current schema, but no key to open its
// sealed values.
Result<std::unique_ptr<Database>> open_account_database(const Settings& settings, const std::string& user_id) {
    Session session = TRY(open_locked_account(settings, user_id));
    TRY(ensure_schema(*session.db));
    return std::move(session.db);
}

}  // namespace zorvs::backend
