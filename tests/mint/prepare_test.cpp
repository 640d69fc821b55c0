// "prepare-zorv-mint" through the backend's own dispatcher, with the fake
// Electrum server as the Bitcoin Cash service.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <sodium.h>

#include "agents/mint.hpp"
#include "chain/cashaddr.hpp"
#include "backend_domains.hpp"
#include "fake_electrum.hpp"

namespace zorvs::backend {
namespace {

namespace fs = std::filesystem;
using chain::Bytes;
using testing::FakeElectrum;

// Compressed secp256k1 public key. Its hash160 is 751e76e8…433bd6, the hash that output 0 of the
// prepared transaction must pay. The covenant script is built from this key too, so SetUp and
// mint_args have to use the same one.
const std::string kOwnerKey = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string kWalletAddress = "bitcoincash:qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6a";
// The P2PKH script that kWalletAddress stands for: 76a914, the 20-byte key hash, 88ac. Coins are
// filed under the hash of this script while the command is given the address, so the two constants
// must change together or the wallet looks empty.
const std::string kWalletLocking = "76a91476a04053bda0a88bda5177b86a15c3b29f55987388ac";
// All bytes are equal, so the id reads the same in serialised (reversed) and displayed order. It
// also serves as the expected token category, because a category is the txid of the output 0 being
// spent.
const std::string kCovenantTxid = "2222222222222222222222222222222222222222222222222222222222222222";

Bytes hex(const std::string& text) { return chain::bytes_from_hex(text).value(); }

// "<Uint8Array: 0x…>" back to hex.
std::string bytes_in(const json& text) {
    const std::string value = text.get<std::string>();
    const std::string head = "<Uint8Array: 0x";
    // ASSERT_ macros need a void function, so a wrong head is only recorded here and the function
    // goes on. A text shorter than the head then makes substr throw.
    EXPECT_EQ(value.rfind(head, 0), 0u) << value;
    // The head is 15 characters long and the final 1 drops the closing bracket. For an empty
    // array, "<Uint8Array: 0x>", the length is 16 - 15 - 1 = 0 and the result is "".
    return value.substr(head.size(), value.size() - head.size() - 1);
}

// Gives each test its own data directory, account and fake server, and runs commands in-process
// through dispatch. The server's address travels in an environment variable, which belongs to the
// whole process, so two of these tests cannot run at once in one process.
class PrepareMintTest : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 0 the first time, 1 when it was already initialised by an earlier
        // test, and -1 on failure, so 1 must pass as well.
        ASSERT_GE(sodium_init(), 0);
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zorvs-mint-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        context_.settings.data_root = home_ / "zorvs";
        // electrum_ is a member, built before SetUp runs, so its port is already known here.
        setenv(chain::kElectrumEnvironment, electrum_.address().c_str(), 1);
        ASSERT_TRUE(call("create-user-account", {"owner"}).ok());
        // The server is asked by scripthash, not by address. Both hashes are derived with the
        // backend's own functions, so the coins are filed under the keys the command will ask for.
        covenant_scripthash_ = chain::electrum_scripthash(mint_covenant_locking_bytecode(hex(kOwnerKey)));
        wallet_scripthash_ = chain::electrum_scripthash(hex(kWalletLocking));
        // One covenant coin, at output 0 and worth 1000 satoshis, is there for each test; a test
        // that wants another situation sets the list again. The wallet starts without coins.
        electrum_.set_unspent(covenant_scripthash_,
                              json::array(
                                  {{{"tx_hash", kCovenantTxid}, {"tx_pos", 0}, {"height", 900000}, {"value", 1000}}}));
    }
    void TearDown() override {
        unsetenv(chain::kElectrumEnvironment);
        fs::remove_all(home_);
    }

    // Runs one command as a client would send it. The id is "1" for every call, so two requests
    // differ in identity only by request_key. Registry and context are shared by the calls of a
    // test, so what one call stores the next one sees.
    Result<json> call(const std::string& command, std::vector<std::string> args, std::string request_key = {}) {
        Request request;
        request.id = "1";
        request.request_key = std::move(request_key);
        request.command = command;
        request.args = std::move(args);
        // The password goes with the secrets, not the arguments. The account is created with it
        // and every later call repeats it.
        request.secrets.emplace("password", SecretString("zorv-owner-master-pw"));
        return dispatch(registry_, context_, request);
    }

