// Typed records: a record is a plain struct plus one ordered field table,
//
//     struct DeleteResponse {
//         bool success = false;
//         std::optional<std::string> zorv_id;
//         ...
//         static constexpr std::string_view record_name = "DeleteResponse";
//         static constexpr auto fields() {
//             return std::tuple{field("success", &DeleteResponse::success), ...};
//         }
//     };
//
// and one codec reads and writes every record the same way. The table order is
// the order of writing and of the array form. A field's kind follows from its
// member type: std::string, bool, fixed-width integers, float/double,
// std::vector<T>, std::map<std::string, T>, nested records, nlohmann::json (a
// raw value), and std::optional<...> of any of these (null or missing reads as
// absent, absent writes as null). `field_or_default` marks a non-optional field
// that takes its default when the key or the array element is missing.
//
// Error texts are fixed because the front end shows them after a command's own
// prefix; they never carry a line or column.
//
// Reading from a parsed nlohmann::json sees object members in ascending byte
// order of their keys with duplicates already reduced to the last one (that is
// how nlohmann holds them). `parse_record<T>(text)` reads raw text instead:
// members in text order, and a record key given twice is refused with
// "duplicate field `key`".
//
// Written form: compact JSON text (std::string). nlohmann::json would re-sort
// the keys, so the declared order survives only as text; the dispatcher sends
// replies to the page as this text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace zorvs::bridge {

template <class Record, class Member>
struct Field {
    std::string_view key;
    Member Record::*member;
    bool default_when_missing;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
    return {key, member, false};
}

template <class Record, class Member>
constexpr Field<Record, Member> field_or_default(std::string_view key, Member Record::*member) {
    return {key, member, true};
}

template <class T>
concept RecordType = requires {
    { T::record_name } -> std::convertible_to<std::string_view>;
    T::fields();
};

namespace detail {

// ---- values being read ------------------------------------------------------

enum class ValueKind { null, boolean, negative_integer, unsigned_integer, floating, string, array, object, other };

struct TextMember;

// A JSON value as it stood in the text: object members in text order, repeated
// keys kept. Only `parse_record` builds it.
struct TextNode {
    ValueKind kind = ValueKind::null;
    bool boolean = false;
    std::int64_t negative = 0;
    std::uint64_t unsigned_value = 0;
    double floating = 0.0;
    std::string text;
    std::vector<TextNode> elements;
    // Not a std::pair: clang with libstdc++ 12 cannot instantiate a pair of a
    // type still being defined, while a vector of one is fine.
    std::vector<TextMember> members;
};

struct TextMember {
    TextMember(std::string key_text, TextNode node) : key(std::move(key_text)), value(std::move(node)) {}
    std::string key;
    TextNode value;
};

// Parses text into a TextNode; false with `error` set on a syntax error.
bool parse_text(std::string_view text, TextNode& out, std::string& error);

class JsonView {
public:
    explicit JsonView(const nlohmann::json& value) : value_(&value) {}

    ValueKind kind() const {
        switch (value_->type()) {
            case nlohmann::json::value_t::null: return ValueKind::null;
            case nlohmann::json::value_t::boolean: return ValueKind::boolean;
            case nlohmann::json::value_t::number_unsigned: return ValueKind::unsigned_integer;
            case nlohmann::json::value_t::number_integer:
                return value_->get<std::int64_t>() < 0 ? ValueKind::negative_integer : ValueKind::unsigned_integer;
            case nlohmann::json::value_t::number_float: return ValueKind::floating;
            case nlohmann::json::value_t::string: return ValueKind::string;
            case nlohmann::json::value_t::array: return ValueKind::array;
            case nlohmann::json::value_t::object: return ValueKind::object;
            default: return ValueKind::other;
        }
    }
    bool boolean() const { return value_->get<bool>(); }
    std::int64_t negative() const { return value_->get<std::int64_t>(); }
    std::uint64_t unsigned_value() const {
        return value_->is_number_unsigned() ? value_->get<std::uint64_t>()
                                            : static_cast<std::uint64_t>(value_->get<std::int64_t>());
    }
    double floating() const { return value_->get<double>(); }
    const std::string& text() const { return value_->get_ref<const std::string&>(); }
    std::size_t size() const { return value_->size(); }
    JsonView element(std::size_t index) const { return JsonView((*value_)[index]); }
    template <class Visit>  // Visit(std::string_view key, JsonView value) -> bool (go on)
    bool for_each_member(Visit&& visit) const {
        for (const auto& [key, value] : value_->items()) {
            if (!visit(std::string_view(key), JsonView(value))) return false;
        }
        return true;
    }
    nlohmann::json to_json() const { return *value_; }

private:
    const nlohmann::json* value_;
};

nlohmann::json text_node_to_json(const TextNode& node);

class TextView {
public:
    explicit TextView(const TextNode& node) : node_(&node) {}

