// Handing a minted Zorv to another owner, through the real bridge and the real
// stand-in backend, with a fake Electrum server and a fake Pinata on
// 127.0.0.1: the wallet-connection road (the test plays the wallet), the
// one-call road with the sender's key, the recipient's import on a data
// directory of their own, and the owner's own Zorv brought back on a new
// computer from the wallet and the master password alone.
#include <gmock/gmock.h>

#include "accounts/support.hpp"
#include "agents/mint.hpp"
#include "backups/chat_history.hpp"
#include "backups/fake_pinata.hpp"
#include "chain/cashaddr.hpp"
#include "chain/electrum.hpp"
#include "fake_electrum.hpp"
#include "memory/chain_store.hpp"
#include "storage/session.hpp"
#include "test_wallet.hpp"
#include "wallet/handover.hpp"
#include "wallet_support.hpp"

namespace zorvs::wallet::test {
namespace {

namespace fs = std::filesystem;
using accounts::test::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

// The fake service is built with this token and SetUp saves the same one as alice's key, so the
// two have to stay equal for her pins to be accepted.
constexpr const char* kPinataToken = "eyJhbGciOiJIUzI1NiJ9.fake-pinata-token";
constexpr const char* kBobPassword = "pw-bob-22";

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A chain's permanent blocks as they were signed: hash, content and signature.
std::vector<std::string> chain_links(const json& listed) {
    // Three fields of a block are compared, in chain order. Other fields are left out, so equal
    // lists speak for the hash, content and signature alone.
    std::vector<std::string> out;
    for (const auto& block : listed.at("permanent_blocks"))
        out.push_back(block.at("block_hash").dump() + block.at("content").dump() + block.at("signature").dump());
    return out;
}

// The stage for a hand-over: alice has the account and owns the Zorv through the wallet key of the
// base fixture, and bob is the recipient with a fresh key. A test first calls mint, which the
// other helpers rely on for the Zorv's id, then prepares, signs and finishes a transfer, or uses
// the one-call command.
class TransferFlow : public OwnerWalletTest {
protected:
    void SetUp() override {
        // The fake Pinata's addresses go into the environment before start_backend, so that the
        // backend starts with them and its pins and reads go to the fake service.
        OwnerWalletTest::SetUp();
        ::setenv("ZORVS_BACKEND_PINATA_API", pinata_.api_url().c_str(), 1);
        ::setenv("ZORVS_BACKEND_IPFS_GATEWAY", pinata_.gateway_url().c_str(), 1);
        // The plain, type 0 form of bob's address. Its hash comes from the key the tests hand
        // over, so address and key match unless a test changes one of them.
        bob_pubkey_ = chain::public_key_of(bob_);
        bob_address_ = chain::encode_cashaddr("bitcoincash", 0, chain::hash160(bob_pubkey_));
        start_backend();
        create_account("alice", kPassword);
        Reply saved = BackendTest::call("save_api_key", {{"userId", "alice"},
                                                         {"provider", "pinata_jwt"},
                                                         {"apiKey", kPinataToken},
                                                         {"password", kPassword}});
        ASSERT_TRUE(saved.ok) << saved.error;
    }
    void TearDown() override {
        // The variables belong to the whole test process, so they are removed again; a later test
        // would otherwise inherit the address of a fake service that is gone.
        OwnerWalletTest::TearDown();
        for (const char* name : {"ZORVS_BACKEND_PINATA_API", "ZORVS_BACKEND_IPFS_GATEWAY"}) ::unsetenv(name);
    }

    // The Zorv's own backup, pinned without a wallet signature.
    void back_up_to_ipfs() {
        // Resetting the limiter keeps the calls a test has already made from counting against this
        // one. The ASSERT lines leave this helper and not the test, which is why callers wrap it
        // in ASSERT_NO_FATAL_FAILURE.
        bridge::reset_rate_limiter_for_testing();
        Reply backed_up = call("sync_zorv_to_ipfs_backup", {{"userId", "alice"},
                                                            {"zorvId", zorv_id_},
                                                            {"exportPassword", kPassword},
                                                            {"masterPassword", kPassword},
                                                            {"walletSig", nullptr}});
        ASSERT_TRUE(backed_up.ok) << backed_up.error;
        ASSERT_EQ(backed_up.value.at("success"), true) << backed_up.text;
    }

    // Mints a Zorv to the owner's key through the fake wallet, gives its chain
    // an anchored session, and leaves the owner's address a coin for fees.
    void mint(std::uint64_t covenant_value = 1000) {
        // The value given here ends up on the token's own coin, which one test sets to 250000 to
        // see where the surplus goes.
        nlohmann::ordered_json minted;
        ASSERT_NO_FATAL_FAILURE(mint_to_owner(minted, covenant_value, "mint carrying its locator output"));
        category_ = minted.at("nft_category_id");
        // The exchanges must be stored before anchor_session runs, as they are what the session
        // consists of. The chain then has a second permanent block, which the import test counts
        // on, and its text gives the sealing test the word "moss" to look for.
        ASSERT_NO_FATAL_FAILURE(backups::test::write_moss_exchanges(backend_settings(), "alice", kPassword, zorv_id_));
        bridge::reset_rate_limiter_for_testing();
        Reply anchored = BackendTest::call("anchor_session",
                                           {{"userId", "alice"}, {"zorvId", zorv_id_}, {"password", kPassword}});
        ASSERT_TRUE(anchored.ok) << anchored.error;
        // A transfer also pays a network fee, and this coin of 20000 satoshis covers it. Its salt,
        // 4, differs from those of the other coins paid to the owner here, so it is a coin of its
        // own.
        electrum_.add_transaction(funding(p2pkh(owner_pubkey_), 20000, 4), 101);
    }

