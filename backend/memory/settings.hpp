// The two user-wide memory settings records: block preferences (anchoring and
// IPFS backups) and the memory configuration (recall). Not secret; stored in
// the account's database.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/request.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace zorvs::backend {

struct BlockPreferences {
    bool individual_auto_anchor = true;
    std::int32_t individual_anchor_threshold = 10;
    bool group_auto_anchor = true;
    std::int32_t group_anchor_threshold = 5;
    bool auto_sync_ipfs_on_anchor = true;
    bool auto_sync_ipfs_periodic = true;
    std::int32_t auto_sync_ipfs_interval = 15;  // minutes

    nlohmann::json to_json() const;
};

struct MemoryConfig {
    double recall_threshold = 15;  // the least relevance recalled, 0 to 100
    std::int64_t max_recalls = 5;
    double decay_rate = 0.1;  // per day
    double semantic_weight = 0.4;
    double keyword_weight = 0.3;
    double temporal_weight = 0.15;
    // Weighs a block's importance: what it records of relationships, or else what its type is worth.
    double relationship_weight = 0.1;

    nlohmann::json to_json() const;
    // Keys it does not know are refused, as are values of the wrong type or out of range.
    static Result<MemoryConfig> from_json(const nlohmann::json& value, const MemoryConfig& base);
};

Result<BlockPreferences> load_block_preferences(Database& db);
Status store_block_preferences(Database& db, const BlockPreferences& preferences);
Result<MemoryConfig> load_memory_config(Database& db);
Status store_memory_config(Database& db, const MemoryConfig& config);

}  // namespace zorvs::backend
