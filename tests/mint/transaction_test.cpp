// The mint transaction: coin choice, fee and change, and its serialisation
// read back field by field with a reader of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "agents/mint.hpp"
#include "chain/funding.hpp"

namespace zorvs::backend {
namespace {

using chain::Bytes;
using chain::UnspentOutput;

Bytes hex(const std::string& text) { return chain::bytes_from_hex(text).value(); }

// Reads a serialised transaction the way a node does.
class Reader {
public:
    explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
    std::uint64_t little_endian(int size) {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) value |= std::uint64_t(take(1)[0]) << (8 * i);
        return value;
    }
    std::uint64_t varint() {
        const std::uint8_t first = take(1)[0];
        if (first < 0xfd) return first;
        return little_endian(first == 0xfd ? 2 : first == 0xfe ? 4 : 8);
    }
    Bytes take(std::size_t count) {
        if (position_ + count > bytes_.size()) throw std::out_of_range("read past the end");
        Bytes part(bytes_.begin() + position_, bytes_.begin() + position_ + count);
        position_ += count;
        return part;
    }
    bool done() const { return position_ == bytes_.size(); }

private:
    const Bytes& bytes_;
    std::size_t position_ = 0;
};

struct ReadInput {
    Bytes outpoint_hash;  // as serialised (reversed txid)
    std::uint32_t index;
    Bytes unlocking;
    std::uint32_t sequence;
};
struct ReadOutput {
    std::uint64_t value;
    Bytes script;  // token prefix and locking bytecode
};
struct ReadTransaction {
    std::uint32_t version;
    std::vector<ReadInput> inputs;
    std::vector<ReadOutput> outputs;
    std::uint32_t locktime;
};

ReadTransaction read_transaction(const Bytes& bytes) {
    Reader reader(bytes);
    ReadTransaction tx;
    tx.version = static_cast<std::uint32_t>(reader.little_endian(4));
    for (std::uint64_t i = 0, n = reader.varint(); i < n; ++i) {
        ReadInput input;
        input.outpoint_hash = reader.take(32);
        input.index = static_cast<std::uint32_t>(reader.little_endian(4));
        input.unlocking = reader.take(reader.varint());
        input.sequence = static_cast<std::uint32_t>(reader.little_endian(4));
        tx.inputs.push_back(input);
    }
    for (std::uint64_t i = 0, n = reader.varint(); i < n; ++i) {
        ReadOutput output;
        output.value = reader.little_endian(8);
        output.script = reader.take(reader.varint());
        tx.outputs.push_back(output);
    }
    tx.locktime = static_cast<std::uint32_t>(reader.little_endian(4));
    EXPECT_TRUE(reader.done());
    return tx;
}

const std::string kOwnerKey = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string kOwnerHash = "751e76e8199196d454941c45d1b3a323f1433bd6";
const std::string kCovenantTxid = "11223344556677889900aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kWalletLocking = "76a91476a04053bda0a88bda5177b86a15c3b29f55987388ac";
const std::string kCommitment = "c0ffee00000000000000000000000000000000000000000000000000000000ee";

UnspentOutput coin(const std::string& txid_byte, std::uint32_t index, std::uint64_t value, bool token = false) {
    UnspentOutput output;
    output.txid = std::string(64, txid_byte[0]);
    output.index = index;
    output.value = value;
    output.height = 800000;
    output.has_token = token;
    return output;
}

MintInputs mint_inputs(std::vector<UnspentOutput> wallet_coins) {
    MintInputs in;
    in.owner_pubkey = hex(kOwnerKey);
    in.funding_locking_bytecode = hex(kWalletLocking);
    in.funding_address = "bitcoincash:qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6a";
    in.covenant_address = "bitcoincash:pcovenant";
    UnspentOutput covenant;
    covenant.txid = kCovenantTxid;
    covenant.index = 0;
    covenant.value = 1000;
    covenant.height = 799999;
    in.covenant_coins = {coin("9", 1, 50000), covenant};  // the first is not an output 0: no genesis
    in.wallet_coins = std::move(wallet_coins);
    in.commitment = hex(kCommitment);
    return in;
}

// The reader takes what a node takes and nothing else: each case of the table
// (whose verdicts libauth checks too) is accepted or refused as it says, and
// what is accepted writes back byte for byte.
TEST(TransactionReader, AcceptsExactlyTheWellFormedEncodings) {
    std::ifstream file(ZORVS_DECODING_CASES);
    ASSERT_TRUE(file) << ZORVS_DECODING_CASES;
    const nlohmann::json cases = nlohmann::json::parse(file);
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const std::string label = c.at("label");
        const Bytes raw = hex(c.at("transaction"));
        const auto read = chain::deserialize(raw);
        EXPECT_EQ(read.ok(), c.at("valid").get<bool>()) << label;
        if (read.ok()) {
            EXPECT_EQ(chain::serialize(read.value()), raw) << label;
        }
    }
}

