// The peer session, peer conversation and hub signer commands against the
// scriptable fake backend: the vectors and secrets it receives, the checks that
// stop a call before it is sent, and what the page gets back from each reply.
#include "../accounts/support.hpp"
#include "../support/scripted_backend.hpp"

#include <gmock/gmock.h>

namespace zorvs::relationships::test {
namespace {

using accounts::test::Reply;
using nlohmann::json;
using ::testing::StartsWith;

// These eight names are the ones install() gives a default reply to. A command that the tests call
// but that is not listed here would have a scripted answer only when a test supplies one itself.
const char* const kBackendCommands[] = {"create-p2p-session",        "get-p2p-sessions",      "start-p2p-conversation",
                                        "continue-p2p-conversation", "send-p2p-user-message", "inject-p2p-block",
                                        "process-p2p-message",       "sign-p2p-hub-message"};

// Each test scripts the replies, starts the backend through install(), sends page commands with
// call() and then looks at the reply, at received(), or at both. install() has to come first,
// because it sets the directory that received() reads from.
class P2PCommands : public accounts::test::BackendTest {
protected:
    // Every command answers from its own list; the last reply repeats.
    void install(json replies = json::object()) {
        // Only commands the test left out are filled in, so a test may script one command and
        // still call the others. The default is a list holding a single plain success.
        for (const char* command : kBackendCommands) {
            if (!replies.contains(command)) replies[command] = json::array({json{{"result", {{"success", true}}}}});
        }
        // The script and its replies are put in place before the backend is started, and the
        // returned directory is kept because received() reads the recorded requests from it.
        backend_dir_ = zorvs::test::install_scripted_backend(root(), replies);
        start_backend();
    }
    // Returns the whole record so far, not just the newest request, so tests compare its size
    // before and after a call to tell what that call sent.
    std::vector<json> received() const { return zorvs::test::scripted_requests(backend_dir_, true); }
    std::filesystem::path backend_dir_;
};

// Each page command's backend command is its name with dashes, and back.
std::string swap_separator(std::string name, char from, char to) {
    // Changes each matching character, so create_p2p_session becomes create-p2p-session. The way
    // back gives the same name only because no command name mixes the two separators.
    for (char& c : name) c = c == from ? to : c;
    return name;
}

// Takes the base by value, so shared argument sets stay untouched. A key present in both gets the
// value from `extra`, which lets a case override a field as well as add one. Both must be objects.
json with(json base, const json& extra) {
    base.update(extra);
    return base;
}

// Vectors are compared element by element and in order, so moving a flag in a command breaks its
// case even when the same values are sent.
TEST_F(P2PCommands, EachCommandSendsItsVectorWithThePasswordOnlyInTheSecrets) {
    install();
    // The argument sets build on each other: `zorv` and `conversation` both start from `user`, so
    // each case inherits the user id and the password.
    const json user = {{"userId", "u1"}, {"password", "pw"}};
    const json zorv = with(user, {{"zorvId", "z1"}});
    // The conversation and session ids hold path-like text on purpose: they are expected to arrive
    // unchanged, unlike user and Zorv ids, which the next test shows being refused. The remote
    // connections text lacks its closing bracket, so it also shows that the list is forwarded
    // without being parsed.
    const json conversation = with(user, {{"conversationId", "c/../1"},
                                          {"sessionId", "../s"},
                                          {"localZorvs", "z1,z2"},
                                          {"remoteConnections", "[{\"commitment\":\"ab\"}"}});
    // The block is a string that happens to hold JSON. The expected vector repeats it character
    // for character, so parsing it and writing it again with other spacing or key order would
    // fail.
    const std::string block = R"({"session_id":"s","content":{"role":"assistant","content":"hi"}})";
    // A braced JSON list becomes an object only when each element is a pair starting with a
    // string, so the flat vectors below are arrays. In the sign cases --conversation-id appears
    // for "c1" but is left out when conversationId is absent or empty, while empty content and
    // timestamp keep their flag and an empty element.
    const struct {
        const char* command;
        json args;
        json vector;
    } cases[] = {
        // Empty values stay elements; a comma-joined list is one element.
        {"create_p2p_session",
         with(zorv, {{"localZorvs", "z1,z2"}, {"remoteCommitments", ""}, {"topic", ""}}),
         {"u1", "z1", "--local-zorv-ids", "z1,z2", "--remote-commitments", "", "--topic", ""}},
        {"get_p2p_sessions", zorv, {"u1", "z1"}},
        {"start_p2p_conversation",
         with(user,
              {{"localZorvs", "z1"}, {"remoteConnections", "[]"}, {"sessionId", "a/.."}, {"initialPrompt", "--hi"}}),
         {"u1", "--local-zorv-ids", "z1", "--remote-connections", "[]", "--session-id", "a/..", "--initial-prompt",
          "--hi"}},
        {"continue_p2p_conversation",
         conversation,
         {"u1", "--conversation-id", "c/../1", "--session-id", "../s", "--local-zorv-ids", "z1,z2",
          "--remote-connections", "[{\"commitment\":\"ab\"}"}},
        {"send_p2p_user_message",
         with(conversation, {{"message", " two\nlines "}}),
         {"u1", "--conversation-id", "c/../1", "--session-id", "../s", "--message", " two\nlines ", "--local-zorv-ids",
          "z1,z2", "--remote-connections", "[{\"commitment\":\"ab\"}"}},
        {"inject_p2p_block",
         with(conversation, {{"blockData", block}, {"fromCommitment", "x/../y"}}),
         {"u1", "--conversation-id", "c/../1", "--session-id", "../s", "--block-data", block, "--from-commitment",
          "x/../y", "--local-zorv-ids", "z1,z2", "--remote-connections", "[{\"commitment\":\"ab\"}"}},
        {"process_p2p_message",
         with(zorv, {{"fromName", "Bo"}, {"fromCommitment", "../c"}, {"message", "hello"}, {"context", ""}}),
         {"u1", "z1", "--from-name", "Bo", "--from-commitment", "../c", "--message", "hello", "--conversation-context",
          ""}},
        {"sign_p2p_hub_message",
         with(zorv, {{"purpose", "block"}, {"sessionId", "s/.."}, {"content", "hi"}, {"timestamp", "1700000000"}}),
         {"u1", "z1", "--purpose", "block", "--session-id", "s/..", "--content", "hi", "--timestamp", "1700000000"}},
        {"sign_p2p_hub_message",
         with(zorv, {{"purpose", "block"},
                     {"sessionId", "s"},
                     {"content", "hi"},
                     {"timestamp", "1700000000"},
                     {"conversationId", "c1"}}),
         {"u1", "z1", "--purpose", "block", "--session-id", "s", "--content", "hi", "--timestamp", "1700000000",
          "--conversation-id", "c1"}},
        {"sign_p2p_hub_message",
         with(zorv,
              {{"purpose", "block"}, {"sessionId", "s"}, {"content", "hi"}, {"timestamp", "1"}, {"conversationId", ""}}),
         {"u1", "z1", "--purpose", "block", "--session-id", "s", "--content", "hi", "--timestamp", "1"}},
        {"sign_p2p_hub_message",
         with(zorv, {{"purpose", "auth"}, {"sessionId", "s"}, {"content", ""}, {"timestamp", ""}}),
         {"u1", "z1", "--purpose", "auth", "--session-id", "s", "--content", "", "--timestamp", ""}},
    };
    // The cases share one running backend, so each is judged by the request it adds to the record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
        const std::size_t before = received().size();
        const Reply reply = call(c.command, c.args);
        ASSERT_TRUE(reply.ok) << reply.error;
        const auto sent = received();
        // Exactly one request per call. This must be an assertion that stops the test, as the
        // lines after it read the last element.
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back()["command"], swap_separator(c.command, '_', '-'));
        EXPECT_EQ(sent.back()["args"], c.vector);
        // The whole object is compared, so a further secret would fail too. Together with the
        // vector check this proves the password travels here and not among the arguments.
        EXPECT_EQ(sent.back()["secrets"], json({{"password", "pw"}}));
    }
}

