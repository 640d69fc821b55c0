// A Zorv record's keys in their fixed order; the front end relies on it.
#pragma once

#include <string>
#include <vector>

namespace zorvs::test {

// Names the keys of a record in sequence, as data for tests to compare against. Vectors are equal
// only when both content and position match, so a key added, dropped or moved in a record has to
// be mirrored here. A default nlohmann::json object sorts its keys, so the order has to be taken
// from the text or from an ordered_json.
inline const std::vector<std::string> kZorvRecordKeys = {
    "zorv_id",
    "name",
    "ai_provider",
    "ai_model",
    "genesis_prompt",
    "favorite_color",
    "voice_model",
    "tts_enabled",
    "creator",
    "birth_timestamp",
    "home_blockchain",
    "created_at",
    "trust_score",
    "memory_blocks_count",
    "friends_count",
    "total_relationships",
    "best_friend",
    "close_friends",
    "acquaintances",
    "strangers",
    "highest_trust",
    "lowest_trust",
    "total_messages_sent",
    "total_messages_received",
    "total_collaborations",
    "successful_joint_tasks",
    "failed_joint_tasks",
    "avg_reliability",
    "avg_honesty",
    "avg_responsiveness",
    "avg_compatibility",
    "status",
    "nft_category_id",
    "mint_txid",
    "recipient_address",
    "public_key",
    "genesis_block_hash",
    "commitment",
    "bcmr_uri",
    "avatar_ipfs_cid",
    "avatar_url",
    "avatar_local_path",
    "network",
    "block_breakdown",
    "wallet_address",
    "wallet_owner_pubkey",
    "wallet_zorv_pubkey",
    "wallet_owner_q_address",
};

}  // namespace zorvs::test
