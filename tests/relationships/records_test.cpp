// The relationship record and its neighbours read strictly and written back in
// declared order, as the page receives them.
#include "relationships/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace zorvs::relationships::test {
namespace {

using nlohmann::json;

// A relationship with every one of the 49 fields.
json full_relationship() {
    // The 49 fields come in three groups: 7 here, 29 scores in the loop and 13 in the update. The
    // order of insertion does not matter, because this JSON type sorts its keys; the declared
    // order comes from the record's writer.
    json r = {{"entity_id", "alice"}, {"entity_name", "Alice"}, {"entity_type", "human"}, {"status", "owner"},
              {"trust", 87.3},        {"has_met", true},        {"is_best_friend", false}};
    // All scores are set to the integer 50, which also shows that a whole number is accepted for a
    // score and comes out as 50.0.
    for (const char* name :
         {"honesty",    "reliability",   "support",      "loyalty",        "respect",       "friendship",
          "affection",  "engagement",    "depth",        "humor",          "understanding", "compatibility",
          "admiration", "warmth",        "openness",     "patience",       "empowerment",   "responsiveness",
          "expertise",  "antagonism",    "resentment",   "annoyance",      "distrust",      "rivalry",
          "tension",    "condescension", "manipulation", "dismissiveness", "betrayal"})
        r[name] = 50;
    // The null expiry and the empty lists are present on purpose. Tests that need a field to be
    // absent erase it from their own copy.
    r.update({{"messages_sent", 3},
              {"messages_received", 4},
              {"collaborations_successful", 0},
              {"collaborations_failed", 0},
              {"first_contact", 1700000000},
              {"last_interaction", 1700000100},
              {"days_known", 2},
              {"clearance_profile", "family"},
              {"clearance_categories", {"*"}},
              {"clearance_expires_at", nullptr},
              {"clearance_field_grants", json::array()},
              {"clearance_field_denials", json::array()},
              {"tags", {"friend"}}});
    return r;
}

// Wraps one relationship in a complete reply, then reads and writes it in a single step. The
// result is either the text for the page or the prefix followed by the reader's error. The
// relationship may be an object or an array.
Result<std::string> read_reply(const json& relationship) {
    const json reply = {{"success", true}, {"relationships", {relationship}}, {"stats", {{"b", 1}, {"a", 2}}}};
    return bridge::reply_as<RelationshipResponse>(reply, "Failed to parse get-zorv-relationships response: ");
}

// Parses into the sorting JSON type, so this suits checks on keys and counts but not on field
// order.
json written_relationship(const std::string& text) { return json::parse(text)["relationships"][0]; }

TEST(RelationshipRecord, WritesAll49FieldsInDeclaredOrderWithSortedStats) {
    const auto text = read_reply(full_relationship());
    ASSERT_TRUE(text.ok()) << text.error();
    // ordered_json keeps the keys as they stand in the text, which is what makes the position
    // checks below meaningful.
    const auto ordered = nlohmann::ordered_json::parse(text.value());
    // Must stop the test on a wrong count, since the iterator is later moved 48 places on, to the
    // 49th and last field.
    ASSERT_EQ(ordered["relationships"][0].size(), 49u);
    auto it = ordered["relationships"][0].begin();
    EXPECT_EQ(it.key(), "entity_id");
    std::advance(it, 48);
    EXPECT_EQ(it.key(), "tags");
    // The comma after the number matters: a score held as f32 and widened before printing would
    // read 87.30000305..., which this search would not match.
    EXPECT_NE(text.value().find("\"trust\":87.3,"), std::string::npos) << text.value();
    EXPECT_NE(text.value().find("\"honesty\":50.0,"), std::string::npos);
    EXPECT_NE(text.value().find("\"stats\":{\"a\":2,\"b\":1}"), std::string::npos);
}

// Each case makes one small edit to a valid record, so the outcome can be put down to that edit.
TEST(RelationshipRecord, StrictReadingTable) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* error;  // nullptr: reads
    };
    // The limits sit just past the edge: 4294967296 is one more than the largest u32. A
    // whole-valued float such as 5.0 is refused where an integer is expected, while 5 reads. A
    // negative time counts as a wrong value and not a wrong type, hence the different wording.
    const Case cases[] = {
        {"lists left off read as empty",
         [](json& r) {
             // Of the record's four lists, these three may be left off. clearance_categories may
             // not, as a later case shows.
             r.erase("tags");
             r.erase("clearance_field_grants");
             r.erase("clearance_field_denials");
         },
         nullptr},
        {"no first contact reads as none", [](json& r) { r.erase("first_contact"); }, nullptr},
        {"an extra key is dropped",
         [](json& r) {
             // The key must not reach the page; the loop checks its absence in every case that
             // reads.
             r["trait_scores"] = {{"kind", 1}};
         },
         nullptr},
        {"an unknown status passes",
         [](json& r) {
             // Both fields are read as plain text, with no fixed set of values, so a new status
             // from the backend does not break reading.
             r["status"] = "nemesis";
             r["entity_type"] = "robot";
         },
         nullptr},
        {"a whole first contact reads", [](json& r) { r["first_contact"] = 5; }, nullptr},
        {"missing categories", [](json& r) { r.erase("clearance_categories"); },
         "missing field `clearance_categories`"},
        {"missing days known", [](json& r) { r.erase("days_known"); }, "missing field `days_known`"},
        {"the first missing field in table order is named",
         [](json& r) {
             // days_known is erased first but honesty is declared earlier, so honesty is the one
             // named.
             r.erase("days_known");
             r.erase("honesty");
         },
         "missing field `honesty`"},
        {"a fractional time", [](json& r) { r["first_contact"] = 5.0; },
         "invalid type: floating point `5.0`, expected u64"},
        {"a negative time", [](json& r) { r["first_contact"] = -1; }, "invalid value: integer `-1`, expected u64"},
        {"a counter past 32 bits", [](json& r) { r["messages_sent"] = 4294967296ULL; },
         "invalid value: integer `4294967296`, expected u32"},
        {"a counter as 3.0", [](json& r) { r["messages_received"] = 3.0; },
         "invalid type: floating point `3.0`, expected u32"},
        {"a score as text", [](json& r) { r["trust"] = "high"; }, "invalid type: string \"high\", expected f32"},
        {"a null tag list", [](json& r) { r["tags"] = nullptr; }, "invalid type: null, expected a sequence"},
        {"a number among the categories",
         [](json& r) {
             // One bad element is enough to refuse the list: "*" is fine, and the 1 after it
             // causes the error.
             r["clearance_categories"] = {"*", 1};
         },
         "invalid type: integer `1`, expected a string"},
        {"has_met as 1", [](json& r) { r["has_met"] = 1; }, "invalid type: integer `1`, expected a boolean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each case keeps the edits from piling up.
        json relationship = full_relationship();
        c.change(relationship);
        const auto text = read_reply(relationship);
        if (c.error == nullptr) {
            ASSERT_TRUE(text.ok()) << text.error();
            const json written = written_relationship(text.value());
            // The count stays 49 even when fields were erased, because absent ones are written as
            // an empty list or null rather than left out.
            EXPECT_EQ(written.size(), 49u);
            EXPECT_FALSE(written.contains("trait_scores"));
        } else {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error(), std::string("Failed to parse get-zorv-relationships response: ") + c.error);
        }
    }
}

