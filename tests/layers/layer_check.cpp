// Fails when an #include in src/, backend/ or common/ points up or sideways,
// or when a layer below the domains names one of them.
//
//     layer_check <source-root>
//
// Every file belongs to the layer of its directory; each quoted include is
// resolved the way the compiler would (beside the including file, then from
// the include roots) and must land in a layer the table below allows. Domains
// may use one another, but only one way: a cycle between them fails too.
// A lower layer that declares a domain's namespace, or a registration function
// a domain defines, calls up without an include: only an entry point composes
// the domains. Prints one line per offence and exits 1; exits 0 when clean.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// How far a layer may reach. `domain_peers`: other domains of the same tree
// are allowed too, subject to the cycle check; `peer_headers` narrows that to
// these file names (a domain's public records).
struct Rule {
    std::string layer;                 // a directory below the source root
    std::vector<std::string> allowed;  // layers it may include, besides its own
    bool domain_peers = false;
    std::vector<std::string> peer_headers;
    // An entry point: it names every domain to compose them.
    bool composes = false;
};

// Domains are every other directory of src/ and backend/; new ones are
// checked without editing this table.
const std::vector<Rule> rules = {
    // Shared by the native program and the backend: depends on nothing.
    {"common", {}, false, {}},
    // The compiled-in configuration (its generated header is "manifest.hpp").
    {"manifest", {"common"}, false, {}},
    // The web-view shell knows nothing of the app.
    {"src/shell", {"common"}, false, {}},
    // The backend bridge sits on the shell only.
    {"src/bridge", {"src/shell", "common"}, false, {}},
    // Start-up and the dispatcher: bridge, shell and the configuration; no domain.
    {"src/lib", {"src/bridge", "src/shell", "manifest", "common"}, false, {}},
    // Each command domain: lib, bridge, shell, and another domain's records, one way.
    {"src/*", {"src/lib", "src/bridge", "src/shell", "manifest", "common"}, true, {"records.hpp"}},
    // The program's entry point and its composition (files straight in src/).
    {"src", {"src/*", "manifest", "common"}, false, {}, true},
    // Protocol, request reader, registry, settings: the bottom of the backend.
    {"backend/core", {"common"}, false, {}},
    // Databases, sealing, the session: on core only.
    {"backend/storage", {"backend/core", "common"}, false, {}},
    // Chain primitives (addresses, transactions, the Electrum client): core and storage.
    {"backend/chain", {"backend/core", "backend/storage", "common"}, false, {}},
    // The HTTP client every outside service is reached through: core only.
    {"backend/net", {"backend/core", "common"}, false, {}},
    // Backend domains: the layers below and one another, one way.
    {"backend/*", {"backend/core", "backend/storage", "backend/chain", "backend/net", "common"}, true, {}},
    // The backend's entry point and its composition (files straight in backend/).
    {"backend", {"backend/*", "common"}, false, {}, true},
};

// Single includes that cross a layer on purpose, each with its reason.
struct Exception {
    std::string file;      // relative to the source root
    std::string included;  // resolved, relative to the source root
};
// None today: domains register their start-up work instead of being included.
const std::vector<Exception> exceptions = {};

// Where quoted includes are looked up after the including file's own directory.
const std::map<std::string, std::vector<std::string>> include_roots = {
    {"src", {"src", "common"}},
    {"backend", {"backend", "common"}},
    {"common", {"common"}},
};

const std::set<std::string> source_extensions = {".cpp", ".cc", ".hpp", ".h"};

// Headers generated into the build tree, by the name they are included as.
const std::map<std::string, std::string> generated_headers = {{"manifest.hpp", "manifest"}};

std::string generic(const fs::path& path) { return path.lexically_normal().generic_string(); }

std::string top_directory(const std::string& relative) { return relative.substr(0, relative.find('/')); }

