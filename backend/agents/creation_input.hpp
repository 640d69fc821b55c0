// The arguments a new Zorv is described by, shared by plain creation and by
// mint preparation (which also names the wallet that pays).
#pragma once

#include <optional>
#include <string>

#include "core/registry.hpp"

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
    // Identifies a resent request: the digest of the whole argument list, which holds no secret.
    std::string fingerprint;
};

Result<CreationInput> read_creation_input(const Request& request, bool with_user_address);

}  // namespace zorvs::backend
