// Handing a Zorv's data to its new owner: one file sealed to the recipient's
// public key, pinned on IPFS, and named by an OP_RETURN output of the
// transaction that moves the Zorv's token.
//
// File: "ZORVXFR1" | ephemeral public key (33) | recipient public key (33) |
// nonce (24) | XChaCha20-Poly1305 of the payload, everything before it as
// additional data. The key is BLAKE2b-256 of the ECDH secret of the ephemeral
// key and the recipient's, then both public keys, so only the holder of the
// recipient's private key opens it.
//
// OP_RETURN: "ZRV1" | CID (text) | Zorv id (text) | memory blocks (4 bytes,
// little endian) | name (UTF-8, shortened to fit), each as one push.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chain/keys.hpp"
#include "chain/transaction.hpp"
#include "core/result.hpp"
#include "core/secret.hpp"

namespace zorvs::backend::wallet {

// The pin's kind in the pinning service's metadata.
inline constexpr const char* kHandoverPinKind = "transfer";
// The payload's format name inside the sealed file.
inline constexpr const char* kHandoverFormat = "zorvs-zorv-transfer";
inline constexpr int kHandoverVersion = 1;

Result<std::string> seal_to_key(std::string_view payload, const chain::Bytes& recipient_pubkey);
bool is_handover(const std::string& file);
// Fails with a text that says so when the file was sealed to another key.
Result<SecretString> open_with_key(const std::string& file, const chain::PrivateKey& key);

struct HandoverPointer {
    std::string cid;
    std::string zorv_id;
    std::uint32_t chain_length = 0;
    std::string zorv_name;
};

// Fails when the CID and the id leave no room within the output's limit.
Result<chain::Bytes> pointer_locking_bytecode(const HandoverPointer& pointer);
std::optional<HandoverPointer> read_pointer(const chain::Bytes& locking_bytecode);
// The pointer of a transaction that moved a token of `category` (hex), if it has one.
std::optional<HandoverPointer> pointer_of(const chain::Transaction& transaction, const std::string& category);

}  // namespace zorvs::backend::wallet
