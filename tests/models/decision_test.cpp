// The decision settings: a change names only its keys; anything the backend
// does not know, or of the wrong type, refuses the whole change.
#include "support.hpp"

namespace zorvs::models::test {
namespace {

using nlohmann::json;

// Drives the get and update commands for the decision settings through a started backend and an
// account made in SetUp. A test reads the settings, sends a change as JSON text and reads the
// settings again, so a stored or refused change shows in what the backend reports and not just in
// the reply. The update helper returns the reply whole, for tests that look at the error, while
// config expects success and hands back just the settings object.
class DecisionTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        start_backend();
        create_account(kUser, kPassword);
    }
    Reply update(const std::string& config_json) {
        return call("update_decision_config", {{"userId", kUser}, {"configJson", config_json}});
    }
    json config() {
        Reply reply = call("get_decision_config", {{"userId", kUser}});
        EXPECT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value.at("success"), true);
        return reply.value.at("config");
    }
};

TEST_F(DecisionTest, AChangeIsStoredAndTheOtherKeysKeepTheirValues) {
    const json defaults = config();
    EXPECT_EQ(defaults.at("trust_threshold"), 70);
    EXPECT_EQ(defaults.at("auto_thresholds"), false);
    EXPECT_EQ(defaults.size(), 14u);

    ASSERT_TRUE(update(R"({"trust_threshold":72})").ok);
    // Numbers out of range do not refuse the change: 150 is accepted and read back as 100, and -5
    // as 0.
    ASSERT_TRUE(update(R"({"auto_thresholds":true,"max_betrayal":150,"max_distrust":-5})").ok);
    // Altering four keys of the defaults makes the final comparison cover the other ten as well.
    // The 72 must also survive the second change, which does not name it.
    json expected = defaults;
    expected["trust_threshold"] = 72;
    expected["auto_thresholds"] = true;
    expected["max_betrayal"] = 100;  // brought onto the 0-100 scale
    expected["max_distrust"] = 0;
    EXPECT_EQ(config(), expected);
    // No password is involved: the command sends none.
    EXPECT_EQ(last_request("update-decision-config").at("secret_names"), json::array());
}

TEST_F(DecisionTest, UnknownKeysAndWrongTypesRefuseTheWholeChange) {
    const json before = config();
    // The first and fifth rows pair a good key with a bad one, so storing keys one by one could
    // leave 72 or 5 behind. The last three, an array, an unclosed object and an empty text, share
    // one message.
    const struct {
        const char* config_json;
        const char* error;
    } cases[] = {
        {R"({"trust_threshold":72,"bravery":3})", "Invalid decision config: unknown key `bravery`"},
        {R"({"trust_threshold":"72"})", "Invalid decision config: `trust_threshold` must be a whole number"},
        {R"({"trust_threshold":72.5})", "Invalid decision config: `trust_threshold` must be a whole number"},
        {R"({"trust_threshold":true})", "Invalid decision config: `trust_threshold` must be a whole number"},
        {R"({"max_betrayal":5,"enable_metric_tools":1})",
         "Invalid decision config: `enable_metric_tools` must be true or false"},
        {R"({"auto_thresholds":null})", "Invalid decision config: `auto_thresholds` must be true or false"},
        {R"([{"trust_threshold":72}])", "Invalid decision config: expected a JSON object"},
        {R"({"trust_threshold":72)", "Invalid decision config: expected a JSON object"},
        {"", "Invalid decision config: expected a JSON object"},
    };
    for (const auto& c : cases) {
        Reply reply = update(c.config_json);
        EXPECT_FALSE(reply.ok) << c.config_json << " " << reply.text;
        EXPECT_EQ(reply.error, c.error) << c.config_json;
    }
    // Read once after the nine refusals, so a trace left by one of them fails here.
    EXPECT_EQ(config(), before);
}

TEST_F(DecisionTest, ABadUserIdIsRefusedBeforeTheBackend) {
    const std::size_t before = requests().size();
    EXPECT_EQ(call("get_decision_config", {{"userId", "../x"}}).error,
              "user_id contains invalid characters (path traversal attempt)");
    EXPECT_EQ(call("update_decision_config", {{"userId", ""}, {"configJson", "{}"}}).error, "user_id cannot be empty");
    EXPECT_EQ(requests().size(), before);
}

}  // namespace
}  // namespace zorvs::models::test
