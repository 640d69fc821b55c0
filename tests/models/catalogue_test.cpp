// The catalogue with a fake local model server, and key tests against a fake
// provider API: the key goes only into the request's header.
#include "support.hpp"

#include "fake_model_server.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <iterator>

namespace zorvs::models::test {
namespace {

using nlohmann::json;

// Four entries, two of them usable: the one without a "name" and the one whose name is a number
// have to be left out. Only the first has a parameter size, so only it gets a description.
constexpr const char* kTags =
    R"({"models":[{"name":"qwen2.5:7b","details":{"parameter_size":"7.6B"}},{"model":"nameless"},)"
    R"({"name":7},{"name":"llama3.2:latest"}]})";

TEST_F(ModelsTest, TheCatalogueListsTheLocalServersModelsBesideTheCloudOnes) {
    // Knows the model list alone; a request for any other path gets a 404.
    FakeModelServer server([](const HttpCall& call) {
        return call.target == "/api/tags" ? json_answer(kTags) : json_answer("{}", 404, "Not Found");
    });
    ::setenv("ZORVS_BACKEND_MODEL_SERVER", server.url().c_str(), 1);
    // Started after the variable is set, so that the backend finds the fake server's address.
    start_backend();
    Reply reply = call("get_available_models");
    ASSERT_TRUE(reply.ok) << reply.error;
    const json& models = reply.value.at("models");
    // The server's order is kept and the bad entries vanish without failing the list. "7.6B"
    // becomes the description's text, and a model without details has null there.
    EXPECT_EQ(models.at("ollama"),
              json::parse(
                  R"([{"value":"qwen2.5:7b","label":"qwen2.5:7b","description":"7.6B parameters, on this computer"},)"
                  R"({"value":"llama3.2:latest","label":"llama3.2:latest","description":null}])"));
    // The local default is the first usable model of the server's list.
    EXPECT_EQ(reply.value.at("defaults").at("ollama"), "qwen2.5:7b");
    EXPECT_EQ(models.at("anthropic")[1].at("value"), "claude-opus-4-6-20260204");
    std::vector<std::string> providers;
    for (const auto& provider : reply.value.at("providers")) providers.push_back(provider.at("value"));
    // The order is compared too: the cloud providers first, the local server last.
    EXPECT_EQ(providers, (std::vector<std::string>{"openai", "anthropic", "google", "deepseek", "perplexity", "venice",
                                                   "nanogpt", "ollama"}));
    // Every listed provider has its models and a default, except a local server without models.
    for (const auto& provider : providers) {
        EXPECT_FALSE(models.at(provider).empty()) << provider;
        EXPECT_TRUE(reply.value.at("defaults").contains(provider)) << provider;
    }
    ::unsetenv("ZORVS_BACKEND_MODEL_SERVER");
}

TEST_F(ModelsTest, WithoutALocalServerTheCatalogueStillAnswers) {
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(FakeModelServer::closed_port());
    ::setenv("ZORVS_BACKEND_MODEL_SERVER", nowhere.c_str(), 1);
    start_backend();
    Reply reply = call("get_available_models");
    ASSERT_TRUE(reply.ok) << reply.error;
    // The entry stays as an empty array, so a reader can look it up without checking for it. The
    // default is absent instead, as there is no model for it to name.
    EXPECT_EQ(reply.value.at("models").at("ollama"), json::array());
    EXPECT_FALSE(reply.value.at("defaults").contains("ollama"));
    EXPECT_EQ(reply.value.at("defaults").at("openai"), "gpt-5.4-mini");
    ::unsetenv("ZORVS_BACKEND_MODEL_SERVER");
}

// Points OpenAI, Anthropic and Pinata at fake servers on this machine and DeepSeek at a port where
// nothing answers, then starts the backend with one account. The fakes judge a key solely by the
// request's headers, so an accepted key proves it was sent the way that provider expects.
class KeyTest : public ModelsTest {
protected:
    // Static, so the server lambdas below can use it without capturing the fixture.
    static constexpr const char* kGoodKey = "sk-test-good-0123456789";

