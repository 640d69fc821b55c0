/*
 * Finds users in the configured legacy directory who have no account here yet, and copies one of
 * them over on request. A migration snapshots the old database into a staging directory, brings
 * the copy to the current schema, adds the agent files and the user_id file, and renames the
 * result into place. No password is asked for, and the failures after staging begins go through
 * one helper that removes the partial copy.
 */
#include "accounts/migration.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/files.hpp"
#include "storage/staging.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// Legacy user directories come from listing the legacy directory; a user id
// from a request is only compared with the names found, never joined to a path.
std::vector<std::pair<std::string, fs::path>> legacy_entries(const fs::path& directory) {
    std::vector<std::pair<std::string, fs::path>> entries;
    std::error_code error;
    // An entry counts only if its name is a valid user id and it is a directory holding a regular
    // zorvs.db file. A directory that cannot be listed yields an empty result, not an error.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!check_identifier(name, "user_id") || !it->is_directory(error)) continue;
        if (!fs::is_regular_file(it->path() / "zorvs.db", error)) continue;
        entries.emplace_back(name, it->path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Compares the directories themselves, not their spelling, so "/data/old" and "/data/old/." match,
// as does a symlink to the same place. A path that does not exist gives false.
bool same_directory(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

}  // namespace

LegacyData find_legacy_data(const Settings& settings) {
    LegacyData legacy;
    if (!settings.legacy_dir) return legacy;
    legacy.directory = *settings.legacy_dir;
    for (const auto& [user_id, path] : legacy_entries(legacy.directory)) {
        // Only a missing account is offered. One that is corrupted or unreadable still occupies
        // the place, and migrate_legacy_user would decline it too.
        if (probe_account(settings, user_id) == AccountState::missing) legacy.users.push_back(user_id);
    }
    return legacy;
}

Result<json> migrate_legacy_user(const Settings& settings, const std::string& old_data_dir,
                                 const std::string& user_id) {
    TRY(check_identifier(user_id, "user_id"));
    if (!settings.legacy_dir) return fail("No legacy data directory is configured");
    // Only the configured directory is read; a request cannot point the
    // migration at other files.
    if (!same_directory(old_data_dir, *settings.legacy_dir)) {
        return fail("Migration source is not the configured legacy data directory");
    }
    // Covers damaged and unreadable accounts as well as intact ones, so a migration does not
    // replace them. A repeated request ends here with success and migrated false.
    if (probe_account(settings, user_id) != AccountState::missing) {
        return json{{"success", true},
                    {"migrated", false},
                    {"user_id", user_id},
                    {"message", "Account already present in the current data directory"}};
    }
    fs::path source;
    for (const auto& [name, path] : legacy_entries(*settings.legacy_dir)) {
        if (name == user_id) source = path;
    }
    if (source.empty()) return fail("User not found in the legacy data directory");

    const UserPaths target = TRY(user_paths(settings, user_id));
    const fs::path root = TRY(users_root(settings));
    // Held until the function returns, so it covers the staging directory's whole life up to the
    // rename.
    const StagingLock lock = TRY(StagingLock::acquire_shared(settings));
    const fs::path staging = TRY(make_staging_directory(settings));
    std::error_code error;
    auto abandon = [&](const std::string& message) -> Result<json> {
        fs::remove_all(staging, error);
        return fail(message);
    };
    {
        auto legacy_db = Database::open(source / "zorvs.db", false);
        if (!legacy_db) return abandon("Legacy data of this user is unreadable");
        // Confirms that the old database holds a usable password record for this user before
        // anything is copied.
        if (auto record = read_password_record(*legacy_db.value(), user_id); !record) {
            return abandon("Legacy data of this user is unreadable");
        }
        // VACUUM INTO writes one consistent copy, whatever journal the old file has.
        auto copy = legacy_db.value()->prepare("VACUUM INTO ?");
        if (!copy) return abandon(copy.error());
        copy.value().bind(1, (staging / "zorvs.db").string());
        if (auto status = copy.value().run(); !status) return abandon(status.error());
    }
    {
        // The schema is updated on the copy, which leaves the legacy file as it was. The block
        // closes this database before its directory is moved.
        auto db = Database::open(staging / "zorvs.db", false);
        if (!db) return abandon(db.error());
        if (auto status = ensure_schema(*db.value()); !status) return abandon(status.error());
        if (auto status = db.value()->execute("PRAGMA wal_checkpoint(TRUNCATE)"); !status) {
            return abandon(status.error());
        }
    }
    ::chmod((staging / "zorvs.db").c_str(), 0600);
    // A user without this directory is migrated all the same.
    if (fs::is_directory(source / "zorvs", error)) {
        fs::copy(source / "zorvs", staging / "zorvs", fs::copy_options::recursive, error);
        // The message is composed before abandon runs, because abandon reuses error for its own
        // removal.
        if (error) return abandon("Cannot copy the legacy agent files: " + error.message());
    }
    // list_user_ids needs this file to recognise the account.
    if (auto status = write_file_atomically(staging / "user_id", user_id); !status) return abandon(status.error());
    fs::rename(staging, target.directory, error);
    if (error) return abandon("Cannot move the migrated account into place");
    (void)fsync_directory(root);
    return json{{"success", true}, {"migrated", true}, {"user_id", user_id}, {"data_dir", target.directory.string()}};
}

}  // namespace zorvs::backend
