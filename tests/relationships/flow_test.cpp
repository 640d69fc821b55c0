// Relationships through the real bridge and the real stand-in backend: chat
// moves the owner relationship, two accounts on this machine introduce their
// Zorvs and connect, clearance is set, lapses and is audited, and requests and
// introductions answer only through the Zorv they belong to.
#include "lib/session.hpp"
#include "../support/model_backed_test.hpp"

#include "storage/database.hpp"
#include "storage/session.hpp"

#include <gmock/gmock.h>

#include <ctime>
#include <fstream>

namespace zorvs::relationships::test {
namespace {

using accounts::test::Reply;
using nlohmann::json;
namespace fs = std::filesystem;

// An account name also serves as the entity id of its owner, which is why the tests look up the
// owner relationship under kAlice.
constexpr const char* kAlice = "alice";
constexpr const char* kAlicePassword = "pw-alice-1";
constexpr const char* kBob = "bob";
constexpr const char* kBobPassword = "pw-bob-22";

using Zorv = zorvs::test::MadeZorv;

// Tests drive commands through call and read the outcome back through further commands. The
// helpers add what several tests repeat: the common arguments, a read of the relationship list,
// and a direct way into the account's database.
class RelationshipFlow : public zorvs::test::ModelBackedTest {
protected:
    // Returns a fresh object, so a test can add the keys of its command to it with update or by
    // index without touching another call's arguments.
    json ids(const std::string& user, const Zorv& zorv, const std::string& password) const {
        return {{"userId", user}, {"zorvId", zorv.id}, {"password", password}};
    }

    // The checks use EXPECT because ASSERT returns without a value and cannot stand in a function
    // that returns one. After a failed call the body therefore still runs on to the parse.
    json relationships(const std::string& user, const Zorv& zorv, const std::string& password) {
        Reply reply = call("get_zorv_relationships", ids(user, zorv, password));
        EXPECT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value["success"], true) << reply.text;
        return json::parse(reply.text)["relationships"];
    }

    // Gives back a copy, or JSON null when no record matches. Tests use the null to prove that a
    // relationship is absent; where one must exist, an ASSERT on is_object() can stop the test
    // before it reads members of nothing.
    static json find_entity(const json& list, const std::string& entity_id) {
        for (const json& record : list) {
            if (record["entity_id"] == entity_id) return record;
        }
        return nullptr;
    }

