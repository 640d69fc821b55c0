/*
 * Issues, exchanges and revokes the tokens that stand for a user and a zorv, in one tokens.db
 * under the data root. The token text goes back to the caller, while the database keeps only its
 * SHA-256 hash, so a lookup hashes what it is given. Users appear under the same hashed name when
 * tokens are issued and revoked, and a refresh carries that name over to the new row.
 */
#include "accounts/register.hpp"
#include "accounts/tokens.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include "accounts/account_store.hpp"
#include "core/registry.hpp"
#include "storage/crypto.hpp"
#include "storage/database.hpp"
#include "storage/files.hpp"

namespace zorvs::backend {

namespace {

// Creates the directory, the file and the table as needed, so the first token requires no separate
// setup.
Result<std::unique_ptr<Database>> open_token_database(const Settings& settings) {
    if (settings.data_root.empty()) return fail("No data directory: neither XDG_DATA_HOME nor HOME is set");
    TRY(ensure_private_directory(settings.data_root));
    const auto path = settings.data_root / "tokens.db";
    auto db = Database::open(path, true);
    if (!db) return db;
    ::chmod(path.c_str(), 0600);
    TRY(
        db.value()->execute("CREATE TABLE IF NOT EXISTS tokens (token_hash TEXT PRIMARY KEY, user_key TEXT NOT NULL,"
                            " zorv_id TEXT NOT NULL, issued_unix INTEGER NOT NULL, expires_unix INTEGER NOT NULL)"));
    return db;
}

// 32 random bytes become 43 unpadded base64 characters, so with the "zt_" prefix a token is 46
// characters long. The URL-safe alphabet avoids "+" and "/".
std::string new_token_text() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char encoded[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(encoded, sizeof encoded, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // sodium_memzero is not optimised away, as a plain memset on a buffer about to go out of scope
    // could be.
    sodium_memzero(bytes, sizeof bytes);
    std::string token = std::string("zt_") + encoded;
    sodium_memzero(encoded, sizeof encoded);
    return token;
}

Status insert_token(Database& db, const std::string& token, const std::string& user_key, const std::string& zorv_id,
                    std::int64_t now, std::int64_t expires) {
    auto insert = TRY(db.prepare(
        "INSERT INTO tokens (token_hash, user_key, zorv_id, issued_unix, expires_unix) VALUES (?, ?, ?, ?, ?)"));
    insert.bind(1, sha256_hex(token)).bind(2, user_key).bind(3, zorv_id).bind(4, now).bind(5, expires);
    return insert.run();
}

// Failures, including those of the database, come back as an ordinary reply with success false.
Result<json> refresh_auth_token(const Context& context, const Request& request) {
    const SecretString* token = request.secret("token");
    if (token == nullptr || token->empty()) return json{{"success", false}, {"error", "No token given"}};
    auto refreshed = refresh_token(context.settings, token->reveal());
    if (!refreshed) return json{{"success", false}, {"error", refreshed.error()}};
    return json{{"success", true},
                {"token", refreshed.value().token},
                {"expires_at", refreshed.value().expires_at},
                {"zorv_id", refreshed.value().zorv_id}};
}

}  // namespace

Result<IssuedToken> issue_token(const Settings& settings, const std::string& user_id, const std::string& zorv_id) {
    auto db = TRY(open_token_database(settings));
    IssuedToken issued{new_token_text(), now_unix() + kTokenLifetimeSeconds, zorv_id};
    if (auto status = insert_token(*db, issued.token, hashed_name("user", user_id), zorv_id, now_unix(),
                                   issued.expires_at);
        !status)
        return fail(status.error());
    return issued;
}

Result<IssuedToken> refresh_token(const Settings& settings, const std::string& token) {
    auto opened = TRY(open_token_database(settings));
    Database& db = *opened;
    Transaction transaction(db);
    // Lookup, removal and insertion share one transaction, so the same token cannot be exchanged
    // twice by requests running side by side.
    TRY(transaction.begin());
    const std::string digest = sha256_hex(token);
    auto select = TRY(db.prepare("SELECT user_key, zorv_id, expires_unix FROM tokens WHERE token_hash = ?"));
    select.bind(1, digest);
    auto row = TRY(select.step());
    // Also the answer for a token that was already exchanged, since its row is gone.
    if (!row) return fail("Invalid token");
    const std::string user_key = select.text(0);
    const std::string zorv_id = select.text(1);
    const std::int64_t expires = select.integer(2);
    const std::int64_t now = now_unix();
    // Removes the presented token and clears out expired ones of other users too. A token that
    // expires at 1000 is still good at 999 and expired at 1000, the same boundary as in the test
    // below.
    auto remove = TRY(db.prepare("DELETE FROM tokens WHERE token_hash = ? OR expires_unix <= ?"));
    remove.bind(1, digest).bind(2, now);
    TRY(remove.run());
    if (expires <= now) {
        (void)transaction.commit();
        return fail("Token expired");
    }
    // The new lifetime counts from now, so time left on the old token is not added.
    IssuedToken issued{new_token_text(), now + kTokenLifetimeSeconds, zorv_id};
    if (auto status = insert_token(db, issued.token, user_key, zorv_id, now, issued.expires_at); !status)
        return fail(status.error());
    TRY(transaction.commit());
    return issued;
}

void revoke_tokens(const Settings& settings, const std::string& user_id, const std::optional<std::string>& zorv_id) {
    std::error_code error;
    // Without this check, opening would create an empty database just to delete nothing from it.
    if (settings.data_root.empty() || !std::filesystem::exists(settings.data_root / "tokens.db", error)) return;
    auto db = open_token_database(settings);
    if (!db) return;
    auto remove = zorv_id ? db.value()->prepare("DELETE FROM tokens WHERE user_key = ? AND zorv_id = ?")
                          : db.value()->prepare("DELETE FROM tokens WHERE user_key = ?");
    if (!remove) return;
    // The user key is the first parameter in both statements; the second exists only when a zorv
    // id narrows the deletion.
    remove.value().bind(1, hashed_name("user", user_id));
    if (zorv_id) remove.value().bind(2, *zorv_id);
    (void)remove.value().run();
}

void register_token_commands(CommandRegistry& registry) { registry.add("refresh-auth-token", refresh_auth_token); }

}  // namespace zorvs::backend
