// The memory chain's off-site copy: a Zorv's permanent blocks, sealed so that
// only that Zorv's identity key opens them, pinned through Pinata.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/request.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

// The file: "ZORVCHAIN1", a fresh content key sealed to the Zorv's X25519 key
// (its Ed25519 identity key converted), a nonce, then the chain's JSON under
// the content key with the whole header as additional data.
struct SealedChain {
    std::string file;
    std::string encrypted_key;  // base64 of the sealed content key, as the header holds it
    std::string merkle_root;
    std::int64_t chain_length = 0;
};
Result<SealedChain> seal_chain(Session& session, const std::string& zorv_id);

// Opens such a file with the Zorv's identity key (Ed25519, 64 bytes); the chain's JSON.
Result<nlohmann::json> open_sealed_chain(const std::string& file, const SecretString& identity_secret_key);

// sync-to-chain: {success, ipfs_cid, encrypted_key, merkle_root, chain_length, error}.
Result<nlohmann::json> sync_chain_to_ipfs(const Settings& settings, Session& session, const std::string& zorv_id);

}  // namespace zorvs::backend