    // A complete argument list: the user first, then option and value pairs. Only the name and the
    // wallet address vary, since those are what the tests tell apart or get refused.
    static std::vector<std::string> mint_args(const std::string& name, const std::string& address = kWalletAddress) {
        return {"owner",
                "--name",
                name,
                "--genesis-prompt",
                "Keeps the archive.",
                "--ai-provider",
                "ollama",
                "--ai-model",
                "llama3.2",
                "--voice-model",
                "kokoro:af_heart",
                "--owner-pubkey",
                kOwnerKey,
                "--user-address",
                address,
                "--encrypt-genesis",
                "false",
                "--favorite-color",
                "#00ff88"};
    }

    // Coins are filed under the hash of kWalletLocking, so a mint sees them only when its address
    // decodes to that same script.
    void fund_wallet(json entries) { electrum_.set_unspent(wallet_scripthash_, std::move(entries)); }

    fs::path home_;
    FakeElectrum electrum_;
    Context context_;
    CommandRegistry registry_ = build_command_registry();
    std::string covenant_scripthash_, wallet_scripthash_;
};

TEST_F(PrepareMintTest, ReturnsTheUnsignedGenesisAndKeepsThePendingMint) {
    fund_wallet(
        json::array({{{"tx_hash", std::string(64, '7')}, {"tx_pos", 1}, {"height", 900001}, {"value", 50000}}}));
    auto prepared = call("prepare-zorv-mint", mint_args("Minted"));
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    const json reply = prepared.value();
    // The size is pinned as well as the five names below, so an additional field in the reply
    // fails the test.
    ASSERT_EQ(reply.size(), 5u) << reply;
    for (const char* key : {"pending_id", "zorv_id", "wc_transaction", "category_id", "commitment"}) {
        ASSERT_TRUE(reply[key].is_string()) << key;
    }
    EXPECT_EQ(reply["category_id"], kCovenantTxid);
    EXPECT_EQ(reply["commitment"].get<std::string>().size(), 64u);

    // wc_transaction is a string holding JSON, so it needs a second parse. Byte arrays inside it
    // are "<Uint8Array: 0x…>" texts, which bytes_in unwraps.
    const json request = json::parse(reply["wc_transaction"].get<std::string>());
    const json& tx = request["transaction"];
    ASSERT_EQ(tx["inputs"].size(), 2u);
    EXPECT_EQ(bytes_in(tx["inputs"][0]["outpointTransactionHash"]), kCovenantTxid);
    EXPECT_EQ(tx["inputs"][0]["outpointIndex"], 0);
    // substr(2) skips the first byte, the push opcode in front of the script. The script is 42
    // bytes long, so that byte is 2a. This input needs no signature and is complete already.
    EXPECT_EQ(bytes_in(tx["inputs"][0]["unlockingBytecode"]).substr(2),
              chain::hex_of(mint_covenant_script(hex(kOwnerKey))));
    EXPECT_EQ(bytes_in(tx["inputs"][1]["outpointTransactionHash"]), std::string(64, '7'));
    // Empty because the wallet has yet to sign this input; the source output checked next tells it
    // which script it is spending.
    EXPECT_EQ(bytes_in(tx["inputs"][1]["unlockingBytecode"]), "");
    EXPECT_EQ(bytes_in(request["sourceOutputs"][1]["lockingBytecode"]), kWalletLocking);
    // The token goes to the hash of the owner's key, which is not the wallet that pays.
    EXPECT_EQ(bytes_in(tx["outputs"][0]["lockingBytecode"]), "76a914751e76e8199196d454941c45d1b3a323f1433bd688ac");
    EXPECT_EQ(bytes_in(tx["outputs"][0]["token"]["category"]), kCovenantTxid);
    EXPECT_EQ(bytes_in(tx["outputs"][0]["token"]["nft"]["commitment"]), reply["commitment"]);
    EXPECT_EQ(tx["outputs"][0]["token"]["nft"]["capability"], "none");
    // The 50000 satoshi coin leaves change far above the dust floor, so a second output has to
    // exist and return to the wallet.
    EXPECT_EQ(bytes_in(tx["outputs"][1]["lockingBytecode"]), kWalletLocking);

    EXPECT_EQ(electrum_.count("server.version"), 1u);
    const auto requests = electrum_.requests();
    // Four requests in a fixed order: the handshake, the wallet's coins, the covenant's coins,
    // then the network. Another lookup or a different order fails here.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1]["params"][0], wallet_scripthash_);
    EXPECT_EQ(requests[2]["params"][0], covenant_scripthash_);
    EXPECT_EQ(requests[3]["method"], "server.features") << "which network the server serves";

    // Pending: listed as a registration, not yet in the roster.
    auto pending = call("list-pending-registrations", {"owner"});
    ASSERT_TRUE(pending.ok());
    ASSERT_EQ(pending.value()["count"], 1);
    EXPECT_EQ(pending.value()["pending_registrations"][0]["pending_id"], reply["pending_id"]);
    EXPECT_EQ(pending.value()["pending_registrations"][0]["zorv_id"], reply["zorv_id"]);
    EXPECT_EQ(pending.value()["pending_registrations"][0]["user_address"], kWalletAddress);
    EXPECT_EQ(call("list-zorvs", {"owner"}).value(), json::array());
}

