#include "accounts/account_store.hpp"

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

#include "storage/files.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS account ("
    " singleton INTEGER PRIMARY KEY CHECK (singleton = 1), user_id TEXT NOT NULL, salt BLOB NOT NULL,"
    " opslimit INTEGER NOT NULL, memlimit INTEGER NOT NULL, verifier BLOB NOT NULL,"
    " created_unix INTEGER NOT NULL, password_changed_unix INTEGER)",
    "CREATE TABLE IF NOT EXISTS preferences (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tutorials_seen (tab_name TEXT PRIMARY KEY, seen_unix INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS api_keys (provider TEXT PRIMARY KEY, sealed BLOB NOT NULL,"
    " saved_unix INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS zorvs (zorv_id TEXT PRIMARY KEY, state TEXT NOT NULL, fingerprint TEXT NOT NULL,"
    " record TEXT NOT NULL, genesis_sealed BLOB, created_unix INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS zorv_secrets (zorv_id TEXT NOT NULL, kind TEXT NOT NULL, sealed BLOB NOT NULL,"
    " PRIMARY KEY (zorv_id, kind))",
    "CREATE TABLE IF NOT EXISTS memory_blocks (zorv_id TEXT NOT NULL, height INTEGER NOT NULL,"
    " previous_hash TEXT NOT NULL, hash TEXT NOT NULL, kind TEXT NOT NULL, created_unix INTEGER NOT NULL,"
    " PRIMARY KEY (zorv_id, height))",
    "CREATE TABLE IF NOT EXISTS owner_info (zorv_id TEXT NOT NULL, category TEXT NOT NULL, key TEXT NOT NULL,"
    " sealed_value BLOB NOT NULL, sensitivity TEXT NOT NULL, source TEXT NOT NULL, confidence INTEGER NOT NULL,"
    " block_id TEXT, updated_unix INTEGER NOT NULL, PRIMARY KEY (zorv_id, category, key))",
    "CREATE TABLE IF NOT EXISTS pending_mints (pending_id TEXT PRIMARY KEY, zorv_id TEXT NOT NULL,"
    " fingerprint TEXT NOT NULL, user_address TEXT NOT NULL, category_id TEXT NOT NULL,"
    " commitment TEXT NOT NULL, wc_transaction TEXT NOT NULL, created_unix INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS deleted_zorvs (zorv_id TEXT PRIMARY KEY, sweep_address TEXT,"
    " swept_sats INTEGER NOT NULL, deleted_unix INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS session_blocks (zorv_id TEXT NOT NULL, block_number INTEGER NOT NULL,"
    " kind TEXT NOT NULL, sealed_content BLOB NOT NULL, created_unix INTEGER NOT NULL,"
    " PRIMARY KEY (zorv_id, block_number))",
    "CREATE TABLE IF NOT EXISTS memory_block_contents (zorv_id TEXT NOT NULL, height INTEGER NOT NULL,"
    " sealed_content BLOB NOT NULL, PRIMARY KEY (zorv_id, height))",
};

// Every column that holds a sealed value, so a password change re-encrypts
// them all: each query yields rowid, the label parts, then the sealed value.
struct SealedColumn {
    const char* kind;
    const char* select;
    const char* update;
    int label_parts;
};

const SealedColumn kSealedColumns[] = {
    {"api_key", "SELECT rowid, provider, sealed FROM api_keys", "UPDATE api_keys SET sealed = ? WHERE rowid = ?", 1},
    {"zorv_secret", "SELECT rowid, zorv_id, kind, sealed FROM zorv_secrets",
     "UPDATE zorv_secrets SET sealed = ? WHERE rowid = ?", 2},
    {"genesis", "SELECT rowid, zorv_id, genesis_sealed FROM zorvs WHERE genesis_sealed IS NOT NULL",
     "UPDATE zorvs SET genesis_sealed = ? WHERE rowid = ?", 1},
    {"owner_info", "SELECT rowid, zorv_id, category, key, sealed_value FROM owner_info",
     "UPDATE owner_info SET sealed_value = ? WHERE rowid = ?", 3},
    {"session_block", "SELECT rowid, zorv_id, block_number, sealed_content FROM session_blocks",
     "UPDATE session_blocks SET sealed_content = ? WHERE rowid = ?", 2},
    {"memory_block", "SELECT rowid, zorv_id, height, sealed_content FROM memory_block_contents",
     "UPDATE memory_block_contents SET sealed_content = ? WHERE rowid = ?", 2},
};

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

