/*
 * Turns one line of outside text into a Request or a map of secrets, reporting bad input as a
 * value and not as an exception. Both entry points measure nesting before parsing, then build the
 * JSON with wiping storage and copy out the parts they need. A faulty request line that still has
 * a usable string id becomes a refusal carrying that id, so it can be matched to its request;
 * otherwise it is unreadable and carries just a reason.
 */
#include "core/request_reader.hpp"

#include "core/text.hpp"
#include "zorvs/json_depth.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvs::backend {

namespace {

// Parsed outside text: every string, node and the parser's own scratch text
// are wiped when freed, so secrets need no walk over the value to clear them.
using InputJson = nlohmann::basic_json<std::map, std::vector, WipingString, bool, std::int64_t, std::uint64_t, double,
                                       WipingAllocator>;

const std::string too_deep_text = "nested deeper than " + std::to_string(max_nesting_depth) + " levels";

// Copies by length, so embedded zero bytes survive. The result is an ordinary string without
// wiping storage, which is why secret values do not pass through here.
std::string plain(const WipingString& text) { return std::string(text.data(), text.size()); }

// Every parser failure, the overflowing number (1e400) among them, is an
// unreadable text. The parser's message quotes the line, so it is not kept.
std::optional<InputJson> parse(std::string_view text) {
    try {
        // Only the JSON library's own exceptions are caught below; running out of memory passes on
        // to the catch blocks of the two public readers.
        return InputJson::parse(text.begin(), text.end());
    } catch (const InputJson::exception&) {
        return std::nullopt;
    }
}

// The top-level "id" of a line too deep to build into values: a walk that
// builds nothing (the parser keeps one bit per level), with the last "id"
// member winning as it does when values are built.
class TopLevelId final : public nlohmann::json_sax<nlohmann::json> {
public:
    // Empty until a string "id" is seen at the top level, and empty again if a later "id" is not a
    // string.
    std::optional<std::string> id;
    bool is_object = false;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool string(string_t& text) override {
        // Depth 1 means directly inside the outermost container. In {"id":"a","args":["x"],"id":7}
        // "a" is taken, "x" at depth 2 is passed over, and the second "id" clears the result,
        // which the number 7 leaves empty.
        if (depth_ == 1 && id_pending_) id = text;
        return value();
    }
    bool start_object(std::size_t) override {
        if (depth_ == 0) is_object = true;
        // Called before the depth rises, so that a container counts as the value of the pending
        // "id". Otherwise {"id":["x"],"command":"go"} would still be waiting after the array and
        // take "go" as the id.
        value();
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        value();
        ++depth_;
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (depth_ == 1 && name == "id") {
            id.reset();
            id_pending_ = true;
        }
        return true;
    }
    // Returning false stops the walk and makes sax_parse return false, so a malformed line ends up
    // unreadable even if an id was found earlier.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool value() {
        if (depth_ == 1) id_pending_ = false;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    // True between a top-level "id" key and the value that follows it.
    bool id_pending_ = false;
};

RequestLine unreadable(std::string reason) {
    RequestLine line;
    line.kind = LineKind::unreadable;
    line.reason = std::move(reason);
    return line;
}

RequestLine refused(std::string id, std::string reason) {
    RequestLine line;
    line.kind = LineKind::refused;
    line.request.id = std::move(id);
    line.reason = std::move(reason);
    return line;
}

RequestLine read_too_deep(std::string_view text) {
    TopLevelId finder;
    // The walk has to reach the end of valid JSON before its id is used; a top-level array, or an
    // object without a string id, has nobody to answer.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &finder) || !finder.is_object || !finder.id) {
        return unreadable("Ignoring a line " + too_deep_text);
    }
    return refused(std::move(*finder.id), "Request is " + too_deep_text);
}