// Each case is wrong in a chosen way, and some in two, so that the error text also fixes which
// check runs first.
TEST_F(P2PCommands, ChecksStopACallBeforeAnythingIsSent) {
    // The default replies all report success, so a call that slipped past its check would come
    // back ok and fail the case.
    install();
    // The user and Zorv ids are left out here and added per case, since they are what most of
    // these cases vary.
    const json process = {{"fromName", "Bo"},
                          {"fromCommitment", "c"},
                          {"message", "m"},
                          {"context", ""},
                          {"password", "pw"}};
    // The empty timestamp is replaced by a number in one case below, which shows that a number is
    // refused and not turned into text.
    const json sign = {{"purpose", "auth"}, {"sessionId", "s"}, {"content", ""}, {"timestamp", ""}, {"password", "pw"}};
    // The first two cases share a bad Zorv id; only the valid user id in the second lets that
    // error surface. The case with user id "a/b" and no fromCommitment reports the missing key, so
    // reading comes before checking. The inject case also lacks fromCommitment and the password,
    // yet the wrong type of blockData is reported first.
    const struct {
        const char* command;
        json args;
        std::string error;
    } cases[] = {
        // The user id first, the Zorv id only after it passed.
        {"process_p2p_message", with(process, {{"userId", "a/b"}, {"zorvId", "z\t1"}}),
         "user_id contains invalid characters (path traversal attempt)"},
        {"process_p2p_message", with(process, {{"userId", "u1"}, {"zorvId", "z\t1"}}),
         "zorv_id contains invalid control characters"},
        {"process_p2p_message", with(process, {{"userId", "u1"}, {"zorvId", "../z"}}),
         "zorv_id contains invalid characters (path traversal attempt)"},
        // Every key is read before any id is checked.
        {"process_p2p_message",
         {{"userId", "a/b"}, {"zorvId", "z1"}, {"fromName", "Bo"}, {"password", "pw"}},
         "invalid args `fromCommitment` for command `process_p2p_message`: command process_p2p_message missing "
         "required key fromCommitment"},
        {"inject_p2p_block",
         {{"userId", "u1"}, {"conversationId", "c"}, {"sessionId", "s"}, {"blockData", json::object()}},
         "invalid args `blockData` for command `inject_p2p_block`: invalid type: map, expected a string"},
        {"sign_p2p_hub_message", with(sign, {{"userId", "u1"}, {"zorvId", ".."}}),
         "zorv_id contains invalid characters (path traversal attempt)"},
        {"sign_p2p_hub_message", with(sign, {{"userId", "u1"}, {"zorvId", "z1"}, {"timestamp", 1700000000}}),
         "invalid args `timestamp` for command `sign_p2p_hub_message`: invalid type: integer `1700000000`, expected a "
         "string"},
        {"create_p2p_session",
         {{"userId", "u1"}, {"zorvId", "z1"}, {"localZorvs", "z1"}, {"remoteCommitments", ""}, {"topic", ""}},
         "invalid args `password` for command `create_p2p_session`: command create_p2p_session missing required key "
         "password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
        const std::size_t before = received().size();
        const Reply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
        // An unchanged count is what shows the error was raised before sending; the error text
        // alone would not.
        EXPECT_EQ(received().size(), before);
    }
}

// Replies go through typed records here: unknown keys are dropped, absent optional fields are
// written as null, and a missing `success` is an error.
TEST_F(P2PCommands, SessionAndProcessRepliesAreWrittenInFieldOrderAndReadStrictly) {
    // A record may also arrive as an array, read by position: [true, [{}, "s"], null] fills
    // success, sessions and error. The last case gives four values for the five fields of its
    // record and is refused. `usage` takes an object, an array, a number or text alike, whereas
    // `participants` must be a list.
    const struct {
        const char* backend;
        json result;
        std::string page;  // the page's JSON, or the whole error text when `ok` is false
        // Defaults to true so that only the failing cases spell it out.
        bool ok = true;
    } cases[] = {
        {"create-p2p-session",
         {{"success", true},
          {"session_id", "s1"},
          {"participants", {{{"commitment", "ab"}, {"kind", "remote"}, {"zorv_id", nullptr}}, "text", 3}},
          {"extra", 1}},
         R"({"success":true,"session_id":"s1","participants":[{"commitment":"ab","kind":"remote","zorv_id":null},"text",3],"error":null})"},
        // The panel treats this as a failure; the native side only carries it.
        {"create-p2p-session",
         {{"success", true}, {"session_id", nullptr}},
         R"({"success":true,"session_id":null,"participants":null,"error":null})"},
        {"create-p2p-session",
         {{"success", false}, {"error", "Not a connection"}},
         R"({"success":false,"session_id":null,"participants":null,"error":"Not a connection"})"},
        {"create-p2p-session",
         {{"success", true}, {"participants", {{"kind", "local"}}}},
         "Failed to parse create-p2p-session response: ",
         false},
        {"get-p2p-sessions", {{"success", true}}, R"({"success":true,"sessions":null,"error":null})"},
        {"get-p2p-sessions", json::array({true, json::array({json::object(), "s"}), nullptr}),
         R"({"success":true,"sessions":[{},"s"],"error":null})"},
        {"get-p2p-sessions",
         {{"sessions", json::array()}},
         "Failed to parse get-p2p-sessions response: missing field `success`",
         false},
        {"process-p2p-message",
         {{"success", true}},
         R"({"success":true,"response":null,"model_used":null,"usage":null,"error":null})"},
        {"process-p2p-message",
         {{"success", true}, {"response", "hi"}, {"usage", {{"input_tokens", 3}, {"output_tokens", 5}}}},
         R"({"success":true,"response":"hi","model_used":null,"usage":{"input_tokens":3,"output_tokens":5},"error":null})"},
        {"process-p2p-message",
         {{"success", true}, {"usage", json::array({1, "a"})}},
         R"({"success":true,"response":null,"model_used":null,"usage":[1,"a"],"error":null})"},
        {"process-p2p-message",
         {{"success", true}, {"usage", 12}},
         R"({"success":true,"response":null,"model_used":null,"usage":12,"error":null})"},
        {"process-p2p-message",
         {{"success", true}, {"usage", "n/a"}},
         R"({"success":true,"response":null,"model_used":null,"usage":"n/a","error":null})"},
        {"process-p2p-message",
         {{"success", false}, {"error", "Model unavailable"}},
         R"({"success":false,"response":null,"model_used":null,"usage":null,"error":"Model unavailable"})"},
        {"process-p2p-message",
         {{"response", "hi"}},
         "Failed to parse process-p2p-message response: missing field `success`",
         false},
        {"process-p2p-message", json::array({true, "hi", "m", nullptr}),
         "Failed to parse process-p2p-message response: ", false},
    };
    // Replies are grouped by backend command but keep the table's order within each group. The
    // first push_back on a new key turns its null into an array.
    json replies = json::object();
    for (const auto& c : cases) {
        replies[c.backend].push_back({{"result", c.result}});
    }
    install(replies);
    // One argument object holds the keys of all three commands tested here; keys that a command
    // does not use do not make it fail.
    const json args = {{"userId", "u1"},
                       {"zorvId", "z1"},
                       {"password", "pw"},
                       {"localZorvs", "z1"},
                       {"remoteCommitments", "ab"},
                       {"topic", ""},
                       {"fromName", "Bo"},
                       {"fromCommitment", "ab"},
                       {"message", "hi"},
                       {"context", ""}};
    // This loop must walk the table in the same order as the one that built the replies, with one
    // call per case. A skipped or extra call would pair later cases with the wrong reply.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.backend) + " " + c.result.dump());
        const Reply reply = call(swap_separator(c.backend, '-', '_'), args);
        ASSERT_EQ(reply.ok, c.ok) << reply.error << reply.text;
        // Success is compared as raw text, since parsing would hide the field order. An expected
        // error ending in ": " is only a prefix, and the size check then demands that some detail
        // follows it; any other error must match in full.
        if (c.ok) {
            EXPECT_EQ(reply.text, c.page);
        } else if (c.page.ends_with(": ")) {
            EXPECT_THAT(reply.error, StartsWith(c.page));
            EXPECT_GT(reply.error.size(), c.page.size());  // the reader's own words follow
        } else {
            EXPECT_EQ(reply.error, c.page);
        }
    }
}