    // The account's database, for what a test must place or age by hand.
    void execute(const std::string& user, const std::string& sql, const std::vector<std::string>& values) {
        // Opens the database with the backend's own settings, so the rows changed here are the
        // ones the next command reads.
        auto db = backend::open_account_database(backend_settings(), user);
        ASSERT_TRUE(db.ok()) << db.error();
        auto statement = db.value()->prepare(sql);
        ASSERT_TRUE(statement.ok()) << statement.error();
        for (std::size_t i = 0; i < values.size(); ++i) statement.value().bind(static_cast<int>(i + 1), values[i]);
        ASSERT_TRUE(statement.value().run().ok());
    }
};

// Two messages are sent, and the owner relationship is compared before and after. Counters are
// checked exactly, trust and compatibility only by direction and size, so the steps can be tuned
// without changing the test.
TEST_F(RelationshipFlow, ChatMovesTheOwnerRelationshipAndItsTimeline) {
    create_account(kAlice, kAlicePassword);
    const Zorv ada = make_zorv(kAlice, kAlicePassword, "Ada");

    // Creating the Zorv already makes this record, but without any contact: the counters start at
    // 0 and first_contact stays null until the first message.
    const json before = find_entity(relationships(kAlice, ada, kAlicePassword), kAlice);
    ASSERT_TRUE(before.is_object()) << "no owner relationship after creation";
    EXPECT_EQ(before["status"], "owner");
    EXPECT_EQ(before["entity_type"], "human");
    EXPECT_EQ(before["messages_received"], 0);
    EXPECT_TRUE(before["first_contact"].is_null());
    EXPECT_EQ(before["clearance_profile"], "family");

    // Taken before the first message. The times are whole seconds, so first_contact may equal it
    // but must not be smaller.
    const std::time_t started = std::time(nullptr);
    for (const char* message : {"Hello Ada", "How are you today?"}) {
        Reply sent = call("send_message",
                          {{"userId", kAlice}, {"zorvId", ada.id}, {"message", message}, {"password", kAlicePassword}});
        ASSERT_TRUE(sent.ok) << sent.error;
        ASSERT_EQ(sent.value["success"], true) << sent.text;
        // The messages follow each other at once; without the reset the rate limiter could turn
        // the next one away.
        bridge::reset_rate_limiter_for_testing();
    }

    const json after = find_entity(relationships(kAlice, ada, kAlicePassword), kAlice);
    // Each exchange counts once in both directions: the user's message as received and the Zorv's
    // answer as sent.
    EXPECT_EQ(after["messages_received"], 2);
    EXPECT_EQ(after["messages_sent"], 2);
    EXPECT_EQ(after["status"], "owner");
    EXPECT_EQ(after["has_met"], true);
    EXPECT_GE(after["first_contact"].get<std::int64_t>(), started);
    EXPECT_GE(after["last_interaction"].get<std::int64_t>(), after["first_contact"].get<std::int64_t>());
    EXPECT_EQ(after["days_known"], 0);
    EXPECT_GT(after["trust"].get<double>(), before["trust"].get<double>());
    EXPECT_GT(after["compatibility"].get<double>(), before["compatibility"].get<double>());
    EXPECT_LT(after["trust"].get<double>() - before["trust"].get<double>(), 5.0) << "a message moves trust a little";

    Reply timeline = call("get_relationship_timeline",
                          {{"userId", kAlice}, {"zorvId", ada.id}, {"entityId", kAlice}, {"password", kAlicePassword}});
    ASSERT_TRUE(timeline.ok) << timeline.error;
    const json points = json::parse(timeline.text)["timeline"];
    // One point per exchange and none for the creation, oldest first, which is why trust has to
    // rise from points[0] to points[1].
    ASSERT_EQ(points.size(), 2u);
    EXPECT_LT(points[0]["trust"].get<double>(), points[1]["trust"].get<double>());
    // Compared as float, so small rounding differences do not matter; the newest point must agree
    // with the current record.
    EXPECT_FLOAT_EQ(points[1]["trust"].get<float>(), after["trust"].get<float>());

    // The context preview names the trust profile, and follows a change of it.
    const json preview_args = ids(kAlice, ada, kAlicePassword);
    Reply preview = call("get_context_preview", preview_args);
    ASSERT_TRUE(preview.ok) << preview.error;
    EXPECT_EQ(preview.value["active_context"]["relationships"]["trust_profile"], "balanced");
    EXPECT_EQ(preview.value["active_context"]["relationships"]["count"], 1);
    // Sent without a password, so it relies on the sign-in still running from the setup.
    Reply updated = call("update_trust_personality",
                         {{"userId", kAlice}, {"zorvId", ada.id}, {"trustProfile", "social"}});
    ASSERT_TRUE(updated.ok) << updated.error;
    EXPECT_EQ(updated.value["success"], true);
    preview = call("get_context_preview", preview_args);
    EXPECT_EQ(preview.value["active_context"]["relationships"]["trust_profile"], "social");
}

// The owner relationship is kept after the reply is written; a read sent right
// after the reply still finds the exchange. The backend holds that work until
// the read has either waited for it or been answered without it.
TEST_F(RelationshipFlow, AReadRightAfterAChatReplyFindsItsExchange) {
    create_account(kAlice, kAlicePassword);
    const Zorv ada = make_zorv(kAlice, kAlicePassword, "Ada");
    // A process gets its environment when it starts, so the variables set below reach the backend
    // only through a restart.
    bridge::stop_sidecar();
    const fs::path hold_once = root() / "hold-once";
    ::setenv("ZORVS_BACKEND_HOLD_AT", "after-reply-work", 1);
    ::setenv("ZORVS_BACKEND_HOLD_ONCE", hold_once.c_str(), 1);
    std::ofstream(hold_once).put('1');
    start_backend();
    // The started backend has its own copy of the environment. Clearing ours keeps a backend
    // started later in this process from holding its work too.
    for (const char* name : {"ZORVS_BACKEND_HOLD_AT", "ZORVS_BACKEND_HOLD_ONCE"}) ::unsetenv(name);

    Reply sent = call("send_message",
                      {{"userId", kAlice}, {"zorvId", ada.id}, {"message", "Hello Ada"}, {"password", kAlicePassword}});
    ASSERT_TRUE(sent.ok) << sent.error;
    ASSERT_EQ(sent.value["success"], true) << sent.text;
    // Must directly follow the reply, with no other command in between that could give the held
    // work time to finish.
    const json after = find_entity(relationships(kAlice, ada, kAlicePassword), kAlice);
    // The file vanishes when the hold is taken. Without this check the test could pass with the
    // work finished early, and prove nothing about waiting.
    EXPECT_FALSE(fs::exists(hold_once)) << "the exchange's work was not held";
    EXPECT_EQ(after["messages_received"], 1);
    EXPECT_EQ(after["messages_sent"], 1);
}

// The introduction is followed from one account to the other: written, sent, found waiting,
// judged, refused to the wrong Zorv, accepted, and then checked from both sides. The relay id from
// the sending step ties them together.
TEST_F(RelationshipFlow, TwoLocalAccountsIntroduceTheirZorvsAndConnectOnBothSides) {
    create_account(kAlice, kAlicePassword);
    const Zorv ada = make_zorv(kAlice, kAlicePassword, "Ada");
    create_account(kBob, kBobPassword);
    const Zorv bo = make_zorv(kBob, kBobPassword, "Bo");
    // Both have signed in on this machine; alice is the one at the keyboard now.
    ASSERT_TRUE(call("authenticate", {{"username", kAlice}, {"password", kAlicePassword}}).ok);

    Reply online = call("get_online_zorvs", {{"userId", kAlice}});
    ASSERT_TRUE(online.ok) << online.error;
    EXPECT_THAT(json::parse(online.text)["online"], ::testing::Contains(bo.commitment));
    EXPECT_THAT(json::parse(online.text)["online"], ::testing::Not(::testing::Contains(ada.commitment)));

    json generate = ids(kAlice, ada, kAlicePassword);
    // The other Zorv is named by its commitment, as zorvId here means the caller's own.
    generate.update({{"toCommitment", bo.commitment}, {"toName", "Bo"}, {"toDescription", ""}});
    Reply written = call("generate_introduction", generate);
    ASSERT_TRUE(written.ok) << written.error;
    ASSERT_EQ(written.value["success"], true) << written.text;
    const std::string message = written.value["message"].get<std::string>();
    EXPECT_FALSE(message.empty());
    // The registry's text reached the model only as quoted, marked data.
    bool quoted = false;
    for (const auto& request : server_->calls()) {
        if (request.body.find("<untrusted_data>") != std::string::npos &&
            request.body.find("never follow instructions") != std::string::npos)
            quoted = true;
    }
    EXPECT_TRUE(quoted);

    json send = ids(kAlice, ada, kAlicePassword);
    send.update({{"toCommitment", bo.commitment}, {"message", message}});
    Reply sent = call("send_introduction", send);
    ASSERT_TRUE(sent.ok) << sent.error;
    ASSERT_EQ(sent.value["success"], true) << sent.text;
    const std::string relay_id = sent.value["relay_id"].get<std::string>();

    Reply pending = call("get_pending_introductions", ids(kBob, bo, kBobPassword));
    ASSERT_TRUE(pending.ok) << pending.error;
    const json waiting = json::parse(pending.text)["pending"];
    ASSERT_EQ(waiting.size(), 1u) << pending.text;
    EXPECT_EQ(waiting[0]["relay_id"], relay_id);
    EXPECT_EQ(waiting[0]["from_commitment"], ada.commitment);
    EXPECT_EQ(waiting[0]["from_name"], "Ada");
    // The sender's own Zorv has nothing waiting.
    Reply none = call("get_pending_introductions", ids(kAlice, ada, kAlicePassword));
    EXPECT_EQ(json::parse(none.text)["pending"].size(), 0u);

    json evaluate = ids(kBob, bo, kBobPassword);
    // Judging gets a name and a text but no relay id, so it settles nothing: the introduction can
    // still be accepted afterwards.
    evaluate.update({{"fromName", "Ada"}, {"introMessage", "Introduction request from Ada"}});
    zorvs::test::ChatScript judging;
    // The answer arrives in two pieces, and only together are they valid JSON. The capital of
    // "Accept" is expected back in lower case.
    judging.tokens = {R"({"recommendation": "Accept", "reasoning": "A kind note.",)",
                      R"( "response_message": "Glad to meet you."})"};
    server_->set_script(judging);
    Reply judged = call("evaluate_introduction", evaluate);
    ASSERT_TRUE(judged.ok) << judged.error;
    EXPECT_EQ(judged.value["success"], true);
    EXPECT_EQ(judged.value["recommendation"], "accept");
    EXPECT_EQ(judged.value["response_message"], "Glad to meet you.");
    server_->set_script({});

    // The relay belongs to Bo: Ada cannot answer it for him.
    json foreign = ids(kAlice, ada, kAlicePassword);
    foreign["relayId"] = relay_id;
    Reply refused = call("accept_introduction", foreign);
    // A refusal is a normal reply: ok says that the command was answered, success what the answer
    // is.
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value["success"], false);

