/*
 * Reads JSON text into a tree of TextNode values and writes values back out as JSON or as wording
 * for error messages. parse_text runs nlohmann's event parser over a TreeBuilder, which keeps
 * repeated keys and the order of members; text_node_to_json then turns such a tree into an
 * ordinary JSON value. The writers append to a string the caller owns. Floats take a shared route:
 * shortest_decimal splits them into digits and a point position, and plain_form (messages) or
 * written_form (JSON) lays these out. Non-finite values must be sorted out before that route.
 */
#include "bridge/record.hpp"

#include "bridge/text.hpp"

#include <charconv>
#include <cmath>

namespace zorvs::bridge::detail {

namespace {

// ---- shortest float digits ---------------------------------------------------

struct Decimal {
    // Kept apart from the digits, so that -0.0 keeps its sign.
    bool negative = false;
    std::string digits;  // no leading or trailing zeros, except "0" for zero
    // The value is 0.DIGITS times ten to this power: 1234.5 is "12345" with point 4, and 0.00015
    // is "15" with point -3.
    int point = 0;       // the decimal point stands after this many digits (may be <= 0 or > size)
};

// The value must be finite: "inf" and "nan" have no exponent part to split at, and the callers
// filter them out first. The type matters too: 0.1f gives the digit "1", while the same value
// widened to double would give 0.10000000149011612.
template <class F>
Decimal shortest_decimal(F value) {
    // Scientific shortest form: "-d.ddde-XX"; it round-trips at the value's own width.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    Decimal decimal;
    std::size_t position = 0;
    if (!text.empty() && text[0] == '-') {
        decimal.negative = true;
        position = 1;
    }
    const std::size_t exponent_at = text.find('e');
    // Collects the digits between the sign and the 'e', leaving out the point: "1.2345e+03" gives
    // "12345".
    for (std::size_t index = position; index < exponent_at; ++index) {
        if (text[index] != '.') decimal.digits += text[index];
    }
    int exponent = 0;
    std::string_view exponent_text = text.substr(exponent_at + 1);
    // from_chars accepts a minus sign but not a plus, and to_chars writes "e+03".
    if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // Scientific form has one digit before its point, hence the 1: exponent 3 puts the point after
    // four digits. Zero comes as "0e+00" and gets point 1, which prints as "0.0".
    decimal.point = exponent + 1;
    while (decimal.digits.size() > 1 && decimal.digits.back() == '0') decimal.digits.pop_back();
    return decimal;
}

// Plain positional form, never an exponent, ".0" on integral values.
std::string plain_form(const Decimal& decimal) {
    std::string out = decimal.negative ? "-" : "";
    const int length = static_cast<int>(decimal.digits.size());
    // The point lies before all digits: "15" with point -3 becomes "0." then "000" then "15".
    if (decimal.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decimal.point), '0');
        out += decimal.digits;
    } else if (decimal.point >= length) {
        out += decimal.digits;
        // The digits run out before the point, so zeros fill the gap: 1e21 has digit "1" and point
        // 22, giving 21 zeros before ".0".
        out.append(static_cast<std::size_t>(decimal.point - length), '0');
        out += ".0";
    } else {
        out += decimal.digits.substr(0, static_cast<std::size_t>(decimal.point));
        out += '.';
        out += decimal.digits.substr(static_cast<std::size_t>(decimal.point));
    }
    return out;
}

// The written form: positional within a window, exponent form outside it
// ("1e39", "1.5e-7"), ".0" on integral positional values.
std::string written_form(const Decimal& decimal, int widest_integral) {
    const int length = static_cast<int>(decimal.digits.size());
    const int point = decimal.point;
    std::string out = decimal.negative ? "-" : "";
    // The limit counts digits before the point. With 16, 1e15 (point 16) is written out with its
    // zeros and ".0", while 1e16 (point 17) falls through to "1e16".
    if (point >= length && point <= widest_integral) {
        out += decimal.digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= widest_integral) {
        // Here the point falls inside the digits, as the branch above took the cases where it
        // stands at or after their end: "12345" with point 3 gives "123.45".
        out += decimal.digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += decimal.digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // Up to four zeros may follow the point: 0.00001 has point -4 and stays positional,
        // 0.000001 has point -5 and becomes "1e-6".
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += decimal.digits;
    } else {
        out += decimal.digits[0];
        if (length > 1) {
            out += '.';
            out += decimal.digits.substr(1);
        }
        out += 'e';
        // One digit has been written before the point, so the exponent is one less than point:
        // "15" with point -6 gives "1.5e-7".
        out += std::to_string(point - 1);
    }
    return out;
}

// ---- text parsing --------------------------------------------------------------

// Nesting deeper than this is refused: reading and freeing the tree recurse.
constexpr std::size_t maximum_depth = 128;

