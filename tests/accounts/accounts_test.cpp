// First run, creation, sign-in, deletion and the password change, end to end.
#include "support.hpp"

#include "agents/new_zorv.hpp"
#include "chat/sessions.hpp"
#include "storage/crypto.hpp"

#include <gmock/gmock.h>

#include <functional>

namespace zorvs::accounts::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST_F(BackendTest, FirstRunBeforeAndAfterTheFirstAccount) {
    // The persistent backend is not up yet: the command runs the backend once itself.
    Reply before = call("check_first_run");
    ASSERT_TRUE(before.ok) << before.error;
    EXPECT_EQ(before.text, R"({"is_first_run":true,"users":[]})");
    ASSERT_EQ(requests_of("check-first-run").size(), 1u);
    EXPECT_EQ(requests_of("check-first-run")[0].at("mode"), "oneshot");

    start_backend();
    Reply created = call("create_user_account", {{"userId", "alice"}, {"password", "correct horse 1"}});
    ASSERT_TRUE(created.ok) << created.error;
    EXPECT_EQ(created.value.at("success"), true);
    EXPECT_EQ(created.value.at("user_id"), "alice");
    EXPECT_TRUE(created.value.at("data_dir").is_string());
    EXPECT_TRUE(created.value.at("error").is_null());

    Reply after = call("check_first_run");
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.text, R"({"is_first_run":false,"users":["alice"]})");
    EXPECT_EQ(requests_of("check-first-run").back().at("mode"), "server");
}

TEST_F(BackendTest, PackagedBuildWithoutBackendIsReported) {
    const fs::path empty = root() / "app";
    fs::create_directories(empty);
    bridge::set_executable_path_for_testing(empty / "zorvs");
    ::setenv("APPIMAGE", "", 1);

    Reply first_run = call("check_first_run");
    EXPECT_FALSE(first_run.ok);
    EXPECT_EQ(first_run.error, "APPIMAGE_NO_BACKEND");
    // Reported before the user name is looked at.
    Reply sign_in = call("authenticate", {{"username", ""}, {"password", "x"}});
    EXPECT_EQ(sign_in.error, "APPIMAGE_NO_BACKEND");
    // Account creation has no such rule: it goes on and reports the failure in its record.
    Reply created = call("create_user_account", {{"userId", "alice"}, {"password", "x"}});
    ASSERT_TRUE(created.ok) << created.error;
    EXPECT_EQ(created.value.at("success"), false);
    EXPECT_THAT(created.value.at("error").get<std::string>(), StartsWith("Failed to create account: "));

    // With the backend in place the same variable changes nothing.
    bridge::set_executable_path_for_testing(fs::path(ZORVS_BUILD_DIR) / "zorvs");
    Reply normal = call("check_first_run");
    ASSERT_TRUE(normal.ok) << normal.error;
    EXPECT_EQ(normal.text, R"({"is_first_run":true,"users":[]})");
}