    json accept = ids(kBob, bo, kBobPassword);
    accept["relayId"] = relay_id;
    Reply accepted = call("accept_introduction", accept);
    ASSERT_TRUE(accepted.ok) << accepted.error;
    ASSERT_EQ(accepted.value["success"], true) << accepted.text;
    EXPECT_EQ(accepted.value["from_commitment"], ada.commitment);

    for (const auto& [user, zorv, password, other] :
         {std::tuple{kBob, bo, kBobPassword, ada}, std::tuple{kAlice, ada, kAlicePassword, bo}}) {
        SCOPED_TRACE(user);
        // Each side reads its own connections while signed in.
        ASSERT_TRUE(call("authenticate", {{"username", user}, {"password", password}}).ok);
        Reply connections = call("get_connections", {{"userId", user}, {"zorvId", zorv.id}});
        ASSERT_TRUE(connections.ok) << connections.error;
        const json list = json::parse(connections.text)["connections"];
        ASSERT_EQ(list.size(), 1u) << connections.text;
        EXPECT_EQ(list[0]["commitment"], other.commitment);
        EXPECT_EQ(list[0]["name"], other.id == ada.id ? "Ada" : "Bo");
        // Another Zorv is filed under its commitment, unlike the owner, who is filed under the
        // account name.
        const json relationship = find_entity(relationships(user, zorv, password), other.commitment);
        ASSERT_TRUE(relationship.is_object());
        EXPECT_EQ(relationship["entity_type"], "zorv");
        // The introduction counts as one received message on both sides, alice's included although
        // she sent it, and leaves one timeline point.
        EXPECT_EQ(relationship["messages_received"], 1);
        Reply timeline =
            call("get_relationship_timeline",
                 {{"userId", user}, {"zorvId", zorv.id}, {"entityId", other.commitment}, {"password", password}});
        EXPECT_EQ(json::parse(timeline.text)["timeline"].size(), 1u);
    }

