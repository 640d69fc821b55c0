// What each memory command sends: its backend command, argument vector and
// secrets, and what it refuses before anything is sent.
#include "bridge/guards.hpp"
#include "chat/memory_commands.hpp"
#include "chat/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zorvs::chat::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Secrets = std::map<std::string, std::string>;

// Runs the request builder alone and hands back its result, so a test sees either the request or
// the refusal. The resolver ignores whatever it is given, since the tests read only the returned
// value. The arguments are taken by value and moved into the call, so a table row passed in stays
// intact for the failure message.
Result<lib::Forward::Request> build(const std::string& command, json args) {
    shell::Invoke call{command, std::move(args), "main", shell::Resolver([](std::string) {})};
    return build_memory_request(call);
}

// The base arguments of a command that names a user, a Zorv and a password. Keys in `more` replace
// the defaults or are added: who({{"zorvId", "another"}}) keeps alice and pw. A null in `more` is
// stored as null and does not remove the key, which is how the rows below tell a null argument
// from an absent one.
json who(json more = json::object()) {
    json args = {{"userId", "alice"}, {"zorvId", "a1b2c3d4"}, {"password", "pw"}};
    args.update(more);
    return args;
}

// Compares the whole argument vector, not parts of it, so a password that slipped from the secrets
// into the arguments would fail the row. Order, flag names and the text form of numbers and
// booleans are held the same way.
TEST(MemoryRequests, VectorsAndSecrets) {
    struct Case {
        const char* command;
        json args;
        const char* backend;
        // Position matters here: some commands take the Zorv id as a bare second argument, others
        // behind --zorv-id.
        std::vector<std::string> vector;
        // Exactly the secrets expected; an empty map means that none may be sent, even when the
        // caller gave a password, as with stop_event_watcher_cmd.
        Secrets secrets;
    };
    const Secrets password = {{"password", "pw"}};
    // Optional arguments have rows for absent, null and given. For get_zorv_blocks an absent or
    // null limit and offset become 100 and 0, while an offset of -1 goes through as "-1". A
    // preference that is absent or null yields no flag at all. The row with all seven preferences
    // fixes the order of the flags: the JSON object holds its keys sorted, autoSync first, yet the
    // vector must begin with --individual-auto-anchor.
    const Case cases[] = {
        {"check_sessions", {{"userId", "alice"}, {"zorvId", "a1b2c3d4"}}, "check-sessions", {"alice", "a1b2c3d4"}, {}},
        {"check_sessions", who(), "check-sessions", {"alice", "a1b2c3d4"}, password},
        {"anchor_session", who(), "anchor-session", {"alice", "a1b2c3d4"}, password},
        {"discard_session", who(), "discard-session", {"alice", "a1b2c3d4"}, password},
        {"discard_last_block", who(), "discard-last-block", {"alice", "a1b2c3d4"}, password},
        {"delete_session_block",
         who({{"blockNumber", -3}}),
         "delete-session-block",
         {"alice", "a1b2c3d4", "-3"},
         password},
        {"delete_session_block",
         who({{"blockNumber", -3}, {"timestamp", nullptr}}),
         "delete-session-block",
         {"alice", "a1b2c3d4", "-3"},
         password},
        {"delete_session_block",
         who({{"blockNumber", -3}, {"timestamp", 1700000000123}}),
         "delete-session-block",
         {"alice", "a1b2c3d4", "-3", "1700000000123"},
         password},
        {"recall_last_context", who(), "recall-last-context", {"alice", "a1b2c3d4"}, password},
        {"sync_to_chain", who(), "sync-to-chain", {"alice", "--zorv-id", "a1b2c3d4"}, password},
        {"get_zorv_blocks", who(), "get-zorv-blocks", {"alice", "a1b2c3d4", "100", "0"}, password},
        {"get_zorv_blocks",
         who({{"limit", nullptr}, {"offset", nullptr}}),
         "get-zorv-blocks",
         {"alice", "a1b2c3d4", "100", "0"},
         password},
        {"get_zorv_blocks", who({{"limit", 50}}), "get-zorv-blocks", {"alice", "a1b2c3d4", "50", "0"}, password},
        {"get_zorv_blocks", who({{"offset", -1}}), "get-zorv-blocks", {"alice", "a1b2c3d4", "100", "-1"}, password},
        {"get_context_preview", who(), "get-context-preview", {"alice", "--zorv-id", "a1b2c3d4"}, password},
        {"get_system_prompt_preview", who(), "get-system-prompt-preview", {"alice", "--zorv-id", "a1b2c3d4"}, password},
        {"get_debug_prompt", {{"zorvId", "a1b2c3d4"}}, "get-debug-prompt", {"a1b2c3d4"}, {}},
        {"get_debug_prompt", who(), "get-debug-prompt", {"a1b2c3d4", "--user-id", "alice"}, password},
        {"get_block_preferences", {{"userId", "u1"}}, "get-block-preferences", {"u1"}, {}},
        {"get_block_preferences", {{"userId", "u1"}, {"password", "pw"}}, "get-block-preferences", {"u1"}, password},
        {"update_block_preferences", {{"userId", "u1"}}, "update-block-preferences", {"u1"}, {}},
        {"update_block_preferences",
         {{"userId", "u1"}, {"groupAutoAnchor", false}, {"autoSyncIpfsInterval", 30}, {"autoSyncIpfsPeriodic", nullptr}},
         "update-block-preferences",
         {"u1", "--group-auto-anchor", "false", "--auto-sync-ipfs-interval", "30"},
         {}},
        {"update_block_preferences",
         {{"userId", "u1"}, {"individualAnchorThreshold", -3}},
         "update-block-preferences",
         {"u1", "--individual-anchor-threshold", "-3"},
         {}},
        {"update_block_preferences",
         {{"userId", "u1"},
          {"autoSyncIpfsInterval", 60},
          {"autoSyncIpfsPeriodic", true},
          {"autoSyncIpfsOnAnchor", false},
          {"groupAnchorThreshold", 7},
          {"groupAutoAnchor", true},
          {"individualAnchorThreshold", 12},
          {"individualAutoAnchor", false},
          {"password", "pw"}},
         "update-block-preferences",
         {"u1", "--individual-auto-anchor", "false", "--individual-anchor-threshold", "12", "--group-auto-anchor",
          "true", "--group-anchor-threshold", "7", "--auto-sync-ipfs-on-anchor", "false", "--auto-sync-ipfs-periodic",
          "true", "--auto-sync-ipfs-interval", "60"},
         password},
        {"get_memory_config", {{"userId", "u1"}}, "get-memory-config", {"u1"}, {}},
        {"update_memory_config",
         {{"userId", "u1"}, {"configJson", "{not json"}},
         "update-memory-config",
         {"u1", "{not json"},
         {}},
        {"start_event_watcher_cmd", who(), "watch-events", {"alice", "a1b2c3d4"}, password},
        {"stop_event_watcher_cmd", who(), "stop-watch-events", {"alice", "a1b2c3d4"}, {}},
    };
    for (const Case& c : cases) {
        // The rate limiter keeps its state between calls, and anchor_session is limited, so a
        // window left open by an earlier test would turn that row into a refusal.
        bridge::reset_rate_limiter_for_testing();
        auto request = build(c.command, c.args);
        ASSERT_TRUE(request.ok()) << c.command << " " << c.args.dump() << ": " << request.error();
        EXPECT_EQ(request.value().command, c.backend) << c.command;
        EXPECT_EQ(request.value().args, c.vector) << c.command << " " << c.args.dump();
        // Copied into a plain map so that the comparison rests on names and values, whatever
        // container and order the request uses.
        EXPECT_EQ(Secrets(request.value().secrets.begin(), request.value().secrets.end()), c.secrets)
            << c.command << " " << c.args.dump();
        EXPECT_FALSE(request.value().timeout) << c.command;  // the bridge's default
    }
}

