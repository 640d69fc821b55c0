// Keys from a seed phrase: the BIP39 English list with its checksum, the
// BIP39 seed, and BIP32 derivation of private keys along a path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chain/keys.hpp"

namespace zorvs::backend::chain {

// The Bitcoin Cash account path wallets use: m/44'/145'/0'/0/0.
inline const std::vector<std::uint32_t> kBchFirstReceivePath = {44 | 0x80000000u, 145 | 0x80000000u, 0 | 0x80000000u, 0,
                                                                0};

// Checks the words (12 to 24, a multiple of 3, each in the English list) and
// the checksum; words may be separated by any white space and in any case.
// The error texts never quote the phrase.
Result<SecretString> normalized_mnemonic(const std::string& phrase);

// The 64-byte BIP39 seed of a checked phrase, with an empty passphrase.
SecretBytes mnemonic_seed(const SecretString& normalized);

// The private key at `path` below the seed's master key.
Result<PrivateKey> derive_private_key(const SecretBytes& seed, const std::vector<std::uint32_t>& path);

// The same, from a phrase, at m/44'/145'/0'/0/0.
Result<PrivateKey> key_from_mnemonic(const std::string& phrase);

}  // namespace zorvs::backend::chain