// Builds the tree without recursion from the parser's events. Containers not yet finished wait on
// a stack, and their keys on another. For {"a":[1]} the object is opened, "a" is pushed, the array
// is opened and takes the 1; closing the array moves it into the object under "a", and closing the
// object makes it the root.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(TextNode& root) : root_(root) {}

    bool null() override { return add(TextNode{}); }
    bool boolean(bool value) override {
        TextNode node;
        node.kind = ValueKind::boolean;
        node.boolean = value;
        return add(std::move(node));
    }
    bool number_integer(number_integer_t value) override {
        TextNode node;
        if (value == 0) {
            // Only "-0" reaches here (other non-negative integers come as
            // unsigned): the reference reader takes it for the float -0.0.
            node.kind = ValueKind::floating;
            node.floating = -0.0;
        } else if (value < 0) {
            node.kind = ValueKind::negative_integer;
            node.negative = value;
        } else {
            node.kind = ValueKind::unsigned_integer;
            node.unsigned_value = static_cast<std::uint64_t>(value);
        }
        return add(std::move(node));
    }
    bool number_unsigned(number_unsigned_t value) override {
        TextNode node;
        node.kind = ValueKind::unsigned_integer;
        node.unsigned_value = value;
        return add(std::move(node));
    }
    bool number_float(number_float_t value, const string_t&) override {
        TextNode node;
        node.kind = ValueKind::floating;
        node.floating = value;
        return add(std::move(node));
    }
    bool string(string_t& value) override {
        TextNode node;
        node.kind = ValueKind::string;
        // nlohmann lets a handler move the string out, which saves a copy; the same holds for
        // keys.
        node.text = std::move(value);
        return add(std::move(node));
    }
    // JSON text has no binary values; the interface requires the override.
    bool binary(binary_t&) override {
        TextNode node;
        node.kind = ValueKind::other;
        return add(std::move(node));
    }
    bool start_object(std::size_t) override { return open(ValueKind::object); }
    bool key(string_t& value) override {
        // The key waits until its value is complete. A nested object pushes its own keys on top
        // and has used them up by the time it closes, so the last key belongs to the innermost
        // open object.
        keys_.push_back(std::move(value));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(ValueKind::array); }
    bool end_array() override { return close(); }
    // Returning false ends the parse. parse_text also calls this directly for a caught exception,
    // so both kinds of failure get the same trimmed message.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
        error_ = failure.what();
        // nlohmann prefixes "[json.exception.parse_error.101] "; the rest is the useful part.
        if (!error_.empty() && error_[0] == '[') {
            const std::size_t end = error_.find("] ");
            if (end != std::string::npos) error_.erase(0, end + 2);
        }
        return false;
    }

    const std::string& error() const { return error_; }

private:
    bool open(ValueKind kind) {
        // Up to 128 containers may be open at once; the 129th is refused. Returning false stops
        // the parser without a parse_error call, so the message set here is the one reported.
        if (open_.size() >= maximum_depth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        TextNode node;
        node.kind = kind;
        open_.push_back(std::move(node));
        return true;
    }
    bool close() {
        // The parser pairs each end with an earlier start, so the stack is not empty here. The
        // node must leave the stack before add runs, or it would be added to itself.
        TextNode node = std::move(open_.back());
        open_.pop_back();
        return add(std::move(node));
    }
    bool add(TextNode node) {
        if (open_.empty()) {
            root_ = std::move(node);
        } else if (open_.back().kind == ValueKind::array) {
            open_.back().elements.push_back(std::move(node));
        } else {
            // Members are appended without a look-up, so a repeated key stays as a second entry.
            open_.back().members.emplace_back(std::move(keys_.back()), std::move(node));
            keys_.pop_back();
        }
        return true;
    }

    // Written when an outermost value is complete, not piece by piece.
    TextNode& root_;
    std::vector<TextNode> open_;
    std::vector<std::string> keys_;
    std::string error_;
};

void append_hex4(std::string& out, unsigned value) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// Length of the valid UTF-8 sequence at `text[index]`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t index) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(index);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned code = 0;
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so neither is
    // accepted as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the following bytes without a bounds check of its
    // own.
    if (index + length > text.size()) return 0;
    for (std::size_t at = 1; at < length; ++at) {
        if ((byte(index + at) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(index + at) & 0x3F);
    }
    // The minimum refuses overlong forms: E0 80 80 has a valid shape but decodes to 0, below
    // 0x800. Surrogates and anything past U+10FFFF, such as F4 90 80 80, are refused as well.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

// Use the tree only when this returns true. In strict mode the text "1 2" fails on what follows
// the 1, yet by then the 1 has already been stored in the result.
bool parse_text(std::string_view text, TextNode& out, std::string& error) {
    TreeBuilder builder(out);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                       /*strict=*/true);
    } catch (const nlohmann::json::exception& failure) {
        // The reader reports its failures through the builder; this is for
        // whatever it might still throw, so that outside text never ends the program.
        builder.parse_error(0, {}, failure);
    }
    if (!ok) {
        // The fixed words cover a failure that left no message, so error is not empty after a
        // false return.
        error = builder.error().empty() ? std::string("invalid JSON text") : builder.error();
        return false;
    }
    return true;
}

