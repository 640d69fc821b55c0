/*
 * Checks which window may call which plug-in command, using both the capabilities document built
 * into the program and small documents written in the tests. Grant::from_json turns a document
 * into tables keyed by "plugin:name|command"; the tests query these through allows and matching,
 * and also walk them directly to compare counts and scopes. The exact counts and lists are
 * deliberate tripwires: a change to the built-in document that widens or narrows a window's rights
 * has to be repeated here. The last test covers the wildcard matcher for labels and URLs.
 */
#include "manifest.hpp"
#include "shell/acl.hpp"
#include "shell/scope.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zorvs::shell::Grant;
using zorvs::shell::PageOrigin;

// Parses the built-in document afresh for each test, so no state passes between them.
Grant compiled_grant() {
    // The bytes are passed as a begin and end pointer, so the length comes from the size constant
    // and no terminating NUL is needed.
    const auto document = nlohmann::json::parse(reinterpret_cast<const char*>(zorvs::manifest::kCapabilitiesDocument),
                                                reinterpret_cast<const char*>(zorvs::manifest::kCapabilitiesDocument) +
                                                    zorvs::manifest::kCapabilitiesDocumentSize);
    auto grant = Grant::from_json(document);
    // The conditional keeps error() from being called on a successful result.
    EXPECT_TRUE(grant.ok()) << (grant.ok() ? "" : grant.error());
    return grant.value();
}

// One row of the decision table. The key is the full command name, plug-in prefix included.
struct Decision {
    const char* window;
    const char* key;
    bool allowed;
};

TEST(Grant, DecidesByWindowLabel) {
    const Grant grant = compiled_grant();
    const Decision table[] = {
        // What the main window's page relies on.
        {"main", "plugin:event|listen", true},
        {"main", "plugin:event|emit_to", true},
        {"main", "plugin:dialog|open", true},
        {"main", "plugin:dialog|save", true},
        {"main", "plugin:fs|read_file", true},
        {"main", "plugin:fs|write_text_file", true},
        {"main", "plugin:shell|open", true},
        {"main", "plugin:opener|open_url", true},
        {"main", "plugin:app|version", true},
        {"main", "plugin:updater|check", true},
        {"main", "plugin:updater|download_and_install", true},
        {"main", "plugin:process|restart", true},
        {"main", "plugin:window|title", true},
        // Window actions and the dangerous plug-in commands are granted to nobody.
        {"main", "plugin:window|close", false},
        {"main", "plugin:window|destroy", false},
        {"main", "plugin:window|set_title", false},
        {"main", "plugin:process|exit", false},
        {"main", "plugin:shell|execute", false},
        {"main", "plugin:shell|spawn", false},
        {"main", "plugin:opener|open_path", false},
        {"main", "plugin:fs|size", false},
        {"main", "plugin:webview|create_webview_window", false},
        // The visualizer: the core modules only.
        {"visualizer", "plugin:event|listen", true},
        {"visualizer", "plugin:event|emit", true},
        {"visualizer", "plugin:event|unlisten", true},
        {"visualizer", "plugin:window|inner_size", true},
        {"visualizer", "plugin:dialog|open", false},
        {"visualizer", "plugin:fs|read_file", false},
        {"visualizer", "plugin:process|restart", false},
        {"visualizer", "plugin:opener|open_url", false},
        // Windows without an entry, and labels that only resemble ours.
        {"splashscreen", "plugin:event|listen", false},
        {"splashscreen", "plugin:app|version", false},
        {"other", "plugin:event|emit", false},
        {"main2", "plugin:fs|read_file", false},
        {"Main", "plugin:fs|read_file", false},
        {"", "plugin:event|listen", false},
    };
    // Rows read window first, but allows takes the key first and the window second.
    for (const auto& d : table) EXPECT_EQ(grant.allows(d.key, d.window), d.allowed) << d.window << " " << d.key;
}

TEST(Grant, RefusesPagesWeDidNotServe) {
    const Grant grant = compiled_grant();
    // The table above allows both keys to main, so here it is the Remote origin that must leave no
    // matching entry.
    EXPECT_TRUE(grant.matching("plugin:event|listen", "main", "main", PageOrigin::Remote).empty());
    EXPECT_TRUE(grant.matching("plugin:fs|read_file", "main", "main", PageOrigin::Remote).empty());
}