    json prepare_args(const std::string& recipient_key) {
        // The key is a parameter while the address is bob's throughout, so a test can offer a key
        // that does not fit the address.
        return {{"userId", "alice"},
                {"zorvId", zorv_id_},
                {"recipientAddress", bob_address_},
                {"recipientPublicKey", recipient_key},
                {"senderAddress", owner_address_},
                {"masterPassword", kPassword}};
    }

    // Names the prepared transfer by its pending id and the transaction said to carry it out. The
    // id comes from prepare_transfer_wc, so a preparation has to come first.
    Reply finalize(const json& pending_id, const std::string& txid) {
        return call("finalize_transfer_wc", {{"userId", "alice"},
                                             {"pendingTransferId", pending_id},
                                             {"transferTxid", txid},
                                             {"masterPassword", kPassword}});
    }

    json blocks_of(const std::string& user, const std::string& password, const std::string& zorv_id) {
        // A function that returns a value cannot use ASSERT, so a refused call is recorded with
        // EXPECT and the test goes on with whatever the reply held.
        bridge::reset_rate_limiter_for_testing();
        Reply reply = BackendTest::call("get_zorv_blocks",
                                        {{"userId", user}, {"zorvId", zorv_id}, {"password", password}});
        EXPECT_TRUE(reply.ok) << reply.error;
        return json(reply.value);
    }

    bool alice_holds_zorv() {
        // Asks the backend for alice's roster, so the answer is what her account would show and
        // not what a reply claimed. A failed listing is recorded as a test failure, so a false
        // answer from it cannot pass unnoticed.
        Reply roster = call("list_zorvs", {{"userId", "alice"}, {"password", kPassword}});
        EXPECT_TRUE(roster.ok) << roster.error;
        for (const auto& zorv : roster.value) {
            if (zorv.at("zorv_id") == zorv_id_) return true;
        }
        return false;
    }

    // The pins of hand-overs, apart from the locator each mint pins.
    std::vector<backups::test::Pinned> hand_overs() const {
        // Any pin not marked as a locator counts, one without the mark included. A backup made
        // with back_up_to_ipfs is not told apart from a hand-over, so the tests that use this list
        // make none.
        std::vector<backups::test::Pinned> out;
        for (const auto& pin : pinata_.pins()) {
            if (pin.keyvalues.value("zorvs_backup", "") != "locator") out.push_back(pin);
        }
        return out;
    }

