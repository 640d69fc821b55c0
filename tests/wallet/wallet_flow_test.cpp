// A Zorv's wallet from its mint to its sweep, through the real bridge and the
// real stand-in backend, with a fake Electrum server on 127.0.0.1 and a fake
// wallet connection played by the test (it holds the owner's key).
#include <gmock/gmock.h>

#include <dirent.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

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
using ::testing::HasSubstr;
using ::testing::Not;

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string and no
// error, which the walk through /proc relies on: entries there may be no process at all, or may
// vanish while they are read.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Shared state of the tests: the base class supplies the owner's key and the fake server, and
// mint_and_fund fills in the Zorv and its wallet. verified_spend reads both, so a test must call
// mint_and_fund before it.
class WalletFlow : public OwnerWalletTest {
protected:
    // GoogleTest calls the most derived SetUp, so the base's has to be called by hand, and first,
    // before the backend is started and the account is made. Each test then begins with the
    // account "alice" and no Zorv.
    void SetUp() override {
        OwnerWalletTest::SetUp();
        start_backend();
        create_account("alice", kPassword);
    }


    // The wallet connection's part: sign, then broadcast as the page would.
    std::string sign_and_broadcast(const std::string& wc_transaction) {
        // The result is the transaction id the callers look up afterwards. Signing uses owner_, so
        // a request prepared for another address would not get a fitting signature here.
        return broadcast(sign_as_owner(read_request(wc_transaction), owner_));
    }

    // Mints a Zorv through the fake wallet and funds its wallet with `funds`.
    void mint_and_fund(std::uint64_t funds) {
        // A fatal assertion inside a called function leaves that function alone. The macro makes
        // this one return as well, so a failed mint is not followed by reads of fields that were
        // never filled in.
        nlohmann::ordered_json minted;
        ASSERT_NO_FATAL_FAILURE(mint_to_owner(minted, 1000, "mint with covenant and owner inputs"));
        zorv_ = minted;
        ASSERT_EQ(zorv_.at("status"), "active");
        ASSERT_EQ(zorv_.at("mint_txid"), mint_txid_);
        // The script is worked out from the address the backend reported, not from a redeem script
        // built here. verified_spend later checks that the script revealed in a spend hashes to
        // this same value.
        wallet_locking_ = chain::locking_bytecode_of(chain::decode_cashaddr(zorv_.at("wallet_address")).value()).value();
        // The last argument of add_transaction is the block height, where 0 stands for
        // unconfirmed. The last argument of funding keeps coins apart, and equal arguments give
        // the same transaction again, which the test of history times uses to find the deposit's
        // id.
        electrum_.add_transaction(funding(wallet_locking_, funds, 3), 101);
    }

    json wallet_info() {
        // Only the call itself is checked. Whether the answer says success is left to the tests,
        // since several of them expect a refusal in it.
        Reply info = call("get_wallet_info", with_ids({}));
        EXPECT_TRUE(info.ok) << info.error;
        return info.value;
    }

    // Decodes a broadcast spend of the wallet and checks each input's
    // signatures: the owner's always, the Zorv's on the approval path.
    chain::Transaction verified_spend(const std::string& txid, bool with_zorv) {
        // The transaction is read back from the fake server, so what is checked is what was really
        // broadcast, not what the backend says it sent.
        auto tx = chain::deserialize(chain::bytes_from_hex(electrum_.raw_transaction(txid)).value());
        EXPECT_TRUE(tx.ok());
        // All the spent coins are collected before a signature is checked, because the digest of
        // one input is computed with the whole list. The list must stay in the order of the
        // inputs.
        std::vector<chain::SourceOutput> sources;
        for (const auto& input : tx.value().inputs) {
            // An outpoint's txid is held in the same byte order as its written hex form, so it can
            // be looked up without being reversed. The source transaction must be known to the
            // fake server, either added by a test or broadcast earlier.
            auto source = chain::deserialize(
                chain::bytes_from_hex(electrum_.raw_transaction(chain::hex_of(input.outpoint_txid))).value());
            const auto& coin = source.value().outputs.at(input.outpoint_index);
            EXPECT_EQ(coin.locking_bytecode, wallet_locking_) << "spends only the wallet's coins";
            sources.push_back({coin.locking_bytecode, coin.value, coin.token});
        }
        const Bytes zorv_pubkey = chain::bytes_from_hex(zorv_.at("wallet_zorv_pubkey").get<std::string>()).value();
        for (std::size_t i = 0; i < tx.value().inputs.size(); ++i) {
            const auto pushes = pushes_of(tx.value().inputs[i].unlocking_bytecode);
            // On the owner's path an input pushes the owner's signature, an empty item and the
            // redeem script, which makes three. On the approval path it pushes the owner's
            // signature, the Zorv's signature, a one and the redeem script, which makes four.
            EXPECT_EQ(pushes.size(), with_zorv ? 4u : 3u);
            // EXPECT does not stop the test, and ASSERT cannot be used in a function that returns
            // a value. Without this line a short list would be indexed past its end below.
            if (pushes.size() != (with_zorv ? 4u : 3u)) continue;
            const Bytes& redeem = pushes.back();
            // A P2SH locking script is 23 bytes: the hash opcode, a length byte, the 20-byte hash
            // and the equality opcode. Bytes 2 to 21 are therefore the hash the redeem script must
            // match.
            EXPECT_EQ(chain::hash160(redeem), Bytes(wallet_locking_.begin() + 2, wallet_locking_.begin() + 22));
            // The digest is computed by the test's own helper for this input and redeem script.
            // Both signatures of an input are checked against the same digest.
            const Bytes digest = expected_digest(tx.value(), sources, i, redeem);
            EXPECT_TRUE(signature_valid(owner_pubkey_, pushes[0], digest)) << "owner signature of input " << i;
            if (with_zorv) {
                EXPECT_TRUE(signature_valid(zorv_pubkey, pushes[1], digest)) << "zorv signature of input " << i;
                // The item just before the redeem script picks the path: a one for Zorv and owner
                // together, an empty item for the owner alone.
                EXPECT_EQ(pushes[2], Bytes{1});
            } else {
                EXPECT_TRUE(pushes[1].empty());
            }
        }
        return tx.value();
    }

    // The Zorv as the mint answered it, null until mint_and_fund has run. Tests that do not mint
    // must not read fields from it.
    json zorv_;
    // Locking script of the wallet under test, empty until mint_and_fund has run. It serves to
    // fund the wallet, to recognise its change and to name it to the fake server.
    Bytes wallet_locking_;
    // Type 0 is a pay-to-public-key-hash address. The hash is made up, so the address can receive
    // coins but has no known key and no spend of its own.
    const std::string payee_ = chain::encode_cashaddr("bitcoincash", 0, Bytes(20, 0x5a));
};