    ValueKind kind() const { return node_->kind; }
    bool boolean() const { return node_->boolean; }
    std::int64_t negative() const { return node_->negative; }
    std::uint64_t unsigned_value() const { return node_->unsigned_value; }
    double floating() const { return node_->floating; }
    const std::string& text() const { return node_->text; }
    std::size_t size() const {
        return node_->kind == ValueKind::object ? node_->members.size() : node_->elements.size();
    }
    TextView element(std::size_t index) const { return TextView(node_->elements[index]); }
    template <class Visit>
    bool for_each_member(Visit&& visit) const {
        for (const auto& [key, value] : node_->members) {
            if (!visit(std::string_view(key), TextView(value))) return false;
        }
        return true;
    }
    nlohmann::json to_json() const { return text_node_to_json(*node_); }

private:
    const TextNode* node_;
};

// ---- texts ---------------------------------------------------------------------

// {found}: how an offending value is named in error texts.
std::string describe_found(ValueKind kind, bool boolean, std::int64_t negative, std::uint64_t unsigned_value,
                           double floating, const std::string* text);

template <class View>
std::string found(const View& value) {
    const ValueKind kind = value.kind();
    return describe_found(kind, kind == ValueKind::boolean ? value.boolean() : false,
                          kind == ValueKind::negative_integer ? value.negative() : 0,
                          kind == ValueKind::unsigned_integer ? value.unsigned_value() : 0,
                          kind == ValueKind::floating ? value.floating() : 0.0,
                          kind == ValueKind::string ? &value.text() : nullptr);
}

template <class View>
std::string invalid_type(const View& value, std::string_view expected) {
    std::string message = "invalid type: ";
    message += found(value);
    message += ", expected ";
    message += expected;
    return message;
}

std::string invalid_integer(std::string_view integer, std::string_view expected);

// The f64 in the plain decimal form used inside error texts ("3.0", "0.1").
std::string float_for_message(double value);

// Writers of scalars; all produce JSON text and never fail.
void write_string(std::string& out, std::string_view text);
void write_f32(std::string& out, float value);
void write_f64(std::string& out, double value);
void write_raw_json(std::string& out, const nlohmann::json& value);

// Round-to-nearest f64 -> f32 where magnitudes past the f32 range give
// infinity (a plain cast of an out-of-range double is undefined).
float narrow_to_f32(double value);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_std_integer
    : std::bool_constant<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>> {};

template <class T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    if constexpr (sizeof(T) == 1) return is_signed ? "i8" : "u8";
    else if constexpr (sizeof(T) == 2) return is_signed ? "i16" : "u16";
    else if constexpr (sizeof(T) == 4) return is_signed ? "i32" : "u32";
    else return is_signed ? "i64" : "u64";
}

// ---- codecs --------------------------------------------------------------------

template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<std::string> {
    static std::string expected() { return "a string"; }
    template <class View>
    static bool read(const View& value, std::string& out, std::string& error) {
        if (value.kind() != ValueKind::string) {
            error = invalid_type(value, expected());
            return false;
        }
        out = value.text();
        return true;
    }
    static void write(std::string& out, const std::string& value) { write_string(out, value); }
};

template <>
struct Codec<bool> {
    static std::string expected() { return "a boolean"; }
    template <class View>
    static bool read(const View& value, bool& out, std::string& error) {
        if (value.kind() != ValueKind::boolean) {
            error = invalid_type(value, expected());
            return false;
        }
        out = value.boolean();
        return true;
    }
    static void write(std::string& out, bool value) { out += value ? "true" : "false"; }
};

