/*
 * Pins how an update is found: versions are compared, a manifest is read field by field, addresses
 * are vetted, and the manifest is fetched with fallback and redirects. The first three run as
 * tables of plain inputs. The fetching tests run against a TestServer, whose handler picks a reply
 * by path and which keeps the list of paths asked for. The last tests go through
 * check_heavy_update, which joins fetching, reading and comparing, and leaves the archive's size
 * behind for announced_size.
 */
#include "bridge/updates/manifest.hpp"
#include "bridge/updates/download.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

namespace zorvs::bridge::updates {
namespace {

using test::Reply;
using test::TestServer;

const TransportPolicy kLoopback{true};

// Versions compare piece by piece as numbers, so 10 beats 9, and a missing piece counts as 0,
// which makes 1.2 equal to 1.2.0. A piece that does not parse is removed rather than zeroed, so
// later pieces move up a place. One leading plus is accepted, and 4294967295 is the largest piece
// kept.
TEST(VersionIsNewer, ComparesNumberListsDroppingWhatIsNotANumber) {
    struct Case {
        const char* current;
        const char* candidate;
        bool newer;
    } cases[] = {
        {"1.2.3", "1.2.4", true},
        {"1.2", "1.2.0", false},
        {"1.10.0", "1.9.9", false},
        {"2.0", "10.0", true},
        {"1.0.0", "1.0.0", false},
        {"1.0.0-beta", "1.0.1", true},
        {"1.0.0-beta", "1.0.0", false},  // the suffixed piece is dropped: 1.0 against 1.0.0
        {"0.0.0", "0.0.1", true},
        {"1..2", "1.3", true},  // the empty piece is dropped: 1.2 against 1.3
        {"v1.0", "0.5", true},  // "v1" is dropped, so the current version reads as 0
        {"+1.0", "1.0", false},
        {"++1", "1", true},                       // a second sign is no number
        {"1.4294967295", "1.4294967296", false},  // too large: dropped, 1.4294967295 against 1
        {"1.4294967294", "1.4294967295", true},
        {"", "", false},
        {"1. 2", "1.1", true},  // " 2" holds a space: dropped
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_is_newer(c.current, c.candidate), c.newer) << c.current << " -> " << c.candidate;
}

// An absent heavy_update gives a null new_version, while one that is present without a version
// gives "0.0.0". Only a non-negative integer counts as a size, up to 18446744073709551615; -1,
// 1.5e9 and "10" all become null. A wrong field does not spoil the others: availability follows
// the version alone, even with a null url. Of two heavy_update keys the parser keeps the last, so
// version 3 is compared with 2.
TEST(ReadHeavyUpdate, EachKeyFallsBackOnItsOwn) {
    struct Case {
        const char* manifest;
        const char* current;
        // The exact serialized text, so key order and explicit nulls are checked along with the
        // values.
        const char* reply;
    } cases[] = {
        {R"({"notes":"n"})", "1.0.0",
         R"({"available":false,"current_version":"1.0.0","new_version":null,"url":null,"sha256":null,"size":null,"notes":"n"})"},
        {R"({"heavy_update":null,"notes":5})", "1.0.0",
         R"({"available":false,"current_version":"1.0.0","new_version":"0.0.0","url":null,"sha256":null,"size":null,"notes":null})"},
        {R"({"heavy_update":{"linux-x86_64":{"url":"https://h/a.tar.gz","sha256":"AB","size":7}}})", "1.0.0",
         R"({"available":false,"current_version":"1.0.0","new_version":"0.0.0","url":"https://h/a.tar.gz","sha256":"AB","size":7,"notes":null})"},
        {R"({"heavy_update":{"version":"2.0.0"}})", "1.0.0",
         R"({"available":true,"current_version":"1.0.0","new_version":"2.0.0","url":null,"sha256":null,"size":null,"notes":null})"},
        {R"({"heavy_update":{"version":"2.0.0","linux-x86_64":{"url":3,"size":1.5e9}}})", "1.0.0",
         R"({"available":true,"current_version":"1.0.0","new_version":"2.0.0","url":null,"sha256":null,"size":null,"notes":null})"},
        {R"({"heavy_update":{"version":"2","linux-x86_64":{"size":-1}}})", "1",
         R"({"available":true,"current_version":"1","new_version":"2","url":null,"sha256":null,"size":null,"notes":null})"},
        {R"({"heavy_update":{"version":"2","linux-x86_64":{"size":"10"}}})", "1",
         R"({"available":true,"current_version":"1","new_version":"2","url":null,"sha256":null,"size":null,"notes":null})"},
        {R"({"heavy_update":{"version":"0.0.1"}})", "0.0.0",
         R"({"available":true,"current_version":"0.0.0","new_version":"0.0.1","url":null,"sha256":null,"size":null,"notes":null})"},
        {R"({"heavy_update":{"version":"1.0.0","linux-x86_64":{"size":18446744073709551615}}})", "1.0.0",
         R"({"available":false,"current_version":"1.0.0","new_version":"1.0.0","url":null,"sha256":null,"size":18446744073709551615,"notes":null})"},
        {R"([{"heavy_update":{"version":"9"}}])", "1",
         R"({"available":false,"current_version":"1","new_version":null,"url":null,"sha256":null,"size":null,"notes":null})"},
        {R"({"heavy_update":{"version":"1"},"heavy_update":{"version":"3"}})", "2",
         R"({"available":true,"current_version":"2","new_version":"3","url":null,"sha256":null,"size":null,"notes":null})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_json_text(read_heavy_update(nlohmann::json::parse(c.manifest), c.current)), c.reply) << c.manifest;
}

TEST(RefuseAddress, HttpsEverywhereAndLoopbackHttpOnlyInTestBuilds) {
    struct Case {
        const char* url;
        bool loopback_allowed;
        bool refused;
    } cases[] = {
        {"https://zorvs.app/releases/latest.json", false, false},
        {"http://zorvs.app/releases/latest.json", false, true},
        {"http://127.0.0.1:8000/latest.json", false, true},
        {"http://127.0.0.1:8000/latest.json", true, false},
        {"http://localhost:8000/latest.json", true, true},
        {"http://127.0.0.2/latest.json", true, true},
        {"ftp://127.0.0.1/latest.json", true, true},
        {"file:///etc/passwd", true, true},
        {"not a url", true, true},
    };
    // A value in the result means refusal; an empty one lets the address pass.
    for (const auto& c : cases)
        EXPECT_EQ(refuse_address(c.url, TransportPolicy{c.loopback_allowed}).has_value(), c.refused) << c.url;
}

// The body goes out unchecked under status 200, so broken JSON reaches the parser instead of
// failing on the status.
Reply json_reply(std::string body) { return Reply{200, "OK", {{"Content-Type", "application/json"}}, std::move(body)}; }

TEST(FetchUpdateManifest, FallsBackToTheSecondEndpointOnlyWhenTheFirstFails) {
    const std::string manifest = R"({"heavy_update":{"version":"2.0.0"}})";
    // The handler holds the manifest by reference, so the string is declared before the server and
    // outlives it.
    TestServer server([&](const std::string& path) {
        if (path == "/missing") return Reply{404, "Not Found", {}, "no"};
        if (path == "/broken") return json_reply("{not json");
        if (path == "/array") return json_reply("[1,2]");
        // The body ends in the middle of an object; the table below expects this to be reported as
        // a parse failure, not a fetch failure.
        if (path == "/cut") {
            Reply r = json_reply(R"({"heavy_update":)");
            r.announced_extra = 50;
            return r;
        }
        return json_reply(manifest);
    });
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(TestServer::closed_port()) + "/latest.json";

    // 404 first: the second endpoint's content is used.
    auto second = fetch_update_manifest({server.url("/missing"), server.url("/good")}, kLoopback);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second.value(), nlohmann::json::parse(manifest));

    // A JSON array first: taken as it is, the second endpoint is not asked.
    auto array = fetch_update_manifest({server.url("/array"), server.url("/good")}, kLoopback);
    ASSERT_TRUE(array);
    EXPECT_TRUE(array.value().is_array());
    // An array has no heavy_update to look up, so it ends as no update available and not as an
    // error.
    auto info = read_heavy_update(array.value(), "1.0.0");
    EXPECT_FALSE(info.available);
    // The list covers both fetches so far: /missing then /good from the first, /array alone from
    // the second. A second /good would mean the fallback was asked needlessly.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/missing", "/good", "/array"}));

    // Not JSON first, nothing listening second: only the second's error is reported.
    auto both = fetch_update_manifest({server.url("/broken"), unreachable}, kLoopback);
    ASSERT_FALSE(both);
    // Searching back from position 0 can match only at the start, so this is a prefix test; the
    // detail after the colon is left open.
    EXPECT_EQ(both.error().rfind("All update endpoints failed. Last error: Failed to fetch " + unreachable + ": ", 0),
              0u)
        << both.error();

    // With a single endpoint the error still carries the "All update endpoints failed" wrapper,
    // and its last error is that endpoint's own.
    struct Case {
        std::string path;
        std::string error_start;
    } failures[] = {
        {"/missing",
         "All update endpoints failed. Last error: " + server.url("/missing") + " returned status: 404 Not Found"},
        {"/broken",
         "All update endpoints failed. Last error: Failed to parse manifest from " + server.url("/broken") + ": "},
        {"/cut", "All update endpoints failed. Last error: Failed to parse manifest from " + server.url("/cut") + ": "},
    };
    for (const auto& f : failures) {
        auto r = fetch_update_manifest({server.url(f.path)}, kLoopback);
        ASSERT_FALSE(r) << f.path;
        EXPECT_EQ(r.error().rfind(f.error_start, 0), 0u) << r.error();
    }
}

TEST(FetchUpdateManifest, RedirectsPassTheAddressRuleAtEveryHop) {
    TestServer server([](const std::string& path) {
        // The Location is relative, so it has to be resolved against the server's address before
        // the rule is applied to it.
        if (path == "/to-loopback") return Reply{302, "Found", {{"Location", "/latest.json"}}, ""};
        if (path == "/to-plain-http")
            return Reply{301, "Moved Permanently", {{"Location", "http://localhost:1/latest.json"}}, ""};
        if (path == "/loop") return Reply{302, "Found", {{"Location", "/loop"}}, ""};
        return json_reply(R"({"notes":"here"})");
    });
    auto followed = fetch_update_manifest({server.url("/to-loopback")}, kLoopback);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed.value()["notes"], "here");

    // The first address passes and only the redirect's target breaks the rule, through its host
    // name. The error names the address first asked for, not the target.
    auto refused = fetch_update_manifest({server.url("/to-plain-http")}, kLoopback);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Failed to fetch " + server.url("/to-plain-http") + ": redirect refused"),
              std::string::npos)
        << refused.error();

    // This path redirects to itself, so only a limit on hops ends the fetch.
    auto looping = fetch_update_manifest({server.url("/loop")}, kLoopback);
    ASSERT_FALSE(looping);
    EXPECT_NE(looping.error().find("too many redirects"), std::string::npos) << looping.error();

    // A shipped build does not even ask a plain-http address.
    const auto before = server.requests().size();
    auto strict = fetch_update_manifest({server.url("/latest.json")}, TransportPolicy{false});
    ASSERT_FALSE(strict);
    // The error alone could also come from a failed request; the unchanged count shows that none
    // reached the server.
    EXPECT_EQ(server.requests().size(), before);
}

// The top-level version 9.9.9 plays no part: 1.1.9 is compared with the 1.2.0 inside heavy_update,
// while notes come from the top level. A size of 0 is kept as 0 and not turned into null.
TEST(CheckHeavyUpdate, ReadsTheManifestAgainstTheGivenVersion) {
    TestServer server([](const std::string&) {
        return json_reply(
            R"({"version":"9.9.9","platforms":{},"notes":"Fixes","heavy_update":{"version":"1.2.0","linux-x86_64":{"url":"http://127.0.0.1/b.tar.gz","sha256":"ABCDEF","size":0}}})");
    });
    auto info = check_heavy_update("1.1.9", {server.url("/latest.json")}, kLoopback);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(
        to_json_text(info.value()),
        R"({"available":true,"current_version":"1.1.9","new_version":"1.2.0","url":"http://127.0.0.1/b.tar.gz","sha256":"ABCDEF","size":0,"notes":"Fixes"})");
    // An equal version is a successful check with nothing available, not an error.
    auto same = check_heavy_update("1.2.0", {server.url("/latest.json")}, kLoopback);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same.value().available);
}

// The download that follows is held to the size the check read.
TEST(CheckHeavyUpdate, RemembersTheAnnouncedSizeOfTheArchiveForItsDownload) {
    TestServer server([](const std::string&) {
        return json_reply(
            R"({"heavy_update":{"version":"2.0.0","linux-x86_64":{"url":"https://h/sized.tar.gz","sha256":"AB","size":1234}}})");
    });
    // The size is remembered by archive address beyond the call that read it. No other test here
    // uses this address, so it starts unknown and the 1234 below can come only from the check in
    // between.
    EXPECT_FALSE(announced_size("https://h/sized.tar.gz"));
    ASSERT_TRUE(check_heavy_update("1.0.0", {server.url("/latest.json")}, kLoopback));
    EXPECT_EQ(announced_size("https://h/sized.tar.gz"), 1234u);
}

}  // namespace
}  // namespace zorvs::bridge::updates