    // The fake service is a member and so exists before SetUp runs, which needs its addresses.
    // Bob's key is drawn anew for each test.
    backups::test::FakePinata pinata_{kPinataToken};
    chain::PrivateKey bob_ = chain::generate_private_key();
    Bytes bob_pubkey_;
    std::string bob_address_;
    std::string category_;
};

TEST_F(TransferFlow, TheWalletConnectionRoadMovesTheTokenNamesTheDataAndRemovesTheZorv) {
    mint();
    // The reply holds two things the rest of the road needs: the pending id for finalize, and the
    // transaction request for the wallet to sign.
    Reply prepared = call("prepare_transfer_wc", prepare_args(chain::hex_of(bob_pubkey_)));
    ASSERT_TRUE(prepared.ok) << prepared.error;
    // Two results are checked throughout: ok says the command was answered, and "success" says
    // what the answer was. A refusal is usually ok with "success" false, so testing ok alone would
    // miss it.
    ASSERT_EQ(prepared.value.at("success"), true) << prepared.text;
    // A resend after a lost answer gets the same transfer, pinned once.
    Reply resent = call("prepare_transfer_wc", prepare_args(chain::hex_of(bob_pubkey_)));
    ASSERT_TRUE(resent.ok) << resent.error;
    EXPECT_EQ(resent.value.at("pending_transfer_id"), prepared.value.at("pending_transfer_id"));
    ASSERT_EQ(hand_overs().size(), 1u);
    // This one pin is tied to the transaction below: the data output has to carry its cid.
    const backups::test::Pinned pin = hand_overs()[0];
    EXPECT_THAT(pin.bytes, Not(HasSubstr("A careful analyst"))) << "the hand-over is sealed";
    EXPECT_THAT(pin.bytes, Not(HasSubstr("moss")));

    // The outputs have fixed places, which the checks below rely on: the token first, the data
    // output second, the sender's change third.
    const Request request = read_request(prepared.value.at("wc_transaction"));
    ASSERT_GE(request.tx.outputs.size(), 2u);
    const chain::Output& token = request.tx.outputs[0];
    ASSERT_TRUE(token.token && token.token->nft);
    EXPECT_EQ(chain::hex_of(token.token->category), category_);
    EXPECT_EQ(token.locking_bytecode, p2pkh(bob_pubkey_));
    // The data output holds no bitcoin and opens with 0x6a, OP_RETURN. That byte is skipped
    // because pushes_of answers an opcode it does not know with an empty list, which the count of
    // 5 would then reject.
    const chain::Output& data = request.tx.outputs[1];
    EXPECT_EQ(data.value, 0u);
    ASSERT_EQ(data.locking_bytecode.at(0), 0x6a);
    const auto pushes = pushes_of(Bytes(data.locking_bytecode.begin() + 1, data.locking_bytecode.end()));
    ASSERT_EQ(pushes.size(), 5u);
    // The order of the pushes is a format that the recipient's scan reads back: marker, cid of the
    // hand-over, Zorv id, and the name in fifth place. The fourth push is counted but its content
    // is not checked.
    EXPECT_EQ(text_of(pushes[0]), "ZRV1");
    EXPECT_EQ(text_of(pushes[1]), pin.cid);
    EXPECT_EQ(text_of(pushes[2]), zorv_id_);
    EXPECT_EQ(text_of(pushes[4]), "Ada");
    // All inputs are plain coins of the owner, so sign_as_owner takes its second branch for each
    // and no contract is involved.
    for (const auto& source : request.sources) EXPECT_EQ(source.locking_bytecode, p2pkh(owner_pubkey_));
    ASSERT_EQ(request.tx.outputs.size(), 3u);
    EXPECT_EQ(request.tx.outputs[2].locking_bytecode, p2pkh(owner_pubkey_)) << "change returns to the sender";

    electrum_.set_label("transfer with its hand-over output (through the wallet)");
    const std::string txid = broadcast(sign_as_owner(request, owner_));
    // The broadcast alone removes nothing; the Zorv leaves alice's account when the transfer is
    // finalised.
    ASSERT_TRUE(alice_holds_zorv());

    // The second round repeats the same call with the Zorv already gone, and must get the same
    // answer instead of an error about a missing Zorv or transfer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Reply finished = finalize(prepared.value.at("pending_transfer_id"), txid);
        ASSERT_TRUE(finished.ok) << finished.error;
        EXPECT_EQ(finished.value.at("success"), true) << finished.text;
        EXPECT_EQ(finished.value.at("recipient_address"), bob_address_);
    }
    EXPECT_FALSE(alice_holds_zorv());
    // A well-formed id, but not the one the transfer was finished with. Repeating is allowed for
    // the recorded transaction alone.
    Reply other = finalize(prepared.value.at("pending_transfer_id"), std::string(64, 'b'));
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(other.value.at("success"), false) << "a finished transfer names one transaction";
}

TEST_F(TransferFlow, ATransactionThatDoesNotMoveTheTokenDeletesNothing) {
    mint();
    Reply prepared = call("prepare_transfer_wc", prepare_args(chain::hex_of(bob_pubkey_)));
    ASSERT_TRUE(prepared.ok && prepared.value.at("success") == true) << prepared.error << prepared.text;
    // A transaction the network does know, paying bob 5000 satoshis but carrying no token. It
    // shows that being on the network and paying the recipient is not enough.
    const std::string unrelated = electrum_.add_transaction(funding(p2pkh(bob_pubkey_), 5000, 9), 102);
    // Three ways to be wrong: a known transaction without the token, a well-formed id the network
    // does not know, and text that is no id. None may count as the transfer, because finishing
    // deletes the sender's copy.
    for (const std::string& txid : {unrelated, std::string(64, 'c'), std::string("not-a-txid")}) {
        Reply finished = finalize(prepared.value.at("pending_transfer_id"), txid);
        ASSERT_TRUE(finished.ok) << finished.error;
        EXPECT_EQ(finished.value.at("success"), false) << txid;
    }
    EXPECT_TRUE(alice_holds_zorv());
    // The transfer can still finish with the right transaction afterwards.
    const std::string txid = broadcast(sign_as_owner(read_request(prepared.value.at("wc_transaction")), owner_));
    // The three refusals must have left the pending transfer as it was, or this call with the real
    // transaction would fail too.
    EXPECT_EQ(finalize(prepared.value.at("pending_transfer_id"), txid).value.at("success"), true);
    EXPECT_FALSE(alice_holds_zorv());
}

TEST_F(TransferFlow, ARecipientKeyOfAnotherAddressIsRefusedBeforeAnythingIsPrepared) {
    mint();
    // Counted after the mint, which talks to the network itself, so that a difference at the end
    // can come only from the two refused calls.
    const std::size_t requests_before = electrum_.requests().size();
    // A key from a fresh random pair: valid in itself, but its hash is not the one in bob's
    // address. Sealing the hand-over to it would leave bob with a token whose data he cannot open.
    const std::string stranger = chain::hex_of(chain::public_key_of(chain::generate_private_key()));
    Reply refused = call("prepare_transfer_wc", prepare_args(stranger));
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value.at("success"), false);
    EXPECT_THAT(refused.value.at("error").get<std::string>(), HasSubstr("does not belong to the recipient address"));
    // The one-call command takes the same recipient pair and the wallet key as well, so it has to
    // make the same check before it signs.
    Reply one_call = call("transfer_zorv", {{"userId", "alice"},
                                            {"zorvId", zorv_id_},
                                            {"recipientAddress", bob_address_},
                                            {"recipientPublicKey", stranger},
                                            {"walletWif", chain::encode_wif(owner_)},
                                            {"password", kPassword}});
    ASSERT_TRUE(one_call.ok) << one_call.error;
    EXPECT_EQ(one_call.value.at("success"), false);
    // Both roads must refuse before their first lasting step: no hand-over is pinned and the
    // network gets no request.
    EXPECT_TRUE(hand_overs().empty());
    EXPECT_EQ(electrum_.requests().size(), requests_before) << "the network was not even asked";
    EXPECT_TRUE(alice_holds_zorv());
}

// The recipient gets the token with a small fixed value; the bitcoin that sat
// on the token's coin comes back to the sender as change.
TEST_F(TransferFlow, TheTokenTravelsWithASmallValueAndTheRestComesBack) {
    mint(250000);
    Reply prepared = call("prepare_transfer_wc", prepare_args(chain::hex_of(bob_pubkey_)));
    ASSERT_TRUE(prepared.ok) << prepared.error;
    ASSERT_EQ(prepared.value.at("success"), true) << prepared.text;
    const Request request = read_request(prepared.value.at("wc_transaction"));
    ASSERT_EQ(request.tx.outputs.size(), 3u);
    EXPECT_EQ(request.sources.at(0).value, 250000u) << "the token's coin";
    EXPECT_EQ(request.tx.outputs[0].value, 1000u);
    EXPECT_EQ(request.tx.outputs[0].locking_bytecode, p2pkh(bob_pubkey_));
    std::uint64_t in = 0;
    // The inputs are added up from the request itself, since the wallet connection states each
    // spent coin's value.
    for (const auto& source : request.sources) in += source.value;
    // The data output holds nothing, so the fee is what the token output and the change leave
    // over. With a token coin of 250000 and a fee coin of 20000 the inputs are 270000, and a fee
    // below 2000 means change above 267000. Outputs larger than the inputs would wrap round to a
    // huge fee and fail as well.
    const std::uint64_t fee = in - 1000 - request.tx.outputs[2].value;
    EXPECT_EQ(request.tx.outputs[2].locking_bytecode, p2pkh(owner_pubkey_));
    EXPECT_LT(fee, 2000u) << "the rest is change, not fee";
    // The size is that of the whole locking script, the opening 0x6a and the length bytes of the
    // pushes included, so a longer name or cid in the output counts against it.
    EXPECT_LE(request.tx.outputs[1].locking_bytecode.size(), 222u) << "the hand-over output keeps a byte of margin";
    electrum_.set_label("transfer of a token coin holding 250,000 satoshis");
    broadcast(sign_as_owner(request, owner_));
}

