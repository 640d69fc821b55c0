// Creating, listing and removing Zorvs, and their open sessions, end to end.
#include "support.hpp"

#include "agents/avatar.hpp"
#include "agents/new_zorv.hpp"
#include "agents/records.hpp"
#include "agents/zorv_store.hpp"
#include "chat/sessions.hpp"
#include "storage/files.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <regex>
#include <set>

namespace zorvs::accounts::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Runs the Zorv commands through call() against a started backend and checks each outcome from
// several sides: the reply, the roster that list_zorvs gives afterwards, the requests recorded by
// requests_of(), and the files on disk. The fixture supplies the account "alice". Creations share
// one rate-limit window, so a test that needs a second one resets the limiter first. Two tests
// also unlock the account in this process and write through the backend's own functions, which
// lets them stop a creation halfway or fill a session without a conversation.
std::vector<std::string> record_keys() {
    std::vector<std::string> keys;
    // The fold over the comma operator runs left to right, so the keys come out in the order in
    // which fields() lists them.
    std::apply([&](const auto&... field) { (keys.emplace_back(field.key), ...); }, agents::Zorv::fields());
    return keys;
}

// ordered_json keeps insertion order, so the result shows the order in which the reply wrote its
// keys. A plain nlohmann::json would sort them, and comparing with record_keys() would no longer
// test the order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

class ZorvTest : public BackendTest {
protected:
    void SetUp() override {
        // The override replaces the base SetUp, so it has to be called by hand. The account comes
        // last because creating it needs the running backend.
        BackendTest::SetUp();
        start_backend();
        create_account("alice", "pw-alice-1");
    }
    // Returned by value, so a test can change fields in its copy and the next call still starts
    // from the same arguments.
    nlohmann::json arguments() const { return zorv_arguments("alice", "pw-alice-1"); }
};

TEST_F(ZorvTest, CreatedZorvIsListedWithAllFortyEightFields) {
    Reply created = call("create_zorv", arguments());
    ASSERT_TRUE(created.ok) << created.error;
    // Pinned apart from the key comparison below, which would still pass if a field vanished from
    // both the record type and the reply.
    ASSERT_EQ(record_keys().size(), 48u);
    EXPECT_EQ(keys_of(created.value), record_keys());
    const auto& zorv = created.value;
    EXPECT_THAT(zorv.at("zorv_id").get<std::string>(), ::testing::StartsWith("zorv_"));
    EXPECT_EQ(zorv.at("name"), "Ada");
    EXPECT_EQ(zorv.at("ai_provider"), "ollama");
    EXPECT_EQ(zorv.at("ai_model"), "llama3.2");
    EXPECT_EQ(zorv.at("genesis_prompt"), "A careful analyst of small things.");
    EXPECT_EQ(zorv.at("favorite_color"), "#00ff88");
    EXPECT_EQ(zorv.at("voice_model"), "kokoro:af_heart");
    EXPECT_EQ(zorv.at("creator"), "alice");
    EXPECT_EQ(zorv.at("status"), "active");
    EXPECT_EQ(zorv.at("wallet_owner_pubkey"), "02" + std::string(64, 'a'));
    // The one block a new Zorv has is its genesis block.
    EXPECT_EQ(zorv.at("memory_blocks_count"), 1);
    EXPECT_TRUE(zorv.at("birth_timestamp").is_number_unsigned());
    EXPECT_EQ(zorv.at("genesis_block_hash").get<std::string>().size(), 64u);
    EXPECT_TRUE(zorv.at("mint_txid").is_null());

    Reply roster = call("list_zorvs", {{"userId", "alice"}, {"password", "pw-alice-1"}});
    ASSERT_TRUE(roster.ok) << roster.error;
    ASSERT_EQ(roster.value.size(), 1u);
    // Comparing the dumped text makes key order, nulls and number forms count, so reading the
    // stored row must rebuild exactly what the creation answered.
    EXPECT_EQ(roster.value.at(0).dump(), created.value.dump());

    const auto sent = requests_of("create-zorv");
    ASSERT_EQ(sent.size(), 1u);
    // Seventeen is the length without any avatar option. AvatarVariants relies on the same number
    // when it looks for those options from index 17 on.
    EXPECT_EQ(sent[0].at("args").size(), 17u);
    EXPECT_EQ(sent[0].at("secret_names"), nlohmann::json::array({"password"}));
}

