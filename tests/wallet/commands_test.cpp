// The native wallet commands' requests as the backend receives them: the
// argument vectors, the secrets (never on the vector), the identifier checks
// that stop a request, and the one-shot runs with their time limit.
#include <gmock/gmock.h>

#include <fstream>

#include "support/scripted_backend.hpp"
#include "wallet/one_shot.hpp"
#include "wallet_support.hpp"

namespace zorvs::wallet::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Fixture for the tests that put a scripted backend in place of the real one. A test calls
// install() first, then makes its calls through app_, and received() reads back what reached the
// fake.
class WalletCommands : public accounts::test::BackendTest {
protected:
    // The script is keyed by the backend's command name and holds an array of replies for it,
    // taken in order by repeated calls. The fake is put in place before start_backend(), so that
    // the process started is the scripted one.
    void install(const json& replies) {
        backend_dir_ = zorvs::test::install_scripted_backend(root(), replies);
        start_backend();
    }
    // Each request's command, args and secret names, from the fake's input.
    std::vector<json> received() const {
        std::vector<json> out;
        std::ifstream in(backend_dir_ / "stdin.log");
        for (std::string line; std::getline(in, line);) {
            // The log wraps what it records: a log line is JSON whose "line" member is a string,
            // and that string is the request's own JSON. Hence two parses.
            const auto request = json::parse(json::parse(line).at("line").get<std::string>());
            // Messages without a command are no wallet request; counting them would upset the
            // tests that look at the last request or expect none.
            if (!request.contains("command")) continue;
            json names = json::array();
            const json secrets = request.value("secrets", json::object());
            // A JSON object is walked in the order of its names, so the [name, value] pairs come
            // out sorted, whatever order the sender wrote them in.
            for (const auto& [name, value] : secrets.items()) {
                // The call's key and its wait, no secrets.
                if (name != "request_key" && name != "deadline_ms") names.push_back({name, value});
            }
            out.push_back({{"command", request.at("command")}, {"args", request.at("args")}, {"secrets", names}});
        }
        return out;
    }
    std::filesystem::path backend_dir_;
};

// A script of one reply, enough for a command that a test calls once.
const json kOk = json::array({json{{"result", {{"success", true}}}}});