// Walks the list of command names rather than a table of its own, so a command added to that list
// is tested here without a change. One that is user-wide, or that needs a further argument, must
// also be entered below.
TEST(MemoryRequests, EveryIdIsCheckedUserFirstAndNothingIsBuilt) {
    // Ids that could name another folder are refused by every command.
    // A difference on purpose: identifier checks where ids were forwarded unchecked.
    const std::set<std::string_view> user_wide = {"get_block_preferences", "update_block_preferences",
                                                  "get_memory_config", "update_memory_config"};
    for (const std::string_view command : memory_command_names()) {
        // Supplies the arguments that single commands insist on, a block number and a config text.
        // A missing argument is reported before a bad id, so without them the error would name the
        // argument and not the id.
        json args = who({{"blockNumber", -1}, {"configJson", "{}"}});
        // The user-wide commands send no Zorv id, so a bad one is not expected to be refused
        // there.
        if (!user_wide.count(command)) {
            // The rate limit is checked before the ids. Without a fresh limiter for each build,
            // anchor_session could answer with the wait message, which names no id.
            bridge::reset_rate_limiter_for_testing();
            args["zorvId"] = "../other";
            auto bad_zorv = build(std::string(command), args);
            ASSERT_FALSE(bad_zorv.ok()) << command;
            EXPECT_THAT(bad_zorv.error(), HasSubstr("zorv_id")) << command;
        }

        if (command == "get_debug_prompt") continue;  // names no user unless given one
        // For commands that take a Zorv id, that id is still "../other" from above, so both are
        // bad now and the error must name the user id. For the user-wide ones only the user id is
        // bad.
        args["userId"] = "a/b";
        bridge::reset_rate_limiter_for_testing();
        auto both_bad = build(std::string(command), args);
        ASSERT_FALSE(both_bad.ok()) << command;
        EXPECT_THAT(both_bad.error(), HasSubstr("user_id")) << command;
    }
    // The letters themselves are harmless, so only the length of 257 can be the reason for the
    // refusal.
    const std::string long_id(257, 'u');
    auto too_long = build("get_block_preferences", {{"userId", long_id}});
    ASSERT_FALSE(too_long.ok());
    EXPECT_THAT(too_long.error(), HasSubstr("user_id"));
    // The user id is optional for this command but is checked once it is given. The value ".."
    // holds no slash, so looking for separators alone would not catch it.
    auto debug_user = build("get_debug_prompt", {{"zorvId", "z1"}, {"userId", ".."}});
    ASSERT_FALSE(debug_user.ok());
    EXPECT_THAT(debug_user.error(), HasSubstr("user_id"));
}