TEST_F(TransferFlow, RecipientsOnOtherNetworksAreRefused) {
    mint();
    for (const std::string prefix : {"bchtest", "bchreg", "ecash", "madeup"}) {
        // The prefix is part of a cash address's checksum, so encoding it anew gives a well-formed
        // address for each network. The key hash stays bob's.
        const std::string foreign = chain::encode_cashaddr(prefix, 0, chain::hash160(bob_pubkey_));
        // The key given fits the address's hash, so the test for a matching key cannot be what
        // refuses here; the network has to be, as the error text confirms.
        json args = prepare_args(chain::hex_of(bob_pubkey_));
        args["recipientAddress"] = foreign;
        Reply prepared = call("prepare_transfer_wc", args);
        ASSERT_TRUE(prepared.ok) << prepared.error;
        EXPECT_EQ(prepared.value.at("success"), false) << foreign;
        EXPECT_THAT(prepared.value.value("error", ""), HasSubstr("belongs to another network")) << foreign;
        Reply one_call = call("transfer_zorv", {{"userId", "alice"},
                                                {"zorvId", zorv_id_},
                                                {"recipientAddress", foreign},
                                                {"recipientPublicKey", chain::hex_of(bob_pubkey_)},
                                                {"walletWif", chain::encode_wif(owner_)},
                                                {"password", kPassword}});
        ASSERT_TRUE(one_call.ok) << one_call.error;
        EXPECT_EQ(one_call.value.at("success"), false) << foreign;
        EXPECT_THAT(one_call.value.value("error", ""), HasSubstr("belongs to another network")) << foreign;
    }
    // Eight calls, two for each of the four prefixes, and not one pin or broadcast more than the
    // mint left behind.
    EXPECT_TRUE(hand_overs().empty());
    EXPECT_EQ(electrum_.broadcasts().size(), 1u) << "only the mint";
    EXPECT_TRUE(alice_holds_zorv());
}