TEST_F(BackendTest, SignInRightAndWrong) {
    start_backend();
    create_account("alice", "correct horse 1");

    Reply right = call("authenticate", {{"username", "alice"}, {"password", "correct horse 1"}});
    ASSERT_TRUE(right.ok) << right.error;
    EXPECT_EQ(right.value.at("success"), true);
    EXPECT_EQ(right.value.at("user_id"), "alice");
    EXPECT_TRUE(right.value.at("data_dir").is_string());

    struct Case {
        nlohmann::json args;
        std::string error;
    };
    const Case refused[] = {
        {{{"username", "alice"}, {"password", "wrong horse"}}, "Invalid password"},
        {{{"username", "nobody"}, {"password", "correct horse 1"}}, "User not found"},
        {{{"username", "a..b"}, {"password", "x"}}, "username contains invalid characters (path traversal attempt)"},
        {{{"username", "alice"}},
         "invalid args `password` for command `authenticate`: command authenticate missing required key password"},
        {{{"username", "alice"}, {"password", nullptr}},
         "invalid args `password` for command `authenticate`: invalid type: null, expected a string"},
    };
    for (const Case& c : refused) {
        Reply reply = call("authenticate", c.args);
        EXPECT_FALSE(reply.ok) << c.args.dump();
        EXPECT_EQ(reply.error, c.error) << c.args.dump();
    }

    // Only the successful sign-in warmed the backend up (the task is detached).
    for (int i = 0; i < 100 && requests_of("warm-up").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(requests_of("warm-up").size(), 1u);
    // The user name is an argument; the password only ever a secret.
    for (const auto& request : requests_of("authenticate")) {
        EXPECT_EQ(request.at("secret_names"), nlohmann::json::array({"password"}));
        EXPECT_EQ(request.at("args").size(), 1u);
    }
}

TEST_F(BackendTest, CorruptedAccountIsReportedAndCanBeReset) {
    start_backend();
    create_account("bob", "pw-bob-1");
    auto paths = backend::user_paths(backend_settings(), "bob");
    ASSERT_TRUE(paths.ok());
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(paths.value().database.string() + suffix);
    std::ofstream(paths.value().database) << "this is not a database";

    Reply sign_in = call("authenticate", {{"username", "bob"}, {"password", "pw-bob-1"}});
    ASSERT_TRUE(sign_in.ok) << sign_in.error;
    EXPECT_EQ(sign_in.value.at("success"), false);
    EXPECT_TRUE(sign_in.value.at("data_dir").is_null());
    EXPECT_THAT(sign_in.value.at("error").get<std::string>(), HasSubstr("ACCOUNT_CORRUPTED"));

    // The reset offered on the sign-in screen: a damaged account goes even when
    // its password can no longer be checked.
    Reply reset = call("delete_user_account", {{"userId", "bob"}, {"password", "pw-bob-1"}});
    ASSERT_TRUE(reset.ok) << reset.error;
    EXPECT_EQ(reset.value.at("deleted"), true);
    EXPECT_EQ(call("check_first_run").text, R"({"is_first_run":true,"users":[]})");
}

TEST_F(BackendTest, IntactAccountIsDeletedOnlyWithItsPassword) {
    start_backend();
    create_account("carol", "pw-carol-1");

    Reply without = call("delete_user_account", {{"userId", "carol"}});
    EXPECT_FALSE(without.ok);
    EXPECT_EQ(without.error, "Deleting an intact account needs its master password");
    Reply wrong = call("delete_user_account", {{"userId", "carol"}, {"password", "guess"}});
    EXPECT_EQ(wrong.error, "Invalid password");
    Reply traversal = call("delete_user_account", {{"userId", "a/b"}, {"password", "guess"}});
    EXPECT_EQ(traversal.error, "user_id contains invalid characters (path traversal attempt)");
    EXPECT_EQ(call("check_first_run").text, R"({"is_first_run":false,"users":["carol"]})");

    Reply right = call("delete_user_account", {{"userId", "carol"}, {"password", "pw-carol-1"}});
    ASSERT_TRUE(right.ok) << right.error;
    EXPECT_EQ(right.value.at("deleted"), true);
    EXPECT_EQ(call("check_first_run").text, R"({"is_first_run":true,"users":[]})");
    for (const auto& request : requests_of("delete-user-account")) EXPECT_EQ(request.at("args").size(), 1u);
}

// Only damage that no retry mends lets an account go without its password: a
// lock held elsewhere fails the sign-in plainly and leaves the account as it was.
TEST_F(BackendTest, OnlyRealDamageLetsAnAccountBeResetWithoutItsPassword) {
    start_backend();
    using Held = std::unique_ptr<backend::Database>;
    struct Case {
        const char* user;
        // Damages the account, or holds it: what it returns stays open until the account was tried.
        std::function<Held(const backend::UserPaths&)> apply;
        bool corrupted;
    };
    const Case cases[] = {
        {"garbage",
         [](const backend::UserPaths& paths) {
             for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(paths.database.string() + suffix);
             std::ofstream(paths.database) << "this is not a database";
             return Held();
         },
         true},
        {"no-account-table",
         [](const backend::UserPaths& paths) {
             auto db = backend::Database::open(paths.database, false);
             EXPECT_TRUE(db.ok() && db.value()->execute("DROP TABLE account").ok());
             return Held();
         },
         true},
        {"no-id-file",
         [](const backend::UserPaths& paths) {
             fs::remove(paths.id_file);
             return Held();
         },
         true},
        {"locked",
         [](const backend::UserPaths& paths) {
             auto db = backend::Database::open(paths.database, false);
             if (!db) {
                 ADD_FAILURE() << db.error();
                 return Held();
             }
             // Exclusive locking keeps readers out too, which a plain write transaction in WAL mode does not.
             EXPECT_TRUE(db.value()->execute("PRAGMA locking_mode=EXCLUSIVE").ok());
             EXPECT_TRUE(db.value()->begin_immediate().ok());
             EXPECT_TRUE(db.value()->execute("INSERT INTO preferences (name, value) VALUES ('held', 'yes')").ok());
             return std::move(db).value();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const std::string password = std::string("pw-") + c.user;
        create_account(c.user, password);
        bridge::reset_rate_limiter_for_testing();
        ASSERT_EQ(call("save_api_key",
                       {{"userId", c.user}, {"provider", "openai"}, {"apiKey", "sk-kept-1"}, {"password", password}})
                      .text,
                  R"({"success":true,"error":null})");
        auto paths = backend::user_paths(backend_settings(), c.user);
        ASSERT_TRUE(paths.ok());

        Held held = c.apply(paths.value());
        Reply sign_in = call("authenticate", {{"username", c.user}, {"password", password}});
        Reply reset = call("delete_user_account", {{"userId", c.user}});
        held.reset();

        if (c.corrupted) {
            ASSERT_TRUE(sign_in.ok) << sign_in.error;
            EXPECT_EQ(sign_in.value.at("success"), false);
            EXPECT_THAT(sign_in.value.at("error").get<std::string>(), StartsWith("ACCOUNT_CORRUPTED"));
            ASSERT_TRUE(reset.ok) << reset.error;
            EXPECT_EQ(reset.value.at("deleted"), true);
            EXPECT_FALSE(fs::exists(paths.value().directory));
            continue;
        }
        EXPECT_FALSE(sign_in.ok) << sign_in.text;
        EXPECT_THAT(sign_in.error, AllOf(HasSubstr("database is locked"), Not(HasSubstr("ACCOUNT_CORRUPTED"))));
        EXPECT_FALSE(reset.ok) << reset.text;
        EXPECT_THAT(reset.error, HasSubstr("database is locked"));
        // Once the lock is gone the account is whole.
        Reply again = call("authenticate", {{"username", c.user}, {"password", password}});
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.value.at("success"), true);
        EXPECT_EQ(call("get_configured_api_keys", {{"userId", c.user}, {"password", password}}).text,
                  R"({"providers":["openai"]})");
    }
}

TEST_F(BackendTest, PasswordChangeReEncryptsStoredKeysAndIsIdempotent) {
    start_backend();
    create_account("dave", "old-pass-1");
    Reply saved =
        call("save_api_key",
             {{"userId", "dave"}, {"provider", "openai"}, {"apiKey", "sk-test-key-123"}, {"password", "old-pass-1"}});
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.text, R"({"success":true,"error":null})");
    nlohmann::json zorv = zorv_arguments("dave", "old-pass-1");
    zorv["encryptGenesis"] = true;
    ASSERT_TRUE(call("create_zorv", zorv).ok);

    const nlohmann::json change = {{"userId", "dave"}, {"oldPassword", "old-pass-1"}, {"newPassword", "new-pass-2"}};
    Reply first = call("change_master_password", change);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.value.at("success"), true);
    // The API key, the Zorv's identity key and its sealed genesis prompt.
    EXPECT_EQ(first.value.at("re_encrypted_count"), 3);
    // A resent change (as after a lost reply) finds the work done and does nothing more.
    Reply again = call("change_master_password", change);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value.at("success"), true);
    EXPECT_EQ(again.value.at("re_encrypted_count"), 0);

    EXPECT_EQ(call("authenticate", {{"username", "dave"}, {"password", "old-pass-1"}}).error, "Invalid password");
    EXPECT_EQ(call("authenticate", {{"username", "dave"}, {"password", "new-pass-2"}}).value.at("success"), true);
    // The stored key opens with the key of the new password.
    backend::SecretString new_password("new-pass-2");
    auto session = backend::unlock_account(backend_settings(), "dave", &new_password);
    ASSERT_TRUE(session.ok()) << session.error();
    auto select = session.value().db->prepare("SELECT sealed FROM api_keys WHERE provider = 'openai'");
    ASSERT_TRUE(select.ok());
    ASSERT_TRUE(select.value().step().value());
    auto opened = backend::decrypt_secret(session.value().key, select.value().blob(0),
                                          backend::make_label("api_key", {"openai"}));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value().reveal(), "sk-test-key-123");
    Reply roster = call("list_zorvs", {{"userId", "dave"}, {"password", "new-pass-2"}});
    ASSERT_TRUE(roster.ok) << roster.error;
    EXPECT_EQ(roster.value.at(0).at("genesis_prompt"), "A careful analyst of small things.");
    Reply keys = call("get_configured_api_keys", {{"userId", "dave"}, {"password", "new-pass-2"}});
    EXPECT_EQ(keys.text, R"({"providers":["openai"]})");

    const auto sent = requests_of("change-master-password");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("args"), nlohmann::json::array({"dave"}));
    EXPECT_EQ(sent[0].at("secret_names"), nlohmann::json::array({"new_password", "old_password", "password"}));
}

