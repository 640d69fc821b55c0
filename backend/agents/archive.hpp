// A Zorv's rows and files as one JSON payload, and the password sealing of
// such payloads: shared by the one-Zorv export and the account backups.
//
// Payload values: null, an integer, or {"r"|"t"|"b"|"s": text} for a real (as
// its 17 digits), a text, a blob and an opened sealed value (base64). Opened
// secrets sit in the payload, so every payload is wiped with wipe_payload.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/secret.hpp"
#include "core/settings.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

std::string base64_encode(std::string_view bytes);

// The ids of the accounts on this device, read from their id files.
std::vector<std::string> account_ids(const Settings& settings);
std::optional<std::string> base64_decode(std::string_view text);

// Tables whose rows belong to one Zorv and go with it.
bool carries_zorv(const TableSchema& table);

// The rows of `table`: those of one Zorv, or every row when `zorv_id` is null.
Result<nlohmann::json> export_table(const Session& session, const TableSchema& table, const std::string* zorv_id);
// Writes the rows back, sealed with this session's key. With `zorv_id`, every
// row must be that Zorv's; with `keep_existing`, rows whose key is taken stay as they are.
Result<std::size_t> import_table(const Session& session, const TableSchema& table, const nlohmann::json& entry,
                                 const std::string* zorv_id, bool keep_existing);

Result<std::int64_t> block_count(Database& db, const std::string& zorv_id);

// {"zorv_id", "zorv_name", "block_count", "tables", "files"}; the caller holds
// a transaction so that the tables are of one moment.
Result<nlohmann::json> zorv_payload(const Session& session, const std::string& zorv_id);
// With the caller's transaction open and no row of the Zorv present: its rows
// and then its files. The caller commits, and removes the Zorv's directory
// when the commit fails.
Status place_zorv(const Session& session, const nlohmann::json& tables, const nlohmann::json& files,
                  const std::string& zorv_id);

void wipe_payload(nlohmann::json& payload);

// The stored record text (JSON) of a payload's one "zorvs" row; empty when it has none.
std::string archived_record(const nlohmann::json& zorvs_table);

// `prefix` (a magic and any fixed fields) | salt | opslimit | memlimit | nonce |
// XChaCha20-Poly1305 of the payload with all before it as additional data. The
// key is Argon2id of the password; `mixed_in`, when given, is hashed into it.
Result<std::string> seal_with_password(std::string prefix, std::string_view payload, const SecretString& password,
                                       const SecretString* mixed_in);
Result<SecretString> open_with_password(const std::string& file, std::size_t prefix_size, const SecretString& password,
                                        const SecretString* mixed_in, const std::string& wrong_secret);

}  // namespace zorvs::backend
