// After a full run of the account and key commands, no secret the test used is
// readable in any file the backend wrote.
#include "support.hpp"

#include "accounts/tokens.hpp"
#include "chat/sessions.hpp"
#include "core/output.hpp"

namespace zorvs::accounts::test {
namespace {

// Plants known passwords, keys, tokens and texts in an account through its commands, then searches
// the raw bytes of the regular files under the data directory for each of them. read_all loads a
// file whole, and gives an empty string when it cannot be opened. The master password is changed
// halfway, so data sealed under the old one has to live on under the new one. The backend is
// stopped before the search, which reads the files straight from disk. The request log is searched
// apart, for a shorter list of values.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(BackendTest, NoSecretIsStoredInTheClear) {
    const std::string old_password = "Old-Master-Password-7f3a";
    const std::string new_password = "New-Master-Password-91c2";
    const std::string api_key = "sk-live-DO-NOT-STORE-4e8b1d";
    const std::string pinata = "eyJhbGciOiJIUzI1NiJ9.pinata-secret-9a7c";
    const std::string genesis = "Secret genesis prompt 5d21e";
    const std::string owner_fact = "Owner lives at 12 Hidden Lane";
    const std::string session_text = "what the user said in session 83be";

    start_backend();
    create_account("alice", old_password);
    ASSERT_TRUE(call("authenticate", {{"username", "alice"}, {"password", old_password}}).ok);
    ASSERT_TRUE(call("save_api_key",
                     {{"userId", "alice"}, {"provider", "openai"}, {"apiKey", api_key}, {"password", old_password}})
                    .value.at("success"));
    // Cleared so that the calls made so far cannot count against this save.
    bridge::reset_rate_limiter_for_testing();
    ASSERT_TRUE(call("save_api_key",
                     {{"userId", "alice"}, {"provider", "pinata_jwt"}, {"apiKey", pinata}, {"password", old_password}})
                    .value.at("success"));
    nlohmann::json zorv = zorv_arguments("alice", old_password);
    zorv["genesisPrompt"] = genesis;
    // zorv_arguments asks for an unsealed prompt, so without this override the search for the
    // genesis text would test the wrong storage path.
    zorv["encryptGenesis"] = true;
    Reply created = call("create_zorv", zorv);
    ASSERT_TRUE(created.ok) << created.error;
    const std::string zorv_id = created.value.at("zorv_id");
    ASSERT_TRUE(call("set_owner_info_field", {{"userId", "alice"},
                                              {"zorvId", zorv_id},
                                              {"password", old_password},
                                              {"category", "home"},
                                              {"key", "address"},
                                              {"value", owner_fact}})
                    .value.at("success"));
    {
        // Session blocks are added by opening the account in this process. The braces end the
        // session and the password object before the master password changes below.
        backend::SecretString password(old_password);
        auto session = backend::unlock_account(backend_settings(), "alice", &password);
        ASSERT_TRUE(session.ok()) << session.error();
        ASSERT_TRUE(backend::add_session_block(session.value(), zorv_id, "conversation", session_text).ok());
    }
    ASSERT_TRUE(call("change_master_password",
                     {{"userId", "alice"}, {"oldPassword", old_password}, {"newPassword", new_password}})
                    .value.at("success"));
    // The first token is issued directly in this process and the second comes from the command,
    // which gives two different paths whose values must stay out of the files.
    auto issued = backend::issue_token(backend_settings(), "alice", zorv_id);
    ASSERT_TRUE(issued.ok()) << issued.error();
    Reply refreshed = call("refresh_auth_token", {{"token", issued.value().token}});
    ASSERT_TRUE(refreshed.ok) << refreshed.error;
    ASSERT_EQ(refreshed.value.at("success"), true) << refreshed.text;
    const std::string new_token = refreshed.value.at("token");
    bridge::reset_rate_limiter_for_testing();
    ASSERT_TRUE(call("anchor_session", {{"userId", "alice"}, {"zorvId", zorv_id}, {"password", new_password}})
                    .value.at("success"));
    // Reading the prompt back shows that it was stored and survived the password change. Without
    // this, its absence from the files would prove nothing.
    ASSERT_EQ(call("list_zorvs", {{"userId", "alice"}, {"password", new_password}}).value.at(0).at("genesis_prompt"),
              genesis);
    bridge::stop_sidecar();  // every write has reached the files

    // Passwords, keys and tokens travel only as secrets, so not even the request
    // log (a test setting that records argument lists) may hold them; the prompt,
    // the owner's facts and session text are arguments or content, sealed at rest.
    struct Secret {
        const char* what;
        std::string text;
        bool travels_as_secret;
    };
    // An unkeyed digest of the creation's arguments would let anyone holding the
    // files confirm a guess of the sealed prompt.
    const auto creations = requests_of("create-zorv");
    // Exactly one creation is expected, and creations[0] below relies on it.
    ASSERT_EQ(creations.size(), 1u);
    // The digest is taken over the argument list as the backend logged it, not over the JSON
    // object passed to call.
    const std::string plain_digest = backend::sha256_hex(backend::to_line(creations[0].at("args")));
    const Secret secrets[] = {{"old password", old_password, true},
                              {"new password", new_password, true},
                              {"API key", api_key, true},
                              {"pinning token", pinata, true},
                              {"issued token", issued.value().token, true},
                              {"refreshed token", new_token, true},
                              {"genesis prompt", genesis, false},
                              {"owner information", owner_fact, false},
                              {"session block", session_text, false},
                              {"plain digest of the creation arguments", plain_digest, false}};
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data_root())) {
        if (!entry.is_regular_file()) continue;
        // The search covers the full length of the string, so zero bytes in a database page do not
        // cut it short.
        const std::string bytes = read_all(entry.path());
        ++files;
        for (const Secret& secret : secrets)
            EXPECT_EQ(bytes.find(secret.text), std::string::npos)
                << "the " << secret.what << " is readable in " << entry.path();
    }
    // The log lies beside the data folder, not inside it, so the walk above never meets it.
    const std::string log = read_all(request_log_path());
    // A log that was never written would read as empty and pass each search below.
    ASSERT_FALSE(log.empty());
    for (const Secret& secret : secrets) {
        if (secret.travels_as_secret) {
            EXPECT_EQ(log.find(secret.text), std::string::npos) << "the " << secret.what << " was sent as an argument";
        }
    }
    EXPECT_GE(files, 3u);  // the user's id file and database, the token database
}

}  // namespace
}  // namespace zorvs::accounts::test