// A session unlocked before a password change holds the replaced key: what it
// sealed could never be opened again, so its writes are refused, and the
// account goes on listing and changing its password.
TEST_F(BackendTest, WritesUnderAKeyReplacedByAPasswordChangeAreRefused) {
    start_backend();
    create_account("gail", "first-pass-1");
    Reply created = call("create_zorv", zorv_arguments("gail", "first-pass-1"));
    ASSERT_TRUE(created.ok) << created.error;
    const std::string zorv_id = created.value.at("zorv_id");
    backend::SecretString first("first-pass-1");
    backend::SecretString second("second-pass-2");
    auto stale = backend::unlock_account(backend_settings(), "gail", &first);
    ASSERT_TRUE(stale.ok()) << stale.error();
    Reply changed = call("change_master_password",
                         {{"userId", "gail"}, {"oldPassword", "first-pass-1"}, {"newPassword", "second-pass-2"}});
    ASSERT_TRUE(changed.ok) << changed.error;
    ASSERT_EQ(changed.value.at("success"), true);
    auto current = backend::unlock_account(backend_settings(), "gail", &second);
    ASSERT_TRUE(current.ok()) << current.error();

    struct Write {
        const char* what;
        std::function<backend::Status(backend::Session&)> run;
    };
    const Write writes[] = {
        {"session block",
         [&](backend::Session& session) {
             return backend::add_session_block(session, zorv_id, "conversation", "said after the change");
         }},
        {"new Zorv",
         [](backend::Session& session) -> backend::Status {
             backend::CreationInput in;
             in.user_id = "gail";
             in.name = "Late";
             in.genesis_prompt = "Sealed after the change.";
             in.encrypt_genesis = true;
             in.ai_provider = "ollama";
             in.ai_model = "llama3.2";
             in.favorite_color = "#00ff88";
             backend::Transaction transaction(*session.db);
             if (auto status = transaction.begin(); !status) return status;
             const backend::ZorvGenesis genesis = backend::make_genesis(session, in);
             const auto record = backend::new_zorv_record(in, genesis, "active", std::nullopt);
             if (auto status = backend::store_new_zorv(session, genesis, "active", "late-" + genesis.zorv_id, record);
                 !status) {
                 return status;
             }
             return transaction.commit();
         }},
    };
    for (const Write& write : writes) {
        backend::Status refused = write.run(stale.value());
        ASSERT_FALSE(refused.ok()) << write.what;
        EXPECT_EQ(refused.error(), "Invalid password") << write.what;
        backend::Status stored = write.run(current.value());
        EXPECT_TRUE(stored.ok()) << write.what << ": " << (stored.ok() ? "" : stored.error());
    }

    Reply again = call("change_master_password",
                       {{"userId", "gail"}, {"oldPassword", "second-pass-2"}, {"newPassword", "third-pass-3"}});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value.at("success"), true) << again.text;
    // Both identity keys, the late Zorv's prompt and the session block: none sealed under the first key.
    EXPECT_EQ(again.value.at("re_encrypted_count"), 4);
    Reply roster = call("list_zorvs", {{"userId", "gail"}, {"password", "third-pass-3"}});
    ASSERT_TRUE(roster.ok) << roster.error;
    std::vector<std::string> prompts;
    for (const auto& zorv : roster.value) prompts.push_back(zorv.at("genesis_prompt"));
    std::sort(prompts.begin(), prompts.end());
    EXPECT_EQ(prompts, (std::vector<std::string>{"A careful analyst of small things.", "Sealed after the change."}));
}