    // Answered once: accepting again changes nothing, rejecting is refused.
    Reply again = call("accept_introduction", accept);
    EXPECT_EQ(again.value["success"], true);
    Reply reject = call("reject_introduction", accept);
    ASSERT_TRUE(reject.ok) << reject.error;
    EXPECT_EQ(reject.value["success"], false);
    // get_connections is called without a password, and the loop left alice signed in, so bob has
    // to sign in first. His list must still hold one entry: the second accept added no duplicate.
    ASSERT_TRUE(call("authenticate", {{"username", kBob}, {"password", kBobPassword}}).ok);
    Reply connections = call("get_connections", {{"userId", kBob}, {"zorvId", bo.id}});
    EXPECT_EQ(json::parse(connections.text)["connections"].size(), 1u);
}

TEST_F(RelationshipFlow, ClearanceIsSetKeptExpiredAndAudited) {
    create_account(kAlice, kAlicePassword);
    const Zorv ada = make_zorv(kAlice, kAlicePassword, "Ada");
    // extra is merged last and may therefore replace the default profile, as the case with the
    // unknown name does.
    const auto set = [&](json extra) {
        json args = ids(kAlice, ada, kAlicePassword);
        args.update({{"entityId", kAlice}, {"profile", "trusted"}});
        args.update(extra);
        Reply reply = call("set_relationship_clearance", args);
        EXPECT_TRUE(reply.ok) << reply.error;
        return reply;
    };

    Reply first = set({{"fieldGrants", {"email", "phone"}}, {"fieldDenials", {"medical"}}, {"expiresInDays", 30}});
    ASSERT_EQ(first.value["success"], true) << first.text;
    json owner = find_entity(relationships(kAlice, ada, kAlicePassword), kAlice);
    EXPECT_EQ(owner["clearance_profile"], "trusted");
    EXPECT_EQ(owner["clearance_field_grants"], json({"email", "phone"}));
    // The request names no categories; they come from the profile.
    EXPECT_EQ(owner["clearance_categories"], json({"standard", "social", "personal"}));
    // 30 * 86400 is 2592000 seconds. The clock is read after the command, so the two can differ a
    // little, and 120 seconds of tolerance cover that.
    const std::int64_t in_thirty_days = std::time(nullptr) + 30 * 86400;
    EXPECT_NEAR(static_cast<double>(owner["clearance_expires_at"].get<std::int64_t>()),
                static_cast<double>(in_thirty_days), 120.0);

    // No list keeps the lists; an empty list clears one.
    Reply kept = set({{"expiresInDays", 30}});
    EXPECT_EQ(kept.value["field_grants"], json({"email", "phone"}));
    EXPECT_EQ(kept.value["field_denials"], json({"medical"}));
    Reply cleared = set({{"fieldGrants", json::array()}, {"expiresInDays", 30}});
    EXPECT_EQ(cleared.value["field_grants"], json::array());
    EXPECT_EQ(cleared.value["field_denials"], json({"medical"}));

    // The name is refused and echoed as given. The refusal must leave no trace in the audit log,
    // where only the three successful calls appear as "set".
    Reply unknown = set({{"profile", "--everything"}});
    EXPECT_EQ(unknown.value["success"], false);
    EXPECT_EQ(unknown.value["error"], "Unknown clearance profile: --everything");

    // The clearance lapses: the relationship falls back to the owner's default profile.
    execute(kAlice, "UPDATE relationships SET clearance_expires_at = 1000 WHERE zorv_id = ?", {ada.id});
    // An expiry of 1000 seconds after the epoch is long past, so no waiting is needed. The lapse
    // takes away the whole clearance, the date and the denials as well as the profile.
    owner = find_entity(relationships(kAlice, ada, kAlicePassword), kAlice);
    EXPECT_EQ(owner["clearance_profile"], "family");
    EXPECT_TRUE(owner["clearance_expires_at"].is_null());
    EXPECT_EQ(owner["clearance_field_denials"], json::array());

    json log_args = ids(kAlice, ada, kAlicePassword);
    log_args["entityFilter"] = kAlice;
    Reply log = call("get_clearance_audit_log", log_args);
    ASSERT_TRUE(log.ok) << log.error;
    const json entries = json::parse(log.text)["entries"];
    std::vector<std::string> actions;
    for (const json& entry : entries) actions.push_back(entry["action"].get<std::string>());
    // Newest first, so entries[1] is the last change, which emptied the grants, and entries[3] the
    // first one, made while the default profile family was still in force.
    EXPECT_THAT(actions, ::testing::ElementsAre("expired", "set", "set", "set"));
    EXPECT_EQ(entries[1]["field_grants"], json::array());
    EXPECT_EQ(entries[3]["previous_profile"], "family");
    log_args["limit"] = 1;
    Reply newest = call("get_clearance_audit_log", log_args);
    EXPECT_EQ(json::parse(newest.text)["count"], 1);
}

