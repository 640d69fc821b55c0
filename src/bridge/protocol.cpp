#include "bridge/protocol.hpp"

#include "bridge/text.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace zorvs::bridge {

namespace {

// JSON text is written here rather than by nlohmann's dump(), whose growing
// buffer and internal escape buffer would leave copies of the secrets in freed
// memory. The form is the same: minimal escaping, members in the order given.

// Length of the valid UTF-8 sequence at `text[at]`, or 0 with `bad` set to the
// index of the byte that makes it invalid.
std::size_t sequence_length(std::string_view text, std::size_t at, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    bad = at;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The second byte's range also refuses overlong forms, surrogates and
    // code points past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        bad = at + k;
        if (at + k >= text.size()) return 0;
        const unsigned char b = byte(at + k);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

std::string hex_byte(unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 0xF]};
}

// The escaped length of a string with its quotes, or the reason it cannot be written.
Result<std::size_t> escaped_length(std::string_view text) {
    std::size_t length = 2;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80) {
            std::size_t bad = 0;
            const std::size_t n = sequence_length(text, at, bad);
            if (n == 0) {
                if (bad >= text.size())
                    return fail("incomplete UTF-8 string; last byte: 0x" +
                                hex_byte(static_cast<unsigned char>(text.back())));
                return fail("invalid UTF-8 byte at index " + std::to_string(bad) + ": 0x" +
                            hex_byte(static_cast<unsigned char>(text[bad])));
            }
            length += n;
            at += n;
            continue;
        }
        switch (byte) {
            case '"':
            case '\\':
            case '\b':
            case '\f':
            case '\n':
            case '\r':
            case '\t': length += 2; break;
            default: length += byte < 0x20 ? 6 : 1;
        }
        ++at;
    }
    return length;
}

// Appends the quoted string; `out` has room for it (escaped_length said how much).
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    out += '"';
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += digits[byte >> 4];
                    out += digits[byte & 0xF];
                } else {
                    out += character;
                }
        }
    }
    out += '"';
}

// The members of a secrets object, in key order, as views: the reserved
// members (the request key, the caller's wait), where given, take their place
// among them under their names, so no copy of a secret is made to add them.
using Member = std::pair<std::string_view, std::string_view>;
std::vector<Member> object_members(const std::map<std::string, std::string>& secrets,
                                   std::vector<Member> reserved = {}) {
    std::erase_if(reserved, [](const Member& member) { return member.second.empty(); });
    std::sort(reserved.begin(), reserved.end());
    const auto is_reserved = [&](std::string_view name) {
        return std::any_of(reserved.begin(), reserved.end(),
                           [&](const Member& member) { return member.first == name; });
    };
    std::vector<Member> members;
    members.reserve(secrets.size() + reserved.size());
    auto next = reserved.begin();
    for (const auto& [name, value] : secrets) {
        if (is_reserved(name)) continue;  // the reserved member stands in its place
        for (; next != reserved.end() && next->first < std::string_view(name); ++next) members.push_back(*next);
        members.emplace_back(name, value);
    }
    for (; next != reserved.end(); ++next) members.push_back(*next);
    return members;
}

// The compact object text of the members.
std::size_t object_length(const std::vector<Member>& members, std::string* error) {
    std::size_t length = 2 + (members.empty() ? 0 : members.size() - 1);  // braces and commas
    for (const auto& [name, value] : members) {
        for (const std::string_view text : {name, value}) {
            auto n = escaped_length(text);
            if (!n) {
                *error = n.error();
                return 0;
            }
            length += n.value();
        }
        ++length;  // the colon
    }
    return length;
}

void append_object(std::string& out, const std::vector<Member>& members) {
    out += '{';
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first) out += ',';
        first = false;
        append_escaped(out, name);
        out += ':';
        append_escaped(out, value);
    }
    out += '}';
}

}  // namespace

