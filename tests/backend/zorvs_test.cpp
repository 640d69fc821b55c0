// Zorvs through the protocol: creation with all record fields, avatars,
// resent creation, owner information, reset, deletion, clean-up; and a scan of
// everything written to disk for secrets in the clear.
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "../support/zorv_record_keys.hpp"
#include "backend_process.hpp"
#include "storage/database.hpp"
#include "storage/session.hpp"

namespace zorvs::backend::testing {
namespace {

namespace fs = std::filesystem;

// Binding a reference keeps the field list in one shared place, so a change to the record there
// reaches this check without a second copy to update.
const std::vector<std::string>& kRecordKeys = zorvs::test::kZorvRecordKeys;

// The secrets object that goes with a call, kept apart from its argument list. The same text is
// written out again as the old password in the password changes below and in the scan for clear
// secrets, so all of them have to change together.
const json kPassword = {{"password", "zorv-owner-master-pw"}};

// Builds the arguments for one creation as user, option pairs, then the caller's avatar options.
// The fixed part has 17 entries, with "--encrypt-genesis" at index 13, and the mint test inserts
// its own option at exactly that index. Adding or removing a pair before it would split an option
// from its value there.
std::vector<std::string> creation_args(const std::string& name, const std::string& prompt, bool encrypt,
                                       std::vector<std::string> avatar_tail = {}) {
    std::vector<std::string> args = {"owner",
                                     "--name",
                                     name,
                                     "--genesis-prompt",
                                     prompt,
                                     "--ai-provider",
                                     "ollama",
                                     "--ai-model",
                                     "llama3.2",
                                     "--voice-model",
                                     "kokoro:af_heart",
                                     "--owner-pubkey",
                                     "02" + std::string(64, 'a'),
                                     "--encrypt-genesis",
                                     encrypt ? "true" : "false",
                                     "--favorite-color",
                                     "#00ff88"};
    // The tail goes last so that avatar options of any length leave the positions of the fixed
    // part unchanged.
    args.insert(args.end(), avatar_tail.begin(), avatar_tail.end());
    return args;
}

// Binary mode keeps the bytes as stored, which the image comparisons need. A file that cannot be
// opened gives an empty string and not an error.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Gives a test its own data directory and its own server with the account "owner" already in it.
// Tests share no stored state, so exact counts such as one listed Zorv or five can be asserted.
class ZorvsTest : public ::testing::Test {
protected:
    // The assertion is fatal because nothing below works without the account: a fatal failure in
    // SetUp keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(server.call("create-user-account", {"owner"}, kPassword)["result"]["success"], true);
    }

    // Returns the whole reply and not just its result, so a test can look at either "result" or
    // "error". Leaving out the key sends the creation as a request that cannot be matched to a
    // later one.
    json create(const std::vector<std::string>& args, const std::string& request_key = {}) {
        return server.call("create-zorv", args, kPassword, request_key);
    }

