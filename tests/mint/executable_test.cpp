// The persistent zorvs-backend process picks up ZORVS_BACKEND_ELECTRUM and
// prepares a mint against the fake server.
#include <gtest/gtest.h>

#include "agents/mint.hpp"
#include "backend_process.hpp"
#include "fake_electrum.hpp"

namespace zorvs::backend::testing {
namespace {

TEST(MintExecutable, PreparesAMintThroughTheProtocol) {
    const std::string owner_key = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
    FakeElectrum electrum;
    electrum.set_unspent(
        chain::electrum_scripthash(mint_covenant_locking_bytecode(chain::bytes_from_hex(owner_key).value())),
        json::array({{{"tx_hash", std::string(64, '3')}, {"tx_pos", 0}, {"height", 5}, {"value", 800}}}));
    electrum.set_unspent(
        chain::electrum_scripthash(chain::bytes_from_hex("76a91476a04053bda0a88bda5177b86a15c3b29f55987388ac").value()),
        json::array({{{"tx_hash", std::string(64, '4')}, {"tx_pos", 7}, {"height", 6}, {"value", 30000}}}));

    TempDir home;
    Environment environment = data_environment(home.path());
    environment[chain::kElectrumEnvironment] = electrum.address();
    Server server(environment);
    const json password = {{"password", "zorv-owner-master-pw"}};
    ASSERT_EQ(server.call("create-user-account", {"owner"}, password)["result"]["success"], true);
    const std::vector<std::string> args = {
        "owner",       "--name",         "Nova",       "--genesis-prompt", "p",
        "--ai-provider", "ollama",       "--ai-model", "llama3.2",         "--voice-model",
        "",            "--owner-pubkey", owner_key,    "--user-address",
        "bitcoincash:qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6a", "--encrypt-genesis", "true",
        "--favorite-color", "#00ff88",  "--generate-avatar"};
    const json reply = server.call("prepare-zorv-mint", args, password, "rk_mint_1");
    ASSERT_TRUE(reply.contains("result")) << reply;
    EXPECT_EQ(reply["result"]["category_id"], std::string(64, '3'));
    EXPECT_EQ(electrum.count("blockchain.scripthash.listunspent"), 2u);
    // The resend after a time-out gets the same answer.
    EXPECT_EQ(server.call("prepare-zorv-mint", args, password, "rk_mint_1"),
              json({{"id", "req_3"}, {"result", reply["result"]}}));
    EXPECT_EQ(electrum.count("blockchain.scripthash.listunspent"), 2u);
}

}  // namespace
}  // namespace zorvs::backend::testing
