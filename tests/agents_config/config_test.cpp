// update_zorv_config from the page's arguments to the stored record.
#include "accounts/support.hpp"

#include "agents/config_commands.hpp"

#include <gmock/gmock.h>

namespace zorvs::agents::test {
namespace {

using accounts::test::BackendTest;
using accounts::test::Reply;
using nlohmann::json;
using ::testing::HasSubstr;

// Builds the backend request without a running backend. The resolver discards whatever it is
// given, since these tests look only at the returned request or error.
Result<lib::Forward::Request> build(json args) {
    shell::Invoke call{"update_zorv_config", std::move(args), "main", shell::Resolver([](std::string) {})};
    return build_update_zorv_config(call);
}

// The backend reads the values by position: user, Zorv, AI model, voice model, colour, speech,
// evaluation model. A setting that is not given is sent as an empty string, so the later ones do
// not shift.
TEST(UpdateZorvConfigRequest, SevenValuesKeepTheirPlaces) {
    struct Case {
        const char* what;
        json args;
        std::vector<std::string> expected;
    };
    // Speech has three states: "true", "false" and empty for not given. Turning it off must
    // therefore send the word "false" in sixth place, which the second row checks. The last row
    // also passes a password, and it must not show up as an eighth value.
    const Case cases[] = {
        {"ids only", {{"userId", "u"}, {"zorvId", "z"}}, {"u", "z", "", "", "", "", ""}},
        {"speech off", {{"userId", "u"}, {"zorvId", "z"}, {"ttsEnabled", false}}, {"u", "z", "", "", "", "false", ""}},
        {"nulls read as absent",
         {{"userId", "u"}, {"zorvId", "z"}, {"aiModel", nullptr}, {"ttsEnabled", nullptr}},
         {"u", "z", "", "", "", "", ""}},
        {"every setting",
         {{"userId", "u"},
          {"zorvId", "z"},
          {"aiModel", "mistral:7b"},
          {"voiceModel", "kokoro:af"},
          {"favoriteColor", "#123456"},
          {"ttsEnabled", true},
          {"evaluationModel", "llama3.2"},
          {"password", "pw"}},
         {"u", "z", "mistral:7b", "kokoro:af", "#123456", "true", "llama3.2"}},
    };
    for (const Case& c : cases) {
        auto request = build(c.args);
        ASSERT_TRUE(request.ok()) << c.what << ": " << request.error();
        EXPECT_EQ(request.value().command, "update-zorv-config") << c.what;
        EXPECT_EQ(request.value().args, c.expected) << c.what;
        EXPECT_FALSE(request.value().timeout) << c.what;
    }
}

// With no password the secrets map must be empty, not hold an empty entry, so the backend can tell
// a missing password from a blank one.
TEST(UpdateZorvConfigRequest, PasswordOnlyAsASecretAndOnlyWhenGiven) {
    auto without = build({{"userId", "u"}, {"zorvId", "z"}});
    ASSERT_TRUE(without.ok());
    EXPECT_TRUE(without.value().secrets.empty());
    auto with = build({{"userId", "u"}, {"zorvId", "z"}, {"password", "secret-pw"}});
    ASSERT_TRUE(with.ok());
    // Compares the whole map, so an extra secret would fail as well as a missing one.
    EXPECT_EQ(with.value().secrets, (std::map<std::string, std::string>{{"password", "secret-pw"}}));
    for (const auto& value : with.value().args) EXPECT_EQ(value.find("secret-pw"), std::string::npos);
}

// Each refusal comes from build() itself, before there is a request to send. The first two name
// the argument as the page spells it, the id refusals use the backend's spelling.
TEST(UpdateZorvConfigRequest, RefusesBadArgumentsBeforeSending) {
    // A mistyped value is the shell's argument error; an id that could name another folder is refused.
    auto mistyped = build({{"userId", "u"}, {"zorvId", "z"}, {"ttsEnabled", "yes"}});
    ASSERT_FALSE(mistyped.ok());
    EXPECT_THAT(mistyped.error(), HasSubstr("ttsEnabled"));
    auto missing = build({{"zorvId", "z"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error(), HasSubstr("userId"));
    // A difference on purpose: identifier checks where ids were forwarded unchecked.
    const std::pair<json, const char*> refusals[] = {
        {{{"userId", "u"}, {"zorvId", "../other"}}, "zorv_id contains invalid characters"},
        {{{"userId", "a/b"}, {"zorvId", "z"}}, "user_id contains invalid characters"},
    };
    for (const auto& [args, text] : refusals) {
        auto refused = build(args);
        ASSERT_FALSE(refused.ok()) << args.dump();
        EXPECT_THAT(refused.error(), HasSubstr(text)) << args.dump();
    }
}

class UpdateZorvConfigTest : public BackendTest {
protected:
    // The order matters: the account needs a running backend, and the Zorv needs the account. If
    // creation fails, the fatal assertion in SetUp keeps the test body from running with an empty
    // id.
    void SetUp() override {
        BackendTest::SetUp();
        start_backend();
        create_account("alice", "pw-alice-1");
        Reply created = call("create_zorv", zorv_arguments("alice", "pw-alice-1"));
        ASSERT_TRUE(created.ok) << created.error;
        zorv_id_ = created.value.at("zorv_id").get<std::string>();
    }

    // Registers only the config commands in a fresh registry and calls the handler with the
    // fixture's app_, so the update reaches the same backend that created the Zorv.
    Reply update(json args) {
        lib::CommandRegistry registry;
        register_config_commands(registry);
        return zorvs::test::call_handler(registry, "update_zorv_config", std::move(args), app_);
    }

    // Reads the stored state back through the roster instead of trusting the update's own reply.
    // The fixture creates a single Zorv, so the first element is the one being changed.
    json listed() {
        Reply roster = call("list_zorvs", {{"userId", "alice"}, {"password", "pw-alice-1"}});
        EXPECT_TRUE(roster.ok) << roster.error;
        return json(roster.value.at(0));
    }

    std::string zorv_id_;
};

// Two updates with different settings: the second leaves out aiModel, and the value from the first
// must survive it.
TEST_F(UpdateZorvConfigTest, ChangesOnlyTheGivenSettings) {
    Reply first = update(
        {{"userId", "alice"}, {"zorvId", zorv_id_}, {"aiModel", "mistral:7b"}, {"password", "pw-alice-1"}});
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.value.at("success"), true);
    Reply second = update({{"userId", "alice"},
                           {"zorvId", zorv_id_},
                           {"ttsEnabled", false},
                           {"favoriteColor", "#112233"},
                           {"password", "pw-alice-1"}});
    ASSERT_TRUE(second.ok) << second.error;

    // Read once after both updates, so the checks below see their combined effect.
    const json zorv = listed();
    EXPECT_EQ(zorv.at("ai_model"), "mistral:7b");
    EXPECT_EQ(zorv.at("favorite_color"), "#112233");
    EXPECT_EQ(zorv.at("tts_enabled"), false);
    EXPECT_EQ(zorv.at("voice_model"), "kokoro:af_heart");  // sent empty both times

    const auto sent = requests_of("update-zorv-config");
    ASSERT_EQ(sent.size(), 2u);
    // The two empty places after the ids are the AI and voice models, and the last is the
    // evaluation model. Empty means keep what is stored, not clear it.
    EXPECT_EQ(sent[1].at("args"), json({"alice", zorv_id_, "", "", "#112233", "false", ""}));
    EXPECT_EQ(sent[1].at("secret_names"), json::array({"password"}));
}

// Tries a wrong password, no password and an unknown Zorv, each with a new model name, then checks
// the stored record.
TEST_F(UpdateZorvConfigTest, WrongPasswordOrUnknownZorvChangesNothing) {
    Reply wrong = update({{"userId", "alice"}, {"zorvId", zorv_id_}, {"aiModel", "x"}, {"password", "nope"}});
    ASSERT_FALSE(wrong.ok);
    EXPECT_THAT(wrong.error, HasSubstr("Invalid password"));
    // Here the password is left out altogether. The request can still be built, as shown above, so
    // the refusal has to come from the backend.
    Reply absent = update({{"userId", "alice"}, {"zorvId", zorv_id_}, {"aiModel", "x"}});
    EXPECT_FALSE(absent.ok);
    Reply unknown = update(
        {{"userId", "alice"}, {"zorvId", "zorv_missing"}, {"aiModel", "x"}, {"password", "pw-alice-1"}});
    ASSERT_FALSE(unknown.ok);
    EXPECT_THAT(unknown.error, HasSubstr("Zorv not found"));
    // All three attempts asked for "x"; the model the Zorv had before is still in place.
    EXPECT_EQ(listed().at("ai_model"), "llama3.2");
}

}  // namespace
}  // namespace zorvs::agents::test
