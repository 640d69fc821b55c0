/*
 * Checks how an update archive is fetched and then matched against its digest. A local TestServer
 * plays the download host and answers by path, so a test picks an outcome (full body, missing
 * length, early close, endless body) through the address it asks for. Downloads land in a
 * temporary updates directory and are compared byte for byte, while the progress callback collects
 * the events. The last test covers the step after a download, where a matching digest puts the
 * archive into a VerifiedArchives record. Environment variables and the download ceiling belong to
 * the whole process, so the tests that change them also set them back.
 */
#include "bridge/updates/download.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zorvs::bridge::updates {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::TestServer;

// Permits the plain http addresses of the local server; with false the same server is refused, as
// the failure test shows.
const TransportPolicy kLoopback{true};

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable string
        // and not a literal.
        std::string pattern = (fs::temp_directory_path() / "zorvs-updates-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would end the test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A file that cannot be opened reads as an empty string, so a missing download shows up as a
// content mismatch.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller uses it.
void write_file(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

// Hashes with libsodium directly, so the expected digest does not come from the file hashing
// inside verify_heavy_update.
std::string sha256_hex(const std::string& data) {
    Sha256Digest digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return to_hex(digest);
}

TEST(ProgressCounter, OneEventPerBoundaryReachedAndOneAtTheAnnouncedEnd) {
    using Events = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // Boundaries are multiples of 102400, and an event carries the running sum, not the boundary.
    // With chunks 60000, 60000, 10 the sums are 60000, 120000 and 120010: only the second passes
    // 102400, so the one event says 120000. With a total of 150000 the second chunk passes a
    // boundary and reaches the end at once, yet gives a single event. Bytes beyond the announced
    // total (10, then 5 more) do not repeat the closing event. A total of 0 means the length is
    // unknown.
    struct Case {
        const char* what;
        std::uint64_t total;
        std::vector<std::uint64_t> chunks;
        Events events;
    } cases[] = {
        {"one chunk of exactly one step", 102400, {102400}, {{102400, 102400}}},
        {"chunks of 200,000 bytes: every chunk",
         600000,
         {200000, 200000, 200000},
         {{200000, 600000}, {400000, 600000}, {600000, 600000}}},
        {"small chunks: only where a boundary is reached",
         0,
         {50000, 50000, 2400, 1, 102399, 10},
         {{102400, 0}, {204800, 0}}},
        {"no length: no closing event", 0, {60000, 60000, 10}, {{120000, 0}}},
        {"the end of the announced length", 150000, {100000, 50000}, {{150000, 150000}}},
        {"a body longer than announced", 10, {10, 5}, {{10, 10}}},
    };
    for (const auto& c : cases) {
        ProgressCounter counter(c.total);
        Events seen;
        for (auto chunk : c.chunks)
            if (auto e = counter.add(chunk)) seen.emplace_back(e->downloaded, e->total);
        EXPECT_EQ(seen, c.events) << c.what;
    }
}

// A query stays part of the name, an address ending in a slash falls back to a fixed name, and
// text without a slash is taken whole.
TEST(DownloadFileName, TakesTheLastSegmentAsPassed) {
    EXPECT_EQ(download_file_name("https://h/r/zorvs-backend-1.2.tar.gz"), "zorvs-backend-1.2.tar.gz");
    EXPECT_EQ(download_file_name("https://h/r/"), "zorvs-update.tar.gz");
    EXPECT_EQ(download_file_name("https://h/r/a.tar.gz?token=1"), "a.tar.gz?token=1");
    EXPECT_EQ(download_file_name("plain"), "plain");
}

TEST(GetUpdatesDir, FollowsXdgDataHomeThenHome) {
    TempDir home;
    const char* old_home = std::getenv("HOME");
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    // Copied before the first setenv, because the pointers from getenv may no longer be valid once
    // the environment changes.
    const std::string saved_home = old_home ? old_home : "";
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    ::setenv("HOME", home.path.c_str(), 1);
    // An empty or relative XDG_DATA_HOME counts as unset, as the XDG base directory rules demand;
    // nullopt removes the variable altogether.
    struct Case {
        std::optional<std::string> xdg;
        fs::path expected;
    } cases[] = {
        {home.path.string() + "/xdg", home.path / "xdg/Zorvs/updates"},
        {"", home.path / ".local/share/Zorvs/updates"},
        {"relative/dir", home.path / ".local/share/Zorvs/updates"},
        {std::nullopt, home.path / ".local/share/Zorvs/updates"},
    };
    for (const auto& c : cases) {
        if (c.xdg) ::setenv("XDG_DATA_HOME", c.xdg->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        auto dir = get_updates_dir();
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(dir.value(), c.expected);
        // The call also creates the directory. The last two cases find it already there from the
        // second, which must not be an error.
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
    if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
    if (old_xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

TEST(DownloadHeavyUpdate, StreamsToTheUpdatesDirectoryWithMonotonicProgress) {
    std::string body(1000000, '\0');
    // The pattern repeats every 251 bytes, which does not divide the piece size of 30000, so a
    // lost, doubled or swapped piece changes the content.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
    TestServer server([&](const std::string& path) {
        Reply r{200, "OK", {}, body};
        r.piece = 30000;
        r.pause = std::chrono::milliseconds(1);
        r.send_length = path != "/unsized/b.tar.gz";
        return r;
    });
    TempDir updates;
    // Both addresses end in the same file name, so the second download must replace the first file
    // and not append to it.
    for (const char* path : {"/sized/b.tar.gz", "/unsized/b.tar.gz"}) {
        std::vector<HeavyUpdateProgress> events;
        auto file = download_heavy_update(
            server.url(path), updates.path, [&](const HeavyUpdateProgress& p) { events.push_back(p); }, kLoopback);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file.value(), (updates.path / "b.tar.gz").string());
        EXPECT_EQ(read_file(file.value()), body);
        ASSERT_FALSE(events.empty()) << path;
        // Without a Content-Length the events carry 0 as the total. The last boundary in 1,000,000
        // bytes is 9 * 102400 = 921600, leaving 78400 bytes; the small, paused pieces keep one
        // chunk from covering all of that, so the last event stays below the body size.
        const std::uint64_t total = std::string(path) == "/sized/b.tar.gz" ? body.size() : 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].total, total);
            if (i) {
                EXPECT_GT(events[i].downloaded, events[i - 1].downloaded);
            }
        }
        if (total) {
            EXPECT_EQ(events.back().downloaded, body.size());
        } else {
            EXPECT_LT(events.back().downloaded, body.size());  // no closing event without a length
        }
        // Comparing the dumped text also fixes the field names and their order.
        EXPECT_EQ(to_json(events.front()).dump(), "{\"downloaded\":" + std::to_string(events.front().downloaded) +
                                                      ",\"total\":" + std::to_string(total) + "}");
    }
}

TEST(DownloadHeavyUpdate, FailuresNameTheirStepAndLeaveNoOldFileBehind) {
    TestServer server([](const std::string& path) {
        if (path == "/gone.tar.gz") return Reply{410, "Gone", {}, ""};
        Reply r{200, "OK", {}, std::string(5000, 'x')};
        // Only 5000 bytes follow, so the client sees the stream end before the announced length is
        // reached.
        r.announced_extra = 100000;  // the connection closes early
        return r;
    });
    TempDir updates;
    write_file(updates.path / "gone.tar.gz", "an earlier attempt");
    // The earlier file must be gone even though this request brings no new one; otherwise a stale
    // archive could pass for the result. The null callback shows that progress is optional.
    auto gone = download_heavy_update(server.url("/gone.tar.gz"), updates.path, nullptr, kLoopback);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Download server returned status: 410 Gone");
    EXPECT_FALSE(fs::exists(updates.path / "gone.tar.gz"));

    auto cut = download_heavy_update(server.url("/cut.tar.gz"), updates.path, nullptr, kLoopback);
    ASSERT_FALSE(cut);
    // rfind with position 0 can match only at the start, which makes it a prefix test; the rest of
    // the message depends on the transport.
    EXPECT_EQ(cut.error().rfind("Download stream error: ", 0), 0u) << cut.error();
    EXPECT_TRUE(fs::exists(updates.path / "cut.tar.gz"));  // a partial download stays

    const std::string unreachable = "http://127.0.0.1:" + std::to_string(TestServer::closed_port()) + "/x.tar.gz";
    auto refused = download_heavy_update(unreachable, updates.path, nullptr, kLoopback);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("Download failed: ", 0), 0u) << refused.error();

    auto plain_http = download_heavy_update(server.url("/b.tar.gz"), updates.path, nullptr, TransportPolicy{false});
    ASSERT_FALSE(plain_http);
    EXPECT_EQ(plain_http.error().rfind("Download failed: refused address without https", 0), 0u) << plain_http.error();

    // A directory with the name of the download cannot be removed as a file, even when empty, so
    // the call fails at that step.
    fs::create_directory(updates.path / "dir.tar.gz");
    auto blocked = download_heavy_update(server.url("/dir.tar.gz"), updates.path, nullptr, kLoopback);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind("Failed to remove old download: ", 0), 0u) << blocked.error();
}

