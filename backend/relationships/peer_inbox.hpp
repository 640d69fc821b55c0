// The peer inbox shared by the accounts of this machine: a directory of the
// local Zorvs by commitment, and the introductions between them. It lives
// beside the accounts, not inside any of them, so delivering an introduction
// never opens another account's database, let alone its sealed data; the
// receiving account reads what waits for it on its next query.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/settings.hpp"
#include "storage/database.hpp"
#include "storage/session.hpp"

namespace zorvs::backend::relationships {

struct LocalZorv {
    std::string commitment;
    std::string user_id;
    std::string zorv_id;
    std::string name;
    std::string public_key;  // hex Ed25519 key the Zorv signs with; empty when not yet known
};

// The commitment that names a Zorv: the token's once minted, else the genesis
// block's hash, which minting makes the token's commitment.
std::string commitment_of(const nlohmann::json& record);

// At the ZORVS_BACKEND_PEER_DIRECTORY setting, else <data root>/peers.
Result<std::unique_ptr<Database>> open_peer_inbox(const Settings& settings);

// An entry is only ever rewritten by the account and Zorv that made it.
Status publish_zorv(Database& inbox, const LocalZorv& zorv);
Status publish_account_zorvs(const Settings& settings, const Session& session);
Result<std::optional<LocalZorv>> find_local_zorv(Database& inbox, const std::string& commitment);
Result<std::vector<LocalZorv>> directory(Database& inbox);

}  // namespace zorvs::backend::relationships
