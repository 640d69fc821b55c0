// The network took the money and its answer never came back: every road
// that pays from a Zorv's wallet answers what the network holds, and asking
// again pays nothing more.
#include <gmock/gmock.h>

#include "accounts/support.hpp"
#include "agents/mint.hpp"
#include "chain/cashaddr.hpp"
#include "chain/electrum.hpp"
#include "fake_electrum.hpp"
#include "test_wallet.hpp"
#include "wallet_support.hpp"

namespace zorvs::wallet::test {
namespace {

using accounts::test::Reply;
using Lost = backend::testing::FakeElectrum::LostAnswer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture with a minted Zorv whose wallet the tests can fund. The fake network can accept a
// broadcast and withhold or delay its answer, and its list of broadcasts is the measure of what
// was really paid.
class LostAnswer : public OwnerWalletTest {
protected:
    void SetUp() override {
        OwnerWalletTest::SetUp();
        // The order matters: the account needs a running backend, and the mint needs the account.
        start_backend();
        create_account("alice", kPassword);
        nlohmann::ordered_json minted;
        // A failed ASSERT inside a helper leaves just that helper; the wrapper stops the set-up
        // here, before the lines below read fields that were never filled.
        ASSERT_NO_FATAL_FAILURE(mint_to_owner(minted));
        // The wallet's address turned into its locking bytecode, which the funding transactions
        // pay to.
        wallet_locking_ =
            chain::locking_bytecode_of(chain::decode_cashaddr(minted.at("wallet_address")).value()).value();
        recipient_address_ = minted.at("recipient_address");
    }

    // Stores the owner's key under the address that received the NFT. The paying calls tested with
    // it carry no WIF, so the backend has to sign with this stored key.
    void save_owner_key() {
        Reply saved = call("save_owner_key", {{"userId", "alice"},
                                              {"nftAddress", recipient_address_},
                                              {"ownerWif", chain::encode_wif(owner_)},
                                              {"password", kPassword}});
        ASSERT_TRUE(saved.ok) << saved.error;
        ASSERT_EQ(saved.value.at("success"), true) << saved.text;
    }

    // What all accepted broadcasts paid to `address`.
    std::uint64_t paid_to(const std::string& address) const {
        // Outputs are matched by locking bytecode, the form in which a transaction names its
        // receiver. Change going back to the wallet does not match and is not counted.
        const Bytes locking = chain::locking_bytecode_of(chain::decode_cashaddr(address).value()).value();
        std::uint64_t total = 0;
        for (const auto& raw : electrum_.broadcasts()) {
            const chain::Transaction tx = chain::deserialize(chain::bytes_from_hex(raw).value()).value();
            for (const auto& output : tx.outputs) total += output.locking_bytecode == locking ? output.value : 0;
        }
        return total;
    }
    // Needs at least one broadcast, as back() on an empty list is undefined; the tests call it
    // after a payment was made.
    std::string last_broadcast_txid() const {
        return chain::transaction_id(
            chain::deserialize(chain::bytes_from_hex(electrum_.broadcasts().back()).value()).value());
    }