// Arguments are read strictly, with no conversion between types: the text "7" is not a number and
// the text "true" is not a boolean. The error must name the argument as the caller spelled it, in
// camel case, unlike the id checks, which say user_id and zorv_id.
TEST(MemoryRequests, ArgumentReaderRefusals) {
    struct Case {
        const char* command;
        json args;
        const char* key;
    };
    // 2147483648 is one more than the largest signed 32-bit number, so it is refused for an
    // interval and for a limit instead of wrapping to a negative value. A timestamp has a wider
    // range: 1700000000123 is accepted in the table of vectors above, and only the fraction in 1.5
    // is refused here. The rows without a password show which commands require one; check_sessions
    // does not.
    const Case cases[] = {
        {"update_block_preferences", {{"userId", "u1"}, {"groupAnchorThreshold", 7.5}}, "groupAnchorThreshold"},
        {"update_block_preferences", {{"userId", "u1"}, {"groupAnchorThreshold", "7"}}, "groupAnchorThreshold"},
        {"update_block_preferences", {{"userId", "u1"}, {"autoSyncIpfsInterval", 2147483648LL}}, "autoSyncIpfsInterval"},
        {"update_block_preferences", {{"userId", "u1"}, {"groupAutoAnchor", "true"}}, "groupAutoAnchor"},
        {"get_zorv_blocks", who({{"limit", 2.5}}), "limit"},
        {"get_zorv_blocks", who({{"limit", 2147483648LL}}), "limit"},
        {"get_zorv_blocks", {{"userId", "alice"}, {"zorvId", "a1b2c3d4"}}, "password"},
        {"delete_session_block", who({{"blockNumber", -3}, {"timestamp", 1.5}}), "timestamp"},
        {"delete_session_block", who(), "blockNumber"},
        {"update_memory_config", {{"userId", "u1"}}, "configJson"},
        {"start_event_watcher_cmd", {{"userId", "alice"}, {"zorvId", "z"}}, "password"},
    };
    for (const Case& c : cases) {
        auto request = build(c.command, c.args);
        ASSERT_FALSE(request.ok()) << c.command << " " << c.args.dump();
        EXPECT_THAT(request.error(), HasSubstr(c.key)) << c.command << " " << c.args.dump();
    }
    // A bad argument is the argument reader's error even when an id is bad too.
    auto both = build("get_zorv_blocks", {{"userId", "a/b"}, {"zorvId", "z"}, {"password", "pw"}, {"limit", 0.5}});
    ASSERT_FALSE(both.ok());
    EXPECT_THAT(both.error(), HasSubstr("limit"));
}

