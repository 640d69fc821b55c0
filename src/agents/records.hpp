// The agent record and the reply records of the agent and backup commands.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bridge/record.hpp"
#include "shell/result.hpp"

namespace zorvs::agents {

using bridge::field;
using bridge::field_or_default;

// One agent as the front end sees it everywhere; the native side only filters
// it through this table and changes nothing.
struct Zorv {
    // The members up to favorite_color, and later created_at and status, are plain strings: the
    // record cannot tell a missing value from an empty one there. The other members are optional
    // and can.
    std::string zorv_id;
    std::string name;
    std::string ai_provider;
    std::string ai_model;
    std::string genesis_prompt;
    std::string favorite_color;  // a CSS colour
    // Optional here although read_creation insists on a voiceModel, so code reading a Zorv still
    // has to handle its absence.
    std::optional<std::string> voice_model;
    // Three states: on, off and not stated. Testing the optional itself only asks whether a value
    // is present, so a stored false passes that test; the value has to be dereferenced as well.
    std::optional<bool> tts_enabled;
    std::optional<std::string> creator;
    // Whole seconds, not the milliseconds a JavaScript Date counts: 86400 is the start of 2
    // January 1970. Sixty-four bits also carry it past 4294967295, the last second an unsigned
    // 32-bit count can hold, in February 2106.
    std::optional<std::uint64_t> birth_timestamp;  // seconds since 1970-01-01 UTC
    std::optional<std::string> home_blockchain;
    std::string created_at;
    // Single precision keeps about seven significant decimal digits, so a score should be compared
    // with a tolerance and not for exact equality. The same goes for the other float members
    // below.
    std::optional<float> trust_score;
    // An empty count means the figure was not given, which differs from a count of 0. The counts
    // are unsigned, so subtracting a larger one from a smaller one wraps round: 2 - 3 gives
    // 4294967295.
    std::optional<std::uint32_t> memory_blocks_count;
    std::optional<std::uint32_t> friends_count;
    std::optional<std::uint32_t> total_relationships;
    std::optional<std::string> best_friend;
    // These three counts and total_relationships are independent values. Nothing in the record
    // makes the parts add up to the total, and any of them may be absent while the others are set.
    std::optional<std::uint32_t> close_friends;
    std::optional<std::uint32_t> acquaintances;
    std::optional<std::uint32_t> strangers;
    // The highest and lowest values are separate optionals, so one can be present without the
    // other, and the type does not enforce that the highest is at least the lowest.
    std::optional<float> highest_trust;
    std::optional<float> lowest_trust;
    std::optional<std::uint32_t> total_messages_sent;
    std::optional<std::uint32_t> total_messages_received;
    std::optional<std::uint32_t> total_collaborations;
    // Success and failure are counted separately from total_collaborations. A rate worked out from
    // them has to allow for absent values and for a sum of zero: 3 successes and 1 failure give 3
    // / 4, but 0 and 0 give no rate.
    std::optional<std::uint32_t> successful_joint_tasks;
    std::optional<std::uint32_t> failed_joint_tasks;
    std::optional<float> avg_reliability;
    std::optional<float> avg_honesty;
    std::optional<float> avg_responsiveness;
    std::optional<float> avg_compatibility;
    std::string status;  // "active", "inactive", "busy", or what the backend says
    // From here to bcmr_uri each value is optional on its own, so the presence of one is no proof
    // that the rest are set.
    std::optional<std::string> nft_category_id;
    std::optional<std::string> mint_txid;
    std::optional<std::string> recipient_address;
    std::optional<std::string> public_key;
    std::optional<std::string> genesis_block_hash;
    std::optional<std::string> commitment;
    std::optional<std::string> bcmr_uri;
    // The avatar can be given as an IPFS content id, a URL or a local path, in any combination.
    // The record sets no preference among them, so the reader has to choose.
    std::optional<std::string> avatar_ipfs_cid;
    std::optional<std::string> avatar_url;
    std::optional<std::string> avatar_local_path;
    std::optional<std::string> network;
    std::optional<nlohmann::json> block_breakdown;  // free-form, never holds null
    std::optional<std::string> wallet_address;
    std::optional<std::string> wallet_owner_pubkey;
    std::optional<std::string> wallet_zorv_pubkey;
    std::optional<std::string> wallet_owner_q_address;

