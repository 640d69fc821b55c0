// Accounts: first run, creation, sign-in, deletion and the password change.
#include <filesystem>
#include <memory>

#include "accounts/register.hpp"
#include "accounts/account_store.hpp"
#include "accounts/migration.hpp"
#include "accounts/sign_in_marker.hpp"
#include "accounts/tokens.hpp"
#include "core/args.hpp"
#include "core/registry.hpp"
#include "storage/files.hpp"
#include "storage/session_proof.hpp"
#include "storage/staging.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// The first run is judged by list_user_ids, so a directory without a valid user_id file does not
// count as a user. The legacy fields are added only when there is someone to migrate; otherwise
// both keys are absent from the reply.
Result<json> check_first_run(const Context& context, const Request&) {
    std::vector<std::string> users = list_user_ids(context.settings);
    json reply = {{"is_first_run", users.empty()}, {"users", users}};
    LegacyData legacy = find_legacy_data(context.settings);
    if (!legacy.users.empty()) {
        reply["legacy_data_dir"] = legacy.directory.string();
        reply["legacy_users"] = legacy.users;
    }
    return reply;
}

Result<json> create_user_account(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string& user_id = args.positional(0);
    const SecretString* password = request.secret("password");
    if (password == nullptr) return fail("Password must not be empty");
    const Session session = TRY(create_account(context.settings, user_id, *password));
    // The account exists by now even if this write fails. Sending the same request again then
    // takes the existing-account path in create_account and retries the marker.
    TRY(write_sign_in_marker(context.settings, user_id));
    return json{{"success", true},
                {"user_id", user_id},
                {"data_dir", session.paths.directory.string()},
                {"error", nullptr},
                {"session_proof", issue_session_proof(user_id)}};
}

// Holds the one warm-up function that set_sign_in_warm_up assigns and authenticate runs. Until it
// is set it is empty and tests as false, which skips the warm-up.
std::function<void(Session&)>& sign_in_warm_up() {
    static std::function<void(Session&)> warm_up;
    return warm_up;
}

Result<json> authenticate(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string& user_id = args.positional(0);
    auto session = unlock_account(context.settings, user_id, request.secret("password"));
    if (!session) {
        // A damaged account is an answer the sign-in screen acts on (it offers
        // a reset), not a failure of the request.
        if (is_corruption_error(session.error())) {
            return json{{"success", false}, {"user_id", user_id}, {"data_dir", nullptr}, {"error", session.error()}};
        }
        return fail(session.error());
    }
    TRY(write_sign_in_marker(context.settings, user_id));
    // Built before the warm-up below, which moves the session away and with it the path read here.
    json reply = {{"success", true},
                  {"user_id", user_id},
                  {"data_dir", session.value().paths.directory.string()},
                  {"error", nullptr},
                  {"session_proof", issue_session_proof(user_id)}};
    if (sign_in_warm_up()) {
        // Not awaited by the account's next requests: the warm-up only fills caches.
        request.after_reply(std::string(), [kept = std::make_shared<Session>(std::move(session).value())] {
            sign_in_warm_up()(*kept);
        });
    }
    return reply;
}

// Replies with success and does no work; the function held by sign_in_warm_up is run by
// authenticate instead.
Result<json> warm_up(const Context&, const Request&) { return json{{"success", true}}; }

// Sign-out and lock on the native side: only the running sign-in may end itself.
Result<json> end_session(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    if (!end_running_session(context.settings, request, args.positional(0))) return fail(kSignInAgain);
    return json{{"success", true}};
}

// What the probe finds decides how much proof is needed. A missing account counts as success with
// deleted false, so repeating a delete does no harm. A corrupted one goes without a password, an
// unreadable one is refused, and an intact one must first unlock.
Result<json> delete_user_account(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string& user_id = args.positional(0);
    const UserPaths paths = TRY(user_paths(context.settings, user_id));
    std::string reason;
    switch (probe_account(context.settings, user_id, &reason)) {
        case AccountState::missing:
            return json{{"success", true}, {"deleted", false}, {"message", "No account to delete"}};
        case AccountState::corrupted: break;
        case AccountState::unreadable:
            // Perhaps intact behind a passing lock or I/O error, and its
            // password cannot be checked now either: it stays.
            return fail(reason);
        case AccountState::present: {
            // An intact account goes only with its master password.
            const SecretString* password = request.secret("password");
            if (password == nullptr || password->empty()) {
                return fail("Deleting an intact account needs its master password");
            }
            // Only the outcome matters: a wrong password returns its error here, before anything
            // is removed.
            TRY(unlock_account(context.settings, user_id, password));
            break;
        }
    }
    {
        // Set aside under a temporary name first; the start-up sweep must not race the removal.
        const StagingLock lock = TRY(StagingLock::acquire_shared(context.settings));
        TRY(remove_directory_tree(paths.directory));
    }
    // The tokens sit in a database shared by all users, outside the account's directory, so
    // removing the directory does not remove them. revoke_tokens returns nothing, so the reply
    // does not depend on it.
    revoke_tokens(context.settings, user_id);
    return json{{"success", true}, {"deleted", true}, {"user_id", user_id}};
}

