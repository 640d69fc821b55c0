// A conversation among several Zorvs: the native commands' argument vectors
// against the scripted fake backend, and the conversation engine through the
// real bridge and the real stand-in with a fake model server on 127.0.0.1.
#include "../accounts/support.hpp"
#include "../support/model_backed_test.hpp"
#include "../support/scripted_backend.hpp"

#include "chat/group.hpp"
#include "memory/chain_store.hpp"
#include "storage/session.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace zorvs::chat::test {
namespace {

using accounts::test::Reply;
using nlohmann::json;
using zorvs::test::ChatScript;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pw-alice-1";

// current is the index of the one who just spoke. Without an addressed name the turn passes to the
// next index, so after 2 of three people comes (2 + 1) % 3 = 0. An index equal to the count means
// nobody has spoken yet and gives 0, where the plain formula would give (3 + 1) % 3 = 1.
TEST(GroupSpeakerChoice, AnAddressedParticipantSpeaksNextElseTheNextInOrder) {
    const std::vector<backend::chat::GroupSpeaker> people = {{"z1", "Ada"}, {"z2", "Bea"}, {"z3", "Cy"}};
    const struct {
        std::size_t current;
        const char* message;
        std::size_t next;
    } cases[] = {
        {0, "Nothing to add.", 1},
        {2, "Nothing to add.", 0},        // wraps round
        {0, "What do you say, cy?", 2},   // any case
        {1, "I am Bea and I agree.", 2},  // naming oneself addresses no one
        {0, "Beatrice would know.", 1},   // a longer word is not the name
        {1, "Ada: yes.", 0},
        {3, "Hello all.", 0},  // before anyone spoke: the first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(backend::chat::choose_next_speaker(people, c.current, c.message), c.next);
    }
}

// Adds nothing to the base fixture and only gives these tests a suite name of their own.
class GroupVectorTest : public accounts::test::BackendTest {};

// Each row pairs the arguments of a native command with the exact positional strings the backend
// must receive. A missing or null skipTools becomes "false", participant ids are added only when
// given, and lock-in passes them behind a flag. Spaces around a message stay as typed. The
// password appears in no vector, because it travels among the secrets.
TEST_F(GroupVectorTest, EachCommandSendsItsVectorInOrderWithThePasswordOnlyAsASecret) {
    const struct {
        const char* command;
        json args;
        const char* backend;
        std::vector<std::string> vector;
    } cases[] = {
        {"start_multi_zorv_conversation",
         {{"userId", "alice"},
          {"zorvIdsStr", "z1,z2"},
          {"initialPrompt", " hi "},
          {"password", "pw"},
          {"conversationMode", "discussion"}},
         "start-multi-zorv-conversation",
         {"alice", "z1,z2", " hi ", "discussion"}},
        {"continue_multi_zorv_conversation",
         {{"userId", "alice"}, {"conversationId", "c1"}, {"password", "pw"}},
         "continue-multi-zorv-conversation",
         {"alice", "c1", "false"}},
        {"continue_multi_zorv_conversation",
         {{"userId", "alice"}, {"conversationId", "c1"}, {"password", "pw"}, {"skipTools", nullptr}},
         "continue-multi-zorv-conversation",
         {"alice", "c1", "false"}},
        {"continue_multi_zorv_conversation",
         {{"userId", "alice"},
          {"conversationId", "c1"},
          {"password", "pw"},
          {"skipTools", true},
          {"participantIds", R"(["z1","z2"])"}},
         "continue-multi-zorv-conversation",
         {"alice", "c1", "true", R"(["z1","z2"])"}},
        {"inject_multi_zorv_user_message",
         {{"userId", "alice"}, {"conversationId", "c1"}, {"message", "  hello "}, {"password", "pw"}},
         "inject-multi-zorv-user-message",
         {"alice", "c1", "  hello "}},
        {"lock_in_multi_zorv_response",
         {{"userId", "alice"}, {"conversationId", "c1"}, {"timestamp", -5}, {"password", "pw"}},
         "lock-in-multi-zorv-response",
         {"alice", "c1", "-5"}},
        {"lock_in_multi_zorv_response",
         {{"userId", "alice"},
          {"conversationId", "c1"},
          {"timestamp", 1700000000},
          {"password", "pw"},
          {"participantIds", R"(["z1"])"}},
         "lock-in-multi-zorv-response",
         {"alice", "c1", "1700000000", "--participant-ids", R"(["z1"])"}},
        {"end_multi_zorv_conversation",
         {{"userId", "alice"}, {"conversationId", "c1"}, {"anchor", false}, {"password", "pw"}},
         "end-multi-zorv-conversation",
         {"alice", "c1", "false"}},
        {"get_next_speaker",
         {{"userId", "alice"}, {"conversationId", "c1"}, {"password", "pw"}},
         "get-next-speaker",
         {"alice", "c1"}},
        {"run_background_turns",
         {{"userId", "alice"}, {"conversationId", "c1"}, {"excludeZorvIds", "z2, z3"}, {"password", "pw"}},
         "run-background-turns",
         {"alice", "c1", "z2, z3"}},
    };
    // Collects one reply per row under its backend command. A command used by several rows gets a
    // list of that length: three for continue, two for lock-in.
    json replies = json::object();
    for (const auto& c : cases) {
        // The reply comes back as it is, null included.
        const json result = std::string(c.backend) == "continue-multi-zorv-conversation"
                                ? json(nullptr)
                                : json{{"echo", c.backend}, {"list", json::array({1, 2})}};
        replies[c.backend].push_back({{"result", result}});
    }
    // The scripted backend has to be in place before start_backend, so that it is the one that
    // gets started.
    const auto backend_dir = zorvs::test::install_scripted_backend(root(), replies);
    start_backend();

    // Counts the requests expected so far. Comparing it after each call shows that a command sends
    // exactly one request, neither none nor a repeated one.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
        Reply reply = call(c.command, c.args);
        ASSERT_TRUE(reply.ok) << reply.error;
        // The text is compared here because a null reply must reach the caller as null, not as an
        // error or an empty object.
        if (std::string(c.backend) == "continue-multi-zorv-conversation") EXPECT_EQ(reply.text, "null");
        else EXPECT_EQ(reply.value["echo"], c.backend);
        const auto requests = zorvs::test::scripted_requests(backend_dir);
        ASSERT_EQ(requests.size(), ++sent);
        EXPECT_EQ(requests.back()["command"], c.backend);
        EXPECT_EQ(requests.back()["args"], json(c.vector));
    }
    // Every request line carried the password as its one secret.
    std::ifstream log(backend_dir / "stdin.log");
    std::size_t with_secret = 0;
    for (std::string line; std::getline(log, line);) {
        // Each log line is JSON whose "line" entry holds the request as a string, so two parses
        // are needed to reach it. Lines without a command are passed over.
        const json request = json::parse(json::parse(line).at("line").get<std::string>());
        if (!request.contains("command")) continue;
        json secrets = request.value("secrets", json());
        secrets.erase("request_key");  // the call's own key and its wait ride there too
        secrets.erase("deadline_ms");
        EXPECT_EQ(secrets, json({{"password", "pw"}})) << request.dump();
        ++with_secret;
    }
    // Equal counts show that the loop above looked at every request sent, so none went unchecked
    // for its secrets.
    EXPECT_EQ(with_secret, sent);
}