    // Belongs to the record type and not to an instance, so generic code can name the record
    // without having an object. Each record below follows the same pattern.
    static constexpr std::string_view record_name = "Zorv";
    // The table that ties JSON keys to members. A new member needs an entry here as well as its
    // declaration, since generic code that walks the table sees only what is listed. Changing a
    // member's type needs no edit here, because the type comes from the member pointer.
    static constexpr auto fields() {
        using R = Zorv;
        // The quoted keys are separate from the C++ names: renaming a member leaves the JSON key
        // alone, while editing the string changes what is exchanged with the backend and the page.
        return std::tuple{
            field("zorv_id", &R::zorv_id),
            field("name", &R::name),
            field("ai_provider", &R::ai_provider),
            field("ai_model", &R::ai_model),
            field("genesis_prompt", &R::genesis_prompt),
            field("favorite_color", &R::favorite_color),
            field("voice_model", &R::voice_model),
            field("tts_enabled", &R::tts_enabled),
            field("creator", &R::creator),
            field("birth_timestamp", &R::birth_timestamp),
            field("home_blockchain", &R::home_blockchain),
            field("created_at", &R::created_at),
            field("trust_score", &R::trust_score),
            field("memory_blocks_count", &R::memory_blocks_count),
            field("friends_count", &R::friends_count),
            field("total_relationships", &R::total_relationships),
            field("best_friend", &R::best_friend),
            field("close_friends", &R::close_friends),
            field("acquaintances", &R::acquaintances),
            field("strangers", &R::strangers),
            field("highest_trust", &R::highest_trust),
            field("lowest_trust", &R::lowest_trust),
            field("total_messages_sent", &R::total_messages_sent),
            field("total_messages_received", &R::total_messages_received),
            field("total_collaborations", &R::total_collaborations),
            field("successful_joint_tasks", &R::successful_joint_tasks),
            field("failed_joint_tasks", &R::failed_joint_tasks),
            field("avg_reliability", &R::avg_reliability),
            field("avg_honesty", &R::avg_honesty),
            field("avg_responsiveness", &R::avg_responsiveness),
            field("avg_compatibility", &R::avg_compatibility),
            field("status", &R::status),
            field("nft_category_id", &R::nft_category_id),
            field("mint_txid", &R::mint_txid),
            field("recipient_address", &R::recipient_address),
            field("public_key", &R::public_key),
            field("genesis_block_hash", &R::genesis_block_hash),
            field("commitment", &R::commitment),
            field("bcmr_uri", &R::bcmr_uri),
            field("avatar_ipfs_cid", &R::avatar_ipfs_cid),
            field("avatar_url", &R::avatar_url),
            field("avatar_local_path", &R::avatar_local_path),
            field("network", &R::network),
            field("block_breakdown", &R::block_breakdown),
            field("wallet_address", &R::wallet_address),
            field("wallet_owner_pubkey", &R::wallet_owner_pubkey),
            field("wallet_zorv_pubkey", &R::wallet_zorv_pubkey),
            field("wallet_owner_q_address", &R::wallet_owner_q_address),
        };
    }
};

// The 48-field record is instantiated once, here, rather than in every command file.
Result<Zorv> read_zorv(const nlohmann::json& value);
// The Result holds either the complete vector or an error, so a caller is never handed part of a
// list. An empty vector is a successful result and means there are no agents.
Result<std::vector<Zorv>> read_zorv_list(const nlohmann::json& value);
// Returns plain text with no error branch, so create_zorv_reply can return it directly once
// reading has succeeded.
std::string write_zorv(const Zorv& zorv);
std::string write_zorv_list(const std::vector<Zorv>& zorvs);

// Both outcomes share one shape: success tells them apart, and the rest is optional so that a
// failure can carry an error without a path or file name. The other records with a success member
// are built the same way.
struct SaveImageResponse {
    // The initialiser matters because a bool without one is indeterminate in a default-initialised
    // object; a record that has not been filled in reads as failed.
    bool success = false;
    std::optional<std::string> zorv_id;
    std::optional<std::string> file_path;
    std::optional<std::string> filename;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "SaveImageResponse";
    static constexpr auto fields() {
        using R = SaveImageResponse;
        return std::tuple{
            field("success", &R::success),   field("zorv_id", &R::zorv_id), field("file_path", &R::file_path),
            field("filename", &R::filename), field("error", &R::error),
        };
    }
};

// Reply of export_zorv. The request names only the Zorv id, so the name and the block count reach
// the page through this record.
struct ExportZorvResponse {
    bool success = false;
    std::optional<std::string> file_path;
    // An absent count is not the same as 0, so a missing figure should not be shown as an empty
    // export.
    std::optional<std::uint32_t> block_count;
    std::optional<std::string> zorv_name;
    std::optional<std::string> zorv_id;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ExportZorvResponse";
    static constexpr auto fields() {
        using R = ExportZorvResponse;
        return std::tuple{
            field("success", &R::success),     field("file_path", &R::file_path), field("block_count", &R::block_count),
            field("zorv_name", &R::zorv_name), field("zorv_id", &R::zorv_id),     field("error", &R::error),
        };
    }
};

// Reply of import_zorv, whose request carries a path and two passwords but no Zorv id; zorv_id is
// how the caller learns which agent was imported.
struct ImportZorvResponse {
    bool success = false;
    std::optional<std::string> zorv_id;
    std::optional<std::string> zorv_name;
    std::optional<std::uint32_t> block_count;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ImportZorvResponse";
    static constexpr auto fields() {
        using R = ImportZorvResponse;
        return std::tuple{
            field("success", &R::success),         field("zorv_id", &R::zorv_id), field("zorv_name", &R::zorv_name),
            field("block_count", &R::block_count), field("error", &R::error),
        };
    }
};

// One entry of the map in TraitsResponse. It has its own field table, so it can be decoded as a
// nested record, and it has to be declared before the map that holds it.
struct TraitDefinitionData {
    std::string name;
    std::string category;
    std::string description;
    std::string icon;
    std::string color;
    std::string polarity;
    bool is_warning = false;  // may be missing (then false), never null

