// The asset protocol's range parser and its scope check over a real directory
// tree with links out of the granted directory, a link loop and a denied part.
// Input: a mode letter, then the rest. 'r': "<size>\n<Range header>"; 'p': a
// path below the fixture root; 'u': an asset URI path below the fixture root;
// 'k': like 'p' but acting on a final link itself; anything else: a path as is.
// Oracles: a partial range lies inside the file; an admitted path, where it
// exists, really lies in the granted directory, outside the denied part and
// outside hidden entries.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "shell/asset_protocol.hpp"
#include "shell/scope.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorvs::shell;

[[noreturn]] void fault(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

struct Fixture {
    std::string root;     // canonical
    std::string granted;  // root + "/granted"
    std::shared_ptr<PathScope> scope;
};

void write_file(const fs::path& path) { std::ofstream(path) << "x"; }

const Fixture& fixture() {
    static const Fixture built = [] {
        Fixture out;
        const fs::path root = fs::temp_directory_path() / ("zorvs-fuzz-scope-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "granted/sub");
        fs::create_directories(root / "granted/secret");
        fs::create_directories(root / "granted/.hidden");
        fs::create_directories(root / "outside");
        write_file(root / "granted/a.txt");
        write_file(root / "granted/sub/b.png");
        write_file(root / "granted/secret/key");
        write_file(root / "granted/.hidden/c");
        write_file(root / "outside/o.txt");
        fs::create_directory_symlink("../outside", root / "granted/out");
        fs::create_symlink(root / "outside/o.txt", root / "granted/o-link.txt");
        fs::create_symlink("secret/key", root / "granted/key-link");
        fs::create_symlink("loop", root / "granted/loop");
        out.root = fs::canonical(root).string();
        out.granted = out.root + "/granted";
        out.scope = std::make_shared<PathScope>(std::vector<std::string>{out.granted + "/**"},
                                                std::vector<std::string>{out.granted + "/secret/**"},
                                                LeadingDot::MatchedLiterally);
        // Never destroyed, so the exit handler can still read it.
        static const std::string* const cleanup = new std::string(out.root);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(*cleanup, ec);
        });
        return out;
    }();
    return built;
}

bool below(const std::string& path, const std::string& directory) {
    return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
           path[directory.size()] == '/';
}

// Where the path really leads, when all of it exists.
std::optional<std::string> real_path(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

void check_admitted(const std::string& requested, const std::string& admitted, bool keeps_final_link) {
    const Fixture& f = fixture();
    std::string leads_to = admitted;
    if (keeps_final_link && admitted != f.granted) {
        // The link itself is what is acted on: its directory must really be granted.
        if (!below(admitted, f.granted)) fault("admitted outside the granted directory", admitted);
        leads_to = fs::path(admitted).parent_path().string();
        if (leads_to == f.granted) return;
    }
    auto real = real_path(leads_to);
    if (!real) return;
    if (*real != f.granted && !below(*real, f.granted))
        fault(("admitted " + requested + " leads outside to").c_str(), *real);
    if (*real == f.granted + "/secret" || below(*real, f.granted + "/secret"))
        fault(("admitted " + requested + " leads into the denied part").c_str(), *real);
    for (const auto& part : fs::path(real->substr(f.granted.size())))
        if (!part.empty() && part.string().front() == '.') fault("admitted a hidden entry", *real);
}

std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.') {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

void check_range(std::string_view input) {
    const std::size_t line_end = input.find('\n');
    std::uint64_t size = 0;
    for (const char c : input.substr(0, line_end)) {
        if (c < '0' || c > '9') break;
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const std::string_view header = line_end == std::string_view::npos ? "" : input.substr(line_end + 1);
    const RangeAnswer answer = parse_range(header, size);
    if (answer.kind == RangeKind::Partial) {
        if (answer.range.first > answer.range.last || answer.range.last >= size || answer.range.length() > size)
            fault("range outside the file", header);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char mode = static_cast<char>(data[0]);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (mode == 'r') {
        check_range(rest);
        return 0;
    }
    const Fixture& f = fixture();
    std::string requested;
    if (mode == 'p' || mode == 'k') requested = f.root + "/" + std::string(rest);
    else if (mode == 'u') requested = asset_file_path("/" + percent_encode(f.root + "/") + std::string(rest));
    else requested = std::string(rest);
    if (requested.find('\0') != std::string::npos) return 0;  // no system call can name it
    (void)asset_content_type(requested);

    const FinalLink final_link = mode == 'k' ? FinalLink::Keep : FinalLink::Follow;
    auto checked = f.scope->check(requested, final_link);
    if (checked) check_admitted(requested, checked.value(), final_link == FinalLink::Keep);
    return 0;
}