template <class T>
struct Codec<T, std::enable_if_t<is_std_integer<T>::value>> {
    static std::string expected() { return std::string(integer_name<T>()); }
    template <class View>
    static bool read(const View& value, T& out, std::string& error) {
        switch (value.kind()) {
            case ValueKind::unsigned_integer: {
                const std::uint64_t number = value.unsigned_value();
                if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                    error = invalid_integer(std::to_string(number), expected());
                    return false;
                }
                out = static_cast<T>(number);
                return true;
            }
            case ValueKind::negative_integer: {
                const std::int64_t number = value.negative();
                if constexpr (std::is_signed_v<T>) {
                    if (number >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                        out = static_cast<T>(number);
                        return true;
                    }
                }
                error = invalid_integer(std::to_string(number), expected());
                return false;
            }
            case ValueKind::floating:
                error = "invalid type: floating point `" + float_for_message(value.floating()) + "`, expected " +
                        expected();
                return false;
            default: error = invalid_type(value, expected()); return false;
        }
    }
    static void write(std::string& out, T value) { out += std::to_string(value); }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
    static std::string expected() { return std::is_same_v<T, float> ? "f32" : "f64"; }
    template <class View>
    static bool read(const View& value, T& out, std::string& error) {
        // Integers convert straight to the target width so that they round once.
        switch (value.kind()) {
            case ValueKind::unsigned_integer: out = static_cast<T>(value.unsigned_value()); return true;
            case ValueKind::negative_integer: out = static_cast<T>(value.negative()); return true;
            case ValueKind::floating:
                if constexpr (std::is_same_v<T, float>) out = narrow_to_f32(value.floating());
                else out = value.floating();
                return true;
            default: error = invalid_type(value, expected()); return false;
        }
    }
    static void write(std::string& out, T value) {
        if constexpr (std::is_same_v<T, float>) write_f32(out, value);
        else write_f64(out, value);
    }
};

template <>
struct Codec<nlohmann::json> {
    static std::string expected() { return "any valid JSON value"; }
    template <class View>
    static bool read(const View& value, nlohmann::json& out, std::string&) {
        out = value.to_json();
        return true;
    }
    static void write(std::string& out, const nlohmann::json& value) { write_raw_json(out, value); }
};