TEST(MintTransaction, SerialisesEveryFieldOfTheGenesis) {
    auto built = build_mint_transaction(
        mint_inputs({coin("a", 3, 20000), coin("b", 1, 90000, true), coin("c", 0, 5000)}));
    ASSERT_TRUE(built.ok()) << built.error();
    const ReadTransaction tx = read_transaction(chain::serialize(built.value().transaction));

    EXPECT_EQ(tx.version, 2u);
    EXPECT_EQ(tx.locktime, 0u);
    // Input 0: the covenant's output 0, whose txid becomes the category; its
    // unlocking bytecode is one push of the covenant script.
    ASSERT_EQ(tx.inputs.size(), 2u);
    EXPECT_EQ(chain::hex_of(chain::reversed(tx.inputs[0].outpoint_hash)), kCovenantTxid);
    EXPECT_EQ(tx.inputs[0].index, 0u);
    EXPECT_EQ(tx.inputs[0].sequence, 0xffffffffu);
    const Bytes covenant_script = mint_covenant_script(hex(kOwnerKey));
    ASSERT_EQ(tx.inputs[0].unlocking.size(), covenant_script.size() + 1);
    EXPECT_EQ(tx.inputs[0].unlocking[0], covenant_script.size());
    EXPECT_EQ(Bytes(tx.inputs[0].unlocking.begin() + 1, tx.inputs[0].unlocking.end()), covenant_script);
    // The covenant: it must be input 0, and output 0 must pay the owner's key,
    // carry this spend's category and hold at least the covenant coin's value.
    EXPECT_EQ(chain::hex_of(covenant_script), "c0009d00cd1976a914" + kOwnerHash + "88ac8800d100c88800ccc0c6a2");
    // Input 1: the largest coin without tokens (the token coin is left alone), unsigned.
    EXPECT_EQ(chain::hex_of(tx.inputs[1].outpoint_hash), std::string(64, 'a'));
    EXPECT_EQ(tx.inputs[1].index, 3u);
    EXPECT_TRUE(tx.inputs[1].unlocking.empty());

    ASSERT_EQ(tx.outputs.size(), 2u);
    // Output 0: PREFIX_TOKEN, category (reversed), bitfield HAS_COMMITMENT_LENGTH|HAS_NFT with
    // capability none, commitment length and bytes, then the owner's P2PKH.
    EXPECT_EQ(tx.outputs[0].value, kNftOutputValue);
    Reader token(tx.outputs[0].script);
    EXPECT_EQ(token.take(1), Bytes{0xef});
    EXPECT_EQ(chain::hex_of(chain::reversed(token.take(32))), kCovenantTxid);
    EXPECT_EQ(token.take(1), Bytes{0x60});
    EXPECT_EQ(token.varint(), 32u);
    EXPECT_EQ(chain::hex_of(token.take(32)), kCommitment);
    EXPECT_EQ(chain::hex_of(token.take(25)), "76a914" + kOwnerHash + "88ac");
    EXPECT_TRUE(token.done());
    // Output 1: change to the wallet, paying one satoshi per byte of the signed size.
    EXPECT_EQ(chain::hex_of(tx.outputs[1].script), kWalletLocking);
    const std::uint64_t fee = built.value().fee;
    EXPECT_EQ(tx.outputs[1].value, 1000 + 20000 - kNftOutputValue - fee);
    EXPECT_EQ(fee, signed_size_estimate(built.value().transaction) * kFeePerByte);
    EXPECT_GE(fee, chain::serialize(built.value().transaction).size() + 108);

    EXPECT_EQ(built.value().category_id, kCovenantTxid);
    ASSERT_EQ(built.value().sources.size(), 2u);
    EXPECT_EQ(built.value().sources[0].locking_bytecode, mint_covenant_locking_bytecode(hex(kOwnerKey)));
    EXPECT_EQ(built.value().sources[1].value, 20000u);
    EXPECT_EQ(chain::hex_of(built.value().sources[1].locking_bytecode), kWalletLocking);
}