    static constexpr std::string_view record_name = "TraitDefinitionData";
    static constexpr auto fields() {
        using R = TraitDefinitionData;
        // The last entry uses field_or_default and not field, which is what allows is_warning to
        // be left out. Changing it to field would take that allowance away.
        return std::tuple{
            field("name", &R::name),
            field("category", &R::category),
            field("description", &R::description),
            field("icon", &R::icon),
            field("color", &R::color),
            field("polarity", &R::polarity),
            field_or_default("is_warning", &R::is_warning),
        };
    }
};

// The map is keyed by string, so a key occurs once, and each definition carries its own name
// member besides. Nothing in the types makes the key and that name agree.
struct TraitsResponse {
    bool success = false;
    // The front end takes the members in no particular order; they are written sorted.
    std::optional<std::map<std::string, TraitDefinitionData>> traits;
    // Independent of traits: the type allows both, either or neither to be set, so success has to
    // be read first.
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "TraitsResponse";
    static constexpr auto fields() {
        using R = TraitsResponse;
        return std::tuple{
            field("success", &R::success),
            field("traits", &R::traits),
            field("error", &R::error),
        };
    }
};

// Reply of the one-call transfer_zorv. The two-step transfer commands attach no reply record, so
// changing this one does not affect them.
struct TransferZorvResponse {
    bool success = false;
    std::optional<std::string> transfer_txid;
    std::optional<std::string> recipient_address;
    std::optional<std::string> ipfs_cid;
    // Absent, false and true are three different answers, and absence must not be read as proof
    // that the local copy still exists or that it is gone.
    std::optional<bool> local_deleted;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "TransferZorvResponse";
    static constexpr auto fields() {
        using R = TransferZorvResponse;
        return std::tuple{
            field("success", &R::success),
            field("transfer_txid", &R::transfer_txid),
            field("recipient_address", &R::recipient_address),
            field("ipfs_cid", &R::ipfs_cid),
            field("local_deleted", &R::local_deleted),
            field("error", &R::error),
        };
    }
};

// The content id and the gateway URL are held separately, so a caller can keep the id without
// depending on one gateway's address.
struct UploadAvatarToIpfsResponse {
    bool success = false;
    std::optional<std::string> zorv_id;
    std::optional<std::string> zorv_name;
    std::optional<std::string> avatar_ipfs_cid;
    std::optional<std::string> ipfs_gateway_url;
    std::optional<std::string> message;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "UploadAvatarToIpfsResponse";
    static constexpr auto fields() {
        using R = UploadAvatarToIpfsResponse;
        return std::tuple{
            field("success", &R::success),
            field("zorv_id", &R::zorv_id),
            field("zorv_name", &R::zorv_name),
            field("avatar_ipfs_cid", &R::avatar_ipfs_cid),
            field("ipfs_gateway_url", &R::ipfs_gateway_url),
            field("message", &R::message),
            field("error", &R::error),
        };
    }
};

// Shared by the file import and the IPFS import, which differ only in the prefix of their parse
// errors. A change to this table therefore alters both commands.
struct ImportAccountBackupResponse {
    bool success = false;
    std::optional<std::uint32_t> imported_count;
    // Kept apart from imported_count so that a partial import can be reported: 5 agents in a
    // backup might come back as 3 imported and 2 skipped.
    std::optional<std::uint32_t> skipped_count;
    std::optional<std::string> user_id;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ImportAccountBackupResponse";
    static constexpr auto fields() {
        using R = ImportAccountBackupResponse;
        return std::tuple{
            field("success", &R::success),
            field("imported_count", &R::imported_count),
            field("skipped_count", &R::skipped_count),
            field("user_id", &R::user_id),
            field("error", &R::error),
        };
    }
};

// Serves reset_zorv as well as delete_zorv. Only the delete request can carry a sweep address, so
// code handling either reply has to accept an absent swept_sats.
struct DeleteResponse {
    bool success = false;
    std::optional<std::string> zorv_id;
    // Signed and 64 bits wide, unlike the 32-bit counts elsewhere, so an amount above 4294967295
    // still fits.
    std::optional<std::int64_t> swept_sats;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "DeleteResponse";
    static constexpr auto fields() {
        using R = DeleteResponse;
        return std::tuple{
            field("success", &R::success),
            field("zorv_id", &R::zorv_id),
            field("swept_sats", &R::swept_sats),
            field("error", &R::error),
        };
    }
};

// The count and the directory list are separate optionals; a reader should not index the list
// using deleted_count, since the type does not tie it to the list's length.
struct CleanupIncompleteZorvsResponse {
    bool success = false;
    std::optional<std::int64_t> deleted_count;
    std::optional<std::vector<std::string>> deleted_dirs;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "CleanupIncompleteZorvsResponse";
    static constexpr auto fields() {
        using R = CleanupIncompleteZorvsResponse;
        return std::tuple{
            field("success", &R::success),
            field("deleted_count", &R::deleted_count),
            field("deleted_dirs", &R::deleted_dirs),
            field("error", &R::error),
        };
    }
};

// Attached to the file export only. The IPFS export and the sync command are registered without a
// reply record, so they do not pass through this table.
struct ExportAccountBackupResponse {
    bool success = false;
    std::optional<std::string> file_path;
    std::optional<std::uint32_t> zorv_count;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ExportAccountBackupResponse";
    static constexpr auto fields() {
        using R = ExportAccountBackupResponse;
        return std::tuple{
            field("success", &R::success),
            field("file_path", &R::file_path),
            field("zorv_count", &R::zorv_count),
            field("error", &R::error),
        };
    }
};

// The first half of a minted creation: the pending creation and the unsigned
// mint transaction the user's wallet signs (carried as text, never parsed here).
struct PrepareZorvMintResponse {
    // Unlike the other reply records, this one has no success flag, no error and no optional
    // member. It can only describe a prepared mint; prepare_zorv_mint reports failure through its
    // Result instead.
    std::string pending_id;
    std::string zorv_id;
    std::string wc_transaction;
    std::string category_id;
    std::string commitment;

    static constexpr std::string_view record_name = "PrepareZorvMintResponse";
    static constexpr auto fields() {
        using R = PrepareZorvMintResponse;
        return std::tuple{
            field("pending_id", &R::pending_id),         field("zorv_id", &R::zorv_id),
            field("wc_transaction", &R::wc_transaction), field("category_id", &R::category_id),
            field("commitment", &R::commitment),
        };
    }
};

}  // namespace zorvs::agents