    Bytes wallet_locking_;
    std::string recipient_address_;
};

// One way of paying from the wallet. Preparation is kept apart from the paying call so that the
// lost answer strikes that call and nothing before it.
struct Road {
    const char* name;
    // Makes ready and answers the arguments of the paying call to `payee`.
    std::function<json(const std::string& payee)> prepare;
    const char* command;
    std::uint64_t amount;  // 0: the whole balance less the fee
};

// Each road runs twice: once where the network shows the payment although its answer was lost, and
// once where it does not show it yet.
TEST_F(LostAnswer, EveryRoadAnswersWhatTheNetworkHoldsAndARetryPaysNothingMore) {
    ASSERT_NO_FATAL_FAILURE(save_owner_key());
    const std::vector<Road> roads = {
        {"owner withdrawal",
         [&](const std::string& payee) {
             return with_ids({{"toAddress", payee}, {"amount", 4444}});
         },
         "owner_withdraw_from_wallet", 4444},
        {"whitelisted auto-send",
         [&](const std::string& payee) {
             // The list is written anew for each payee, and being on it is what lets the proposal
             // be sent at once.
             Reply listed = call("update_whitelist", with_ids({{"whitelist", json::array({payee})}}));
             EXPECT_TRUE(listed.ok && listed.value.value("success", false)) << listed.error << listed.text;
             return with_ids({{"toAddress", payee}, {"amount", 3333}, {"memo", "tip"}});
         },
         "propose_wallet_transaction", 3333},
        {"approval with the stored key",
         [&](const std::string& payee) {
             // This payee is not on the list, which holds the last payee of the road before, so
             // the proposal must wait for approval.
             Reply proposed = call("propose_wallet_transaction",
                                   with_ids({{"toAddress", payee}, {"amount", 2345}, {"memo", ""}}));
             EXPECT_TRUE(proposed.ok) << proposed.error;
             // The default is true, so a reply without the field fails here instead of passing for
             // a waiting proposal.
             EXPECT_EQ(proposed.value.value("auto_sent", true), false) << proposed.text;
             return with_ids({{"txId", proposed.value.value("tx_id", "")}});
         },
         "approve_wallet_tx_stored_key", 2345},
        {"sweep",
         [&](const std::string& payee) {
             return json{{"userId", "alice"}, {"zorvId", zorv_id_}, {"sweepAddress", payee}, {"password", kPassword}};
         },
         "sweep_zorv_wallet", 0},
    };
    // Raised twice per round, first for the funding and then for the payee: 11 and 12 in the first
    // round, 13 and 14 in the next. No round shares a coin or a payee with another.
    std::uint8_t salt = 10;
    for (const Road& road : roads) {
        for (const bool network_shows_it : {true, false}) {
            SCOPED_TRACE(std::string(road.name) + (network_shows_it ? ", the network shows it" : ", not yet shown"));
            electrum_.add_transaction(funding(wallet_locking_, 30000, ++salt), 101);
            const std::string payee = chain::encode_cashaddr("bitcoincash", 0, Bytes(20, ++salt));
            const json args = road.prepare(payee);
            // Counted after the preparation, so that the difference is the paying call's alone.
            const std::size_t before = electrum_.broadcasts().size();
            // Armed last, because it strikes the next broadcast, whichever call makes it. The
            // second argument keeps the payment hidden in the round where the network does not
            // show it.
            electrum_.lose_next_broadcast_answer(Lost::closed, !network_shows_it);
            Reply first = call(road.command, args);
            ASSERT_TRUE(first.ok) << first.error;
            ASSERT_EQ(electrum_.broadcasts().size(), before + 1) << "the network took it";
            const std::string txid = last_broadcast_txid();
            if (network_shows_it) {
                EXPECT_EQ(first.value.at("success"), true) << first.text;
                EXPECT_EQ(first.value.at("txid"), txid);
            } else {
                // The reply may claim neither success nor plain failure: it reports no success but
                // names the transaction, so the user can look for it.
                EXPECT_EQ(first.value.at("success"), false) << first.text;
                EXPECT_THAT(first.value.value("error", ""), StartsWith("Sent, not yet confirmed: transaction " + txid));
                // The user asks again: the same bytes go out, nothing new is built.
                Reply retry = call(road.command, args);
                ASSERT_TRUE(retry.ok) << retry.error;
                EXPECT_EQ(retry.value.at("success"), true) << retry.text;
                EXPECT_EQ(retry.value.at("txid"), txid);
            }
            // Holds for both rounds, and in the second one after the retry as well.
            EXPECT_EQ(electrum_.broadcasts().size(), before + 1) << "paid once";
            const std::uint64_t paid = paid_to(payee);
            // Fixed amounts must match exactly. A sweep pays the balance less the fee: the round's
            // own 30000 already gives more than 29000 as long as the fee is below 1000.
            if (road.amount > 0) EXPECT_EQ(paid, road.amount);
            else EXPECT_GT(paid, 29000u);
        }
    }
}

// Here the answer does come, but too late. The first call must already report success with the
// right transaction, without a retry.
TEST_F(LostAnswer, AnAnswerAfterTheDeadlineIsNoFailure) {
    ASSERT_NO_FATAL_FAILURE(save_owner_key());
    electrum_.add_transaction(funding(wallet_locking_, 30000, 7), 101);
    const std::string payee = chain::encode_cashaddr("bitcoincash", 0, Bytes(20, 0x44));
    electrum_.lose_next_broadcast_answer(Lost::late);
    Reply paid = call("owner_withdraw_from_wallet", with_ids({{"toAddress", payee}, {"amount", 4444}}));
    ASSERT_TRUE(paid.ok) << paid.error;
    EXPECT_EQ(paid.value.at("success"), true) << paid.text;
    EXPECT_EQ(paid.value.at("txid"), last_broadcast_txid());
    EXPECT_EQ(paid_to(payee), 4444u);
}

// The owner's wallet broadcast the approval, and its record never reached the
// backend: approving again records that payment instead of building a second.
TEST_F(LostAnswer, AnApprovalThroughTheWalletWhoseRecordNeverCameIsNotPaidTwice) {
    // 50000 covers the 20000 proposed below and its fee. No owner key is stored in this test,
    // since the owner's side signs.
    electrum_.add_transaction(funding(wallet_locking_, 50000, 7), 101);
    const std::string payee = chain::encode_cashaddr("bitcoincash", 0, Bytes(20, 0x45));
    Reply proposed = call("propose_wallet_transaction",
                          with_ids({{"toAddress", payee}, {"amount", 20000}, {"memo", "rent"}}));
    ASSERT_TRUE(proposed.ok) << proposed.error;
    // The same arguments serve all three preparations, so they concern one and the same proposal.
    const json approval = with_ids({{"txId", proposed.value.at("tx_id")}, {"ownerAddress", owner_address_}});
    Reply prepared = call("prepare_approve_tx_wc", approval);
    ASSERT_TRUE(prepared.ok) << prepared.error;
    ASSERT_EQ(prepared.value.at("success"), true) << prepared.text;

    // Not sent yet: approving again hands over a spend of the same coins, so
    // that at most one of the two can ever be accepted.
    Reply again = call("prepare_approve_tx_wc", approval);
    ASSERT_TRUE(again.ok) << again.error;
    ASSERT_EQ(again.value.at("success"), true) << again.text;
    // The inputs are read from the requests handed to the owner's wallet, and compared by
    // outpoint: two spends of one coin exclude each other on the network.
    const auto first_inputs = read_request(prepared.value.at("wc_transaction")).tx.inputs;
    const auto second_inputs = read_request(again.value.at("wc_transaction")).tx.inputs;
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(first_inputs.size(), second_inputs.size());
    for (std::size_t i = 0; i < first_inputs.size(); ++i) {
        EXPECT_EQ(first_inputs[i].outpoint_txid, second_inputs[i].outpoint_txid);
        EXPECT_EQ(first_inputs[i].outpoint_index, second_inputs[i].outpoint_index);
    }

    // The wallet signs and broadcasts; record-wallet-broadcast never runs.
    electrum_.add_transaction(funding(wallet_locking_, 40000, 8), 101);  // new coins the next spend could take
    const std::size_t before = electrum_.broadcasts().size();
    // The later of the two prepared requests is signed and sent by the test itself, so the backend
    // is told nothing.
    const std::string txid = broadcast(sign_as_owner(read_request(again.value.at("wc_transaction")), owner_));
    Reply after = call("prepare_approve_tx_wc", approval);
    ASSERT_TRUE(after.ok) << after.error;
    // Nothing is handed over for signing this time: success is false, and already_sent with the
    // txid tells this apart from an error.
    EXPECT_EQ(after.value.at("success"), false) << after.text;
    EXPECT_EQ(after.value.at("already_sent"), true);
    EXPECT_EQ(after.value.at("txid"), txid);
    EXPECT_THAT(after.value.value("error", ""), HasSubstr(txid));
    Reply info = call("get_wallet_info", with_ids({}));
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.value.at("pending_transactions"), json::array()) << "recorded and retired";
    // The one broadcast is the test's own; the third preparation added none.
    EXPECT_EQ(electrum_.broadcasts().size(), before + 1);
    EXPECT_EQ(paid_to(payee), 20000u);
}

}  // namespace
}  // namespace zorvs::wallet::test