TEST_F(BackendTest, OwnerInfoAndTutorialPreferences) {
    start_backend();
    create_account("erin", "pw-erin-1");
    const std::string zorv_id = call("create_zorv", zorv_arguments("erin", "pw-erin-1")).value.at("zorv_id");
    const nlohmann::json who = {{"userId", "erin"}, {"zorvId", zorv_id}, {"password", "pw-erin-1"}};

    nlohmann::json field = who;
    field.update({{"category", "personal"},
                  {"key", "city"},
                  {"value", "Lisbon"},
                  {"sensitivity", nullptr},
                  {"source", nullptr},
                  {"confidence", nullptr},
                  {"blockId", nullptr}});
    Reply set = call("set_owner_info_field", field);
    ASSERT_TRUE(set.ok) << set.error;
    EXPECT_EQ(set.value.at("success"), true);
    EXPECT_EQ(requests_of("set-owner-info-field").back().at("args"),
              nlohmann::json::array({"erin", zorv_id, "personal", "city", "Lisbon", "", "explicit", "100"}));

    Reply info = call("get_owner_info", who);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.value.at("success"), true);
    EXPECT_THAT(info.value.at("owner_info").dump(), HasSubstr("Lisbon"));
    std::vector<std::string> keys;
    for (auto& [key, value] : info.value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "owner_info", "summary", "error"}));

    nlohmann::json bad_confidence = field;
    bad_confidence["confidence"] = 0.5;
    EXPECT_THAT(call("set_owner_info_field", bad_confidence).error,
                StartsWith("invalid args `confidence` for command `set_owner_info_field`: "));

    Reply shown = call("update_show_tutorials", {{"userId", "erin"}, {"show", false}});
    ASSERT_TRUE(shown.ok) << shown.error;
    EXPECT_EQ(requests_of("update-show-tutorials").back().at("args"), nlohmann::json::array({"erin", "false"}));
    ASSERT_TRUE(call("mark_tutorial_seen", {{"userId", "erin"}, {"tabName", "chat"}}).ok);
    Reply preferences = call("get_onboarding_preferences", {{"userId", "erin"}});
    ASSERT_TRUE(preferences.ok) << preferences.error;
    EXPECT_THAT(preferences.text, HasSubstr("chat"));
    for (const char* command : {"update-show-tutorials", "mark-tutorial-seen", "get-onboarding-preferences"})
        EXPECT_EQ(requests_of(command).back().at("secret_names"), nlohmann::json::array()) << command;
}