// These five commands return the backend's result without a typed record, so unknown keys such as
// "more" survive, in contrast to the previous test.
TEST_F(P2PCommands, PassThroughRepliesReachThePageAsTheBackendWroteThem) {
    const json turn = {{"speaker_id", "z1"}, {"speaker_name", "Ada"},   {"message", "Hello"},     {"voice_model", ""},
                       {"turn_number", 1},   {"conversation_id", "c1"}, {"timestamp", 1700000000}};
    // The case with success false still expects an ok reply: a failure reported inside the result
    // is data for the page, not an error of the call.
    const struct {
        const char* command;
        json result;
    } cases[] = {
        {"start_p2p_conversation",
         {{"success", true}, {"conversation_id", "c1"}, {"response", turn}, {"more", {1, 2}}}},
        {"continue_p2p_conversation", {{"success", false}, {"error", "No such conversation"}}},
        {"send_p2p_user_message", {{"success", true}, {"user_message", turn}, {"zorv_response", turn}}},
        {"inject_p2p_block", {{"success", true}, {"duplicate", true}}},
        {"sign_p2p_hub_message",
         {{"success", true},
          {"commitment", "ab"},
          {"public_key", std::string(64, 'c')},
          {"signature", std::string(128, 'd')}}},
        // Not even an object is refused: the caller decides.
        {"inject_p2p_block", "done"},
    };
    // inject_p2p_block appears twice in the table, so its list holds two replies, served in table
    // order: the object first, then the bare string.
    json replies = json::object();
    for (const auto& c : cases) {
        replies[swap_separator(c.command, '_', '-')].push_back({{"result", c.result}});
    }
    install(replies);
    // Holds the keys of all five commands together, with ids that pass the checks, so that each
    // call reaches the backend.
    const json args = {{"userId", "u1"},
                       {"zorvId", "z1"},
                       {"password", "pw"},
                       {"localZorvs", "z1"},
                       {"remoteConnections", "[]"},
                       {"sessionId", "s"},
                       {"initialPrompt", "hi"},
                       {"conversationId", "c1"},
                       {"message", "hi"},
                       {"blockData", "{}"},
                       {"fromCommitment", "ab"},
                       {"purpose", "auth"},
                       {"content", ""},
                       {"timestamp", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.result.dump());
        const Reply reply = call(c.command, args);
        ASSERT_TRUE(reply.ok) << reply.error;
        // Compared as parsed values, so neither key order nor spacing is tested here, only that
        // nothing is added, lost or altered.
        EXPECT_EQ(json::parse(reply.text), c.result);
    }
}

}  // namespace
}  // namespace zorvs::relationships::test
