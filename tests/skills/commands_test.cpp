// What the native skills and game commands send: their argument vectors and
// secrets as the stand-in backend received them, the guards that stop a
// request before it leaves, and the skills reply record.
#include "support.hpp"

#include "skills/records.hpp"

namespace zorvs::skills::test {
namespace {

using ::testing::ElementsAreArray;

// Gives each test an account and the id of its first Zorv. The base class's SetUp has to run
// first, since the account is made on top of what it prepares.
class CommandsTest : public SkillsTest {
protected:
    void SetUp() override {
        SkillsTest::SetUp();
        zorv_ = account_with_zorvs().at(0);
    }
    // Keys in `extra` win over the two ids, because update() overwrites what is already there.
    json with_ids(json extra) const {
        json args = {{"userId", kUser}, {"zorvId", zorv_}};
        args.update(extra);
        return args;
    }
    std::string zorv_;
};

// Optional arguments that are null or absent leave no trace in the vector, while an empty string
// is sent as an empty element. Numbers and booleans become text, so -5 is sent as "-5" and false
// as "false". Values that look odd, such as "not/json" or "--12", go through unchanged, since
// judging them is left to the backend.
TEST_F(CommandsTest, EachCommandSendsItsVectorWithThePasswordOnlyAmongTheSecrets) {
    const json pw = {{"password", kPassword}};
    const struct Case {
        const char* command;
        json extra;
        const char* backend;
        std::vector<std::string> tail;  // after the user id (and the Zorv id for the skills commands)
        // Decides two things at once: whether the password is passed in, and whether the Zorv id
        // follows a `--zorv-id` flag or stands as a bare second argument.
        bool password;
    } cases[] = {
        {"get_zorv_skills", json::object(), "get-zorv-skills", {}, false},
        {"save_zorv_skills", {{"skillsJson", "not/json"}}, "save-zorv-skills", {"not/json"}, false},
        {"add_skill_xp", {{"skillId", "ai_reasoning"}, {"xpAmount", -5}}, "add-skill-xp", {"ai_reasoning", "-5"}, false},
        {"add_skill_xp",
         {{"skillId", ""}, {"xpAmount", 0}, {"evidenceBlockId", nullptr}},
         "add-skill-xp",
         {"", "0"},
         false},
        {"add_skill_xp",
         {{"skillId", "a/b"}, {"xpAmount", 7}, {"evidenceBlockId", "--12"}},
         "add-skill-xp",
         {"a/b", "7", "--12"},
         false},
        {"unlock_skill", {{"skillId", "pattern_recognition"}}, "unlock-skill", {"pattern_recognition"}, false},
        {"start_game",
         {{"gameType", "chess"}, {"opponentType", "human"}, {"zorvColor", "white"}, {"opponentId", nullptr}},
         "start-game",
         {"--game-type", "chess", "--opponent-type", "human", "--zorv-color", "white"},
         true},
        {"start_game",
         {{"gameType", "chess"}, {"opponentType", "zorv"}, {"zorvColor", "white"}, {"opponentId", ""}},
         "start-game",
         {"--game-type", "chess", "--opponent-type", "zorv", "--zorv-color", "white", "--opponent-id", ""},
         true},
        {"get_game_state", json::object(), "get-game-state", {}, true},
        {"get_game_stats", json::object(), "get-game-stats", {}, true},
        {"get_game_stats", {{"gameType", "chess"}}, "get-game-stats", {"--game-type", "chess"}, true},
        {"end_game",
         {{"result", ""}, {"termination", "unknown"}},
         "end-game",
         {"--result", "", "--termination", "unknown"},
         true},
        {"abandon_game", json::object(), "abandon-game", {}, true},
        {"add_game_chat",
         {{"message", "gg"}, {"senderType", ""}},
         "add-game-chat",
         {"--message", "gg", "--sender-type", ""},
         true},
        {"make_move",
         {{"chessMove", "e2e5"}, {"playerType", "robot"}},
         "make-move",
         {"--move", "e2e5", "--player-type", "robot"},
         true},
        {"request_zorv_move", json::object(), "request-zorv-move", {}, true},
        {"offer_draw", {{"offeringPlayer", "white"}}, "offer-draw", {"--offering-player", "white"}, true},
        {"respond_to_draw",
         {{"accepting", false}, {"respondingPlayer", "black"}},
         "respond-to-draw",
         {"--accepting", "false", "--responding-player", "black"},
         true},
        {"respond_to_draw",
         {{"accepting", true}, {"respondingPlayer", "white"}},
         "respond-to-draw",
         {"--accepting", "true", "--responding-player", "white"},
         true},
        {"resign_game", {{"resigningPlayer", "black"}}, "resign-game", {"--resigning-player", "black"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.extra.dump());
        json args = with_ids(c.extra);
        if (c.password) args.update(pw);
        // Several cases share a backend command, add-skill-xp three times for instance, so each
        // one counts only what it added itself.
        const std::size_t before = requests_of(c.backend).size();
        Reply reply = run(c.command, args);
        // This says that an answer came back, not that the backend agreed; its own verdict in the
        // reply is not looked at here.
        ASSERT_TRUE(reply.ok) << reply.error;
        const auto sent = requests_of(c.backend);
        ASSERT_EQ(sent.size(), before + 1);
        // For get_game_stats with a game type this builds the user id, `--zorv-id`, the Zorv id,
        // `--game-type`, "chess". For unlock_skill it builds the user id, the Zorv id,
        // "pattern_recognition".
        std::vector<std::string> expected = {kUser};
        if (c.password) expected.insert(expected.end(), {"--zorv-id", zorv_});
        else expected.push_back(zorv_);
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_THAT(sent.back().at("args").get<std::vector<std::string>>(), ElementsAreArray(expected));
        // The record names the secrets without their values, and a command that needs no password
        // must not send one along.
        EXPECT_EQ(sent.back().at("secret_names"), c.password ? json::array({"password"}) : json::array());
        // Searches the whole recorded request, so the password would be found in any field, not
        // just among the arguments.
        EXPECT_EQ(sent.back().dump().find(kPassword), std::string::npos);
    }
}

// Several cases break more than one rule, and the error shows which check ran first. An empty Zorv
// id together with the colour "red" reports the id, and two bad ids report the user's. Colours
// must match exactly: "White" and "white " are both refused.
TEST_F(CommandsTest, GuardsRefuseInTheirOrderAndNothingIsSent) {
    const struct Case {
        const char* command;
        // Complete arguments rather than additions to the usual ids, so that a case can spoil the
        // ids themselves.
        json args;
        std::string error_start;
    } cases[] = {
        {"offer_draw", with_ids({{"offeringPlayer", "White"}, {"password", kPassword}}),
         "offering_player must be 'white' or 'black'"},
        {"offer_draw", with_ids({{"offeringPlayer", "white "}, {"password", kPassword}}),
         "offering_player must be 'white' or 'black'"},
        {"respond_to_draw", with_ids({{"accepting", true}, {"respondingPlayer", ""}, {"password", kPassword}}),
         "responding_player must be 'white' or 'black'"},
        {"resign_game", with_ids({{"resigningPlayer", "red"}, {"password", kPassword}}),
         "resigning_player must be 'white' or 'black'"},
        // The identifiers come first, the user's before the Zorv's.
        {"resign_game",
         {{"userId", kUser}, {"zorvId", ""}, {"resigningPlayer", "red"}, {"password", kPassword}},
         "zorv_id"},
        {"start_game",
         {{"userId", ""},
          {"zorvId", "../x"},
          {"gameType", "chess"},
          {"opponentType", "human"},
          {"zorvColor", "white"},
          {"password", kPassword}},
         "user_id"},
        {"get_zorv_skills", {{"userId", kUser}, {"zorvId", "a/../b"}}, "zorv_id"},
        {"make_move",
         {{"userId", kUser}, {"zorvId", "a/b"}, {"chessMove", "e2e4"}, {"playerType", "human"}, {"password", kPassword}},
         "zorv_id"},
        // The argument reader refuses before any guard.
        {"add_skill_xp", {{"userId", ""}, {"zorvId", ""}, {"skillId", "x"}, {"xpAmount", 1.5}}, "invalid args"},
        {"add_skill_xp", {{"userId", ""}, {"zorvId", ""}, {"skillId", "x"}, {"xpAmount", 2147483648LL}}, "invalid args"},
    };
    // Counts requests of every kind, since a refused command must not reach the backend under any
    // name.
    const std::size_t before = requests().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        Reply reply = run(c.command, c.args);
        ASSERT_FALSE(reply.ok);
        // rfind with position 0 matches only at the very start, so this tests for a prefix and
        // leaves the rest of the message free.
        EXPECT_EQ(reply.error.rfind(c.error_start, 0), 0u) << reply.error;
    }
    EXPECT_EQ(requests().size(), before);
}

// Needs no account or backend, only the conversion. An object may omit every key but `success`,
// and unknown keys are dropped. An array is read by position and must have all six elements, so
// the one with five is refused. A `skills` that is an object is refused as well.
TEST(SkillsResponseTest, ReadsWhatTheBackendSendsAndWritesAllSixKeys) {
    const struct Case {
        const char* reply;
        const char* written;  // nullptr: refused
    } cases[] = {
        {R"({"success":true})",
         R"({"success":true,"zorv_id":null,"skills":null,"last_updated":null,"summary":null,"error":null})"},
        {R"({"error":"x","extra":1,"skills":[{"id":"a"},3],"success":false,"summary":{"n":2}})",
         R"({"success":false,"zorv_id":null,"skills":[{"id":"a"},3],"last_updated":null,"summary":{"n":2},"error":"x"})"},
        {R"([true,"z",[],"t",null,null])",
         R"({"success":true,"zorv_id":"z","skills":[],"last_updated":"t","summary":null,"error":null})"},
        {R"({"skills":[]})", nullptr},
        {R"({"success":true,"skills":{}})", nullptr},
        {R"({"success":"yes"})", nullptr},
        {R"([true,"z",[],"t",null])", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        auto read = bridge::reply_as<SkillsResponse>(json::parse(c.reply),
                                                     "Failed to parse get-zorv-skills response: ");
        if (c.written == nullptr) {
            ASSERT_FALSE(read.ok());
            // The prefix given to reply_as has to lead the error, so the user can tell which
            // command's reply was unreadable.
            EXPECT_EQ(read.error().rfind("Failed to parse get-zorv-skills response: ", 0), 0u) << read.error();
        } else {
            ASSERT_TRUE(read.ok()) << read.error();
            // Compares text, which fixes the key order too: `success` comes first even where the
            // backend sent it later, and absent values are written as null.
            EXPECT_EQ(read.value(), c.written);
        }
    }
}

}  // namespace
}  // namespace zorvs::skills::test
