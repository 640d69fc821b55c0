// The capability grant: which window's page may call which shell or plug-in
// command, and the global scopes within which the file-access and opener
// plug-ins act. Authored as permission groups (manifest/capabilities.json) and
// resolved here into one entry per group and command, so that the decision
// itself is a plain table look-up. Deny wins over allow.
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorvs::shell {

enum class PageOrigin { Local, Remote };

struct GrantEntry {
    bool local_only = true;                // every entry of our grant admits only pages we serve ourselves
    std::vector<std::string> remote_urls;  // glob patterns of remote page addresses (unused by our grant)
    std::vector<std::string> windows;      // window-label glob patterns
    std::vector<std::string> webviews;     // web-view-label glob patterns
};

// Allow and deny values of one plug-in's scope, in stored order.
struct GrantScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

class Grant {
public:
    // Resolves the authored document. Fails on an unknown permission name or a
    // malformed group, so a typo in the grant is a build-time failure in tests.
    static Result<Grant> from_json(const nlohmann::json& document);

    // The entries that let this window's page call `key` ("plugin:fs|read_file").
    // Empty means refused.
    std::vector<GrantEntry> matching(std::string_view key, std::string_view window_label,
                                     std::string_view webview_label, PageOrigin origin) const;
    bool allows(std::string_view key, std::string_view window_label, PageOrigin origin = PageOrigin::Local) const {
        return !matching(key, window_label, window_label, origin).empty();
    }

    const std::map<std::string, std::vector<GrantEntry>, std::less<>>& allowed() const { return allowed_; }
    const std::map<std::string, std::vector<GrantEntry>, std::less<>>& denied() const { return denied_; }
    // The global scope of a plug-in ("fs", "opener"); empty when it has none.
    GrantScope global_scope(std::string_view plugin) const;
    const std::map<std::string, GrantScope, std::less<>>& global_scopes() const { return global_scopes_; }
    bool checks_app_commands() const { return checks_app_commands_; }

private:
    std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed_;
    std::map<std::string, std::vector<GrantEntry>, std::less<>> denied_;
    std::map<std::string, GrantScope, std::less<>> global_scopes_;
    bool checks_app_commands_ = false;
};

// The refusal text the page sees.
std::string not_allowed_by_acl(std::string_view key);

// Shell-style glob over a whole label or address: "*" any run, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zorvs::shell
