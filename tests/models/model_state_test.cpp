// A Zorv's model state: the argument vectors and secrets the commands send,
// what the backend stores and answers, and how replies are typed.
#include "support.hpp"

#include "bridge/reply_records.hpp"
#include "models/records.hpp"

namespace zorvs::models::test {
namespace {

using nlohmann::json;

// Each case compares the request the backend logged, so what counts is the argument vector and the
// secret names as sent. The optional arguments differ: a missing or null modelName becomes an
// empty text in its position, while a missing or null taskType adds no argument and an empty
// taskType is still sent as one.
TEST_F(ModelsTest, LockAndClearSendTheirVectorsWhateverTheOptionalArguments) {
    create_account_and_zorv();
    const json absent = "absent";
    const struct {
        const char* command;
        const char* backend_command;
        json extra;                     // added to the user, Zorv and password
        std::vector<std::string> tail;  // the arguments after the user and Zorv ids
        std::vector<std::string> secret_names;
    } cases[] = {
        {"set_model_lock", "set-model-lock", {{"locked", false}}, {"false", ""}, {"password"}},
        {"set_model_lock", "set-model-lock", {{"locked", false}, {"modelName", nullptr}}, {"false", ""}, {"password"}},
        {"set_model_lock", "set-model-lock", {{"locked", true}, {"modelName", nullptr}}, {"true", ""}, {"password"}},
        {"set_model_lock",
         "set-model-lock",
         {{"locked", true}, {"modelName", "gpt-4o"}},
         {"true", "gpt-4o"},
         {"password"}},
        {"clear_model_preferences", "clear-model-preferences", json::object(), {}, {}},
        {"clear_model_preferences", "clear-model-preferences", {{"taskType", nullptr}}, {}, {}},
        {"clear_model_preferences", "clear-model-preferences", {{"taskType", ""}}, {""}, {}},
        {"clear_model_preferences", "clear-model-preferences", {{"taskType", "coding"}}, {"coding"}, {}},
        {"reset_model_to_genesis", "reset-model-to-genesis", json::object(), {}, {}},
        {"get_revolver_mode_pool", "get-revolver-mode-pool", json::object(), {}, {}},
        {"get_autonomous_mode_pool", "get-autonomous-mode-pool", json::object(), {}, {}},
        {"set_revolver_mode", "set-revolver-mode", {{"enabled", false}}, {"false"}, {"password"}},
        {"set_autonomous_mode", "set-autonomous-mode", {{"enabled", true}}, {"true"}, {"password"}},
        {"set_autonomous_mode_pool", "set-autonomous-mode-pool", {{"pool", json::array()}}, {"[]"}, {"password"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.extra.dump());
        // The page holds the password and sends it along; the commands without one drop it.
        Reply reply = call(c.command, with(who(), c.extra));
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value.at("success"), true) << reply.text;
        // set-model-lock runs four times in this table, so the newest logged request is the one
        // that belongs to the current case.
        const json request = last_request(c.backend_command);
        // The expected vector is the user id, the Zorv id, then the tail: the fourth case gives
        // alice, the id, true, gpt-4o. Order and type are both compared, so a boolean has to
        // travel as text.
        std::vector<std::string> args = {kUser, zorv_id_};
        args.insert(args.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(request.at("args"), json(args));
        // An empty vector converts to an empty JSON array, so commands without a secret must log
        // [] and not null.
        EXPECT_EQ(request.at("secret_names"), json(c.secret_names));
    }
}

// Values are set with one command and read back with another, so the checks reach what was stored
// and not just the echo in a setter's reply.
TEST_F(ModelsTest, ModesAndPoolsAreStoredAndComeBackInThePreferences) {
    create_account_and_zorv();
    // Entries arrive escaped inside one compact JSON text, in order, duplicates kept.
    const json pool = {"openai:gpt-4o", "a\"b", "c\\d", "ollama:qwen2.5:7b", "openai:gpt-4o"};
    Reply set_pool = call("set_revolver_mode_pool", with(who(), {{"pool", pool}}));
    ASSERT_TRUE(set_pool.ok) << set_pool.error;
    EXPECT_EQ(set_pool.value.at("pool"), pool);
    // Index 2 follows the user and Zorv ids. The whole pool is one argument, so the quote and the
    // backslash inside its entries must be escaped exactly once.
    EXPECT_EQ(last_request("set-revolver-mode-pool").at("args")[2],
              R"(["openai:gpt-4o","a\"b","c\\d","ollama:qwen2.5:7b","openai:gpt-4o"])");
    // Comparing the text instead of the parsed value also fixes the member order. The two switches
    // answer under different names, revolver_mode and enabled.
    EXPECT_EQ(call("set_revolver_mode", with(who(), {{"enabled", true}})).text,
              R"({"success":true,"revolver_mode":true,"error":null})");
    EXPECT_EQ(call("set_autonomous_mode", with(who(), {{"enabled", true}})).text,
              R"({"success":true,"enabled":true,"error":null})");

    Reply preferences = call("get_model_preferences", who());
    ASSERT_TRUE(preferences.ok) << preferences.error;
    EXPECT_EQ(preferences.value.at("revolver_mode"), true);
    EXPECT_EQ(preferences.value.at("autonomous_mode"), true);  // the two switches are separate settings
    EXPECT_EQ(preferences.value.at("revolver_mode_pool"), pool);
    // This pool was never set, and an unset pool reads as an empty list, not null.
    EXPECT_EQ(preferences.value.at("autonomous_mode_pool"), json::array());
    EXPECT_EQ(preferences.value.at("genesis_model"), "llama3.2");

    // The getter needs no password: the rows are outside the sealed values.
    Reply got = call("get_revolver_mode_pool", who(false));
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.value.at("pool"), pool);