TEST_F(BackendTest, ApiKeysAreSavedAtMostOncePerSecondAndListedById) {
    start_backend();
    create_account("frank", "pw-frank-1");
    bridge::reset_rate_limiter_for_testing();
    bridge::stop_rate_limiter_clock_for_testing();
    const nlohmann::json save = {{"userId", "frank"},
                                 {"provider", "anthropic"},
                                 {"apiKey", "sk-ant-1"},
                                 {"password", "pw-frank-1"}};
    ASSERT_EQ(call("save_api_key", save).text, R"({"success":true,"error":null})");
    nlohmann::json other = save;
    other["provider"] = "openai";
    EXPECT_THAT(call("save_api_key", other).error,
                ::testing::MatchesRegex("Please wait [0-9]+ ms before retrying this action"));

    Reply listed = call("get_configured_api_keys", {{"userId", "frank"}, {"password", "pw-frank-1"}});
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_EQ(listed.text, R"({"providers":["anthropic"]})");
    Reply wrong = call("get_configured_api_keys", {{"userId", "frank"}, {"password", "nope"}});
    EXPECT_EQ(wrong.error, "Invalid password");

    const auto sent = requests_of("save-api-key");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("args"), nlohmann::json::array({"frank", "anthropic"}));
    EXPECT_EQ(sent[0].at("secret_names"), nlohmann::json::array({"api_key", "password"}));
}

}  // namespace
}  // namespace zorvs::accounts::test
