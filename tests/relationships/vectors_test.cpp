// What each relationship command sends: the argument vector element by
// element and the secrets by name, and the checks that stop a call before
// anything is sent. Read from the real backend's request log.
#include "../accounts/support.hpp"

#include <gmock/gmock.h>

namespace zorvs::relationships::test {
namespace {

using accounts::test::Reply;
using nlohmann::json;

// gtest builds a new fixture object for each test, so both tests start a backend of their own and
// neither sees requests logged by the other.
class RelationshipVectors : public accounts::test::BackendTest {
protected:
    // The base set-up has to run first, because start_backend() is called on the state it leaves
    // behind.
    void SetUp() override {
        BackendTest::SetUp();
        start_backend();
    }
};

// Walks a table of calls and compares what reached the backend with the expected vector and secret
// names. The table is the contract: a change in element order, in a placeholder or in a secret's
// name breaks a row here.
TEST_F(RelationshipVectors, EachCommandSendsItsVectorAndSecrets) {
    const json user = {{"userId", "u1"}, {"zorvId", "z1"}};
    // Works on a copy of the two ids, so one row's extras never leak into the next. update() adds
    // new keys and overwrites existing ones: with({{"entityId", "e1"}}) gives userId, zorvId and
    // entityId.
    const auto with = [&](json extra) {
        json args = user;
        args.update(extra);
        return args;
    };
    // Has to be an explicit empty array: a default-built json is null, which does not compare
    // equal to []. It stands both for no secrets and, in the get_difficulty_presets row, for an
    // empty vector.
    const json none = json::array();
    // The braces make this the one-element array ["password"], not a string, so it can be compared
    // directly with the logged secret_names.
    const json password = {"password"};
    struct Case {
        const char* command;
        json args;
        const char* backend_command;
        json vector;
        json secrets;
    };
    // Ids come first and text goes through unchanged, even "../e", "--friend", an empty string or
    // a line break. Lists become compact JSON text and numbers decimal text. In
    // set_relationship_clearance the three omitted optionals still occupy their places as "",
    // whereas get_clearance_audit_log without limit and filter sends just the two ids. The secrets
    // do not follow from the arguments: get_zorv_relationships names the password without being
    // given one, while get_available_tags is given one and names none.
    const Case cases[] = {
        {"get_zorv_relationships", user, "get-zorv-relationships", {"u1", "z1"}, password},
        {"get_relationship_timeline",
         with({{"entityId", "e1"}}),
         "get-relationship-timeline",
         {"u1", "z1", "e1"},
         password},
        {"get_available_tags", with({{"password", "p"}}), "get-available-tags", {"u1", "z1"}, none},
        {"add_relationship_tag",
         with({{"entityId", "../e"}, {"tag", "--friend"}, {"password", "p"}}),
         "add-relationship-tag",
         {"u1", "z1", "../e", "--friend"},
         password},
        {"set_relationship_difficulty",
         {{"userId", "u1"}, {"difficulty", "extreme"}},
         "set-relationship-difficulty",
         {"u1", "extreme"},
         none},
        {"get_difficulty_presets", json::object(), "get-difficulty-presets", none, none},
        {"update_trust_personality",
         with({{"trustProfile", "analytical"}, {"password", "p"}}),
         "update-trust-personality",
         {"u1", "z1", "analytical"},
         none},
        {"set_relationship_clearance",
         with({{"entityId", ""}, {"profile", "trusted"}, {"password", ""}}),
         "set-relationship-clearance",
         {"u1", "z1", "", "trusted", "", "", ""},
         password},
        {"set_relationship_clearance",
         with({{"entityId", "e"},
               {"profile", "x"},
               {"password", "p"},
               {"fieldGrants", json::array()},
               {"fieldDenials", {"email", "café"}},
               {"expiresInDays", -5}}),
         "set-relationship-clearance",
         {"u1", "z1", "e", "x", "[]", "[\"email\",\"café\"]", "-5"},
         password},
        {"suggest_clearance",
         with({{"entityId", "e"}, {"password", "p"}}),
         "suggest-clearance",
         {"u1", "z1", "e"},
         none},
        {"approve_clearance_request",
         with({{"requestId", "r/.."}}),
         "approve-clearance-request",
         {"u1", "z1", "r/..", ""},
         password},
        {"approve_clearance_request",
         with({{"requestId", "r"}, {"expiresInDays", 0}}),
         "approve-clearance-request",
         {"u1", "z1", "r", "0"},
         password},
        {"deny_clearance_request",
         with({{"requestId", "r"}, {"reason", "not\nnow"}}),
         "deny-clearance-request",
         {"u1", "z1", "r", "not\nnow"},
         password},
        {"get_clearance_audit_log", with({{"password", "p"}}), "get-clearance-audit-log", {"u1", "z1"}, password},
        {"get_clearance_audit_log",
         with({{"password", "p"}, {"entityFilter", ""}}),
         "get-clearance-audit-log",
         {"u1", "z1", ""},
         password},
        {"get_clearance_audit_log",
         with({{"password", "p"}, {"limit", -5}, {"entityFilter", "e"}}),
         "get-clearance-audit-log",
         {"u1", "z1", "-5", "e"},
         password},
        {"generate_introduction",
         with({{"toCommitment", "--c"}, {"toName", "N"}, {"toDescription", ""}, {"password", "p"}}),
         "generate-introduction",
         {"u1", "z1", "--c", "N", ""},
         password},
        {"send_introduction",
         with({{"toCommitment", "--c"}, {"message", "hi"}, {"password", "p"}}),
         "send-introduction",
         {"u1", "z1", "--c", "hi"},
         password},
        {"reject_introduction",
         with({{"relayId", ""}, {"password", "p"}}),
         "reject-introduction",
         {"u1", "z1", ""},
         password},
        {"get_connections", with({{"password", "p"}}), "get-connections", {"u1", "z1"}, none},
        {"get_online_zorvs", {{"userId", "u1"}}, "get-online-zorvs", {"u1"}, none},
    };
    for (const Case& c : cases) {
        // The checks below sit on the same lines for every row, so the trace is what tells a
        // failing row apart. The std::string in the middle is needed because two C strings cannot
        // be joined with +.
        SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
        // The log keeps growing during the test and some commands have several rows, so a fixed
        // count would not do. By the third get_clearance_audit_log row, two requests are already
        // there and three are expected afterwards.
        const std::size_t before = requests_of(c.backend_command).size();
        // The reply is dropped on purpose: this test looks only at what was sent, not at whether
        // the backend accepted it.
        call(c.command, c.args);
        const auto sent = requests_of(c.backend_command);
        // Must be an ASSERT, since back() on an empty list is undefined. It also catches a command
        // that sends its request twice.
        ASSERT_EQ(sent.size(), before + 1);
        // JSON arrays compare element by element, so order, length and type all count: the number
        // -5 would not match the string "-5".
        EXPECT_EQ(sent.back()["args"], c.vector);
        // Only the names are compared here; the values of the secrets are not examined.
        EXPECT_EQ(sent.back()["secret_names"], c.secrets);
    }
}

// Each row is a call that has to fail with exactly the given text and leave the request log as it
// was. Where a row contains two mistakes, the expected text fixes which check comes first.
TEST_F(RelationshipVectors, ChecksStopACallBeforeAnythingIsSent) {
    const json ids = {{"userId", "u1"}, {"zorvId", "z1"}};
    const auto with = [&](json extra) {
        json args = ids;
        args.update(extra);
        return args;
    };
    struct Case {
        const char* command;
        json args;
        std::string error;
    };
    // Names match exactly: "Long" fails on its capital and " balanced" on its leading space. With
    // userId "a/b" and difficulty "Long" the id error wins, so ids are checked before the choice
    // of value. 257 characters is one over the limit. 30.0 is refused although it is whole,
    // because a floating point number never counts as an integer. In the two last clearance rows
    // 1.5 is reported only once profile is present, and in both cases ahead of the bad userId.
    const Case cases[] = {
        {"set_relationship_difficulty",
         {{"userId", "u1"}, {"difficulty", "Long"}},
         "Invalid difficulty: Long. Must be one of: quick, normal, long, extreme"},
        {"set_relationship_difficulty",
         {{"userId", "u1"}, {"difficulty", ""}},
         "Invalid difficulty: . Must be one of: quick, normal, long, extreme"},
        {"set_relationship_difficulty",
         {{"userId", "a/b"}, {"difficulty", "Long"}},
         "user_id contains invalid characters (path traversal attempt)"},
        {"update_trust_personality", with({{"trustProfile", " balanced"}}),
         "Invalid trust profile:  balanced. Must be one of: cautious, balanced, social, analytical"},
        {"update_trust_personality",
         {{"userId", "u1"}, {"zorvId", "z\t1"}, {"trustProfile", "nope"}},
         "zorv_id contains invalid control characters"},
        {"get_relationship_timeline", with({{"entityId", std::string(257, 'e')}}),
         "entity_id is too long (max 256 characters)"},
        {"approve_clearance_request", with({{"requestId", "r"}, {"expiresInDays", 30.0}}),
         "invalid args `expiresInDays` for command `approve_clearance_request`: invalid type: floating point `30.0`, expected u32"},
        {"approve_clearance_request", with({{"requestId", "r"}, {"expiresInDays", -1}}),
         "invalid args `expiresInDays` for command `approve_clearance_request`: invalid value: integer `-1`, expected u32"},
        {"set_relationship_clearance",
         with({{"entityId", "e"}, {"profile", "x"}, {"password", "p"}, {"fieldGrants", "email"}}),
         "invalid args `fieldGrants` for command `set_relationship_clearance`: invalid type: string \"email\", expected a sequence"},
        {"set_relationship_clearance",
         with({{"entityId", "e"}, {"profile", "x"}, {"password", "p"}, {"fieldDenials", {1}}}),
         "invalid args `fieldDenials` for command `set_relationship_clearance`: invalid type: integer `1`, expected a string"},
        // Arguments are read before any id is checked, in the command's key order.
        {"set_relationship_clearance",
         {{"userId", "a/b"}, {"zorvId", "z1"}, {"entityId", "e"}, {"password", "p"}, {"expiresInDays", 1.5}},
         "invalid args `profile` for command `set_relationship_clearance`: command set_relationship_clearance missing required key profile"},
        {"set_relationship_clearance",
         {{"userId", "a/b"},
          {"zorvId", "z1"},
          {"entityId", "e"},
          {"profile", "x"},
          {"password", "p"},
          {"expiresInDays", 1.5}},
         "invalid args `expiresInDays` for command `set_relationship_clearance`: invalid type: floating point `1.5`, expected i32"},
        {"get_clearance_audit_log", with({{"limit", 20}}),
         "invalid args `password` for command `get_clearance_audit_log`: command get_clearance_audit_log missing required key password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
        // Counts requests of every command, not just the one called, so a request sent under
        // another name would be noticed too.
        const std::size_t before = requests().size();
        Reply reply = call(c.command, c.args);
        // These checks do not end the test on failure, so one wrong text still lets the remaining
        // rows run.
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(requests().size(), before);
    }
}

}  // namespace
}  // namespace zorvs::relationships::test
