// What other domains take from the backups: the account's Pinata key and the
// one-Zorv files of an IPFS backup.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/secret.hpp"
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

class CommandRegistry;
// upload-avatar-to-ipfs, registered with the backup commands.
void register_avatar_upload_command(CommandRegistry& registry);

}  // namespace zorvs::backend
