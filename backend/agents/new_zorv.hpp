// What plain creation and mint preparation share in making a new Zorv: the
// arguments that describe it, its identity and genesis block, its avatar, its
// record and its rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "storage/clock.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"
#include "core/registry.hpp"
#include "core/secret.hpp"
#include "storage/database.hpp"

namespace zorvs::backend {

struct CreationInput {
    std::string user_id;
    std::string name;
    std::string genesis_prompt;
    std::string ai_provider;
    std::string ai_model;
    std::string voice_model;
    std::string owner_pubkey;
    std::string user_address;  // only read with `with_user_address`
    bool encrypt_genesis = false;
    std::string favorite_color;
    std::optional<std::string> avatar_file;
    bool generate_avatar = false;
    std::optional<std::string> avatar_style;
};

// Mint preparation also names the wallet that pays (`--user-address`).
Result<CreationInput> read_creation_input(const Request& request, bool with_user_address);

// A digest of the request key and the argument list, keyed by the account: the arguments may
// hold the prompt that is sealed at rest, and this digest is stored in the clear.
Result<std::string> creation_fingerprint(const Session& session, const Request& request);

struct ZorvGenesis {
    std::string zorv_id;
    std::int64_t birth = 0;
    std::string public_key_hex;
    SecretBytes secret_key;
    std::optional<Blob> genesis_sealed;
    std::string previous_hash;
    std::string genesis_hash;
};

// A fresh id and signing identity, and the first block of the memory chain,
// which commits to the identity and to the prompt (to the sealed prompt, not
// its text, when the prompt is encrypted).
ZorvGenesis make_genesis(const Session& session, const CreationInput& in);

// The avatar file placed in the Zorv's directory, copied or generated; none when neither was asked for.
Result<std::optional<std::string>> place_avatar(const CreationInput& in, const std::string& zorv_id,
                                                const std::filesystem::path& directory);

// The stored record's fields common to every new Zorv, with `status`.
json new_zorv_record(const CreationInput& in, const ZorvGenesis& genesis, const std::string& status,
                     const std::optional<std::string>& avatar);

// The Zorv's row in `state`, its sealed identity key and its genesis block,
// written inside the caller's transaction.
Status store_new_zorv(const Session& session, const ZorvGenesis& genesis, const std::string& state,
                      const std::string& fingerprint, const json& record);

// Domains above this one keep rows of their own for every new Zorv (the
// owner's relationship, say). They register at start-up; each hook runs inside
// the creation's transaction, so a failing hook undoes the creation.
using ZorvCreatedHook = std::function<Status(const Session& session, const json& record)>;
void add_zorv_created_hook(ZorvCreatedHook hook);

}  // namespace zorvs::backend