// Converts recursively; for trees from parse_text the nesting limit bounds the depth.
nlohmann::json text_node_to_json(const TextNode& node) {
    switch (node.kind) {
        case ValueKind::null: return nullptr;
        case ValueKind::boolean: return node.boolean;
        case ValueKind::negative_integer: return node.negative;
        case ValueKind::unsigned_integer: return node.unsigned_value;
        case ValueKind::floating: return node.floating;
        case ValueKind::string: return node.text;
        case ValueKind::array: {
            // Created explicitly as an array, since a default JSON value is null and an empty list
            // would come out as that. Objects are treated the same way.
            nlohmann::json array = nlohmann::json::array();
            for (const TextNode& element : node.elements) array.push_back(text_node_to_json(element));
            return array;
        }
        case ValueKind::object: {
            nlohmann::json object = nlohmann::json::object();
            // A parsed value keeps a repeated key's last value.
            for (const auto& [key, value] : node.members) object[key] = text_node_to_json(value);
            return object;
        }
        case ValueKind::other: break;
    }
    return nullptr;
}

// Reads only the argument that belongs to the kind, so the others may hold anything; for a string,
// text must not be null. An unsigned 7 gives "integer `7`", and the double 2 gives "floating point
// `2.0`".
std::string describe_found(ValueKind kind, bool boolean, std::int64_t negative, std::uint64_t unsigned_value,
                           double floating, const std::string* text) {
    switch (kind) {
        case ValueKind::null: return "null";
        case ValueKind::boolean: return boolean ? "boolean `true`" : "boolean `false`";
        case ValueKind::negative_integer: return "integer `" + std::to_string(negative) + "`";
        case ValueKind::unsigned_integer: return "integer `" + std::to_string(unsigned_value) + "`";
        case ValueKind::floating: return "floating point `" + float_for_message(floating) + "`";
        case ValueKind::string: return "string " + quote_for_message(*text);
        case ValueKind::array: return "sequence";
        case ValueKind::object: return "map";
        case ValueKind::other: break;
    }
    return "byte array";
}

// Takes the integer as text, so its width does not matter here: "300" with "a byte" gives "invalid
// value: integer `300`, expected a byte".
std::string invalid_integer(std::string_view integer, std::string_view expected) {
    std::string message = "invalid value: integer `";
    message += integer;
    message += "`, expected ";
    message += expected;
    return message;
}

std::string float_for_message(double value) {
    // NaN and the infinities are answered here because shortest_decimal cannot split them.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return plain_form(shortest_decimal(value));
}

void write_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t index = 0;
    while (index < text.size()) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte >= 0x80) {
            // Non-ASCII characters are checked and copied whole, not escaped.
            const std::size_t length = utf8_sequence_length(text, index);
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD: writing never fails on a bad byte
                // Moves on by a single byte, so a valid character after a bad byte is not
                // swallowed. A text cut off after E2 82 therefore gets two replacement characters.
                ++index;
            } else {
                out.append(text.substr(index, length));
                index += length;
            }
            continue;
        }
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) append_hex4(out, byte);
                else out += static_cast<char>(byte);
        }
        ++index;
    }
    out += '"';
}

void write_f32(std::string& out, float value) {
    // JSON has no notation for NaN or infinity, so null stands in for them.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The value stays a float up to shortest_decimal, so 0.1f is written as "0.1". The positional
    // window ends at 13 digits here: 1e12 is written out, 1e13 becomes "1e13".
    out += written_form(shortest_decimal(value), 13);
}

void write_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    out += written_form(shortest_decimal(value), 16);
}

// Appends compact JSON without spaces. It recurses once per nesting level and sets no limit of its
// own, so the depth of the value decides how much stack is used.
void write_raw_json(std::string& out, const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: out += "null"; return;
        case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case nlohmann::json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
        // Read as unsigned, so values above the signed 64-bit maximum, such as
        // 18446744073709551615, keep their digits.
        case nlohmann::json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
        case nlohmann::json::value_t::number_float: write_f64(out, value.get<double>()); return;
        case nlohmann::json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                write_raw_json(out, element);
            }
            out += ']';
            return;
        }
        case nlohmann::json::value_t::object: {
            // nlohmann holds members in ascending byte order of their keys already.
            out += '{';
            bool first = true;
            for (const auto& [key, element] : value.items()) {
                if (!first) out += ',';
                first = false;
                write_string(out, key);
                out += ':';
                write_raw_json(out, element);
            }
            out += '}';
            return;
        }
        // Neither kind has a JSON text form; writing null keeps the surrounding array or object
        // valid.
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded: out += "null"; return;
    }
}

float narrow_to_f32(double value) {
    // Halfway between FLT_MAX and 2^128: at or past it the nearest f32 is infinite.
    constexpr double overflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
    // The result is a fresh quiet NaN, so the sign and payload of the input are not carried over.
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (value >= overflow) return std::numeric_limits<float>::infinity();
    if (value <= -overflow) return -std::numeric_limits<float>::infinity();
    // These two checks must follow the overflow checks, or infinite and very large values would be
    // clamped to the largest float.
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

}  // namespace zorvs::bridge::detail