TEST_F(ZorvTest, AvatarVariants) {
    const fs::path picture = root() / "face.png";
    // Four pixels of three bytes each make the 12 bytes of colour data. The temporary stream
    // closes at the end of the statement, so the file is complete before the backend is asked to
    // read it.
    std::ofstream(picture, std::ios::binary) << backend::encode_png_rgb(2, 2, std::string(12, '\x7f'));
    struct Case {
        const char* what;
        nlohmann::json avatar_file;
        bool generate;
        nlohmann::json style;
        std::vector<std::string> tail;  // after "--favorite-color", colour
        bool has_avatar;
    };
    // The tail shows which inputs survive into the backend's arguments: a picked file suppresses
    // both generation options, and a style is passed on only together with generation.
    const Case cases[] = {
        {"a picked file wins over generation",
         picture.string(),
         true,
         "pixel",
         {"--avatar-file", picture.string()},
         true},
        {"generated without a style", nullptr, true, nullptr, {"--generate-avatar"}, true},
        {"generated in a style", nullptr, true, "pixel", {"--generate-avatar", "--avatar-style", "pixel"}, true},
        {"a style alone asks for nothing", nullptr, false, "pixel", {}, false},
        {"no avatar", nullptr, false, nullptr, {}, false},
    };
    for (const Case& c : cases) {
        // Without this the second of the five creations would fall inside the window opened by the
        // first and be refused.
        bridge::reset_rate_limiter_for_testing();
        nlohmann::json args = arguments();
        args["name"] = c.what;
        args["avatarFile"] = c.avatar_file;
        args["generateAvatar"] = c.generate;
        args["avatarStyle"] = c.style;
        Reply created = call("create_zorv", args);
        ASSERT_TRUE(created.ok) << c.what << ": " << created.error;

        std::vector<std::string> sent = requests_of("create-zorv").back().at("args");
        // Stops the test before the iterator arithmetic below, since begin() + 17 on a shorter
        // list would be undefined.
        ASSERT_GE(sent.size(), 17u) << c.what;
        // Indexes 15 and 16 hold the colour option and its value, so whatever follows can only
        // come from the avatar inputs.
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 15, sent.begin() + 17),
                  (std::vector<std::string>{"--favorite-color", "#00ff88"}))
            << c.what;
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 17, sent.end()), c.tail) << c.what;
        const auto& path = created.value.at("avatar_local_path");
        // The field is null when there is no avatar, so its type alone tells the two outcomes
        // apart.
        EXPECT_EQ(path.is_string(), c.has_avatar) << c.what;
        if (c.has_avatar) {
            EXPECT_TRUE(fs::is_regular_file(path.get<std::string>())) << c.what;
        }
    }
    // The picked file was copied as the PNG it is.
    Reply roster = call("list_zorvs", {{"userId", "alice"}, {"password", "pw-alice-1"}});
    // Entry 0 is taken to be the first case of the table, so this relies on the roster starting
    // with the earliest creation.
    EXPECT_THAT(roster.value.at(0).at("avatar_local_path").get<std::string>(), EndsWith("avatar.png"));
}

