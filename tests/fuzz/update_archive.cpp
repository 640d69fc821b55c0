// The update archive reader on arbitrary bytes, in a fresh directory tree per
// run: <run>/archive.tar.gz, <run>/staging/ and <run>/outside/sentinel.
// Oracle: whatever the archive holds (links, parent names, absolute names,
// hard links), nothing appears or changes outside staging.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "bridge/updates/install.hpp"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// Never destroyed, so the exit handler can still read it.
const fs::path& base() {
    static const fs::path* const path = [] {
        // The process id keeps fuzzers running side by side out of each other's trees.
        const fs::path made = fs::temp_directory_path() / ("zorvs-fuzz-install-" + std::to_string(getpid()));
        fs::remove_all(made);
        fs::create_directories(made);
        // Resolves links in the temporary directory's own path; the directory must exist first, so
        // this follows its creation.
        auto* canonical = new fs::path(fs::canonical(made));
        std::atexit([] {
            // The error code keeps a failed removal from throwing out of the exit handler, which
            // would terminate the process.
            std::error_code ec;
            fs::remove_all(base(), ec);
        });
        return canonical;
    }();
    return *path;
}

// A file that cannot be opened reads as empty text, which differs from the sentinel's.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path run = base() / "run";
    const fs::path archive = run / "archive.tar.gz";
    const fs::path staging = run / "staging";
    const fs::path outside = run / "outside";
    const std::string sentinel_text = "untouched";
    std::error_code ec;
    // Clears what an earlier run may have left, so the tree starts out the same for each input.
    fs::remove_all(run, ec);
    fs::create_directories(staging);
    fs::create_directories(outside);
    // The temporary stream closes at the end of this statement, so the sentinel is on disk before
    // extraction starts.
    std::ofstream(outside / "sentinel") << sentinel_text;
    {
        // The block closes the stream, so the reader finds the whole archive rather than a part
        // still buffered.
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string archive_bytes(reinterpret_cast<const char*>(data), size);

    zorvs::bridge::updates::Sha256Digest digest{};
    (void)zorvs::bridge::updates::extract_update_archive(archive, staging, digest);

    // Everything under the base, links not followed, must be what was there.
    const std::set<fs::path> expected = {run, archive, staging, outside, outside / "sentinel"};
    // Starts at the base, one level above the run directory: an entry named ../x would land in run
    // and ../../x in the base, and both are seen.
    for (auto it = fs::recursive_directory_iterator(base(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& path = it->path();
        // Staging may hold anything, so it is not entered.
        if (path == staging) it.disable_recursion_pending();
        if (!expected.count(path)) fault("extraction wrote outside staging: " + path.string());
    }
    // A walking error also ends the loop, so it must be told apart from a finished walk.
    if (ec) fault("cannot walk the run directory: " + ec.message());
    // The walk only finds additions; a sentinel that was deleted, rewritten or replaced by a link
    // shows up here.
    if (!fs::is_regular_file(fs::symlink_status(outside / "sentinel")) ||
        read_all(outside / "sentinel") != sentinel_text)
        fault("extraction changed a file outside staging");
    if (!fs::is_regular_file(fs::symlink_status(archive)) || read_all(archive) != archive_bytes)
        fault("extraction changed the archive");
    if (!fs::is_directory(fs::symlink_status(staging))) fault("staging is no longer a directory");

    // Leftovers would reach into the next run, so failing to remove them stops the fuzzer.
    fs::remove_all(run, ec);
    if (ec) fault("cannot clean the run directory: " + ec.message());
    return 0;
}
