#include "shell/plugins/plugin_factories.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ShellOpen, ValidationPattern) {
    struct Case {
        const char* target;
        bool allowed;
    } cases[] = {
        {"https://github.com/zorvs/zorvs/releases", true},
        {"http://example.org", true},
        {"mailto:someone@example.org", true},
        {"tel:0123456789", true},
        {"https://ab", true},  // a word character and at least one more
        {"https://a", false},  // "https://" and a single character
        {"https://", false},
        {"https:///x", false},  // no word character after the scheme
        {"file:///etc/passwd", false},
        {"ftp://example.org", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.org", false},
        {" https://example.org", false},
        {"/usr/bin/xterm", false},
        {"--help", false},
        {"mailto:", false},
        {"tel:+123", false},  // "+" is not a word character
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zorvs::shell::plugins::shell_open_allowed(c.target), c.allowed) << c.target;
}

}  // namespace
