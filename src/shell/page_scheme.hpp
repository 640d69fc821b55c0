// Serving the embedded front end on the application page scheme: how a request
// path finds its file, its content type, and the page policy with fresh nonces.
#pragma once

#include "shell/assets.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvs::shell {

// Placeholders the front end's pages carry where the shell must put a nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__ZORVS_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__ZORVS_SCRIPT_NONCE__";

struct ServedPage {
    std::string key;  // the table key that answered
    std::string content_type;
    std::string body;                        // decoded (and for pages, given their nonces); empty when `stored` answers
    std::optional<std::string_view> stored;  // a file stored as it is: the table's own bytes
    std::optional<std::string> csp;          // only for HTML pages

    std::string_view content() const { return stored ? *stored : std::string_view(body); }
};

// Percent-decodes a path; invalid UTF-8 in the result is replaced, not refused.
std::string percent_decode_path(std::string_view path);

// The table key a request path resolves to, trying the fallbacks in order:
// the path, the path + ".html", the path + "/index.html", then the page shell.
std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view request_path);

std::string content_type_for(std::string_view key);

// Replaces every nonce placeholder in an HTML page with a fresh nonce and adds
// the nonces to the directives they belong to. `next_nonce` makes one nonce.
std::string page_policy(std::string_view policy, std::string& page_body,
                        const std::function<std::string()>& next_nonce);

// A random 64-bit number in decimal.
std::string random_nonce();

// The whole answer to one request, or nothing when no file answers.
std::optional<ServedPage> serve_page(const AssetTable& table, std::string_view request_path, std::string_view policy,
                                     const std::function<std::string()>& next_nonce = random_nonce);

}  // namespace zorvs::shell
