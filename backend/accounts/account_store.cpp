/*
 * Creates accounts on disk and lists the ones already there. Creation fills a staging directory
 * with the database, password record and user_id file, renames it to the account's directory, then
 * opens a session and hands it the keys derived on the way. Listing reads back the user_id file
 * that creation wrote and accepts it only under the matching directory name. The staging lock is
 * held from making the staging directory until the rename is settled.
 */
#include "accounts/account_store.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "storage/files.hpp"
#include "storage/staging.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// What creation carries from the new database to the opened session. The salt and verifier equal
// those stored in the account row.
struct NewKeys {
    GuardedKey encryption;
    Blob salt;
    Blob verifier;
};

// The database of a new account, with its password record, in `staging`.
Result<NewKeys> write_new_database(const fs::path& staging, const std::string& user_id, const SecretString& password) {
    auto db = TRY(Database::open(staging / "zorvs.db", true));
    TRY(ensure_schema(*db));
    NewKeys created;
    created.salt = random_salt();
    const KdfParameters parameters = KdfParameters::standard();
    DerivedKeys keys = TRY(derive_keys(password, created.salt, parameters));
    Statement insert = TRY(
        db->prepare("INSERT INTO account (singleton, user_id, salt, opslimit, memlimit, verifier, created_unix)"
                    " VALUES (1, ?, ?, ?, ?, ?, ?)"));
    insert.bind(1, user_id)
        .bind(2, created.salt)
        .bind(3, static_cast<std::int64_t>(parameters.opslimit))
        .bind(4, static_cast<std::int64_t>(parameters.memlimit))
        .bind(5, keys.verifier)
        .bind(6, now_unix());
    TRY(insert.run());
    // Leaves a single database file behind before the rename.
    TRY(db->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    // Moved only now, because the insert above still binds the verifier from keys.
    created.encryption = std::move(keys.encryption);
    created.verifier = std::move(keys.verifier);
    return created;
}

}  // namespace

Result<Session> create_account(const Settings& settings, const std::string& user_id, const SecretString& password) {
    if (password.empty()) return fail("Password must not be empty");
    const UserPaths paths = TRY(user_paths(settings, user_id));
    std::error_code error;
    if (fs::exists(paths.directory, error)) {
        // For an existing directory the password decides: a match returns the unlocked session, a
        // mismatch becomes "User already exists", and other errors, such as damage, reach the
        // caller unchanged.
        auto existing = unlock_account(settings, user_id, &password);
        if (existing) return existing;
        if (existing.error() == kInvalidPassword) return fail("User already exists");
        return existing;
    }

    // Built under a temporary name and renamed into place, so an account
    // directory is either complete or absent.
    const fs::path root = TRY(users_root(settings));
    NewKeys keys;
    bool raced = false;
    {
        StagingLock lock = TRY(StagingLock::acquire_shared(settings));
        const fs::path staging = TRY(make_staging_directory(settings));
        auto abandon = [&](const std::string& message) -> Result<Session> {
            fs::remove_all(staging, error);
            return fail(message);
        };
        auto written = write_new_database(staging, user_id, password);
        if (!written) return abandon(written.error());
        keys = std::move(written).value();
        if (auto status = write_file_atomically(staging / "user_id", user_id); !status) return abandon(status.error());
        ::chmod((staging / "zorvs.db").c_str(), 0600);
        // Renaming onto a directory that has content fails, so the loser of a race cannot
        // overwrite the winner's account.
        fs::rename(staging, paths.directory, error);
        if (error) {
            fs::remove_all(staging, error);
            // Another request created it meanwhile: answer as for a resent creation.
            if (!fs::exists(paths.directory, error)) return fail("Cannot create the account directory");
            raced = true;
        }
    }
    // Runs after the block has released the staging lock. The second pass finds the directory and
    // takes the unlock path above.
    if (raced) return create_account(settings, user_id, password);
    (void)fsync_directory(root);
    Session opened = TRY(open_locked_account(settings, user_id));
    // Reuses the keys from write_new_database, which spares a second password derivation.
    opened.key = std::move(keys.encryption);
    opened.key_salt = std::move(keys.salt);
    opened.key_verifier = std::move(keys.verifier);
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
        // The stored id must hash to the directory's own name, so a copied or renamed account
        // directory is left out.
        if (!check_identifier(content.value(), "user_id") || hashed_name("user", content.value()) != name) continue;
        users.push_back(content.value());
    }
    std::sort(users.begin(), users.end());
    return users;
}

}  // namespace zorvs::backend