TEST_F(PrepareMintTest, ResendWithinTheWindowReturnsTheSamePendingMint) {
    fund_wallet(
        json::array({{{"tx_hash", std::string(64, '7')}, {"tx_pos", 1}, {"height", 900001}, {"value", 50000}}}));
    auto first = call("prepare-zorv-mint", mint_args("Twice"), "rk_twice");
    ASSERT_TRUE(first.ok()) << first.error();
    // Remembered so that the count after the resend can show that the server was not asked again.
    const std::size_t asked = electrum_.requests().size();

    // Even after the wallet's coins changed, the resend is answered from what was stored.
    fund_wallet(
        json::array({{{"tx_hash", std::string(64, '8')}, {"tx_pos", 0}, {"height", 900002}, {"value", 70000}}}));
    auto again = call("prepare-zorv-mint", mint_args("Twice"), "rk_twice");
    ASSERT_TRUE(again.ok()) << again.error();
    // A mint built anew would spend the '8' coin and differ; equality shows that the stored reply
    // came back.
    EXPECT_EQ(again.value(), first.value());
    EXPECT_EQ(electrum_.requests().size(), asked);
    EXPECT_EQ(call("list-pending-registrations", {"owner"}).value()["count"], 1);

    // Another request is another mint, even with the same arguments.
    auto other = call("prepare-zorv-mint", mint_args("Twice"), "rk_twice_on_purpose");
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_NE(other.value()["pending_id"], first.value()["pending_id"]);
    EXPECT_EQ(call("list-pending-registrations", {"owner"}).value()["count"], 2);
}