    // Declared before the server because members are built in order and destroyed in reverse: the
    // directory exists when the server starts and is removed after the server has gone.
    TempDir home;
    Server server{data_environment(home.path())};
};

// Follows one new record from creation to listing. An avatar is generated here so that the path
// field holds a real file that can be opened.
TEST_F(ZorvsTest, CreatedZorvCarriesAllFortyEightFieldsAndIsListed) {
    auto reply = create(
        creation_args("Nova", "A careful archivist.", false, {"--generate-avatar", "--avatar-style", "circle"}));
    ASSERT_TRUE(reply.contains("result")) << reply;
    const json zorv = reply["result"];
    // The exact size catches a field added by mistake, which the loop over the known keys would
    // not notice.
    ASSERT_EQ(zorv.size(), 48u);
    for (const std::string& key : kRecordKeys) EXPECT_TRUE(zorv.contains(key)) << key;
    // These must hold strings. The check for presence alone would also pass for a field that is
    // there but null.
    for (const char* key :
         {"zorv_id", "name", "ai_provider", "ai_model", "genesis_prompt", "favorite_color", "created_at", "status"}) {
        EXPECT_TRUE(zorv[key].is_string()) << key;
    }
    EXPECT_EQ(zorv["name"], "Nova");
    EXPECT_EQ(zorv["genesis_prompt"], "A careful archivist.");
    EXPECT_EQ(zorv["status"], "active");
    EXPECT_EQ(zorv["voice_model"], "kokoro:af_heart");
    // A new Zorv starts with one block, its genesis block, whose hash is 64 characters long.
    EXPECT_EQ(zorv["memory_blocks_count"], 1);
    EXPECT_EQ(zorv["genesis_block_hash"].get<std::string>().size(), 64u);
    EXPECT_TRUE(zorv["birth_timestamp"].is_number_unsigned());
    const std::string avatar = zorv["avatar_local_path"];
    // The eight bytes are the PNG signature. None of them is zero, so comparing with a plain
    // string literal covers all eight.
    EXPECT_EQ(read_file(avatar).substr(0, 8), "\x89PNG\r\n\x1a\n");

    auto listed = server.call("list-zorvs", {"owner"}, kPassword)["result"];
    ASSERT_EQ(listed.size(), 1u);
    // Compares whole records, so any field that creation reports differently from what was stored
    // shows up here.
    EXPECT_EQ(listed[0], zorv);
    EXPECT_EQ(server.call("list-zorvs", {"owner"}, {{"password", "wrong"}})["error"], "Invalid password");
}

// A resend is recognised by its request key together with its arguments. Dropping either from the
// comparison would merge creations that the user meant as separate, or double one that was merely
// sent again.
TEST_F(ZorvsTest, ResentCreationReturnsTheSameZorvAndACreationAskedForTwiceMakesTwo) {
    const auto args = creation_args("Echo", "Says things twice.", true);
    auto first = create(args, "rk_echo")["result"];
    auto resent = create(args, "rk_echo")["result"];
    EXPECT_EQ(first["zorv_id"], resent["zorv_id"]);
    // The same arguments in a call of its own (another key, or none) are a new Zorv.
    auto again = create(args, "rk_echo_again")["result"];
    // Lines without a request key are each a new request, never one another's resend.
    auto keyless = create(args)["result"];
    auto keyless_again = create(args)["result"];
    EXPECT_NE(again["zorv_id"], first["zorv_id"]);
    EXPECT_NE(keyless["zorv_id"], first["zorv_id"]);
    EXPECT_NE(keyless["zorv_id"], again["zorv_id"]);
    EXPECT_NE(keyless_again["zorv_id"], keyless["zorv_id"]);
    // A key is one call's: its arguments are part of what it names.
    auto other = create(creation_args("Echo", "Says things three times.", true), "rk_echo")["result"];
    EXPECT_NE(other["zorv_id"], first["zorv_id"]);
    // Five are first, again, keyless, keyless_again and other. The resend adds none.
    EXPECT_EQ(server.call("list-zorvs", {"owner"}, kPassword)["result"].size(), 5u);
}

// Covers copies that overlap, where a later one may arrive before the first has been stored,
// unlike the resend above that follows a finished creation.
TEST_F(ZorvsTest, CopiesOfOneCreationArrivingTogetherMakeOneZorv) {
    const auto args = creation_args("Twin", "Only one of me.", false, {"--generate-avatar"});
    BackendProcess& process = server.process();
    // A copy, because the shared password object is constant. The request key travels among the
    // secrets and not in the arguments.
    json secrets = kPassword;
    secrets["request_key"] = "rk_twin";
    // The lines go straight to the process, so all three are sent before any reply is read.
    // Waiting for a reply in between would turn this into the sequential case.
    for (int i = 0; i < 3; ++i) {
        process.send(
            {{"args", args}, {"command", "create-zorv"}, {"id", "twin_" + std::to_string(i)}, {"secrets", secrets}});
    }
    // Collecting the ids in a set makes the order of the replies irrelevant: three equal ids leave
    // one entry.
    std::set<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        auto reply = process.read_json();
        ASSERT_TRUE(reply);
        ids.insert((*reply)["result"]["zorv_id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 1u);
    auto listed = server.call("list-zorvs", {"owner"}, kPassword)["result"];
    ASSERT_EQ(listed.size(), 1u);
    // The clean-up spares young directories, so count them here.
    const fs::path zorvs = fs::path(listed[0]["avatar_local_path"].get<std::string>()).parent_path().parent_path();
    // Two levels up from the avatar file is the directory that holds one directory per Zorv. The
    // distance to the end iterator counts its entries, so one means that just the winner's
    // directory is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(zorvs), fs::directory_iterator()), 1)
        << "a losing copy left its directory behind";
}

// The file's content decides, and a refused creation must leave no Zorv behind.
TEST_F(ZorvsTest, AvatarFilesAreCopiedOnlyWhenTheyAreImages) {
    const fs::path picture = home.path() / "face.png";
    // A PNG signature followed by 32 filler bytes, 40 in all. It is no complete picture, so its
    // acceptance shows that the leading bytes are what counts.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\x01');
    // The unnamed stream is closed at the end of the statement, so the file is complete on disk
    // before the server is asked to read it.
    std::ofstream(picture, std::ios::binary) << png;
    const fs::path text = home.path() / "notes.txt";
    std::ofstream(text) << "private notes";

    // Both avatar options are given at once. The stored bytes equal the picture's, so the file
    // takes precedence over generating one.
    auto copied = create(creation_args("Pic", "p", false, {"--avatar-file", picture.string(), "--generate-avatar"}));
    ASSERT_TRUE(copied.contains("result")) << copied;
    const fs::path stored = copied["result"]["avatar_local_path"].get<std::string>();
    EXPECT_EQ(read_file(stored), png);
    EXPECT_NE(stored.parent_path(), picture.parent_path());

    auto refused = create(creation_args("Txt", "t", false, {"--avatar-file", text.string()}));
    EXPECT_EQ(refused["error"], "Avatar file is not a PNG, JPEG, GIF or WebP image");
    auto missing = create(creation_args("Gone", "g", false, {"--avatar-file", (home.path() / "nope.png").string()}));
    EXPECT_TRUE(missing.contains("error"));
    // Still just "Pic": neither the text file nor the missing file left a record.
    EXPECT_EQ(server.call("list-zorvs", {"owner"}, kPassword)["result"].size(), 1u);

    auto plain = create(creation_args("Plain", "no avatar", false))["result"];
    EXPECT_TRUE(plain["avatar_local_path"].is_null());
}

TEST_F(ZorvsTest, OwnerInformationIsKeptPerFieldWithItsSensitivity) {
    const std::string zorv = create(creation_args("Keeper", "k", false))["result"]["zorv_id"];
    // Takes the arguments by value, so user and Zorv id can be put in front of them. After these
    // come category, field, value, sensitivity, explicit or inferred, confidence and, where there
    // is one, a block id.
    auto set = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"owner", zorv});
        return server.call("set-owner-info-field", args, kPassword);
    };
    EXPECT_EQ(set({"personal", "birthday", "1 April", "", "explicit", "100"})["result"]["success"], true);
    EXPECT_EQ(set({"work", "employer", "Acme", "public", "inferred", "70", "block-3"})["result"]["success"], true);
    // Confidence ends at 100, so 101 is turned down. The refusal arrives as a result with success
    // false and not as an error reply.
    EXPECT_EQ(set({"work", "salary", "lots", "secret", "explicit", "101"})["result"]["success"], false);
    // Changes the sensitivity alone. The value is read back further down to show that it was kept.
    EXPECT_EQ(server.call("update-owner-info-sensitivity", {"owner", zorv, "personal", "birthday", "secret"},
                          kPassword)["result"]["success"],
              true);
    EXPECT_EQ(server.call("delete-owner-info-field", {"owner", zorv, "work", "nothing"},
                          kPassword)["result"]["success"],
              false);