// Checks the old password against the stored record, reseals the data under a key from the new one
// and replaces the record, all in one transaction. The returns before the commit leave the old
// password in force.
Result<json> change_master_password(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string& user_id = args.positional(0);
    const SecretString* old_password = request.secret("old_password");
    // The current password may come under either name; "old_password" wins when both are given.
    if (old_password == nullptr) old_password = request.secret("password");
    const SecretString* new_password = request.secret("new_password");
    if (new_password == nullptr || new_password->empty()) return fail("New password must not be empty");
    if (old_password == nullptr || old_password->empty()) return fail(kInvalidPassword);

    // Opened without unlocking, because the old key has to be derived from the record read inside
    // the transaction, not from an earlier read.
    const Session session = TRY(open_locked_account(context.settings, user_id));
    Database& db = *session.db;
    TRY(ensure_schema(db));

    // The write lock is taken before the check so two changes cannot both
    // re-encrypt from the same old key.
    Transaction transaction(db);
    TRY(transaction.begin());
    const PasswordRecord current = TRY(read_password_record(db, user_id));
    const DerivedKeys old_keys = TRY(derive_keys(*old_password, current.salt, current.parameters));
    if (!verifier_matches(current.verifier, old_keys.verifier)) {
        // A resent change finds the new password already in place.
        auto new_keys = derive_keys(*new_password, current.salt, current.parameters);
        if (new_keys && verifier_matches(current.verifier, new_keys.value().verifier)) {
            return json{{"success", true}, {"re_encrypted_count", 0}, {"message", "Master password already changed"}};
        }
        return fail(kInvalidPassword);
    }
    // The new record gets its own salt and the current standard parameters, so an account made
    // with other settings moves to the standard ones here.
    const Blob salt = random_salt();
    const KdfParameters parameters = KdfParameters::standard();
    const DerivedKeys new_keys = TRY(derive_keys(*new_password, salt, parameters));
    // The resealed values and the new salt and verifier must be committed together. With only one
    // of the two stored, the password would yield a key that does not open the data.
    const int count = TRY(reseal_all(db, old_keys.encryption, new_keys.encryption));
    Statement update = TRY(
        db.prepare("UPDATE account SET salt = ?, opslimit = ?, memlimit = ?, verifier = ?, password_changed_unix = ?"
                   " WHERE singleton = 1"));
    update.bind(1, salt)
        .bind(2, static_cast<std::int64_t>(parameters.opslimit))
        .bind(3, static_cast<std::int64_t>(parameters.memlimit))
        .bind(4, new_keys.verifier)
        .bind(5, now_unix());
    TRY(update.run());
    TRY(transaction.commit());
    return json{{"success", true}, {"re_encrypted_count", count}, {"message", "Master password changed"}};
}

Result<json> migrate_user_data(const Context& context, const Request& request) {
    // The legacy directory comes first and the user id second, the reverse of what the other
    // commands' leading user id might suggest.
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    return migrate_legacy_user(context.settings, args.positional(0), args.positional(1));
}

}  // namespace

// Replaces the function that authenticate consults; passing an empty one turns the warm-up off.
void set_sign_in_warm_up(std::function<void(Session& session)> warm_up) { sign_in_warm_up() = std::move(warm_up); }

void register_account_commands(CommandRegistry& registry) {
    registry.add("check-first-run", check_first_run);
    registry.add("create-user-account", create_user_account);
    registry.add("authenticate", authenticate);
    registry.add("warm-up", warm_up);
    registry.add("end-session", end_session);
    registry.add("delete-user-account", delete_user_account);
    registry.add("change-master-password", change_master_password);
    registry.add("migrate-user-data", migrate_user_data);
}

}  // namespace zorvs::backend