struct AccountRow {
    Blob salt;
    KdfParameters parameters{};
    Blob verifier;
};

Result<AccountRow> read_account_row(Database& db, const std::string& user_id) {
    auto statement = db.prepare("SELECT user_id, salt, opslimit, memlimit, verifier FROM account WHERE singleton = 1");
    if (!statement) {
        // Constant SQL fails to compile (plain SQLITE_ERROR) only when the table or a column is missing.
        if ((db.last_error_code() & 0xff) == SQLITE_ERROR) return fail(corrupted("no account table"));
        return fail(database_failure(db, "damaged database", statement.error()));
    }
    auto row = statement.value().step();
    if (!row) return fail(database_failure(db, "damaged database", row.error()));
    if (!row.value()) return fail(corrupted("no account record"));
    AccountRow account;
    const Statement& s = statement.value();
    account.salt = s.blob(1);
    account.parameters = {static_cast<std::uint64_t>(s.integer(2)), static_cast<std::uint64_t>(s.integer(3))};
    account.verifier = s.blob(4);
    if (s.text(0) != user_id) return fail(corrupted("account record names another user"));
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
    auto paths = user_paths(settings, user_id);
    if (!paths) return fail(paths.error());
    std::error_code error;
    const fs::file_status directory = fs::status(paths.value().directory, error);
    if (directory.type() != fs::file_type::directory) {
        if (directory.type() == fs::file_type::none && error) {
            return fail(unreadable(paths.value().directory.string() + ": " + error.message()));
        }
        return fail(kUserNotFound);
    }
    if (auto status = check_id_file(paths.value(), user_id); !status) return fail(status.error());
    const fs::file_status database = fs::status(paths.value().database, error);
    if (database.type() == fs::file_type::not_found) return fail(corrupted("missing database"));
    if (database.type() == fs::file_type::none && error) {
        return fail(unreadable(paths.value().database.string() + ": " + error.message()));
    }
    if (database.type() != fs::file_type::regular) return fail(corrupted("database is not a file"));
    int code = SQLITE_OK;
    auto db = Database::open(paths.value().database, false, &code);
    if (!db) {
        if (is_damaged_database(code)) return fail(corrupted("database cannot be opened"));
        return fail(unreadable(db.error()));
    }
    Session session;
    session.user_id = user_id;
    session.paths = paths.value();
    session.db = std::move(db).value();
    return session;
}

}  // namespace

std::string make_label(std::string_view kind, const std::vector<std::string>& parts) {
    std::string label(kind);
    for (const std::string& part : parts) {
        label += ':';
        label += std::to_string(part.size());
        label += ':';
        label += part;
    }
    return label;
}

Result<int> re_encrypt_all(Database& db, const SecretBytes& old_key, const SecretBytes& new_key) {
    int count = 0;
    for (const SealedColumn& column : kSealedColumns) {
        struct Item {
            std::int64_t rowid;
            Blob sealed;
        };
        std::vector<Item> items;
        {
            auto select = db.prepare(column.select);
            if (!select) return fail(select.error());
            while (true) {
                auto row = select.value().step();
                if (!row) return fail(row.error());
                if (!row.value()) break;
                std::vector<std::string> parts;
                for (int i = 0; i < column.label_parts; ++i) parts.push_back(select.value().text(1 + i));
                const std::string label = make_label(column.kind, parts);
                auto plain = decrypt_secret(old_key, select.value().blob(1 + column.label_parts), label);
                if (!plain) return fail("A stored secret could not be decrypted; nothing was changed");
                items.push_back({select.value().integer(0), encrypt_secret(new_key, plain.value().reveal(), label)});
            }
        }
        for (const Item& item : items) {
            auto update = db.prepare(column.update);
            if (!update) return fail(update.error());
            update.value().bind(1, item.sealed).bind(2, item.rowid);
            if (auto status = update.value().run(); !status) return fail(status.error());
            ++count;
        }
    }
    return count;
}

