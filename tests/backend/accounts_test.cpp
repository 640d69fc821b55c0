// Accounts through the protocol: first run, sign-in, damaged accounts,
// deletion, password change, migration, tutorials, tokens.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "backend_process.hpp"

namespace zorvs::backend::testing {
namespace {

namespace fs = std::filesystem;

// Nested braces give a JSON object with the one member `password`, not an array of arrays. The
// tests pass it as the secrets of other users too, so "bob" or "zed" share this password.
const json kAlice = {{"password", "alice-master-pw"}};

// googletest builds a new fixture object for each test, so each one starts with an empty data home
// and its own backend. A `Server` declared in a test body is destroyed before the fixture, so the
// backend has ended by the time `home` is deleted.
class AccountsTest : public ::testing::Test {
protected:
    TempDir home;
    // Must stay declared after `home`: members are initialised in declaration order, and this
    // initialiser reads `home.path()`.
    Environment environment = data_environment(home.path());
    // `data_environment` points XDG_DATA_HOME at `<home>/data`; the rest of the path is the layout
    // the backend is expected to create below it. Nothing exists here until a backend has written
    // to it.
    fs::path users_root() const { return home.path() / "data" / "zorvs" / "users"; }

    // Finds an account's directory by the content of its `user_id` file, because the directory
    // name does not show the id. The match is exact, so a trailing newline in the file would make
    // it fail. Returns an empty path when no entry matches, and throws if the users directory
    // itself does not exist.
    fs::path user_dir(const std::string& user_id) const {
        for (const auto& entry : fs::directory_iterator(users_root())) {
            std::ifstream file(entry.path() / "user_id");
            // The extra parentheses around the first argument keep this from being parsed as a
            // function declaration.
            std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (content == user_id) return entry.path();
        }
        return {};
    }

    // Lists the directories whose names mark them as unfinished creations. It is polled while a
    // backend is starting or working, so a users directory that does not exist yet must give an
    // empty list and not an exception.
    std::vector<fs::path> staging_directories() const {
        std::vector<fs::path> found;
        std::error_code error;
        // Both the constructor and `increment` report through `error`; after a failure the loop
        // ends and whatever was found so far is returned.
        for (fs::directory_iterator it(users_root(), error), end; !error && it != end; it.increment(error)) {
            // `rfind` with position 0 can match only at the start, so this is a prefix test:
            // ".tmp-x" is taken, "x.tmp-" is not.
            if (it->path().filename().string().rfind(".tmp-", 0) == 0) found.push_back(it->path());
        }
        return found;
    }
};

// A persistent backend that can be killed outright: its own process, output
// discarded, fed through a pipe.
struct KillableBackend {
    // -1 means there is no process to signal or reap; `kill_now` puts it back to that.
    pid_t pid = -1;
    int input = -1;

    // Prepares the argument and environment arrays before `fork`, so the child has only descriptor
    // calls and `execve` left to do. Unlike `BackendProcess` it does not wait for a ready line,
    // and the child sees only PATH and the given variables, nothing inherited from the test run.
    explicit KillableBackend(const Environment& environment) {
        std::vector<std::string> entries = {"PATH=/usr/bin:/bin"};
        for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        // The pointers refer into the strings of `entries`, so that vector must not change or go
        // away before `execve`.
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string executable = backend_executable().string();
        std::string mode = "server";
        char* argv[] = {executable.data(), mode.data(), nullptr};
        int pipe_fds[2];
        // Close-on-exec drops both original pipe ends in the backend, while the copy `dup2` makes
        // on descriptor 0 stays open. Without it the backend would hold the write end of its own
        // input and never see end of input.
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            dup2(pipe_fds[0], 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            execve(argv[0], argv, envp.data());
            // Reached only when `execve` fails. `_exit` skips the exit handlers and stream
            // flushing inherited from the test process, which would otherwise run a second time in
            // the child.
            _exit(127);
        }
        close(pipe_fds[0]);
        input = pipe_fds[1];
    }
    // A copy would signal the same process and close the same descriptor twice.
    KillableBackend(const KillableBackend&) = delete;
    KillableBackend& operator=(const KillableBackend&) = delete;
    ~KillableBackend() {
        kill_now();
        if (input >= 0) close(input);
    }