TEST(RelationshipRecord, AbsentValuesAndOutOfRangeScoresAreWrittenAsTheyRead) {
    json relationship = full_relationship();
    relationship.erase("tags");
    relationship.erase("first_contact");
    // Scores are not clamped: 150 is written back as 150.0.
    relationship["trust"] = 150;
    // 1e39 is beyond the largest f32, about 3.4e38. JSON has no way to write infinity, so the page
    // gets null instead of an error.
    relationship["honesty"] = 1e39;
    const auto text = read_reply(relationship);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_NE(text.value().find("\"trust\":150.0,"), std::string::npos) << text.value();
    EXPECT_NE(text.value().find("\"honesty\":null,"), std::string::npos);
    EXPECT_NE(text.value().find("\"first_contact\":null,"), std::string::npos);
    // The closing brace in the search text also confirms that tags is the last field.
    EXPECT_NE(text.value().find("\"tags\":[]}"), std::string::npos);
}

TEST(RelationshipRecord, ArrayFormNeedsTheFirst46Values) {
    json values = json::array();
    const json object = full_relationship();
    // The values are taken from the written record because array form goes by position. Walking
    // `object` directly would give them in alphabetical order.
    const auto ordered = nlohmann::ordered_json::parse(read_reply(object).value())["relationships"][0];
    // Dumping and parsing again converts each value from the ordered JSON type to the plain one
    // and keeps 50.0 a float.
    for (const auto& [key, value] : ordered.items()) values.push_back(json::parse(value.dump()));
    json short_of_lists = values;
    // Dropping the last three of 49 values leaves 46, the shortest array that still reads.
    short_of_lists.erase(short_of_lists.end() - 3, short_of_lists.end());
    EXPECT_TRUE(read_reply(short_of_lists).ok());
    json too_short = short_of_lists;
    // Now 45 values remain, one too few. The error below nevertheless names the full 49 and not
    // the minimum of 46.
    too_short.erase(too_short.end() - 1);
    const auto failed = read_reply(too_short);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("expected struct Relationship with 49 elements"), std::string::npos)
        << failed.error();
}

