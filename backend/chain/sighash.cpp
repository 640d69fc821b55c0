/*
 * Builds the byte string that a Bitcoin Cash input signs, hashes it twice, and turns the signature
 * into unlocking bytecode. The digest covers all inputs and outputs and the value and token of the
 * coin being spent, so the transaction must be complete, except for unlocking bytecode, before
 * signing. A caller runs sign_input for each input, then p2pkh_unlocking on the result.
 */
#include "chain/sighash.hpp"

#include <stdexcept>

namespace zorvs::backend::chain {

namespace {

void append_le(Bytes& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append(Bytes& out, const Bytes& data) { out.insert(out.end(), data.begin(), data.end()); }

Bytes output_bytes(const Output& output) {
    Bytes out;
    append_le(out, output.value, 8);
    // The token prefix counts as part of the locking field, so the length written covers both.
    Bytes script = output.token ? token_prefix(*output.token) : Bytes{};
    append(script, output.locking_bytecode);
    append_varint(out, script.size());
    append(out, script);
    return out;
}

}  // namespace

Bytes signature_digest(const Transaction& tx, const std::vector<SourceOutput>& sources, std::size_t index,
                       const Bytes& covered_bytecode, std::uint8_t hash_type) {
    if (index >= tx.inputs.size() || sources.size() != tx.inputs.size()) {
        throw std::invalid_argument("one source output per input, and the index among them");
    }
    // Only SIGHASH_ALL with the fork id is produced here.
    if (hash_type != kSighashAllForkId) throw std::invalid_argument("unsupported hash type");
    Bytes prevouts, sequences, outputs;
    for (const Input& input : tx.inputs) {
        // Transaction ids are held in display order; the wire and the digest use the reverse.
        append(prevouts, reversed(input.outpoint_txid));
        append_le(prevouts, input.outpoint_index, 4);
        append_le(sequences, input.sequence, 4);
    }
    for (const Output& output : tx.outputs) append(outputs, output_bytes(output));

    const Input& input = tx.inputs[index];
    Bytes preimage;
    append_le(preimage, tx.version, 4);
    append(preimage, double_sha256(prevouts));
    append(preimage, double_sha256(sequences));
    append(preimage, reversed(input.outpoint_txid));
    append_le(preimage, input.outpoint_index, 4);
    // The prefix stands outside the length of the covered bytecode, unlike in an output, where one
    // length spans both.
    if (sources[index].token) append(preimage, token_prefix(*sources[index].token));
    append_varint(preimage, covered_bytecode.size());
    append(preimage, covered_bytecode);
    append_le(preimage, sources[index].value, 8);
    append_le(preimage, input.sequence, 4);
    append(preimage, double_sha256(outputs));
    append_le(preimage, tx.locktime, 4);
    // The one-byte type widens to four: 0x41 becomes 41 00 00 00.
    append_le(preimage, hash_type, 4);  // the fork id (0) in the upper bytes
    return double_sha256(preimage);
}

Bytes sign_input(const PrivateKey& key, const Transaction& tx, const std::vector<SourceOutput>& sources,
                 std::size_t index, const Bytes& covered_bytecode) {
    // The type byte appended must match the one hashed into the digest; here both are
    // kSighashAllForkId, the digest's default argument.
    Bytes signature = sign_digest(key, signature_digest(tx, sources, index, covered_bytecode));
    signature.push_back(kSighashAllForkId);
    return signature;
}

Bytes p2pkh_unlocking(const Bytes& signature, const Bytes& public_key) {
    Bytes out;
    append_push(out, signature);
    append_push(out, public_key);
    return out;
}

}  // namespace zorvs::backend::chain
