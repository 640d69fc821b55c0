/*
 * Feeds small JSON texts through the record codec and compares the record written out again, or
 * the error text, with what is expected. Most cases use outcome, which parses to a JSON value
 * first, so members arrive sorted and a repeated key keeps its last value. text_outcome reads the
 * raw text, where order and repeats still matter. Probe holds one field per kind, and the function
 * probe builds the full object expected for it, since unset fields are written as null. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/record.hpp"
#include "bridge/reply_records.hpp"
#include "test_support.hpp"

namespace zorvs::records_test {
namespace {

using bridge::GenericSuccessResponse;

// One optional field of every kind the codec offers, for range and format cases.
struct Probe {
    std::optional<std::uint32_t> u32;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
    std::optional<float> f32;
    std::optional<bool> flag;
    std::optional<std::string> text;
    std::optional<std::vector<std::string>> texts;
    std::optional<nlohmann::json> raw;

    static constexpr std::string_view record_name = "Probe";
    // This order is the order of the written members, and probe() repeats it by hand in its list
    // of names. A field added, moved or renamed here must change there too, or the expected texts
    // no longer match.
    static constexpr auto fields() {
        using R = Probe;
        return std::tuple{
            bridge::field("u32", &R::u32),     bridge::field("u64", &R::u64),   bridge::field("i64", &R::i64),
            bridge::field("f32", &R::f32),     bridge::field("flag", &R::flag), bridge::field("text", &R::text),
            bridge::field("texts", &R::texts), bridge::field("raw", &R::raw),
        };
    }
};

// Probe written with only `key` set to `json`.
std::string probe(std::string_view key, std::string_view json) {
    // The value is pasted in without quoting, so a string must bring its own quotes: probe("u32",
    // "7") gives an object that starts {"u32":7,"u64":null and has null for the rest.
    std::string out = "{";
    for (const char* name : {"u32", "u64", "i64", "f32", "flag", "text", "texts", "raw"}) {
        if (out.size() > 1) out += ',';
        out += "\"" + std::string(name) + "\":" + (name == key ? std::string(json) : "null");
    }
    return out + "}";
}

TEST(GenericSuccessResponse, ReadsAndWritesByTheCommonRules) {
    // Only success is required and may not be null. Names match by case, and unknown keys are
    // dropped. The array form takes the fields by position and wants all three, even those that
    // are null. Its elements are read before a surplus is noticed, so [true,null,5,1] reports the
    // 5 and not the length 4.
    const Case cases[] = {
        {R"({"success":true})", R"({"success":true,"message":null,"error":null})"},
        {R"({"success":false,"error":"x","extra":1})", R"({"success":false,"message":null,"error":"x"})"},
        {R"({"error":"e","message":"m","success":true})", R"({"success":true,"message":"m","error":"e"})"},
        {R"({"message":"m"})", "error: missing field `success`"},
        {R"({"success":1})", "error: invalid type: integer `1`, expected a boolean"},
        {R"({"success":null})", "error: invalid type: null, expected a boolean"},
        {R"({"success":true,"message":5})", "error: invalid type: integer `5`, expected a string"},
        {R"({"success":true,"success":false})", R"({"success":false,"message":null,"error":null})"},
        {R"({"Success":true})", "error: missing field `success`"},
        {R"({"success":true,"message":null})", R"({"success":true,"message":null,"error":null})"},
        // Bad values under two keys: the key that sorts first; a bad value beats a missing key.
        {R"({"success":true,"message":1,"error":2})", "error: invalid type: integer `2`, expected a string"},
        {R"({"message":5})", "error: invalid type: integer `5`, expected a string"},
        // Array form.
        {R"([true,null,"e"])", R"({"success":true,"message":null,"error":"e"})"},
        {R"([true])", "error: invalid length 1, expected struct GenericSuccessResponse with 3 elements"},
        {R"([])", "error: invalid length 0, expected struct GenericSuccessResponse with 3 elements"},
        {R"([true,null,null,1])", "error: invalid length 4, expected fewer elements in array"},
        {R"([true,null,5,1])", "error: invalid type: integer `5`, expected a string"},
        {R"([null,null,null])", "error: invalid type: null, expected a boolean"},
        // Not a record at all.
        {"null", "error: invalid type: null, expected struct GenericSuccessResponse"},
        {R"("ok")", "error: invalid type: string \"ok\", expected struct GenericSuccessResponse"},
        {"7", "error: invalid type: integer `7`, expected struct GenericSuccessResponse"},
        {"true", "error: invalid type: boolean `true`, expected struct GenericSuccessResponse"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome<GenericSuccessResponse>(c.input), c.expected) << c.input;
    }
}

// Elements may mix the object and the array form. One bad element fails the whole list, and
// reading stops there: the second element's missing field is reported, the wrong type in the third
// is not.
TEST(GenericSuccessResponse, ReadsAList) {
    using List = std::vector<GenericSuccessResponse>;
    const Case cases[] = {
        {"[]", "[]"},
        {R"([{"success":true},[false,"m",null]])",
         R"([{"success":true,"message":null,"error":null},{"success":false,"message":"m","error":null}])"},
        {R"({"success":true})", "error: invalid type: map, expected a sequence"},
        {R"([{"success":true},{"message":"x"},{"success":1}])", "error: missing field `success`"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<List>(c.input), c.expected) << c.input;
}

// Two errors are kept apart: a whole number outside the range of the type is an invalid value,
// while a float, string, boolean, list or map is an invalid type. A float is not converted even
// when it is whole: 1e2 is refused as 100.0.
TEST(Codec, IntegerRanges) {
    const struct {
        const char* key;
        const char* value;
        const char* expected;  // written value, or "error: ..."
    } cases[] = {
        {"u32", "0", "0"},
        {"u32", "4294967295", "4294967295"},
        {"u32", "4294967296", "error: invalid value: integer `4294967296`, expected u32"},
        {"u32", "-1", "error: invalid value: integer `-1`, expected u32"},
        {"u32", "3.0", "error: invalid type: floating point `3.0`, expected u32"},
        {"u32", "1e2", "error: invalid type: floating point `100.0`, expected u32"},
        {"u32", "2.5", "error: invalid type: floating point `2.5`, expected u32"},
        {"u32", R"("3")", "error: invalid type: string \"3\", expected u32"},
        {"u32", "true", "error: invalid type: boolean `true`, expected u32"},
        {"u32", "[1]", "error: invalid type: sequence, expected u32"},
        {"u32", R"({"n":1})", "error: invalid type: map, expected u32"},
        {"u64", "18446744073709551615", "18446744073709551615"},
        {"u64", "-1", "error: invalid value: integer `-1`, expected u64"},
        // Past 64 bits the reader already holds a float.
        {"u64", "18446744073709551616", "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"i64", "-5", "-5"},
        {"i64", "-9223372036854775808", "-9223372036854775808"},
        {"i64", "9223372036854775807", "9223372036854775807"},
        {"i64", "9223372036854775808", "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"i64", "-0.5", "error: invalid type: floating point `-0.5`, expected i64"},
        {"i64", R"("-5")", "error: invalid type: string \"-5\", expected i64"},
        // "-0" is no integer to the reference reader but the float -0.0.
        {"u32", "-0", "error: invalid type: floating point `-0.0`, expected u32"},
        {"u64", "-0", "error: invalid type: floating point `-0.0`, expected u64"},
        {"i64", "-0", "error: invalid type: floating point `-0.0`, expected i64"},
        {"u64", "0", "0"},
        {"f32", "-0", "-0.0"},
        {"raw", "[-0,0]", "[-0.0,0]"},
    };
    for (const auto& c : cases) {
        const std::string input = "{\"" + std::string(c.key) + "\":" + c.value + "}";
        // rfind with position 0 tests for a prefix. An error row is compared as it stands; any
        // other value is wrapped by probe, so "0" under u32 is expected as the whole object with
        // seven nulls.
        const std::string expected = std::string(c.expected).rfind("error: ", 0) == 0 ? std::string(c.expected)
                                                                                      : probe(c.key, c.expected);
        EXPECT_EQ(outcome<Probe>(input), expected) << input;
        EXPECT_EQ(text_outcome<Probe>(input), expected) << input;  // the raw-text reader agrees
    }
}

// A number past the range of a double makes the reader fail rather than throw,
// at the top level and nested alike.
TEST(Codec, NumbersPastADoubleAreReadingErrorsNotExceptions) {
    // The limit of a double is about 1.8e308, so -2e308 is just past it. The bare numbers are no
    // records either, but the number fails first, before the shape is looked at.
    for (const char* text : {"1e400", "-1e400", R"({"f32":1e400})", R"({"raw":[{"a":-2e308}]})"}) {
        // The readers fail at different steps, hence the two prefixes: here the text never becomes
        // a JSON value, below parse_record reports the error itself.
        EXPECT_EQ(outcome<Probe>(text).rfind("unreadable: number overflow parsing '", 0), 0u) << text;
        EXPECT_EQ(text_outcome<Probe>(text).rfind("error: number overflow parsing '", 0), 0u) << text;
    }
}

TEST(Codec, FloatsAreWrittenInShortestFormWithPointZero) {
    // Each input is rounded to f32 and written with the fewest digits that still read back as that
    // f32. 16777217 is 2^24 + 1, halfway between two floats, and goes to the even one, 16777216.
    // 1e39 is past the range, becomes infinite and is written as null.
    const Case cases[] = {
        {"1", "1.0"},
        {"0", "0.0"},
        {"-0.0", "-0.0"},
        {"0.1", "0.1"},
        {"1.5", "1.5"},
        {"-2.25", "-2.25"},
        {"0.30000001192092896", "0.3"},  // the same f32 as 0.3
        {"16777217", "16777216.0"},      // nearest f32
        {"123456.7", "123456.7"},
        {"0.0001", "0.0001"},
        {"1e39", "null"},
        {"-1e39", "null"},
        {"3.4028235e38", "3.4028235e38"},
        // Just below the midpoint between the largest f32 and 2^128 it stays finite; at it, infinite.
        {"340282356779733642000000000000000000000", "3.4028235e38"},
        {"340282356779733661637539395458142568448", "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome<Probe>(std::string(R"({"f32":)") + c.input + "}"), probe("f32", c.expected)) << c.input;
    }
    EXPECT_EQ(outcome<Probe>(R"({"f32":"1"})"), "error: invalid type: string \"1\", expected f32");
    EXPECT_EQ(outcome<Probe>(R"({"f32":null})"), probe("f32", "null"));

    // Values made on this side, not read: NaN and infinity are never written as numbers.
    Probe made;
    made.f32 = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(bridge::to_json_text(made), probe("f32", "null"));
}

TEST(Codec, OtherKinds) {
    const struct {
        const char* key;
        const char* value;
        const char* expected;
    } cases[] = {
        {"flag", "false", "false"},
        {"flag", R"("true")", "error: invalid type: string \"true\", expected a boolean"},
        {"texts", "[]", "[]"},
        {"texts", R"(["b","a"])", R"(["b","a"])"},
        {"texts", R"(["a",1])", "error: invalid type: integer `1`, expected a string"},
        {"texts", R"("a")", "error: invalid type: string \"a\", expected a sequence"},
        {"texts", "{}", "error: invalid type: map, expected a sequence"},
        {"raw", R"({"b":1,"a":[true,null,{"d":2.5,"c":"x"}]})", R"({"a":[true,null,{"c":"x","d":2.5}],"b":1})"},
        {"raw", "[]", "[]"},
        {"raw", "-3", "-3"},
        {"text", R"("quote \" back \\ nl \n tab \t ctl \u0001 é")", R"("quote \" back \\ nl \n tab \t ctl \u0001 é")"},
        {"text", R"(["x"])", "error: invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) {
        const std::string input = "{\"" + std::string(c.key) + "\":" + c.value + "}";
        const std::string expected = std::string(c.expected).rfind("error: ", 0) == 0 ? std::string(c.expected)
                                                                                      : probe(c.key, c.expected);
        EXPECT_EQ(outcome<Probe>(input), expected) << input;
    }
    // {found} for a string shows it quoted and escaped.
    EXPECT_EQ(outcome<Probe>(R"({"u32":"a\"b\n"})"), "error: invalid type: string \"a\\\"b\\n\", expected u32");
}

TEST(Codec, WritingReplacesBytesThatAreNotUtf8) {
    Probe made;
    // 0xff can never occur in UTF-8, and 0xc3 opens a two-byte sequence that the end of the string
    // cuts off. Each becomes one U+FFFD, the three bytes EF BF BD, so the text stays readable
    // JSON.
    made.text = std::string("ok \xff end \xc3");
    EXPECT_EQ(bridge::to_json_text(made), probe("text", "\"ok \xEF\xBF\xBD end \xEF\xBF\xBD\""));
}

TEST(ParseRecord, SeesRepeatedKeysAndTextOrder) {
    // The first row is the same input that outcome reads as success false; here the repeat is an
    // error, because both members are still there to be seen.
    const Case cases[] = {
        {R"({"success":true,"success":false})", "error: duplicate field `success`"},
        {R"({"success":true,"message":"a","message":"b"})", "error: duplicate field `message`"},
        // Keys outside the record may repeat; they are never looked at.
        {R"({"extra":1,"extra":{"x":[1]},"success":true})", R"({"success":true,"message":null,"error":null})"},
        // Members are read in the order of the text, so the first bad one in the text is reported.
        {R"({"success":true,"message":5,"error":1})", "error: invalid type: integer `5`, expected a string"},
        {R"({"success":1,"success":true})", "error: invalid type: integer `1`, expected a boolean"},
        {R"([true,null,"e"])", R"({"success":true,"message":null,"error":"e"})"},
        {R"({"success":true} trailing)", "error: *"},
        {R"({"success":)", "error: *"},
    };
    for (const Case& c : cases) {
        const std::string got = text_outcome<GenericSuccessResponse>(c.input);
        // This marks the rows of broken JSON, where the parser's own wording is left open and only
        // a failure is required.
        if (std::string_view(c.expected) == "error: *") {
            EXPECT_EQ(got.rfind("error: ", 0), 0u) << c.input << " -> " << got;
            // The prefix that the JSON library puts before its exception texts must not leak into
            // the message.
            EXPECT_EQ(got.find("json.exception"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.input;
        }
    }
    // Inside a raw JSON value a repeated key is not the record's business: the last one stays.
    EXPECT_EQ(text_outcome<Probe>(R"({"raw":{"a":1,"a":2}})"), probe("raw", R"({"a":2})"));
}

TEST(ParseRecord, RefusesDeepNestingInsteadOfOverflowingTheStack) {
    // The limit lies somewhere between the 100 levels accepted below and these 200000. It must act
    // while reading, since a recursive reader would run out of stack before it could report
    // anything.
    const std::string deep = "{\"raw\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(text_outcome<Probe>(deep), "error: recursion limit exceeded");
    const std::string fine = "{\"raw\":" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_EQ(text_outcome<Probe>(fine).rfind("error", 0), std::string::npos);
}

TEST(ReplyAs, PrefixesTheReadingError) {
    // The prefix is put directly before the reading error, so it has to bring its own colon and
    // space.
    const auto bad = bridge::reply_as<GenericSuccessResponse>(nlohmann::json::parse(R"({"success":1})"),
                                                              "Failed to parse set-owner-info-field response: ");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(),
              "Failed to parse set-owner-info-field response: invalid type: integer `1`, expected a boolean");

    const auto good = bridge::reply_as<GenericSuccessResponse>(nlohmann::json::parse(
                                                                   R"({"zzz":0,"success":false,"error":"no"})"),
                                                               "unused: ");
    // A backend answer of success false is still a well-formed reply; ok() speaks only of the
    // reading.
    ASSERT_TRUE(good.ok());
    // A good reply comes back as written text, not as a record: zzz is gone, the missing message
    // is null, and the prefix does not appear.
    EXPECT_EQ(good.value(), R"({"success":false,"message":null,"error":"no"})");
}

}  // namespace
}  // namespace zorvs::records_test