template <class T>
struct Codec<std::optional<T>> {
    static std::string expected() { return Codec<T>::expected(); }
    template <class View>
    static bool read(const View& value, std::optional<T>& out, std::string& error) {
        if (value.kind() == ValueKind::null) {
            out.reset();
            return true;
        }
        T inner{};
        if (!Codec<T>::read(value, inner, error)) return false;
        out = std::move(inner);
        return true;
    }
    static void write(std::string& out, const std::optional<T>& value) {
        if (value) Codec<T>::write(out, *value);
        else out += "null";
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::string expected() { return "a sequence"; }
    template <class View>
    static bool read(const View& value, std::vector<T>& out, std::string& error) {
        if (value.kind() != ValueKind::array) {
            error = invalid_type(value, expected());
            return false;
        }
        out.clear();
        out.reserve(value.size());
        for (std::size_t index = 0; index < value.size(); ++index) {
            T element{};
            if (!Codec<T>::read(value.element(index), element, error)) return false;
            out.push_back(std::move(element));
        }
        return true;
    }
    static void write(std::string& out, const std::vector<T>& value) {
        out += '[';
        for (std::size_t index = 0; index < value.size(); ++index) {
            if (index > 0) out += ',';
            Codec<T>::write(out, value[index]);
        }
        out += ']';
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static std::string expected() { return "a map"; }
    template <class View>
    static bool read(const View& value, std::map<std::string, T>& out, std::string& error) {
        if (value.kind() != ValueKind::object) {
            error = invalid_type(value, expected());
            return false;
        }
        out.clear();
        return value.for_each_member([&](std::string_view key, const auto& member) {
            T element{};
            if (!Codec<T>::read(member, element, error)) return false;
            out.insert_or_assign(std::string(key), std::move(element));  // a repeated key keeps its last value
            return true;
        });
    }
    static void write(std::string& out, const std::map<std::string, T>& value) {
        out += '{';
        bool first = true;
        for (const auto& [key, element] : value) {
            if (!first) out += ',';
            first = false;
            write_string(out, key);
            out += ':';
            Codec<T>::write(out, element);
        }
        out += '}';
    }
};

template <class Tuple, class Visit, std::size_t... Index>
void for_each_field_impl(const Tuple& fields, Visit&& visit, std::index_sequence<Index...>) {
    (visit(std::get<Index>(fields), Index), ...);
}

// Visit(const Field<...>&, std::size_t index) for each field in declared order.
template <class Tuple, class Visit>
void for_each_field(const Tuple& fields, Visit&& visit) {
    for_each_field_impl(fields, visit, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class R>
struct Codec<R, std::enable_if_t<RecordType<R>>> {
    using Fields = decltype(R::fields());
    static constexpr std::size_t field_count = std::tuple_size_v<Fields>;

    static std::string expected() { return "struct " + std::string(R::record_name); }

    template <class View>
    static bool read(const View& value, R& out, std::string& error) {
        out = R{};
        switch (value.kind()) {
            case ValueKind::object: return read_object(value, out, error);
            case ValueKind::array: return read_array(value, out, error);
            default: error = invalid_type(value, expected()); return false;
        }
    }

    static void write(std::string& out, const R& record) {
        out += '{';
        for_each_field(R::fields(), [&](const auto& field, std::size_t index) {
            if (index > 0) out += ',';
            write_string(out, field.key);
            out += ':';
            using Member = std::remove_cvref_t<decltype(record.*(field.member))>;
            Codec<Member>::write(out, record.*(field.member));
        });
        out += '}';
    }

private:
    template <class View>
    static bool read_object(const View& value, R& out, std::string& error) {
        static constexpr Fields fields = R::fields();
        std::array<bool, field_count> seen{};
        const bool members_ok = value.for_each_member([&](std::string_view key, const auto& member) {
            bool ok = true;
            for_each_field(fields, [&](const auto& field, std::size_t index) {
                if (!ok || field.key != key) return;
                if (seen[index]) {
                    error = "duplicate field `" + std::string(key) + "`";
                    ok = false;
                    return;
                }
                seen[index] = true;
                using Member = std::remove_cvref_t<decltype(out.*(field.member))>;
                ok = Codec<Member>::read(member, out.*(field.member), error);
            });
            return ok;  // keys outside the record are skipped unread
        });
        if (!members_ok) return false;

        bool ok = true;
        for_each_field(fields, [&](const auto& field, std::size_t index) {
            using Member = std::remove_cvref_t<decltype(out.*(field.member))>;
            if (!ok || seen[index] || is_optional<Member>::value || field.default_when_missing) return;
            error = "missing field `" + std::string(field.key) + "`";
            ok = false;
        });
        return ok;
    }

    template <class View>
    static bool read_array(const View& value, R& out, std::string& error) {
        static constexpr Fields fields = R::fields();
        const std::size_t length = value.size();
        bool ok = true;
        for_each_field(fields, [&](const auto& field, std::size_t index) {
            if (!ok) return;
            if (index >= length) {
                if (field.default_when_missing) return;
                error = "invalid length " + std::to_string(index) + ", expected " + expected() + " with " +
                        std::to_string(field_count) + " elements";
                ok = false;
                return;
            }
            using Member = std::remove_cvref_t<decltype(out.*(field.member))>;
            ok = Codec<Member>::read(value.element(index), out.*(field.member), error);
        });
        if (!ok) return false;
        if (length > field_count) {
            error = "invalid length " + std::to_string(length) + ", expected fewer elements in array";
            return false;
        }
        return true;
    }
};

}  // namespace detail

// ---- public interface -------------------------------------------------------

// Reads a parsed value into T (a record, a list of records, or any field kind).
template <class T>
Result<T> from_json_value(const nlohmann::json& value) {
    T out{};
    std::string error;
    if (!detail::Codec<T>::read(detail::JsonView(value), out, error)) return fail(std::move(error));
    return out;
}

// Reads raw JSON text into T; unlike from_json_value it sees a record key
// given twice and refuses it.
template <class T>
Result<T> parse_record(std::string_view text) {
    detail::TextNode root;
    std::string error;
    if (!detail::parse_text(text, root, error)) return fail(std::move(error));
    T out{};
    if (!detail::Codec<T>::read(detail::TextView(root), out, error)) return fail(std::move(error));
    return out;
}

// Compact JSON text in declared order, null for absent optional fields.
template <class T>
std::string to_json_text(const T& value) {
    std::string out;
    detail::Codec<T>::write(out, value);
    return out;
}

// The usual end of a forwarding command: read the backend's reply value as T
// and answer with T written back, or fail with `error_prefix` + the reading
// error (e.g. "Failed to parse delete-zorv response: "). The answer is the
// compact JSON text, ready for the page.
template <class T>
Result<std::string> reply_as(const nlohmann::json& value, std::string_view error_prefix) {
    Result<T> record = from_json_value<T>(value);
    if (!record) return fail(std::string(error_prefix) + record.error());
    return to_json_text(record.value());
}

}  // namespace zorvs::bridge
