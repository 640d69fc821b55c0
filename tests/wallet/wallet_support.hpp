// Calling the wallet's commands the way the dispatcher does.
#pragma once

#include "accounts/support.hpp"
#include "agents/mint.hpp"
#include "chain/cashaddr.hpp"
#include "chain/electrum.hpp"
#include "fake_electrum.hpp"
#include "test_wallet.hpp"

namespace zorvs::wallet::test {

inline const lib::CommandRegistry& wallet_registry() {
    static const lib::CommandRegistry table = [] {
        lib::CommandRegistry r;
        accounts::register_commands(r);
        agents::register_commands(r);
        wallet::register_commands(r);
        return r;
    }();
    return table;
}

inline accounts::test::Reply invoke(const shell::AppHandlePtr& app, const std::string& command, nlohmann::json args) {
    return zorvs::test::call_handler(wallet_registry(), command, std::move(args), app);
}

// An account "alice" against a fake Electrum server on 127.0.0.1, whose Zorvs
// are minted to an owner key the test holds, playing the wallet connection.
// A test starts the backend once its own environment is set.
class OwnerWalletTest : public accounts::test::BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        ::setenv(chain::kElectrumEnvironment, electrum_.address().c_str(), 1);
        owner_pubkey_ = chain::public_key_of(owner_);
        owner_address_ = chain::encode_cashaddr("bitcoincash", 0, chain::hash160(owner_pubkey_));
    }
    void TearDown() override {
        BackendTest::TearDown();
        ::unsetenv(chain::kElectrumEnvironment);
    }

    accounts::test::Reply call(const std::string& command, nlohmann::json args) {
        return invoke(app_, command, std::move(args));
    }

    // A command's arguments for alice's Zorv.
    json with_ids(json extra) const {
        extra["userId"] = "alice";
        extra["zorvId"] = zorv_id_;
        extra["password"] = kPassword;
        return extra;
    }

    // Broadcasts as the wallet does, over a connection closed before it returns; the transaction's id.
    std::string broadcast(const chain::Transaction& tx) {
        auto client = chain::ElectrumClient::connect(*chain::parse_server_address(electrum_.address()));
        EXPECT_TRUE(client.ok()) << client.error();
        if (!client.ok()) return {};
        auto sent = client.value().call("blockchain.transaction.broadcast",
                                        json::array({chain::hex_of(chain::serialize(tx))}));
        EXPECT_TRUE(sent.ok()) << sent.error();
        return chain::transaction_id(tx);
    }

    // Mints a Zorv to the owner's key through the fake wallet; `minted` gets
    // finalize_zorv_mint's value, mint_txid_ the id the wallet broadcast. The
    // broadcast goes under `label`, if any.
    void mint_to_owner(nlohmann::ordered_json& minted, std::uint64_t covenant_value = 1000,
                       const char* label = nullptr) {
        electrum_.add_transaction(funding(backend::mint_covenant_locking_bytecode(owner_pubkey_), covenant_value, 1),
                                  100);
        electrum_.add_transaction(funding(p2pkh(owner_pubkey_), 100000, 2), 100);
        json args = zorv_arguments("alice", kPassword);
        args["ownerPubkey"] = chain::hex_of(owner_pubkey_);
        args["userAddress"] = owner_address_;
        accounts::test::Reply prepared = call("prepare_zorv_mint", args);
        ASSERT_TRUE(prepared.ok) << prepared.error;
        if (label != nullptr) electrum_.set_label(label);
        mint_txid_ = broadcast(sign_as_owner(read_request(prepared.value.at("wc_transaction")), owner_));
        if (label != nullptr) electrum_.set_label("unlabelled");
        accounts::test::Reply finished = call("finalize_zorv_mint", {{"userId", "alice"},
                                                                     {"pendingId", prepared.value.at("pending_id")},
                                                                     {"mintTxid", mint_txid_},
                                                                     {"password", kPassword}});
        ASSERT_TRUE(finished.ok) << finished.error;
        minted = finished.value;
        zorv_id_ = minted.at("zorv_id");
    }

    static constexpr const char* kPassword = "pw-alice-1";
    backend::testing::FakeElectrum electrum_;
    chain::PrivateKey owner_ = chain::generate_private_key();
    Bytes owner_pubkey_;
    std::string owner_address_;
    std::string zorv_id_;
    std::string mint_txid_;
};

}  // namespace zorvs::wallet::test
