// The signed-in account every domain works on: where a user's data lives, how
// it is opened, and the key that unlocks its sealed values.
//
// Accounts live in one directory per user under <data root>/users/, named by a
// hash of the user id, holding the user's SQLite database and a small file
// with the id itself (so the roster of users can be listed and a damaged
// database can still be recognised as an account).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "core/secret.hpp"
#include "core/settings.hpp"
#include "storage/crypto.hpp"
#include "storage/database.hpp"
#include "storage/guarded_key.hpp"

namespace zorvs::backend {

inline constexpr const char* kUserNotFound = "User not found";
inline constexpr const char* kInvalidPassword = "Invalid password";
inline constexpr const char* kAccountCorrupted = "ACCOUNT_CORRUPTED";

struct UserPaths {
    std::filesystem::path directory;
    std::filesystem::path database;
    std::filesystem::path id_file;
};

Result<std::filesystem::path> users_root(const Settings& settings);
Status ensure_users_root(const Settings& settings);
Result<UserPaths> user_paths(const Settings& settings, const std::string& user_id);

// `corrupted` is damage that no retry mends (the database is no database or a
// malformed one, its tables or password record are missing, the id file is
// missing or names another user): only then may the account go without its
// password. `unreadable` is a condition that may pass (a lock held elsewhere,
// an I/O or permission error); `reason`, when given, receives the error text
// of either.
enum class AccountState { missing, corrupted, unreadable, present };
AccountState probe_account(const Settings& settings, const std::string& user_id, std::string* reason = nullptr);

// An unlocked account: its database and the key of its stored secrets.
struct Session {
    std::string user_id;
    UserPaths paths;
    std::unique_ptr<Database> db;
    GuardedKey key;
    // The stored password record the key was derived from, for confirm_session_key.
    Blob key_salt;
    Blob key_verifier;
};

bool is_corruption_error(const std::string& error);

// Errors: kUserNotFound, kInvalidPassword, a text beginning with
// kAccountCorrupted, or another text when the account cannot be read now.
Result<Session> unlock_account(const Settings& settings, const std::string& user_id, const SecretString* password);

// Every writer of a value sealed with `session.key` calls this inside its write
// transaction, before the write: a password change may have committed since
// the session was unlocked, and a value sealed under the replaced key could
// never be opened again. Fails with kInvalidPassword then, as the old password
// now would.
Status confirm_session_key(const Session& session);

// The database of an existing account without its key, for data that is not secret.
Result<std::unique_ptr<Database>> open_account_database(const Settings& settings, const std::string& user_id);

// The opened account without its key (the password not yet checked).
Result<Session> open_locked_account(const Settings& settings, const std::string& user_id);

struct PasswordRecord {
    Blob salt;
    KdfParameters parameters{};
    Blob verifier;
};
Result<PasswordRecord> read_password_record(Database& db, const std::string& user_id);

}  // namespace zorvs::backend
