#include "manifest.hpp"
#include "shell/acl.hpp"
#include "shell/scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using zorvs::shell::BaseDirectories;
using zorvs::shell::FinalLink;
using zorvs::shell::LeadingDot;
using zorvs::shell::PathScope;

// Reads a built-in document from its bytes and explicit size, so no terminating NUL is needed.
// Malformed JSON throws and fails the calling test.
nlohmann::json compiled(const unsigned char* data, std::size_t size) {
    return nlohmann::json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
}

// A home directory of our own, with the awkward cases laid out in it.
class ScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorvs-scope-XXXXXX";
        // Canonical from the start: check answers with resolved paths, and the expected strings
        // built from root would not match if /tmp were a link.
        root = fs::canonical(mkdtemp(pattern)).string();
        home = root + "/home";
        for (const char* d :
             {"/home/Documents", "/home/.hidden", "/home/.ssh", "/home/.local/share/app.test/cache",
              "/home/.local/share/zorvs/avatars", "/home/.local/share/zorvs/.cache", "/tmp", "/shared/.private"})
            fs::create_directories(root + d);
        for (const char* f : {"/home/Documents/a.txt", "/home/Documents/.secret", "/home/.hidden/a", "/home/.ssh/id",
                              "/home/.local/share/zorvs/avatars/z.png", "/home/.local/share/zorvs/.cache/c",
                              "/home/.local/share/app.test/cache/x", "/shared/open.txt", "/shared/.private/key"})
            std::ofstream(root + f) << "x";
        // Visible name inside Documents, target outside everything the grant names.
        fs::create_symlink("/etc/hostname", home + "/Documents/out-link");
        fs::create_symlink(home + "/Documents/a.txt", home + "/Documents/in-link");
        // The name in Documents is harmless, but the target is a hidden directory. A check of the
        // requested text alone would let this through.
        fs::create_symlink(home + "/.hidden", home + "/Documents/hidden-dir-link");
        // The relative target is the link's own name, so following it never ends and the system
        // gives up with an error.
        fs::create_symlink("loop", home + "/Documents/loop");

        // Nothing is set for $DOWNLOAD, $PICTURE or $APPCACHE, so patterns that start with these
        // drop out of the scopes unless a test fills them in.
        directories.home = home;
        directories.document = home + "/Documents";
        directories.temp = root + "/tmp";
        // This directory is not created here; tests that need it make it themselves.
        directories.runtime = root + "/run";
        directories.data = home + "/.local/share";
        directories.app_data = home + "/.local/share/app.test";
        directories.resource = root + "/resources";
    }
    // Links are removed as links, so the targets outside the tree are not touched.
    void TearDown() override { fs::remove_all(root); }

    // Builds the page's file scope from the "fs" lists of the built-in grant. The fixture's
    // directories are read at the time of the call, so a test that changes them must do so first.
    // Each call makes a separate scope, and paths added to one do not show up in another.
    std::shared_ptr<PathScope> file_scope() const {
        auto grant = zorvs::shell::Grant::from_json(
            compiled(zorvs::manifest::kCapabilitiesDocument, zorvs::manifest::kCapabilitiesDocumentSize));
        const auto scope = grant.value().global_scope("fs");
        return PathScope::create(zorvs::shell::scope_values(scope.allow, "path"),
                                 zorvs::shell::scope_values(scope.deny, "path"), directories,
                                 LeadingDot::MatchedLiterally);
    }

    // Builds the scope of files shown in the page from the configuration document. The base
    // directories are a parameter so that a test can try another layout without touching the
    // fixture.
    std::shared_ptr<PathScope> asset_scope(const BaseDirectories& d) const {
        const auto config = compiled(zorvs::manifest::kConfigDocument, zorvs::manifest::kConfigDocumentSize);
        // A reference into config, which therefore has to stay alive until the scope is built. A
        // missing key makes at() throw.
        const auto& scope = config.at("app").at("security").at("assetProtocol").at("scope");
        // The dot rule is passed by hand below, not read from the document. This line ties the two
        // together: if the setting changed, the tests would otherwise go on checking the old rule.
        EXPECT_TRUE(scope.at("requireLiteralLeadingDot").get<bool>());
        return PathScope::create(scope.at("allow").get<std::vector<std::string>>(),
                                 scope.at("deny").get<std::vector<std::string>>(), d, LeadingDot::MatchedLiterally);
    }

    std::string root, home;
    BaseDirectories directories;
};