TEST(Grant, HoldsExactlyTheResolvedTable) {
    const Grant grant = compiled_grant();
    // The last counter may count a key twice if it contains two of the names below. That does no
    // harm, since the expected total is zero.
    std::size_t main_keys = 0, visualizer_keys = 0, visualizer_plugin_keys = 0;
    for (const auto& [key, entries] : grant.allowed()) {
        // A key with no entries would be granted to nobody, yet would still raise the size checked
        // below.
        ASSERT_FALSE(entries.empty()) << key;
        if (grant.allows(key, "main")) ++main_keys;
        if (grant.allows(key, "visualizer")) {
            ++visualizer_keys;
            for (const char* plugin : {"dialog|", "fs|", "opener|", "process|", "shell|", "updater|"})
                if (key.find(plugin) != std::string::npos) ++visualizer_plugin_keys;
        }
        for (const auto& e : entries) {
            EXPECT_TRUE(e.local_only) << key;
            // Fatal on purpose: the count helper below reads windows.front(), which needs an
            // element and would overlook a second window.
            ASSERT_EQ(e.windows.size(), 1u) << key;
            EXPECT_TRUE(e.webviews.empty()) << key;
        }
    }
    // Equal totals here and for main mean that main holds every key. The visualizer holds 88 of
    // the 125, so 37 are out of its reach.
    EXPECT_EQ(grant.allowed().size(), 125u);
    EXPECT_EQ(main_keys, 125u);
    EXPECT_EQ(visualizer_keys, 88u);
    EXPECT_EQ(visualizer_plugin_keys, 0u);
    // With no deny entries, the refusals in the decision table come from commands simply not being
    // listed.
    EXPECT_TRUE(grant.denied().empty());
    EXPECT_FALSE(grant.checks_app_commands());

    // One entry per permission group that brings the command to a window.
    auto count = [&](const char* key, const char* window) {
        std::size_t n = 0;
        // The comparison adds 0 or 1. A key missing from the table makes at() throw, which fails
        // the test instead of counting as zero.
        for (const auto& e : grant.allowed().at(key)) n += e.windows.front() == window;
        return n;
    };
    // Entries are kept apart, not merged: six groups that each bring read_file to main leave six
    // entries.
    EXPECT_EQ(count("plugin:fs|read_file", "main"), 6u);
    EXPECT_EQ(count("plugin:fs|read_dir", "main"), 5u);
    EXPECT_EQ(count("plugin:fs|write_text_file", "main"), 2u);
    EXPECT_EQ(count("plugin:fs|mkdir", "main"), 1u);
    EXPECT_EQ(count("plugin:dialog|open", "main"), 2u);
    EXPECT_EQ(count("plugin:event|listen", "visualizer"), 2u);
    EXPECT_EQ(count("plugin:event|emit_to", "visualizer"), 2u);
    EXPECT_EQ(count("plugin:event|unlisten", "visualizer"), 1u);
}

TEST(Grant, GlobalScopesInStoredOrder) {
    const Grant grant = compiled_grant();
    // The two are "fs" and "opener", both read below.
    EXPECT_EQ(grant.global_scopes().size(), 2u);
    // Scope entries are objects; scope_values collects one named field from them, "path" for files
    // and "url" for the opener.
    const auto fs = zorvs::shell::scope_values(grant.global_scope("fs").allow, "path");
    const std::vector<std::string> expected_fs = {"$HOME",     "$HOME/**",     "$DOCUMENT", "$DOCUMENT/**",
                                                  "$DOWNLOAD", "$DOWNLOAD/**", "$PICTURE",  "$PICTURE/**",
                                                  "$TEMP",     "$TEMP/**",     "$TEMP",     "$TEMP/**"};
    // Order and repeats count in this comparison: the $TEMP pair must appear twice, so sorting or
    // removing duplicates while loading would fail here.
    EXPECT_EQ(fs, expected_fs);
    const auto fs_deny = zorvs::shell::scope_values(grant.global_scope("fs").deny, "path");
    EXPECT_EQ(fs_deny, (std::vector<std::string>{"$APPDATA", "$APPDATA/**", "$APPCACHE", "$APPCACHE/**", "$DATA/zorvs",
                                                 "$DATA/zorvs/**", "$DATA/Zorvs", "$DATA/Zorvs/**",
                                                 "$RUNTIME/zorvs_avatars", "$RUNTIME/zorvs_avatars/**"}));
    const auto opener = zorvs::shell::scope_values(grant.global_scope("opener").allow, "url");
    EXPECT_EQ(opener, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(Grant, DenyWinsAndMistakesAreRefused) {
    // The first permission grants title and close, the second denies close, and one capability
    // gives both to every window label.
    const auto document = nlohmann::json::parse(R"({
      "permissions": {
        "w:all": {"plugin": "window", "commands": ["title", "close"]},
        "w:no-close": {"plugin": "window", "deny": ["close"]}
      },
      "capabilities": [{"windows": ["*"], "permissions": ["w:all", "w:no-close"]}]
    })");
    auto grant = Grant::from_json(document);
    ASSERT_TRUE(grant.ok()) << grant.error();
    // The label is arbitrary because the capability's window pattern is "*".
    EXPECT_TRUE(grant.value().allows("plugin:window|title", "anything"));
    // close is both granted and denied here, and the deny has to win.
    EXPECT_FALSE(grant.value().allows("plugin:window|close", "anything"));

    auto typo = Grant::from_json(nlohmann::json::parse(R"({
      "permissions": {}, "capabilities": [{"windows": ["main"], "permissions": ["fs:alow-read"]}]})"));
    // An unknown permission name fails the whole document. Skipping it would leave a window
    // quietly without a right it was meant to have.
    ASSERT_FALSE(typo.ok());
    // The message must name the misspelt permission so that it can be found in the document.
    EXPECT_NE(typo.error().find("fs:alow-read"), std::string::npos);
}

TEST(Grant, RefusalText) {
    EXPECT_EQ(zorvs::shell::not_allowed_by_acl("plugin:window|close"),
              "Command plugin:window|close not allowed by ACL");
}

TEST(Glob, WholeLabelsOnly) {
    // A pattern has to cover the whole text, so "main" rejects both "main2" and "mai". "*" also
    // matches nothing at all, "?" stands for one character, and "viz*" fails because the label's
    // third letter is s. Unlike the path patterns, "*" here runs across slashes, as the https row
    // needs.
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {{"main", "main", true},           {"main", "main2", false},
                 {"main", "mai", false},           {"*", "", true},
                 {"viz*", "visualizer", false},    {"vis*", "visualizer", true},
                 {"m?in", "main", true},           {"https://*", "https://a.b/c?d", true},
                 {"https://*", "http://a", false}, {"*er", "visualizer", true}};
    for (const auto& c : cases)
        EXPECT_EQ(zorvs::shell::glob_match(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