// Shows the window from both ends: an attempt that fails still uses it up, and so does one that
// succeeds. Resetting the limiter in between keeps the two halves independent.
TEST_F(ZorvTest, CreationsInsideTheRateLimitWindowAreRefused) {
    // A call refused by the identifier check has still used the window.
    nlohmann::json bad = arguments();
    bad["userId"] = "../alice";
    // The identifier error is expected here rather than the waiting message, because the limiter
    // has not been used yet in this test.
    EXPECT_EQ(call("create_zorv", bad).error, "user_id contains invalid characters (path traversal attempt)");
    Reply refused = call("create_zorv", arguments());
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, MatchesRegex("Please wait [0-9]+ ms before retrying this action"));

    bridge::reset_rate_limiter_for_testing();
    ASSERT_TRUE(call("create_zorv", arguments()).ok);
    Reply second = call("create_zorv", arguments());
    EXPECT_FALSE(second.ok);
    std::smatch wait;
    // The match keeps iterators into second.error, so that string must stay alive and unchanged
    // while wait is read.
    ASSERT_TRUE(std::regex_match(second.error, wait, std::regex("Please wait ([0-9]+) ms before retrying this action")))
        << second.error;
    const long milliseconds = std::stol(wait[1]);
    // The wait is what remains of the window, so it lies above zero and at most at 5000. A call 40
    // ms into a 5000 ms window would be told to wait about 4960 ms.
    EXPECT_GT(milliseconds, 0);
    EXPECT_LE(milliseconds, 5000);
    // Neither refused call reached the backend.
    EXPECT_EQ(requests_of("create-zorv").size(), 1u);
    EXPECT_EQ(call("list_zorvs", {{"userId", "alice"}, {"password", "pw-alice-1"}}).value.size(), 1u);
}

// The order matters: resetting and deleting both need the Zorv to exist, so deletion comes last.
// The calls follow the creation at once without a limiter reset, so none of them may be held back
// by the creation's window.
TEST_F(ZorvTest, ResetDeleteAndCleanUp) {
    const std::string zorv_id = call("create_zorv", arguments()).value.at("zorv_id");
    const nlohmann::json who = {{"userId", "alice"}, {"zorvId", zorv_id}, {"password", "pw-alice-1"}};

    Reply reset = call("reset_zorv", who);
    ASSERT_TRUE(reset.ok) << reset.error;
    // Compared as raw text, which also fixes the key order and requires swept_sats and error to be
    // written as null rather than left out.
    EXPECT_EQ(reset.text, R"({"success":true,"zorv_id":")" + zorv_id + R"(","swept_sats":null,"error":null})");

    Reply cleanup = call("cleanup_incomplete_zorvs", {{"userId", "alice"}, {"masterPassword", "pw-alice-1"}});
    ASSERT_TRUE(cleanup.ok) << cleanup.error;
    EXPECT_EQ(keys_of(cleanup.value), (std::vector<std::string>{"success", "deleted_count", "deleted_dirs", "error"}));
    // The command's masterPassword reaches the backend under the secret name "password".
    EXPECT_EQ(requests_of("cleanup-incomplete-zorvs").back().at("secret_names"), nlohmann::json::array({"password"}));

    // An empty sweep address is no sweep at all.
    nlohmann::json remove = who;
    remove["sweepAddress"] = "";
    Reply deleted = call("delete_zorv", remove);
    ASSERT_TRUE(deleted.ok) << deleted.error;
    EXPECT_EQ(deleted.value.at("success"), true);
    // Only the user and the Zorv remain as arguments; the empty sweep address must not add a
    // third.
    EXPECT_EQ(requests_of("delete-zorv").back().at("args"), nlohmann::json::array({"alice", zorv_id}));
    EXPECT_EQ(call("list_zorvs", {{"userId", "alice"}, {"password", "pw-alice-1"}}).text, "[]");

    Reply pending = call("list_pending_registrations", {{"userId", "alice"}});
    ASSERT_TRUE(pending.ok) << pending.error;
    EXPECT_EQ(pending.value.at("success"), true);
}