    void SetUp() override {
        ModelsTest::SetUp();
        ::setenv("ZORVS_BACKEND_PROVIDER_URL_OPENAI", provider_.url().c_str(), 1);
        ::setenv("ZORVS_BACKEND_PROVIDER_URL_ANTHROPIC", provider_.url().c_str(), 1);
        const std::string nowhere = "http://127.0.0.1:" + std::to_string(FakeModelServer::closed_port());
        ::setenv("ZORVS_BACKEND_PROVIDER_URL_DEEPSEEK", nowhere.c_str(), 1);
        ::setenv("ZORVS_BACKEND_PINATA_API", pinata_.url().c_str(), 1);
        // Comes after the four variables, so the backend starts with the replaced addresses.
        start_backend();
        create_account(kUser, kPassword);
    }
    void TearDown() override {
        // Must name every variable SetUp sets: one left out would carry over into later tests of
        // the same process.
        for (const char* name : {"ZORVS_BACKEND_PROVIDER_URL_OPENAI", "ZORVS_BACKEND_PROVIDER_URL_ANTHROPIC",
                                 "ZORVS_BACKEND_PROVIDER_URL_DEEPSEEK", "ZORVS_BACKEND_PINATA_API"})
            ::unsetenv(name);
        ModelsTest::TearDown();
    }
    // Without the password the member is missing from the arguments altogether, not null or empty.
    Reply validate(const std::string& provider, const std::string& key, bool with_password) {
        json args = {{"userId", kUser}, {"provider", provider}, {"apiKey", key}};
        if (with_password) args["password"] = kPassword;
        return call("validate_api_key", args);
    }

