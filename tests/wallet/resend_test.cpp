// Money commands tell a resend from a new request by the request key the
// bridge gives each call: a call asked for twice is done twice, a call the
// bridge resends after the backend died is done once.
#include <gmock/gmock.h>

#include <fstream>

#include "accounts/support.hpp"
#include "agents/mint.hpp"
#include "chain/cashaddr.hpp"
#include "chain/electrum.hpp"
#include "fake_electrum.hpp"
#include "test_wallet.hpp"
#include "wallet_support.hpp"

namespace zorvs::wallet::test {
namespace {

namespace fs = std::filesystem;
using accounts::test::Reply;

class MoneyResend : public accounts::test::BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        ::setenv(chain::kElectrumEnvironment, electrum_.address().c_str(), 1);
        // Armed per test by creating the file: the backend then dies once, after
        // a money command did its work and before it answers.
        ::setenv("ZORVS_BACKEND_DIE_AT", "money-command-done", 1);
        ::setenv("ZORVS_BACKEND_DIE_ONCE", die_once().c_str(), 1);
        owner_pubkey_ = chain::public_key_of(owner_);
        owner_address_ = chain::encode_cashaddr("bitcoincash", 0, chain::hash160(owner_pubkey_));
        start_backend();
        create_account("alice", kPassword);
        mint();
    }
    void TearDown() override {
        BackendTest::TearDown();
        for (const char* name : {chain::kElectrumEnvironment, "ZORVS_BACKEND_DIE_AT", "ZORVS_BACKEND_DIE_ONCE"})
            ::unsetenv(name);
    }

    fs::path die_once() const { return root() / "die-once"; }
    Reply call(const std::string& command, nlohmann::json args) { return invoke(app_, command, std::move(args)); }

    void mint() {
        electrum_.add_transaction(funding(backend::mint_covenant_locking_bytecode(owner_pubkey_), 1000, 1), 100);
        electrum_.add_transaction(funding(p2pkh(owner_pubkey_), 100000, 2), 100);
        json args = BackendTest::zorv_arguments("alice", kPassword);
        args["ownerPubkey"] = chain::hex_of(owner_pubkey_);
        args["userAddress"] = owner_address_;
        Reply prepared = call("prepare_zorv_mint", args);
        ASSERT_TRUE(prepared.ok) << prepared.error;
        const chain::Transaction signed_tx = sign_as_owner(read_request(prepared.value.at("wc_transaction")), owner_);
        {
            // Closed before the backend talks to the server.
            auto client = chain::ElectrumClient::connect(*chain::parse_server_address(electrum_.address()));
            ASSERT_TRUE(client.ok()) << client.error();
            ASSERT_TRUE(client.value()
                            .call("blockchain.transaction.broadcast",
                                  json::array({chain::hex_of(chain::serialize(signed_tx))}))
                            .ok());
        }
        Reply finished = call("finalize_zorv_mint", {{"userId", "alice"},
                                                     {"pendingId", prepared.value.at("pending_id")},
                                                     {"mintTxid", chain::transaction_id(signed_tx)},
                                                     {"password", kPassword}});
        ASSERT_TRUE(finished.ok) << finished.error;
        zorv_id_ = finished.value.at("zorv_id");
        wallet_locking_ =
            chain::locking_bytecode_of(chain::decode_cashaddr(finished.value.at("wallet_address")).value()).value();
        ASSERT_EQ(call("save_owner_key", {{"userId", "alice"}, {"nftAddress", finished.value.at("recipient_address")},
                                          {"ownerWif", chain::encode_wif(owner_)}, {"password", kPassword}})
                      .value.at("success"),
                  true);
    }

    void deposit(std::uint64_t sats, std::uint8_t salt) {
        electrum_.add_transaction(funding(wallet_locking_, sats, salt), 101);
    }
    json with_ids(json extra) const {
        extra["userId"] = "alice";
        extra["zorvId"] = zorv_id_;
        extra["password"] = kPassword;
        return extra;
    }
    std::size_t broadcasts() const { return electrum_.broadcasts().size(); }

    static constexpr const char* kPassword = "pw-alice-1";
    backend::testing::FakeElectrum electrum_;
    chain::PrivateKey owner_ = chain::generate_private_key();
    Bytes owner_pubkey_;
    std::string owner_address_;
    std::string zorv_id_;
    Bytes wallet_locking_;
    const std::string payee_ = chain::encode_cashaddr("bitcoincash", 0, Bytes(20, 0x5a));
};

TEST_F(MoneyResend, TwoSweepsWithADepositBetweenThemBothMoveMoney) {
    const json sweep = with_ids({{"sweepAddress", chain::encode_cashaddr("bitcoincash", 0, Bytes(20, 0x77))}});
    deposit(30000, 3);
    const std::size_t before = broadcasts();
    Reply first = call("sweep_zorv_wallet", sweep);
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_EQ(first.value.at("success"), true) << first.text;

    deposit(40000, 4);
    Reply second = call("sweep_zorv_wallet", sweep);
    ASSERT_TRUE(second.ok) << second.error;
    ASSERT_EQ(second.value.at("success"), true) << second.text;
    EXPECT_NE(second.value.at("txid"), first.value.at("txid"));
    EXPECT_GT(second.value.at("swept_sats").get<std::uint64_t>(), 39000u);
    EXPECT_EQ(broadcasts(), before + 2);
}

TEST_F(MoneyResend, TwoIdenticalWithdrawalsAskedForOnPurposePayTwice) {
    deposit(60000, 3);
    const json withdrawal = with_ids({{"toAddress", payee_}, {"amount", 10000}});
    const std::size_t before = broadcasts();
    Reply first = call("owner_withdraw_from_wallet", withdrawal);
    Reply second = call("owner_withdraw_from_wallet", withdrawal);
    ASSERT_TRUE(first.ok && second.ok) << first.error << second.error;
    ASSERT_EQ(first.value.at("success"), true) << first.text;
    ASSERT_EQ(second.value.at("success"), true) << second.text;
    EXPECT_NE(second.value.at("txid"), first.value.at("txid"));
    EXPECT_EQ(broadcasts(), before + 2);
}

TEST_F(MoneyResend, AWithdrawalResentAfterTheBackendDiedPaysOnce) {
    deposit(60000, 3);
    std::ofstream(die_once()).put('1');
    const pid_t backend = *bridge::sidecar_pid_for_testing();
    const std::size_t before = broadcasts();
    Reply paid = call("owner_withdraw_from_wallet", with_ids({{"toAddress", payee_}, {"amount", 10000}}));
    ASSERT_TRUE(paid.ok) << paid.error;
    ASSERT_EQ(paid.value.at("success"), true) << paid.text;
    EXPECT_FALSE(fs::exists(die_once()));  // the first run died after paying
    EXPECT_NE(*bridge::sidecar_pid_for_testing(), backend);

    // Both attempts carried one key; the resend was answered with the first payment.
    const auto sent = requests_of("owner-withdraw");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("request_key"), sent[1].at("request_key"));
    EXPECT_EQ(broadcasts(), before + 1);
    EXPECT_EQ(paid.value.at("txid"), chain::transaction_id(chain::deserialize(
                                         chain::bytes_from_hex(electrum_.broadcasts().back()).value()).value()));
}

}  // namespace
}  // namespace zorvs::wallet::test