// Checks the wallet from two sides, its summary and its history, which must agree on the one
// deposit of 50000 satoshis.
TEST_F(WalletFlow, AMintedZorvHasAContractWalletShowingItsBalance) {
    mint_and_fund(50000);
    // The first character after the prefix carries the address type. For a script hash of 20 bytes
    // the version byte is 8, binary 00001000, whose first five bits are 1, and that is written as
    // "p"; a key hash would start with "q".
    EXPECT_THAT(zorv_.at("wallet_address").get<std::string>(), HasSubstr("bitcoincash:p"));
    const json info = wallet_info();
    EXPECT_EQ(info.at("success"), true) << info.dump();
    EXPECT_EQ(info.at("balance_sats"), 50000);
    EXPECT_EQ(info.at("owner_pubkey"), chain::hex_of(owner_pubkey_));
    EXPECT_EQ(info.at("zorv_pubkey"), zorv_.at("wallet_zorv_pubkey"));
    EXPECT_EQ(info.at("wallet_address"), zorv_.at("wallet_address"));
    EXPECT_EQ(info.at("pending_transactions"), json::array());

    Reply history = call("get_wallet_transactions", with_ids({{"limit", 20}, {"offset", 0}}));
    ASSERT_TRUE(history.ok) << history.error;
    // The mint pays nothing to the wallet's own script, so the deposit is the single entry.
    ASSERT_EQ(history.value.at("transactions").size(), 1u);
    EXPECT_EQ(history.value.at("transactions")[0].at("tx_type"), "deposit");
    EXPECT_EQ(history.value.at("transactions")[0].at("amount"), 50000);
}

// A coin holding tokens is no road's to spend, so it is no part of the balance.
TEST_F(WalletFlow, TheBalanceCountsOnlyTheCoinsThatCanBeSpent) {
    mint_and_fund(50000);
    // The output carries 800 satoshis beside 5 fungible tokens and no NFT. If it were counted the
    // balance would read 50800 and not 50000.
    chain::Transaction tokens;
    // The spent outpoint and its unlocking script are made up. The transaction is placed straight
    // into the fake server's data, so nothing has to validate its input.
    tokens.inputs = {{Bytes(32, 0x61), 0, {0x51}, 0xffffffff}};
    tokens.outputs = {{800, wallet_locking_, chain::TokenData{Bytes(32, 0x62), 5, std::nullopt}}};
    electrum_.add_transaction(chain::hex_of(chain::serialize(tokens)), 101);
    const json info = wallet_info();
    EXPECT_EQ(info.at("success"), true) << info.dump();
    EXPECT_EQ(info.at("balance_sats"), 50000);
}

// create_zorv makes a Zorv without a mint. Asking for its wallet is still an answered call: the
// refusal stands in the success and has_wallet fields, not in a failed reply.
TEST_F(WalletFlow, AZorvCreatedWithoutMintingHasNoWallet) {
    Reply created = call("create_zorv", BackendTest::zorv_arguments("alice", kPassword));
    ASSERT_TRUE(created.ok) << created.error;
    // No mint has stored an id in the fixture here, so the new one is set by hand before
    // wallet_info asks about it.
    zorv_id_ = created.value.at("zorv_id");
    const json info = wallet_info();
    EXPECT_EQ(info.at("success"), false);
    EXPECT_EQ(info.at("has_wallet"), false);
    EXPECT_EQ(info.at("error"), "No wallet configured for this Zorv");
}

// Follows a proposal along the road of an external wallet: propose, prepare, sign and broadcast
// outside the backend, then report the broadcast. The backend does not send this spend itself, so
// the record call is what closes the proposal.
TEST_F(WalletFlow, AnApprovedProposalIsRecordedOnceAndCannotBeApprovedAgain) {
    mint_and_fund(50000);
    Reply proposed = call("propose_wallet_transaction",
                          with_ids({{"toAddress", payee_}, {"amount", 20000}, {"memo", "coffee"}}));
    ASSERT_TRUE(proposed.ok) << proposed.error;
    const std::string tx_id = proposed.value.at("tx_id");
    ASSERT_EQ(wallet_info().at("pending_transactions").size(), 1u);

    Reply prepared = call("prepare_approve_tx_wc", with_ids({{"txId", tx_id}, {"ownerAddress", owner_address_}}));
    ASSERT_TRUE(prepared.ok) << prepared.error;
    ASSERT_EQ(prepared.value.at("success"), true) << prepared.text;
    electrum_.set_label("approval through the owner's wallet (Zorv and owner path)");
    const std::string txid = sign_and_broadcast(prepared.value.at("wc_transaction"));
    const chain::Transaction spend = verified_spend(txid, true);
    // The payment must be the first output; any change comes after it.
    EXPECT_EQ(spend.outputs.at(0).value, 20000u);
    EXPECT_EQ(spend.outputs.at(0).locking_bytecode,
              chain::locking_bytecode_of(chain::decode_cashaddr(payee_).value()).value());

    const json record = with_ids({{"txid", txid}, {"toAddress", payee_}, {"amount", 20000}, {"memo", "coffee"}});
    // The page may report the same broadcast twice. The second report must succeed too, but must
    // add neither a history entry nor another broadcast, as the counts below show.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Reply recorded = call("record_wallet_broadcast", record);
        ASSERT_TRUE(recorded.ok) << recorded.error;
        EXPECT_EQ(recorded.value.at("success"), true);
    }
    EXPECT_EQ(electrum_.broadcasts().size(), 2u) << "the mint and the approval, nothing more";
    EXPECT_EQ(wallet_info().at("pending_transactions"), json::array());
    // The proposal is closed, so preparing it again has to be refused. Otherwise the owner could
    // be asked to sign a second payment for one proposal.
    Reply again = call("prepare_approve_tx_wc", with_ids({{"txId", tx_id}, {"ownerAddress", owner_address_}}));
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.value.at("success"), false);

    Reply history = call("get_wallet_transactions", with_ids({}));
    ASSERT_TRUE(history.ok) << history.error;
    int spends = 0;
    for (const auto& entry : history.value.at("transactions")) {
        if (entry.at("txid") != txid) continue;
        ++spends;
        EXPECT_EQ(entry.at("tx_type"), "zorv_spend");
        // The amount is the change in the wallet's coins, so it holds the fee as well as the
        // payment. With a fee of 500 satoshis, for example, it would be -20500, hence less than
        // -20000 and not equal to it.
        EXPECT_LT(entry.at("amount").get<std::int64_t>(), -20000);
        EXPECT_EQ(entry.at("memo"), "coffee");
    }
    EXPECT_EQ(spends, 1);
    // The deposit and the spend make two. A second record of the same txid would make three.
    EXPECT_EQ(history.value.at("total_count"), 2);
}