// Each row breaks a single rule: an empty or path-like id, a wrong type, or a missing argument.
// Participant ids must come as JSON text and not as an array, and skipTools as a boolean and not
// as the word "true". The timestamp 9223372036854775808.0 is 2^63, one more than a signed 64-bit
// integer can hold.
TEST_F(GroupVectorTest, BadArgumentsAndABadUserIdSendNothing) {
    const auto backend_dir = zorvs::test::install_scripted_backend(root(), json::object());
    start_backend();
    const struct {
        const char* command;
        json args;
    } cases[] = {
        {"start_multi_zorv_conversation",
         {{"userId", ""},
          {"zorvIdsStr", "z1,z2"},
          {"initialPrompt", "hi"},
          {"password", "pw"},
          {"conversationMode", "discussion"}}},
        {"start_multi_zorv_conversation",
         {{"userId", "../alice"},
          {"zorvIdsStr", "z1,z2"},
          {"initialPrompt", "hi"},
          {"password", "pw"},
          {"conversationMode", "discussion"}}},
        {"continue_multi_zorv_conversation",
         {{"userId", "alice"}, {"conversationId", "c1"}, {"password", "pw"}, {"participantIds", json::array({"z1"})}}},
        {"continue_multi_zorv_conversation",
         {{"userId", "alice"}, {"conversationId", "c1"}, {"password", "pw"}, {"skipTools", "true"}}},
        {"lock_in_multi_zorv_response",
         {{"userId", "alice"}, {"conversationId", "c1"}, {"timestamp", 1.5}, {"password", "pw"}}},
        {"lock_in_multi_zorv_response",
         {{"userId", "alice"}, {"conversationId", "c1"}, {"timestamp", 9223372036854775808.0}, {"password", "pw"}}},
        {"end_multi_zorv_conversation", {{"userId", "alice"}, {"conversationId", "c1"}, {"password", "pw"}}},
        {"get_next_speaker", {{"userId", "alice"}, {"conversationId", "c1"}}},
        // Ids name rows and sessions: refused before anything is sent.
        // A difference on purpose: identifier checks where ids were forwarded unchecked.
        {"inject_multi_zorv_user_message",
         {{"userId", ""}, {"conversationId", "c1"}, {"message", "hi"}, {"password", "pw"}}},
        {"inject_multi_zorv_user_message",
         {{"userId", "alice"}, {"conversationId", "../c"}, {"message", "hi"}, {"password", "pw"}}},
        {"continue_multi_zorv_conversation", {{"userId", "alice"}, {"conversationId", "c/1"}, {"password", "pw"}}},
        {"end_multi_zorv_conversation",
         {{"userId", "a\\b"}, {"conversationId", "c1"}, {"anchor", true}, {"password", "pw"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
        Reply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_FALSE(reply.error.empty());
    }
    // Looked at once after all rows, since a single request sent by any of them would leave an
    // entry here.
    EXPECT_TRUE(zorvs::test::scripted_requests(backend_dir).empty());
}

// Runs group conversations against a fake model server that records its calls. create_pair has to
// come first, because start and next_turn take the participants from ids_. Each test then reads
// results from three sides: the command's reply, the recorded model calls, and the stored blocks.
class GroupChatTest : public zorvs::test::ChatServerTest {
protected:
    // Two Zorvs, Ada then Bea, each with a prompt and a model of its own.
    void create_pair() {
        start_backend();
        create_account(kUser, kPassword);
        for (const char* name : {"Ada", "Bea"}) {
            json args = zorv_arguments(kUser, kPassword);
            args["name"] = name;
            // Different models and prompts make it visible in a recorded model call which of the
            // two was speaking.
            args["aiModel"] = std::string(name) == "Ada" ? "llama3.2" : "qwen2.5";
            args["genesisPrompt"] = std::string("The genesis of ") + name + ".";
            Reply created = call("create_zorv", args);
            ASSERT_TRUE(created.ok) << created.error;
            ids_.push_back(created.value.at("zorv_id").get<std::string>());
            // Both are created in quick succession, so the limiter is cleared after each one to
            // keep it from refusing a later request.
            bridge::reset_rate_limiter_for_testing();
        }
    }

    // Ada's id goes first in the list, and the tests rely on her taking the first turn. The reply
    // already contains that turn.
    Reply start() {
        return call("start_multi_zorv_conversation", {{"userId", kUser},
                                                      {"zorvIdsStr", ids_[0] + "," + ids_[1]},
                                                      {"initialPrompt", "Shall we talk about teapots?"},
                                                      {"password", kPassword},
                                                      {"conversationMode", "discussion"}});
    }
    // The ids are sent as JSON text inside a string, the form this command accepts.
    Reply next_turn(const std::string& conversation) {
        return call("continue_multi_zorv_conversation", {{"userId", kUser},
                                                         {"conversationId", conversation},
                                                         {"password", kPassword},
                                                         {"skipTools", false},
                                                         {"participantIds", json(ids_).dump()}});
    }

    // Opens the account's storage directly instead of asking through a command, so the tests see
    // what was really stored. It returns a value and so cannot use ASSERT; a failed unlock or
    // listing is reported and gives an empty object.
    json blocks(const std::string& zorv_id) const {
        backend::SecretString password(kPassword);
        auto session = backend::unlock_account(backend_settings(), kUser, &password);
        EXPECT_TRUE(session.ok()) << session.error();
        if (!session) return json::object();
        auto listed = backend::list_blocks(backend::BlockReader{session.value(), true}, zorv_id, 50, 0);
        EXPECT_TRUE(listed.ok()) << listed.error();
        return listed ? listed.value() : json::object();
    }

    // Filled by create_pair in order of creation: index 0 is Ada and index 1 is Bea. The tests use
    // these positions to say who should speak.
    std::vector<std::string> ids_;
};

// Follows one conversation through four turns and its end. After each turn it checks who spoke and
// who comes next, then what each model was shown, what each session stored, and finally that
// ending with an anchor empties both sessions into permanent blocks.
TEST_F(GroupChatTest, TurnsAlternateEachInTheSpeakersOwnVoiceAndEndWithAnchorCommitsBoth) {
    create_pair();
    Reply started = start();
    ASSERT_TRUE(started.ok) << started.error;
    const std::string conversation = started.value["conversation_id"].get<std::string>();
    EXPECT_FALSE(conversation.empty());
    // Starting a conversation also produces turn 1, so the loop below begins with turn 2.
    const json first = started.value["first_response"];
    EXPECT_EQ(first["conversation_id"], conversation);
    EXPECT_EQ(first["turn_number"], 1);
    EXPECT_EQ(first["speaker_id"], ids_[0]);
    EXPECT_EQ(first["speaker_name"], "Ada");
    EXPECT_EQ(first["message"], "Hello there. I am your Zorv! Ask away.");
    EXPECT_EQ(first["next_speaker_id"], ids_[1]);
    EXPECT_TRUE(first["timestamp"].is_number());

    // The speakers alternate, so Bea has the even turns and Ada the odd ones. With two
    // participants, 1 minus the speaker's index gives the other one.
    const struct {
        int turn;
        std::size_t speaker;
    } expected[] = {{2, 1}, {3, 0}, {4, 1}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.turn);
        Reply turn = next_turn(conversation);
        ASSERT_TRUE(turn.ok) << turn.error;
        EXPECT_EQ(turn.value["turn_number"], e.turn);
        EXPECT_EQ(turn.value["speaker_id"], ids_[e.speaker]);
        EXPECT_EQ(turn.value["next_speaker_id"], ids_[1 - e.speaker]);
    }
    // Bea's first turn was asked with Bea's own prompt and everything said before it.
    const json bea_call = server_->calls_to("/api/chat")[1].json();
    const std::string bea_body = bea_call.dump();
    EXPECT_EQ(bea_call["model"], "qwen2.5");
    EXPECT_EQ(server_->calls_to("/api/chat")[2].json()["model"], "llama3.2");
    EXPECT_THAT(bea_body, ::testing::HasSubstr("The genesis of Bea."));
    // Prompts must not mix: a speaker that received the other's prompt would answer in the wrong
    // voice.
    EXPECT_THAT(bea_body, ::testing::Not(::testing::HasSubstr("The genesis of Ada.")));
    // What was said so far arrives in the last message, with the speaker's name in front, so the
    // model can tell the participants apart.
    EXPECT_THAT(bea_call["messages"].back()["content"].get<std::string>(),
                ::testing::AllOf(::testing::HasSubstr("Shall we talk about teapots?"),
                                 ::testing::HasSubstr("Ada: Hello there.")));

    Reply next = call("get_next_speaker",
                      {{"userId", kUser}, {"conversationId", conversation}, {"password", kPassword}});
    ASSERT_TRUE(next.ok) << next.error;
    // Turn 4 was Bea's, so it is Ada's turn again. Asking who is next does not itself take a turn.
    EXPECT_EQ(next.value["next_speaker_id"], ids_[0]);

    // Each Zorv's turns are in its own open session until the end anchors them.
    for (const auto& id : ids_) EXPECT_FALSE(blocks(id)["session_blocks"].empty());
    // What the other Zorv said is stored as its words, the owner's as the owner's.
    for (std::size_t own = 0; own < 2; ++own) {
        SCOPED_TRACE(own);
        std::vector<std::string> heard;
        const json listed = blocks(ids_[own]);
        for (const json& block : listed["session_blocks"]) {
            const json& content = block["content"];
            const std::string type = content.value("message_type", "");
            // These are the participant's own words. Leaving them out keeps just what it heard
            // from others.
            if (type == "zorv_to_human") continue;
            // Type, speaker and creator are joined into one string so that a single comparison
            // covers all three. A dash stands for a missing speaker name, as in the owner's
            // messages.
            heard.push_back(type + " " + content.value("speaker_name", std::string("-")) + " " +
                            block.value("creator", std::string()));
            // Another participant's words must not sit in the field for the owner's, or they would
            // later read as if the owner had said them.
            if (type == "zorv_to_zorv") {
                EXPECT_FALSE(content.contains("user_message")) << content.dump();
            }
        }
        std::reverse(heard.begin(), heard.end());  // listed newest first
        const std::string other = own == 0 ? "Bea " + ids_[1] : "Ada " + ids_[0];
        // Ada first heard the owner, while the first entry in Bea's session is Ada's opening turn.
        const std::string first = own == 0 ? "human_to_zorv - " + std::string(kUser) : "zorv_to_zorv " + other;
        // Exactly two entries each, since what was heard is stored along with the listener's own
        // turn. Bea's turn 4 is therefore not in Ada's session yet, because Ada has not spoken
        // since.
        EXPECT_THAT(heard, ::testing::ElementsAre(first, "zorv_to_zorv " + other));
    }
    // A wrong password must leave the conversation as it was. The same call with the right one
    // succeeds right after it, which would fail if this attempt had ended anything.
    Reply wrong = call("end_multi_zorv_conversation",
                       {{"userId", kUser}, {"conversationId", conversation}, {"anchor", true}, {"password", "nope"}});
    EXPECT_FALSE(wrong.ok);
    Reply ended = call("end_multi_zorv_conversation",
                       {{"userId", kUser}, {"conversationId", conversation}, {"anchor", true}, {"password", kPassword}});
    ASSERT_TRUE(ended.ok) << ended.error;
    EXPECT_EQ(ended.value["success"], true) << ended.text;
    for (const auto& id : ids_) {
        SCOPED_TRACE(id);
        const json chain = blocks(id);
        EXPECT_TRUE(chain["session_blocks"].empty()) << chain.dump();
        bool summary = false;
        // Anchoring may add other permanent blocks too, so the loop looks for one summary anywhere
        // in the list instead of at a fixed place.
        for (const json& block : chain["permanent_blocks"]) summary = summary || block["block_type"] == "SUMMARY";
        EXPECT_TRUE(summary) << chain.dump();
    }

    // An ended conversation has no further turn.
    Reply after = next_turn(conversation);
    ASSERT_TRUE(after.ok) << after.error;
    // Asking for a turn after the end is no error; the reply is null, the same as when the
    // participants are resting.
    EXPECT_EQ(after.text, "null");
}

TEST_F(GroupChatTest, AfterAFewTurnsTheZorvsRestUntilTheOwnerSpeaksAgain) {
    create_pair();
    Reply started = start();
    ASSERT_TRUE(started.ok) << started.error;
    const std::string conversation = started.value["conversation_id"].get<std::string>();
    json last = started.value["first_response"];
    // Begins at 2 because the turn made by start counts towards the limit. The loop uses up
    // exactly the turns allowed for one message of the owner.
    for (int turn = 2; turn <= backend::chat::kTurnsPerOwnerMessage; ++turn) {
        Reply reply = next_turn(conversation);
        ASSERT_TRUE(reply.ok) << reply.error;
        ASSERT_EQ(reply.value["turn_number"], turn);
        last = reply.value;
    }
    // The last allowed turn already announces the rest by naming nobody as next, so a caller need
    // not ask for another turn to find out.
    EXPECT_TRUE(last["next_speaker_id"].is_null()) << last.dump();
    Reply after = next_turn(conversation);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.text, "null");
    Reply next = call("get_next_speaker",
                      {{"userId", kUser}, {"conversationId", conversation}, {"password", kPassword}});
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.text, "null");

    // The owner speaks: the answer, then as many turns again, then rest.
    Reply injected =
        call("inject_multi_zorv_user_message",
             {{"userId", kUser}, {"conversationId", conversation}, {"message", "And then?"}, {"password", kPassword}});
    ASSERT_TRUE(injected.ok) << injected.error;
    EXPECT_EQ(injected.value["success"], true) << injected.text;
    int more = 0;
    // The first turn fetched here is the answer that the injected message already produced, so it
    // is part of the count. The check inside the loop also stops the test if the participants
    // never come to rest.
    for (Reply reply = next_turn(conversation); reply.ok && reply.text != "null"; reply = next_turn(conversation)) {
        ASSERT_LE(++more, backend::chat::kTurnsPerOwnerMessage) << reply.text;
    }
    EXPECT_EQ(more, backend::chat::kTurnsPerOwnerMessage);
}