Result<Session> open_locked_account(const Settings& settings, const std::string& user_id) {
    auto opened = open_existing(settings, user_id);
    if (!opened) return fail(opened.error());
    if (auto row = read_account_row(*opened.value().db, user_id); !row) return fail(row.error());
    return opened;
}

Result<PasswordRecord> read_password_record(Database& db, const std::string& user_id) {
    auto row = read_account_row(db, user_id);
    if (!row) return fail(row.error());
    return PasswordRecord{row.value().salt, row.value().parameters, row.value().verifier};
}

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string iso8601_utc(std::int64_t unix_seconds) {
    std::time_t time = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

bool is_corruption_error(const std::string& error) { return error.rfind(kAccountCorrupted, 0) == 0; }

Result<fs::path> users_root(const Settings& settings) {
    if (settings.data_root.empty()) return fail("No data directory: neither XDG_DATA_HOME nor HOME is set");
    return settings.data_root / "users";
}

Status ensure_users_root(const Settings& settings) {
    auto root = users_root(settings);
    if (!root) return fail(root.error());
    if (auto status = ensure_private_directory(settings.data_root); !status) return status;
    return ensure_private_directory(root.value());
}

Result<UserPaths> user_paths(const Settings& settings, const std::string& user_id) {
    if (auto status = check_identifier(user_id, "user_id"); !status) return fail(status.error());
    auto root = users_root(settings);
    if (!root) return fail(root.error());
    UserPaths paths;
    paths.directory = root.value() / hashed_name("user", user_id);
    paths.database = paths.directory / "zorvs.db";
    paths.id_file = paths.directory / "user_id";
    return paths;
}

Status ensure_schema(Database& db) {
    for (const char* statement : kSchema) {
        if (auto status = db.execute(statement); !status) return status;
    }
    return success();
}

AccountState probe_account(const Settings& settings, const std::string& user_id, std::string* reason) {
    auto session = open_locked_account(settings, user_id);
    if (session) return AccountState::present;
    if (reason != nullptr) *reason = session.error();
    if (session.error() == kUserNotFound) return AccountState::missing;
    return is_corruption_error(session.error()) ? AccountState::corrupted : AccountState::unreadable;
}

Result<Session> unlock_account(const Settings& settings, const std::string& user_id, const SecretString* password) {
    auto opened = open_existing(settings, user_id);
    if (!opened) return fail(opened.error());
    Session session = std::move(opened).value();
    auto row = read_account_row(*session.db, user_id);
    if (!row) return fail(row.error());
    if (password == nullptr || password->empty()) return fail(kInvalidPassword);
    auto keys = derive_keys(*password, row.value().salt, row.value().parameters);
    if (!keys) return fail(keys.error());
    if (!verifier_matches(row.value().verifier, keys.value().verifier)) return fail(kInvalidPassword);
    if (auto status = ensure_schema(*session.db); !status) return fail(status.error());
    session.key = std::move(keys.value().encryption);
    session.key_salt = std::move(row.value().salt);
    session.key_verifier = std::move(row.value().verifier);
    return session;
}

Status confirm_session_key(const Session& session) {
    if (session.db == nullptr || session.key.empty()) return fail(kInvalidPassword);
    // Outside the write lock the password could still change after the check.
    if (!session.db->in_transaction()) return fail("A sealed value must be written inside a transaction");
    auto row = read_account_row(*session.db, session.user_id);
    if (!row) return fail(row.error());
    if (row.value().salt != session.key_salt || !verifier_matches(row.value().verifier, session.key_verifier)) {
        return fail(kInvalidPassword);
    }
    return success();
}

Result<std::unique_ptr<Database>> open_account_database(const Settings& settings, const std::string& user_id) {
    auto opened = open_existing(settings, user_id);
    if (!opened) return fail(opened.error());
    if (auto row = read_account_row(*opened.value().db, user_id); !row) return fail(row.error());
    if (auto status = ensure_schema(*opened.value().db); !status) return fail(status.error());
    return std::move(opened.value().db);
}

Result<Session> create_account(const Settings& settings, const std::string& user_id, const SecretString& password) {
    if (password.empty()) return fail("Password must not be empty");
    auto paths = user_paths(settings, user_id);
    if (!paths) return fail(paths.error());
    std::error_code error;
    if (fs::exists(paths.value().directory, error)) {
        auto existing = unlock_account(settings, user_id, &password);
        if (existing) return existing;
        if (existing.error() == kInvalidPassword) return fail("User already exists");
        return existing;
    }

    // Built under a temporary name and renamed into place, so an account
    // directory is either complete or absent.
    auto root = users_root(settings);
    if (!root) return fail(root.error());
    if (auto status = ensure_users_root(settings); !status) return fail(status.error());
    const fs::path staging = root.value() / (".tmp-" + random_hex(8));
    if (auto status = ensure_private_directory(staging); !status) return fail(status.error());
    auto abandon = [&](const std::string& message) -> Result<Session> {
        fs::remove_all(staging, error);
        return fail(message);
    };
    SecretBytes encryption_key;
    Blob key_salt;
    Blob key_verifier;
    {
        auto db = Database::open(staging / "zorvs.db", true);
        if (!db) return abandon(db.error());
        if (auto status = ensure_schema(*db.value()); !status) return abandon(status.error());
        const Blob salt = random_salt();
        const KdfParameters parameters = KdfParameters::standard();
        auto keys = derive_keys(password, salt, parameters);
        if (!keys) return abandon(keys.error());
        auto insert = db.value()->prepare(
            "INSERT INTO account (singleton, user_id, salt, opslimit, memlimit, verifier, created_unix)"
            " VALUES (1, ?, ?, ?, ?, ?, ?)");
        if (!insert) return abandon(insert.error());
        insert.value()
            .bind(1, user_id)
            .bind(2, salt)
            .bind(3, static_cast<std::int64_t>(parameters.opslimit))
            .bind(4, static_cast<std::int64_t>(parameters.memlimit))
            .bind(5, keys.value().verifier)
            .bind(6, now_unix());
        if (auto status = insert.value().run(); !status) return abandon(status.error());
        // Leaves a single database file behind before the rename.
        if (auto status = db.value()->execute("PRAGMA wal_checkpoint(TRUNCATE)"); !status) {
            return abandon(status.error());
        }
        encryption_key = std::move(keys.value().encryption);
        key_salt = salt;
        key_verifier = keys.value().verifier;
    }
    if (auto status = write_file_atomically(staging / "user_id", user_id); !status) return abandon(status.error());
    ::chmod((staging / "zorvs.db").c_str(), 0600);
    fs::rename(staging, paths.value().directory, error);
    if (error) {
        fs::remove_all(staging, error);
        // Another request created it meanwhile: answer as for a resent creation.
        if (fs::exists(paths.value().directory, error)) return create_account(settings, user_id, password);
        return fail("Cannot create the account directory");
    }
    (void)fsync_directory(root.value());
    auto opened = open_existing(settings, user_id);
    if (!opened) return fail(opened.error());
    opened.value().key = std::move(encryption_key);
    opened.value().key_salt = std::move(key_salt);
    opened.value().key_verifier = std::move(key_verifier);
    return opened;
}

std::vector<std::string> list_user_ids(const Settings& settings) {
    std::vector<std::string> users;
    auto root = users_root(settings);
    if (!root) return users;
    std::error_code error;
    for (fs::directory_iterator it(root.value(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !it->is_directory(error)) continue;
        auto content = read_small_file(it->path() / "user_id", 1024);
        if (!content) continue;
        if (!check_identifier(content.value(), "user_id") || hashed_name("user", content.value()) != name) continue;
        users.push_back(content.value());
    }
    std::sort(users.begin(), users.end());
    return users;
}

}  // namespace zorvs::backend