struct Case {
    // A row uses either admitted or refused_as, never both: refused_as is read only when admitted
    // is empty.
    std::string requested;
    std::optional<std::string> admitted;  // the canonical path, or nothing when refused
    std::string refused_as;               // the path the refusal names
};

// Runs each row through check and compares the returned path or the full error text. A fatal
// failure leaves only this function: later rows are skipped, but the calling test goes on.
void expect_cases(const PathScope& scope, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto result = scope.check(c.requested);
        if (c.admitted) {
            ASSERT_TRUE(result.ok()) << c.requested << ": " << result.error();
            EXPECT_EQ(result.value(), *c.admitted) << c.requested;
        } else {
            ASSERT_FALSE(result.ok()) << c.requested << " was admitted";
            // The error names the path after resolution, not the one asked for. This shows that
            // the decision was made on the real target.
            EXPECT_EQ(result.error(), "forbidden path: " + c.refused_as) << c.requested;
        }
    }
}

TEST_F(ScopeTest, FileScopeOfTheGrant) {
    auto scope = file_scope();
    const std::string docs = home + "/Documents";
    expect_cases(*scope,
                 {
                     {docs + "/a.txt", docs + "/a.txt", ""},
                     {home, home, ""},  // the bare variable: the directory itself
                     {docs + "/not-yet-written.txt", docs + "/not-yet-written.txt", ""},
                     {docs + "/in-link", docs + "/a.txt", ""},  // a link that stays inside
                     {docs + "/./sub/../a.txt", docs + "/a.txt", ""},
                     {home + "/.hidden/a", std::nullopt, home + "/.hidden/a"},
                     {home + "/.hidden", std::nullopt, home + "/.hidden"},
                     {docs + "/.secret", std::nullopt, docs + "/.secret"},
                     {docs + "/../.hidden/a", std::nullopt, home + "/.hidden/a"},
                     {docs + "/hidden-dir-link/a", std::nullopt, home + "/.hidden/a"},
                     {"/etc/hostname", std::nullopt, "/etc/hostname"},
                     {docs + "/out-link", std::nullopt,
                      "/etc/hostname"},  // a link that leaves the scope grants nothing
                     // a missing directory and ".." before such a link must not hide it
                     {docs + "/missing/../hidden-dir-link/a", std::nullopt, home + "/.hidden/a"},
                     // nor a link loop, which no resolution gets past
                     {docs + "/loop/./x/../../out-link", std::nullopt, "/etc/hostname"},
                     {home + "/.local/share/app.test/cache/x", std::nullopt, home + "/.local/share/app.test/cache/x"},
                     {root + "/tmp/scratch.txt", root + "/tmp/scratch.txt", ""},
                     {"", std::nullopt, ""},
                 });
}

// The page has no business with the app's own folders (the accounts'
// databases, recordings, avatars, the web view's storage): wherever the base
// directories lie, even where a grant's wildcards reach them (a data home not
// under a hidden folder, or under the temporary folder, which the page may
// write), reads and writes there are refused, while their neighbours stay open.
TEST_F(ScopeTest, FileScopeRefusesTheAppsOwnFoldersInEveryLayout) {
    // One placement of the data and cache homes, with a file beside them that has to stay
    // reachable.
    struct Layout {
        const char* what;
        std::string data, cache;  // the data and cache homes
        std::string neighbour;    // a file the grant admits beside them
    };
    const std::vector<Layout> layouts = {
        {"homes in plain folders of the home", home + "/data", home + "/cache", home + "/data/notes.txt"},
        {"homes in the temporary folder", root + "/tmp/data", root + "/tmp/cache", root + "/tmp/data/notes.txt"},
    };
    for (const auto& layout : layouts) {
        // Adds the layout's name to failures reported from inside expect_cases, which does not
        // know it.
        SCOPED_TRACE(layout.what);
        BaseDirectories d = directories;
        d.data = layout.data;
        d.app_data = layout.data + "/app.test";
        d.app_cache = layout.cache + "/app.test";
        // file_scope reads the fixture's member, so the changed copy must be stored before the
        // scope is built. Every round sets the same three fields, so nothing of the previous
        // layout remains.
        directories = d;
        auto scope = file_scope();
        std::vector<Case> cases;
        // Refusals name the tidied path: "zorvs/../zorvs/users/u1/zorvs.db" is reported as
        // "zorvs/users/u1/zorvs.db". Tidying the text is enough for the expected value, as there
        // are no links on these paths.
        for (const std::string& path :
             {layout.data + "/zorvs", layout.data + "/zorvs/users/u1/zorvs.db",
              layout.data + "/zorvs/users/u1/audio/r.wav", layout.data + "/zorvs/zorvs_avatars/a.png",
              layout.data + "/zorvs/users/u1/.hidden/x", layout.data + "/Zorvs/updates/backend.tar.gz",
              layout.data + "/app.test/storage/local.db", layout.cache + "/app.test",
              layout.cache + "/app.test/WebKitCache/Version 16/x", root + "/run/zorvs_avatars/crop.png",
              layout.data + "/zorvs/../zorvs/users/u1/zorvs.db"})
            cases.push_back({path, std::nullopt, fs::path(path).lexically_normal().string()});
        // Guards against a scope that passes the rows above by refusing everything.
        cases.push_back({layout.neighbour, layout.neighbour, ""});
        expect_cases(*scope, cases);
    }
}

