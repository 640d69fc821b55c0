// The typed-record codec over a record with a field of every kind. Oracle: text
// that reads as a record writes back as text that reads as the same record and
// writes identically (parse → write → parse is a fixed point).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/record.hpp"
#include "bridge/text.hpp"

namespace {

using zorvs::bridge::field;
using zorvs::bridge::field_or_default;

// Used twice over: nested inside Outer, and as the element of an array at the root of the text.
struct Inner {
    std::string name;
    std::optional<std::int32_t> count;
    std::vector<std::string> tags;

    // Compares every member, but a member left out of fields() would keep its initial value on
    // both sides and still compare equal, so each new member needs its entry there too.
    bool operator==(const Inner&) const = default;
    static constexpr std::string_view record_name = "Inner";
    static constexpr auto fields() {
        return std::tuple{field("name", &Inner::name), field("count", &Inner::count),
                          field_or_default("tags", &Inner::tags)};
    }
};

// Number fields differ in width and sign, so each has its own range: small ends at 255,
// signed_small runs from -32768 to 32767.
struct Outer {
    bool flag = false;
    std::uint8_t small = 0;
    std::int16_t signed_small = 0;
    std::uint32_t medium = 0;
    std::int64_t large = 0;
    std::optional<std::uint64_t> unsigned_large;
    std::optional<float> single;
    double real = 0.0;
    std::string text;
    std::optional<std::vector<Inner>> items;
    std::map<std::string, std::optional<double>> scores;
    // Holds JSON of whatever shape the input gave, which is why the finite check has to walk a
    // whole tree.
    nlohmann::json raw;
    std::optional<Inner> nested;
    // A nonzero default tells a field left at its default from one that was zeroed.
    std::uint16_t defaulted = 7;

    bool operator==(const Outer&) const = default;
    static constexpr std::string_view record_name = "Outer";
    static constexpr auto fields() {
        using R = Outer;
        return std::tuple{field("flag", &R::flag),
                          field("small", &R::small),
                          field("signed_small", &R::signed_small),
                          field("medium", &R::medium),
                          field("large", &R::large),
                          field("unsigned_large", &R::unsigned_large),
                          field("single", &R::single),
                          field("real", &R::real),
                          field("text", &R::text),
                          field("items", &R::items),
                          field("scores", &R::scores),
                          field("raw", &R::raw),
                          field("nested", &R::nested),
                          field_or_default("defaulted", &R::defaulted)};
    }
};

// Aborting makes the fuzzer keep the input as a crash; both texts are printed so the difference
// can be read off.
[[noreturn]] void fault(const char* what, const std::string& first, const std::string& second) {
    std::fprintf(stderr, "%s\nfirst:  %s\nsecond: %s\n", what, first.c_str(), second.c_str());
    std::abort();
}

// A non-finite number is written as null, which cannot read back as itself.
bool finite(const nlohmann::json& value) {
    // An explicit stack replaces recursion, so deeply nested input cannot exhaust the call stack
    // here. The pointers stay valid because the tree is not changed during the walk.
    std::vector<const nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        const nlohmann::json* current = pending.back();
        pending.pop_back();
        if (current->is_number_float() && !std::isfinite(current->get<double>())) return false;
        if (current->is_structured())
            for (const auto& element : *current) pending.push_back(&element);
    }
    return true;
}

// Covers every place a floating-point number can sit in Outer. A missing single and a null score
// pass, since null reads back as itself there.
bool finite(const Outer& record) {
    if (record.single && !std::isfinite(*record.single)) return false;
    if (!std::isfinite(record.real)) return false;
    for (const auto& [key, score] : record.scores)
        if (score && !std::isfinite(*score)) return false;
    return finite(record.raw);
}

template <class T>
void round_trip(std::string_view text) {
    // Text that does not read as T is an ordinary outcome for arbitrary bytes, not a fault.
    auto first = zorvs::bridge::parse_record<T>(text);
    if (!first) return;
    const std::string written = zorvs::bridge::to_json_text(first.value());
    // Comes before the finite check, so even a record holding a non-finite number must still be
    // written as valid JSON.
    if (!nlohmann::json::accept(written)) fault("written text is not JSON", std::string(text), written);
    // Only Outer has floating-point fields; a list of Inner needs no such check.
    if constexpr (std::is_same_v<T, Outer>) {
        if (!finite(first.value())) return;
    }
    auto second = zorvs::bridge::parse_record<T>(written);
    if (!second) fault("written text does not read back", written, second.error());
    if (!(second.value() == first.value())) fault("record changed on the way back", std::string(text), written);
    // Equality of the records is not enough: 0.0 and -0.0 compare equal yet can be written
    // differently, so the two texts are compared as well.
    const std::string again = zorvs::bridge::to_json_text(second.value());
    if (again != written) fault("written text changed on the way back", written, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fuzzer's bytes carry no terminating zero, so the length has to travel with them.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<Outer>(text);
    round_trip<std::vector<Inner>>(text);
    // The parsed-value path, read as the bridge reads a backend line, must
    // agree with itself too; it never sees duplicates.
    if (const auto value = zorvs::bridge::read_json(text)) {
        // The record is tested before its value is used, and non-finite ones are left out as in
        // round_trip.
        if (auto record = zorvs::bridge::from_json_value<Outer>(value.value()); record && finite(record.value())) {
            const std::string written = zorvs::bridge::to_json_text(record.value());
            // Reads back through the text parser, so the two ways into a record are held against
            // each other.
            auto back = zorvs::bridge::parse_record<Outer>(written);
            if (!back || !(back.value() == record.value()))
                fault("parsed value does not round-trip", std::string(text), written);
        }
    }
    return 0;
}
