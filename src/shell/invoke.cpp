/*
 * Reads a page call's JSON arguments and sends the call its one JSON reply. The argument readers
 * look for the key first and check the value's kind second, and a failure comes back as finished
 * text that a caller can hand to the resolver. Both answer and answer_text end in
 * resolve_json_text or reject, which compete for one atomic flag: the first sets it and runs the
 * sink, and later answers are dropped in silence.
 */
#include "shell/invoke.hpp"

#include "shell/wipe.hpp"

#include <atomic>
#include <cmath>
#include <limits>

namespace zorvs::shell {

// Copies of a Resolver share one State, so they also share the flag: an answer through one copy
// closes the others.
struct Resolver::State {
    Sink sink;
    std::atomic<bool> done{false};
};

// Runs for copies of a call too, each of which owns its own argument tree. Values handed out by
// read_argument are separate copies that this wipe does not reach.
Invoke::~Invoke() { wipe_json(args); }

// A default-built Resolver has no state at all; the methods below test for that, drop the answer
// and report it as not answered.
Resolver::Resolver(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

namespace {
// Compact output on one line. The replace handler writes U+FFFD for invalid UTF-8, where the
// library's default handler would throw and leave the call without a reply.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void Resolver::resolve_json_text(const std::string& compact_json) const {
    // exchange returns the old value, so of two threads answering together just one sees false and
    // goes on. A separate load and store could let both through.
    if (!state_ || state_->done.exchange(true)) return;
    // The text is spliced in unparsed: `[1,2]` gives {"ok":true,"value":[1,2]}, so malformed input
    // would spoil the whole reply.
    state_->sink("{\"ok\":true,\"value\":" + compact_json + "}");
}

void Resolver::resolve(const nlohmann::json& value) const { resolve_json_text(dump(value)); }

void Resolver::reject(std::string_view message) const {
    if (!state_ || state_->done.exchange(true)) return;
    // Going through dump adds the quotes and escapes the message, so a quote or newline in it
    // cannot break the reply's JSON.
    state_->sink("{\"ok\":false,\"error\":" + dump(std::string(message)) + "}");
}

void Resolver::answer(const Result<nlohmann::json>& result) const {
    if (result) resolve(result.value());
    else reject(result.error());
}

void Resolver::answer_text(const Result<std::string>& compact_json) const {
    if (compact_json) resolve_json_text(compact_json.value());
    else reject(compact_json.error());
}

// Turns true just before the sink is called, so it means that an answer was claimed, not that the
// page has received it.
bool Resolver::answered() const { return state_ && state_->done.load(); }

// Key `path` of command `open` gives "invalid args `path` for command `open`: command open missing
// required key path".
std::string missing_argument_error(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
           std::string(command) + " missing required key " + std::string(key);
}

std::string argument_type_error(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string describe_type_mismatch(const nlohmann::json& found, std::string_view expected) {
    std::string what;
    switch (found.type()) {
        case nlohmann::json::value_t::null: what = "null"; break;
        case nlohmann::json::value_t::boolean:
            what = std::string("boolean `") + (found.get<bool>() ? "true" : "false") + "`";
            break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: what = "integer `" + dump(found) + "`"; break;
        case nlohmann::json::value_t::number_float: what = "floating point `" + dump(found) + "`"; break;
        // No backticks here: dump already puts the string in double quotes.
        case nlohmann::json::value_t::string: what = "string " + dump(found); break;
        case nlohmann::json::value_t::array: what = "sequence"; break;
        case nlohmann::json::value_t::object: what = "map"; break;
        default: what = "value"; break;
    }
    return "invalid type: " + what + ", expected " + std::string(expected);
}

namespace {

// Checks the value against the declared kind; an empty text means it fits.
std::string check_kind(const nlohmann::json& v, ArgKind kind) {
    auto integer_in = [&](long double lo, long double hi, const char* expected) -> std::string {
        if (v.is_number_integer() || v.is_number_unsigned()) {
            // is_number_integer is also true for unsigned values, so the unsigned test must pick
            // the getter: 18446744073709551615 read as int64 would turn into -1.
            const long double x = v.is_number_unsigned() ? static_cast<long double>(v.get<std::uint64_t>())
                                                         : static_cast<long double>(v.get<std::int64_t>());
            // For u32 the value 4294967296 is above 4294967295 and gives "invalid value: integer
            // `4294967296`, expected u32". A float such as 1.0 never gets here; it is refused as a
            // type mismatch, even though it is whole.
            if (x < lo || x > hi) return "invalid value: integer `" + dump(v) + "`, expected " + expected;
            return {};
        }
        return describe_type_mismatch(v, expected);
    };
    switch (kind) {
        case ArgKind::Text: return v.is_string() ? std::string{} : describe_type_mismatch(v, "a string");
        case ArgKind::Boolean: return v.is_boolean() ? std::string{} : describe_type_mismatch(v, "a boolean");
        case ArgKind::Integer32:
            return integer_in(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                              "i32");
        case ArgKind::UnsignedInteger32: return integer_in(0, std::numeric_limits<std::uint32_t>::max(), "u32");
        case ArgKind::Integer64:
            return integer_in(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                              "i64");
        case ArgKind::UnsignedInteger64: return integer_in(0, std::numeric_limits<std::uint64_t>::max(), "u64");
        // is_number accepts integers as well, so 3 fits and get<double> converts it later.
        case ArgKind::Float: return v.is_number() ? std::string{} : describe_type_mismatch(v, "f64");
        case ArgKind::Any: return {};
    }
    return {};
}

}  // namespace

Result<nlohmann::json> read_argument(const Invoke& call, std::string_view key, ArgKind kind) {
    const std::string k(key);
    // A key given as null is present: the kind check names the null, as the
    // JSON reader does ("invalid type: null, expected a string").
    if (!call.args.is_object() || !call.args.contains(k)) return fail(missing_argument_error(call.command, key));
    // at() throws on a missing key or a non-object, so it relies on the test above.
    const auto& v = call.args.at(k);
    if (auto problem = check_kind(v, kind); !problem.empty())
        return fail(argument_type_error(call.command, key, problem));
    return v;
}

Result<std::optional<nlohmann::json>> read_optional_argument(const Invoke& call, std::string_view key, ArgKind kind) {
    const std::string k(key);
    // Null is caught before the kind check, so {"a":null} reads as nothing here, while
    // read_argument with Text reports a type mismatch for it.
    if (!call.args.is_object() || !call.args.contains(k) || call.args.at(k).is_null())
        return std::optional<nlohmann::json>{};
    const auto& v = call.args.at(k);
    if (auto problem = check_kind(v, kind); !problem.empty())
        return fail(argument_type_error(call.command, key, problem));
    return std::optional<nlohmann::json>{v};
}

Result<std::string> text_argument(const Invoke& call, std::string_view key) {
    auto v = read_argument(call, key, ArgKind::Text);
    if (!v) return fail(v.error());
    // get cannot meet another type here, because the Text check has already passed.
    return v.value().get<std::string>();
}

Result<std::optional<std::string>> optional_text_argument(const Invoke& call, std::string_view key) {
    auto v = read_optional_argument(call, key, ArgKind::Text);
    if (!v) return fail(v.error());
    // Two layers: the outer Result tells a wrong type from success, the inner optional tells
    // absent or null from a given string.
    if (!v.value()) return std::optional<std::string>{};
    return std::optional<std::string>{v.value()->get<std::string>()};
}

}  // namespace zorvs::shell
