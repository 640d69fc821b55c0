// Path and address scopes: the file-access plug-in's global scope, the asset
// protocol's scope and the opener's address patterns. Paths are compared only
// after they are made absolute and canonical (links followed), so a link inside
// a granted directory that points outside it grants nothing.
#pragma once

#include "shell/acl.hpp"
#include "shell/result.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvs::shell {

// The directories that "$HOME", "$DOCUMENT", … stand for. An unknown one
// (say, no documents directory configured on this desktop) drops its patterns.
struct BaseDirectories {
    std::optional<std::string> home, document, download, picture, temp;
    std::optional<std::string> app_data;   // $APPDATA: the application's data directory
    std::optional<std::string> app_cache;  // $APPCACHE: the application's cache directory
    std::optional<std::string> resource;   // $RESOURCE: the packaged resources (beside the executable)
    std::optional<std::string> data;       // $DATA: the user's data home
    std::optional<std::string> runtime;    // $RUNTIME: the user's runtime directory, when one is set

    // As the desktop reports them, for an application with this identifier.
    static BaseDirectories from_environment(std::string_view identifier);
    // "$HOME/**" → "/home/u/**" (the directory escaped for the glob); nothing
    // when the variable is unknown.
    std::optional<std::string> resolve(std::string_view pattern) const;
};

enum class LeadingDot { MatchedLiterally, MatchedByWildcards };

// One absolute glob over path components: "*" and "?" inside one component,
// "**" across any number of them. With MatchedLiterally no wildcard matches a
// component whose name begins with ".".
bool path_glob_match(std::string_view pattern, std::string_view path, LeadingDot dots);

// Absolute, with "." and ".." removed and every existing link followed; the
// part that does not exist yet (a file about to be written) is kept lexically.
std::string canonical_path(std::string_view path);

// Whether the last component is resolved too. Commands that act on a link
// itself (lstat, remove, rename) keep it, so they see the link, not its target.
enum class FinalLink { Follow, Keep };

class PathScope {
public:
    PathScope(std::vector<std::string> allow, std::vector<std::string> deny, LeadingDot dots);
    // Patterns with base-directory variables; unresolvable ones are dropped.
    static std::shared_ptr<PathScope> create(const std::vector<std::string>& allow,
                                             const std::vector<std::string>& deny, const BaseDirectories& directories,
                                             LeadingDot dots);

    // The canonical path when the scope admits it, else "forbidden path: {canonical}".
    Result<std::string> check(std::string_view requested, FinalLink final_link = FinalLink::Follow) const;
    // For a path that is already canonical.
    bool admits(const std::string& canonical) const;

    // A path the user handed over (dialog choice, drop). A directory brings
    // everything below it; the deny patterns still win.
    void allow_user_path(std::string_view path, bool with_everything_below);

    const std::vector<std::string>& allow_patterns() const { return allow_; }
    const std::vector<std::string>& deny_patterns() const { return deny_; }

private:
    struct UserPath {
        std::string path;
        bool recursive;
    };
    std::vector<std::string> allow_;
    std::vector<std::string> deny_;
    LeadingDot dots_;
    mutable std::mutex mutex_;
    std::vector<UserPath> user_paths_;
};

std::string forbidden_path(std::string_view path);

// The opener's address patterns ("https://*"): "*" matches any rest.
class UrlScope {
public:
    explicit UrlScope(std::vector<std::string> allow, std::vector<std::string> deny = {})
        : allow_(std::move(allow)), deny_(std::move(deny)) {}
    bool admits(std::string_view url) const;

private:
    std::vector<std::string> allow_;
    std::vector<std::string> deny_;
};

// The scopes the shell's plug-ins share; built once from the context.
struct Scopes {
    std::shared_ptr<PathScope> fs;
    std::shared_ptr<PathScope> asset;
    std::shared_ptr<UrlScope> opener;

    // A file or directory chosen in a dialog or dropped on a window joins the
    // file-access and asset scopes for the rest of the run.
    void grant_user_path(std::string_view path) const;
};

// The "path" (or "url") values of a grant scope, in stored order.
std::vector<std::string> scope_values(const std::vector<nlohmann::json>& values, const char* field);

}  // namespace zorvs::shell