TEST(MintTransaction, CoinChoiceChangeAndShortfalls) {
    // Change below dust is left to the fee: one output only.
    auto small = build_mint_transaction(mint_inputs({coin("a", 0, 600)}));
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_EQ(small.value().transaction.outputs.size(), 1u);
    EXPECT_EQ(small.value().fee, 1000 + 600 - kNftOutputValue);
    EXPECT_GE(small.value().fee, signed_size_estimate(small.value().transaction));

    // A covenant coin worth more than the NFT's minimum goes whole to the owner's NFT.
    MintInputs rich = mint_inputs({coin("a", 0, 20000)});
    rich.covenant_coins[1].value = 5000;
    auto whole = build_mint_transaction(rich);
    ASSERT_TRUE(whole.ok()) << whole.error();
    const auto& rich_tx = whole.value().transaction;
    EXPECT_EQ(rich_tx.outputs[0].value, 5000u);
    ASSERT_EQ(rich_tx.outputs.size(), 2u);
    EXPECT_EQ(rich_tx.outputs[1].value, 5000 + 20000 - 5000 - whole.value().fee);

    // Coins are added largest first until the mint is paid.
    auto several = build_mint_transaction(mint_inputs({coin("a", 0, 200), coin("b", 0, 300), coin("c", 0, 250)}));
    ASSERT_TRUE(several.ok()) << several.error();
    ASSERT_EQ(several.value().transaction.inputs.size(), 3u);
    EXPECT_EQ(chain::hex_of(several.value().transaction.inputs[1].outpoint_txid), std::string(64, 'b'));
    EXPECT_EQ(chain::hex_of(several.value().transaction.inputs[2].outpoint_txid), std::string(64, 'c'));

    auto poor = build_mint_transaction(mint_inputs({coin("a", 0, 100)}));
    ASSERT_FALSE(poor.ok());
    EXPECT_NE(poor.error().find("Not enough funds in the wallet bitcoincash:qpm2"), std::string::npos) << poor.error();

    auto empty = build_mint_transaction(mint_inputs({}));
    ASSERT_FALSE(empty.ok());
    EXPECT_NE(empty.error().find("has no spendable coins"), std::string::npos) << empty.error();
    auto only_tokens = build_mint_transaction(mint_inputs({coin("a", 0, 90000, true)}));
    ASSERT_FALSE(only_tokens.ok());
    EXPECT_NE(only_tokens.error().find("has no spendable coins"), std::string::npos);

    MintInputs no_genesis = mint_inputs({coin("a", 0, 20000)});
    no_genesis.covenant_coins = {coin("9", 1, 50000)};
    auto refused = build_mint_transaction(no_genesis);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find(
                  "send 1000 satoshis in a transaction whose first output pays them to bitcoincash:pcovenant"),
              std::string::npos)
        << refused.error();
}

TEST(MintTransaction, SignRequestCarriesTheSameTransaction) {
    auto built = build_mint_transaction(mint_inputs({coin("a", 3, 20000)}));
    ASSERT_TRUE(built.ok());
    const nlohmann::json request = chain::sign_request(built.value().transaction, built.value().sources, "Mint");
    const nlohmann::json& tx = request["transaction"];
    EXPECT_EQ(tx["version"], 2);
    EXPECT_EQ(tx["locktime"], 0);
    EXPECT_EQ(tx["inputs"][0]["outpointTransactionHash"], "<Uint8Array: 0x" + kCovenantTxid + ">");
    EXPECT_EQ(tx["inputs"][1]["unlockingBytecode"], "<Uint8Array: 0x>");
    EXPECT_EQ(tx["outputs"][0]["valueSatoshis"], "<bigint: 1000n>");
    EXPECT_EQ(tx["outputs"][0]["token"],
              nlohmann::json(
                  {{"amount", "<bigint: 0n>"},
                   {"category", "<Uint8Array: 0x" + kCovenantTxid + ">"},
                   {"nft", {{"capability", "none"}, {"commitment", "<Uint8Array: 0x" + kCommitment + ">"}}}}));
    EXPECT_EQ(request["sourceOutputs"][1]["valueSatoshis"], "<bigint: 20000n>");
    EXPECT_EQ(request["sourceOutputs"][1]["outpointIndex"], 3);
    EXPECT_EQ(request["broadcast"], false);
}

// Nodes' dust floors: three times the output's size plus the input that spends it.
TEST(DustFloor, FollowsTheOutputsSizeTokenPrefixIncluded) {
    const chain::Output p2pkh{0, Bytes(25, 0), std::nullopt};
    const chain::Output p2sh20{0, Bytes(23, 0), std::nullopt};
    const chain::Output p2sh32{0, Bytes(35, 0), std::nullopt};
    chain::Output nft{0, Bytes(25, 0),
                      chain::TokenData{Bytes(32, 1), 0, chain::NftData{chain::NftCapability::none, Bytes(32, 2)}}};
    const chain::Output data{0, Bytes{0x6a, 0x04, 'Z', 'R', 'V', '1'}, std::nullopt};
    EXPECT_EQ(chain::dust_floor(p2pkh), 546u);
    EXPECT_EQ(chain::dust_floor(p2sh20), 540u);
    EXPECT_EQ(chain::dust_floor(p2sh32), 576u);
    EXPECT_EQ(chain::dust_floor(nft), 3u * (8 + 1 + 67 + 25 + 148));
    EXPECT_EQ(chain::dust_floor(data), 0u);
    EXPECT_EQ(chain::money_sum(chain::kMaxMoney, 1), std::nullopt);
    EXPECT_EQ(chain::money_sum(UINT64_MAX, UINT64_MAX), std::nullopt);
    EXPECT_EQ(chain::money_sum(chain::kMaxMoney - 1, 1), chain::kMaxMoney);
}

}  // namespace
}  // namespace zorvs::backend