    // Returns void because the ASSERT macros need that. A failed assertion leaves only this
    // method; the calling test carries on with the failure recorded. The whole line has to go out
    // in a single `write`.
    void send(const json& request) {
        const std::string line = request.dump() + "\n";
        ASSERT_EQ(write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    void kill_now() {
        // Makes a second call harmless, such as the destructor's after an explicit kill. It also
        // keeps -1 away from `kill`, where it would address every process the user may signal.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        // Reaps the child and waits until it is really gone, so the caller can inspect the data
        // directory knowing that this process writes nothing more.
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

TEST_F(AccountsTest, FirstRunIsTrueUntilAnAccountExists) {
    Server server(environment);
    EXPECT_EQ(server.call("check-first-run")["result"], json::parse(R"({"is_first_run":true,"users":[]})"));
    auto created = server.call("create-user-account", {"alice"}, kAlice)["result"];
    EXPECT_EQ(created["success"], true);
    EXPECT_EQ(created["user_id"], "alice");
    // The reported path is compared with the directory found through its `user_id` file, so the
    // reply must name the place where the account really is.
    EXPECT_EQ(fs::path(created["data_dir"].get<std::string>()), user_dir("alice"));
    EXPECT_EQ(server.call("check-first-run")["result"], json::parse(R"({"is_first_run":false,"users":["alice"]})"));
}

TEST_F(AccountsTest, UserIdsNeverBecomePathsOfTheirOwn) {
    Server server(environment);
    // Covers ids with a parent step, a separator and a control character; "tab\there" holds a real
    // tab followed by "here". Each must come back as an `error`, not as a result with `success`
    // false.
    for (const std::string& bad : std::vector<std::string>{"../escape", "a/b", "", "tab\there"}) {
        auto reply = server.call("create-user-account", {bad}, kAlice);
        EXPECT_TRUE(reply.contains("error")) << bad;
    }
    // Odd but allowed ids live in hashed directories.
    auto reply = server.call("create-user-account", {"--name with spaces & ünïcode"}, kAlice);
    ASSERT_EQ(reply["result"]["success"], true) << reply;
    // The account directory must be a direct child of the users directory, whatever characters the
    // id contains.
    EXPECT_EQ(fs::path(reply["result"]["data_dir"].get<std::string>()).parent_path(), users_root());
    EXPECT_FALSE(fs::exists(home.path() / "escape"));
    // This is where "../escape" would land if it were simply appended to the users directory:
    // `data/zorvs/users/../escape` is `data/zorvs/escape`.
    EXPECT_FALSE(fs::exists(users_root().parent_path() / "escape"));
}

TEST_F(AccountsTest, SignInAcceptsOnlyTheRightPassword) {
    Server server(environment);
    ASSERT_EQ(server.call("create-user-account", {"alice"}, kAlice)["result"]["success"], true);
    struct Case {
        std::string user;
        json secrets;
        // Empty means the sign-in must succeed; otherwise it is the exact error text. A missing
        // password gets the same text as a wrong one, while an unknown user gets its own.
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"alice", kAlice, std::nullopt},
        {"alice", {{"password", "wrong"}}, "Invalid password"},
        {"alice", {{"password", ""}}, "Invalid password"},
        {"alice", json::object(), "Invalid password"},
        {"mallory", kAlice, "User not found"},
    };
    for (const Case& c : cases) {
        auto reply = server.call("authenticate", {c.user}, c.secrets);
        if (c.error) {
            EXPECT_EQ(reply["error"], *c.error) << c.user << " " << c.secrets.dump();
        } else {
            EXPECT_EQ(reply["result"]["success"], true);
            EXPECT_EQ(reply["result"]["user_id"], "alice");
            EXPECT_EQ(fs::path(reply["result"]["data_dir"].get<std::string>()), user_dir("alice"));
        }
    }
}

TEST_F(AccountsTest, ResentCreationSucceedsButAnotherPasswordDoesNotTakeOver) {
    Server server(environment);
    // The same request twice must succeed both times, so a client that lost the first reply can
    // send it again. With a different password the call is refused, and the last line shows that
    // the original password still opens the account.
    EXPECT_EQ(server.call("create-user-account", {"alice"}, kAlice)["result"]["success"], true);
    EXPECT_EQ(server.call("create-user-account", {"alice"}, kAlice)["result"]["success"], true);
    EXPECT_EQ(server.call("create-user-account", {"alice"}, {{"password", "other"}})["error"], "User already exists");
    EXPECT_EQ(server.call("authenticate", {"alice"}, kAlice)["result"]["success"], true);
}

// A creation resent while the first copy still runs makes one account, not a
// damaged half of two.
TEST_F(AccountsTest, CopiesOfOneCreationArrivingTogetherMakeOneAccount) {
    Server server(environment);
    // Writes to the process directly because `Server::call` waits for its reply before returning,
    // so the four copies would run one after another.
    BackendProcess& process = server.process();
    for (int i = 0; i < 4; ++i) {
        process.send({{"args", {"zed"}},
                      {"command", "create-user-account"},
                      {"id", "copy_" + std::to_string(i)},
                      {"secrets", kAlice}});
    }
    // The replies may come in any order, so only success is checked and not which copy each one
    // belongs to.
    for (int i = 0; i < 4; ++i) {
        auto reply = process.read_json();
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["result"]["success"], true) << *reply;
    }
    EXPECT_EQ(server.call("check-first-run")["result"]["users"], json({"zed"}));
    EXPECT_EQ(server.call("authenticate", {"zed"}, kAlice)["result"]["success"], true);
    std::size_t entries = 0;
    // Counts every entry, staging directories included, so exactly one means that the three other
    // copies left nothing on disk.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(users_root())) ++entries;
    EXPECT_EQ(entries, 1u) << "staging directories left behind";
}

TEST_F(AccountsTest, CreationsKilledMidwayLeaveNoStagingDirectoryOnceTheBackendStartsAgain) {
    // How long one creation takes here sets the spread of the kill points.
    auto started = std::chrono::steady_clock::now();
    {
        Server server(environment);
        ASSERT_EQ(server.call("create-user-account", {"timed"}, kAlice)["result"]["success"], true);
    }
    // The inner scope has already destroyed the server, so this time covers start, creation and
    // orderly shutdown.
    const auto creation = std::chrono::steady_clock::now() - started;

    constexpr int kRuns = 15;
    int left_behind = 0;
    for (int run = 0; run < kRuns; ++run) {
        KillableBackend backend(environment);
        // Each run creates a different id, so a finished account from an earlier run cannot answer
        // for this one.
        backend.send({{"args", {"killed_" + std::to_string(run)}},
                      {"command", "create-user-account"},
                      {"id", "create"},
                      {"secrets", kAlice}});
        // Killed from the moment its staging directory appears until about when it would be done.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (staging_directories().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_FALSE(staging_directories().empty()) << "the creation never began, run " << run;
        // Spreads the kills evenly over the measured time. If it was 300 ms, run 0 adds no delay,
        // run 5 waits 100 ms and run 14 waits 280 ms.
        std::this_thread::sleep_for(creation * run / kRuns);
        backend.kill_now();
        if (!staging_directories().empty()) ++left_behind;
    }
    // Without at least one leftover the cleanup checked below would have had nothing to do, and
    // the test would pass without proving anything.
    ASSERT_GT(left_behind, 0) << "no kill landed inside a creation";

    Server server(environment);
    auto first_run = server.call("check-first-run")["result"];
    // Checked only after a reply has come back, so the new backend has started and served a
    // request by then.
    EXPECT_TRUE(staging_directories().empty());
    // What did get into place is a whole account that signs in.
    for (const auto& user : first_run["users"]) {
        EXPECT_EQ(server.call("authenticate", {user.get<std::string>()}, kAlice)["result"]["success"], true) << user;
    }
    // Looks at the disk and not at the reported users, so a half-made directory that the backend
    // merely leaves out of its list would still be caught.
    for (const auto& entry : fs::directory_iterator(users_root())) {
        EXPECT_TRUE(fs::exists(entry.path() / "user_id")) << entry.path();
    }
}

TEST_F(AccountsTest, DamagedAccountIsReportedAsAResultAndCanBeReset) {
    Server server(environment);
    ASSERT_EQ(server.call("create-user-account", {"alice"}, kAlice)["result"]["success"], true);
    ASSERT_EQ(server.call("create-user-account", {"bob"}, kAlice)["result"]["success"], true);
    {
        // Truncating replaces the whole database with plain text. The surrounding scope closes the
        // stream, so the text is on disk before the next sign-in.
        std::ofstream damage(user_dir("alice") / "zorvs.db", std::ios::trunc);
        damage << "this is not a database";
    }
    auto reply = server.call("authenticate", {"alice"}, kAlice);
    // Damage is told apart from a refused sign-in by its shape: it arrives as a `result` with
    // `success` false and a marker in its text, where a wrong password arrives as a top-level
    // `error`.
    ASSERT_TRUE(reply.contains("result")) << reply;
    EXPECT_EQ(reply["result"]["success"], false);
    EXPECT_NE(reply["result"]["error"].get<std::string>().find("ACCOUNT_CORRUPTED"), std::string::npos);

    // An intact account is not deleted without its password; a damaged one is.
    EXPECT_TRUE(server.call("delete-user-account", {"bob"}).contains("error"));
    EXPECT_EQ(server.call("delete-user-account", {"bob"}, {{"password", "wrong"}})["error"], "Invalid password");
    // No secrets are sent: a damaged database cannot check a password, so requiring one would
    // leave the account impossible to remove.
    EXPECT_EQ(server.call("delete-user-account", {"alice"})["result"]["deleted"], true);
    EXPECT_EQ(server.call("check-first-run")["result"]["users"], json({"bob"}));
    EXPECT_EQ(server.call("delete-user-account", {"bob"}, kAlice)["result"]["deleted"], true);
    // Deleting an account that is already gone still reports success, so a resent deletion does
    // not fail.
    EXPECT_EQ(server.call("delete-user-account", {"bob"}, kAlice)["result"]["success"], true);
    EXPECT_EQ(server.call("check-first-run")["result"]["is_first_run"], true);
}

TEST_F(AccountsTest, DirectoryWithoutItsDatabaseCountsAsDamaged) {
    Server server(environment);
    ASSERT_EQ(server.call("create-user-account", {"alice"}, kAlice)["result"]["success"], true);
    // Only the database goes; the directory and its `user_id` file stay. The account must
    // therefore be reported as damaged and not as an unknown user.
    fs::remove(user_dir("alice") / "zorvs.db");
    auto reply = server.call("authenticate", {"alice"}, kAlice);
    EXPECT_EQ(reply["result"]["success"], false) << reply;
    EXPECT_NE(reply["result"]["error"].get<std::string>().find("ACCOUNT_CORRUPTED"), std::string::npos);
}

TEST_F(AccountsTest, PasswordChangeReEncryptsStoredSecretsAndIsIdempotent) {
    Server server(environment);
    ASSERT_EQ(server.call("create-user-account", {"alice"}, kAlice)["result"]["success"], true);
    for (const std::string provider : {"openai", "anthropic"}) {
        auto saved = server.call("save-api-key", {"alice", provider},
                                 {{"password", "alice-master-pw"}, {"api_key", "key-for-" + provider}});
        ASSERT_EQ(saved["result"]["success"], true) << saved;
    }
    const json change = {{"password", "alice-master-pw"},
                         {"old_password", "alice-master-pw"},
                         {"new_password", "new-master-pw"}};
    auto changed = server.call("change-master-password", {"alice"}, change)["result"];
    EXPECT_EQ(changed["success"], true);
    // One for each of the two keys saved above.
    EXPECT_EQ(changed["re_encrypted_count"], 2);
    // The same change is sent again although its old password no longer opens the account. It must
    // succeed because the new password is already in force, and the count is 0 because nothing was
    // left to encrypt again.
    auto resent = server.call("change-master-password", {"alice"}, change)["result"];
    EXPECT_EQ(resent["success"], true);
    EXPECT_EQ(resent["re_encrypted_count"], 0);

    EXPECT_EQ(server.call("authenticate", {"alice"}, kAlice)["error"], "Invalid password");
    EXPECT_EQ(server.call("get-configured-api-keys", {"alice"}, {{"password", "new-master-pw"}})["result"],
              json::parse(R"({"providers":["openai","anthropic"]})"));
    // Here neither the old nor the new password fits the account, so this cannot be taken for a
    // resent change and is refused.
    EXPECT_EQ(server.call("change-master-password", {"alice"},
                          {{"old_password", "guess"}, {"new_password", "x"}})["error"],
              "Invalid password");
}

TEST_F(AccountsTest, ApiKeysAreListedByProviderInSavingOrder) {
    Server server(environment);
    ASSERT_EQ(server.call("create-user-account", {"alice"}, kAlice)["result"]["success"], true);
    auto save = [&](const std::string& provider, const std::string& key) {
        return server.call("save-api-key", {"alice", provider}, {{"password", "alice-master-pw"}, {"api_key", key}});
    };
    EXPECT_EQ(save("pinata_jwt", "jwt-1")["result"]["success"], true);
    EXPECT_EQ(save("openai", "k1")["result"]["success"], true);
    // Saving a second key for the same provider replaces the first and keeps its place, so the
    // list below is `pinata_jwt`, `openai` with no repeat.
    EXPECT_EQ(save("pinata_jwt", "jwt-2")["result"]["success"], true);
    // A blank key and a malformed provider name come back as a result with `success` false,
    // whereas the wrong password below them comes back as an `error`.
    EXPECT_EQ(save("openai", "   ")["result"]["success"], false);
    EXPECT_EQ(save("../x", "k")["result"]["success"], false);
    EXPECT_EQ(server.call("save-api-key", {"alice", "openai"}, {{"password", "bad"}, {"api_key", "k"}})["error"],
              "Invalid password");
    EXPECT_EQ(server.call("get-configured-api-keys", {"alice"}, kAlice)["result"]["providers"],
              json({"pinata_jwt", "openai"}));
}

TEST_F(AccountsTest, TutorialPreferencesPersistWithoutAPassword) {
    Server server(environment);
    // Kept as a value: `call` returns a temporary, and a reference to its `result` member would
    // dangle after this statement.
    const json created = server.call("create-user-account", {"alice"}, kAlice)["result"];
    ASSERT_EQ(created["success"], true);
    // No password: the running sign-in's proof is what the native side sends.
    const json session = {{"session", created["session_proof"]}};
    auto prefs = server.call("get-onboarding-preferences", {"alice"}, session)["result"];
    EXPECT_EQ(prefs["show_tutorials"], true);
    EXPECT_EQ(prefs["tutorials_seen"], json::array());
    server.call("mark-tutorial-seen", {"alice", "chat"}, session);
    server.call("mark-tutorial-seen", {"alice", "a/b"}, session);
    // "chat" is marked first and then again, yet the list must hold it once and after "a/b", so it
    // is neither a log of calls nor in order of first marking.
    server.call("mark-tutorial-seen", {"alice", "chat"}, session);
    EXPECT_EQ(server.call("get-onboarding-preferences", {"alice"}, session)["result"]["tutorials_seen"],
              json({"a/b", "chat"}));
    EXPECT_EQ(server.call("reset-tutorial", {"alice", "chat"}, session)["result"]["tutorials_seen"], json({"a/b"}));
    EXPECT_EQ(server.call("reset-all-tutorials", {"alice"}, session)["result"]["tutorials_seen"], json::array());
    // The argument travels as text but is reported as a JSON boolean; text that is neither true
    // nor false is refused on the next line.
    EXPECT_EQ(server.call("update-show-tutorials", {"alice", "false"}, session)["result"]["show_tutorials"], false);
    EXPECT_TRUE(server.call("update-show-tutorials", {"alice", "maybe"}, session).contains("error"));
    // Another name is another account: the proof opens only its own.
    EXPECT_EQ(server.call("get-onboarding-preferences", {"nobody"}, session)["error"],
              "Sign in again: this account's data needs its password or its running sign-in");
}

TEST_F(AccountsTest, UnknownTokensAreNotRefreshed) {
    Server server(environment);
    // An unknown token is an ordinary negative result, so the whole `result` object is compared,
    // including its error text.
    EXPECT_EQ(server.call("refresh-auth-token", {}, {{"token", "zt_made_up"}})["result"],
              json::parse(R"({"success":false,"error":"Invalid token"})"));
    EXPECT_EQ(server.call("refresh-auth-token", {}, {{"token", ""}})["result"]["success"], false);
}

TEST_F(AccountsTest, LegacyAccountsAreOfferedAndMigratedFromTheConfiguredDirectoryOnly) {
    // An earlier installation kept each user under a directory named by the id.
    TempDir old_home;
    {
        // A real account is made by a backend with its own data home. The scope ends that backend
        // before its files are copied, so the copy is taken from a database no process has open.
        Server old_server(data_environment(old_home.path()));
        ASSERT_EQ(old_server.call("create-user-account", {"legacy-lea"}, kAlice)["result"]["success"], true);
    }
    const fs::path legacy = home.path() / "legacy";
    fs::create_directories(legacy);
    for (const auto& entry : fs::directory_iterator(old_home.path() / "data" / "zorvs" / "users")) {
        // The hashed directory is copied under the plain id, which turns the current layout into
        // the older one. There is only one account, so the fixed target name cannot collide.
        fs::copy(entry.path(), legacy / "legacy-lea", fs::copy_options::recursive);
    }
    Environment with_legacy = environment;
    with_legacy["ZORVS_BACKEND_LEGACY_DIR"] = legacy.string();
    Server server(with_legacy);
    auto first = server.call("check-first-run")["result"];
    // Accounts waiting to be migrated are offered separately and do not count as existing, so this
    // still is a first run.
    EXPECT_EQ(first["is_first_run"], true);
    EXPECT_EQ(first["legacy_data_dir"], legacy.string());
    EXPECT_EQ(first["legacy_users"], json({"legacy-lea"}));

    // The given path exists but is not the configured directory, so it is refused; the next line
    // gives the right directory with a user it does not hold.
    EXPECT_TRUE(server.call("migrate-user-data", {old_home.path().string(), "legacy-lea"}).contains("error"));
    EXPECT_TRUE(server.call("migrate-user-data", {legacy.string(), "someone-else"}).contains("error"));
    auto migrated = server.call("migrate-user-data", {legacy.string(), "legacy-lea"})["result"];
    EXPECT_EQ(migrated["success"], true);
    EXPECT_EQ(migrated["migrated"], true);
    // Repeating a finished migration is not an error; `migrated` false says that nothing was moved
    // this time.
    EXPECT_EQ(server.call("migrate-user-data", {legacy.string(), "legacy-lea"})["result"]["migrated"], false);

    // The whole object is compared, so the legacy fields must be gone once nobody is left to
    // migrate.
    EXPECT_EQ(server.call("check-first-run")["result"],
              json::parse(R"({"is_first_run":false,"users":["legacy-lea"]})"));
    EXPECT_EQ(server.call("authenticate", {"legacy-lea"}, kAlice)["result"]["success"], true);
}

}  // namespace
}  // namespace zorvs::backend::testing