    auto info = server.call("get-owner-info", {"owner", zorv}, kPassword)["result"];
    EXPECT_EQ(info["success"], true);
    EXPECT_EQ(info["owner_info"]["personal"]["birthday"]["value"], "1 April");
    EXPECT_EQ(info["owner_info"]["personal"]["birthday"]["sensitivity"], "secret");
    EXPECT_EQ(info["owner_info"]["work"]["employer"]["confidence"], 70);
    EXPECT_EQ(info["owner_info"]["work"]["employer"]["block_id"], "block-3");
    // Birthday and employer. The refused salary and the deletion of a field that did not exist
    // leave the count at two.
    EXPECT_EQ(info["summary"]["total_fields"], 2);
    EXPECT_EQ(server.call("get-owner-info", {"owner", "zorv_unknown"}, kPassword)["error"], "Zorv not found");

    // Sealed values survive a password change.
    server.call("change-master-password", {"owner"},
                {{"old_password", "zorv-owner-master-pw"}, {"new_password", "next-pw"}});
    // Reading with the new password shows that the value still opens after the change and was not
    // left tied to the old one.
    auto after = server.call("get-owner-info", {"owner", zorv}, {{"password", "next-pw"}})["result"];
    EXPECT_EQ(after["owner_info"]["personal"]["birthday"]["value"], "1 April");
}