// The one-call road, then bob on a device of his own: the scan finds the token
// by its data output, and his wallet key opens the hand-over.
TEST_F(TransferFlow, TheRecipientImportsTheZorvWithTheSameChain) {
    mint();
    // Taken before the transfer, because the sender's copy is deleted with it and the imported
    // chain has nothing else to be compared with.
    const json chain_before = blocks_of("alice", kPassword, zorv_id_);
    const std::size_t blocks = chain_before.at("permanent_blocks").size();
    ASSERT_GE(blocks, 2u) << chain_before.dump();
    const std::string wif = chain::encode_wif(owner_);
    // Kept as one value so that the resend further down repeats the very same arguments.
    const json transfer = {{"userId", "alice"},
                           {"zorvId", zorv_id_},
                           {"recipientAddress", bob_address_},
                           {"recipientPublicKey", chain::hex_of(bob_pubkey_)},
                           {"walletWif", wif},
                           {"password", kPassword}};
    electrum_.set_label("transfer with its hand-over output (signed here)");
    Reply sent = call("transfer_zorv", transfer);
    ASSERT_TRUE(sent.ok) << sent.error;
    ASSERT_EQ(sent.value.at("success"), true) << sent.text;
    EXPECT_EQ(sent.value.at("local_deleted"), true);
    EXPECT_EQ(electrum_.broadcasts().size(), 2u) << "the mint and the transfer";
    // Every input was signed here with the sender's key, over the digest the rules give.
    const auto tx = chain::deserialize(chain::bytes_from_hex(electrum_.broadcasts()[1]).value()).value();
    EXPECT_EQ(chain::transaction_id(tx), sent.value.at("transfer_txid"));
    // A transaction does not say what its inputs are worth or how they were locked, yet the digest
    // covers both, and the token too. Each spent coin is therefore looked up in the transaction
    // that made it, in the order of the inputs.
    std::vector<chain::SourceOutput> sources;
    for (const auto& input : tx.inputs) {
        const auto from = chain::deserialize(
            chain::bytes_from_hex(electrum_.raw_transaction(chain::hex_of(input.outpoint_txid))).value());
        ASSERT_TRUE(from.ok());
        const auto& coin = from.value().outputs.at(input.outpoint_index);
        sources.push_back({coin.locking_bytecode, coin.value, coin.token});
    }
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        const auto& input = tx.inputs[i];
        // A plain coin's unlocking script is two pushes, the signature and then the public key.
        // The signature is checked against the digest computed on the test's side, so a mistake in
        // the backend's own digest cannot confirm itself.
        const auto unlock = pushes_of(input.unlocking_bytecode);
        ASSERT_EQ(unlock.size(), 2u);
        EXPECT_EQ(unlock[1], owner_pubkey_);
        EXPECT_TRUE(signature_valid(owner_pubkey_, unlock[0], expected_digest(tx, sources, i, p2pkh(owner_pubkey_))))
            << "input " << i;
    }
    EXPECT_EQ(tx.outputs.at(0).locking_bytecode, p2pkh(bob_pubkey_));
    // The Zorv has already left alice's account, so this answer has to come from the record of the
    // finished transfer, with the same transaction id and no third broadcast.
    Reply again = call("transfer_zorv", transfer);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value.at("transfer_txid"), sent.value.at("transfer_txid")) << "a resend sends nothing twice";
    EXPECT_EQ(electrum_.broadcasts().size(), 2u);
    EXPECT_FALSE(alice_holds_zorv());
    // Looks through all recorded requests for the sender's key in its WIF form, which must not
    // appear in any of them.
    for (const auto& request : requests()) EXPECT_THAT(request.dump(), Not(HasSubstr(wif)));

    // The backend is stopped, given another data directory through the environment and started
    // again, so bob begins with nothing from alice's account. The fake network and the fake Pinata
    // keep running and are all the two sides share.
    bridge::stop_sidecar();
    ::setenv("XDG_DATA_HOME", (root() / "data2").c_str(), 1);
    start_backend();
    create_account("bob", kBobPassword);
    // A scan needs the address alone, so it can show what a wallet holds before any key is given.
    const json scan = {{"userId", "bob"}, {"walletAddress", bob_address_}};
    Reply scanned = call("scan_wallet", scan);
    ASSERT_TRUE(scanned.ok) << scanned.error;
    ASSERT_EQ(scanned.value.at("zorvs").size(), 1u) << scanned.text;
    const json found = scanned.value.at("zorvs")[0];
    EXPECT_EQ(found.at("zorv_id"), zorv_id_);
    EXPECT_EQ(found.at("zorv_name"), "Ada");
    EXPECT_EQ(found.at("category_id"), category_);
    // The cid found through the wallet is the one the sender was told, and the chain length is the
    // number of permanent blocks counted before the transfer. Both reach bob without any contact
    // with alice's data.
    EXPECT_EQ(found.at("ipfs_cid"), sent.value.at("ipfs_cid"));
    EXPECT_EQ(found.at("chain_length"), blocks);
    EXPECT_EQ(found.at("already_imported"), false);

    // The scan was possible without a key, the import is not: the hand-over is sealed to bob's
    // key, so an empty one is refused with an error that asks for it.
    json import = {{"userId", "bob"}, {"walletWif", ""}, {"categoryId", category_}, {"password", kBobPassword}};
    Reply without_key = call("import_from_wallet", import);
    ASSERT_TRUE(without_key.ok) << without_key.error;
    EXPECT_EQ(without_key.value.at("success"), false);
    EXPECT_THAT(without_key.value.at("error").get<std::string>(), HasSubstr("wallet key (WIF)"));
    import["walletWif"] = chain::encode_wif(owner_);
    // This key owned the token until the transfer, so the check has to go by where the token is
    // now.
    Reply wrong_key = call("import_from_wallet", import);
    ASSERT_TRUE(wrong_key.ok) << wrong_key.error;
    EXPECT_EQ(wrong_key.value.at("success"), false) << "the sender's key holds no token any more";

    import["walletWif"] = chain::encode_wif(bob_);
    Reply imported = call("import_from_wallet", import);
    ASSERT_TRUE(imported.ok) << imported.error;
    ASSERT_EQ(imported.value.at("success"), true) << imported.text;
    EXPECT_EQ(imported.value.at("zorv_id"), zorv_id_);
    EXPECT_EQ(imported.value.at("zorv_name"), "Ada");
    // The same chain: every block's hash, content and signature as they were.
    EXPECT_EQ(chain_links(blocks_of("bob", kBobPassword, zorv_id_)), chain_links(chain_before));
    Reply roster = call("list_zorvs", {{"userId", "bob"}, {"password", kBobPassword}});
    ASSERT_TRUE(roster.ok) << roster.error;
    ASSERT_EQ(roster.value.size(), 1u);
    // Type 2 is the token-aware form of the address. It holds the same key hash as bob's type 0
    // address, but the text differs, so the two cannot be compared as strings.
    EXPECT_EQ(roster.value[0].at("recipient_address"),
              chain::encode_cashaddr("bitcoincash", 2, chain::hash160(bob_pubkey_)))
        << "the record names its new holder";
    // The same scan as before, so the changed flag comes from the import and not from the wallet.
    Reply rescanned = call("scan_wallet", scan);
    ASSERT_TRUE(rescanned.ok) << rescanned.error;
    EXPECT_EQ(rescanned.value.at("zorvs")[0].at("already_imported"), true);
}