TEST_F(GroupChatTest, TheOwnersMessageIsRecordedAndTheZorvItAddressesAnswers) {
    create_pair();
    Reply started = start();
    ASSERT_TRUE(started.ok) << started.error;
    const std::string conversation = started.value["conversation_id"].get<std::string>();
    // Bea would speak next; the owner turns to Ada instead.
    Reply injected = call("inject_multi_zorv_user_message", {{"userId", kUser},
                                                             {"conversationId", conversation},
                                                             {"message", "ada, tell me more."},
                                                             {"password", kPassword}});
    ASSERT_TRUE(injected.ok) << injected.error;
    EXPECT_EQ(injected.value["user_message"]["message"], "ada, tell me more.");
    // The owner's message takes a turn number of its own: the opening was 1, the message is 2 and
    // Ada's answer is 3.
    EXPECT_EQ(injected.value["user_message"]["turn_number"], 2);
    const json answer = injected.value["zorv_response"];
    // The name is matched in any case, so "ada" is enough to bring Ada forward although Bea was
    // due.
    EXPECT_EQ(answer["speaker_id"], ids_[0]);
    EXPECT_EQ(answer["turn_number"], 3);
    EXPECT_EQ(answer["next_speaker_id"], ids_[1]);
    EXPECT_THAT(server_->calls_to("/api/chat").back().json()["messages"].back()["content"].get<std::string>(),
                ::testing::HasSubstr("User: ada, tell me more."));

    // The screen ignores inject's reply and asks for the next turn: that turn is Ada's answer,
    // made once; the turn after it is Bea's and follows the answer.
    const auto asked = server_->calls_to("/api/chat").size();
    // The answer was made during the inject call and is handed out once more here. The whole value
    // must be equal and the number of model calls unchanged, or the same answer would have been
    // generated twice.
    Reply shown = next_turn(conversation);
    ASSERT_TRUE(shown.ok) << shown.error;
    EXPECT_EQ(shown.value, answer);
    EXPECT_EQ(server_->calls_to("/api/chat").size(), asked);
    Reply after = next_turn(conversation);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.value["speaker_id"], ids_[1]);
    EXPECT_EQ(after.value["turn_number"], 4);
    // Bea has to see the owner's message and Ada's answer in that order, which shows that the
    // repeated delivery did not disturb the history.
    EXPECT_THAT(server_->calls_to("/api/chat").back().json()["messages"].back()["content"].get<std::string>(),
                ::testing::HasSubstr("User: ada, tell me more.\n\nAda: Hello there."));

    // An unknown conversation id finds nothing; one breaking the identifier rule is refused
    // (a difference on purpose: identifier checks where ids were forwarded unchecked).
    Reply unknown = next_turn("group_nope");
    ASSERT_TRUE(unknown.ok) << unknown.error;
    // An id that is well formed but unknown gives null, while one with path characters is an error
    // that names the argument.
    EXPECT_EQ(unknown.text, "null");
    Reply escaping = next_turn("../" + conversation);
    EXPECT_FALSE(escaping.ok);
    EXPECT_THAT(escaping.error, ::testing::HasSubstr("conversation_id"));

    // A start naming a Zorv that breaks the rule, or one that does not exist, says so and starts nothing.
    const auto before = server_->calls_to("/api/chat").size();
    // The first id is valid in both lists, so the refusal comes from the second one: a slash in
    // the first list, a participant that does not exist in the other.
    for (const std::string& ids : {ids_[0] + ",a/b", ids_[0] + ",zorv_missing"}) {
        SCOPED_TRACE(ids);
        Reply refused = call("start_multi_zorv_conversation", {{"userId", kUser},
                                                               {"zorvIdsStr", ids},
                                                               {"initialPrompt", "Hi"},
                                                               {"password", kPassword},
                                                               {"conversationMode", "discussion"}});
        // The call itself succeeds and the failure is inside the reply, so a caller has to look at
        // the success entry and not only at the outcome of the call.
        ASSERT_TRUE(refused.ok) << refused.error;
        EXPECT_EQ(refused.value["success"], false);
        EXPECT_FALSE(refused.value["error"].get<std::string>().empty());
        EXPECT_FALSE(refused.value.contains("conversation_id"));
    }
    // No model was asked, so all ids are checked before the first turn is made.
    EXPECT_EQ(server_->calls_to("/api/chat").size(), before);
}