// "src/agents/records.hpp" → "src/agents"; "src/main.cpp" → "src".
std::string layer_of(const std::string& relative) {
    const auto first = relative.find('/');
    if (first == std::string::npos) return relative;
    const auto second = relative.find('/', first + 1);
    if (second == std::string::npos) return relative.substr(0, first);  // a file straight in src/ or backend/
    if (top_directory(relative) == "common" || top_directory(relative) == "manifest") return relative.substr(0, first);
    return relative.substr(0, second);
}

const Rule* rule_for(const std::string& layer) {
    for (const Rule& rule : rules)
        if (rule.layer == layer) return &rule;
    const std::string wildcard = top_directory(layer) + "/*";
    for (const Rule& rule : rules)
        if (rule.layer == wildcard && layer.find('/') != std::string::npos && layer.find('.') == std::string::npos)
            return &rule;
    return nullptr;
}

bool is_domain(const std::string& layer) {
    const Rule* rule = rule_for(layer);
    return rule && rule->domain_peers;
}

bool matches(const std::string& pattern, const std::string& layer) {
    if (pattern == layer) return true;
    if (pattern.size() > 2 && pattern.ends_with("/*")) {
        const std::string prefix = pattern.substr(0, pattern.size() - 1);
        return layer.starts_with(prefix);
    }
    return false;
}

struct Include {
    std::string file;  // the including file
    int line = 0;
    std::string text;    // as written
    std::string target;  // resolved file, relative to the root
    std::string layer;   // the target's layer
};

std::optional<std::string> resolve(const fs::path& root, const std::string& file, const std::string& text,
                                   bool quoted) {
    std::vector<fs::path> candidates;
    if (quoted) candidates.push_back(fs::path(file).parent_path() / text);
    const auto roots = include_roots.find(top_directory(file));
    if (roots != include_roots.end())
        for (const std::string& directory : roots->second) candidates.push_back(fs::path(directory) / text);
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(root / candidate, ec)) {
            const std::string relative = generic(candidate);
            if (!relative.starts_with("..")) return relative;
        }
    }
    return std::nullopt;
}

std::vector<Include> read_includes(const fs::path& root, const std::string& file) {
    static const std::regex directive(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
    std::vector<Include> out;
    std::ifstream in(root / file);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        std::smatch match;
        if (!std::regex_search(text, match, directive)) continue;
        const bool quoted = match[1] == "\"";
        const std::string name = match[2];
        Include include{file, number, name, "", ""};
        if (auto target = resolve(root, file, name, quoted)) {
            include.target = *target;
            include.layer = layer_of(*target);
        } else if (auto generated = generated_headers.find(name); generated != generated_headers.end()) {
            include.target = name;
            include.layer = generated->second;
        } else {
            continue;  // a system or library header
        }
        out.push_back(std::move(include));
    }
    return out;
}

bool excepted(const Include& include) {
    return std::any_of(exceptions.begin(), exceptions.end(), [&](const Exception& exception) {
        return exception.file == include.file && exception.included == include.target;
    });
}

std::string describe(const Include& include) {
    return include.file + ":" + std::to_string(include.line) + ": #include \"" + include.text + "\"";
}

std::string allowed_text(const Rule& rule) {
    std::string out;
    for (const std::string& layer : rule.allowed) out += (out.empty() ? "" : ", ") + layer;
    if (rule.domain_peers) {
        out += std::string(out.empty() ? "" : ", ") + "other domains";
        if (!rule.peer_headers.empty()) {
            out += " (only";
            for (const std::string& header : rule.peer_headers) out += " " + header;
            out += ")";
        }
    }
    return out.empty() ? "nothing" : out;
}

