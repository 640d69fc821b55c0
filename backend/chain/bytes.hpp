// Byte strings of Bitcoin Cash data: scripts, hashes, serialised transactions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvs::backend::chain {

using Bytes = std::vector<std::uint8_t>;

std::string hex_of(const Bytes& bytes);
// Nothing for an odd length or a character that is not a hex digit.
std::optional<Bytes> bytes_from_hex(std::string_view hex);

Bytes reversed(Bytes bytes);

// SHA-256, SHA-256 twice, and HASH160 (RIPEMD-160 of SHA-256).
Bytes sha256(const Bytes& data);
Bytes double_sha256(const Bytes& data);
Bytes ripemd160(const Bytes& data);
Bytes hash160(const Bytes& data);

}  // namespace zorvs::backend::chain