TEST_F(ZorvsTest, ResetKeepsIdentityAndDeleteRecordsTheSweepOnce) {
    const json zorv = create(creation_args("Temp", "temporary", true))["result"];
    const std::string id = zorv["zorv_id"];
    server.call("set-owner-info-field", {"owner", id, "c", "k", "v", "", "explicit", "100"}, kPassword);

    auto reset = server.call("reset-zorv", {"owner", id}, kPassword)["result"];
    EXPECT_EQ(reset["success"], true);
    EXPECT_EQ(reset["zorv_id"], id);
    EXPECT_EQ(server.call("get-owner-info", {"owner", id}, kPassword)["result"]["summary"]["total_fields"], 0);
    // Reset clears the owner information but leaves the record equal to the one returned at
    // creation, field by field.
    EXPECT_EQ(server.call("list-zorvs", {"owner"}, kPassword)["result"][0], zorv);

    // Kept in a variable because the same deletion is sent twice, as after a lost answer.
    const std::vector<std::string> args = {"owner", id, "--sweep-address", "bitcoincash:qexample"};
    auto deleted = server.call("delete-zorv", args, kPassword)["result"];
    EXPECT_EQ(deleted, json::parse(R"({"success":true,"zorv_id":")" + id + R"(","swept_sats":0,"error":null})"));
    // The repeat succeeds although the Zorv has gone. An id that never existed gets an error
    // instead, and so does a reset of the deleted one.
    EXPECT_EQ(server.call("delete-zorv", args, kPassword)["result"]["success"], true);
    EXPECT_EQ(server.call("list-zorvs", {"owner"}, kPassword)["result"], json::array());
    EXPECT_FALSE(fs::exists(
        fs::path(zorv["avatar_local_path"].is_string() ? zorv["avatar_local_path"].get<std::string>() : "")));
    EXPECT_EQ(server.call("delete-zorv", {"owner", "zorv_never"}, kPassword)["error"], "Zorv not found");
    EXPECT_EQ(server.call("reset-zorv", {"owner", id}, kPassword)["error"], "Zorv not found");
}

TEST_F(ZorvsTest, CleanupRemovesOnlyDirectoriesWithoutAZorv) {
    const json zorv = create(creation_args("Stay", "s", false, {"--generate-avatar"}))["result"];
    const fs::path kept = fs::path(zorv["avatar_local_path"].get<std::string>()).parent_path();
    // Placed beside the directory of a live Zorv, so the clean-up meets both in one pass and has
    // to tell them apart by the stored records.
    const fs::path orphan = kept.parent_path() / "0123456789abcdef0123456789abcdef";
    fs::create_directories(orphan);
    // The file is written before the directory is given its old time, because creating an entry
    // updates the directory's modification time and would make it look young again.
    std::ofstream(orphan / "avatar.png") << "left over";
    // Old enough that no creation can still be filling it.
    fs::last_write_time(orphan, fs::file_time_type::clock::now() - std::chrono::hours(1));

    auto cleaned = server.call("cleanup-incomplete-zorvs", {"owner"}, kPassword)["result"];
    EXPECT_EQ(cleaned["success"], true);
    EXPECT_EQ(cleaned["deleted_count"], 1);
    EXPECT_EQ(cleaned["deleted_dirs"], json({"0123456789abcdef0123456789abcdef"}));
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(server.call("list-pending-registrations", {"owner"})["result"]["pending_registrations"], json::array());
}

TEST_F(ZorvsTest, MintPreparationFailsClearlyWithoutANetworkService) {
    auto args = creation_args("Minted", "m", false);
    // Index 13 lies just before "--encrypt-genesis", between two complete option pairs, so no
    // option loses its value.
    args.insert(args.begin() + 13, {"--user-address", "bitcoincash:qexample"});
    auto reply = server.call("prepare-zorv-mint", args, kPassword);
    ASSERT_TRUE(reply.contains("error")) << reply;
    // A failed preparation must leave neither a Zorv nor a pending registration.
    EXPECT_EQ(server.call("list-zorvs", {"owner"}, kPassword)["result"], json::array());
    EXPECT_EQ(server.call("list-pending-registrations", {"owner"})["result"]["count"], 0);
}