// Runs one table row per command: call it by its app name, then compare the request that arrived
// with the row's vector and secrets.
TEST_F(WalletCommands, SendTheirVectorsAndSecretsAsDeclared) {
    // These are the backend's names, which the script needs. The rows below use the app's names,
    // and the two can differ: propose_wallet_transaction arrives as propose-wallet-tx.
    const char* commands[] = {"get-wallet-info",   "get-wallet-transactions",   "get-wallet-security",
                              "propose-wallet-tx", "approve-wallet-tx",         "approve-wallet-tx-stored-key",
                              "reject-wallet-tx",  "prepare-approve-tx-wc",     "record-wallet-broadcast",
                              "save-owner-key",    "import-seed-phrase",        "delete-owner-key",
                              "update-whitelist",  "prepare-owner-withdraw-wc", "owner-withdraw",
                              "sweep-zorv-wallet"};
    json replies = json::object();
    for (const char* command : commands) replies[command] = kOk;
    install(replies);
    const json who = {{"userId", "u1"}, {"zorvId", "z1"}, {"password", "pw"}};
    // Works on a copy of the shared arguments, so one row's extras do not show up in the next.
    const auto with = [&](json extra) {
        json args = who;
        args.update(extra);
        return args;
    };
    // The largest unsigned 64-bit number. It is parsed from text into an unsigned integer and must
    // reach the vector digit for digit; a detour through a double would round it to
    // 18446744073709551616.
    const std::string max = "18446744073709551615";
    const struct {
        const char* command;
        // Null and empty differ: limit 0 gives "--limit 0" and a null offset gives no flag, while
        // an empty memo or address still sends its flag followed by an empty argument.
        json args;
        // The order counts. The user id comes first without a flag, and the sweep passes its three
        // values by position alone. A whitelist travels as one argument of compact JSON, with the
        // quote escaped and é left as it is.
        std::vector<std::string> vector;
        // Values must arrive unchanged: " Kwif " keeps its spaces. An owner withdrawal called
        // without a WIF still sends owner_wif, as an empty text.
        json secrets;
    } rows[] = {
        {"get_wallet_info", who, {"u1", "--zorv-id", "z1"}, {{"password", "pw"}}},
        {"get_wallet_transactions",
         with({{"limit", 0}, {"offset", nullptr}}),
         {"u1", "--zorv-id", "z1", "--limit", "0"},
         {{"password", "pw"}}},
        {"get_wallet_security", {{"userId", "u1"}, {"password", "pw"}}, {"u1"}, {{"password", "pw"}}},
        {"propose_wallet_transaction",
         with({{"toAddress", "bitcoincash:qx"}, {"amount", json::parse(max)}, {"memo", ""}}),
         {"u1", "--zorv-id", "z1", "--to-address", "bitcoincash:qx", "--amount-satoshis", max, "--memo", ""},
         {{"password", "pw"}}},
        {"approve_wallet_transaction",
         with({{"txId", "p1"}, {"ownerWif", "Kwif"}}),
         {"u1", "--zorv-id", "z1", "--tx-id", "p1"},
         {{"owner_wif", "Kwif"}, {"password", "pw"}}},
        {"approve_wallet_tx_stored_key",
         with({{"txId", "p1"}}),
         {"u1", "--zorv-id", "z1", "--tx-id", "p1"},
         {{"password", "pw"}}},
        {"reject_wallet_transaction",
         with({{"txId", "p1"}}),
         {"u1", "--zorv-id", "z1", "--tx-id", "p1"},
         {{"password", "pw"}}},
        {"prepare_approve_tx_wc",
         with({{"txId", "p1"}, {"ownerAddress", "bitcoincash:qo"}}),
         {"u1", "--zorv-id", "z1", "--tx-id", "p1", "--owner-address", "bitcoincash:qo"},
         {{"password", "pw"}}},
        {"record_wallet_broadcast",
         with({{"txid", "ab"}, {"toAddress", ""}, {"amount", 0}, {"memo", "m"}}),
         {"u1", "--zorv-id", "z1", "--txid", "ab", "--to-address", "", "--amount-satoshis", "0", "--memo", "m"},
         {{"password", "pw"}}},
        {"save_owner_key",
         {{"userId", "u1"}, {"nftAddress", "a"}, {"ownerWif", " Kwif "}, {"password", "pw"}},
         {"u1", "--nft-address", "a"},
         {{"owner_wif", " Kwif "}, {"password", "pw"}}},
        {"import_seed_phrase",
         {{"userId", "u1"}, {"nftAddress", "a"}, {"seedPhrase", "w1 w2"}, {"password", "pw"}},
         {"u1", "--nft-address", "a"},
         {{"password", "pw"}, {"seed_phrase", "w1 w2"}}},
        {"delete_owner_key",
         {{"userId", "u1"}, {"nftAddress", "a"}, {"password", "pw"}},
         {"u1", "--nft-address", "a"},
         {{"password", "pw"}}},
        {"update_whitelist",
         with({{"whitelist", {"b\"1", "é"}}}),
         {"u1", "--zorv-id", "z1", "--whitelist", R"(["b\"1","é"])"},
         {{"password", "pw"}}},
        {"prepare_owner_withdraw_wc",
         with({{"toAddress", "t"}, {"amount", 5}, {"ownerAddress", "o"}}),
         {"u1", "--zorv-id", "z1", "--to-address", "t", "--amount-satoshis", "5", "--owner-address", "o"},
         {{"password", "pw"}}},
        {"owner_withdraw_from_wallet",
         with({{"toAddress", "t"}, {"amount", 5}}),
         {"u1", "--zorv-id", "z1", "--to-address", "t", "--amount-satoshis", "5"},
         {{"owner_wif", ""}, {"password", "pw"}}},
        {"sweep_zorv_wallet",
         {{"userId", "u1"}, {"zorvId", "z1"}, {"sweepAddress", "d"}, {"password", "pw"}},
         {"u1", "z1", "d"},
         {{"password", "pw"}}},
    };
    for (const auto& row : rows) {
        auto reply = invoke(app_, row.command, row.args);
        ASSERT_TRUE(reply.ok) << row.command << ": " << reply.error;
        EXPECT_EQ(reply.value, json({{"success", true}})) << row.command;
        const auto all = received();
        ASSERT_FALSE(all.empty()) << row.command;
        // The log grows with every row, since the backend keeps running, so the row's own request
        // is the last one.
        const json last = all.back();
        EXPECT_EQ(last.at("args").get<std::vector<std::string>>(), row.vector) << row.command;
        // Brings the row's secrets into the pair form that received() builds. Comparing whole
        // arrays also catches a secret that was sent but not declared.
        json expected = json::array();
        for (const auto& [name, value] : row.secrets.items()) expected.push_back({name, value});
        EXPECT_EQ(last.at("secrets"), expected) << row.command;
    }
}