// Here the backend signs with both keys and broadcasts by itself, so a repeated command must not
// pay twice. The owner's key has to be saved first, under the address that received the NFT.
TEST_F(WalletFlow, ApprovalWithTheStoredKeySendsOnceWhenResent) {
    mint_and_fund(50000);
    Reply saved = call("save_owner_key", {{"userId", "alice"},
                                          {"nftAddress", zorv_.at("recipient_address")},
                                          {"ownerWif", chain::encode_wif(owner_)},
                                          {"password", kPassword}});
    ASSERT_TRUE(saved.ok) << saved.error;
    ASSERT_EQ(saved.value.at("success"), true) << saved.text;
    Reply proposed = call("propose_wallet_transaction",
                          with_ids({{"toAddress", payee_}, {"amount", 7000}, {"memo", ""}}));
    ASSERT_TRUE(proposed.ok) << proposed.error;
    const json approval = with_ids({{"txId", proposed.value.at("tx_id")}});
    electrum_.set_label("approval with the stored key (Zorv and owner path)");
    Reply first = call("approve_wallet_tx_stored_key", approval);
    // The very same command is sent again, as after a lost answer. It must give back the first
    // txid, and the broadcast count must not rise.
    Reply second = call("approve_wallet_tx_stored_key", approval);
    ASSERT_TRUE(first.ok && second.ok) << first.error << second.error;
    ASSERT_EQ(first.value.at("success"), true) << first.text;
    EXPECT_EQ(second.value.at("txid"), first.value.at("txid"));
    EXPECT_EQ(electrum_.broadcasts().size(), 2u) << "the mint and one approval";
    verified_spend(first.value.at("txid"), true);
    // An approved spend is already with the network, so the proposal can no longer be taken back.
    Reply rejected = call("reject_wallet_transaction", approval);
    ASSERT_TRUE(rejected.ok);
    EXPECT_EQ(rejected.value.at("success"), false) << "an approved proposal stays approved";
}

// Both commands use the owner's path, without the Zorv's signature. The withdrawal gets the key as
// an argument, while the sweep takes it from the store, so the same test can show the sweep
// failing before the key is saved and working after.
TEST_F(WalletFlow, OwnerWithdrawalAndSweepAreSignedByTheOwnerAlone) {
    mint_and_fund(60000);
    const std::string wif = chain::encode_wif(owner_);
    electrum_.set_label("owner withdrawal (owner path)");
    Reply withdrawn = call("owner_withdraw_from_wallet",
                           with_ids({{"toAddress", payee_}, {"amount", 15000}, {"ownerWif", wif}}));
    ASSERT_TRUE(withdrawn.ok) << withdrawn.error;
    ASSERT_EQ(withdrawn.value.at("success"), true) << withdrawn.text;
    const chain::Transaction withdrawal = verified_spend(withdrawn.value.at("txid"), false);
    ASSERT_EQ(withdrawal.outputs.size(), 2u);
    EXPECT_EQ(withdrawal.outputs[0].value, 15000u);
    // Change must go back to the contract's own script. Sent to the owner's plain address, it
    // would leave the wallet without having been asked for.
    EXPECT_EQ(withdrawal.outputs[1].locking_bytecode, wallet_locking_) << "change returns to the wallet";

    // The sweep signs with the stored key: none yet.
    const std::string sweep_to = chain::encode_cashaddr("bitcoincash", 0, Bytes(20, 0x77));
    const json sweep = {{"userId", "alice"}, {"zorvId", zorv_id_}, {"sweepAddress", sweep_to}, {"password", kPassword}};
    // The withdrawal above was given the key, but using a key does not store it, so the sweep
    // still finds none.
    Reply without_key = call("sweep_zorv_wallet", sweep);
    ASSERT_TRUE(without_key.ok) << without_key.error;
    EXPECT_EQ(without_key.value.at("success"), false);

    ASSERT_EQ(call("save_owner_key", {{"userId", "alice"},
                                      {"nftAddress", zorv_.at("recipient_address")},
                                      {"ownerWif", wif},
                                      {"password", kPassword}})
                  .value.at("success"),
              true);
    // Read after the withdrawal and before the sweep: it is 60000 less the 15000 paid and that
    // withdrawal's fee, and it is the sum the sweep has to account for in full.
    const std::uint64_t balance = wallet_info().at("balance_sats");
    electrum_.set_label("sweep (owner path)");
    Reply swept = call("sweep_zorv_wallet", sweep);
    ASSERT_TRUE(swept.ok) << swept.error;
    ASSERT_EQ(swept.value.at("success"), true) << swept.text;
    const chain::Transaction sweep_tx = verified_spend(swept.value.at("txid"), false);
    // A sweep leaves nothing behind, so it has one output and no change. Output and fee together
    // must equal the balance read before.
    ASSERT_EQ(sweep_tx.outputs.size(), 1u);
    EXPECT_EQ(sweep_tx.outputs[0].value, swept.value.at("swept_sats").get<std::uint64_t>());
    EXPECT_EQ(sweep_tx.outputs[0].value + swept.value.at("fee_sats").get<std::uint64_t>(), balance);
    EXPECT_EQ(wallet_info().at("balance_sats"), 0);
}