// The turn that fills a speaker's session to the group threshold is answered
// first; the anchor (its summary a model call of its own) follows it, and the
// next request of the account finds the session anchored.
TEST_F(GroupChatTest, TheAutomaticAnchorFollowsTheTurnAndTheNextRequestFindsItDone) {
    create_pair();
    // Ada's session reaches four blocks in her second turn: the owner's message, her first turn,
    // Bea's words and her second turn.
    Reply threshold = call("update_block_preferences",
                           {{"userId", kUser}, {"groupAnchorThreshold", 4}, {"password", kPassword}});
    ASSERT_TRUE(threshold.ok) << threshold.error;
    // Without a watcher on Ada's chain there would be no chain-state-event to wait for at the end
    // of the test.
    Reply watching = call("start_event_watcher_cmd", {{"userId", kUser}, {"zorvId", ids_[0]}, {"password", kPassword}});
    ASSERT_TRUE(watching.ok) << watching.error;

    // Ada speaks first and third; her second turn fills her session, so the
    // fourth model call is her anchor's summary, held until that turn is answered.
    std::promise<void> answered;
    std::shared_future<void> turn_in = answered.get_future().share();
    std::atomic<int> chats{0};
    std::atomic<bool> summary_waited_for_the_turn{false};
    ChatScript script;
    script.on_request = [&](const std::string& path) {
        // Only chat calls are counted, because the path is tested before the counter is raised.
        // Calls 1 to 3 are the turns of Ada, Bea and Ada, and the fourth is the summary.
        if (path != "/api/chat" || ++chats != 4) return;
        // If the turn waited for its own anchor, both sides would wait for each other. The limit
        // of 60 seconds turns that into a false flag and a failed test instead of a hang.
        summary_waited_for_the_turn = turn_in.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    };
    server_->set_script(script);
    Reply started = start();
    ASSERT_TRUE(started.ok) << started.error;
    const std::string conversation = started.value["conversation_id"].get<std::string>();
    Reply bea = next_turn(conversation);
    ASSERT_TRUE(bea.ok) << bea.error;
    Reply ada = next_turn(conversation);
    // Released before the assertion, so that a failed turn does not leave the summary call
    // waiting.
    answered.set_value();
    ASSERT_TRUE(ada.ok) << ada.error;
    EXPECT_EQ(ada.value["speaker_id"], ids_[0]);

    // As the next request of this account it also has to see the anchor finished, which is why the
    // flag and the stored blocks are read only after it returns.
    Reply after = call("get_next_speaker",
                       {{"userId", kUser}, {"conversationId", conversation}, {"password", kPassword}});
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.value["next_speaker_id"], ids_[1]);
    EXPECT_TRUE(summary_waited_for_the_turn);
    // Summarised by Ada's model, not the plain extract left when a held summary runs out of time.
    const json ada_chain = blocks(ids_[0]);
    EXPECT_TRUE(ada_chain["session_blocks"].empty());
    json summary;
    for (const json& block : ada_chain["permanent_blocks"])
        if (block["block_type"] == "SUMMARY") summary = block["content"];
    // The model's name shows where the summary came from, as only a summary written by Ada's model
    // carries it.
    EXPECT_EQ(summary.value("model_used", ""), "llama3.2") << ada_chain.dump();
    // Bea has spoken once, so her session holds Ada's words and her own answer. Two is below the
    // threshold of four, and her session stays open.
    EXPECT_EQ(blocks(ids_[1])["session_blocks"].size(), 2u);
    const auto anchored = [&] {
        for (const auto& event : app_->events())
            if (event.name == "chain-state-event" && event.payload.value("event_type", "") == "session_anchored")
                return true;
        return false;
    };
    // The event may arrive later than the reply, so the test polls for it. The steady clock keeps
    // the limit true even if the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!anchored() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(anchored());
}

