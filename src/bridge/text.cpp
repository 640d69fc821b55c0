/*
 * Checks, repairs, trims and rewrites text, reads JSON into error values, erases strings and
 * writes lines to standard error. UTF-8 checking, lossy repair and trimming share one strict
 * decoder, which reports either the length of a code point or how many bad bytes to step over, so
 * their loops move forward or end on each turn. JSON failures come back as Result values with the
 * library's tag cut off. The functions keep no state between calls.
 */
#include "bridge/text.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace zorvs::bridge {
namespace {

// Decodes one code point at `pos`; returns its length, or 0 when the bytes there
// do not start a valid sequence. `invalid_length` gets the length of the maximal
// invalid subpart in that case.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp, std::size_t& invalid_length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    invalid_length = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need = 0;
    // Only the second byte has a range that depends on the first. E0 needs at least A0 and F0 at
    // least 90, or a longer form would encode a smaller code point; ED stops at 9F to keep out
    // surrogates, and F4 at 8F to stay within U+10FFFF. C0, C1 and F5 upwards match no branch
    // below.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (pos + k >= s.size()) return 0;
        const unsigned char b = byte(pos + k);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        cp = (cp << 6) | (b & 0x3F);
        // Counts the bytes accepted so far, for a failure on a later one: E2 82 followed by 41
        // returns 0 with a length of 2, so the caller resumes at 41 and does not lose it.
        invalid_length = k + 1;
    }
    return need + 1;
}

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp = 0;
        std::size_t bad = 0;
        const std::size_t n = decode(bytes, pos, cp, bad);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp = 0;
        std::size_t bad = 0;
        const std::size_t n = decode(bytes, pos, cp, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            out.append(bytes.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// The result is a view into the argument and lives no longer than its bytes. Text that is all
// white space gives an empty view.
std::string_view trim_unicode_whitespace(std::string_view text) {
    // Forward: skip leading white space.
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        std::size_t bad = 0;
        const std::size_t n = decode(text, begin, cp, bad);
        if (n == 0 || !is_unicode_whitespace(cp)) break;
        begin += n;
    }
    // Walk forward remembering the end of the last non-white code point.
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < text.size()) {
        char32_t cp = 0;
        std::size_t bad = 0;
        std::size_t n = decode(text, pos, cp, bad);
        if (n == 0) {
            // Invalid bytes count as content, so they are kept at the end just as they stop the
            // forward skip.
            pos += bad;
            end = pos;
            continue;
        }
        pos += n;
        if (!is_unicode_whitespace(cp)) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::string lower_for_matching(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
            out += 'k';
            // The loop's own increment takes the third byte. The output gets one byte for three
            // here and three for two in the next branch, so offsets in the result need not match
            // those in the input.
            i += 2;
        } else if (text.substr(i, 2) == "\xC4\xB0") {  // U+0130 -> i + U+0307
            out += "i\xCC\x87";
            i += 1;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The library's text starts like "[json.exception.parse_error.101] "; everything through the first
// "] " goes, and text without such a tag is returned whole.
std::string json_error_text(const nlohmann::json::exception& error) {
    std::string text = error.what();
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

Result<nlohmann::json> read_json(std::string_view text) {
    // Nesting past the record reader's limit is refused here too: copying,
    // writing and dumping a value all recurse, and a deep line overflows the stack.
    bool too_deep = false;
    // Non-negative integers arrive as unsigned ones, so a signed zero can only
    // have been written "-0".
    const nlohmann::json::parser_callback_t negative_zero = [&too_deep](int depth, nlohmann::json::parse_event_t event,
                                                                        nlohmann::json& parsed) {
        // Depth counts the containers already open, so the outermost one arrives with 0: 128
        // nested levels pass and the 129th is refused.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= 128) {
            too_deep = true;
            return false;
        }
        // is_number_integer() would take unsigned values too; the signed type is meant.
        if (event == nlohmann::json::parse_event_t::value && parsed.type() == nlohmann::json::value_t::number_integer &&
            parsed.get<std::int64_t>() == 0)
            parsed = -0.0;
        return true;
    };
    try {
        nlohmann::json parsed = nlohmann::json::parse(text, negative_zero);
        // Returning false from the callback only drops that container and lets the parse go on, so
        // without this check a document with a hole in it would count as read. A syntax error
        // later in the text throws first and is reported instead.
        if (too_deep) return fail("recursion limit exceeded");
        return parsed;
    } catch (const nlohmann::json::exception& e) {
        return fail(json_error_text(e));
    }
}

void wipe(std::string& text) {
    // Growing to the capacity never reallocates, and brings the bytes past the
    // length (left from longer contents) under the wipe too.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

void wipe(std::map<std::string, std::string>& secrets) {
    // Values are wiped before the map is emptied, since clearing frees their memory with the bytes
    // still in it.
    for (auto& [name, value] : secrets) wipe(value);
    secrets.clear();
}

std::string quote_for_message(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", u);
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string errno_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the message pointer, which may not be `buffer`.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return message ? std::string(message) : std::string("Unknown error ") + std::to_string(code);
}

void log_line(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole += '\n';
    const char* data = whole.data();
    std::size_t left = whole.size();
    // Goes round again only after a partial or interrupted write; any other error drops the rest
    // of the line without telling the caller.
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace zorvs::bridge