// After a run that stores every kind of secret, no file under the data
// directory holds one of them in the clear.
TEST_F(ZorvsTest, DamagedStoredRecordIsRefusedWithoutHarmingTheServer) {
    const std::string zorv = create(creation_args("Ada", "be kind", false))["result"]["zorv_id"];
    Settings settings;
    // Has to name the directory the running server uses, since the test changes the server's own
    // database through a second connection.
    settings.data_root = home.path() / "data" / "zorvs";
    auto db = Database::open(user_paths(settings, "owner").value().database, false);
    ASSERT_TRUE(db);
    // Nesting this deep would overflow the stack of any recursive walk over it.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // Four kinds of damage: nesting 200000 levels deep, an object cut off after a key, valid JSON
    // that is not an object, and a number too large for a double.
    const std::vector<std::string> damaged = {"{\"name\":" + deep + "}", "{\"name\":", "[1,2]", "1e999999"};
    for (const std::string& record : damaged) {
        auto update = db.value()->prepare("UPDATE zorvs SET record = ? WHERE zorv_id = ?");
        update.value().bind(1, record).bind(2, zorv);
        ASSERT_TRUE(update.value().run());
        // One call reads the record and the other would change it, so both ways of reaching the
        // stored text have to refuse it.
        for (const auto& reply :
             {server.call("list-zorvs", {"owner"}, kPassword),
              server.call("update-zorv-config", {"owner", zorv, "llama3.3", "", "", "", ""}, kPassword)}) {
            ASSERT_TRUE(reply.contains("error")) << record.substr(0, 20);
            // The message is cut to 20 characters because the nested record is over 400000 long.
            EXPECT_EQ(reply["error"], "Stored record of " + zorv + " is damaged") << record.substr(0, 20);
        }
    }
    // The same server process still answers after eight refusals.
    EXPECT_EQ(server.call("check-first-run")["result"]["users"], json({"owner"}));
}

TEST_F(ZorvsTest, NoSecretIsWrittenInTheClear) {
    const std::string api_key = "sk-scan-7f3a9c2e4b1d8f6a";
    const std::string prompt = "The secret genesis prompt 5d2c8e";
    const std::string owner_value = "owner-private-fact-91b4";
    ASSERT_EQ(server.call("save-api-key", {"owner", "openai"},
                          {{"password", "zorv-owner-master-pw"}, {"api_key", api_key}})["result"]["success"],
              true);
    const std::string zorv = create(creation_args("Vault", prompt, true))["result"]["zorv_id"];
    // Proves that the prompt was really stored and can be read back. Without this the scan could
    // pass simply because nothing had been saved.
    ASSERT_EQ(server.call("list-zorvs", {"owner"}, kPassword)["result"][0]["genesis_prompt"], prompt);
    server.call("set-owner-info-field", {"owner", zorv, "c", "k", owner_value, "secret", "explicit", "100"}, kPassword);
    server.call("refresh-auth-token", {}, {{"token", "zt_scan_token_value_4c1e"}});
    server.call("change-master-password", {"owner"},
                {{"old_password", "zorv-owner-master-pw"}, {"new_password", "second-master-pw-aa"}});
    // Shows that the stored key came through the password change, so the files scanned next hold
    // data sealed under the second password.
    ASSERT_EQ(server.call("get-configured-api-keys", {"owner"},
                          {{"password", "second-master-pw-aa"}})["result"]["providers"],
              json({"openai"}));

    // Both master passwords are looked for, the old one as well as its replacement.
    const std::vector<std::string> secrets = {
        "zorv-owner-master-pw", "second-master-pw-aa", api_key, prompt, owner_value, "zt_scan_token_value_4c1e"};
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home.path() / "data")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string content = read_file(entry.path());
        for (const std::string& secret : secrets) {
            EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in " << entry.path();
        }
    }
    // Guards against a scan that passes because it looked in an empty directory.
    EXPECT_GE(files, 2);
}

}  // namespace
}  // namespace zorvs::backend::testing