TEST_F(ScopeTest, LinkItselfForCommandsThatActOnLinks) {
    auto scope = file_scope();
    const std::string link = home + "/Documents/out-link";
    // Keep leaves the last component unresolved, so the link's own path is judged and returned.
    // The default mode refuses this same link because its target lies outside.
    auto kept = scope->check(link, FinalLink::Keep);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(kept.value(), link);
    // Only the last component is spared: a link in the middle of the path is still followed, here
    // into the hidden directory.
    EXPECT_FALSE(scope->check(home + "/Documents/hidden-dir-link/a", FinalLink::Keep).ok());
}

TEST_F(ScopeTest, PathsHandedOverByTheUserJoinForTheRun) {
    auto scope = file_scope();
    // Both paths are refused beforehand, so their admission further down can only come from the
    // grants.
    EXPECT_FALSE(scope->check("/etc/hostname").ok());
    EXPECT_FALSE(scope->check(root + "/shared/open.txt").ok());

    // The bundle shares the scope object through its pointer, so a path granted through scopes is
    // seen by scope as well.
    zorvs::shell::Scopes scopes{scope, asset_scope(directories), nullptr};
    scopes.grant_user_path("/etc/hostname");   // a file chosen in the open dialog
    scopes.grant_user_path(root + "/shared");  // a dropped directory
    EXPECT_TRUE(scope->check("/etc/hostname").ok());
    // One grant has to reach both scopes, the one for file commands and the one for files shown in
    // the page.
    EXPECT_TRUE(scopes.asset->check("/etc/hostname").ok());
    EXPECT_TRUE(scope->check(root + "/shared/open.txt").ok());
    EXPECT_TRUE(scope->check(root + "/shared").ok());
    // Granting one file in /etc opens neither its directory nor its neighbours.
    EXPECT_FALSE(scope->check("/etc/passwd").ok());
    // Hidden names below a handed-over directory stay outside, as under a wildcard.
    EXPECT_FALSE(scope->check(root + "/shared/.private/key").ok());
    // A plain prefix comparison would admit this name, since it starts with "/shared"; the match
    // has to end at a component boundary.
    EXPECT_FALSE(scope->check(root + "/sharedother").ok());
}