// Cycles among domains, each reported once by its includes.
std::vector<std::string> domain_cycles(const std::map<std::string, std::map<std::string, Include>>& edges) {
    std::vector<std::string> out;
    std::set<std::vector<std::string>> seen;
    std::map<std::string, int> state;  // 0 unvisited, 1 on the stack, 2 done
    std::vector<std::string> stack;
    // Iterative depth-first walk; an edge back to the stack closes a cycle.
    for (const auto& [start, _] : edges) {
        if (state[start] != 0) continue;
        std::vector<std::pair<std::string, std::map<std::string, Include>::const_iterator>> frames;
        auto push = [&](const std::string& node) {
            state[node] = 1;
            stack.push_back(node);
            const auto found = edges.find(node);
            static const std::map<std::string, Include> none;
            frames.emplace_back(node, found == edges.end() ? none.begin() : found->second.begin());
        };
        push(start);
        while (!frames.empty()) {
            auto& [node, next] = frames.back();
            const auto found = edges.find(node);
            if (found == edges.end() || next == found->second.end()) {
                state[node] = 2;
                stack.pop_back();
                frames.pop_back();
                continue;
            }
            const std::string target = next->first;
            ++next;
            if (state[target] == 0) {
                push(target);
            } else if (state[target] == 1) {
                std::vector<std::string> cycle(std::find(stack.begin(), stack.end(), target), stack.end());
                std::vector<std::string> key = cycle;
                std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
                if (!seen.insert(key).second) continue;
                std::string text = "cycle between domains:";
                for (std::size_t index = 0; index < cycle.size(); ++index) {
                    const std::string& from = cycle[index];
                    const std::string& to = cycle[(index + 1) % cycle.size()];
                    text += "\n    " + from + " -> " + to + " by " + describe(edges.at(from).at(to));
                }
                out.push_back(text);
            }
        }
    }
    return out;
}


// The text with comments and string and character literals blanked, newlines
// kept: what is left is code, and positions still give the right line.
std::string code_of(const std::string& text) {
    std::string code = text;
    const auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < code.size(); ++i)
            if (code[i] != '\n') code[i] = ' ';
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '/' && next == '/') {
            const std::size_t end = text.find('\n', i);
            blank(i, end == std::string::npos ? text.size() : end);
            i = end == std::string::npos ? text.size() : end;
        } else if (c == '/' && next == '*') {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            blank(i, stop);
            i = stop;
        } else if (c == 'R' && next == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
            const std::size_t open = text.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = text.find(close, open);
            const std::size_t stop = end == std::string::npos ? text.size() : end + close.size();
            blank(i, stop);
            i = stop;
        } else if (c == '"' || (c == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))))) {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
            blank(i, j + 1);
            i = j + 1;
        } else {
            ++i;
        }
    }
    return code;
}

int line_at(const std::string& text, std::size_t position) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
}

bool word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::size_t skip_space(const std::string& code, std::size_t i) {
    while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i]))) ++i;
    return i;
}

// Each namespace the code opens, by its full path ("zorvs", "backend", "chat"),
// and the stretch of code it spans.
struct NamespaceOpening {
    int line;
    std::vector<std::string> path;
    std::size_t begin = 0, end = std::string::npos;
};

std::vector<NamespaceOpening> namespaces_opened(const std::string& code) {
    std::vector<NamespaceOpening> out;
    std::vector<std::string> path;
    struct Open {
        int depth;
        std::size_t names;  // how many it added to the path
        std::size_t index;  // in `out`
    };
    std::vector<Open> opened;
    int depth = 0;
    const std::string keyword = "namespace";
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '{') {
            ++depth;
        } else if (code[i] == '}') {
            if (!opened.empty() && opened.back().depth == depth) {
                path.resize(path.size() - opened.back().names);
                out[opened.back().index].end = i;
                opened.pop_back();
            }
            --depth;
        } else if (code.compare(i, keyword.size(), keyword) == 0 && (i == 0 || !word_character(code[i - 1])) &&
                   i + keyword.size() < code.size() && !word_character(code[i + keyword.size()])) {
            std::size_t j = skip_space(code, i + keyword.size());
            const std::size_t name_start = j;
            while (j < code.size() && (word_character(code[j]) || code[j] == ':')) ++j;
            const std::string name = code.substr(name_start, j - name_start);
            j = skip_space(code, j);
            if (j >= code.size() || code[j] != '{') continue;  // an alias or a using-directive
            std::size_t added = 0;
            for (std::size_t start = 0; start <= name.size() && !name.empty();) {
                const std::size_t end = std::min(name.find("::", start), name.size());
                path.push_back(name.substr(start, end - start));
                ++added;
                start = end + 2;
            }
            if (name.empty()) {
                path.push_back("");  // anonymous
                added = 1;
            }
            ++depth;
            opened.push_back({depth, added, out.size()});
            out.push_back({line_at(code, i), path, j, std::string::npos});
            i = j;
        }
    }
    return out;
}