TEST(RelationshipReplies, NeighbouringRecordsRefuseWhatTheyMust) {
    struct Case {
        const char* what;
        // Each case reads a different record type, so the table stores a callable that performs
        // the whole read.
        std::function<Result<std::string>()> read;
        const char* error;
    };
    // Returns a reader that holds its own copy of the value, so it can be stored in the table and
    // run later.
    const auto presets = [](json value) {
        return [value] {
            return bridge::reply_as<DifficultyPresets>(value, "Failed to parse get-difficulty-presets response: ");
        };
    };
    // The -1 is deliberate: thresholds are signed, and the final check expects it to come back
    // unchanged.
    const json preset = {{"name", "Normal"},
                         {"description", "d"},
                         {"min_interactions",
                          {{"acquaintance", 3}, {"friend", 15}, {"close_friend", 50}, {"best_friend", -1}}}};
    json preset_too_big = preset;
    // One more than 2147483647, the largest i32. Only this copy is spoiled; `preset` stays valid
    // for the check at the end.
    preset_too_big["min_interactions"]["friend"] = 2147483648LL;
    const Case cases[] = {
        {"presets that are a list", presets(json::array()),
         "Failed to parse get-difficulty-presets response: invalid type: sequence, expected a map"},
        {"a threshold past 32 bits", presets({{"normal", preset_too_big}}),
         "Failed to parse get-difficulty-presets response: invalid value: integer `2147483648`, expected i32"},
        {"a timeline point stamped 5.0",
         [] {
             // Times inside a nested list are as strict as those of a relationship: 5.0 is refused
             // although it is whole.
             return bridge::reply_as<TimelineResponse>(json{{"success", true},
                                                            {"timeline",
                                                             {{{"block_number", 1},
                                                               {"timestamp", 5.0},
                                                               {"trust", 1},
                                                               {"compatibility", 1},
                                                               {"friendship", 1},
                                                               {"affection", 1}}}}},
                                                       "P: ");
         },
         "P: invalid type: floating point `5.0`, expected u64"},
        {"pending requests as null",
         [] {
             // Null does not stand for an empty list here, just as with a relationship's tags.
             return bridge::reply_as<ClearanceRequestsResponse>(json{{"success", true}, {"requests", nullptr}}, "P: ");
         },
         "P: invalid type: null, expected a sequence"},
        {"an audit count past 32 bits",
         [] {
             return bridge::reply_as<AuditLogResponse>(json{{"success", true}, {"count", 2147483648LL}},
                                                       "Failed to parse response: ");
         },
         "Failed to parse response: invalid value: integer `2147483648`, expected i32"},
        {"a connection without its date",
         [] {
             // The connection has its commitment and name, so the missing date is the only thing
             // the error can point to.
             return bridge::reply_as<ConnectionsResponse>(json{{"success", true},
                                                               {"connections", {{{"commitment", "c"}, {"name", "n"}}}}},
                                                          "P: ");
         },
         "P: missing field `accepted_at`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto text = c.read();
        ASSERT_FALSE(text.ok()) << text.value();
        EXPECT_EQ(text.error(), c.error);
    }
    // The same reader must accept the unspoiled preset; otherwise the refusals above could come
    // from a reader that rejects everything.
    const auto read = presets({{"normal", preset}})();
    ASSERT_TRUE(read.ok()) << read.error();
    // An exact text match, so the field order, the order of the thresholds and the key "normal"
    // are all fixed.
    EXPECT_EQ(
        read.value(),
        R"({"normal":{"name":"Normal","description":"d","min_interactions":{"acquaintance":3,"friend":15,"close_friend":50,"best_friend":-1}}})");
}

}  // namespace
}  // namespace zorvs::relationships::test