// First offers keys that do not fit the owner's address, then saves the right one and searches
// every place it might have leaked to: the recorded requests, the stored files and the running
// backend processes.
TEST_F(WalletFlow, OwnerKeysMustBelongToTheOwnerAddressAndStaySecret) {
    mint_and_fund(30000);
    const std::string owner_address = zorv_.at("recipient_address");
    const chain::PrivateKey stranger = chain::generate_private_key();
    const std::string stranger_wif = chain::encode_wif(stranger);
    Reply refused =
        call("save_owner_key",
             {{"userId", "alice"}, {"nftAddress", owner_address}, {"ownerWif", stranger_wif}, {"password", kPassword}});
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value.at("success"), false);
    EXPECT_THAT(refused.value.at("error").get<std::string>(), HasSubstr("does not belong"));
    // The contract would reject a stranger's signature anyway, but the backend must refuse before
    // it broadcasts. The count below still shows the mint alone.
    Reply withdraw = call("owner_withdraw_from_wallet",
                          with_ids({{"toAddress", payee_}, {"amount", 5000}, {"ownerWif", stranger_wif}}));
    ASSERT_TRUE(withdraw.ok);
    EXPECT_EQ(withdraw.value.at("success"), false);
    EXPECT_EQ(electrum_.broadcasts().size(), 1u) << "only the mint";

    // A seed phrase whose first address is another's is refused too, and not kept.
    const std::string phrase =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
    Reply other_phrase =
        call("import_seed_phrase",
             {{"userId", "alice"}, {"nftAddress", owner_address}, {"seedPhrase", phrase}, {"password", kPassword}});
    ASSERT_TRUE(other_phrase.ok) << other_phrase.error;
    EXPECT_EQ(other_phrase.value.at("success"), false);
    EXPECT_THAT(other_phrase.value.at("error").get<std::string>(), HasSubstr("m/44'/145'/0'/0/0"));

    const std::string wif = chain::encode_wif(owner_);
    ASSERT_EQ(call("save_owner_key",
                   {{"userId", "alice"}, {"nftAddress", owner_address}, {"ownerWif", wif}, {"password", kPassword}})
                  .value.at("success"),
              true);
    Reply security = call("get_wallet_security", {{"userId", "alice"}, {"password", kPassword}});
    ASSERT_TRUE(security.ok) << security.error;
    // Only the one right key is listed, which shows that the refused key and the refused phrase
    // left no entry.
    EXPECT_EQ(security.value.at("addresses_with_keys"), json::array({owner_address}));

    // Neither the key nor the password is on any argument list, in the
    // backend's environment, in its log or in the database's bytes.
    const std::string key_hex = chain::hex_of(Bytes(owner_.bytes.data(), owner_.bytes.data() + 32));
    for (const auto& request : requests()) {
        EXPECT_THAT(request.dump(), Not(HasSubstr(wif)));
        EXPECT_THAT(request.dump(), Not(HasSubstr(kPassword)));
        // One word of the phrase is searched for, so a phrase that was split up or spaced
        // differently would be found as well.
        EXPECT_THAT(request.dump(), Not(HasSubstr("abandon")));
    }
    std::string stored;
    for (const auto& entry : fs::recursive_directory_iterator(data_root())) {
        if (entry.is_regular_file()) stored += read_all(entry.path());
    }
    // If the data directory were empty or unreadable, the searches below would pass without having
    // looked at anything.
    EXPECT_FALSE(stored.empty());
    // The length is given because a raw key may contain zero bytes, at which a plain C string
    // would end.
    const std::string raw_key(reinterpret_cast<const char*>(owner_.bytes.data()), 32);
    // The key is looked for in three forms, as WIF, as hex and as its 32 raw bytes, since a search
    // for one form would miss the others.
    for (const std::string& secret : {wif, key_hex, raw_key, std::string(kPassword), phrase}) {
        EXPECT_EQ(stored.find(secret), std::string::npos);
    }
    int backends = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string cmdline = read_all(entry.path() / "cmdline");
        // Entries that are not processes give an empty text and are skipped here. Asking for the
        // build directory as well keeps out backends started from another build on the same
        // machine.
        if (cmdline.find(ZORVS_BUILD_DIR) == std::string::npos || cmdline.find("zorvs-backend") == std::string::npos)
            continue;
        ++backends;
        EXPECT_THAT(cmdline, Not(HasSubstr(wif)));
        EXPECT_THAT(read_all(entry.path() / "environ"), Not(HasSubstr(wif)));
    }
    // Without a running backend the loop would have checked nothing, so at least one must have
    // been found.
    EXPECT_GE(backends, 1);
}

// A history entry's time is its block's, or for an unconfirmed one when it was
// first seen; neither moves with the time of the query.
TEST_F(WalletFlow, HistoryTimesAreBlockTimesOrFirstSeenAndStayPut) {
    // Block times are in seconds and history times in milliseconds, so 1700000000 must come back
    // as 1700000000000. The later block is ten minutes after the first.
    constexpr std::int64_t kDepositBlock = 1700000000, kLaterBlock = 1700000600;
    // Set before the deposit is added at height 101, so that no query can see the block with
    // another time.
    electrum_.set_block_time(101, kDepositBlock);
    mint_and_fund(50000);
    // Each call asks the backend anew and maps txid to timestamp, so two results can be compared
    // entry by entry.
    const auto times = [&]() {
        Reply history = call("get_wallet_transactions", with_ids({}));
        EXPECT_TRUE(history.ok) << history.error;
        EXPECT_EQ(history.value.at("success"), true) << history.text;
        std::map<std::string, std::int64_t> by_txid;
        for (const auto& entry : history.value.at("transactions")) by_txid[entry.at("txid")] = entry.at("timestamp");
        return by_txid;
    };
    // Builds the deposit again with the same arguments as mint_and_fund in order to learn its id,
    // which that method does not keep.
    const std::string deposit = chain::transaction_id(
        chain::deserialize(chain::bytes_from_hex(funding(wallet_locking_, 50000, 3)).value()).value());

    // A header the server cannot give is no time to keep: asked again later.
    electrum_.set_tip(100);
    const std::int64_t before = std::time(nullptr) * 1000;
    const std::int64_t fallback = times().at(deposit);
    EXPECT_GE(fallback, before);
    EXPECT_LE(fallback, std::time(nullptr) * 1000);
    electrum_.set_tip(840000);
    // Counted after the failed attempt, so that the later checks of one and two more requests
    // measure just the headers that were really given.
    const std::size_t asked_before = electrum_.count("blockchain.block.header");
    EXPECT_EQ(times().at(deposit), kDepositBlock * 1000) << "milliseconds of the block's time";

    const std::string pending_raw = funding(wallet_locking_, 1234, 4);
    // Height 0 makes the transaction unconfirmed, so no block can give its time.
    const std::string pending = electrum_.add_transaction(pending_raw, 0);
    const std::int64_t seen_from = std::time(nullptr) * 1000;
    const auto first = times();
    const std::int64_t seen = first.at(pending);
    EXPECT_GE(seen, seen_from);
    EXPECT_GT(seen, first.at(deposit)) << "the deposit happened before";
    // More than one second, so that even a clock read in whole seconds moves on. A backend that
    // answered with the time of the query would show a different value in the second result.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto second = times();
    EXPECT_EQ(second.at(pending), seen) << "first-seen, not the time of the query";
    EXPECT_EQ(second.at(deposit), kDepositBlock * 1000);
    EXPECT_EQ(electrum_.count("blockchain.block.header"), asked_before + 1) << "a block's time is asked once";

    electrum_.set_block_time(102, kLaterBlock);
    // The same raw transaction is added again with a height, so it keeps its id and merely becomes
    // confirmed.
    electrum_.add_transaction(pending_raw, 102);
    EXPECT_EQ(times().at(pending), kLaterBlock * 1000) << "confirmed: the block's time replaces first-seen";
    EXPECT_EQ(times().at(pending), kLaterBlock * 1000);
    // One request for block 101 and one for block 102. The repeated query just above must not add
    // a third.
    EXPECT_EQ(electrum_.count("blockchain.block.header"), asked_before + 2);
}