// An answer that will not end is cut at the size the manifest announced for
// its address, else at the ceiling, and nothing of it is left on disk; one
// that announces more than that is refused before a byte is written.
TEST(DownloadHeavyUpdate, ABodyPastTheAnnouncedSizeOrTheCeilingStopsThereAndLeavesNoFile) {
    TestServer server([](const std::string& path) {
        Reply r{200, "OK", {}, ""};
        if (path == "/announced-huge.tar.gz") {
            // The length is set by hand and send_length is off, so the reply announces far more
            // than the ceiling while its body is empty.
            r.headers.emplace_back("Content-Length", "99999999999");
            r.send_length = false;
            return r;
        }
        r.send_length = false;
        r.endless = true;
        return r;
    });
    TempDir updates;
    // The size is remembered per address, so it must be set before the download and bounds only
    // /sized.tar.gz; the other two fall under the ceiling.
    remember_announced_size(server.url("/sized.tar.gz"), 1024 * 1024);
    // Lowered to 4 MiB so that an endless body reaches the limit quickly.
    set_download_ceiling_for_testing(4 * 1024 * 1024);
    const struct {
        const char* name;
        const char* path;
        std::uint64_t bound;
    } cases[] = {
        {"endless, the manifest gave a size", "/sized.tar.gz", 1024 * 1024},
        {"endless, no size known", "/unsized.tar.gz", 4 * 1024 * 1024},
        {"announces more than the ceiling", "/announced-huge.tar.gz", 4 * 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays 0 when a download is refused before its first event, which still satisfies the
        // bound check below.
        std::uint64_t seen = 0;
        const auto started = std::chrono::steady_clock::now();
        auto result = download_heavy_update(
            server.url(c.path), updates.path, [&](const HeavyUpdateProgress& p) { seen = p.downloaded; }, kLoopback);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                started);
        std::printf("update download %s: stopped after %llu bytes in %lld ms (bound %llu)\n", c.name,
                    static_cast<unsigned long long>(seen), static_cast<long long>(took.count()),
                    static_cast<unsigned long long>(c.bound));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "Download stream error: the download is larger than " + std::to_string(c.bound) + " bytes");
        EXPECT_LE(seen, c.bound);
        // Unlike a broken connection, which keeps its partial file, going past the limit removes
        // it.
        EXPECT_FALSE(fs::exists(updates.path / fs::path(c.path).filename()));
    }
    // The ceiling outlives this test, so later downloads in the same process need the normal value
    // back.
    set_download_ceiling_for_testing(kDownloadCeiling);
}