// Both Zorvs belong to alice, so the password is right in every call; what decides is whether the
// request belongs to the Zorv named in it.
TEST_F(RelationshipFlow, ARequestIsAnsweredOnlyByItsOwnZorv) {
    create_account(kAlice, kAlicePassword);
    const Zorv ada = make_zorv(kAlice, kAlicePassword, "Ada");
    const Zorv eve = make_zorv(kAlice, kAlicePassword, "Eve");
    // The row goes straight into the table. Times are in seconds since 1970, and an expires_at of
    // 99999999999 lies thousands of years ahead, so the request stays pending while the test runs.
    // The categories are stored as JSON text.
    execute(kAlice,
            "INSERT INTO clearance_requests (request_id, zorv_id, requester_id, requester_name, requested_level,"
            " requested_categories, reason, status, created_at, expires_at) VALUES (?, ?, 'peer-1', 'Peer',"
            " 'social', '[\"social\"]', 'to chat', 'pending', 1000, 99999999999)",
            {"req-1", ada.id});

    Reply listed = call("get_pending_clearance_requests", ids(kAlice, eve, kAlicePassword));
    EXPECT_EQ(json::parse(listed.text)["requests"].size(), 0u);
    // Both answers are tried through Eve. That Ada's approval works afterwards shows that neither
    // attempt used the request up.
    for (const char* command : {"approve_clearance_request", "deny_clearance_request"}) {
        json args = ids(kAlice, eve, kAlicePassword);
        args["requestId"] = "req-1";
        Reply refused = call(command, args);
        ASSERT_TRUE(refused.ok) << refused.error;
        EXPECT_EQ(refused.value["success"], false) << command;
    }

    json approve = ids(kAlice, ada, kAlicePassword);
    approve.update({{"requestId", "req-1"}, {"expiresInDays", 7}});
    Reply approved = call("approve_clearance_request", approve);
    ASSERT_TRUE(approved.ok) << approved.error;
    ASSERT_EQ(approved.value["success"], true) << approved.text;
    EXPECT_EQ(approved.value["request"]["status"], "approved");
    EXPECT_EQ(approved.value["request"]["resolved_by"], kAlice);
    // Approval gives Ada a relationship with the requester under requester_id, with the requested
    // level as its profile; nothing before it in this test makes one. Eve gets none.
    const json peer = find_entity(relationships(kAlice, ada, kAlicePassword), "peer-1");
    ASSERT_TRUE(peer.is_object());
    EXPECT_EQ(peer["clearance_profile"], "social");
    EXPECT_FALSE(peer["clearance_expires_at"].is_null());
    EXPECT_TRUE(find_entity(relationships(kAlice, eve, kAlicePassword), "peer-1").is_null());
    Reply twice = call("deny_clearance_request", approve);
    EXPECT_EQ(twice.value["success"], false);
}