// Anyone may spend a covenant coin, but only one per transaction and only
// into the owner's NFT: two of them cannot be spent together so that a third
// party keeps the smaller one.
TEST_F(WalletFlow, TwoCovenantCoinsCannotBeSpentTogether) {
    // Without a covenant coin the mint says what to send where.
    electrum_.add_transaction(funding(p2pkh(owner_pubkey_), 100000, 2), 100);
    json args = BackendTest::zorv_arguments("alice", kPassword);
    args["ownerPubkey"] = chain::hex_of(owner_pubkey_);
    args["userAddress"] = owner_address_;
    Reply refused = call("prepare_zorv_mint", args);
    ASSERT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, HasSubstr("send 1000 satoshis"));
    EXPECT_THAT(refused.error,
                HasSubstr(chain::encode_cashaddr("bitcoincash", 1,
                                                 chain::hash160(backend::mint_covenant_script(owner_pubkey_)))));

    const Bytes covenant_locking = backend::mint_covenant_locking_bytecode(owner_pubkey_);
    const std::string first = electrum_.add_transaction(funding(covenant_locking, 10000, 41), 100);
    const std::string second = electrum_.add_transaction(funding(covenant_locking, 4500, 42), 100);
    chain::Transaction skim;
    // The loop order fixes the input order: the coin of 10000 becomes input 0 and the coin of 4500
    // input 1. The category below and the expected failing index both depend on it.
    for (const std::string& txid : {first, second}) {
        chain::Input input;
        input.outpoint_txid = chain::bytes_from_hex(txid).value();
        input.outpoint_index = 0;
        // The unlocking script holds the covenant script and no signature, because anyone may
        // spend such a coin. What protects it is what the script demands of the transaction.
        chain::append_push(input.unlocking_bytecode, backend::mint_covenant_script(owner_pubkey_));
        skim.inputs.push_back(input);
    }
    // A new token category takes its id from the transaction whose output 0 is spent. The first
    // input spends output 0 of this txid, so the category is a valid one.
    const Bytes category = chain::bytes_from_hex(first).value();
    skim.outputs.push_back({10000, p2pkh(owner_pubkey_),
                            chain::TokenData{category, 0, chain::NftData{chain::NftCapability::none, Bytes(32, 7)}}});
    // The inputs add up to 14500 and the outputs to 14000, which leaves a fee of 500. The third
    // party would thus keep 4000 of the second coin's 4500, while the owner's NFT output looks
    // just as it should.
    skim.outputs.push_back({4000, p2pkh(chain::public_key_of(chain::generate_private_key())), std::nullopt});
    // Refused for input 1, the second covenant coin: everything else about it is sound.
    electrum_.record_case("a third party spends two covenant coins at once", chain::hex_of(chain::serialize(skim)),
                          false, "input index 1");
}