TEST_F(ScopeTest, AssetScopeDenyWinsAndDotsAreLiteral) {
    BaseDirectories d = directories;
    // With this value "$RUNTIME/zorvs_avatars" expands to a folder inside .ssh, so the same
    // picture falls under an allow pattern and a deny pattern at once.
    d.runtime = home + "/.ssh";  // a runtime directory inside a denied one: deny must still win
    fs::create_directories(home + "/.ssh/zorvs_avatars");
    std::ofstream(home + "/.ssh/zorvs_avatars/crop.png") << "x";
    auto scope = asset_scope(d);
    const std::string data = home + "/.local/share";
    // The app.test file is admitted although it lies below ".local": that dot is written out by
    // the expanded variable, not matched by a wildcard. The ".cache" folder under zorvs is met by
    // a wildcard, if at all, and stays out.
    expect_cases(*scope,
                 {
                     {data + "/zorvs/avatars/z.png", std::nullopt,
                      data + "/zorvs/avatars/z.png"},                               // not where the backend writes
                     {data + "/app.test/cache/x", data + "/app.test/cache/x", ""},  // the pattern spells ".local" out
                     {data + "/zorvs/.cache/c", std::nullopt, data + "/zorvs/.cache/c"},
                     {home + "/.ssh/id", std::nullopt, home + "/.ssh/id"},
                     {home + "/.ssh/zorvs_avatars/crop.png", std::nullopt, home + "/.ssh/zorvs_avatars/crop.png"},
                     {home + "/Documents/a.txt", std::nullopt, home + "/Documents/a.txt"},
                 });
    // And the ordinary place for cropped avatars is served.
    auto ordinary = asset_scope(directories);
    // Only the directory is created, not crop.png, so admission does not depend on the file being
    // there. The scope was also built before the directory existed, which shows that paths are
    // resolved at each check.
    fs::create_directories(root + "/run/zorvs_avatars");
    EXPECT_TRUE(ordinary->check(root + "/run/zorvs_avatars/crop.png").ok());
    // Without a private runtime directory they lie in the data home, hidden components spelt out.
    fs::create_directories(data + "/zorvs/zorvs_avatars");
    // Avatars in the data home are admitted from this folder, while zorvs/avatars beside it is
    // refused above.
    EXPECT_TRUE(ordinary->check(data + "/zorvs/zorvs_avatars/crop.png").ok());
    fs::create_directories(root + "/tmp/zorvs_avatars");
    EXPECT_FALSE(ordinary->check(root + "/tmp/zorvs_avatars/crop.png").ok());  // the folder every user shares
}

// The backend's data directory as it lays it out: one directory per user with
// the database beside it, one per Zorv below with its avatar.
TEST_F(ScopeTest, AssetScopeAdmitsTheBackendsFilesButNoDatabaseOrKey) {
    // The three paths nest: the store holds one folder per user, and the user's folder holds one
    // per Zorv.
    const std::string store = home + "/.local/share/zorvs";
    const std::string user = store + "/users/3f9a";
    const std::string zorv = user + "/zorvs/c41d";
    const std::string app = home + "/.local/share/app.test";
    for (const std::string& d : {zorv + "/.partial", app + "/storage", root + "/run/zorvs_avatars/.cache"})
        fs::create_directories(d);
    for (const std::string& f :
         {user + "/zorvs.db", user + "/zorvs.db-wal", user + "/zorvs.db-shm", user + "/user_id", store + "/tokens.db",
          zorv + "/avatar.png", zorv + "/avatar.webp", zorv + "/copy.db", zorv + "/.partial/avatar.png",
          app + "/storage/local.sqlite3", app + "/picture.png", app + "/signing.key",
          root + "/run/zorvs_avatars/crop.png", root + "/run/zorvs_avatars/.cache/crop.png"})
        std::ofstream(f) << "x";
    // Every refused file exists on disk, so the refusals below cannot be put down to missing
    // files.
    auto scope = asset_scope(directories);
    // Being in an admitted folder is not enough: avatar.png passes while copy.db beside it does
    // not. The row with ".." climbs two levels, from users/3f9a/zorvs/c41d to users/3f9a, and so
    // names the user's database.
    expect_cases(*scope, {
                             {zorv + "/avatar.png", zorv + "/avatar.png", ""},
                             {zorv + "/avatar.webp", zorv + "/avatar.webp", ""},
                             {app + "/picture.png", app + "/picture.png", ""},
                             {root + "/run/zorvs_avatars/crop.png", root + "/run/zorvs_avatars/crop.png", ""},
                             {user + "/zorvs.db", std::nullopt, user + "/zorvs.db"},
                             {user + "/zorvs.db-wal", std::nullopt, user + "/zorvs.db-wal"},
                             {user + "/zorvs.db-shm", std::nullopt, user + "/zorvs.db-shm"},
                             {user + "/user_id", std::nullopt, user + "/user_id"},
                             {store + "/tokens.db", std::nullopt, store + "/tokens.db"},
                             {zorv + "/copy.db", std::nullopt, zorv + "/copy.db"},
                             {zorv + "/../../zorvs.db", std::nullopt, user + "/zorvs.db"},
                             {zorv + "/.partial/avatar.png", std::nullopt, zorv + "/.partial/avatar.png"},
                             {app + "/storage/local.sqlite3", std::nullopt, app + "/storage/local.sqlite3"},
                             {app + "/signing.key", std::nullopt, app + "/signing.key"},
                             {root + "/run/zorvs_avatars/.cache/crop.png", std::nullopt,
                              root + "/run/zorvs_avatars/.cache/crop.png"},
                         });
    // Not even a database the user hands over (a drop, a dialog) is served.
    scope->allow_user_path(user, true);
    // The flag tells a directory, handed over with its contents, from a single file such as this
    // one.
    scope->allow_user_path(store + "/tokens.db", false);
    // The table above refuses this file, so its admission proves that the grant took effect. The
    // two refusals that follow then show the deny patterns outranking a path the user handed over.
    EXPECT_TRUE(scope->check(user + "/user_id").ok());
    EXPECT_FALSE(scope->check(user + "/zorvs.db").ok());
    EXPECT_FALSE(scope->check(store + "/tokens.db").ok());
}