// The calls here must fail in the app, before a request is written; the closing check on the log
// proves it for the whole test.
TEST_F(WalletCommands, RefuseBadArgumentsAndIdentifiersBeforeSending) {
    install({{"propose-wallet-tx", kOk}});
    const struct {
        json args;
        // Part of the expected message. The second row has two bad identifiers, ".." and "a/b",
        // and must name user_id, which fixes the order of the checks. The last two rows show that
        // an amount must be a whole number and not negative.
        const char* error;
    } rows[] = {
        {{{"userId", "u1"}, {"zorvId", "a/b"}, {"toAddress", "t"}, {"amount", 1}, {"memo", ""}, {"password", "p"}},
         "zorv_id contains invalid characters"},
        {{{"userId", ".."}, {"zorvId", "a/b"}, {"toAddress", "t"}, {"amount", 1}, {"memo", ""}, {"password", "p"}},
         "user_id"},
        {{{"userId", "u1"}, {"zorvId", ""}, {"toAddress", "t"}, {"amount", 1}, {"memo", ""}, {"password", "p"}},
         "zorv_id cannot be empty"},
        {{{"userId", "u1"}, {"zorvId", "z"}, {"toAddress", "t"}, {"amount", 1.5}, {"memo", ""}, {"password", "p"}},
         "invalid args `amount`"},
        {{{"userId", "u1"}, {"zorvId", "z"}, {"toAddress", "t"}, {"amount", -1}, {"memo", ""}, {"password", "p"}},
         "invalid args `amount`"},
    };
    for (const auto& row : rows) {
        auto reply = invoke(app_, "propose_wallet_transaction", row.args);
        ASSERT_FALSE(reply.ok) << row.args.dump();
        EXPECT_THAT(reply.error, HasSubstr(row.error));
    }
    // The whitelist is an array as required, but its element is the number 1 instead of a text.
    auto not_texts = invoke(app_, "update_whitelist",
                            {{"userId", "u1"}, {"zorvId", "z"}, {"whitelist", {1}}, {"password", "p"}});
    EXPECT_THAT(not_texts.error, HasSubstr("invalid args `whitelist`"));
    EXPECT_TRUE(received().empty());
}

TEST_F(WalletCommands, ReadTypedRepliesStrictly) {
    // Two replies per command: the first must be accepted, the second differs from what the type
    // allows and must be refused.
    install({{"authenticate-nft", json::array({json{{"result", {{"success", true}, {"extra", 1}}}},
                                               json{{"result", {{"success", true}, {"token_expires_at", 1.5}}}}})},
             {"get-auth-status", json::array({json{{"result", {true, "z", true, false, true, "c", nullptr}}},
                                              json{{"result", {true, "z", true, false, true, "c"}}}})}});
    const json auth = {{"userId", "u1"}, {"zorvId", "z1"}, {"password", "pw"}};
    auto bare = invoke(app_, "authenticate_nft", auth);
    ASSERT_TRUE(bare.ok) << bare.error;
    // Compared as text to pin the order of the members too. Those the backend left out appear as
    // null, and the unknown "extra" is dropped.
    EXPECT_EQ(bare.text, R"({"success":true,"authenticated":null,"zorv_id":null,"public_key":null,"category_id":null,)"
                         R"("nft_verified":null,"token":null,"token_expires_at":null,"error":null})");
    // Takes the second scripted reply, where the expiry is 1.5: a fraction is an error and is not
    // rounded.
    auto fraction = invoke(app_, "authenticate_nft", auth);
    EXPECT_THAT(fraction.error, ::testing::StartsWith("Failed to parse authenticate-nft response: "));
    auto listed = invoke(app_, "get_nft_auth_status", {{"zorvId", "z1"}});
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_EQ(listed.value.at("has_nft"), true);
    // This reply has six values instead of seven. The absent one was null in the longer list, yet
    // it may not be left out, because the values are told apart by position.
    auto short_list = invoke(app_, "get_nft_auth_status", {{"zorvId", "z1"}});
    EXPECT_THAT(short_list.error, ::testing::StartsWith("Failed to parse get-auth-status response: "));
    // The status needs no password and sends none.
    const auto all = received();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().at("args"), json::array({"z1"}));
    EXPECT_EQ(all.back().at("secrets"), json::array());
}

TEST_F(WalletCommands, AHungOneShotRunIsStoppedWithTheTimeOutText) {
    install(json::object());
    // The sleep asked for outlasts the limit of one second, so the run can end in time only by
    // being stopped.
    auto hung = run_one_shot({"sleep", "20000"}, std::chrono::seconds(1));
    ASSERT_FALSE(hung.ok());
    EXPECT_EQ(hung.error(), "Operation timed out. Please try again.");
    // No reply is scripted for this call. The whole text is compared, so the user gets the general
    // message without the cause.
    auto failed = invoke(app_, "scan_wallet", {{"userId", "u1"}, {"walletAddress", ""}});
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "Operation failed. Please try again or check the logs for details.");
    // Two dots inside a longer identifier are refused as well, not just ".." alone.
    auto refused = invoke(app_, "resolve_public_key", {{"userId", "a..b"}, {"address", "x"}});
    EXPECT_THAT(refused.error, HasSubstr("user_id"));
}

}  // namespace
}  // namespace zorvs::wallet::test