// What a node would refuse is refused here, before anything is broadcast.
TEST_F(WalletFlow, AmountsAndBalancesOutsideWhatCanExistOrBeRelayedAreRefused) {
    mint_and_fund(100000);
    const std::string wif = chain::encode_wif(owner_);
    // Type 1 with a 32-byte hash gives the longer kind of script address, whose output is bigger
    // and so has a higher dust limit than payee_.
    const std::string p2sh32 = chain::encode_cashaddr("bitcoincash", 1, Bytes(32, 0x33));
    struct Case {
        std::string to;
        // Kept as text and parsed later, so that each number reaches the backend exactly as
        // written. 18446744073709551000 fits an unsigned 64-bit integer but not a signed one.
        std::string amount;
        std::string error;
    };
    // The dust limit is three times the output's size plus 148 bytes for spending it. A key hash
    // output has 34 bytes, so (34 + 148) * 3 = 546; a P2SH32 output has 44, so (44 + 148) * 3 =
    // 576. That is why 560 is refused for the one though it would do for the other.
    // 2100000000000001 is one satoshi above 21 million coins, and 99999 of 100000 leaves a single
    // satoshi for the fee.
    const std::vector<Case> cases = {
        {p2sh32, "560", "at least 576 satoshis"},
        {payee_, "545", "at least 546 satoshis"},
        {payee_, "18446744073709551000", "larger than all the bitcoin"},
        {payee_, "2100000000000001", "larger than all the bitcoin"},
        {payee_, "99999", "Insufficient funds"},
    };
    for (const Case& c : cases) {
        const json amount = json::parse(c.amount);
        Reply withdrawn = call("owner_withdraw_from_wallet",
                               with_ids({{"toAddress", c.to}, {"amount", amount}, {"ownerWif", wif}}));
        ASSERT_TRUE(withdrawn.ok) << withdrawn.error;
        EXPECT_EQ(withdrawn.value.at("success"), false) << c.amount;
        EXPECT_THAT(withdrawn.value.value("error", ""), HasSubstr(c.error)) << c.amount;
        // The road through the owner's wallet must apply the same limits with the same messages,
        // before the owner is asked to sign.
        Reply prepared = call("prepare_owner_withdraw_wc",
                              with_ids({{"toAddress", c.to}, {"amount", amount}, {"ownerAddress", owner_address_}}));
        ASSERT_TRUE(prepared.ok) << prepared.error;
        EXPECT_EQ(prepared.value.at("success"), false) << c.amount;
        EXPECT_THAT(prepared.value.value("error", ""), HasSubstr(c.error)) << c.amount;
    }
    Reply proposed = call("propose_wallet_transaction",
                          with_ids({{"toAddress", p2sh32}, {"amount", 560}, {"memo", ""}}));
    // A proposal outside the limits fails as a call, unlike the two withdrawals above, which
    // answer with success set to false.
    EXPECT_FALSE(proposed.ok);
    EXPECT_THAT(proposed.error, HasSubstr("at least 576 satoshis"));
    EXPECT_EQ(electrum_.broadcasts().size(), 1u) << "only the mint";
    electrum_.set_label("owner withdrawal of 576 satoshis to a P2SH32 address");
    // The limit itself is allowed: 576 passes where 560 did not.
    Reply floor = call("owner_withdraw_from_wallet",
                       with_ids({{"toAddress", p2sh32}, {"amount", 576}, {"ownerWif", wif}}));
    ASSERT_TRUE(floor.ok) << floor.error;
    EXPECT_EQ(floor.value.at("success"), true) << floor.text;

    // Electrum servers index by a hash of the locking script, not by address, so the false
    // balances have to be set under that hash.
    const std::string scripthash = chain::electrum_scripthash(wallet_locking_);
    // Each pair breaks one rule: a part above the possible supply, a sum that overflows 64 bits, a
    // negative part, a negative sum (1000 - 2000 = -1000), parts that cancel to 0, and a value
    // that would read as -1 if forced into a signed integer. Checking the sum alone would let the
    // cancelling pair through.
    for (const json& balance :
         {json{{"confirmed", INT64_MAX}, {"unconfirmed", 0}},
          json{{"confirmed", INT64_MAX}, {"unconfirmed", INT64_MAX}}, json{{"confirmed", -5}, {"unconfirmed", 0}},
          json{{"confirmed", 1000}, {"unconfirmed", -2000}},
          // Parts that cancel, each beyond what was ever issued.
          json{{"confirmed", 2'100'000'000'000'000LL}, {"unconfirmed", -2'100'000'000'000'000LL}},
          json{{"confirmed", 0}, {"unconfirmed", 2'100'000'000'000'000LL}},
          json{{"confirmed", 18446744073709551615ULL}, {"unconfirmed", 0}}}) {
        electrum_.set_balance(scripthash, balance);
        const json info = wallet_info();
        EXPECT_EQ(info.at("success"), false) << balance.dump();
        EXPECT_EQ(info.value("error", ""), "The network sent a malformed balance") << balance.dump();
        // No figure may accompany the error, or a page could show it as the balance.
        EXPECT_FALSE(info.contains("balance_sats")) << balance.dump();
    }
    // A negative unconfirmed part is normal as long as the total is not: 3000 - 1000 = 2000.
    electrum_.set_balance(scripthash, {{"confirmed", 3000}, {"unconfirmed", -1000}});
    EXPECT_EQ(wallet_info().at("balance_sats"), 2000) << "an unconfirmed spend lowers the balance";
}

// Every field that names where money goes takes only this network's addresses.
TEST_F(WalletFlow, AddressesOfOtherNetworksAreRefusedForEveryDestination) {
    mint_and_fund(50000);
    const std::string wif = chain::encode_wif(owner_);
    // The key is saved so that the sweeps below are refused for their address and not for a
    // missing key.
    ASSERT_EQ(call("save_owner_key", {{"userId", "alice"},
                                      {"nftAddress", zorv_.at("recipient_address")},
                                      {"ownerWif", wif},
                                      {"password", kPassword}})
                  .value.at("success"),
              true);
    for (const std::string prefix : {"bchtest", "bchreg", "ecash", "madeup"}) {
        // A CashAddr checksum covers the prefix, so each address is well formed for its own
        // network. The refusal must come from the prefix, not from a broken checksum.
        const std::string foreign = chain::encode_cashaddr(prefix, 0, Bytes(20, 0x5a));
        // The commands refuse in two ways, by a failed call or by an answer with success set to
        // false. Both are accepted here, but the reason must be the same.
        const auto refused = [&](const Reply& reply, const char* field) {
            const std::string error = reply.ok ? reply.value.value("error", std::string()) : reply.error;
            EXPECT_TRUE(!reply.ok || reply.value.at("success") == false)
                << field << " " << foreign << ": " << reply.text;
            EXPECT_THAT(error, HasSubstr("belongs to another network")) << field << " " << foreign;
        };
        refused(call("owner_withdraw_from_wallet",
                     with_ids({{"toAddress", foreign}, {"amount", 5000}, {"ownerWif", wif}})),
                "withdrawal");
        refused(call("prepare_owner_withdraw_wc",
                     with_ids({{"toAddress", foreign}, {"amount", 5000}, {"ownerAddress", owner_address_}})),
                "withdrawal through the wallet");
        refused(call("propose_wallet_transaction", with_ids({{"toAddress", foreign}, {"amount", 5000}, {"memo", ""}})),
                "proposal");
        // One good address stands beside the foreign one: a single bad entry must refuse the whole
        // list.
        refused(call("update_whitelist", with_ids({{"whitelist", json::array({payee_, foreign})}})), "whitelist");
        refused(call("sweep_zorv_wallet",
                     {{"userId", "alice"}, {"zorvId", zorv_id_}, {"sweepAddress", foreign}, {"password", kPassword}}),
                "sweep");
    }
    EXPECT_EQ(electrum_.broadcasts().size(), 1u) << "only the mint";
    // The refused proposals must not have been saved either.
    EXPECT_EQ(wallet_info().at("pending_transactions"), json::array());
}

// A spend the network refused cannot be accepted later: its proposal is
// pending again, to approve anew or to reject.
TEST_F(WalletFlow, AnApprovalTheNetworkRefusedLeavesItsProposalPending) {
    mint_and_fund(50000);
    ASSERT_EQ(call("save_owner_key", {{"userId", "alice"},
                                      {"nftAddress", zorv_.at("recipient_address")},
                                      {"ownerWif", chain::encode_wif(owner_)},
                                      {"password", kPassword}})
                  .value.at("success"),
              true);
    Reply proposed = call("propose_wallet_transaction",
                          with_ids({{"toAddress", payee_}, {"amount", 7000}, {"memo", ""}}));
    ASSERT_TRUE(proposed.ok) << proposed.error;
    const json approval = with_ids({{"txId", proposed.value.at("tx_id")}});
    // Fails one broadcast and no more, so the same approval sent again below can go through.
    electrum_.fail_next_broadcast("min relay fee not met");
    Reply refused = call("approve_wallet_tx_stored_key", approval);
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value.at("success"), false);
    EXPECT_THAT(refused.value.value("error", ""), HasSubstr("min relay fee not met"));
    const json pending = wallet_info().at("pending_transactions");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].at("tx_id"), proposed.value.at("tx_id"));
    EXPECT_EQ(pending[0].at("state"), "pending");

    // The command is unchanged from the refused one. It must lead to a new attempt and not give
    // back a remembered result, as a repeated approval does once it has succeeded.
    Reply approved = call("approve_wallet_tx_stored_key", approval);
    ASSERT_TRUE(approved.ok) << approved.error;
    EXPECT_EQ(approved.value.at("success"), true) << approved.text;
    // The mint and the second attempt. The refused broadcast is not counted.
    EXPECT_EQ(electrum_.broadcasts().size(), 2u);

    Reply second = call("propose_wallet_transaction",
                        with_ids({{"toAddress", payee_}, {"amount", 8000}, {"memo", ""}}));
    ASSERT_TRUE(second.ok) << second.error;
    electrum_.fail_next_broadcast("bad-txns-inputs-missingorspent");
    // The answer is not looked at, since the refusal was checked above. What matters here is that
    // the proposal can be rejected afterwards.
    call("approve_wallet_tx_stored_key", with_ids({{"txId", second.value.at("tx_id")}}));
    Reply rejected = call("reject_wallet_transaction", with_ids({{"txId", second.value.at("tx_id")}}));
    ASSERT_TRUE(rejected.ok) << rejected.error;
    EXPECT_EQ(rejected.value.at("success"), true) << rejected.text;
}

