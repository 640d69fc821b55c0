// The reply records of the chat commands, read from replies a scripted fake
// backend gives: what the page receives, and the parse failures' texts.
#include "../accounts/support.hpp"
#include "../support/scripted_backend.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace zorvs::chat::test {
namespace {

using accounts::test::Reply;
using nlohmann::json;
namespace fs = std::filesystem;

// Each test scripts the backend's replies and then calls the commands as the page would. The
// script maps a backend command's name to a list, whose entries are used up one per call, in
// order.
class ChatRecordTest : public accounts::test::BackendTest {
protected:
    void start_fake(const json& replies) {
        // The script has to be in place before the backend starts, so tests call this before
        // sending anything.
        zorvs::test::install_scripted_backend(root(), replies);
        start_backend();
    }
    Reply send(const char* command) {
        // Sends follow each other closely. Without this reset the limiter could refuse one before
        // it reached the backend, and its scripted reply would be left for the next call.
        bridge::reset_rate_limiter_for_testing();
        return call(command, {{"userId", "alice"}, {"zorvId", "z1"}, {"message", "hi"}, {"password", "pw"}});
    }
};

TEST_F(ChatRecordTest, ChatResponsesAreWrittenWithEveryFieldInOrderAndBadRepliesNameTheirProblem) {
    // A reply may also be an array, read by position in the order of the page's fields; the
    // nullptr in tenth place is the absent error.
    const json twelve = json::array({true, "z1", "Ada", "hi", "hello", 17, -3, "m", "ollama", nullptr, true, 2});
    const struct {
        // A result may omit everything but success, and an unknown field such as usage is ignored.
        // A false success is still a readable reply. The bad ones lack success, give 1.5 or "7"
        // where a whole number is read, or end the array after two values.
        json result;
        std::string expected;  // the page's JSON, or the start of the error text
        bool ok;
    } cases[] = {
        {{{"success", true}, {"response", "hi"}},
         R"({"success":true,"zorv_id":null,"zorv_name":null,"message":null,"response":"hi","timestamp":null,)"
         R"("block_number":null,"current_model":null,"current_provider":null,"error":null,"streaming":null,)"
         R"("total_chunks":null})",
         true},
        {{{"success", false}, {"error", "model failed"}, {"usage", {{"input_tokens", 3}}}},
         R"({"success":false,"zorv_id":null,"zorv_name":null,"message":null,"response":null,"timestamp":null,)"
         R"("block_number":null,"current_model":null,"current_provider":null,"error":"model failed","streaming":null,)"
         R"("total_chunks":null})",
         true},
        {twelve,
         R"({"success":true,"zorv_id":"z1","zorv_name":"Ada","message":"hi","response":"hello","timestamp":17,)"
         R"("block_number":-3,"current_model":"m","current_provider":"ollama","error":null,"streaming":true,)"
         R"("total_chunks":2})",
         true},
        {{{"response", "hi"}}, "Failed to parse {command} response: ", false},
        {{{"success", true}, {"timestamp", 1.5}}, "Failed to parse {command} response: ", false},
        {{{"success", true}, {"block_number", "7"}}, "Failed to parse {command} response: ", false},
        {json::array({true, "z1"}), "Failed to parse {command} response: ", false},
    };
    json replies = json::object();
    for (const char* backend : {"send-message", "send-message-streaming"}) {
        json list = json::array();
        // Both commands get the same replies in table order, so the loops below must send once per
        // case in that order, bad replies included.
        for (const auto& c : cases) list.push_back({{"result", c.result}});
        replies[backend] = list;
    }
    start_fake(replies);
    for (const auto& [command, backend] :
         {std::pair{"send_message", "send-message"}, std::pair{"send_message_streaming", "send-message-streaming"}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.result.dump());
            Reply reply = send(command);
            ASSERT_EQ(reply.ok, c.ok) << reply.error;
            if (c.ok) {
                EXPECT_EQ(reply.text, c.expected);
            } else {
                std::string prefix = c.expected;
                // The placeholder {command} is nine characters long and gives way to the backend's
                // hyphenated name, so send_message expects "Failed to parse send-message response:
                // ".
                prefix.replace(prefix.find("{command}"), 9, backend);
                EXPECT_THAT(reply.error, ::testing::StartsWith(prefix));
                EXPECT_GT(reply.error.size(), prefix.size());  // the reader's own words follow
            }
        }
    }
}

TEST_F(ChatRecordTest, AnImageReplyIsItsFourFieldsAndTheFileIsGoneEvenWhenTheBackendFails) {
    // Three replies for three calls: a good one with an extra field that is dropped, an error, and
    // a result without success that cannot be read.
    start_fake(
        {{"analyze-image", json::array({json{{"result", {{"success", true}, {"description", "A cat."}, {"extra", 1}}}},
                                        json{{"error", "model is down"}}, json{{"result", {{"description", "x"}}}}})}});
    const json args = {{"userId", "alice"},
                       {"zorvId", "z1"},
                       {"imageBase64", "AAAA"},
                       {"userMessage", "?"},
                       {"password", "pw"}};
    Reply first = call("analyze_image", args);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.text, R"({"success":true,"zorv_id":null,"description":"A cat.","error":null})");
    bridge::reset_rate_limiter_for_testing();
    Reply failed = call("analyze_image", args);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "model is down");
    bridge::reset_rate_limiter_for_testing();
    // With the clock stopped, no time passes between the third call and the fourth, so the fourth
    // falls inside the waiting window however slowly the test runs.
    bridge::stop_rate_limiter_clock_for_testing();
    Reply unreadable = call("analyze_image", args);
    EXPECT_THAT(unreadable.error, ::testing::StartsWith("Failed to parse analyze-image response: "));

    // Every temporary file is gone; none was left for any of the three.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
        const std::string name = entry.path().filename().string();
        // The process id limits the check to this process's files, so another run at the same time
        // cannot fail it.
        EXPECT_FALSE(name.rfind("zorvs_image_" + std::to_string(::getpid()) + "_", 0) == 0) << name;
    }
    // An immediate second image inside the window is refused before any file is made.
    Reply limited = call("analyze_image", args);
    EXPECT_THAT(limited.error, ::testing::StartsWith("Please wait "));
}

}  // namespace
}  // namespace zorvs::chat::test