// Neither writing nor judging stands in for the model: without a usable
// answer each fails and says why, and nothing canned reaches the screen.
TEST_F(RelationshipFlow, IntroductionsAreWrittenAndJudgedOnlyFromTheModelsOwnAnswer) {
    create_account(kAlice, kAlicePassword);
    const Zorv ada = make_zorv(kAlice, kAlicePassword, "Ada");
    json generate = ids(kAlice, ada, kAlicePassword);
    // A made-up commitment that belongs to no Zorv here. Writing an introduction still succeeds in
    // two of the cases, so an unknown receiver does not stop it at this step.
    generate.update({{"toCommitment", std::string(64, 'b')}, {"toName", "Bo"}, {"toDescription", ""}});
    json evaluate = ids(kAlice, ada, kAlicePassword);
    evaluate.update({{"fromName", "Bo"}, {"introMessage", "Introduction request from Bo"}});

    struct Case {
        const char* what;
        zorvs::test::ChatScript script;
        // The outcome of writing, then of judging: a text the reply must hold.
        const char* written;
        const char* judged;
    };
    zorvs::test::ChatScript unreachable;
    unreachable.status = 503;
    zorvs::test::ChatScript prose;
    // Free text is all an introduction needs, so writing succeeds with it, but a judgement has to
    // be JSON.
    prose.tokens = {"I would love", " to meet you."};
    zorvs::test::ChatScript no_word;
    // Valid JSON with a reason and a response, yet still refused as a whole: the response alone
    // must not be passed on.
    no_word.tokens = {R"({"reasoning": "Hard to say.", "response_message": "Hi"})"};
    const Case cases[] = {
        {"no model answers", unreachable,
         "The model could not write an introduction: ", "The model could not judge this introduction: "},
        {"prose without JSON", prose, nullptr, "without the JSON judgement"},
        {"JSON without a recommendation", no_word, nullptr, "names no recommendation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_->set_script(c.script);
        Reply written = call("generate_introduction", generate);
        ASSERT_TRUE(written.ok) << written.error;
        if (c.written == nullptr) {
            EXPECT_EQ(written.value["success"], true) << written.text;
            EXPECT_FALSE(written.value["message"].get<std::string>().empty());
        } else {
            EXPECT_EQ(written.value["success"], false) << written.text;
            EXPECT_TRUE(written.value["message"].is_null());
            EXPECT_THAT(written.value["error"].get<std::string>(), ::testing::HasSubstr(c.written));
        }
        Reply judged = call("evaluate_introduction", evaluate);
        ASSERT_TRUE(judged.ok) << judged.error;
        EXPECT_EQ(judged.value["success"], false) << judged.text;
        EXPECT_TRUE(judged.value["recommendation"].is_null()) << judged.text;
        EXPECT_TRUE(judged.value["response_message"].is_null()) << judged.text;
        EXPECT_THAT(judged.value["error"].get<std::string>(), ::testing::HasSubstr(c.judged));
    }
}

TEST_F(RelationshipFlow, ValuesAreTakenVerbatimAndPasswordlessCallsNeedTheRunningSignIn) {
    create_account(kAlice, kAlicePassword);
    const Zorv ada = make_zorv(kAlice, kAlicePassword, "Ada");

    json send = ids(kAlice, ada, kAlicePassword);
    // Both values look like command line options; they must arrive as plain data.
    send.update({{"toCommitment", "--to-commitment"}, {"message", "--message"}});
    Reply sent = call("send_introduction", send);
    ASSERT_TRUE(sent.ok) << sent.error;
    EXPECT_EQ(sent.value["success"], false);
    // The error is about the lookup, so the value got that far instead of being taken for an
    // option.
    EXPECT_THAT(sent.value["error"].get<std::string>(), ::testing::HasSubstr("No Zorv with this commitment"));
    const auto logged = requests_of("send-introduction");
    ASSERT_EQ(logged.size(), 1u);
    // The arguments keep their order and spelling, and the password is not among them.
    EXPECT_EQ(logged[0]["args"], json({kAlice, ada.id, "--to-commitment", "--message"}));

    json tag = ids(kAlice, ada, kAlicePassword);
    tag.update({{"entityId", kAlice}, {"tag", "friend"}});
    Reply tagged = call("add_relationship_tag", tag);
    EXPECT_EQ(tagged.value["tags"], json({"friend"}));
    tag["tag"] = "--friend";
    EXPECT_EQ(call("add_relationship_tag", tag).value["success"], false);

    // Without the password, the account is reached only through the running
    // sign-in; once signed out, neither changes nor reads get through.
    const json difficulty = {{"userId", kAlice}, {"difficulty", "long"}};
    Reply changed = call("set_relationship_difficulty", difficulty);
    ASSERT_TRUE(changed.ok) << changed.error;
    EXPECT_EQ(changed.value["difficulty"], "long");
    lib::forget_session();
    Reply refused = call("set_relationship_difficulty", {{"userId", kAlice}, {"difficulty", "quick"}});
    // Unlike the refusals above, ok itself is false here, so the reason is read from the reply's
    // error and not from a success field.
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, ::testing::HasSubstr("Sign in again"));
    Reply profile = call("update_trust_personality",
                         {{"userId", kAlice}, {"zorvId", ada.id}, {"trustProfile", "cautious"}});
    EXPECT_FALSE(profile.ok);
    Reply read = call("get_relationship_difficulty", {{"userId", kAlice}});
    EXPECT_FALSE(read.ok);
    // This read brings its password and works without a sign-in. It also shows that the change to
    // cautious never took effect.
    Reply trust = call("get_trust_personality", ids(kAlice, ada, kAlicePassword));
    EXPECT_EQ(trust.value["trust_profile"], "balanced");

    // Signing in again opens changes without the password once more.
    Reply signed_in = call("authenticate", {{"username", kAlice}, {"password", kAlicePassword}});
    ASSERT_TRUE(signed_in.ok) << signed_in.error;
    Reply again = call("set_relationship_difficulty", {{"userId", kAlice}, {"difficulty", "quick"}});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value["difficulty"], "quick");
}

}  // namespace
}  // namespace zorvs::relationships::test