// A creation places its directory and avatar before its row exists, and backup
// export runs the clean-up at any time: a directory without a row is removed
// only once it is old enough that no creation can still be writing it.
TEST_F(ZorvTest, CleanUpSparesCreationsInProgressAndCountsEachZorvOnce) {
    using std::chrono::minutes;
    nlohmann::json with_avatar = arguments();
    with_avatar["generateAvatar"] = true;
    Reply active = call("create_zorv", with_avatar);
    ASSERT_TRUE(active.ok) << active.error;
    // The avatar lies directly in the Zorv's own directory, so parent_path() below gives the
    // directory whose age is changed.
    const fs::path active_avatar = active.value.at("avatar_local_path").get<std::string>();

    backend::SecretString password("pw-alice-1");
    auto unlocked = backend::unlock_account(backend_settings(), "alice", &password);
    ASSERT_TRUE(unlocked.ok()) << unlocked.error();
    // A reference into unlocked, which therefore has to live as long as the session is used, down
    // to the last transaction of the test.
    backend::Session& session = unlocked.value();
    // One reading serves as the base for all ages below. It comes from the file clock because
    // last_write_time() takes that clock's time points.
    const auto now = fs::file_time_type::clock::now();
    // A row protects its directory however old the directory is.
    fs::last_write_time(active_avatar.parent_path(), now - minutes(3 * 24 * 60));

    // Both genesis records below are made from this one input. The test relies on each
    // make_genesis() call giving a zorv_id of its own, since that id also picks the directory.
    backend::CreationInput in;
    in.user_id = "alice";
    in.name = "Midway";
    in.genesis_prompt = "Half made.";
    in.ai_provider = "ollama";
    in.ai_model = "llama3.2";
    in.favorite_color = "#00ff88";
    in.generate_avatar = true;

    // Stopped after placing its avatar, before writing its row.
    backend::ZorvGenesis midway = backend::make_genesis(session, in);
    const fs::path midway_directory = backend::zorv_directory(session, midway.zorv_id);
    ASSERT_TRUE(backend::ensure_private_directory(midway_directory).ok());
    auto midway_avatar = backend::place_avatar(in, midway.zorv_id, midway_directory);
    ASSERT_TRUE(midway_avatar.ok()) << midway_avatar.error();
    // A success can still carry no path, so the value is checked as well as the outcome. From here
    // the directory exists with a fresh time and no row, and only its age can save it from the
    // clean-up.
    ASSERT_TRUE(midway_avatar.value());

    // A pending mint however old is not a failed creation: its token may be on
    // chain already, so its row and its directory stay.
    backend::ZorvGenesis stale = backend::make_genesis(session, in);
    // Set back by 172800 seconds, two days, before the row is stored, because the row and its
    // record are both built from this object.
    stale.birth = backend::now_unix() - 2 * 24 * 3600;
    {
        backend::Transaction transaction(*session.db);
        ASSERT_TRUE(transaction.begin().ok());
        ASSERT_TRUE(backend::store_new_zorv(session, stale, "pending_mint", "stale-fingerprint",
                                            backend::new_zorv_record(in, stale, "pending_mint", std::nullopt))
                        .ok());
        // The row has to be committed before the clean-up is called, or the stale directory would
        // look like one without a row.
        ASSERT_TRUE(transaction.commit().ok());
    }
    const fs::path stale_directory = backend::zorv_directory(session, stale.zorv_id);
    fs::create_directories(stale_directory);
    std::ofstream(stale_directory / "avatar.png") << "stale";
    // Set after the avatar is written, because creating a file in a directory renews the
    // directory's modification time.
    fs::last_write_time(stale_directory, now - minutes(2 * 24 * 60));

    struct Leftover {
        const char* what;
        minutes age;
        bool removed;
    };
    // Nine minutes must be kept and eleven removed, so the limit is bracketed without being fixed
    // exactly. The margin also absorbs the time the test itself takes after reading now.
    const Leftover leftovers[] = {{"nine minutes old", minutes(9), false},
                                  {"eleven minutes old", minutes(11), true},
                                  {"a day old", minutes(24 * 60), true}};
    std::set<std::string> expected_dirs;
    std::vector<fs::path> leftover_directories;
    for (const Leftover& leftover : leftovers) {
        const fs::path directory = backend::zorv_directory(session, std::string("zorv_") + leftover.what);
        fs::create_directories(directory);
        std::ofstream(directory / "avatar.png") << "left over";
        // This must follow the write above, which would otherwise make the directory look new
        // again.
        fs::last_write_time(directory, now - leftover.age);
        leftover_directories.push_back(directory);
        // The reply names directories without their path, so only the last component is kept for
        // the comparison.
        if (leftover.removed) expected_dirs.insert(directory.filename().string());
    }

    bridge::reset_rate_limiter_for_testing();
    Reply cleanup = call("cleanup_incomplete_zorvs", {{"userId", "alice"}, {"masterPassword", "pw-alice-1"}});
    ASSERT_TRUE(cleanup.ok) << cleanup.error;
    EXPECT_EQ(cleanup.value.at("success"), true);
    // Two are the leftovers of eleven minutes and of a day. The half-made creation, the pending
    // mint and the active Zorv are not counted.
    EXPECT_EQ(cleanup.value.at("deleted_count"), 2) << cleanup.text;
    // Sets make the order of the reply irrelevant, but they would also swallow a repeated name;
    // the separate check of deleted_count catches that.
    std::set<std::string> deleted_dirs;
    for (const auto& name : cleanup.value.at("deleted_dirs")) deleted_dirs.insert(name.get<std::string>());
    EXPECT_EQ(deleted_dirs, expected_dirs);
    EXPECT_TRUE(fs::exists(stale_directory / "avatar.png"));
    for (std::size_t i = 0; i < std::size(leftovers); ++i) {
        EXPECT_EQ(fs::exists(leftover_directories[i]), !leftovers[i].removed) << leftovers[i].what;
    }
    EXPECT_TRUE(fs::is_regular_file(active_avatar));

    // The interrupted creation finishes, and its record points at an avatar that is still there.
    {
        // Runs the second half of the creation with the genesis and avatar path made before the
        // clean-up, as a creation overtaken by it would.
        backend::Transaction transaction(*session.db);
        ASSERT_TRUE(transaction.begin().ok());
        ASSERT_TRUE(backend::store_new_zorv(session, midway, "active", "midway-fingerprint",
                                            backend::new_zorv_record(in, midway, "active", midway_avatar.value()))
                        .ok());
        ASSERT_TRUE(transaction.commit().ok());
    }
    Reply roster = call("list_zorvs", {{"userId", "alice"}, {"password", "pw-alice-1"}});
    ASSERT_TRUE(roster.ok) << roster.error;
    // The first Zorv and the finished one; the pending mint still has its row but is not listed.
    ASSERT_EQ(roster.value.size(), 2u) << roster.text;
    for (const auto& zorv : roster.value) {
        ASSERT_TRUE(zorv.at("avatar_local_path").is_string()) << zorv.at("name");
        EXPECT_TRUE(fs::is_regular_file(zorv.at("avatar_local_path").get<std::string>())) << zorv.at("name");
    }
}