    // OpenAI's and Anthropic's model lists, each with its own way of naming the key.
    FakeModelServer provider_{[](const HttpCall& call) {
        const bool bearer = call.head.find(std::string("Authorization: Bearer ") + kGoodKey) != std::string::npos;
        // The version header is required along with the key; a request without it falls through to
        // the 401 below.
        const bool anthropic = call.head.find(std::string("x-api-key: ") + kGoodKey) != std::string::npos &&
                               call.head.find("anthropic-version:") != std::string::npos;
        if (call.target == "/v1/models" && (bearer || anthropic)) return json_answer(R"({"data":[{"id":"gpt-4o"}]})");
        // A third outcome beside accepted and refused: the provider answers but says nothing about
        // the key.
        if (call.target == "/v1/models" && call.head.find("Bearer sk-busy") != std::string::npos)
            return json_answer(R"({"error":{"message":"Rate limit reached"}})", 429, "Too Many Requests");
        return json_answer(R"({"error":{"message":"Incorrect API key provided"}})", 401, "Unauthorized");
    }};
    // Pinata's authentication check: a good JWT is congratulated, any other refused.
    FakeModelServer pinata_{[](const HttpCall& call) {
        const bool good = call.head.find(std::string("Authorization: Bearer ") + kGoodKey) != std::string::npos;
        if (call.target == "/data/testAuthentication" && good)
            return json_answer(R"({"message":"Congratulations! You are communicating with the Pinata API!"})");
        // The readable text sits in error.details here, whereas the model list servers put it in
        // error.message. The backend has to find it in both shapes.
        return json_answer(R"({"error":{"reason":"INVALID_CREDENTIALS","details":"Invalid API key provided"}})", 401,
                           "Unauthorized");
    }};
};

TEST_F(KeyTest, AKeyIsTestedAgainstTheProvidersModelList) {
    // checked: whether the provider judged the key; a key it did not judge is never "invalid".
    enum Checked { yes, no, none };
    // A null message means that only the beginning of the text is compared, as for the unreachable
    // provider.
    const struct {
        const char* provider;
        const char* key;
        bool valid;
        Checked checked;
        const char* message;
    } cases[] = {
        {"openai", kGoodKey, true, yes, "OpenAI accepted the API key"},
        {"anthropic", kGoodKey, true, yes, "Anthropic accepted the API key"},
        {"openai", "sk-wrong", false, yes, "OpenAI rejected the API key: Incorrect API key provided"},
        {"pinata_jwt", kGoodKey, true, yes, "Pinata accepted the API key"},
        {"pinata_jwt", "eyJ-wrong", false, yes, "Pinata rejected the API key: Invalid API key provided"},
        {"openai", "sk-busy", false, no,
         "Could not check the key: OpenAI answered with status 429. Try again later. (Rate limit reached)"},
        {"deepseek", kGoodKey, false, no, nullptr},  // unreachable: never "valid", never "rejected"
        {"elevenlabs", kGoodKey, false, no, "Key validation is not available for elevenlabs"},
        {"openai", "   ", false, none, "API key must not be empty"},
    };
    for (const auto& c : cases) {
        Reply reply = validate(c.provider, c.key, false);
        // The call itself succeeds even for a wrong or blank key; the verdict is in "valid", not
        // in an error.
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value.at("valid"), c.valid) << c.provider << " " << c.key;
        if (c.message) EXPECT_EQ(reply.value.at("message"), c.message);
        else
            EXPECT_THAT(reply.value.at("message").get<std::string>(),
                        ::testing::StartsWith("Could not check the key: DeepSeek could not be reached. "));
        const json& details = reply.value.at("details");
        // The blank key has no details at all, which is different from details saying checked is
        // false.
        if (c.checked == none) EXPECT_TRUE(details.is_null()) << c.provider;
        else EXPECT_EQ(details.at("checked"), c.checked == yes) << c.provider << " " << c.key;
    }
    // The key travels in the secrets only.
    for (const auto& request : requests_of("validate-api-key")) {
        // validate() passes a user, a provider and a key. Two arguments and one secret name
        // account for all three, and the search through the whole request then confirms that the
        // key's value is nowhere in it.
        EXPECT_EQ(request.at("args").size(), 2u);
        EXPECT_EQ(request.at("secret_names"), json::array({"api_key"}));
        EXPECT_EQ(request.dump().find(kGoodKey), std::string::npos);
    }
}

// Follows one stored key through saving, testing, deletion and a search of the disk. The steps
// build on each other, so their order matters.
TEST_F(KeyTest, TheSavedKeyIsTestedWithThePasswordAndCanBeDeleted) {
    Reply saved = call("save_api_key",
                       {{"userId", kUser}, {"provider", "openai"}, {"apiKey", kGoodKey}, {"password", kPassword}});
    ASSERT_TRUE(saved.ok) << saved.error;
    // "__SAVED__" in place of a key asks for the stored one. The fake provider accepts nothing but
    // kGoodKey, so a valid answer shows that the stored key was recovered unchanged.
    Reply tested = validate("openai", "__SAVED__", true);
    ASSERT_TRUE(tested.ok) << tested.error;
    EXPECT_EQ(tested.value.at("valid"), true) << tested.text;
    EXPECT_EQ(last_request("validate-api-key").at("secret_names"), json::array({"api_key", "password"}));
    EXPECT_EQ(validate("openai", "__SAVED__", false).value.at("valid"), false);  // without the password it stays shut
    // Saved keys are kept per provider: the one for openai does not serve anthropic.
    EXPECT_EQ(validate("anthropic", "__SAVED__", true).value.at("message"), "No saved API key for anthropic");

    Reply deleted = call("delete_api_key", {{"userId", kUser}, {"provider", "openai"}, {"password", kPassword}});
    EXPECT_EQ(deleted.text, R"({"success":true,"error":null})");
    EXPECT_EQ(call("get_configured_api_keys", {{"userId", kUser}, {"password", kPassword}}).value.at("providers"),
              json::array());
    // The password is right this time, so the refusal comes from the key being gone.
    EXPECT_EQ(validate("openai", "__SAVED__", true).value.at("valid"), false);

    // Nothing of the key reached the database file in the clear.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_root())) {
        // Walks every regular file under the data root, not just the database, and does so after
        // the deletion, so remains of the deleted key would be found as well.
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The additional parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(kGoodKey), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace zorvs::models::test
