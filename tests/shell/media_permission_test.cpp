/*
 * Checks the rule that grants a page audio capture: the request must ask for audio without video,
 * and its address must begin with the given origin followed by a slash.
 */
#include "shell/media_permission.hpp"

#include <gtest/gtest.h>

namespace {

using zorvs::shell::allows_capture;
using zorvs::shell::CaptureRequest;

constexpr const char* kOrigin = "app://localhost";

TEST(CapturePermission, OnlyTheMicrophoneForOurOwnPages) {
    struct Case {
        const char* uri;
        bool audio, video, allowed;
    } cases[] = {
        {"app://localhost/", true, false, true},
        {"app://localhost/chat?x=1", true, false, true},
        {"app://localhost/", true, true, false},   // camera along with it
        {"app://localhost/", false, true, false},  // camera alone
        {"app://localhost/", false, false, false},
        {"app://localhost", true, false, false},        // no document path
        {"app://localhost.evil/", true, false, false},  // look-alike host
        {"app://localhost:8080/", true, false, false},
        {"https://localhost/", true, false, false},
        {"http://127.0.0.1/app://localhost/", true, false, false},
        {"", true, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allows_capture(CaptureRequest{c.uri, c.audio, c.video}, kOrigin), c.allowed) << c.uri;
    // An empty origin would be a prefix of any address, so it must allow nothing, even for a
    // request granted above.
    EXPECT_FALSE(allows_capture(CaptureRequest{"app://localhost/", true, false}, ""));
}

}  // namespace