// The refusal comes from behind the bridge: the request is recorded, so its arguments can be
// checked although the command fails.
TEST_F(ZorvTest, MintPreparationSaysWhyItCannotRun) {
    nlohmann::json args = arguments();
    args["userAddress"] = "bitcoincash:qq0000000000000000000000000000000000000000";
    Reply prepared = call("prepare_zorv_mint", args);
    EXPECT_FALSE(prepared.ok);
    EXPECT_THAT(prepared.error, HasSubstr("no Bitcoin Cash network service is configured"));
    const auto sent = requests_of("prepare-zorv-mint");
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::string> list = sent[0].at("args");
    // The seventeen arguments of a plain creation plus the address option and its value. The check
    // also guards the indexing below.
    ASSERT_EQ(list.size(), 19u);
    EXPECT_EQ(list[13], "--user-address");
    EXPECT_EQ(list[14], args["userAddress"]);
}

// Takes one session through its states in order: empty, filled, anchored, then filled again and
// discarded. has_session is read after each change except the last filling.
TEST_F(ZorvTest, SessionIsCheckedAnchoredAndDiscarded) {
    const std::string zorv_id = call("create_zorv", arguments()).value.at("zorv_id");
    const nlohmann::json who = {{"userId", "alice"}, {"zorvId", zorv_id}, {"password", "pw-alice-1"}};
    // Carries no password, because checking needs none; the empty secret_names below confirms that
    // none is sent.
    const nlohmann::json ask = {{"userId", "alice"}, {"zorvId", zorv_id}};

    Reply empty = call("check_sessions", ask);
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_EQ(empty.value.at("has_session"), false);
    EXPECT_EQ(requests_of("check-sessions").back().at("secret_names"), nlohmann::json::array());
    Reply nothing = call("anchor_session", who);
    ASSERT_TRUE(nothing.ok) << nothing.error;
    // Having nothing to anchor is not an error: the call itself succeeds and its value reports
    // false, without an event.
    EXPECT_EQ(nothing.value.at("success"), false);
    EXPECT_TRUE(app_->events().empty());

    // Conversations are what fill a session; here the backend's own store is fed directly.
    {
        backend::SecretString password("pw-alice-1");
        auto session = backend::unlock_account(backend_settings(), "alice", &password);
        ASSERT_TRUE(session.ok()) << session.error();
        ASSERT_TRUE(backend::add_session_block(session.value(), zorv_id, "conversation", "hello").ok());
        ASSERT_TRUE(backend::add_session_block(session.value(), zorv_id, "conversation", "again").ok());
    }
    EXPECT_EQ(call("check_sessions", ask).value.at("has_session"), true);

    // The empty anchoring above has already used the window, so the real one would be refused
    // without a reset.
    bridge::reset_rate_limiter_for_testing();
    // With the clock stopped the window cannot run out, so the repeated anchoring further down is
    // refused however slow the steps between are.
    bridge::stop_rate_limiter_clock_for_testing();
    Reply anchored = call("anchor_session", who);
    ASSERT_TRUE(anchored.ok) << anchored.error;
    EXPECT_EQ(anchored.value.at("success"), true);
    EXPECT_EQ(anchored.value.at("anchored_blocks"), 2);
    const auto events = app_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "anchor-complete");
    EXPECT_EQ(events[0].payload, (nlohmann::json{{"zorv_id", zorv_id}}));
    EXPECT_EQ(call("check_sessions", ask).value.at("has_session"), false);
    EXPECT_EQ(
        call("list_zorvs", {{"userId", "alice"}, {"password", "pw-alice-1"}}).value.at(0).at("memory_blocks_count"),
        4);  // the genesis block, the two anchored ones and the session's summary
    EXPECT_THAT(call("anchor_session", who).error, MatchesRegex("Please wait [0-9]+ ms before retrying this action"));

    {
        backend::SecretString password("pw-alice-1");
        auto session = backend::unlock_account(backend_settings(), "alice", &password);
        ASSERT_TRUE(session.ok());
        ASSERT_TRUE(backend::add_session_block(session.value(), zorv_id, "conversation", "dropped").ok());
    }
    Reply discarded = call("discard_session", who);
    ASSERT_TRUE(discarded.ok) << discarded.error;
    // Only the block added since the anchoring is left to discard. The success also shows that
    // discarding does not wait for the anchoring window, which is still open.
    EXPECT_EQ(discarded.value.at("discarded_blocks"), 1);
    EXPECT_EQ(call("check_sessions", ask).value.at("has_session"), false);
}

}  // namespace
}  // namespace zorvs::accounts::test
