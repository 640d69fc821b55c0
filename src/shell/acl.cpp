/*
 * Turns the authored JSON grant into look-up tables and answers from them which entries let a page
 * call a command. from_json first reads the permissions, then walks the capabilities, expanding
 * the names each one lists into permissions and filing a copy of its entry under each command key.
 * After that the tables are only read: matching consults the denied table before the allowed one
 * and compares labels with glob_match, while global_scope returns the scope values gathered per
 * plug-in.
 */
#include "shell/acl.hpp"

#include <set>

namespace zorvs::shell {

// For example, "ma*n" against "main": "ma" matches, the star first takes nothing, "n" fails
// against "i", so the star takes "i" and "n" then matches the last character.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one back-track point: linear enough for labels and URLs.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out matching nothing: the pattern moves on while the text stays put.
            // Both positions are kept so that a later mismatch can return here.
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and the rest of the pattern
            // is tried again. Since resume only grows, the loop ends.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so anything left in the pattern after trailing stars means no
    // match. An empty pattern therefore matches only an empty text.
    return p == pattern.size();
}

std::string not_allowed_by_acl(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

namespace {

struct Permission {
    std::string plugin;
    std::vector<std::string> commands;
    std::vector<std::string> denied_commands;
    GrantScope scope;
};

Result<std::vector<std::string>> string_list(const nlohmann::json& value, const std::string& what) {
    // Callers pass null for a missing field, so an absent list and an explicit null both mean an
    // empty one.
    if (value.is_null()) return std::vector<std::string>{};
    if (!value.is_array()) return fail(what + " must be a list of texts");
    std::vector<std::string> out;
    for (const auto& v : value) {
        if (!v.is_string()) return fail(what + " must be a list of texts");
        out.push_back(v.get<std::string>());
    }
    return out;
}

// Expands a permission name through the named sets, depth first, in order.
Status expand(const std::string& name, const nlohmann::json& sets, const std::map<std::string, Permission>& permissions,
              std::vector<const Permission*>& out, std::set<std::string>& open_sets) {
    // Permissions are looked up before sets, so a permission hides a set of the same name.
    if (auto found = permissions.find(name); found != permissions.end()) {
        out.push_back(&found->second);
        return success();
    }
    if (!sets.is_object() || !sets.contains(name)) return fail("unknown permission \"" + name + "\"");
    // open_sets holds the sets on the current path, not every set seen; meeting one again means a
    // cycle, which would otherwise recurse without end.
    if (!open_sets.insert(name).second) return fail("permission set \"" + name + "\" includes itself");
    auto members = string_list(sets.at(name), "permission set \"" + name + "\"");
    if (!members) return fail(members.error());
    for (const auto& member : members.value())
        if (auto s = expand(member, sets, permissions, out, open_sets); !s) return s;
    // Closing the set lets another branch use it. If A lists B and C and both list D, D is
    // expanded twice without error, and its permissions appear twice in the result.
    open_sets.erase(name);
    return success();
}

}  // namespace

// The first error ends the parse, so a caller gets either a whole grant or none.
Result<Grant> Grant::from_json(const nlohmann::json& document) {
    if (!document.is_object()) return fail("the grant must be a JSON object");
    Grant grant;
    grant.checks_app_commands_ = document.value("checksAppCommands", false);

    std::map<std::string, Permission> permissions;
    const auto& defined = document.contains("permissions") ? document.at("permissions") : nlohmann::json::object();
    if (!defined.is_object()) return fail("\"permissions\" must be an object");
    for (const auto& [name, body] : defined.items()) {
        if (!body.is_object() || !body.contains("plugin") || !body.at("plugin").is_string())
            return fail("permission \"" + name + "\" needs a plug-in name");
        Permission p;
        p.plugin = body.at("plugin").get<std::string>();
        auto commands = string_list(body.value("commands", nlohmann::json()), "commands of \"" + name + "\"");
        auto denied = string_list(body.value("deny", nlohmann::json()), "denied commands of \"" + name + "\"");
        if (!commands) return fail(commands.error());
        if (!denied) return fail(denied.error());
        p.commands = std::move(commands).value();
        p.denied_commands = std::move(denied).value();
        if (body.contains("scope")) {
            const auto& scope = body.at("scope");
            for (const auto& v : scope.value("allow", nlohmann::json::array())) p.scope.allow.push_back(v);
            for (const auto& v : scope.value("deny", nlohmann::json::array())) p.scope.deny.push_back(v);
        }
        permissions.emplace(name, std::move(p));
    }
    // Sets are not checked here. expand examines one only when a capability's name leads to it, so
    // an error in an unreached set is not reported.
    const auto sets = document.value("sets", nlohmann::json::object());

    const auto& capabilities = document.contains("capabilities") ? document.at("capabilities")
                                                                 : nlohmann::json::array();
    if (!capabilities.is_array()) return fail("\"capabilities\" must be a list");
    for (const auto& capability : capabilities) {
        if (!capability.is_object()) return fail("a capability must be an object");
        GrantEntry entry;
        auto windows = string_list(capability.value("windows", nlohmann::json()), "capability windows");
        auto webviews = string_list(capability.value("webviews", nlohmann::json()), "capability webviews");
        auto remote = string_list(capability.value("remote", nlohmann::json()), "capability remote addresses");
        auto names = string_list(capability.value("permissions", nlohmann::json()), "capability permissions");
        if (!windows || !webviews || !remote || !names) return fail("malformed capability");
        entry.windows = windows.value();
        entry.webviews = webviews.value();
        entry.remote_urls = remote.value();
        // Naming any remote address makes the whole entry remote, and entry_matches then turns it
        // down for local pages too.
        entry.local_only = entry.remote_urls.empty();

        // These pointers refer to elements of permissions, which must stay alive and keep its
        // elements until the loop below has copied what it needs.
        std::vector<const Permission*> resolved;
        std::set<std::string> open_sets;
        for (const auto& name : names.value())
            if (auto s = expand(name, sets, permissions, resolved, open_sets); !s) return fail(s.error());
        for (const Permission* p : resolved) {
            // A permission for plug-in "fs" with commands "read_file" and "stat" files the same
            // entry under "plugin:fs|read_file" and "plugin:fs|stat".
            for (const auto& c : p->commands) grant.allowed_["plugin:" + p->plugin + "|" + c].push_back(entry);
            for (const auto& c : p->denied_commands) grant.denied_["plugin:" + p->plugin + "|" + c].push_back(entry);
            if (!p->scope.allow.empty() || !p->scope.deny.empty()) {
                // Scope values are pooled per plug-in and do not keep the capability's window
                // labels. A permission that no capability reaches adds nothing.
                auto& scope = grant.global_scopes_[p->plugin];
                scope.allow.insert(scope.allow.end(), p->scope.allow.begin(), p->scope.allow.end());
                scope.deny.insert(scope.deny.end(), p->scope.deny.begin(), p->scope.deny.end());
            }
        }
    }
    return grant;
}

namespace {

bool entry_matches(const GrantEntry& e, std::string_view window, std::string_view webview, PageOrigin origin) {
    // The shell refuses every call from a page it did not serve, so an entry for
    // remote addresses could never match; only local entries are honoured.
    if (!e.local_only || origin != PageOrigin::Local) return false;
    // One match in either list is enough. An entry with both lists empty matches no window.
    for (const auto& w : e.windows)
        if (glob_match(w, window)) return true;
    for (const auto& w : e.webviews)
        if (glob_match(w, webview)) return true;
    return false;
}

}  // namespace

std::vector<GrantEntry> Grant::matching(std::string_view key, std::string_view window_label,
                                        std::string_view webview_label, PageOrigin origin) const {
    // One matching denial refuses the call, even if it comes from a different capability than the
    // one that allows it.
    if (auto denied = denied_.find(key); denied != denied_.end())
        for (const auto& e : denied->second)
            if (entry_matches(e, window_label, webview_label, origin)) return {};
    std::vector<GrantEntry> out;
    if (auto found = allowed_.find(key); found != allowed_.end())
        for (const auto& e : found->second)
            if (entry_matches(e, window_label, webview_label, origin)) out.push_back(e);
    return out;
}

GrantScope Grant::global_scope(std::string_view plugin) const {
    auto found = global_scopes_.find(plugin);
    return found == global_scopes_.end() ? GrantScope{} : found->second;
}

}  // namespace zorvs::shell