Result<std::string> build_request_line(const std::string& command, const std::vector<std::string>& args,
                                       const std::string& id, const std::map<std::string, std::string>& secrets,
                                       const std::string& request_key, const std::string& wait_ms) {
    // Exactly four members, in ascending byte order of their keys: the order
    // nlohmann wrote them in before, which logs and tests compare against. The
    // request key rides in "secrets" under its reserved name.
    constexpr std::string_view ARGS = "{\"args\":[",
                               COMMAND = "],\"command\":", ID = ",\"id\":", SECRETS = ",\"secrets\":", END = "}";
    std::size_t length = ARGS.size() + COMMAND.size() + ID.size() + SECRETS.size() + END.size();
    if (!args.empty()) length += args.size() - 1;
    // Checked in the order of writing, so the first bad text is the one named.
    std::vector<const std::string*> texts;
    texts.reserve(args.size() + 2);
    for (const auto& arg : args) texts.push_back(&arg);
    texts.push_back(&command);
    texts.push_back(&id);
    for (const std::string* text : texts) {
        auto n = escaped_length(*text);
        if (!n) return fail("Failed to serialize request: " + n.error());
        length += n.value();
    }
    const std::vector<Member> members = object_members(secrets,
                                                       {{REQUEST_KEY_MEMBER, request_key}, {WAIT_MEMBER, wait_ms}});
    std::string error;
    const std::size_t secrets_length = object_length(members, &error);
    if (!error.empty()) return fail("Failed to serialize request: " + error);
    length += secrets_length;

    std::string line;
    line.reserve(length + 1);  // and the line feed
    line += ARGS;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += ',';
        append_escaped(line, args[i]);
    }
    line += COMMAND;
    append_escaped(line, command);
    line += ID;
    append_escaped(line, id);
    line += SECRETS;
    append_object(line, members);
    line += END;
    return line;
}

Result<std::string> build_secrets_line(const std::map<std::string, std::string>& secrets) {
    const std::vector<Member> members = object_members(secrets);
    std::string error;
    const std::size_t length = object_length(members, &error);
    if (!error.empty()) return fail(std::move(error));
    std::string line;
    line.reserve(length + 1);
    append_object(line, members);
    line += '\n';
    return line;
}

std::string stream_event_name(std::string_view stream) {
    if (stream == "chain_state_event") return "chain-state-event";
    if (stream == "tool_call") return "tool-call-event";
    return std::string(stream);
}

ClassifiedLine classify_line(std::string_view text) {
    if (trim_unicode_whitespace(text).empty()) return line::Ignored{};
    auto parsed = read_json(text);
    if (!parsed) return line::ParseError{parsed.error()};
    nlohmann::json value = std::move(parsed.value());
    if (value.is_object()) {
        const auto ready = value.find("ready");
        if (ready != value.end() && ready->is_boolean() && ready->get<bool>()) return line::Ready{};
    }
    if (!value.is_object()) return line::MissingId{};
    const auto id = value.find("id");
    if (id == value.end() || !id->is_string()) return line::MissingId{};
    std::string id_text = id->get<std::string>();

    const auto stream = value.find("stream");
    if (stream != value.end() && stream->is_string()) {
        const auto data = value.find("data");
        if (data == value.end()) return line::StreamWithoutData{};
        return line::Stream{std::move(id_text), stream_event_name(stream->get_ref<const std::string&>()),
                            std::move(*data)};
    }

    const auto error = value.find("error");
    if (error != value.end()) {
        std::string message = error->is_string() ? error->get<std::string>() : std::string("Unknown sidecar error");
        return line::Reply{std::move(id_text), fail(std::string(APP_ERROR_PREFIX) + message)};
    }
    const auto result = value.find("result");
    if (result != value.end()) return line::Reply{std::move(id_text), Result<nlohmann::json>(std::move(*result))};
    return line::Reply{std::move(id_text), fail("Missing result/error")};
}

}  // namespace zorvs::bridge