// The locator is pinned only once the mint can go ahead, a failed pin mints
// without one and says so before the wallet signs, and a preparation that
// stops after the pin takes it back.
TEST_F(TransferFlow, TheMintPinsItsLocatorOnlyWhenItGoesAheadAndMintsWithoutOneWhenThePinFails) {
    // Counts the pins still in place, so a locator that was pinned and then taken back is not in
    // the number. Tests that need to tell the two apart look at unpinned() as well.
    const auto locators = [&] {
        std::size_t count = 0;
        for (const auto& pin : pinata_.pins()) count += pin.keyvalues.value("zorvs_backup", "") == "locator";
        return count;
    };
    // A data output is one with no bitcoin and no token whose script read_pointer can make sense
    // of. Having a zero-value output is thus not enough to count as a locator.
    const auto names_data = [](const std::string& wc_transaction) {
        for (const auto& output : read_request(wc_transaction).tx.outputs) {
            if (output.value == 0 && !output.token && backend::wallet::read_pointer(output.locking_bytecode))
                return true;
        }
        return false;
    };
    json args = zorv_arguments("alice", kPassword);
    args["ownerPubkey"] = chain::hex_of(owner_pubkey_);
    args["userAddress"] = owner_address_;
    // A coin for fees is there from the start, so the first preparation can fail for want of a
    // covenant coin and not for want of money.
    electrum_.add_transaction(funding(p2pkh(owner_pubkey_), 100000, 2), 100);

    // No covenant coin: the mint cannot go ahead, and nothing is pinned.
    bridge::reset_rate_limiter_for_testing();
    Reply no_coin = call("prepare_zorv_mint", args);
    EXPECT_FALSE(no_coin.ok);
    EXPECT_EQ(locators(), 0u);
    // With no pin in place and none taken back, the preparation cannot have pinned at all.
    EXPECT_TRUE(pinata_.unpinned().empty());

    // Stopped after the pin (its avatar cannot be placed): the locator is taken back.
    electrum_.add_transaction(funding(backend::mint_covenant_locking_bytecode(owner_pubkey_), 1000, 1), 100);
    // The covenant coin now exists, so the preparation gets past the point where it stopped
    // before. The missing avatar file is the only change to the arguments, which makes it the
    // cause of this failure.
    json unplaceable = args;
    unplaceable["avatarFile"] = (root() / "no-such-avatar.png").string();
    bridge::reset_rate_limiter_for_testing();
    Reply stopped = call("prepare_zorv_mint", unplaceable);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(locators(), 0u);
    // No locator left and one unpinned means it was pinned first and then withdrawn. Without this
    // line the test would also pass if the avatar had been refused before the pin was made.
    EXPECT_EQ(pinata_.unpinned().size(), 1u) << "the avatar was refused before the pin";

    // The pinning service refuses: the mint goes ahead without a locator, and
    // the wallet's prompt says what that means for a later wallet import.
    pinata_.refuse_pins_of_kind("locator");
    bridge::reset_rate_limiter_for_testing();
    // The arguments are the good ones again, and the covenant coin is still unspent, since the
    // stopped preparation broadcast nothing.
    Reply prepared = call("prepare_zorv_mint", args);
    ASSERT_TRUE(prepared.ok) << prepared.error;
    const std::string request = prepared.value.at("wc_transaction");
    EXPECT_FALSE(names_data(request));
    // The prompt is what the owner reads before signing, so it has to hold the action, the missing
    // locator, the reason for it and the other way to restore.
    const std::string prompt = json::parse(request).at("userPrompt");
    EXPECT_THAT(prompt, HasSubstr("Mint "));
    EXPECT_THAT(prompt, HasSubstr("without a locator of its backups"));
    EXPECT_THAT(prompt, HasSubstr("Pin limit reached"));
    EXPECT_THAT(prompt, HasSubstr("account backup"));
    EXPECT_EQ(locators(), 0u);
    // The mint without a locator is carried through to the end, to show that it becomes active
    // like any other and that finalising does not ask for a pin.
    mint_txid_ = broadcast(sign_as_owner(read_request(request), owner_));
    Reply finished = call("finalize_zorv_mint", {{"userId", "alice"},
                                                 {"pendingId", prepared.value.at("pending_id")},
                                                 {"mintTxid", mint_txid_},
                                                 {"password", kPassword}});
    ASSERT_TRUE(finished.ok) << finished.error;
    EXPECT_EQ(finished.value.at("status"), "active");
}

// A mint left unsigned long after its wallet request lapsed, whose covenant
// coin is still unspent, was never broadcast: the next preparation takes back
// its locator. A mint whose coin was spent, or that could still be signed, keeps it.
TEST_F(TransferFlow, TheNextMintTakesBackTheLocatorOfAMintThatWasNeverBroadcast) {
    // Gives the cid that the mint's data output names, or an empty string when there is none.
    // Outputs with a value or a token are passed over, as they cannot be the data output.
    const auto locator_of = [](const json& prepared) {
        for (const auto& output : read_request(prepared.at("wc_transaction")).tx.outputs) {
            if (output.value != 0 || output.token) continue;
            if (auto pointer = backend::wallet::read_pointer(output.locking_bytecode)) return pointer->cid;
        }
        return std::string();
    };
    const auto pinned = [&](const std::string& cid) {
        // The list is held in a variable so that both iterators belong to the same one.
        const auto pins = pinata_.pins();
        return std::any_of(pins.begin(), pins.end(), [&](const auto& pin) { return pin.cid == cid; });
    };
    const auto prepare = [&](const std::string& name) {
        json args = zorv_arguments("alice", kPassword);
        // The name sets the preparations apart; the owner and the wallet address are the same in
        // all of them, so they compete for the same coins.
        args["name"] = name;
        args["ownerPubkey"] = chain::hex_of(owner_pubkey_);
        args["userAddress"] = owner_address_;
        bridge::reset_rate_limiter_for_testing();
        Reply prepared = call("prepare_zorv_mint", args);
        EXPECT_TRUE(prepared.ok) << prepared.error;
        EXPECT_FALSE(locator_of(prepared.value).empty()) << prepared.text;
        return json(prepared.value);
    };
    // The preparations so far were made an hour ago.
    const auto age_pending_mints = [&] {
        // Moves the recorded creation time back in alice's database instead of waiting. It shifts
        // all rows by 3600 seconds, so a mint still listed at the second call becomes two hours
        // old.
        auto db = backend::open_account_database(backend_settings(), "alice");
        ASSERT_TRUE(db.ok()) << db.error();
        ASSERT_TRUE(db.value()->execute("UPDATE pending_mints SET created_unix = created_unix - 3600").ok());
    };
    electrum_.add_transaction(funding(p2pkh(owner_pubkey_), 100000, 2), 100);
    electrum_.add_transaction(funding(backend::mint_covenant_locking_bytecode(owner_pubkey_), 1000, 1), 100);

    // The first mint is prepared and left unsigned, as when the owner turns the wallet's request
    // down. Its covenant coin stays unspent, so the next preparation can use that coin.
    const std::string rejected = locator_of(prepare("Ada"));
    ASSERT_NO_FATAL_FAILURE(age_pending_mints());
    const json broadcast_unfinished = prepare("Bea");
    // Exactly one pin was taken back, and it is the first mint's. The comparison with the whole
    // list would also show one withdrawn too many.
    EXPECT_EQ(pinata_.unpinned(), std::vector<std::string>{rejected}) << "the lapsed mint's coin is unspent";
    EXPECT_FALSE(pinned(rejected));

    // Signed and broadcast, but never finalised: its token names the locator.
    broadcast(sign_as_owner(read_request(broadcast_unfinished.at("wc_transaction")), owner_));
    // Now the second mint is just as old as the first one was. The one difference is that its coin
    // has been spent, so age alone cannot decide.
    ASSERT_NO_FATAL_FAILURE(age_pending_mints());
    // The broadcast used up the covenant coin, and another mint needs a new one. Salt 3 gives it a
    // transaction id different from the first coin's.
    electrum_.add_transaction(funding(backend::mint_covenant_locking_bytecode(owner_pubkey_), 1000, 3), 100);
    const std::string recent = locator_of(prepare("Cyd"));
    // Prepared moments ago: its wallet request may still be signed.
    prepare("Dee");
    // Two more preparations have run and the list has not grown: the second mint was kept because
    // its coin is spent, the third because it is recent.
    EXPECT_EQ(pinata_.unpinned(), std::vector<std::string>{rejected});
    EXPECT_TRUE(pinned(locator_of(broadcast_unfinished)));
    EXPECT_TRUE(pinned(recent));
}

