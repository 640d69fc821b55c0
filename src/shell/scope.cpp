/*
 * Decides whether a path or URL lies within what the application may touch. PathScope::create
 * expands patterns such as "$HOME/..." through BaseDirectories, and check() brings a requested
 * path into canonical form before admits() tests it against the deny patterns, the allow patterns
 * and the paths granted at run time, in that order. Both sides must be canonical for the
 * comparison to mean anything. The mutex guards the run-time grants.
 */
#include "shell/scope.hpp"

#include <fnmatch.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace zorvs::shell {
namespace fs = std::filesystem;

namespace {

// Null and empty both mean the directory is not known, and patterns built on it then resolve to
// nothing.
std::optional<std::string> known(const char* value) {
    if (!value || !*value) return std::nullopt;
    return canonical_path(value);
}

// Makes a directory name match only itself: "/home/a[1]" becomes "/home/a\[1\]", where the bare
// brackets would be read as a character set.
std::string escape_glob(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Empty pieces are skipped, so "/a//b/" gives "a" and "b", and "/" gives none. The views point
// into path, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool hidden(std::string_view component) { return !component.empty() && component.front() == '.'; }

bool match_from(const std::vector<std::string_view>& pattern, std::size_t p, const std::vector<std::string_view>& path,
                std::size_t t, LeadingDot dots) {
    if (p == pattern.size()) return t == path.size();
    if (pattern[p] == "**") {
        // "**" takes zero or more whole components, none of them hidden when dots are literal.
        for (std::size_t k = t;; ++k) {
            if (match_from(pattern, p + 1, path, k, dots)) return true;
            if (k == path.size()) return false;
            if (dots == LeadingDot::MatchedLiterally && hidden(path[k])) return false;
        }
    }
    if (t == path.size()) return false;
    const std::string pat(pattern[p]);
    const std::string name(path[t]);
    // With FNM_PERIOD a leading dot must be written out in the pattern. As fnmatch sees one
    // component at a time, "*" cannot cross a slash.
    const int flags = dots == LeadingDot::MatchedLiterally ? FNM_PERIOD : 0;
    if (fnmatch(pat.c_str(), name.c_str(), flags) != 0) return false;
    return match_from(pattern, p + 1, path, t + 1, dots);
}

}  // namespace

BaseDirectories BaseDirectories::from_environment(std::string_view identifier) {
    BaseDirectories d;
    d.home = known(g_get_home_dir());
    d.document = known(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS));
    d.download = known(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
    d.picture = known(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES));
    d.temp = known(g_get_tmp_dir());
    d.data = known(g_get_user_data_dir());
    // Not g_get_user_runtime_dir(): without the variable it falls back to the cache home.
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && g_path_is_absolute(runtime))
        d.runtime = known(runtime);
    if (d.data) d.app_data = *d.data + "/" + std::string(identifier);
    if (auto cache = known(g_get_user_cache_dir())) d.app_cache = *cache + "/" + std::string(identifier);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The resource directory is the one holding the running executable; it stays unset when the
    // link cannot be read.
    if (!ec) d.resource = canonical_path(exe.parent_path().string());
    return d;
}

// Replaces a leading "$NAME" by its directory; a pattern without "$" comes back unchanged. An
// unknown name or directory gives nullopt. Only the directory is escaped, so the wildcards after
// it keep their meaning.
std::optional<std::string> BaseDirectories::resolve(std::string_view pattern) const {
    if (pattern.empty() || pattern.front() != '$') return std::string(pattern);
    const std::size_t end = pattern.find('/');
    // In "$HOME/docs" the slash is at 5, so the name is the 4 characters after the "$".
    const std::string_view name = pattern.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    const std::optional<std::string>* base = nullptr;
    if (name == "HOME") base = &home;
    else if (name == "DOCUMENT") base = &document;
    else if (name == "DOWNLOAD") base = &download;
    else if (name == "PICTURE") base = &picture;
    else if (name == "TEMP") base = &temp;
    else if (name == "APPDATA") base = &app_data;
    else if (name == "APPCACHE") base = &app_cache;
    else if (name == "RESOURCE") base = &resource;
    else if (name == "DATA") base = &data;
    else if (name == "RUNTIME") base = &runtime;
    if (!base || !*base) return std::nullopt;
    std::string out = escape_glob(**base);
    if (end != std::string_view::npos) out += pattern.substr(end);
    return out;
}

// Relative patterns and paths never match, as splitting into components would lose the difference
// from absolute ones.
bool path_glob_match(std::string_view pattern, std::string_view path, LeadingDot dots) {
    if (pattern.empty() || pattern.front() != '/' || path.empty() || path.front() != '/') return false;
    return match_from(components(pattern), 0, components(path), 0, dots);
}