// The innermost namespace around a position; empty at file scope.
std::vector<std::string> namespace_at(const std::vector<NamespaceOpening>& openings, std::size_t position) {
    const NamespaceOpening* inner = nullptr;
    for (const NamespaceOpening& opening : openings)
        if (opening.begin <= position && position < opening.end && (!inner || opening.begin > inner->begin))
            inner = &opening;
    return inner ? inner->path : std::vector<std::string>();
}

std::string qualified(const std::vector<std::string>& path, const std::string& name) {
    std::string out;
    for (const std::string& part : path)
        if (!part.empty()) out += part + "::";  // an anonymous namespace adds nothing to the name
    return out + name;
}

// Functions named register_* that the code declares (`void register_x(...);`)
// or defines (`void register_x(...) {`): their qualified names and lines.
struct Registration {
    std::string name;
    int line;
    bool defined;
    std::vector<std::string> scope;  // the namespace it sits in
};

std::vector<Registration> registrations(const std::string& code) {
    const std::vector<NamespaceOpening> openings = namespaces_opened(code);
    std::vector<Registration> out;
    const std::string prefix = "register_";
    for (std::size_t at = code.find(prefix); at != std::string::npos; at = code.find(prefix, at + 1)) {
        if (at > 0 && word_character(code[at - 1])) continue;
        std::size_t before = at;
        while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1]))) --before;
        if (before < 4 || code.compare(before - 4, 4, "void") != 0 || (before > 4 && word_character(code[before - 5])))
            continue;
        std::size_t j = at;
        while (j < code.size() && word_character(code[j])) ++j;
        const std::string name = code.substr(at, j - at);
        j = skip_space(code, j);
        if (j >= code.size() || code[j] != '(') continue;
        int parentheses = 0;
        for (; j < code.size(); ++j) {
            if (code[j] == '(') ++parentheses;
            if (code[j] == ')' && --parentheses == 0) break;
        }
        j = skip_space(code, j + 1);
        if (j < code.size() && (code[j] == ';' || code[j] == '{'))
            out.push_back({name, line_at(code, at), code[j] == '{', namespace_at(openings, at)});
    }
    return out;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string joined(const std::vector<std::string>& path) {
    std::string out;
    for (const std::string& name : path) out += (out.empty() ? "" : "::") + name;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: layer_check <source-root>\n";
        return 2;
    }
    const fs::path root = argv[1];
    std::error_code ec;
    if (!fs::is_directory(root / "src", ec) && !fs::is_directory(root / "backend", ec)) {
        std::cerr << "layer_check: " << root << " holds neither src/ nor backend/\n";
        return 2;
    }

    std::vector<std::string> files;
    for (const char* top : {"src", "backend", "common"}) {
        if (!fs::is_directory(root / top, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(root / top, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && source_extensions.count(it->path().extension().string()))
                files.push_back(generic(fs::relative(it->path(), root)));
        }
    }
    std::sort(files.begin(), files.end());

    std::vector<std::string> problems;
    // domain → domain → the first include that makes the edge
    std::map<std::string, std::map<std::string, Include>> edges;
    for (const std::string& file : files) {
        const std::string layer = layer_of(file);
        const Rule* rule = rule_for(layer);
        if (!rule) {
            problems.push_back(file + ": not in any layer of the table");
            continue;
        }
        for (const Include& include : read_includes(root, file)) {
            if (include.layer == layer || excepted(include)) continue;
            const bool allowed = std::any_of(rule->allowed.begin(), rule->allowed.end(),
                                             [&](const std::string& to) { return matches(to, include.layer); });
            if (allowed) continue;
            if (rule->domain_peers && is_domain(include.layer) &&
                top_directory(include.layer) == top_directory(layer)) {
                const std::string name = fs::path(include.target).filename().string();
                if (rule->peer_headers.empty() ||
                    std::find(rule->peer_headers.begin(), rule->peer_headers.end(), name) != rule->peer_headers.end()) {
                    edges[layer].try_emplace(include.layer, include);
                    continue;
                }
            }
            problems.push_back(describe(include) + " reaches " + include.layer + "; " + layer + " may include " +
                               allowed_text(*rule));
        }
    }
    for (std::string& cycle : domain_cycles(edges)) problems.push_back(std::move(cycle));

    // Which directories are domains on each side, and where each domain's
    // registration functions are defined.
    std::map<std::string, std::set<std::string>> domains;     // "src" → {"chat", …}
    std::map<std::string, std::set<std::string>> defined_by;  // zorvs::…::register_x → layers defining it
    std::map<std::string, std::string> code;
    for (const std::string& file : files) {
        const std::string layer = layer_of(file);
        if (!rule_for(layer)) continue;
        code[file] = code_of(read_text(root / file));
        if (is_domain(layer)) domains[top_directory(layer)].insert(layer.substr(layer.find('/') + 1));
        for (const Registration& registration : registrations(code[file]))
            if (registration.defined) defined_by[qualified(registration.scope, registration.name)].insert(layer);
    }
    // The sides a layer's declarations could reach: common is below both.
    const auto sides_of = [](const std::string& layer) -> std::vector<std::string> {
        const std::string top = top_directory(layer);
        if (top == "src" || top == "backend") return {top};
        return {"src", "backend"};
    };
    // A domain's namespace is zorvs::<domain> in src/, zorvs::backend::<domain> in backend/.
    const auto domain_named = [&](const std::vector<std::string>& path, const std::string& side) -> std::string {
        const std::size_t at = side == "src" ? 1 : 2;
        if (path.size() <= at || path[0] != "zorvs" || (side == "backend" && path[1] != "backend")) return {};
        return domains[side].count(path[at]) ? side + "/" + path[at] : std::string();
    };
    for (const auto& [file, text] : code) {
        const std::string layer = layer_of(file);
        const Rule* rule = rule_for(layer);
        if (rule->domain_peers || rule->composes) continue;
        const std::string refusal = "; " + layer + " may name no domain: an entry point composes them";
        for (const NamespaceOpening& opening : namespaces_opened(text)) {
            for (const std::string& side : sides_of(layer)) {
                const std::string domain = domain_named(opening.path, side);
                if (domain.empty()) continue;
                problems.push_back(file + ":" + std::to_string(opening.line) + ": namespace " + joined(opening.path) +
                                   " belongs to the domain " + domain + refusal);
                break;
            }
        }
        for (const Registration& registration : registrations(text)) {
            if (registration.defined) continue;
            const auto sides = sides_of(layer);
            // Inside a domain's namespace: that line is reported already.
            if (std::any_of(sides.begin(), sides.end(),
                            [&](const std::string& side) { return !domain_named(registration.scope, side).empty(); }))
                continue;
            const auto found = defined_by.find(qualified(registration.scope, registration.name));
            if (found == defined_by.end() || found->second.count(layer)) continue;
            for (const std::string& definer : found->second) {
                if (!is_domain(definer) || std::find(sides.begin(), sides.end(), top_directory(definer)) == sides.end())
                    continue;
                problems.push_back(file + ":" + std::to_string(registration.line) + ": declares " + registration.name +
                                   ", which " + definer + " defines" + refusal);
                break;
            }
        }
    }

    for (const std::string& problem : problems) std::cout << problem << "\n";
    if (!problems.empty()) {
        std::cout << problems.size() << " layer violation(s)\n";
        return 1;
    }
    std::cout << files.size() << " files, no include points up or sideways, no lower layer names a domain\n";
    return 0;
}