// The window belongs to the command and not to the Zorv, so anchoring one Zorv holds back the
// next. The later moments are passed in as times, which spares the test from sleeping.
TEST(MemoryRequests, AnchorRateLimitHoldsForAllZorvsAndARefusalLeavesTheWindow) {
    bridge::reset_rate_limiter_for_testing();
    // This accepted call opens the window; the start time is taken just after it, so the offsets
    // below count from slightly later than the window's own beginning.
    ASSERT_TRUE(build("anchor_session", who()).ok());
    // A refused call does not move the window, and it holds for every Zorv.
    const auto start = std::chrono::steady_clock::now();
    // A different and valid Zorv id, so the refusal can come only from the window.
    auto other_zorv = build("anchor_session", who({{"zorvId", "another"}}));
    ASSERT_FALSE(other_zorv.ok());
    EXPECT_THAT(other_zorv.error(), MatchesRegex("Please wait [0-9]+ ms before retrying this action"));
    // The rate limit comes first: a bad id inside the window still hears of the wait.
    auto bad_id = build("anchor_session", who({{"zorvId", "../x"}}));
    ASSERT_FALSE(bad_id.ok());
    EXPECT_THAT(bad_id.error(), HasSubstr("Please wait"));
    // The window must end between 1500 and 2100 ms. Asking in this order also shows that a refusal
    // leaves it alone: had the refused check at 1500 ms moved the window, the one at 2100 ms would
    // come only 600 ms later and be refused too.
    EXPECT_FALSE(bridge::check_rate_limit_at("anchor_session", start + std::chrono::milliseconds(1500)).ok());
    EXPECT_TRUE(bridge::check_rate_limit_at("anchor_session", start + std::chrono::milliseconds(2100)).ok());
    // The check just accepted lies about two seconds ahead of the clock, so the limiter is cleared
    // before another test uses it.
    bridge::reset_rate_limiter_for_testing();
}

}  // namespace
}  // namespace zorvs::chat::test

namespace zorvs::chat::test {
namespace {

using nlohmann::json;

// A complete and valid reply. The tests below change one field at a time, so that a refusal can be
// put down to that field.
const json kPreferences = {{"individual_auto_anchor", true},   {"individual_anchor_threshold", 10},
                           {"group_auto_anchor", false},       {"group_anchor_threshold", 5},
                           {"auto_sync_ipfs_on_anchor", true}, {"auto_sync_ipfs_periodic", true},
                           {"auto_sync_ipfs_interval", 15}};

// Works on a copy, so the shared constant stays as it is. A key in `change` replaces the field of
// that name, or is added when the record has none.
json preferences_with(json change) {
    json value = kPreferences;
    value.update(change);
    return value;
}

// The reader returns JSON text written anew from the record, not the reply as it came. Comparing
// that text exactly checks the field order as well as the values.
TEST(MemoryRecords, BlockPreferencesAreReadStrictly) {
    const std::string prefix = "Failed to parse get-block-preferences response: ";
    // The record's own order of fields. The JSON library would sort the keys and put
    // auto_sync_ipfs_interval first, so dumping the reply unchanged would not match.
    const std::string written =
        R"({"individual_auto_anchor":true,"individual_anchor_threshold":10,"group_auto_anchor":false,)"
        R"("group_anchor_threshold":5,"auto_sync_ipfs_on_anchor":true,"auto_sync_ipfs_periodic":true,)"
        R"("auto_sync_ipfs_interval":15})";
    auto plain = bridge::reply_as<BlockPreferencesResponse>(kPreferences, prefix);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain.value(), written);
    auto extra = bridge::reply_as<BlockPreferencesResponse>(preferences_with({{"user_id", "u1"}}), prefix);
    ASSERT_TRUE(extra.ok());
    EXPECT_EQ(extra.value(), written);  // unknown keys dropped
    // A record may also come as an array, its values taken by position: the first true is
    // individual_auto_anchor and the closing 15 is auto_sync_ipfs_interval.
    auto array = bridge::reply_as<BlockPreferencesResponse>(json::array({true, 10, false, 5, true, true, 15}), prefix);
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(array.value(), written);

