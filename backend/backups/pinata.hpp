// The Pinata pinning API and an IPFS gateway, at the addresses of the
// settings: pin a file, list the pins, fetch a pinned file by CID. The token
// travels only in the Authorization header and is never logged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/secret.hpp"
#include "core/settings.hpp"

namespace zorvs::backend::pinata {

// The metadata key that marks what this program pinned, and its values.
inline constexpr const char* kKindKey = "zorvs_backup";
inline constexpr const char* kAccountKind = "account";
inline constexpr const char* kZorvKind = "zorv";
inline constexpr const char* kLocatorKind = "locator";

// A CID as IPFS writes it (base58btc or base32): letters and digits only, so
// it can never change the path it is put into.
bool valid_cid(const std::string& cid);

// Pins `bytes` as a file named `name`, tagged with `kind`; returns its CID.
Result<std::string> pin_file(const Settings& settings, const SecretString& token, const std::string& name,
                             std::string_view bytes, const std::string& kind);

// Unpins `cid` from this Pinata account; an unknown pin is no failure.
Status unpin(const Settings& settings, const SecretString& token, const std::string& cid);

struct Pin {
    std::string cid;
    std::string name;
    std::string date;  // as the service wrote it (ISO 8601)
    std::int64_t size_bytes = 0;
    std::string kind;  // the kKindKey value, empty for pins of others
};
Result<std::vector<Pin>> list_pins(const Settings& settings, const SecretString& token);

// The pinned file's bytes from the gateway, at most `limit` of them, once
// checked against `cid`: a body that is not the content it names is refused.
Result<std::string> fetch(const Settings& settings, const std::string& cid, std::size_t limit);

}  // namespace zorvs::backend::pinata
