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

// Fixture with a minted Zorv, a stored owner key and a backend that can be made to die at a chosen
// point. The number of broadcasts tells whether a command was carried out once or twice.
class MoneyResend : public OwnerWalletTest {
protected:
    void SetUp() override {
        OwnerWalletTest::SetUp();
        // Armed per test by creating the file: the backend then dies once, after
        // a money command did its work and before it answers.
        ::setenv("ZORVS_BACKEND_DIE_AT", "money-command-done", 1);
        ::setenv("ZORVS_BACKEND_DIE_ONCE", die_once().c_str(), 1);
        start_backend();
        create_account("alice", kPassword);
        mint();
    }
    void TearDown() override {
        OwnerWalletTest::TearDown();
        // The environment belongs to the whole test process, so the variables would otherwise
        // reach the backends of later tests.
        for (const char* name : {"ZORVS_BACKEND_DIE_AT", "ZORVS_BACKEND_DIE_ONCE"}) ::unsetenv(name);
    }

    // Lies under the test's own root, so arming one test does not touch another.
    fs::path die_once() const { return root() / "die-once"; }
    void mint() {
        nlohmann::ordered_json finished;
        ASSERT_NO_FATAL_FAILURE(mint_to_owner(finished));
        wallet_locking_ =
            chain::locking_bytecode_of(chain::decode_cashaddr(finished.at("wallet_address")).value()).value();
        // Stores the owner's key, since the sweeps and withdrawals below are called without a WIF.
        ASSERT_EQ(call("save_owner_key", {{"userId", "alice"},
                                          {"nftAddress", finished.at("recipient_address")},
                                          {"ownerWif", chain::encode_wif(owner_)},
                                          {"password", kPassword}})
                      .value.at("success"),
                  true);
    }

    // The salt makes deposits distinct: two in one test need different values, as with 3 and 4 in
    // the sweep test.
    void deposit(std::uint64_t sats, std::uint8_t salt) {
        electrum_.add_transaction(funding(wallet_locking_, sats, salt), 101);
    }
    std::size_t broadcasts() const { return electrum_.broadcasts().size(); }

    Bytes wallet_locking_;
    const std::string payee_ = chain::encode_cashaddr("bitcoincash", 0, Bytes(20, 0x5a));
};

// The two calls have equal arguments, so a backend that recognized repeats by arguments would
// answer the second with the first sweep and leave the new deposit behind.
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
    // The second sweep must have moved the new 40000, less a fee below 1000, and not repeat the
    // figures of the first 30000.
    EXPECT_GT(second.value.at("swept_sats").get<std::uint64_t>(), 39000u);
    EXPECT_EQ(broadcasts(), before + 2);
}

TEST_F(MoneyResend, TwoIdenticalWithdrawalsAskedForOnPurposePayTwice) {
    // Enough for both payments of 10000 and their fees, so the second cannot fail for lack of
    // money.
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
    // Arms the death after the set-up, so that it strikes the withdrawal. The stream is a
    // temporary and closes at the end of this statement, so the file exists before the call.
    std::ofstream(die_once()).put('1');
    // Kept to show later that another process answered. A backend must be running here, as the
    // optional is read without a check.
    const pid_t backend = *bridge::sidecar_pid_for_testing();
    const std::size_t before = broadcasts();
    // The test calls once; the second attempt comes from the bridge, and the caller sees just the
    // final reply.
    Reply paid = call("owner_withdraw_from_wallet", with_ids({{"toAddress", payee_}, {"amount", 10000}}));
    ASSERT_TRUE(paid.ok) << paid.error;
    ASSERT_EQ(paid.value.at("success"), true) << paid.text;
    EXPECT_FALSE(fs::exists(die_once()));  // the first run died after paying
    EXPECT_NE(*bridge::sidecar_pid_for_testing(), backend);

    // Both attempts carried one key; the resend was answered with the first payment.
    const auto sent = requests_of("owner-withdraw");
    // Two requests prove that the resend took place; without that, a single broadcast would say
    // nothing about repeats.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("request_key"), sent[1].at("request_key"));
    EXPECT_EQ(broadcasts(), before + 1);
    // The answer names the transaction that the first run sent, so the work done before the death
    // was found again.
    EXPECT_EQ(paid.value.at("txid"),
              chain::transaction_id(
                  chain::deserialize(chain::bytes_from_hex(electrum_.broadcasts().back()).value()).value()));
}

}  // namespace
}  // namespace zorvs::wallet::test