// 600 coins do not fit in one standard transaction: the sweep takes the most
// valuable that do and says what is left, and the next sweep takes the rest.
TEST_F(WalletFlow, ASweepOfMoreCoinsThanFitInOneTransactionTakesTheMostValuable) {
    // This deposit of 5000 and the 599 coins below make 600. It is worth more than any of the
    // others, so it must be among the first taken.
    mint_and_fund(5000);
    chain::Transaction many;
    many.inputs = {{Bytes(32, 0x66), 0, {0x51}, 0xffffffff}};
    // The values run from 1000 to 1598, all different, so the sum left over tells exactly which
    // coins were not taken.
    for (int i = 0; i < 599; ++i)
        many.outputs.push_back({1000 + static_cast<std::uint64_t>(i), wallet_locking_, std::nullopt});
    electrum_.add_transaction(chain::hex_of(chain::serialize(many)), 101);
    ASSERT_EQ(call("save_owner_key", {{"userId", "alice"},
                                      {"nftAddress", zorv_.at("recipient_address")},
                                      {"ownerWif", chain::encode_wif(owner_)},
                                      {"password", kPassword}})
                  .value.at("success"),
              true);
    const std::string sweep_to = chain::encode_cashaddr("bitcoincash", 0, Bytes(20, 0x77));
    const json sweep = {{"userId", "alice"}, {"zorvId", zorv_id_}, {"sweepAddress", sweep_to}, {"password", kPassword}};
    electrum_.set_label("sweep of 600 coins");
    Reply swept = call("sweep_zorv_wallet", sweep);
    ASSERT_TRUE(swept.ok) << swept.error;
    ASSERT_EQ(swept.value.at("success"), true) << swept.text;
    const std::string raw = electrum_.raw_transaction(swept.value.at("txid"));
    // Two hex digits make one byte, and a standard transaction may have at most 100000 bytes.
    EXPECT_LE(raw.size() / 2, 100000u);
    const chain::Transaction first = verified_spend(swept.value.at("txid"), false);
    const std::size_t left = swept.value.at("coins_left");
    EXPECT_GT(left, 0u);
    EXPECT_EQ(first.inputs.size() + left, 600u);
    EXPECT_THAT(swept.value.at("message").get<std::string>(), HasSubstr(std::to_string(left) + " coins"));
    // The 5000-sat deposit is the most valuable; the smallest coins are those left.
    std::uint64_t smallest_taken = UINT64_MAX;
    for (const auto& input : first.inputs) {
        const auto source =
            chain::deserialize(
                chain::bytes_from_hex(electrum_.raw_transaction(chain::hex_of(input.outpoint_txid))).value())
                .value();
        smallest_taken = std::min(smallest_taken, source.outputs[input.outpoint_index].value);
    }
    // If the most valuable coins went first, those left are 1000, 1001 and so on up to 1000 + left
    // - 1, and the smallest one taken is the next, 1000 + left.
    EXPECT_EQ(smallest_taken, 1000u + left);
    // The sum of an unbroken run, first plus last times the count, halved. With 3 coins left it is
    // (1000 + 1002) * 3 / 2 = 3003, the same as 1000 + 1001 + 1002.
    EXPECT_EQ(swept.value.at("sats_left"), (1000 + 1000 + left - 1) * left / 2);

    electrum_.set_label("sweep of the coins the first left");
    json again = sweep;
    // Another destination makes this a different command from the first sweep, not a repeat of it.
    again["sweepAddress"] = chain::encode_cashaddr("bitcoincash", 0, Bytes(20, 0x78));
    Reply rest = call("sweep_zorv_wallet", again);
    ASSERT_TRUE(rest.ok) << rest.error;
    ASSERT_EQ(rest.value.at("success"), true) << rest.text;
    // When nothing is left the field is absent, not zero, so a reader has to test for its
    // presence.
    EXPECT_FALSE(rest.value.contains("coins_left"));
    EXPECT_EQ(verified_spend(rest.value.at("txid"), false).inputs.size(), left);
    EXPECT_EQ(wallet_info().at("balance_sats"), 0);
}

// A server that keeps sending lines that are not the answer fails the call
// by its deadline, and the wallet's lock is free for the next command.
TEST_F(WalletFlow, AServerThatKeepsTalkingFailsTheCallAndFreesTheWallet) {
    using Hostile = backend::testing::FakeElectrum::Hostile;
    mint_and_fund(50000);
    const std::string wif = chain::encode_wif(owner_);
    ASSERT_EQ(call("save_owner_key", {{"userId", "alice"},
                                      {"nftAddress", zorv_.at("recipient_address")},
                                      {"ownerWif", wif},
                                      {"password", kPassword}})
                  .value.at("success"),
              true);
    struct Case {
        Hostile mode;
        std::chrono::milliseconds interval;
        const char* error;
    };
    // Grows by 1000 in each round, so that every withdrawal differs from the one before. The three
    // come to 6000 plus fees, well within the 50000.
    std::uint64_t amount = 0;
    // With a line every second, a time-out that began anew at each line would never run out, so
    // the 15 seconds must hold for the whole call. With a line every 2 milliseconds some 7500
    // would arrive in that time, and a limit on the number of stray lines ends the call sooner.
    for (const Case& c : {Case{Hostile::chatter, std::chrono::seconds(1),
                               "did not answer blockchain.scripthash.listunspent in time (15 s)"},
                          Case{Hostile::wrong_ids, std::chrono::seconds(1),
                               "did not answer blockchain.scripthash.listunspent in time (15 s)"},
                          Case{Hostile::wrong_ids, std::chrono::milliseconds(2), "lines that were not the answer"}}) {
        electrum_.set_hostile(c.mode, "blockchain.scripthash.listunspent", c.interval);
        const auto started = std::chrono::steady_clock::now();
        Reply swept =
            call("sweep_zorv_wallet",
                 {{"userId", "alice"}, {"zorvId", zorv_id_}, {"sweepAddress", payee_}, {"password", kPassword}});
        ASSERT_TRUE(swept.ok) << swept.error;
        EXPECT_EQ(swept.value.at("success"), false) << swept.text;
        EXPECT_THAT(swept.value.value("error", ""), HasSubstr(c.error));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50)) << "bounded, not endless";

        // The server must behave again before the withdrawal, whose success then shows that the
        // failed sweep did not keep the wallet locked.
        electrum_.set_hostile(Hostile::none, "", std::chrono::seconds(1));
        amount += 1000;
        Reply withdrawn = call("owner_withdraw_from_wallet",
                               with_ids({{"toAddress", payee_}, {"amount", amount}, {"ownerWif", wif}}));
        ASSERT_TRUE(withdrawn.ok) << withdrawn.error;
        EXPECT_EQ(withdrawn.value.at("success"), true) << withdrawn.text;
    }
}

