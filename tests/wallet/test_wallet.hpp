// The test's side of the wallet: a fake wallet connection that signs a sign
// request with the owner's key, and a checker that decodes a broadcast
// transaction and verifies each input's signatures with libsecp256k1 over a
// signature digest computed here, independently of the backend's.
#pragma once

#include <secp256k1.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chain/bytes.hpp"
#include "chain/cashaddr.hpp"
#include "chain/keys.hpp"
#include "chain/transaction.hpp"

namespace zorvs::wallet::test {

namespace chain = backend::chain;
using chain::Bytes;
using nlohmann::json;

// "<Uint8Array: 0x…>" and "<bigint: …n>", the wallet-connection forms.
inline Bytes bytes_of(const json& text) {
    // The prefix is 15 characters long and the closing ">" takes one more, so "<Uint8Array: 0x51>"
    // with its 18 characters leaves the 2 hex digits "51". The form itself is not checked, so the
    // caller must pass a field that holds bytes.
    const std::string s = text.get<std::string>();
    const std::string prefix = "<Uint8Array: 0x";
    return chain::bytes_from_hex(s.substr(prefix.size(), s.size() - prefix.size() - 1)).value();
}
// Cuts the 9 characters of "<bigint: " and the 2 of "n>": "<bigint: 1000n>" is 15 long, so the 4
// characters from place 9 give 1000. std::stoull throws when no number stands there, which fails
// the test.
inline std::uint64_t bigint_of(const json& text) {
    const std::string s = text.get<std::string>();
    return std::stoull(s.substr(9, s.size() - 11));
}

// An output without a token gives an empty optional, and a token without "nft" keeps its amount
// alone. A capability other than "minting" or "mutable" reads as none.
inline std::optional<chain::TokenData> token_of(const json& output) {
    if (!output.contains("token")) return std::nullopt;
    chain::TokenData token;
    token.category = bytes_of(output["token"]["category"]);
    token.amount = bigint_of(output["token"]["amount"]);
    if (output["token"].contains("nft")) {
        const std::string capability = output["token"]["nft"]["capability"];
        token.nft = chain::NftData{capability == "minting"   ? chain::NftCapability::minting
                                   : capability == "mutable" ? chain::NftCapability::mutable_
                                                             : chain::NftCapability::none,
                                   bytes_of(output["token"]["nft"]["commitment"])};
    }
    return token;
}

// The two lists run parallel to tx.inputs: entry i of each describes the coin that input i spends.
// The digest and the signer index them together, so a request must list one source output per
// input, in the same order.
struct Request {
    chain::Transaction tx;
    std::vector<chain::SourceOutput> sources;
    std::vector<std::optional<Bytes>> redeem;  // per input: the contract's script
};

// Fields are read with at(), so a missing one throws instead of passing as a default. One loop
// fills both source lists, which keeps them equally long; a source without a contract gets an
// empty optional, the sign for sign_as_owner to treat it as a plain coin.
inline Request read_request(const std::string& wc_transaction) {
    const json request = json::parse(wc_transaction);
    Request out;
    const json& tx = request.at("transaction");
    out.tx.version = tx.at("version");
    out.tx.locktime = tx.at("locktime");
    for (const auto& input : tx.at("inputs")) {
        out.tx.inputs.push_back({bytes_of(input.at("outpointTransactionHash")), input.at("outpointIndex"),
                                 bytes_of(input.at("unlockingBytecode")), input.at("sequenceNumber")});
    }
    for (const auto& output : tx.at("outputs")) {
        out.tx.outputs.push_back(
            {bigint_of(output.at("valueSatoshis")), bytes_of(output.at("lockingBytecode")), token_of(output)});
    }
    for (const auto& source : request.at("sourceOutputs")) {
        out.sources.push_back(
            {bytes_of(source.at("lockingBytecode")), bigint_of(source.at("valueSatoshis")), token_of(source)});
        out.redeem.push_back(source.contains("contract")
                                 ? std::optional<Bytes>(bytes_of(source["contract"]["redeemScript"]))
                                 : std::nullopt);
    }
    return out;
}

// A transaction paying `value` to `locking` from nowhere in particular, as the
// world outside the test would have made it.
inline std::string funding(const Bytes& locking, std::uint64_t value, std::uint8_t salt) {
    // The salt fills the 32 bytes of the spent transaction's id. Two coins of the same value and
    // script then have different transaction ids as long as their salts differ.
    chain::Transaction tx;
    tx.inputs = {{Bytes(32, salt), 0, {0x51}, 0xffffffff}};
    tx.outputs = {{value, locking, std::nullopt}};
    return chain::hex_of(chain::serialize(tx));
}

// Type 0 is a pay-to-public-key-hash address. The prefix can stay empty because the locking script
// carries the hash and no network name.
inline Bytes p2pkh(const Bytes& public_key) {
    return chain::locking_bytecode_of({"", 0, chain::hash160(public_key)}).value();
}

// Lowest byte first: 1000 in 4 bytes is e8 03 00 00. The size may be 8 at most, since shifting a
// 64-bit value by 64 is undefined.
inline void put_le(Bytes& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Below 0xfd the length is a single byte; from there it is the marker 0xfd and two bytes, so 300
// becomes fd 2c 01. This holds for lengths up to 65535.
inline void put_varint(Bytes& out, std::uint64_t value) {
    if (value < 0xfd) return put_le(out, value, 1);
    out.push_back(0xfd);
    put_le(out, value, 2);
}
inline void put(Bytes& out, const Bytes& data) { out.insert(out.end(), data.begin(), data.end()); }

// The BCH digest for SIGHASH_ALL | FORKID, written out here from the rules.
inline Bytes expected_digest(const chain::Transaction& tx, const std::vector<chain::SourceOutput>& sources,
                             std::size_t index, const Bytes& covered) {
    Bytes prevouts, sequences, outputs;
    for (const auto& input : tx.inputs) {
        // Transaction ids are kept in the order they are displayed, while the digest takes them in
        // wire order, hence the reversal here and for the signed input below.
        put(prevouts, chain::reversed(input.outpoint_txid));
        put_le(prevouts, input.outpoint_index, 4);
        put_le(sequences, input.sequence, 4);
    }
    for (const auto& output : tx.outputs) {
        put_le(outputs, output.value, 8);
        // A token's prefix stands before the locking script and counts towards the length written
        // in front of both, as in a serialised output.
        Bytes script = output.token ? chain::token_prefix(*output.token) : Bytes();
        put(script, output.locking_bytecode);
        put_varint(outputs, script.size());
        put(outputs, script);
    }
    Bytes preimage;
    put_le(preimage, tx.version, 4);
    put(preimage, chain::double_sha256(prevouts));
    put(preimage, chain::double_sha256(sequences));
    put(preimage, chain::reversed(tx.inputs[index].outpoint_txid));
    put_le(preimage, tx.inputs[index].outpoint_index, 4);
    // The spent coin's own token is part of what is signed. It goes between the outpoint and the
    // covered script, outside that script's length.
    if (sources[index].token) put(preimage, chain::token_prefix(*sources[index].token));
    put_varint(preimage, covered.size());
    put(preimage, covered);
    put_le(preimage, sources[index].value, 8);
    put_le(preimage, tx.inputs[index].sequence, 4);
    put(preimage, chain::double_sha256(outputs));
    put_le(preimage, tx.locktime, 4);
    // 0x41 is ALL (0x01) with FORKID (0x40). The same value ends each signature as one byte, and
    // signature_valid insists on it.
    put_le(preimage, 0x41, 4);
    return chain::double_sha256(preimage);
}

inline const secp256k1_context* verifier() {
    // Created on first use and kept until the process ends, so the checks share one context.
    static secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return context;
}

// A DER signature with its hash type, as the wallet pushes it.
inline Bytes owner_signature(const chain::PrivateKey& key, const Bytes& digest) {
    Bytes signature = chain::sign_digest(key, digest);
    signature.push_back(0x41);
    return signature;
}

// The shortest DER signature is 8 bytes, 9 with its hash type; the size test also keeps back() off
// an empty push. The type byte is cut off before parsing. libsecp256k1 accepts only the low-S
// form, so a high-S signature fails here too.
inline bool signature_valid(const Bytes& public_key, const Bytes& pushed, const Bytes& digest) {
    if (pushed.size() < 9 || pushed.back() != 0x41) return false;
    secp256k1_pubkey point;
    secp256k1_ecdsa_signature signature;
    if (!secp256k1_ec_pubkey_parse(verifier(), &point, public_key.data(), public_key.size())) return false;
    if (!secp256k1_ecdsa_signature_parse_der(verifier(), &signature, pushed.data(), pushed.size() - 1)) return false;
    return secp256k1_ecdsa_verify(verifier(), &signature, digest.data(), &point) == 1;
}

// The pushes of an unlocking bytecode: data pushes, OP_0 as empty, OP_1 as {1}.
inline std::vector<Bytes> pushes_of(const Bytes& script) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < script.size();) {
        const std::uint8_t op = script[at++];
        std::size_t size = 0;
        if (op == 0x00) {
            out.push_back({});
            continue;
        }
        if (op == 0x51) {
            out.push_back({1});
            continue;
        }
        // An opcode below 0x4c is itself the number of bytes that follow, and 0x4c takes the
        // number from the next byte. Any other opcode gives up with an empty list, which a caller
        // sees as a wrong number of pushes.
        if (op < 0x4c) size = op;
        else if (op == 0x4c) size = script.at(at++);
        else return {};
        out.emplace_back(script.begin() + static_cast<std::ptrdiff_t>(at),
                         script.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return out;
}

// The fake wallet: signs the owner's part of every input it can, as a wallet
// connection would, and returns the signed transaction.
inline chain::Transaction sign_as_owner(const Request& request, const chain::PrivateKey& owner) {
    // Digests are taken from the request, not from this copy as it fills up. Unlocking scripts are
    // no part of the digest, so the order of signing does not matter. An input that is neither a
    // contract's nor the owner's stays as it was.
    chain::Transaction signed_tx = request.tx;
    const Bytes owner_pubkey = chain::public_key_of(owner);
    Bytes own_locking = {0x76, 0xa9, 0x14};
    put(own_locking, chain::hash160(owner_pubkey));
    put(own_locking, {0x88, 0xac});
    for (std::size_t i = 0; i < request.tx.inputs.size(); ++i) {
        if (request.redeem[i]) {
            // The first push is the 65-byte placeholder for the owner's signature.
            const Bytes& unlocking = request.tx.inputs[i].unlocking_bytecode;
            Bytes replaced;
            chain::append_push(replaced, owner_signature(owner, expected_digest(request.tx, request.sources, i,
                                                                                *request.redeem[i])));
            // 66 is the placeholder's length byte plus its 65 bytes. A DER signature varies in
            // length, so the script is built anew and the pushes after the placeholder are kept
            // unchanged.
            replaced.insert(replaced.end(), unlocking.begin() + 66, unlocking.end());
            signed_tx.inputs[i].unlocking_bytecode = replaced;
        } else if (request.sources[i].locking_bytecode == own_locking) {
            // A plain coin is unlocked by signature, then public key, and the script covered by
            // the digest is the coin's own locking script, where a contract's input covers its
            // redeem script.
            Bytes unlocking;
            chain::append_push(unlocking,
                               owner_signature(owner, expected_digest(request.tx, request.sources, i, own_locking)));
            chain::append_push(unlocking, owner_pubkey);
            signed_tx.inputs[i].unlocking_bytecode = unlocking;
        }
    }
    return signed_tx;
}

}  // namespace zorvs::wallet::test