TEST_F(PrepareMintTest, RefusalsAreClearAndLeaveNothingBehind) {
    // Looks at the pending list and at the disk, because a refused mint could leave either behind.
    // It runs after each group of refusals, so a leftover is tied to the group that caused it.
    auto nothing_pending = [&] {
        EXPECT_EQ(call("list-pending-registrations", {"owner"}).value()["count"], 0);
        // No Zorv directory was left under any account.
        std::size_t directories = 0;
        for (const auto& user : fs::directory_iterator(home_ / "zorvs" / "users")) {
            if (!fs::is_directory(user.path() / "zorvs")) continue;
            // Whatever lies in the folder counts, a stray file as well as a directory.
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(user.path() / "zorvs")) ++directories;
        }
        EXPECT_EQ(directories, 0u);
    };

    // No coins in the wallet.
    auto empty = call("prepare-zorv-mint", mint_args("Poor"));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(),
              "The wallet " + kWalletAddress +
                  " has no spendable coins (coins holding tokens are left alone): fund it and try again");
    nothing_pending();

    // No covenant coin to create the category from.
    fund_wallet(json::array({{{"tx_hash", std::string(64, '7')}, {"tx_pos", 1}, {"height", 1}, {"value", 50000}}}));
    electrum_.set_unspent(covenant_scripthash_, json::array());
    auto no_genesis = call("prepare-zorv-mint", mint_args("Early"));
    ASSERT_FALSE(no_genesis.ok());
    EXPECT_NE(no_genesis.error().find("No mint covenant coin for this owner key"), std::string::npos);
    nothing_pending();

    // A covenant coin that is not output 0 can never begin a token: said, with the coin.
    electrum_.set_unspent(covenant_scripthash_,
                          json::array(
                              {{{"tx_hash", kCovenantTxid}, {"tx_pos", 1}, {"height", 900000}, {"value", 1000}}}));
    // This unusable coin stays in place to the end of the test. The address and network refusals
    // below are still reported with their own messages, so they take precedence over the complaint
    // about the coin.
    auto second_output = call("prepare-zorv-mint", mint_args("Late"));
    ASSERT_FALSE(second_output.ok());
    EXPECT_NE(second_output.error().find("The mint covenant coin " + kCovenantTxid +
                                         ":1 (1000 satoshis) cannot be used: it is output 1 of its transaction"),
              std::string::npos)
        << second_output.error();
    nothing_pending();

    // An address of another network than the one the service serves.
    const Bytes wallet_hash = chain::decode_cashaddr(kWalletAddress).value().hash;
    for (const std::string prefix : {"bchtest", "ecash", "madeup"}) {
        // Type 0 is P2PKH and the hash is the funded wallet's own, so the prefix is all that
        // differs from the accepted address.
        const std::string foreign = chain::encode_cashaddr(prefix, 0, wallet_hash);
        auto refused = call("prepare-zorv-mint", mint_args("Elsewhere", foreign));
        ASSERT_FALSE(refused.ok()) << foreign;
        // No genesis block has been set yet, so the server does not know server.features, and the
        // backend takes the service for bitcoincash. "madeup" gets the same answer as the prefixes
        // of real networks.
        EXPECT_EQ(refused.error(), "Wallet address " + foreign + " belongs to another network (" + prefix +
                                       "): the configured network service is bitcoincash:");
    }
    nothing_pending();
    // A server of the test network takes only its own addresses.
    electrum_.set_genesis("000000001dd410c49a788668ce26751718cc797474d3152a5fc073dd44fd9f7b");
    auto main_on_test = call("prepare-zorv-mint", mint_args("Elsewhere"));
    ASSERT_FALSE(main_on_test.ok());
    EXPECT_EQ(main_on_test.error(), "Wallet address " + kWalletAddress +
                                        " belongs to another network (bitcoincash): the configured network service"
                                        " is bchtest:");
    electrum_.set_genesis("");
    nothing_pending();

    // An address that is not a CashAddr, and a P2SH wallet address.
    auto bad_address = call("prepare-zorv-mint", mint_args("Typo", "bitcoincash:qexample"));
    ASSERT_FALSE(bad_address.ok());
    EXPECT_EQ(bad_address.error(), "Wallet address bitcoincash:qexample is not usable: Invalid address: too short");
    auto script_address = call("prepare-zorv-mint",
                               mint_args("Script", "bitcoincash:ppm2qsznhks23z7629mms6s4cwef74vcwvn0h829pq"));
    ASSERT_FALSE(script_address.ok());
    EXPECT_NE(script_address.error().find("is not a single-key (P2PKH) address"), std::string::npos);

    // No service configured, or a setting that is not host:port.
    unsetenv(chain::kElectrumEnvironment);
    // The variable is read again for each command: removing it takes effect although earlier calls
    // in this test reached the server.
    auto unconfigured = call("prepare-zorv-mint", mint_args("Offline"));
    ASSERT_FALSE(unconfigured.ok());
    EXPECT_EQ(unconfigured.error(), kMintUnavailable);
    setenv(chain::kElectrumEnvironment, "127.0.0.1", 1);
    auto malformed = call("prepare-zorv-mint", mint_args("Offline"));
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error(),
              "Minting is not available: ZORVS_BACKEND_ELECTRUM must be host:port, not \"127.0.0.1\"");
    nothing_pending();
}

}  // namespace
}  // namespace zorvs::backend
