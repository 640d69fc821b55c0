/*
 * Checks the pure text-handling steps of serving local files to a page: request URI to file path,
 * Range header plus file size to byte range, and file name to content type. The tests call each
 * function directly with literal inputs and create no files. An empty path stands for a refused
 * URI, and a range answer carries a kind that tells whether its bounds mean anything.
 */
#include "shell/asset_protocol.hpp"

#include <gtest/gtest.h>

namespace {

using zorvs::shell::parse_range;
using zorvs::shell::RangeKind;

TEST(AssetProtocol, PathFromTheUri) {
    using zorvs::shell::asset_file_path;
    // The first slash belongs to the URI and is dropped before decoding:
    // "%2Fhome%2Fu%2Fmy%20pic.png" is left, which decodes to an absolute path.
    EXPECT_EQ(asset_file_path("/%2Fhome%2Fu%2Fmy%20pic.png"), "/home/u/my pic.png");
    EXPECT_EQ(asset_file_path("//home/u/a.png"), "/home/u/a.png");  // unencoded slashes work too
    // Escapes decode to raw bytes, so C3 A9 comes out as the two-byte UTF-8 form of one letter.
    EXPECT_EQ(asset_file_path("/%2Ftmp%2F%C3%A9t%C3%A9.png"), "/tmp/\xC3\xA9t\xC3\xA9.png");
    EXPECT_EQ(asset_file_path("/%2Fa%2"), "/a%2");              // a cut-off escape stays as it is
    // The whole URI is refused; cutting it at the NUL would name /etc/passwd instead.
    EXPECT_EQ(asset_file_path("/%2Fetc%2Fpasswd%00.png"), "");  // a NUL never reaches the file system
}

TEST(AssetProtocol, Ranges) {
    // Both bounds are inclusive, so 0-99 is 100 bytes and the last byte of a 1000-byte file is
    // 999. The zeros in the Unsatisfiable and Whole rows are fillers that are not compared.
    struct Case {
        const char* header;
        std::uint64_t size;
        RangeKind kind;
        std::uint64_t first, last;
    } cases[] = {
        {"bytes=0-99", 1000, RangeKind::Partial, 0, 99},
        {"bytes=500-", 1000, RangeKind::Partial, 500, 999},  // media seeking
        {"bytes=0-", 1000, RangeKind::Partial, 0, 999},
        {"bytes=-100", 1000, RangeKind::Partial, 900, 999},  // the last 100 bytes
        {"bytes=-5000", 1000, RangeKind::Partial, 0, 999},
        {"bytes=900-5000", 1000, RangeKind::Partial, 900, 999},
        {"bytes=999-999", 1000, RangeKind::Partial, 999, 999},
        {"bytes=1000-", 1000, RangeKind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, RangeKind::Unsatisfiable, 0, 0},
        {"bytes=-0", 1000, RangeKind::Unsatisfiable, 0, 0},
        {"bytes=5-2", 1000, RangeKind::Whole, 0, 0},  // malformed: the whole file
        {"bytes=0-1,5-6", 1000, RangeKind::Whole, 0, 0},
        {"items=0-1", 1000, RangeKind::Whole, 0, 0},
        {"bytes=x-", 1000, RangeKind::Whole, 0, 0},
        {"bytes= 10 - 19 ", 1000, RangeKind::Partial, 10, 19},
    };
    for (const auto& c : cases) {
        auto answer = parse_range(c.header, c.size);
        EXPECT_EQ(answer.kind, c.kind) << c.header;
        // Bounds are compared only when both sides are Partial; a wrong kind has already been
        // reported above.
        if (answer.kind == RangeKind::Partial && c.kind == RangeKind::Partial) {
            EXPECT_EQ(answer.range.first, c.first) << c.header;
            EXPECT_EQ(answer.range.last, c.last) << c.header;
        }
    }
}

TEST(AssetProtocol, ContentTypes) {
    using zorvs::shell::asset_content_type;
    // The extension is matched without regard to case.
    EXPECT_EQ(asset_content_type("/a/b.PNG"), "image/png");
    EXPECT_EQ(asset_content_type("/a/voice.mp3"), "audio/mpeg");
    EXPECT_EQ(asset_content_type("/a/v.wav"), "audio/wav");
    // The dot in the directory name must not count as the start of an extension.
    EXPECT_EQ(asset_content_type("/a.b/file"), "application/octet-stream");
}

}  // namespace
