// Typed replies of the memory chain's commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "bridge/record.hpp"

namespace zorvs::chat {

using bridge::field;

// The off-site copy of a Zorv's memory chain.
struct SyncToChainResponse {
    bool success = false;
    // An optional member keeps a value that was not given apart from one that is empty or zero, so
    // a reply reporting a failure need not invent a CID, key or root.
    std::optional<std::string> ipfs_cid;
    std::optional<std::string> encrypted_key;
    std::optional<std::string> merkle_root;
    // Unsigned, so no negative length fits; an unset value and a length of 0 stay two different
    // answers.
    std::optional<std::uint32_t> chain_length;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "SyncToChainResponse";
    // Pairs each reply key with the member that holds it. A member added to the struct but not
    // here stays out of the list its users see.
    static constexpr auto fields() {
        using R = SyncToChainResponse;
        return std::tuple{field("success", &R::success),
                          field("ipfs_cid", &R::ipfs_cid),
                          field("encrypted_key", &R::encrypted_key),
                          field("merkle_root", &R::merkle_root),
                          field("chain_length", &R::chain_length),
                          field("error", &R::error)};
    }
};

// The user's anchoring and IPFS backup preferences; every field required.
struct BlockPreferencesResponse {
    // Plain types cannot say "absent", unlike the optionals above; these initial values are merely
    // what a fresh object holds.
    bool individual_auto_anchor = false;
    // Signed 32 bits, the same width update_block_preferences reads from the page for this
    // setting.
    std::int32_t individual_anchor_threshold = 0;
    bool group_auto_anchor = false;
    std::int32_t group_anchor_threshold = 0;
    bool auto_sync_ipfs_on_anchor = false;
    bool auto_sync_ipfs_periodic = false;
    std::int32_t auto_sync_ipfs_interval = 0;

    static constexpr std::string_view record_name = "BlockPreferencesResponse";
    // Keys here use underscores, while the page sends the same settings in camel case:
    // individualAutoAnchor goes out, individual_auto_anchor comes back.
    static constexpr auto fields() {
        using R = BlockPreferencesResponse;
        return std::tuple{field("individual_auto_anchor", &R::individual_auto_anchor),
                          field("individual_anchor_threshold", &R::individual_anchor_threshold),
                          field("group_auto_anchor", &R::group_auto_anchor),
                          field("group_anchor_threshold", &R::group_anchor_threshold),
                          field("auto_sync_ipfs_on_anchor", &R::auto_sync_ipfs_on_anchor),
                          field("auto_sync_ipfs_periodic", &R::auto_sync_ipfs_periodic),
                          field("auto_sync_ipfs_interval", &R::auto_sync_ipfs_interval)};
    }
};

}  // namespace zorvs::chat