// The order of the checks matters: shutdown is recognised before the id, so it needs none, and the
// id is read before everything else, so that each later fault can be refused by id.
RequestLine decode(const InputJson& value) {
    if (!value.is_object()) return unreadable("Ignoring a line that is not a JSON object");
    auto command = value.find("command");
    const bool has_command = command != value.end() && command->is_string();
    if (has_command && command->get_ref<const WipingString&>() == "shutdown") {
        RequestLine line;
        line.kind = LineKind::shutdown;
        return line;
    }
    auto id = value.find("id");
    if (id == value.end() || !id->is_string()) return unreadable("Ignoring a request without a string id");
    std::string request_id = plain(id->get_ref<const WipingString&>());
    if (!has_command) return refused(std::move(request_id), "Request has no command");

    RequestLine line;
    line.kind = LineKind::request;
    Request& request = line.request;
    // A null "args" counts as absent, as does a null "secrets" below; any other wrong type refuses
    // the whole request, even if just one element is wrong.
    if (auto args = value.find("args"); args != value.end() && !args->is_null()) {
        if (!args->is_array()) return refused(std::move(request_id), "Request args must be an array of strings");
        for (const auto& arg : *args) {
            if (!arg.is_string()) return refused(std::move(request_id), "Request args must be an array of strings");
            request.args.push_back(plain(arg.get_ref<const WipingString&>()));
        }
    }
    if (auto secrets = value.find("secrets"); secrets != value.end() && !secrets->is_null()) {
        if (!secrets->is_object()) {
            return refused(std::move(request_id), "Request secrets must be an object of strings");
        }
        for (auto entry = secrets->begin(); entry != secrets->end(); ++entry) {
            if (!entry.value().is_string()) {
                return refused(std::move(request_id), "Request secrets must be an object of strings");
            }
            const auto& text = entry.value().get_ref<const WipingString&>();
            // Builds the secret in place from pointer and length, with no plain string in between.
            // The parsed object holds each name once, so emplace meets no duplicates.
            request.secrets.emplace(std::piecewise_construct, std::forward_as_tuple(plain(entry.key())),
                                    std::forward_as_tuple(text.data(), text.size()));
        }
    }
    // Both calls need the secrets filled in, and both erase their reserved member, so handlers and
    // the request log do not see it as a secret. A "deadline_ms" of "10000" gives a deadline 9
    // seconds from now, a tenth being kept for the reply; without one, the default 60 seconds give
    // 55.
    request.take_request_key();
    // Counted from the reading of the line, the nearest the backend sees to
    // when the caller began to wait; a request queued for a worker spends its own time.
    request.take_deadline(DeadlineClock::now());
    // Moved only here, since every refusal above still needs the id.
    request.id = std::move(request_id);
    request.command = plain(command->get_ref<const WipingString&>());
    return line;
}

}  // namespace

std::size_t nesting_depth(std::string_view text, std::size_t limit) { return json_nesting_depth(text, limit); }

RequestLine read_request_line(std::string_view text) noexcept {
    try {
        if (blank(text)) return {};
        // Depth is checked on the raw text, before any values are built. A line exactly at the
        // limit is parsed as usual; one level more goes to the walk that only looks for the id.
        if (nesting_depth(text, max_nesting_depth) > max_nesting_depth) return read_too_deep(text);
        std::optional<InputJson> value = parse(text);
        if (!value) return unreadable("Ignoring a line that is not valid JSON");
        return decode(*value);
    } catch (const std::exception& error) {
        // Out of memory, in practice; the text names no part of the line.
        return unreadable(std::string("Ignoring a line that could not be read: ") + error.what());
    } catch (...) {
        return unreadable("Ignoring a line that could not be read");
    }
}

// Blank text is a valid empty map, which a one-shot run relies on when its input is empty or
// closed. One value that is not a string fails the whole line. The reserved members stay in the
// map; the caller takes them out once the secrets are in its request.
Result<SecretMap> read_secrets_line(std::string_view text) noexcept {
    try {
        if (blank(text)) return SecretMap{};
        if (nesting_depth(text, max_nesting_depth) > max_nesting_depth) {
            return fail("Invalid secrets line: " + too_deep_text);
        }
        std::optional<InputJson> value = parse(text);
        if (!value || !value->is_object()) return fail("Invalid secrets line: expected one JSON object");
        SecretMap secrets;
        for (auto entry = value->begin(); entry != value->end(); ++entry) {
            if (!entry.value().is_string()) return fail("Invalid secrets line: every secret must be a string");
            const auto& secret = entry.value().get_ref<const WipingString&>();
            secrets.emplace(std::piecewise_construct, std::forward_as_tuple(plain(entry.key())),
                            std::forward_as_tuple(secret.data(), secret.size()));
        }
        return secrets;
    } catch (const std::exception& error) {
        return fail(std::string("Invalid secrets line: ") + error.what());
    } catch (...) {
        return fail("Invalid secrets line");
    }
}

}  // namespace zorvs::backend