TEST_F(TransferFlow, OnANewComputerTheWalletImportBringsBackTheOwnersZorvFromItsBackup) {
    mint();
    // The mint names a locator pinned with the account's key, sealed with the master password.
    const auto minted = chain::deserialize(chain::bytes_from_hex(electrum_.broadcasts().at(0)).value()).value();
    std::optional<backend::wallet::HandoverPointer> pointer;
    for (const auto& output : minted.outputs) {
        // Takes the first output that holds a readable pointer and leaves later ones alone.
        if (!pointer && output.value == 0 && !output.token)
            pointer = backend::wallet::read_pointer(output.locking_bytecode);
    }
    ASSERT_TRUE(pointer.has_value()) << "the mint transaction names no data";
    EXPECT_EQ(pointer->zorv_id, zorv_id_);
    const auto pins = pinata_.pins();
    const auto locator = std::find_if(pins.begin(), pins.end(),
                                      [&](const auto& pin) { return pin.cid == pointer->cid; });
    ASSERT_NE(locator, pins.end());
    EXPECT_EQ(locator->keyvalues.value("zorvs_backup", ""), "locator");
    // The pinned locator can be fetched by anyone who has its cid, so the account's Pinata token
    // must not be readable in it.
    EXPECT_THAT(locator->bytes, Not(HasSubstr(kPinataToken)));
    // The locator only leads to the backups. Without this one there would be nothing for the
    // import to bring back.
    ASSERT_NO_FATAL_FAILURE(back_up_to_ipfs());
    const json chain_before = blocks_of("alice", kPassword, zorv_id_);

    bridge::stop_sidecar();
    ::setenv("XDG_DATA_HOME", (root() / "new-computer").c_str(), 1);
    start_backend();
    // No account is created this time: the calls go out under "_restore", as from a sign-in screen
    // where nobody has signed in yet.
    Reply scanned = call("scan_wallet", {{"userId", "_restore"}, {"walletAddress", owner_address_}});
    ASSERT_TRUE(scanned.ok) << scanned.error;
    ASSERT_EQ(scanned.value.at("zorvs").size(), 1u) << scanned.text;
    EXPECT_EQ(scanned.value.at("zorvs")[0].at("zorv_id"), zorv_id_);
    EXPECT_EQ(scanned.value.at("zorvs")[0].at("zorv_name"), "Ada");
    EXPECT_EQ(scanned.value.at("zorvs")[0].at("already_imported"), false);

    // The wallet key is left empty here too, yet the refusal is about the master password. This
    // Zorv was not handed over, so its locator opens with the password and no wallet key is
    // needed.
    json import = {{"userId", "_restore"}, {"walletWif", ""}, {"categoryId", category_}, {"password", "not the one"}};
    Reply wrong = call("import_from_wallet", import);
    ASSERT_TRUE(wrong.ok) << wrong.error;
    EXPECT_EQ(wrong.value.at("success"), false);
    EXPECT_THAT(wrong.value.at("error").get<std::string>(), HasSubstr("master password"));
    // An account directory left by a failed attempt would make the computer look as if alice
    // already had an account on it, so the directory must be missing or empty.
    const fs::path users = root() / "new-computer" / "zorvs" / "users";
    EXPECT_TRUE(!fs::exists(users) || fs::is_empty(users)) << "a refused import makes no account";

    // As the sign-in screen asks: the password of the original device opens the
    // locator and the backups, the new one becomes the account's.
    constexpr const char* kNewDevicePassword = "new-device-pass-9";
    import["password"] = kNewDevicePassword;
    import["importPassword"] = "not the one either";
    // The new password is fine by itself; the import has to check the original one separately and
    // refuse on that.
    Reply wrong_original = call("import_from_wallet", import);
    ASSERT_TRUE(wrong_original.ok) << wrong_original.error;
    EXPECT_EQ(wrong_original.value.at("success"), false);
    EXPECT_THAT(wrong_original.value.at("error").get<std::string>(), HasSubstr("master password"));
    import["importPassword"] = kPassword;
    for (int attempt = 0; attempt < 2; ++attempt) {  // a resent import finds what the first placed
        Reply imported = call("import_from_wallet", import);
        ASSERT_TRUE(imported.ok) << imported.error;
        ASSERT_EQ(imported.value.at("success"), true) << imported.text;
        EXPECT_EQ(imported.value.at("zorv_id"), zorv_id_);
        EXPECT_EQ(imported.value.at("zorv_name"), "Ada");
        // The import was asked for under "_restore", so this id comes out of the backup, and the
        // owner needs it to sign in.
        EXPECT_EQ(imported.value.at("user_id"), "alice") << "the account to sign in with";
    }
    // The backup's own account, under the new password, with the Zorv's chain as it was.
    EXPECT_EQ(chain_links(blocks_of("alice", kNewDevicePassword, zorv_id_)), chain_links(chain_before));
    // The original password served to open the backup and must not open the account on this
    // computer.
    EXPECT_FALSE(call("list_zorvs", {{"userId", "alice"}, {"password", kPassword}}).ok);
    Reply rescanned = call("scan_wallet", {{"userId", "alice"}, {"walletAddress", owner_address_}});
    ASSERT_TRUE(rescanned.ok) << rescanned.error;
    EXPECT_EQ(rescanned.value.at("zorvs")[0].at("already_imported"), true);
}