    // Each of the first four breaks one field: 10.0 is a floating-point number although its value
    // is whole, 2147483648 is one past the signed 32-bit range, "false" is text, and null cannot
    // stand for a required number. The last two are not the record at all, and an error reply from
    // the backend must fail here rather than pass as preferences.
    const json refused[] = {
        preferences_with({{"individual_anchor_threshold", 10.0}}),
        preferences_with({{"group_anchor_threshold", 2147483648LL}}),
        preferences_with({{"group_auto_anchor", "false"}}),
        preferences_with({{"auto_sync_ipfs_interval", nullptr}}),
        json{{"success", false}, {"error", "User not found"}},
        json("not a record"),
    };
    for (const json& value : refused) {
        auto read = bridge::reply_as<BlockPreferencesResponse>(value, prefix);
        ASSERT_FALSE(read.ok()) << value.dump();
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the error begins with the prefix.
        EXPECT_EQ(read.error().rfind(prefix, 0), 0u) << read.error();
    }
    // The error reply has none of the seven fields; the first one in the record's order is the one
    // named.
    auto missing = bridge::reply_as<BlockPreferencesResponse>(json{{"success", false}, {"error", "x"}}, prefix);
    EXPECT_THAT(missing.error(), ::testing::HasSubstr("individual_auto_anchor"));
    auto not_object = bridge::reply_as<BlockPreferencesResponse>(json("x"), prefix);
    EXPECT_THAT(not_object.error(), ::testing::HasSubstr("struct BlockPreferencesResponse"));
}

// Only `success` is required. The other five fields are written as null when absent, so the reader
// of the result finds all six keys each time.
TEST(MemoryRecords, SyncToChainKeepsItsSixFieldsInOrder) {
    const std::string prefix = "Failed to parse sync-to-chain response: ";
    // `peers` is not a field of the record and is dropped; encrypted_key, chain_length and error
    // are missing from the reply and come out as null.
    auto extra = bridge::reply_as<SyncToChainResponse>(
        json{{"success", true}, {"ipfs_cid", "bafy"}, {"merkle_root", "ab"}, {"peers", 3}}, prefix);
    ASSERT_TRUE(extra.ok()) << extra.error();
    EXPECT_EQ(
        extra.value(),
        R"({"success":true,"ipfs_cid":"bafy","encrypted_key":null,"merkle_root":"ab","chain_length":null,"error":null})");
    // By position again: 7 is the fifth value and so the chain length, and the text after it is
    // the error. A false `success` is still a well-formed record, so reading it succeeds.
    auto array = bridge::reply_as<SyncToChainResponse>(json::array({false, nullptr, nullptr, nullptr, 7, "no pinning"}),
                                                       prefix);
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(
        array.value(),
        R"({"success":false,"ipfs_cid":null,"encrypted_key":null,"merkle_root":null,"chain_length":7,"error":"no pinning"})");
    // In turn: `success` missing, a negative length, a fractional length, text in place of a
    // boolean, and a value that is neither object nor array.
    for (const json& value : {json{{"ipfs_cid", "x"}}, json{{"success", true}, {"chain_length", -1}},
                              json{{"success", true}, {"chain_length", 1.5}}, json{{"success", "true"}}, json(3)}) {
        auto read = bridge::reply_as<SyncToChainResponse>(value, prefix);
        ASSERT_FALSE(read.ok()) << value.dump();
        EXPECT_EQ(read.error().rfind(prefix, 0), 0u) << read.error();
    }
}

}  // namespace
}  // namespace zorvs::chat::test