// Resolves links as far as the path exists and keeps the missing rest, so a file yet to be created
// can be judged too. Where resolving fails it falls back to the lexical form, and trailing slashes
// are cut so that equal paths compare equal.
std::string canonical_path(std::string_view path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(std::string(path)), ec);
    if (ec) return std::string(path);
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec) c = p.lexically_normal();
    ec.clear();
    // A missing component followed by ".." ("a/missing/../link/f") leaves the
    // links after it unresolved on the first pass; the second resolves them.
    // So does a component that cannot be resolved at all (a link loop): its
    // lexical form may name a link out of the scope, which must be followed.
    fs::path again = fs::weakly_canonical(c, ec);
    if (!ec) c = std::move(again);
    std::string out = c.string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string forbidden_path(std::string_view path) { return "forbidden path: " + std::string(path); }

PathScope::PathScope(std::vector<std::string> allow, std::vector<std::string> deny, LeadingDot dots)
    : allow_(std::move(allow)), deny_(std::move(deny)), dots_(dots) {}

// Patterns whose directory is not known are left out of their list.
std::shared_ptr<PathScope> PathScope::create(const std::vector<std::string>& allow,
                                             const std::vector<std::string>& deny, const BaseDirectories& directories,
                                             LeadingDot dots) {
    std::vector<std::string> a, d;
    for (const auto& p : allow)
        if (auto r = directories.resolve(p)) a.push_back(*r);
    for (const auto& p : deny)
        if (auto r = directories.resolve(p)) d.push_back(*r);
    return std::make_shared<PathScope>(std::move(a), std::move(d), dots);
}

// Expects a path already in canonical form; check() sees to that.
bool PathScope::admits(const std::string& canonical) const {
    // Deny wins, and its wildcards cross hidden names too: "/**/*.db" must
    // catch a database under "~/.local/share" whatever the allow side admits.
    for (const auto& p : deny_)
        if (path_glob_match(p, canonical, LeadingDot::MatchedByWildcards)) return false;
    for (const auto& p : allow_)
        if (path_glob_match(p, canonical, dots_)) return true;
    std::lock_guard lock(mutex_);
    for (const auto& u : user_paths_) {
        if (canonical == u.path) return true;
        if (!u.recursive) continue;
        // The closing slash keeps a grant for "/home/a" from covering "/home/ab". The root already
        // ends in one.
        const std::string prefix = u.path == "/" ? "/" : u.path + "/";
        if (canonical.compare(0, prefix.size(), prefix) != 0) continue;
        bool visible = true;
        // Only names below the granted directory count: a grant for "/home/a/.x" covers
        // "/home/a/.x/f" but not "/home/a/.x/.y".
        if (dots_ == LeadingDot::MatchedLiterally)
            for (auto c : components(std::string_view(canonical).substr(prefix.size())))
                if (hidden(c)) visible = false;
        if (visible) return true;
    }
    return false;
}

// Returns the canonical path that was judged, so the caller can act on that one rather than on the
// text requested.
Result<std::string> PathScope::check(std::string_view requested, FinalLink final_link) const {
    if (requested.empty()) return fail(forbidden_path(requested));
    std::string canonical = canonical_path(requested);
    // Resolves the parent but keeps the last name, for work on a link itself. If "/a/l" links to
    // "/b/f", Keep judges "/a/l" and otherwise "/b/f" is judged. Paths without a usable last name,
    // such as "/" or "/a/", keep the fully resolved form.
    if (final_link == FinalLink::Keep) {
        std::error_code ec;
        const fs::path lexical = fs::absolute(fs::path(std::string(requested)), ec).lexically_normal();
        const std::string name = lexical.filename().string();
        if (!ec && !name.empty() && name != "." && name != ".." && lexical.has_parent_path()) {
            const std::string parent = canonical_path(lexical.parent_path().string());
            canonical = parent == "/" ? "/" + name : parent + "/" + name;
        }
    }
    if (!admits(canonical)) return fail(forbidden_path(canonical));
    return canonical;
}

void PathScope::allow_user_path(std::string_view path, bool with_everything_below) {
    std::lock_guard lock(mutex_);
    // Stored in canonical form because admits() compares it with canonical paths.
    user_paths_.push_back({canonical_path(path), with_everything_below});
}

// Deny wins here too, and an empty allow list admits nothing.
bool UrlScope::admits(std::string_view url) const {
    for (const auto& p : deny_)
        if (glob_match(p, url)) return false;
    for (const auto& p : allow_)
        if (glob_match(p, url)) return true;
    return false;
}

void Scopes::grant_user_path(std::string_view path) const {
    std::error_code ec;
    // A path that is missing or cannot be examined counts as a file, so the grant covers that
    // exact path and nothing below it. Here fs is the scope member, which hides the namespace
    // alias, hence the full name.
    const bool directory = std::filesystem::is_directory(std::filesystem::path(std::string(path)), ec);
    if (fs) fs->allow_user_path(path, directory);
    if (asset) asset->allow_user_path(path, directory);
}

// Entries that are no object, or whose field is missing or not a string, are skipped without an
// error.
std::vector<std::string> scope_values(const std::vector<nlohmann::json>& values, const char* field) {
    std::vector<std::string> out;
    for (const auto& v : values)
        if (v.is_object() && v.contains(field) && v.at(field).is_string())
            out.push_back(v.at(field).get<std::string>());
    return out;
}

}  // namespace zorvs::shell