// Letter case is ignored, but a space, a missing digit or an empty string is a plain mismatch: the
// call succeeds with false and does not return an error.
TEST(VerifyHeavyUpdate, ComparesLowerCaseHexWithoutTrimming) {
    TempDir updates;
    const std::string content = "archive bytes";
    const fs::path file = updates.path / "a.tar.gz";
    write_file(file, content);
    const std::string hex = sha256_hex(content);
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string expected;
        bool match;
    } cases[] = {{hex, true},        {upper, true},          {hex + " ", false},
                 {" " + hex, false}, {hex.substr(1), false}, {"", false}};
    for (const auto& c : cases) {
        // A fresh record per case, so a match from an earlier case cannot hide a missing or wrong
        // entry.
        VerifiedArchives verified;
        auto r = verify_heavy_update(file, c.expected, updates.path, verified);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r.value(), c.match) << "'" << c.expected << "'";
        // Records are looked up by canonical path, which matters where the temporary directory is
        // itself reached through a link.
        EXPECT_EQ(verified.find(fs::canonical(file)).has_value(), c.match);
    }

    VerifiedArchives verified;
    auto missing = verify_heavy_update(updates.path / "missing.tar.gz", hex, updates.path, verified);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Failed to open file for verification: ", 0), 0u);
    // A directory can be opened for reading on Linux but not read, so this fails one step later
    // than the missing file.
    auto directory = verify_heavy_update(updates.path, hex, updates.path, verified);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().rfind("Failed to read file for hashing: ", 0), 0u);

    // A matching file outside the updates directory is answered but never recorded for installation.
    TempDir elsewhere;
    write_file(elsewhere.path / "a.tar.gz", content);
    auto outside = verify_heavy_update(elsewhere.path / "a.tar.gz", hex, updates.path, verified);
    ASSERT_TRUE(outside);
    EXPECT_TRUE(outside.value());
    EXPECT_FALSE(verified.find(fs::canonical(elsewhere.path / "a.tar.gz")));
}

}  // namespace
}  // namespace zorvs::bridge::updates
