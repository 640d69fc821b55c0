// The shared peer directory: where the setting puts it, and an inbox made
// before the directory held signing keys keeps working and gains them.
#include "relationships/peer_inbox.hpp"
#include "storage/database.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>

namespace zorvs::p2p::test {
namespace {

namespace fs = std::filesystem;
using namespace zorvs::backend;

class PeerDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        char pattern[] = "/tmp/zorvs-peer-directory-XXXXXX";
        root_ = fs::path(::mkdtemp(pattern));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        ::unsetenv("ZORVS_BACKEND_PEER_DIRECTORY");
    }
    fs::path root_;
};

TEST_F(PeerDirectory, TheSettingNamesOneDirectoryForTwoDataDirectories) {
    ::setenv("ZORVS_BACKEND_PEER_DIRECTORY", (root_ / "shared").c_str(), 1);
    Settings first = Settings::from_environment();
    first.data_root = root_ / "a";
    Settings second = first;
    second.data_root = root_ / "b";
    ASSERT_TRUE(relationships::publish_zorv(*relationships::open_peer_inbox(first).value(),
                                            {"c1", "ann", "zorv_1", "Ada", std::string(64, 'a')}));
    const auto found = relationships::find_local_zorv(*relationships::open_peer_inbox(second).value(), "c1");
    ASSERT_TRUE(found && found.value());
    EXPECT_EQ(found.value()->public_key, std::string(64, 'a'));
    EXPECT_TRUE(fs::exists(root_ / "shared" / "inbox.sqlite"));
    EXPECT_FALSE(fs::exists(root_ / "a" / "peers"));

    // A relative path is no setting: the default beside the data stays.
    ::setenv("ZORVS_BACKEND_PEER_DIRECTORY", "shared", 1);
    EXPECT_TRUE(Settings::from_environment().peer_directory.empty());
}

TEST_F(PeerDirectory, AnInboxFromBeforeKeysGainsTheColumnAndKeepsItsEntries) {
    Settings settings;
    settings.data_root = root_ / "data";
    fs::create_directories(settings.data_root / "peers");
    {
        auto old = Database::open(settings.data_root / "peers" / "inbox.sqlite", true);
        ASSERT_TRUE(old);
        ASSERT_TRUE(old.value()->execute(
            "CREATE TABLE directory (commitment TEXT PRIMARY KEY, user_id TEXT NOT NULL, zorv_id TEXT NOT NULL,"
            " name TEXT NOT NULL, updated_unix INTEGER NOT NULL)"));
        ASSERT_TRUE(old.value()->execute("INSERT INTO directory VALUES ('c1', 'ann', 'zorv_1', 'Ada', 1)"));
    }
    auto inbox = relationships::open_peer_inbox(settings);
    ASSERT_TRUE(inbox) << inbox.error();
    auto listed = relationships::find_local_zorv(*inbox.value(), "c1");
    ASSERT_TRUE(listed && listed.value());
    EXPECT_EQ(listed.value()->public_key, "");

    // Publishing again brings the key; publishing without one keeps it; only
    // the Zorv that made the entry rewrites it.
    const std::string key(64, 'b');
    ASSERT_TRUE(relationships::publish_zorv(*inbox.value(), {"c1", "ann", "zorv_1", "Ada", key}));
    ASSERT_TRUE(relationships::publish_zorv(*inbox.value(), {"c1", "ann", "zorv_1", "Ada", ""}));
    ASSERT_TRUE(relationships::publish_zorv(*inbox.value(), {"c1", "eve", "zorv_9", "Ada", std::string(64, 'e')}));
    EXPECT_EQ(relationships::find_local_zorv(*inbox.value(), "c1").value()->public_key, key);
    // Opening it again (another process, say) finds the column in place.
    EXPECT_TRUE(relationships::open_peer_inbox(settings));
}

}  // namespace
}  // namespace zorvs::p2p::test