    // A setter with the wrong password changes nothing.
    Reply refused = call("set_revolver_mode", with(who(), {{"enabled", false}, {"password", "wrong"}}));
    // The refusal may come as a failed call or as a reply with success false, and both pass.
    // Testing ok first keeps value from being read when the call failed. with() has replaced the
    // right password, since its later keys overwrite earlier ones.
    EXPECT_FALSE(refused.ok && refused.value.at("success") == true) << refused.text;
    EXPECT_EQ(call("get_model_preferences", who()).value.at("revolver_mode"), true);
}

// The steps depend on their order: the lock without a name has to find gpt-4o as the current
// model, and the reset has to find a lock to drop.
TEST_F(ModelsTest, ALockHoldsUntilTheZorvIsResetToItsGenesisModel) {
    create_account_and_zorv();
    EXPECT_EQ(call("set_model_lock", with(who(), {{"locked", true}, {"modelName", "gpt-4o"}})).text,
              R"({"success":true,"locked":true,"locked_to":"gpt-4o","error":null})");
    Reply locked = call("get_model_preferences", who());
    EXPECT_EQ(locked.value.at("model_locked"), true);
    EXPECT_EQ(locked.value.at("current_model"), "gpt-4o");

    // Locking without a name keeps the model in use now.
    EXPECT_EQ(call("set_model_lock", with(who(), {{"locked", true}, {"modelName", nullptr}})).value.at("locked_to"),
              "gpt-4o");
    // The reset is called without a password and undoes the whole lock: model_locked goes back to
    // false, locked_to to null and the current model to the genesis one.
    Reply reset = call("reset_model_to_genesis", who(false));
    EXPECT_EQ(reset.text, R"({"success":true,"genesis_model":"llama3.2","error":null})");
    Reply after = call("get_model_preferences", who());
    EXPECT_EQ(after.value.at("model_locked"), false);
    EXPECT_EQ(after.value.at("locked_to"), nullptr);
    EXPECT_EQ(after.value.at("current_model"), "llama3.2");

    // An unknown Zorv is answered inside a reply, with success false and the reason in error,
    // unlike a malformed id, which fails the call itself.
    Reply unknown = call("set_model_lock", with(who(), {{"zorvId", "zorv_missing"}, {"locked", false}}));
    EXPECT_EQ(unknown.text, R"({"success":false,"locked":false,"locked_to":null,"error":"Zorv not found"})");
}

// Ten commands with three bad id pairs make thirty calls, and the words of the error must not
// depend on the command. No account is created, because the ids are refused before one would be
// needed.
TEST_F(ModelsTest, BadIdentifiersStopACommandBeforeTheBackend) {
    start_backend();
    const std::string long_user(257, 'u');
    const struct {
        json args;
        const char* error;
    } cases[] = {
        // Both bad: only the user id is named.
        {{{"userId", long_user}, {"zorvId", "a/b"}}, "user_id is too long (max 256 characters)"},
        {{{"userId", "alice"}, {"zorvId", "a/b"}}, "zorv_id contains invalid characters (path traversal attempt)"},
        {{{"userId", "alice"}, {"zorvId", ""}}, "zorv_id cannot be empty"},
    };
    for (const auto& c : cases) {
        // The extra members cover what the ten commands require between them, so a call does not
        // fail over a missing argument before its ids are checked.
        json args = with(c.args, {{"password", "pw"}, {"enabled", true}, {"locked", true}, {"pool", json::array()}});
        for (const char* command :
             {"get_model_preferences", "set_model_lock", "clear_model_preferences", "reset_model_to_genesis",
              "set_revolver_mode", "set_autonomous_mode", "set_revolver_mode_pool", "set_autonomous_mode_pool",
              "get_revolver_mode_pool", "get_autonomous_mode_pool"}) {
            Reply reply = call(command, args);
            EXPECT_FALSE(reply.ok) << command;
            EXPECT_EQ(reply.error, c.error) << command;
        }
    }
    // The backend has been started, so an empty log means that the calls were stopped on the way
    // to it.
    EXPECT_TRUE(requests().empty());
}

// The first entry is a text and the second is not, so the check has to look past the first. The
// error names the argument, the command and the value found.
TEST_F(ModelsTest, APoolThatIsNotAListOfTextsIsAnArgumentError) {
    start_backend();
    Reply reply = call("set_revolver_mode_pool",
                       {{"userId", "alice"}, {"zorvId", "z1"}, {"pool", {"a", 7}}, {"password", "pw"}});
    EXPECT_EQ(reply.error,
              "invalid args `pool` for command `set_revolver_mode_pool`: invalid type: integer `7`, expected a string");
    EXPECT_TRUE(requests().empty());
}

// The typed replies, read as the commands read them: defaults for missing
// keys, but null where a boolean or a list belongs is refused.
TEST(ModelReplies, DefaultsAndRefusalsFollowEachRecordsTable) {
    using bridge::reply_as;
    // On success the result holds the record written out again as compact text, with defaults
    // filled in; on failure it holds the prefix followed by the reason.
    const auto prefs = [](const char* text) {
        return reply_as<ModelPreferencesResponse>(json::parse(text),
                                                  "Failed to parse get-model-preferences response: ");
    };
    EXPECT_EQ(prefs(R"({"success":true})").value(),
              R"({"success":true,"preferences":{},"current_model":null,"current_override":null,)"
              R"("genesis_model":null,"model_locked":false,"locked_to":null,"revolver_mode":false,)"
              R"("revolver_mode_pool":[],"autonomous_mode":false,"autonomous_mode_pool":[],"error":null})");
    // The calls run while the table is built, and each row keeps its outcome beside the expected
    // error. A missing revolver_mode gives false, as above, but an explicit null is refused. The
    // array of four is one longer than the three members of RevolverModeResponse, so it fails on
    // length.
    const struct {
        Result<std::string> got;
        const char* error;
    } refused[] = {
        {prefs(R"({"success":true,"revolver_mode":null})"),
         "Failed to parse get-model-preferences response: invalid type: null, expected a boolean"},
        {prefs(R"({"preferences":{"chat":{"reason":"fast"}}})"),
         "Failed to parse get-model-preferences response: missing field `model`"},
        {prefs(R"({"preferences":{"chat":{"model":"m","set_at":-1}}})"),
         "Failed to parse get-model-preferences response: invalid value: integer `-1`, expected u64"},
        {reply_as<ResetModelResponse>(json::parse(R"({"genesis_model":"llama3.2"})"),
                                      "Failed to parse reset-model-to-genesis response: "),
         "Failed to parse reset-model-to-genesis response: missing field `success`"},
        {reply_as<RevolverModePoolResponse>(json::parse(R"({"success":true,"pool":null})"),
                                            "Failed to parse get-revolver-mode-pool response: "),
         "Failed to parse get-revolver-mode-pool response: invalid type: null, expected a sequence"},
        {reply_as<RevolverModeResponse>(json::parse(R"([true,false,null,1])"),
                                        "Failed to parse set-revolver-mode response: "),
         "Failed to parse set-revolver-mode response: invalid length 4, expected fewer elements in array"},
        {reply_as<AutonomousModePoolResponse>(json::parse(R"("ok")"),
                                              "Failed to parse set-autonomous-mode-pool response: "),
         "Failed to parse set-autonomous-mode-pool response: invalid type: string \"ok\", expected struct "
         "AutonomousModePoolResponse"},
    };
    for (const auto& c : refused) {
        ASSERT_FALSE(c.got.ok()) << c.got.value();
        EXPECT_EQ(c.got.error(), c.error);
    }
    // An empty object is enough for ModelLockResponse, where even success has a default, whereas
    // ResetModelResponse above is refused without it.
    EXPECT_EQ(reply_as<ModelLockResponse>(json::object(), "").value(),
              R"({"success":false,"locked":false,"locked_to":null,"error":null})");
    EXPECT_EQ(reply_as<RevolverModeResponse>(json::parse(R"({"success":true})"), "").value(),
              R"({"success":true,"revolver_mode":false,"error":null})");
    EXPECT_EQ(reply_as<RevolverModePoolResponse>(json::parse(R"({"success":true})"), "").value(),
              R"({"success":true,"pool":[],"error":null})");
    // success false with an error is a reply, not a failure.
    EXPECT_EQ(reply_as<ResetModelResponse>(json::parse(R"({"success":false,"error":"no"})"), "").value(),
              R"({"success":false,"genesis_model":null,"error":"no"})");
}

}  // namespace
}  // namespace zorvs::models::test
