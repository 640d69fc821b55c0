/*
 * Answers a page request from the embedded asset table. serve_page resolves the path to a key,
 * derives the content type from that key, and then either points at the stored bytes or decodes
 * the file. HTML always takes the decoding route, because page_policy writes nonces into the body
 * and returns the policy that names the same nonces. Body and policy therefore belong together and
 * must be sent as a pair.
 */
#include "shell/page_scheme.hpp"

#include <glib.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zorvs::shell {
namespace {

// -1 marks a character that is no hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Keeps the text as it is where it is valid UTF-8; U+FFFD stands for each bad sequence.
std::string replace_invalid_utf8(const std::string& bytes) {
    // The length is passed explicitly, so a zero byte decoded from %00 counts as invalid and is
    // replaced rather than cutting the text short.
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Needs two characters after the percent sign: in "a%4" the test is 1 + 2 < 3, which
        // fails, and the text stays as it is.
        if (path[i] == '%' && i + 2 < path.size()) {
            const int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // %41 gives 4 * 16 + 1 = 65, the letter A. Decoded bytes are not looked at again,
                // so %2541 becomes "%41".
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    // Checked only once all bytes are there, since one character may span several escapes, as in
    // %C3%A9.
    return replace_invalid_utf8(bytes);
}

std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view request_path) {
    std::string_view raw = request_path;
    // Removes one trailing slash before decoding, so an escaped %2F at the end is not taken for
    // it.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode_path(raw);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    // Both an empty path and "/" arrive here empty.
    if (path.empty()) path = "index.html";

    // "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and "/index.html". Because of the
    // last one, an unknown path gets the page shell, and nothing is returned only if the table
    // lacks that too.
    const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                   "/index.html"};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (table.find(candidates[i])) {
            if (i > 0) g_debug("asset %s not found; falling back to %s", path.c_str(), candidates[i].c_str());
            return candidates[i];
        }
    }
    g_debug("asset %s not found", path.c_str());
    return std::nullopt;
}

std::string content_type_for(std::string_view key) {
    static const std::array<std::pair<std::string_view, std::string_view>, 22> types = {{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
    }};
    // The comparison is case-sensitive and includes the dot, so "a.mjs" does not match ".js",
    // while "a.PNG" falls through to the general binary type.
    for (const auto& [extension, type] : types)
        if (ends_with(key, extension)) return std::string(type);
    return "application/octet-stream";
}

std::string random_nonce() {
    std::uint64_t value = 0;
    randombytes_buf(&value, sizeof value);
    // Digits only, so the nonce needs no escaping in an HTML attribute or in the policy.
    return std::to_string(value);
}

std::string page_policy(std::string_view policy, std::string& page_body,
                        const std::function<std::string()>& next_nonce) {
    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };
    // A list rather than a map, so that the directives come out in the order they were written.
    std::vector<Directive> directives;
    std::string_view rest = policy;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        std::vector<std::string> words;
        std::size_t i = 0;
        while (i < part.size()) {
            while (i < part.size() && part[i] == ' ') ++i;
            std::size_t j = i;
            while (j < part.size() && part[j] != ' ') ++j;
            if (j > i) words.emplace_back(part.substr(i, j - i));
            i = j;
        }
        // An empty part, as after a closing semicolon, yields no directive.
        if (words.empty()) continue;
        directives.push_back({words.front(), {words.begin() + 1, words.end()}});
    }

    // Extends the first directive of that name, since browsers ignore later duplicates. 'self' is
    // put in front if absent.
    auto add_source = [&](const std::string& directive, const std::string& source) {
        for (auto& d : directives) {
            if (d.name != directive) continue;
            bool has_self = false;
            for (const auto& s : d.sources) has_self = has_self || s == "'self'";
            if (!has_self) d.sources.insert(d.sources.begin(), "'self'");
            d.sources.push_back(source);
            return;
        }
        // A policy without the directive gets a new one, such as "style-src 'self' 'nonce-7'". It
        // overrides default-src for that kind of content, so 'self' has to be named here.
        directives.push_back({directive, {"'self'", source}});
    };

    for (const auto& [placeholder, directive] : {std::pair{kStyleNoncePlaceholder, std::string("style-src")},
                                                 std::pair{kScriptNoncePlaceholder, std::string("script-src")}}) {
        for (auto at = page_body.find(placeholder); at != std::string::npos; at = page_body.find(placeholder, at)) {
            // Each placeholder gets its own nonce, and the same string goes into the body and the
            // policy; if the two differed, the browser would block the element.
            const std::string nonce = next_nonce();
            page_body.replace(at, placeholder.size(), nonce);
            // Continues behind the inserted nonce, so the inserted text is not searched.
            at += nonce.size();
            add_source(directive, "'nonce-" + nonce + "'");
        }
    }

    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

std::optional<ServedPage> serve_page(const AssetTable& table, std::string_view request_path, std::string_view policy,
                                     const std::function<std::string()>& next_nonce) {
    auto key = resolve_asset_key(table, request_path);
    if (!key) return std::nullopt;
    // The key was returned because this same table holds it, so the lookup finds an entry.
    const EmbeddedAsset& asset = *table.find(*key);
    const std::string type = content_type_for(*key);
    if (type != "text/html") {
        // The page only views these bytes, so the table must outlive the ServedPage.
        if (auto stored = stored_bytes(asset)) return ServedPage{*key, type, {}, stored, std::nullopt};
    }
    auto body = decode_asset(asset);
    // A file that cannot be decoded gives the same empty answer as a path without a file.
    if (!body) return std::nullopt;
    ServedPage page{*key, type, std::move(*body), std::nullopt, std::nullopt};
    if (page.content_type == "text/html") page.csp = page_policy(policy, page.body, next_nonce);
    return page;
}

}  // namespace zorvs::shell
