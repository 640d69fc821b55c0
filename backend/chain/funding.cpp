/*
 * Checks a transaction's outputs against the money supply and their dust floors, then pays for it
 * with coins in the order given. Funding rejects bad outputs before it touches a coin, then prices
 * the transaction once per round, first with a change output and then without, adding a coin
 * whenever neither form will do. Sizes and the shortfall message come from the request's
 * callbacks, so both must be set.
 */
#include "chain/funding.hpp"

namespace zorvs::backend::chain {

namespace {

// The extra size of one more signed input, which the change must be worth
// before a coin is added for it.
constexpr std::uint64_t kInputSize = 148;

// The token prefix and the locking bytecode share one length field, so they are joined before the
// length is measured.
std::size_t output_size(const Output& output) {
    Bytes script = output.token ? token_prefix(*output.token) : Bytes();
    script.insert(script.end(), output.locking_bytecode.begin(), output.locking_bytecode.end());
    Bytes length;
    append_varint(length, script.size());
    return 8 + length.size() + script.size();
}

Input input_of(const UnspentOutput& coin) {
    Input input;
    input.outpoint_txid = bytes_from_hex(coin.txid).value();
    input.outpoint_index = coin.index;
    return input;
}

}  // namespace

// A 25-byte locking script without tokens serialises to 8 + 1 + 25 = 34 bytes, giving a floor of 3
// * (34 + 148) = 546.
std::uint64_t dust_floor(const Output& output) {
    if (is_data_output(output)) return 0;
    return 3 * (output_size(output) + kInputSize);
}

std::optional<std::uint64_t> money_sum(std::uint64_t a, std::uint64_t b) {
    // Testing a first keeps kMaxMoney - a from wrapping, and comparing b with that difference
    // avoids overflowing the sum.
    if (a > kMaxMoney || b > kMaxMoney - a) return std::nullopt;
    return a + b;
}

Status check_outputs(const Transaction& transaction) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < transaction.outputs.size(); ++i) {
        const Output& output = transaction.outputs[i];
        const std::uint64_t floor = dust_floor(output);
        if (output.value < floor) {
            return fail("Output " + std::to_string(i) + " would carry " + std::to_string(output.value) +
                        " satoshis, below the network's minimum of " + std::to_string(floor) + " for it");
        }
        auto sum = money_sum(total, output.value);
        if (!sum) return fail("The outputs add up to more bitcoin than can exist");
        total = *sum;
    }
    return success();
}

Result<Funded> fund(const FundingRequest& request) {
    TRY(check_outputs(request.transaction));
    std::uint64_t outputs = 0, total = 0;
    // check_outputs has already added these same values within the limit, so the sum is present
    // here.
    for (const auto& output : request.transaction.outputs) outputs = *money_sum(outputs, output.value);
    for (const auto& source : request.sources) {
        auto sum = money_sum(total, source.value);
        if (!sum) return fail("The coins add up to more bitcoin than can exist");
        total = *sum;
    }
    Funded funded{request.transaction, request.sources, 0, false};
    Output change{0, request.change_locking, std::nullopt};
    const std::uint64_t change_floor = dust_floor(change);
    const auto fee_of = [&](const Transaction& tx) -> std::uint64_t {
        return request.signed_size(tx) * request.fee_per_byte;
    };
    std::uint64_t needed = outputs;
    // Round 0 tries the fixed inputs alone; round n adds coin n - 1. With no inputs and no coins,
    // round 1 ends the loop with needed still at the outputs' sum.
    for (std::size_t taken = 0;; ++taken) {
        if (taken > request.coins.size()) break;
        if (taken > 0) {
            const UnspentOutput& coin = request.coins[taken - 1];
            funded.transaction.inputs.push_back(input_of(coin));
            funded.sources.push_back({request.coin_locking, coin.value, std::nullopt});
            auto sum = money_sum(total, coin.value);
            if (!sum) return fail("The coins add up to more bitcoin than can exist");
            total = *sum;
        }
        if (funded.transaction.inputs.empty()) continue;
        const bool more = taken < request.coins.size();
        Transaction with_change = funded.transaction;
        with_change.outputs.push_back(change);
        const std::uint64_t fee_with_change = fee_of(with_change);
        if (request.signed_size(with_change) > kMaxStandardSize) {
            return fail("Paying this takes more coins than fit in one transaction (" +
                        std::to_string(kMaxStandardSize) + " bytes)");
        }
        // With outputs 10000, fee 226 and floor 546, a total of 11000 passes the required 10772
        // and leaves 774 as change.
        if (total >= outputs + fee_with_change + change_floor) {
            with_change.outputs.back().value = total - outputs - fee_with_change;
            funded.transaction = std::move(with_change);
            funded.fee = fee_with_change;
            funded.change = true;
            return funded;
        }
        const std::uint64_t fee_alone = fee_of(funded.transaction);
        needed = outputs + fee_alone;
        if (total >= needed) {
            // What is left over is below an output's worth: it goes to the fee
            // only when one more coin would cost more than it.
            const std::uint64_t left = total - needed;
            // At 1 satoshi per byte, 108 left over goes to the fee, while 308 exceeds 148 and
            // calls for another coin if one remains.
            if (!more || left <= kInputSize * request.fee_per_byte) {
                funded.fee = total - outputs;
                return funded;
            }
        }
        if (!more) break;
    }
    return fail(request.shortfall(total, needed));
}

}  // namespace zorvs::backend::chain