// At sign-in, the import reads the account's pinned backups one by one from
// the gateway. A slow gateway and many pins end the import before the native
// side stops waiting, saying how far it got, from the backend that was asked.
TEST_F(TransferFlow, AWalletImportReadingManyPinsFromASlowGatewayEndsBeforeTheCallerStopsWaiting) {
    mint();
    ASSERT_NO_FATAL_FAILURE(back_up_to_ipfs());
    // Newer than the backup, so read before it: backups of other Zorvs, as far as the import can tell.
    for (int i = 0; i < 30; ++i) pinata_.pin("not this Zorv's backup " + std::to_string(i), {{"zorvs_backup", "zorv"}});
    // Counted before the import and with the locator and the real backup included, because the
    // error has to name the full number of pins.
    const std::size_t pins = pinata_.pins().size();

    bridge::stop_sidecar();
    ::setenv("XDG_DATA_HOME", (root() / "new-computer").c_str(), 1);
    start_backend();
    // The delay is set after the backup was made and the new backend started, so it slows down
    // nothing but the import.
    pinata_.set_gateway_delay(std::chrono::milliseconds(400));
    bridge::set_timeout_cap_for_testing(std::chrono::seconds(5));
    Reply imported = call("import_from_wallet", {{"userId", "_restore"},
                                                 {"walletWif", ""},
                                                 {"categoryId", category_},
                                                 {"password", "new-device-pass-9"},
                                                 {"importPassword", kPassword}});
    // Set back before the first ASSERT. A failing one leaves the test at once, and the short limit
    // would then stay in force for the tests after it.
    bridge::set_timeout_cap_for_testing(std::chrono::seconds(0));
    // An ok reply with "success" false means the backend itself gave up and answered. Had the
    // caller run out of patience first, there would be no such answer.
    ASSERT_TRUE(imported.ok) << imported.error;
    EXPECT_EQ(imported.value.at("success"), false) << imported.text;
    const std::string error = imported.value.value("error", "");
    EXPECT_THAT(error, HasSubstr("The search of the pinned backups took too long: ")) << error;
    EXPECT_THAT(error, HasSubstr(" of " + std::to_string(pins) + " pins had been read when its time ran out")) << error;
    // One request, in server mode, shows that the long-running backend answered it. A resend would
    // start the whole search again.
    const auto sent = requests_of("import-from-wallet");
    ASSERT_EQ(sent.size(), 1u) << "answered by the backend asked, not resent to a restarted one";
    EXPECT_EQ(sent[0].at("mode"), "server");
    const fs::path users = root() / "new-computer" / "zorvs" / "users";
    EXPECT_TRUE(!fs::exists(users) || fs::is_empty(users)) << "an import that ran out of time makes no account";
}

// The network took the transfer and its answer was lost: the command says so
// rather than failing, and asking again sends the same transaction.
TEST_F(TransferFlow, ATransferWhoseAnswerWasLostIsSentOnce) {
    mint();
    const json transfer = {{"userId", "alice"},
                           {"zorvId", zorv_id_},
                           {"recipientAddress", bob_address_},
                           {"recipientPublicKey", chain::hex_of(bob_pubkey_)},
                           {"walletWif", chain::encode_wif(owner_)},
                           {"password", kPassword}};
    // The server takes the next broadcast and closes the connection without a reply, so the sender
    // cannot tell from the connection whether the transaction arrived.
    electrum_.lose_next_broadcast_answer(backend::testing::FakeElectrum::LostAnswer::closed, true);
    Reply first = call("transfer_zorv", transfer);
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_EQ(electrum_.broadcasts().size(), 2u) << "the mint and the transfer";
    // Worked out from the bytes the server recorded, as no reply has named the transaction yet.
    // The error text has to give this same id, so that the owner can look it up.
    const std::string txid = chain::transaction_id(
        chain::deserialize(chain::bytes_from_hex(electrum_.broadcasts()[1]).value()).value());
    EXPECT_EQ(first.value.at("success"), false) << first.text;
    EXPECT_THAT(first.value.value("error", ""), HasSubstr("Sent, not yet confirmed: transaction " + txid));
    EXPECT_TRUE(alice_holds_zorv()) << "not finished while the network has not shown it";

    // The same arguments again. This time the network can show the transaction, so the command
    // finishes the transfer it had begun and removes the Zorv.
    Reply again = call("transfer_zorv", transfer);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value.at("success"), true) << again.text;
    EXPECT_EQ(again.value.at("transfer_txid"), txid);
    // Still the mint and one transfer. A second transaction here would mean that the retry had
    // built a new one in place of the one already sent.
    EXPECT_EQ(electrum_.broadcasts().size(), 2u);
    EXPECT_EQ(hand_overs().size(), 1u) << "nothing was built anew";
    EXPECT_FALSE(alice_holds_zorv());
}

}  // namespace
}  // namespace zorvs::wallet::test
