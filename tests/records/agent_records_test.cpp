/*
 * Checks how agent records and backend replies are read from JSON and written back as JSON text
 * with a fixed key order. A test builds a JSON value or text, passes it through the reader and
 * writer, and compares one resulting string, which is either the written record or "error: " plus
 * the reader's message. The shared key list drives both the expected text and the array form, so
 * its order must match the order the writer uses. The large record has its own builders, while the
 * smaller replies share a table of names, functions and keys that one test runs through a common
 * set of inputs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/zorv_record_keys.hpp"
#include "agents/records.hpp"
#include "test_support.hpp"

namespace zorvs::records_test {
namespace {

using namespace zorvs::agents;

// Bound by reference, so the list is not copied. Its order matters: written_zorv emits keys in it,
// and full_array places values by it.
const std::vector<std::string>& zorv_keys = zorvs::test::kZorvRecordKeys;

// Values for the eight required texts.
nlohmann::json required_texts() {
    // Braces holding only pairs that start with a string make nlohmann::json build an object, not
    // an array. These eight are the least a record needs to be read; the tests remove or change
    // them one at a time through with().
    return {{"zorv_id", "z-1"},           {"name", "Ada"},
            {"ai_provider", "local"},     {"ai_model", "m"},
            {"genesis_prompt", ""},       {"favorite_color", "#ff0000"},
            {"created_at", "2024-01-01"}, {"status", "active"}};
}

// The written record: the required texts, `overrides` (key -> written JSON), null elsewhere.
std::string written_zorv(const std::map<std::string, std::string>& overrides = {}) {
    // An override wins over the default text, and a key with neither is written as null. Override
    // values are pasted in raw, so a text must bring its own quotes, as in "\"second\"". An
    // override whose key is not in zorv_keys is silently ignored, so a misspelt key shows up only
    // as a mismatch in the result.
    const nlohmann::json texts = required_texts();
    std::string out = "{";
    for (const std::string& key : zorv_keys) {
        // The string holds just the opening brace before the first key, so size 1 means no comma
        // is due yet.
        if (out.size() > 1) out += ',';
        out += "\"" + key + "\":";
        if (const auto found = overrides.find(key); found != overrides.end()) out += found->second;
        else if (texts.contains(key)) out += texts[key].dump();
        else out += "null";
    }
    return out + "}";
}

// Folds success and failure into one string, so a table can hold both kinds of expectation. The
// "error: " prefix cannot be confused with a written record, which starts with a brace. The error
// is returned before value() is reached.
std::string zorv_outcome(nlohmann::json value) {
    auto record = read_zorv(value);
    if (!record) return "error: " + record.error();
    return write_zorv(record.value());
}

// Starts from the eight required texts, applies the changes, then the removals, so a key named in
// both ends up absent. Assigning to an unknown key adds it, which is how cases add names such as
// "zorvId" that the record does not have. Erasing a key that is not there does nothing.
nlohmann::json with(std::initializer_list<std::pair<const char*, nlohmann::json>> changes,
                    std::initializer_list<const char*> removed = {}) {
    nlohmann::json value = required_texts();
    for (const auto& [key, changed] : changes) value[key] = changed;
    for (const char* key : removed) value.erase(key);
    return value;
}

// The expected text is built from the same key list, so a list that lost an entry would shorten
// the expectation too. The count is therefore asserted first: 8 texts plus 40 nulls make 48.
TEST(Zorv, OnlyTheEightTextsWritesAll48KeysInOrder) {
    ASSERT_EQ(zorv_keys.size(), 48u);
    EXPECT_EQ(zorv_outcome(required_texts()), written_zorv());
}

// Covers which error wins when several apply, the number ranges, and which odd values are dropped
// instead of refused. A wrong type on a present key is reported ahead of a missing field, and with
// both zorv_id and name missing, zorv_id is the one named.
TEST(Zorv, ReadingFailuresAndFilters) {
    // nlohmann::json keeps object keys sorted by default, so with both name and ai_model wrong,
    // ai_model is met first and its integer 2 appears in the message. The same sorting puts "a"
    // before "b" at both levels of the written breakdown.
    const struct {
        const char* name;
        nlohmann::json value;
        // Limits are tested on both sides: 4294967295 is the largest u32 and is written back,
        // 4294967296 is refused. A float such as 3.0 is no count, yet the integer 1 is accepted as
        // a trust score and written as 1.0. The value 1e39 exceeds the largest f32, about 3.4e38,
        // and comes out as null without an error.
        std::string expected;
    } cases[] = {
        {"no status", with({}, {"status"}), "error: missing field `status`"},
        {"neither id nor name", with({}, {"zorv_id", "name"}), "error: missing field `zorv_id`"},
        {"bad name beats missing id", with({{"name", 7}}, {"zorv_id"}),
         "error: invalid type: integer `7`, expected a string"},
        {"first bad key in byte order", with({{"name", 1}, {"ai_model", 2}}),
         "error: invalid type: integer `2`, expected a string"},
        {"count at u32 max", with({{"memory_blocks_count", 4294967295u}}),
         written_zorv({{"memory_blocks_count", "4294967295"}})},
        {"count past u32", with({{"memory_blocks_count", 4294967296u}}),
         "error: invalid value: integer `4294967296`, expected u32"},
        {"negative count", with({{"memory_blocks_count", -1}}), "error: invalid value: integer `-1`, expected u32"},
        {"count as float", with({{"memory_blocks_count", 3.0}}),
         "error: invalid type: floating point `3.0`, expected u32"},
        {"integral trust score", with({{"trust_score", 1}}), written_zorv({{"trust_score", "1.0"}})},
        {"trust score beyond f32", with({{"trust_score", 1e39}}), written_zorv()},
        {"tts as text", with({{"tts_enabled", "yes"}}), "error: invalid type: string \"yes\", expected a boolean"},
        {"name null", with({{"name", nullptr}}), "error: invalid type: null, expected a string"},
        {"voice model null", with({{"voice_model", nullptr}}), written_zorv()},
        {"empty texts accepted", with({{"name", ""}, {"status", ""}}),
         written_zorv({{"name", "\"\""}, {"status", "\"\""}})},
        {"id under another case", with({{"ZORV_ID", "z"}, {"Zorv_id", "z"}}, {"zorv_id"}),
         "error: missing field `zorv_id`"},
        {"id under camelCase", with({{"zorvId", "z"}}, {"zorv_id"}), "error: missing field `zorv_id`"},
        {"keys outside dropped", with({{"zorvId", "z"}, {"deep", {{"a", {{"b", {1, 2, {{"c", nullptr}}}}}}}}}),
         written_zorv()},
        {"birth at u64 max", with({{"birth_timestamp", 18446744073709551615u}}),
         written_zorv({{"birth_timestamp", "18446744073709551615"}})},
        {"breakdown sorted", with({{"block_breakdown", nlohmann::json::parse(R"({"b":1,"a":{"y":0,"x":[]}})")}}),
         written_zorv({{"block_breakdown", R"({"a":{"x":[],"y":0},"b":1})"}})},
        {"breakdown null", with({{"block_breakdown", nullptr}}), written_zorv()},
        {"a string", "z-1", "error: invalid type: string \"z-1\", expected struct Zorv"},
        {"a number", 5, "error: invalid type: integer `5`, expected struct Zorv"},
    };
    // Streaming the case name is what identifies the failing row, since all rows share this one
    // expectation.
    for (const auto& c : cases) EXPECT_EQ(zorv_outcome(c.value), c.expected) << c.name;
}

// The input gives the eight texts plus five optional fields in scrambled order, and the key
// "swept", which the result does not contain. The values false and 0 must be written as they are,
// not turned into null.
TEST(Zorv, SomeOptionalFieldsSet) {
    // Writing must follow the table whatever order the backend used.
    const char* text = R"({"status":"busy","wallet_owner_q_address":"q","created_at":"c","favorite_color":"blue",
        "genesis_prompt":"g","ai_model":"m","ai_provider":"p","name":"n","zorv_id":"i","tts_enabled":false,
        "highest_trust":0.75,"swept":1,"home_blockchain":"bitcoincash","strangers":0})";
    // Spelled out in full instead of built by written_zorv, so key names and order are checked
    // independently of the shared list. The trust value 0.75 is exact in binary and prints
    // unchanged even at f32 precision.
    EXPECT_EQ(outcome<Zorv>(text),
              R"({"zorv_id":"i","name":"n","ai_provider":"p","ai_model":"m","genesis_prompt":"g",)"
              R"("favorite_color":"blue","voice_model":null,"tts_enabled":false,"creator":null,)"
              R"("birth_timestamp":null,"home_blockchain":"bitcoincash","created_at":"c","trust_score":null,)"
              R"("memory_blocks_count":null,"friends_count":null,"total_relationships":null,"best_friend":null,)"
              R"("close_friends":null,"acquaintances":null,"strangers":0,"highest_trust":0.75,"lowest_trust":null,)"
              R"("total_messages_sent":null,"total_messages_received":null,"total_collaborations":null,)"
              R"("successful_joint_tasks":null,"failed_joint_tasks":null,"avg_reliability":null,)"
              R"("avg_honesty":null,"avg_responsiveness":null,"avg_compatibility":null,"status":"busy",)"
              R"("nft_category_id":null,"mint_txid":null,"recipient_address":null,"public_key":null,)"
              R"("genesis_block_hash":null,"commitment":null,"bcmr_uri":null,"avatar_ipfs_cid":null,)"
              R"("avatar_url":null,"avatar_local_path":null,"network":null,"block_breakdown":null,)"
              R"("wallet_address":null,"wallet_owner_pubkey":null,"wallet_zorv_pubkey":null,)"
              R"("wallet_owner_q_address":"q"})");
}

TEST(Zorv, RepeatedNameOnTheBackendLineKeepsTheLaterOne) {
    // The repetition has to be made in text, because a JSON value in memory holds each key once.
    auto texts = required_texts();
    texts.erase("name");
    std::string line = texts.dump();
    // Position 1 is just after the opening brace. The trailing comma in the inserted text is valid
    // because seven other keys still follow it.
    line.insert(1, R"("name":"first","name":"second",)");
    EXPECT_EQ(outcome<Zorv>(line), written_zorv({{"name", "\"second\""}}));
}

// Every field set, in the table order, as an array and as an object.
nlohmann::json full_array() {
    // Chooses a value by key name so that the type suits the field: true, a timestamp, 0.5 for
    // trust and averages, 3 for counts, a small object for the breakdown. Any other key gets a
    // text, so a new non-text field needs its own branch here or reading the array will fail. The
    // value 0.5 is exact in binary and prints unchanged.
    nlohmann::json array = nlohmann::json::array();
    for (const std::string& key : zorv_keys) {
        if (key == "tts_enabled") array.push_back(true);
        else if (key == "birth_timestamp") array.push_back(1700000000u);
        else if (key.find("trust") != std::string::npos || key.rfind("avg_", 0) == 0) array.push_back(0.5);
        else if (key.find("count") != std::string::npos || key.rfind("total_", 0) == 0 ||
                 key.find("joint") != std::string::npos || key == "close_friends" || key == "acquaintances" ||
                 key == "strangers")
            array.push_back(3);
        else if (key == "block_breakdown") array.push_back({{"k", 1}});
        else array.push_back("v-" + key);
    }
    // Text values carry their key, as in "v-name", so two swapped text fields would show up in the
    // comparison.
    return array;
}

// The array form has no keys, so position alone decides the field. Pairing each position with its
// key gives an object that must be written identically.
TEST(Zorv, ArrayFormAndRoundTrip) {
    const nlohmann::json array = full_array();
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t index = 0; index < zorv_keys.size(); ++index) object[zorv_keys[index]] = array[index];

    const std::string from_array = zorv_outcome(array);
    EXPECT_EQ(from_array, zorv_outcome(object));
    EXPECT_EQ(zorv_outcome(nlohmann::json::parse(from_array)), from_array);  // written form reads back the same
    // Two forms that both lost a field would still compare equal, so one count and one average are
    // looked up directly in the text.
    EXPECT_NE(from_array.find(R"("total_messages_sent":3,)"), std::string::npos);
    EXPECT_NE(from_array.find(R"("avg_honesty":0.5,)"), std::string::npos);

    nlohmann::json short_array = array;
    // The dropped last element belongs to an optional field. An object may leave it out, but an
    // array must have all 48 entries, so 47 is refused.
    short_array.erase(short_array.end() - 1);
    EXPECT_EQ(zorv_outcome(short_array), "error: invalid length 47, expected struct Zorv with 48 elements");
    nlohmann::json long_array = array;
    // One element too many gives a different message from one too few, and it does not name the
    // struct.
    long_array.push_back("extra");
    EXPECT_EQ(zorv_outcome(long_array), "error: invalid length 49, expected fewer elements in array");
}

TEST(Zorv, Lists) {
    // An empty array is a valid list and is written as [], not as null or an error.
    auto empty = read_zorv_list(nlohmann::json::array());
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(write_zorv_list(empty.value()), "[]");

    // A single record where a list is expected is refused as a map, even though the record itself
    // would read correctly.
    auto not_a_list = read_zorv_list(required_texts());
    ASSERT_FALSE(not_a_list.ok());
    EXPECT_EQ(not_a_list.error(), "invalid type: map, expected a sequence");

    // Each element may use either form, so one list mixes an object and an array, and the written
    // list keeps their order.
    nlohmann::json mixed = nlohmann::json::array({required_texts(), full_array()});
    auto two = read_zorv_list(mixed);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(write_zorv_list(two.value()), "[" + written_zorv() + "," + zorv_outcome(full_array()) + "]");

    // One bad element fails the whole list, although the two before it are valid. reply_as puts
    // the caller's prefix directly before the reader's message, and that message does not say
    // which element failed.
    mixed.push_back(with({}, {"status"}));
    auto bad = bridge::reply_as<std::vector<Zorv>>(mixed, "Failed to parse list-zorvs response: ");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Failed to parse list-zorvs response: missing field `status`");
}

// ---- the agent and backup reply records --------------------------------------------

struct ReplyRecord {
    // Must match the struct name in the reader's messages, because CommonShape builds "expected
    // struct " plus this name.
    const char* name;
    // Takes JSON text and returns the written record or the error string. Wrapping it in
    // std::function lets records of different types share one table.
    std::function<std::string(std::string_view)> outcome;
    // Keys in written order, with "success" first: CommonShape hard-codes that one and starts its
    // loop at index 1. The remaining fields must accept null and be written as null when absent.
    std::vector<const char*> keys;
};

const std::vector<ReplyRecord>& reply_records() {
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<ReplyRecord> records = {
        {"SaveImageResponse", outcome<SaveImageResponse>, {"success", "zorv_id", "file_path", "filename", "error"}},
        {"ExportZorvResponse",
         outcome<ExportZorvResponse>,
         {"success", "file_path", "block_count", "zorv_name", "zorv_id", "error"}},
        {"ImportZorvResponse", outcome<ImportZorvResponse>, {"success", "zorv_id", "zorv_name", "block_count", "error"}},
        {"TraitsResponse", outcome<TraitsResponse>, {"success", "traits", "error"}},
        {"TransferZorvResponse",
         outcome<TransferZorvResponse>,
         {"success", "transfer_txid", "recipient_address", "ipfs_cid", "local_deleted", "error"}},
        {"UploadAvatarToIpfsResponse",
         outcome<UploadAvatarToIpfsResponse>,
         {"success", "zorv_id", "zorv_name", "avatar_ipfs_cid", "ipfs_gateway_url", "message", "error"}},
        {"ImportAccountBackupResponse",
         outcome<ImportAccountBackupResponse>,
         {"success", "imported_count", "skipped_count", "user_id", "error"}},
        {"DeleteResponse", outcome<DeleteResponse>, {"success", "zorv_id", "swept_sats", "error"}},
        {"CleanupIncompleteZorvsResponse",
         outcome<CleanupIncompleteZorvsResponse>,
         {"success", "deleted_count", "deleted_dirs", "error"}},
        {"ExportAccountBackupResponse",
         outcome<ExportAccountBackupResponse>,
         {"success", "file_path", "zorv_count", "error"}},
    };
    return records;
}

// Derives its inputs from the key list. DeleteResponse has 4 keys, so its array is
// [false,null,null,null], the short one has 3 elements and the long one 5. A new record gets these
// checks by being added to reply_records().
TEST(ReplyRecords, CommonShape) {
    for (const ReplyRecord& record : reply_records()) {
        // Adds the record name to any failure in this pass of the loop; without it the shared
        // expectations would not show which type failed.
        SCOPED_TRACE(record.name);
        const std::size_t count = record.keys.size();
        std::string all_null = "{\"success\":false";
        std::string array = "[false";
        std::string short_array = "[false";
        for (std::size_t index = 1; index < count; ++index) {
            all_null += ",\"" + std::string(record.keys[index]) + "\":null";
            array += ",null";
            // Skips the null for the last key, leaving the short array exactly one element under
            // the required length.
            if (index + 1 < count) short_array += ",null";
        }
        all_null += "}";

        EXPECT_EQ(record.outcome(R"({"success":false})"), all_null);
        // The strings are left without a closing bracket so that the same prefix can be closed
        // here or extended by one more null below.
        EXPECT_EQ(record.outcome(array + "]"), all_null);
        EXPECT_EQ(record.outcome(short_array + "]"), "error: invalid length " + std::to_string(count - 1) +
                                                         ", expected struct " + record.name + " with " +
                                                         std::to_string(count) + " elements");
        EXPECT_EQ(record.outcome(array + ",null]"),
                  "error: invalid length " + std::to_string(count + 1) + ", expected fewer elements in array");
        // Only "success" is required, and giving an error text does not make up for it.
        EXPECT_EQ(record.outcome(R"({"error":"e"})"), "error: missing field `success`");
        EXPECT_EQ(record.outcome(R"({"success":1})"), "error: invalid type: integer `1`, expected a boolean");
        EXPECT_EQ(record.outcome(R"({"success":null})"), "error: invalid type: null, expected a boolean");
        EXPECT_EQ(record.outcome(R"("yes")"),
                  "error: invalid type: string \"yes\", expected struct " + std::string(record.name));
    }
}

TEST(ReplyRecords, FieldKinds) {
    const struct {
        // Filled while the table is initialised, so every record has been read and written before
        // the loop compares anything.
        std::string got;
        const char* expected;
    } cases[] = {
        {outcome<DeleteResponse>(R"({"success":true,"swept_sats":-5,"zorv_id":"z"})"),
         R"({"success":true,"zorv_id":"z","swept_sats":-5,"error":null})"},
        {outcome<DeleteResponse>(R"({"success":true,"swept_sats":9223372036854775808})"),
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {outcome<DeleteResponse>(R"([true,"z",7,null])"),
         R"({"success":true,"zorv_id":"z","swept_sats":7,"error":null})"},
        {outcome<DeleteResponse>(R"([true,"z",7])"),
         "error: invalid length 3, expected struct DeleteResponse with 4 elements"},
        {outcome<ExportZorvResponse>(R"({"success":true,"block_count":-1})"),
         "error: invalid value: integer `-1`, expected u32"},
        {outcome<ImportZorvResponse>(R"({"success":true,"block_count":-1})"),
         "error: invalid value: integer `-1`, expected u32"},
        {outcome<CleanupIncompleteZorvsResponse>(R"({"success":true,"deleted_dirs":[],"deleted_count":0})"),
         R"({"success":true,"deleted_count":0,"deleted_dirs":[],"error":null})"},
        {outcome<CleanupIncompleteZorvsResponse>(R"({"success":true,"deleted_dirs":["a",2]})"),
         "error: invalid type: integer `2`, expected a string"},
        {outcome<CleanupIncompleteZorvsResponse>(R"({"success":true,"deleted_dirs":"a"})"),
         "error: invalid type: string \"a\", expected a sequence"},
        {outcome<TransferZorvResponse>(R"({"success":true,"local_deleted":"no"})"),
         "error: invalid type: string \"no\", expected a boolean"},
        {outcome<ExportAccountBackupResponse>(R"({"success":false,"error":"disk full","zorv_count":2})"),
         R"({"success":false,"file_path":null,"zorv_count":2,"error":"disk full"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ReplyRecords, Traits) {
    // Left without its closing brace so that is_warning can be appended, or a plain brace added to
    // test its absence.
    const std::string trait = R"({"name":"N","category":"C","description":"D","icon":"I","color":"K","polarity":"P")";
    const std::string written_trait = trait + R"(,"is_warning":false})";
    // Absent and null differ for is_warning: leaving it out is accepted, null is refused. In array
    // form 5 elements are too few and 8 too many, though the short message still asks for 7. A
    // null trait is an error, not an empty definition.
    const Case cases[] = {
        {R"({"success":true,"traits":{}})", R"({"success":true,"traits":{},"error":null})"},
        {R"({"success":true,"traits":[]})", "error: invalid type: sequence, expected a map"},
        {R"({"success":true,"traits":"x"})", "error: invalid type: string \"x\", expected a map"},
        {R"({"success":true,"traits":{"t":{"name":"N","category":"C","description":"D","color":"K","polarity":"P"}}})",
         "error: missing field `icon`"},
        {R"({"success":true,"traits":{"t":{"name":"N","category":"C","description":"D","icon":"I","color":"K","polarity":"P","is_warning":null}}})",
         "error: invalid type: null, expected a boolean"},
        {R"({"success":true,"traits":{"t":null}})", "error: invalid type: null, expected struct TraitDefinitionData"},
        {R"({"success":true,"traits":{"t":["N","C","D","I","K"]}})",
         "error: invalid length 5, expected struct TraitDefinitionData with 7 elements"},
        {R"({"success":true,"traits":{"t":["N","C","D","I","K","P",true,1]}})",
         "error: invalid length 8, expected fewer elements in array"},
        {R"({"success":true,"traits":{"t":["N","C","D","I","K","P",true]}})",
         R"({"success":true,"traits":{"t":{"name":"N","category":"C","description":"D","icon":"I","color":"K","polarity":"P","is_warning":true}},"error":null})"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<TraitsResponse>(c.input), c.expected) << c.input;

    // Missing is_warning, object or six-element array, reads as false.
    const std::string two = R"({"success":true,"traits":{"zeta":)" + trait + R"(},"alpha":["N","C","D","I","K","P"]}})";
    // The input lists zeta before alpha, but the traits are written in key order. Both come out as
    // full objects, whichever form they were read from.
    EXPECT_EQ(outcome<TraitsResponse>(two), R"({"success":true,"traits":{"alpha":)" + written_trait + R"(,"zeta":)" +
                                                written_trait + R"(},"error":null})");

    // Only name is given, so category, the next field of the trait, is the one reported. The
    // prefix is added once, even though the failure lies two levels down.
    const auto wrapped = bridge::reply_as<TraitsResponse>(nlohmann::json::parse(
                                                              R"({"success":true,"traits":{"t":{"name":"N"}}})"),
                                                          "Parse error: ");
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error(), "Parse error: missing field `category`");

    // Read from text, a repeated key inside one trait definition is refused.
    EXPECT_EQ(text_outcome<TraitsResponse>(R"({"success":true,"traits":{"t":{"name":"a","name":"b"}}})"),
              "error: duplicate field `name`");
}

}  // namespace
}  // namespace zorvs::records_test
