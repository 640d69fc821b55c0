// A Zorv's skills in the stand-in: the stored list, experience with its
// levels, unlocking by the parent's experience, and the chain-state events
// that tell the page of gains and unlocks, from the commands and from the
// Zorv's own tool use in chat.
#include "support.hpp"

#include "../support/fake_chat_server.hpp"

namespace zorvs::skills::test {
namespace {

// A branch of the default tree, small: its sun, one planet and that planet's moon.
json small_tree() {
    // Each child names its parent in parentSkill, and only the sun starts unlocked, so the tests
    // can open the branch one step at a time. The different maxXP values (1000, 500, 250) are the
    // sizes of one level for each skill, which the level arithmetic below relies on.
    return json::array({
        {{"id", "memory_recall"},
         {"name", "Memory & Recall"},
         {"category", "memory_recall"},
         {"nodeType", "sun"},
         {"tier", "novice"},
         {"level", 0},
         {"xp", 0},
         {"maxXP", 1000},
         {"unlocked", true},
         {"icon", "📚"},
         {"toolCallReward", "store_knowledge"},
         {"evidence", json::array()}},
        {{"id", "memory_search"},
         {"name", "Memory Search"},
         {"category", "memory_recall"},
         {"nodeType", "planet"},
         {"tier", "novice"},
         {"level", 0},
         {"xp", 0},
         {"maxXP", 500},
         {"unlocked", false},
         {"icon", "🔍"},
         {"parentSkill", "memory_recall"},
         {"toolCallReward", "recall"},
         {"evidence", json::array()}},
        {{"id", "keyword_search_skill"},
         {"name", "Keyword Search"},
         {"category", "memory_recall"},
         {"nodeType", "moon"},
         {"tier", "novice"},
         {"level", 0},
         {"xp", 0},
         {"maxXP", 250},
         {"unlocked", false},
         {"icon", "🔤"},
         {"parentSkill", "memory_search"},
         {"prerequisite", "memory_search"},
         {"evidence", json::array()}},
    });
}

// Gives every test a signed-up account with one Zorv and short helpers that send the skill
// commands for it. The helpers keep no skill state of their own, so what a test reads back is what
// the backend answers.
class SkillsStoreTest : public SkillsTest {
protected:
    void SetUp() override {
        SkillsTest::SetUp();
        // Starts the backend and creates the account as well as the Zorv, so the base SetUp has to
        // run first. The tests begin with no skills saved.
        zorv_ = account_with_zorvs().at(0);
    }
    json ids() const { return {{"userId", kUser}, {"zorvId", zorv_}}; }
    Reply save(const json& skills) {
        json args = ids();
        // The command takes the document as a string of JSON inside its JSON arguments, hence the
        // dump. The fixed time lets a test check that the stored value comes back unchanged.
        args["skillsJson"] = json{{"skills", skills}, {"last_updated", "2026-01-02T03:04:05.678Z"}}.dump();
        return run("save_zorv_skills", args);
    }
    // A negative amount takes experience away through the same command.
    Reply grant(const std::string& skill, int amount) {
        json args = ids();
        args["skillId"] = skill;
        args["xpAmount"] = amount;
        return run("add_skill_xp", args);
    }
    // A refusal arrives as a reply with ok true and success false, so callers look at the value
    // and not only at ok.
    Reply unlock(const std::string& skill) {
        json args = ids();
        args["skillId"] = skill;
        return run("unlock_skill", args);
    }
    // Asks the backend again on each call, so a check after a grant or an unlock sees the stored
    // state. The record is reparsed into plain json because replies keep their written key order.
    json skill(const std::string& id) {
        Reply got = run("get_zorv_skills", ids());
        EXPECT_TRUE(got.ok) << got.error;
        for (const auto& record : got.value["skills"])
            if (record["id"] == id) return json::parse(record.dump());
        // Reached when no record has the id: the test is marked failed, and the caller gets a null
        // value to go on with.
        ADD_FAILURE() << id << " not stored";
        return {};
    }
    std::string zorv_;
};

TEST_F(SkillsStoreTest, AFreshZorvHasAnEmptyListAndASavedListComesBackWhole) {
    Reply empty = run("get_zorv_skills", ids());
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_EQ(empty.value["success"], true);
    EXPECT_EQ(empty.value["skills"], json::array());  // only this seeds the tree

    Reply saved = save(small_tree());
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value["success"], true);
    Reply read = run("get_zorv_skills", ids());
    ASSERT_TRUE(read.ok);
    // Parsing the text into plain json drops the written key order, so the comparison covers
    // content alone.
    EXPECT_EQ(json::parse(read.value["skills"].dump()), small_tree());
    EXPECT_EQ(read.value["last_updated"], "2026-01-02T03:04:05.678Z");
    // The sun is the one unlocked record of the three.
    EXPECT_EQ(read.value["summary"]["unlocked_skills"], 1);
}

TEST_F(SkillsStoreTest, RefusedRequestsStoreNothing) {
    // A good list is stored first, so that a refused save which wrote anyway would show up as a
    // change to it.
    ASSERT_TRUE(save(small_tree()).ok);
    // Each row breaks one rule. The rows are built inside the test because their arguments need
    // the id of the Zorv that SetUp created.
    const struct Case {
        const char* what;
        json args;
        const char* error;
    } cases[] = {
        {"a Zorv of no one",
         {{"userId", kUser}, {"zorvId", "zorv_nobody"}, {"skillsJson", R"({"skills":[]})"}},
         "Zorv not found"},
        {"another user",
         {{"userId", "mallory"}, {"zorvId", zorv_}, {"skillsJson", R"({"skills":[]})"}},
         "Sign in again"},
        {"no list",
         {{"userId", kUser}, {"zorvId", zorv_}, {"skillsJson", R"({"skills":{}})"}},
         "The skills document has no skills list"},
        {"not JSON",
         {{"userId", kUser}, {"zorvId", zorv_}, {"skillsJson", "[[[["}},
         "The skills document is not a JSON object"},
        {"an id twice",
         {{"userId", kUser}, {"zorvId", zorv_}, {"skillsJson", R"({"skills":[{"id":"a"},{"id":"a"}]})"}},
         "Skill a is listed twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply reply = run("save_zorv_skills", c.args);
        // The command itself succeeds; the refusal is in the value. An ok of false would mean an
        // error reply instead, which is not what these cases expect.
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value["success"], false);
        EXPECT_THAT(reply.value["error"].get<std::string>(), ::testing::HasSubstr(c.error));
    }
    // The original three records must still be there with their experience. Had the row with the
    // other user's name been accepted, its empty list would have replaced them.
    EXPECT_EQ(skill("memory_recall")["xp"], 0);
    Reply read = run("get_zorv_skills", ids());
    EXPECT_EQ(read.value["skills"].size(), 3u);
}

TEST_F(SkillsStoreTest, ExperiencePastTheThresholdOpensTheChildAndEveryStepIsAnEvent) {
    ASSERT_TRUE(save(small_tree()).ok);
    // Below the threshold the unlock is refused, with what is missing.
    Reply early = unlock("memory_search");
    // The sun holds 0 XP and the message asks for 100, so the parent needs 100 XP before this
    // child opens.
    ASSERT_TRUE(early.ok);
    EXPECT_EQ(early.value["success"], false);
    EXPECT_EQ(early.value["error"], "Need 100 more XP in Memory & Recall");
    // The moon's parent is itself still locked, and that is reported instead of an amount of
    // missing experience.
    Reply moon = unlock("keyword_search_skill");
    EXPECT_EQ(moon.value["error"], "Unlock Memory Search first");

    Reply some = grant("memory_recall", 60);
    ASSERT_TRUE(some.ok) << some.error;
    EXPECT_EQ(some.value["new_xp"], 60);
    // 60 of the 100 XP are there, so 40 are missing. The refused attempt must also leave the
    // stored flag alone, as the next check shows.
    EXPECT_EQ(unlock("memory_search").value["error"], "Need 40 more XP in Memory & Recall");
    EXPECT_FALSE(skill("memory_search")["unlocked"].get<bool>());

    // 60 + 40 makes exactly 100, so reaching the threshold is enough; it need not be passed.
    ASSERT_TRUE(grant("memory_recall", 40).ok);
    Reply opened = unlock("memory_search");
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.value["success"], true) << opened.text;
    EXPECT_TRUE(skill("memory_search")["unlocked"].get<bool>());
    // A resent unlock changes nothing and tells nothing new.
    EXPECT_EQ(unlock("memory_search").value["already_unlocked"], true);

