// What other domains take from the backups: the account's Pinata key and the
// one-Zorv files of an IPFS backup.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/secret.hpp"
#include "core/settings.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

inline constexpr const char* kNoPinataKey = "No Pinata API key is saved: add it in Settings → API Keys";

// The stored "pinata_jwt" (or "pinata") key, opened with the session's key.
Result<SecretString> pinata_token(const Session& session);

// True when the bytes are one Zorv's file of an IPFS backup.
bool is_zorv_backup(const std::string& file);
// Opens such a file: its payload ({"zorv_id", "tables", "files", ...}), which
// the caller wipes with wipe_payload.
Result<nlohmann::json> open_zorv_backup(const std::string& file, const SecretString& password,
                                        const SecretString* wallet_sig);

// A minted Zorv's locator, pinned when it is minted and named by its mint
// transaction: sealed with the master password, it names the account and the
// Pinata key whose pins hold the Zorv's backups, so a computer that has only
// the wallet and the password can find them.
struct ZorvLocator {
    std::string user_id;
    std::string zorv_id;
    SecretString pinata_token;
};
Result<std::string> pin_zorv_locator(const Settings& settings, const SecretString& token, const std::string& user_id,
                                     const std::string& zorv_id, const SecretString& password);
bool is_zorv_locator(const std::string& file);
Result<ZorvLocator> open_zorv_locator(const std::string& file, const SecretString& password);

// The account a sign-in restore goes into: the backup's own, made when this
// device has none by that name, else opened with the master password.
Result<Session> open_restore_account(const Settings& settings, const std::string& backup_user,
                                     const SecretString& master_password);

class CommandRegistry;
// upload-avatar-to-ipfs, registered with the backup commands.
void register_avatar_upload_command(CommandRegistry& registry);

}  // namespace zorvs::backend
