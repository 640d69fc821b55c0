/*
 * Builds and signs spends from a pay-to-script-hash wallet whose script needs the owner's
 * signature and, on one path, a second one. The redeem script fixes both the address and the
 * unlocking bytecode, so the same script must be used throughout. A spend is first built without
 * signatures, with its fee taken from an estimated signed size, then given unlocking bytecode for
 * each input, and can be turned into a request for an external wallet to sign. Inputs and their
 * source outputs stay in the same order, because signing pairs them by index.
 */
#include "wallet/contract.hpp"

#include <algorithm>

#include "chain/funding.hpp"
#include "chain/sighash.hpp"
#include "core/output.hpp"

namespace zorvs::backend::wallet {

namespace {

constexpr std::uint8_t OP_0 = 0x00, OP_1 = 0x51, OP_IF = 0x63, OP_ENDIF = 0x68, OP_CHECKSIG = 0xac,
                       OP_CHECKSIGVERIFY = 0xad;
// The largest DER signature with its hash type, as pushed.
constexpr std::size_t kSignaturePush = 1 + 73;

// Upper bound on one input's unlocking bytecode: signatures at their largest, one byte for the
// branch selector, then the pushed script. With 33-byte keys the script is 72 bytes, so the result
// is 74 + 1 + 73 = 148 for the owner alone and 222 with both signatures.
std::size_t unlocking_size(SpendPath path, std::size_t redeem_size) {
    // A direct push has a one-byte prefix up to 75 bytes; from 76 (0x4c) OP_PUSHDATA1 adds a
    // length byte.
    const std::size_t redeem_push = (redeem_size < 0x4c ? 1 : 2) + redeem_size;
    return kSignaturePush + (path == SpendPath::with_zorv ? kSignaturePush : 0) + 1 + redeem_push;
}

// Fills a copy's inputs with zeros of the expected length, so serializing also counts the length
// prefixes and the caller's transaction stays untouched.
std::size_t estimated_size(const chain::Transaction& tx, SpendPath path, std::size_t redeem_size) {
    chain::Transaction sized = tx;
    for (auto& input : sized.inputs) input.unlocking_bytecode.assign(unlocking_size(path, redeem_size), 0);
    return chain::serialize(sized).size();
}

}  // namespace

// The owner's signature is checked on both paths; the branch only adds the other check before it.
// OP_CHECKSIGVERIFY leaves nothing on the stack, so the final OP_CHECKSIG alone decides the
// result. Any change to these bytes changes the hash, and so the address that holds the coins.
Bytes redeem_script(const Bytes& owner_pubkey, const Bytes& zorv_pubkey) {
    Bytes script = {OP_IF};
    chain::append_push(script, zorv_pubkey);
    script.push_back(OP_CHECKSIGVERIFY);
    script.push_back(OP_ENDIF);
    chain::append_push(script, owner_pubkey);
    script.push_back(OP_CHECKSIG);
    return script;
}

Bytes contract_locking_bytecode(const Bytes& owner_pubkey, const Bytes& zorv_pubkey) {
    // The prefix is empty because the locking bytecode holds only the script hash, not the
    // network.
    chain::CashAddress address{"", static_cast<std::uint8_t>(chain::AddressType::p2sh),
                               chain::hash160(redeem_script(owner_pubkey, zorv_pubkey))};
    return chain::locking_bytecode_of(address).value();
}

std::string contract_address(const std::string& prefix, const Bytes& owner_pubkey, const Bytes& zorv_pubkey) {
    return chain::encode_cashaddr(prefix, static_cast<std::uint8_t>(chain::AddressType::p2sh),
                                  chain::hash160(redeem_script(owner_pubkey, zorv_pubkey)));
}

// Ties are broken by txid and then index, so coins of equal value come out in the same order
// whatever order they arrived in.
void sort_largest_first(std::vector<chain::UnspentOutput>& coins) {
    std::sort(coins.begin(), coins.end(), [](const auto& a, const auto& b) {
        if (a.value != b.value) return a.value > b.value;
        if (a.txid != b.txid) return a.txid < b.txid;
        return a.index < b.index;
    });
}

// Pushes are in reverse order of use: the script is on top, then the selector that OP_IF takes,
// then the signature for the branch, with the owner's at the bottom for the last check.
Bytes unlocking_bytecode(SpendPath path, const Bytes& owner_signature, const Bytes& zorv_signature,
                         const Bytes& redeem) {
    Bytes out;
    chain::append_push(out, owner_signature);
    if (path == SpendPath::with_zorv) {
        chain::append_push(out, zorv_signature);
        out.push_back(OP_1);
    } else {
        out.push_back(OP_0);
    }
    chain::append_push(out, redeem);
    return out;
}

// With an amount, chain::fund picks the coins and change returns to the wallet. Without one, the
// call sweeps: one output receives the taken coins less the fee. The inputs come back without
// signatures, so sign_spend must follow with the same path.
Result<Spend> build_spend(const std::vector<chain::UnspentOutput>& coins, const Bytes& wallet_locking,
                          const Bytes& destination, std::optional<std::uint64_t> amount, SpendPath path,
                          std::size_t redeem_size) {
    std::vector<chain::UnspentOutput> plain;
    for (const auto& coin : coins) {
        // Coins carrying a token are left out, since the outputs built here carry none and
        // spending such a coin would destroy its token. They are not counted in coins_left either.
        if (!coin.has_token) plain.push_back(coin);
    }
    sort_largest_first(plain);  // a sweep takes the most valuable first
    if (amount) {
        if (*amount > chain::kMaxMoney) return fail("Amount is larger than all the bitcoin that can exist");
        const std::uint64_t floor = chain::dust_floor({0, destination, std::nullopt});
        if (*amount < floor) {
            return fail("Amount must be at least " + std::to_string(floor) + " satoshis for this address");
        }
    }
    if (plain.empty()) return fail("The wallet has no coins to spend");
    const auto signed_size = [&](const chain::Transaction& tx) { return estimated_size(tx, path, redeem_size); };

    Spend spend;
    if (amount) {
        chain::FundingRequest request;
        request.transaction.outputs = {{*amount, destination, std::nullopt}};
        request.coins = plain;
        request.coin_locking = wallet_locking;
        request.change_locking = wallet_locking;
        request.fee_per_byte = kFeePerByte;
        request.signed_size = signed_size;
        request.shortfall = [&](std::uint64_t available, std::uint64_t) {
            return "Insufficient funds: " + std::to_string(available) + " satoshis available, " +
                   std::to_string(*amount) + " requested plus the fee";
        };
        chain::Funded funded = TRY(chain::fund(request));
        spend.transaction = std::move(funded.transaction);
        spend.sources = std::move(funded.sources);
        spend.sent = *amount;
        spend.fee = funded.fee;
        return spend;
    }

    // A sweep: every coin, or the most valuable ones that fit in one
    // transaction; the rest stay for the next sweep.
    chain::Transaction& tx = spend.transaction;
    // The value is zero until the fee is known; it is a fixed eight-byte field, so filling it in
    // later does not change the size.
    tx.outputs = {{0, destination, std::nullopt}};
    for (const auto& coin : plain) {
        chain::Input input;
        input.outpoint_txid = chain::bytes_from_hex(coin.txid).value();
        input.outpoint_index = coin.index;
        tx.inputs.push_back(input);
        spend.sources.push_back({wallet_locking, coin.value, std::nullopt});
    }
    if (signed_size(tx) > chain::kMaxStandardSize) {
        chain::Transaction one = tx;
        one.inputs.resize(1);
        const std::size_t base = signed_size(one);
        // Average growth per input after the first; the fallback of 1 keeps the division below
        // from dividing by zero.
        const std::size_t per_input = signed_size(tx) > base && tx.inputs.size() > 1
                                          ? (signed_size(tx) - base) / (tx.inputs.size() - 1)
                                          : 1;
        // For example, with a limit of 10000, a base of 233 and 189 per input, 9767 / 189 gives 51
        // more inputs, so 52 fit. The average is rounded down, which can make this guess too high,
        // so the loop below drops inputs until the size is within the limit.
        std::size_t fit = 1 + (chain::kMaxStandardSize - base) / per_input;
        fit = std::min(fit, tx.inputs.size());
        tx.inputs.resize(fit);
        while (tx.inputs.size() > 1 && signed_size(tx) > chain::kMaxStandardSize) tx.inputs.pop_back();
        spend.sources.resize(tx.inputs.size());
    }
    std::uint64_t total = 0;
    // Sums every plain coin, not just those taken. The sources are the first entries of the sorted
    // list, so the running total at the last of them is what this sweep takes, and the remainder
    // becomes sats_left.
    for (std::size_t i = 0; i < plain.size(); ++i) {
        auto sum = chain::money_sum(total, plain[i].value);
        if (!sum) return fail("The network reported more coins than can exist");
        total = *sum;
        if (i + 1 == spend.sources.size()) spend.taken = total;
    }
    spend.coins_left = plain.size() - spend.sources.size();
    spend.sats_left = total - spend.taken;
    const std::uint64_t fee = signed_size(tx) * kFeePerByte;
    const std::uint64_t floor = chain::dust_floor(tx.outputs[0]);
    // The first test must come first: the values are unsigned, so subtracting a larger fee would
    // wrap to a huge number. If 700 were taken with a fee of 200 and a floor of 546, the 500 left
    // would be refused as dust.
    if (spend.taken < fee || spend.taken - fee < floor) {
        return fail("The balance of " + std::to_string(spend.taken) + " satoshis does not cover the fee");
    }
    tx.outputs[0].value = spend.taken - fee;
    spend.sent = spend.taken - fee;
    spend.fee = fee;
    return spend;
}

// Writes the unlocking bytecode of every input. Needs spend.sources to match the inputs one for
// one, and the outputs to be final, since the signatures commit to them.
void sign_spend(Spend& spend, const Bytes& redeem, SpendPath path, const chain::PrivateKey* owner_key,
                const chain::PrivateKey* zorv_key) {
    // Signatures cover no unlocking bytecode, so each input is signed against the same digest form.
    const chain::Transaction unsigned_form = spend.transaction;
    for (std::size_t i = 0; i < unsigned_form.inputs.size(); ++i) {
        // Without an owner key, a run of zero bytes holds the place of the signature that the
        // owner's wallet is to supply.
        const Bytes owner_signature = owner_key ? chain::sign_input(*owner_key, unsigned_form, spend.sources, i, redeem)
                                                : Bytes(kSignaturePlaceholderSize, 0);
        // On the with_zorv path a null zorv_key leaves this signature empty, which
        // OP_CHECKSIGVERIFY does not accept.
        const Bytes zorv_signature = path == SpendPath::with_zorv && zorv_key
                                         ? chain::sign_input(*zorv_key, unsigned_form, spend.sources, i, redeem)
                                         : Bytes();
        spend.transaction.inputs[i].unlocking_bytecode = unlocking_bytecode(path, owner_signature, zorv_signature,
                                                                            redeem);
    }
}

// Adds the redeem script and the placeholder to each source output. The placeholder has the same
// length and zero bytes as the one sign_spend writes when it has no owner key; the two must stay
// equal for a wallet to find the bytes to replace.
std::string wallet_sign_request(const Spend& spend, const Bytes& redeem, const std::string& prompt) {
    nlohmann::json request = chain::sign_request(spend.transaction, spend.sources, prompt);
    // JSON has no byte type, so bytes travel as tagged hex text.
    const std::string redeem_text = "<Uint8Array: 0x" + chain::hex_of(redeem) + ">";
    for (auto& source : request["sourceOutputs"]) {
        source["contract"] = {{"redeemScript", redeem_text},
                              {"signaturePlaceholder",
                               "<Uint8Array: 0x" + chain::hex_of(Bytes(kSignaturePlaceholderSize, 0)) + ">"}};
    }
    return to_line(request);
}

Result<Bytes> destination_locking(const std::string& address, const std::string& network_prefix) {
    auto decoded = chain::decode_cashaddr(address, network_prefix);
    if (!decoded) return fail("Invalid address " + address + ": " + decoded.error());
    // The locking bytecode does not record the network, so a foreign address has to be refused
    // here, while its prefix is still known.
    if (decoded.value().prefix != network_prefix) {
        return fail("The address " + address + " belongs to another network (" + decoded.value().prefix +
                    "): this wallet pays only " + network_prefix + ": addresses");
    }
    auto locking = chain::locking_bytecode_of(decoded.value());
    if (!locking) return fail("Invalid address " + address + ": " + locking.error());
    return locking.value();
}

}  // namespace zorvs::backend::wallet