    // Two grants give two events, in the order they were made, so index 1 is the grant of 40.
    const auto gains = chain_events("xp_gained");
    ASSERT_EQ(gains.size(), 2u);
    EXPECT_EQ(gains[1]["zorv_id"], zorv_);
    // The whole payload is compared, so an added or missing key fails too. The level stays 0
    // because 100 XP do not fill the sun's 1000, and the colour comes from the backend, as the
    // saved record has none.
    EXPECT_EQ(gains[1]["payload"], (json{{"skill_id", "memory_recall"},
                                         {"skill_name", "Memory & Recall"},
                                         {"skill_icon", "📚"},
                                         {"category_color", "#9B59B6"},
                                         {"node_type", "sun"},
                                         {"xp_amount", 40},
                                         {"new_xp", 100},
                                         {"max_xp", 1000},
                                         {"previous_level", 0},
                                         {"new_level", 0},
                                         {"leveled_up", false},
                                         {"maxed_out", false}}));
    // Three refused unlocks and one repeated unlock surround the single successful one, and only
    // that one may be announced.
    const auto unlocks = chain_events("skill_unlocked");
    ASSERT_EQ(unlocks.size(), 1u);
    EXPECT_EQ(unlocks[0]["payload"], (json{{"skill_id", "memory_search"},
                                           {"skill_name", "Memory Search"},
                                           {"skill_icon", "🔍"},
                                           {"category_color", "#9B59B6"},
                                           {"node_type", "planet"}}));
}

