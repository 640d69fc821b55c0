// Fails when an #include in src/, backend/ or common/ points up or sideways.
//
//     layer_check <source-root>
//
// Every file belongs to the layer of its directory; each quoted include is
// resolved the way the compiler would (beside the including file, then from
// the include roots) and must land in a layer the table below allows. Domains
// may use one another, but only one way: a cycle between them fails too.
// Prints one line per offending include and exits 1; exits 0 when clean.
#include <algorithm>
#include <filesystem>
#include <fstream>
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
    // The program's entry point composes everything.
    {"src/main.cpp", {"src/*", "manifest", "common"}, false, {}},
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
    // The backend's entry point composes everything.
    {"backend/main.cpp", {"backend/*", "common"}, false, {}},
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

// "src/agents/records.hpp" → "src/agents"; "src/main.cpp" stays itself.
std::string layer_of(const std::string& relative) {
    const auto first = relative.find('/');
    if (first == std::string::npos) return relative;
    const auto second = relative.find('/', first + 1);
    if (second == std::string::npos) return relative;  // a file straight in src/ or backend/
    if (top_directory(relative) == "common" || top_directory(relative) == "manifest")
        return relative.substr(0, first);
    return relative.substr(0, second);
}

const Rule* rule_for(const std::string& layer) {
    for (const Rule& rule : rules)
        if (rule.layer == layer) return &rule;
    const std::string wildcard = top_directory(layer) + "/*";
    for (const Rule& rule : rules)
        if (rule.layer == wildcard && layer.find('/') != std::string::npos &&
            layer.find('.') == std::string::npos)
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
    std::string file;     // the including file
    int line = 0;
    std::string text;     // as written
    std::string target;   // resolved file, relative to the root
    std::string layer;    // the target's layer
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
        for (auto it = fs::recursive_directory_iterator(root / top, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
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

    for (const std::string& problem : problems) std::cout << problem << "\n";
    if (!problems.empty()) {
        std::cout << problems.size() << " layer violation(s)\n";
        return 1;
    }
    std::cout << files.size() << " files, no include points up or sideways\n";
    return 0;
}