TEST(PathGlob, Components) {
    // "*" stays within one component while "**" spans several, and neither matches a leading dot
    // unless the pattern writes it or the mode lets wildcards do so. A backslash makes a bracket
    // literal, so the pattern for "[x]" rejects plain "x". A pattern without a leading slash does
    // not match an absolute path.
    struct Case {
        const char* pattern;
        const char* path;
        LeadingDot dots;
        bool matches;
    } cases[] = {
        {"/h/**", "/h/a/b/c", LeadingDot::MatchedLiterally, true},
        {"/h/**", "/h/a/.b/c", LeadingDot::MatchedLiterally, false},
        {"/h/**", "/h/a/.b/c", LeadingDot::MatchedByWildcards, true},
        {"/h/*.png", "/h/a.png", LeadingDot::MatchedLiterally, true},
        {"/h/*.png", "/h/.a.png", LeadingDot::MatchedLiterally, false},
        {"/h/*.png", "/h/sub/a.png", LeadingDot::MatchedLiterally, false},
        {"/h/.ssh/**", "/h/.ssh/id", LeadingDot::MatchedLiterally, true},
        {"/h", "/h", LeadingDot::MatchedLiterally, true},
        {"/h", "/h/a", LeadingDot::MatchedLiterally, false},
        {"/h/\\[x\\]/**", "/h/[x]/a", LeadingDot::MatchedLiterally, true},
        {"/h/\\[x\\]/**", "/h/x/a", LeadingDot::MatchedLiterally, false},
        {"relative/**", "/relative/a", LeadingDot::MatchedLiterally, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zorvs::shell::path_glob_match(c.pattern, c.path, c.dots), c.matches) << c.pattern << " " << c.path;
}

TEST(BaseDirectoriesTest, VariablesResolveEscapedOrDropThePattern) {
    BaseDirectories d;
    // Brackets are legal in a directory name but form a character class in a pattern.
    d.home = "/home/we[ird]";
    EXPECT_EQ(d.resolve("$HOME/**"), std::optional<std::string>("/home/we\\[ird\\]/**"));
    EXPECT_EQ(d.resolve("$DOCUMENT/**"), std::nullopt);
    // An unknown variable is treated in the same way.
    EXPECT_EQ(d.resolve("$NOSUCH/**"), std::nullopt);
    // Follows the escaped pattern through to a match, so that the escaping and the matcher are
    // known to agree.
    EXPECT_TRUE(PathScope::create({"$HOME/**"}, {}, d, LeadingDot::MatchedLiterally)->admits("/home/we[ird]/a"));
}

TEST(UrlScopeTest, OpenerPatterns) {
    // These are the patterns that the built-in grant gives the opener.
    zorvs::shell::UrlScope scope({"mailto:*", "tel:*", "http://*", "https://*"});
    // "*" has to run across slashes, the question mark and the ampersand, or ordinary web
    // addresses would be refused.
    EXPECT_TRUE(scope.admits("https://example.org/a?b=c&d"));
    EXPECT_TRUE(scope.admits("http://x"));
    EXPECT_TRUE(scope.admits("mailto:me@example.org"));
    EXPECT_TRUE(scope.admits("tel:+123"));
    // Schemes that are not listed are refused; there is no deny list here, only the absence of a
    // matching pattern.
    EXPECT_FALSE(scope.admits("file:///etc/passwd"));
    EXPECT_FALSE(scope.admits("ftp://example.org"));
    EXPECT_FALSE(scope.admits("javascript:alert(1)"));
    // Matching is case-sensitive, so a scheme in capitals is refused although URL schemes are by
    // definition case-insensitive.
    EXPECT_FALSE(scope.admits("HTTPS://example.org"));
}

}  // namespace