TEST_F(GroupChatTest, AToolCallStreamsWithItsSpeakerAndIsListedInTheTurnWithTheSameTimestamp) {
    ChatScript script;
    script.tool_name = "get_current_time";
    server_->set_script(script);
    create_pair();
    Reply started = start();
    ASSERT_TRUE(started.ok) << started.error;
    const json turn = started.value["first_response"];

    std::vector<json> events;
    // Other events pass through the same list, so only those about tool calls are kept. One call
    // must give exactly two, a start and an end.
    for (const auto& event : app_->events())
        if (event.name == "tool-call-event") events.push_back(event.payload);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["status"], "in_progress");
    EXPECT_EQ(events[1]["status"], "completed");
    for (const json& event : events) {
        // In a group the events alone must tell whose tool is running, so each of them carries the
        // speaker.
        EXPECT_EQ(event["speaker_id"], ids_[0]);
        EXPECT_EQ(event["action_type"], "get_current_time");
    }
    ASSERT_EQ(turn["tool_calls"].size(), 1u) << turn.dump();
    const json record = turn["tool_calls"][0];
    // The timestamp is the same in both events and in the stored record, which lets a screen match
    // the entry it already shows with the one in the finished turn.
    EXPECT_EQ(record["timestamp"], events[0]["timestamp"]);
    EXPECT_EQ(record["timestamp"], events[1]["timestamp"]);
    EXPECT_EQ(record["status"], "completed");
    EXPECT_EQ(record["result"]["timezone"], "UTC");

    // skipTools keeps the tools from the model altogether.
    server_->set_script(ChatScript{});
    Reply quiet = call("continue_multi_zorv_conversation", {{"userId", kUser},
                                                            {"conversationId", turn["conversation_id"]},
                                                            {"password", kPassword},
                                                            {"skipTools", true}});
    ASSERT_TRUE(quiet.ok) << quiet.error;
    EXPECT_TRUE(quiet.value["tool_calls"].empty());
    // The request must lack the entry entirely. An empty tool_calls list alone would not prove
    // that, since a model may be offered tools and use none.
    EXPECT_FALSE(server_->calls_to("/api/chat").back().json().contains("tools"));
}

}  // namespace
}  // namespace zorvs::chat::test
