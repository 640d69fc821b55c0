// The wallet replies the native side reads into typed records: NFT
// authentication, wallet scan, public-key lookup and import. The other wallet
// replies go to the page as the backend sent them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/record.hpp"

namespace zorvs::wallet {

using bridge::field;
using bridge::field_or_default;

struct NftAuthResponse {
    bool success = false;
    std::optional<bool> authenticated;
    std::optional<std::string> zorv_id;
    std::optional<std::string> public_key;
    std::optional<std::string> category_id;
    std::optional<bool> nft_verified;
    std::optional<std::string> token;
    std::optional<std::int64_t> token_expires_at;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "NftAuthResponse";
    static constexpr auto fields() {
        using R = NftAuthResponse;
        return std::tuple{field("success", &R::success),
                          field("authenticated", &R::authenticated),
                          field("zorv_id", &R::zorv_id),
                          field("public_key", &R::public_key),
                          field("category_id", &R::category_id),
                          field("nft_verified", &R::nft_verified),
                          field("token", &R::token),
                          field("token_expires_at", &R::token_expires_at),
                          field("error", &R::error)};
    }
};

struct NftAuthStatusResponse {
    bool success = false;
    std::optional<std::string> zorv_id;
    std::optional<bool> registered;
    std::optional<bool> can_authenticate;
    std::optional<bool> has_nft;
    std::optional<std::string> category_id;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "NftAuthStatusResponse";
    static constexpr auto fields() {
        using R = NftAuthStatusResponse;
        return std::tuple{field("success", &R::success),
                          field("zorv_id", &R::zorv_id),
                          field("registered", &R::registered),
                          field("can_authenticate", &R::can_authenticate),
                          field("has_nft", &R::has_nft),
                          field("category_id", &R::category_id),
                          field("error", &R::error)};
    }
};

struct WalletZorvInfo {
    std::string zorv_id;
    std::string zorv_name;
    std::string category_id;
    std::string ipfs_cid;
    std::uint32_t chain_length = 0;
    std::uint64_t sync_timestamp = 0;
    bool already_imported = false;  // missing means false; null is refused

    static constexpr std::string_view record_name = "WalletZorvInfo";
    static constexpr auto fields() {
        using R = WalletZorvInfo;
        return std::tuple{field("zorv_id", &R::zorv_id),
                          field("zorv_name", &R::zorv_name),
                          field("category_id", &R::category_id),
                          field("ipfs_cid", &R::ipfs_cid),
                          field("chain_length", &R::chain_length),
                          field("sync_timestamp", &R::sync_timestamp),
                          field_or_default("already_imported", &R::already_imported)};
    }
};

struct ScanWalletResponse {
    bool success = false;
    std::optional<std::vector<WalletZorvInfo>> zorvs;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ScanWalletResponse";
    static constexpr auto fields() {
        using R = ScanWalletResponse;
        return std::tuple{field("success", &R::success), field("zorvs", &R::zorvs), field("error", &R::error)};
    }
};

struct ResolvePublicKeyResponse {
    bool success = false;
    std::optional<std::string> public_key;
    bool found = false;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ResolvePublicKeyResponse";
    static constexpr auto fields() {
        using R = ResolvePublicKeyResponse;
        return std::tuple{field("success", &R::success), field("public_key", &R::public_key), field("found", &R::found),
                          field("error", &R::error)};
    }
};

struct ImportFromWalletResponse {
    bool success = false;
    std::optional<std::string> zorv_id;
    std::optional<std::string> zorv_name;
    std::optional<std::string> zorv_dir;
    // The account a sign-in import placed the Zorv in, for the sign-in form.
    std::optional<std::string> user_id;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ImportFromWalletResponse";
    static constexpr auto fields() {
        using R = ImportFromWalletResponse;
        return std::tuple{field("success", &R::success),     field("zorv_id", &R::zorv_id),
                          field("zorv_name", &R::zorv_name), field("zorv_dir", &R::zorv_dir),
                          field("user_id", &R::user_id),     field("error", &R::error)};
    }
};

}  // namespace zorvs::wallet
