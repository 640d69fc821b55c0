// The persistent zorvs-backend process picks up ZORVS_BACKEND_ELECTRUM and
// prepares a mint against the fake server.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agents/mint.hpp"
#include "backend_process.hpp"
#include "fake_electrum.hpp"

namespace zorvs::backend::testing {
namespace {

// The order of set-up matters here: the fake server gets its outputs first, then the backend
// starts, then the account that owns the mint is created. The last two calls share one request key
// to show that a repeat is answered from the first result.
TEST(MintExecutable, PreparesAMintThroughTheProtocol) {
    const std::string owner_key = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
    FakeElectrum electrum;
    // This output sits at tx_pos 0. A CashTokens category is the id of a transaction whose output
    // 0 is spent, so the hash of 64 threes is the category_id expected below.
    electrum.set_unspent(
        chain::electrum_scripthash(mint_covenant_locking_bytecode(chain::bytes_from_hex(owner_key).value())),
        json::array({{{"tx_hash", std::string(64, '3')}, {"tx_pos", 0}, {"height", 5}, {"value", 800}}}));
    // The script pays the same key hash as the --user-address argument, so a lookup of that
    // address finds these 30000 satoshis. Its tx_pos of 7 rules it out as the source of a
    // category.
    electrum.set_unspent(
        chain::electrum_scripthash(chain::bytes_from_hex("76a91476a04053bda0a88bda5177b86a15c3b29f55987388ac").value()),
        json::array({{{"tx_hash", std::string(64, '4')}, {"tx_pos", 7}, {"height", 6}, {"value", 30000}}}));

    TempDir home;
    Environment environment = data_environment(home.path());
    environment[chain::kElectrumEnvironment] = electrum.address();
    // The environment is handed over here, so the fake server's address has to be in the map
    // already. electrum is declared before server and so outlives it.
    Server server(environment);
    const json password = {{"password", "zorv-owner-master-pw"}};
    ASSERT_EQ(server.call("create-user-account", {"owner"}, password)["result"]["success"], true);
    const std::vector<std::string> args = {"owner",
                                           "--name",
                                           "Nova",
                                           "--genesis-prompt",
                                           "p",
                                           "--ai-provider",
                                           "ollama",
                                           "--ai-model",
                                           "llama3.2",
                                           "--voice-model",
                                           "",
                                           "--owner-pubkey",
                                           owner_key,
                                           "--user-address",
                                           "bitcoincash:qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6a",
                                           "--encrypt-genesis",
                                           "true",
                                           "--favorite-color",
                                           "#00ff88",
                                           "--generate-avatar"};
    const json reply = server.call("prepare-zorv-mint", args, password, "rk_mint_1");
    ASSERT_TRUE(reply.contains("result")) << reply;
    EXPECT_EQ(reply["result"]["category_id"], std::string(64, '3'));
    EXPECT_EQ(electrum.count("blockchain.scripthash.listunspent"), 2u);
    // The resend after a time-out gets the same answer.
    EXPECT_EQ(server.call("prepare-zorv-mint", args, password, "rk_mint_1"),
              json({{"id", "req_3"}, {"result", reply["result"]}}));
    // Still two, so the repeat under rk_mint_1 did not ask the fake server again. Only the id
    // differs: req_3 belongs to the third call made through server.
    EXPECT_EQ(electrum.count("blockchain.scripthash.listunspent"), 2u);
}

// A one-shot run ends with the process that started it, even in the middle
// of a call to a server that keeps it waiting.
TEST(OneShotExecutable, EndsWithTheProcessThatStartedIt) {
    FakeElectrum electrum;
    // The fake server records this request, then sends a header notification every second in place
    // of an answer, so the run stays inside the call.
    electrum.set_hostile(FakeElectrum::Hostile::chatter, "blockchain.scripthash.listunspent", std::chrono::seconds(1));
    TempDir home;
    Environment environment = data_environment(home.path());
    environment[chain::kElectrumEnvironment] = electrum.address();
    std::vector<std::string> texts;
    for (const auto& [name, value] : environment) texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once texts is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string exe = backend_executable().string(), command = "scan-wallet", user = "owner", flag = "--wallet-address",
                address = "bitcoincash:qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6a";
    char* argv[] = {exe.data(), command.data(), user.data(), flag.data(), address.data(), nullptr};

    // This process adopts the run once its parent is gone, so it learns how the run ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    const pid_t app = fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t run = -1;
        // posix_spawn returns zero on success and an error number otherwise. _exit leaves the
        // forked copy at once, without running the test framework's exit handlers a second time.
        if (posix_spawn(&run, argv[0], &actions, nullptr, argv, envp.data()) != 0) _exit(3);
        if (write(pids[1], &run, sizeof run) != sizeof run) _exit(4);
        while (true) pause();
    }
    pid_t run = -1;
    // The run is a grandchild, so fork does not reveal its pid and app has to send it through the
    // pipe.
    ASSERT_EQ(read(pids[0], &run, sizeof run), static_cast<ssize_t>(sizeof run));
    close(pids[0]);
    close(pids[1]);
    // The run is waiting on the server now.
    while (electrum.count("blockchain.scripthash.listunspent") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Only app is signalled. A SIGKILL in the run's status below therefore comes from its parent's
    // death and not from this test directly.
    kill(app, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(app, &status, 0), app);
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run went on to end by itself: " << status;
    // Later tests in this process should not go on adopting orphans.
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

}  // namespace
}  // namespace zorvs::backend::testing