// A command making many calls to a server that answers each one slowly, but
// well within its own time-out, answers before the native side stops waiting:
// with a failure that says how far it got, from the backend that was asked
// (not restarted, nothing sent again), which then serves the next command.
TEST_F(WalletFlow, ManySlowCallsEndBeforeTheCallerStopsWaitingAndTheBackendStays) {
    mint_and_fund(1000);
    // Thirty more coins at heights 102 to 131, each in its own transaction. With the deposit that
    // makes 31, enough to fill a page of 30.
    for (std::uint8_t i = 0; i < 30; ++i)
        electrum_.add_transaction(funding(wallet_locking_, 1000 + i, 10 + i), 102 + i);
    // At 400 milliseconds an answer, reading 30 transactions one after another would take 12
    // seconds. No single call comes near its own limit, but together they exceed the 5 seconds set
    // next.
    electrum_.set_answer_delay(std::chrono::milliseconds(400));
    bridge::set_timeout_cap_for_testing(std::chrono::seconds(5));
    Reply listed = call("get_wallet_transactions", with_ids({{"limit", 30}}));
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_EQ(listed.value.at("success"), false) << listed.text;
    EXPECT_THAT(listed.value.value("error", ""), HasSubstr("Reading the wallet's transactions took too long: "))
        << listed.text;
    EXPECT_THAT(listed.value.value("error", ""),
                HasSubstr(" of the page's transactions had been read when its time ran out"));
    const auto sent = requests_of("get-wallet-transactions");
    // A second request would mean that the caller had given up waiting and asked again.
    ASSERT_EQ(sent.size(), 1u) << "answered by the backend asked, not resent to a restarted one";
    EXPECT_EQ(sent[0].at("mode"), "server");
    // The backend is told how long the caller waits, here the 5 seconds of the cap in
    // milliseconds, and can so stop in time to answer.
    EXPECT_EQ(sent[0].at("wait_ms"), 5000);

    electrum_.set_answer_delay(std::chrono::milliseconds(0));
    // Zero takes the cap away again. The setting belongs to the bridge and not to this fixture, so
    // it has to be put back here.
    bridge::set_timeout_cap_for_testing(std::chrono::seconds(0));
    Reply again = call("get_wallet_transactions", with_ids({{"limit", 30}}));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value.at("success"), true) << again.text;
    EXPECT_EQ(again.value.at("transactions").size(), 30u);
    EXPECT_EQ(requests_of("get-wallet-transactions").size(), 2u);
}

// A history of any length adds at most a page of first-seen times.
TEST_F(WalletFlow, ALyingHistoryAddsNoMoreThanOnePageOfTimes) {
    mint_and_fund(50000);
    json history = json::array();
    for (int i = 0; i < 30000; ++i) {
        char txid[65];
        // Sixty-four hex digits and the closing zero fill the 65 bytes. Counting from i + 1 makes
        // every id different and none of them all zeros.
        std::snprintf(txid, sizeof txid, "%064x", i + 1);
        // Height 0 marks each entry as unconfirmed, the kind for which a first-seen time would be
        // stored.
        history.push_back({{"tx_hash", txid}, {"height", 0}});
    }
    const auto stored = [&] {
        std::uintmax_t size = 0;
        for (const auto& entry : fs::recursive_directory_iterator(data_root())) {
            if (entry.is_regular_file()) size += entry.file_size();
        }
        return size;
    };
    // An ordinary query runs before the measurement, so that what it may write is already part of
    // the starting size.
    wallet_info();
    const std::uintmax_t before = stored();
    electrum_.set_history(chain::electrum_scripthash(wallet_locking_), history);
    Reply listed = call("get_wallet_transactions", with_ids({}));
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_EQ(listed.value.at("success"), false) << "the server cannot give the transactions it named";
    // The sizes are unsigned, and the files may also shrink. Taking away the smaller of the two
    // gives 0 in that case, where 500 - 700 would wrap round to a huge number.
    const std::uintmax_t size = stored() - std::min(before, stored());
    // As hex text the ids alone would take 30000 * 64 = 1920000 bytes, well over this limit of
    // 1048576.
    EXPECT_LT(size, 1024u * 1024) << "30,000 rows would be megabytes";
}

// Looks the Zorv up by its owner's address and the owner's key by the same means, each once with
// an address that has something to find and once with payee_, which has nothing.
TEST_F(WalletFlow, ScanAndKeyLookupFindTheMintedZorvInOneShotRuns) {
    mint_and_fund(10000);
    Reply scanned = call("scan_wallet", {{"userId", "alice"}, {"walletAddress", zorv_.at("recipient_address")}});
    ASSERT_TRUE(scanned.ok) << scanned.error;
    ASSERT_EQ(scanned.value.at("zorvs").size(), 1u) << scanned.text;
    EXPECT_EQ(scanned.value.at("zorvs")[0].at("zorv_id"), zorv_id_);
    EXPECT_EQ(scanned.value.at("zorvs")[0].at("category_id"), zorv_.at("nft_category_id"));
    // The scan also reports Zorvs the account already has and marks them, so that they are not
    // offered for import a second time.
    EXPECT_EQ(scanned.value.at("zorvs")[0].at("already_imported"), true);
    Reply empty = call("scan_wallet", {{"userId", "alice"}, {"walletAddress", payee_}});
    ASSERT_TRUE(empty.ok) << empty.error;
    // An address without Zorvs gives an empty list and not an error.
    EXPECT_EQ(empty.value.at("zorvs"), json::array());

    Reply resolved = call("resolve_public_key", {{"userId", "alice"}, {"address", owner_address_}});
    ASSERT_TRUE(resolved.ok) << resolved.error;
    // Compares the raw text, so the order of the fields and the explicit null for the error are
    // fixed as well.
    EXPECT_EQ(resolved.text,
              R"({"success":true,"public_key":")" + chain::hex_of(owner_pubkey_) + R"(","found":true,"error":null})");
    Reply unknown = call("resolve_public_key", {{"userId", "alice"}, {"address", payee_}});
    ASSERT_TRUE(unknown.ok) << unknown.error;
    // payee_ is a bare hash that has not spent anything, so no public key can be known for it.
    // That is an answer with found set to false, not a failed call.
    EXPECT_EQ(unknown.value.at("found"), false);
}

}  // namespace
}  // namespace zorvs::wallet::test
