// CashAddr addresses: "prefix:payload" in base32 with a 40-bit BCH checksum.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "chain/bytes.hpp"

namespace zorvs::backend::chain {

enum class AddressType : std::uint8_t {
    p2pkh = 0,
    p2sh = 1,
    p2pkh_with_tokens = 2,
    p2sh_with_tokens = 3,
};

struct CashAddress {
    std::string prefix;     // lower case, e.g. "bitcoincash"
    std::uint8_t type = 0;  // the version byte's type bits; 0-3 are the AddressType values
    Bytes hash;             // 20, 24, 28, 32, 40, 48, 56 or 64 bytes
};

// Accepts one case throughout; an address without a prefix is read with
// `default_prefix`. Fails on a bad character, checksum, padding or size.
Result<CashAddress> decode_cashaddr(const std::string& text, const std::string& default_prefix = "bitcoincash");
std::string encode_cashaddr(const std::string& prefix, std::uint8_t type, const Bytes& hash);

// The locking bytecode an address pays to: P2PKH or P2SH (20 or 32 bytes);
// token-aware addresses lock the same way as their plain forms.
Result<Bytes> locking_bytecode_of(const CashAddress& address);

// Electrum's name for a locking bytecode: its SHA-256 in reverse byte order, as hex.
std::string electrum_scripthash(const Bytes& locking_bytecode);

}  // namespace zorvs::backend::chain