TEST_F(SkillsStoreTest, LevelsRiseAsExperienceFillsThemAndLossesNeverGoBelowZero) {
    ASSERT_TRUE(save(small_tree()).ok);
    // The steps run in order on one stored list, so the second starts from what the first left:
    // 2500 XP become level 2 with 500 over, then 500 - 800 stops at 0. The moon's 25010 XP fill
    // 100 levels of 250, and at the cap the experience reads as a full 250.
    const struct Step {
        const char* skill;
        int amount;
        double xp;
        int level;
        bool leveled_up;
    } steps[] = {
        {"memory_recall", 2500, 500, 2, true},                     // two levels of 1000 at once
        {"memory_recall", -800, 0, 2, false},                      // no level is lost, experience stops at zero
        {"keyword_search_skill", 250 * 100 + 10, 250, 100, true},  // capped at the top level, mastered
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.skill) + " " + std::to_string(s.amount));
        Reply reply = grant(s.skill, s.amount);
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value["new_xp"].get<double>(), s.xp);
        EXPECT_EQ(reply.value["new_level"], s.level);
        EXPECT_EQ(reply.value["leveled_up"], s.leveled_up);
    }
    // The record was saved as novice, so the tier has followed the level.
    EXPECT_EQ(skill("keyword_search_skill")["tier"], "expert");
    const auto gains = chain_events("xp_gained");
    // Three grants were made, but the one of -800 sends no event, so index 1 is the moon's.
    ASSERT_EQ(gains.size(), 2u);  // a loss is no gain to celebrate
    EXPECT_EQ(gains[1]["payload"]["maxed_out"], true);
    EXPECT_EQ(grant("no_such_skill", 5).value["error"], "Skill not found: no_such_skill");
}

TEST_F(SkillsStoreTest, TheZorvsToolUseInChatTrainsTheBranchWhileTheSkillIsLocked) {
    // The script asks for the tool once. The request that brings back the tool's result then gets
    // the text reply, which lets send_message finish.
    zorvs::test::ChatScript script;
    script.tool_name = "memory_search";
    script.tool_arguments = {{"query", "teapot"}};
    zorvs::test::FakeChatServer server(script);
    // The backend reads its settings at start: restart it on the fake server.
    bridge::stop_sidecar();
    ::setenv("ZORVS_BACKEND_MODEL_SERVER", server.url().c_str(), 1);
    start_backend();
    // A new backend process knows no running sign-in until the user signs in again.
    ASSERT_TRUE(call("authenticate", {{"username", kUser}, {"password", kPassword}}).ok);
    // Saved after the restart and before the message, so all experience starts at 0 and the child
    // skill is still locked.
    ASSERT_TRUE(save(small_tree()).ok);
    json args = ids();
    args["message"] = "What did I say about the teapot?";
    args["password"] = kPassword;
    Reply sent = run("send_message", args);
    ::unsetenv("ZORVS_BACKEND_MODEL_SERVER");
    // The variable is removed before these checks because a failing ASSERT leaves the test at once
    // and would keep it set for later tests.
    ASSERT_TRUE(sent.ok) << sent.error;
    ASSERT_EQ(sent.value["success"], true) << sent.text;

    const auto gains = chain_events("xp_gained");
    // One tool call gives one gain of 10 XP. It goes to the sun, since the skill with the tool's
    // own name is locked.
    ASSERT_EQ(gains.size(), 1u);
    EXPECT_EQ(gains[0]["zorv_id"], zorv_);
    EXPECT_EQ(gains[0]["payload"]["skill_id"], "memory_recall");
    EXPECT_EQ(gains[0]["payload"]["xp_amount"], 10);
    const json sun = skill("memory_recall");
    EXPECT_EQ(sun["xp"], 10);
    ASSERT_EQ(sun["evidence"].size(), 1u);
    EXPECT_EQ(sun["evidence"][0]["description"], "Used memory_search");
    // The locked skill gets nothing itself; its share went to the parent, along with the evidence.
    EXPECT_EQ(skill("memory_search")["xp"], 0);
}

}  // namespace
}  // namespace zorvs::skills::test
