// Whole-account backups through the real bridge and the real stand-in: to a
// file and to a fake Pinata, restored into a fresh data directory at sign-in,
// and refused, changing nothing, with the wrong password or signature.
#include "agents/support.hpp"
#include "backups/chat_history.hpp"
#include "backups/fake_pinata.hpp"
#include "agents/avatar.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "memory/chain_store.hpp"
#include "storage/database.hpp"
#include "storage/files.hpp"
#include "storage/session.hpp"

namespace zorvs::backups::test {
namespace {

namespace fs = std::filesystem;
using agents::test::AgentTest;
using agents::test::read_bytes;
using agents::test::Reply;
using nlohmann::json;
using ::testing::HasSubstr;

// The master password given on the device that restores. It differs from the one the backup was
// made with, so a test can tell which of the two opens the restored account.
constexpr const char* kNewPassword = "new-device-pass-9";
// The fake service is built with this token, and the same text is stored as alice's key and
// searched for in the backup file.
constexpr const char* kPinataToken = "eyJhbGciOiJIUzI1NiJ9.fake-pinata-token";

// Helpers for the path most tests follow: fill an account, back it up, move to an empty data
// directory and restore there. Commands go through the bridge as the app would send them, while
// some checks read the account's state directly from disk.
class BackupTest : public AgentTest {
protected:
    // The variables belong to the whole test process and outlast the fixture. Left set, they would
    // point a later test at a fake service that has already gone.
    void TearDown() override {
        AgentTest::TearDown();
        ::unsetenv("ZORVS_BACKEND_PINATA_API");
        ::unsetenv("ZORVS_BACKEND_IPFS_GATEWAY");
    }

    // alice with two Zorvs; Ada has talked and anchored, so her chain has signed blocks.
    void start_with_two_zorvs() {
        // Provides the first Zorv and its zorv_id_. Everything after it adds to that account.
        start_with_zorv();
        json second = zorv_arguments("alice", kPassword);
        second["name"] = "Bea";
        second["genesisPrompt"] = "A cheerful gardener.";
        // The limiter is cleared before the calls that follow as well, since the set-up sends
        // commands faster than a user would and one could otherwise be refused for its rate.
        bridge::reset_rate_limiter_for_testing();
        Reply created = call("create_zorv", second);
        ASSERT_TRUE(created.ok) << created.error;
        second_id_ = created.value.at("zorv_id").get<std::string>();
        // A fatal failure inside a helper ends just that helper. The wrapper stops this function
        // too, so it does not go on to anchor a session that was not written.
        ASSERT_NO_FATAL_FAILURE(write_moss_exchanges(backend_settings(), "alice", kPassword, zorv_id_));
        bridge::reset_rate_limiter_for_testing();
        Reply anchored = call("anchor_session", {{"userId", "alice"}, {"zorvId", zorv_id_}, {"password", kPassword}});
        ASSERT_TRUE(anchored.ok) << anchored.error;
        bridge::reset_rate_limiter_for_testing();
        // The IPFS commands take their token from this stored key, and the file backup test checks
        // that the key travels with the account.
        Reply saved =
            call("save_api_key",
                 {{"userId", "alice"}, {"provider", "pinata_jwt"}, {"apiKey", kPinataToken}, {"password", kPassword}});
        ASSERT_TRUE(saved.ok) << saved.error;
    }

    // A failed call is recorded but does not end the test, so the caller still gets a value to
    // compare.
    json blocks_of(const std::string& user, const std::string& password, const std::string& zorv_id) {
        Reply reply = call("get_zorv_blocks", {{"userId", user}, {"zorvId", zorv_id}, {"password", password}});
        EXPECT_TRUE(reply.ok) << reply.error;
        return json(reply.value);
    }

    // Needs at least one positive flag and no negative one in the preview. Asking merely that no
    // failure is reported would let a preview without the flag pass as verified.
    bool chain_verifies(const std::string& user, const std::string& password, const std::string& zorv_id) {
        Reply preview = call("get_context_preview", {{"userId", user}, {"zorvId", zorv_id}, {"password", password}});
        EXPECT_TRUE(preview.ok) << preview.error;
        const std::string text = preview.ok ? preview.text : "";
        return text.find("\"integrity_verified\":true") != std::string::npos &&
               text.find("\"integrity_verified\":false") == std::string::npos;
    }

    // A null signature leaves the argument out altogether, while an empty string is passed on as
    // given. The tests rely on that difference.
    Reply backup_to_file(const fs::path& file, const json& wallet_sig = nullptr) {
        json args = {{"userId", "alice"},
                     {"exportPath", file.string()},
                     {"exportPassword", kPassword},
                     {"masterPassword", kPassword}};
        if (!wallet_sig.is_null()) args["walletSig"] = wallet_sig;
        return call("export_account_backup", args);
    }

    // "_restore" stands in for a user id because the device has no account yet: the real one comes
    // out of the backup and is reported as user_id. The import password opens the file, and the
    // master password is the one the restored account gets.
    Reply restore_file(const fs::path& file, const std::string& old_password, const json& wallet_sig = nullptr) {
        json args = {{"userId", "_restore"},
                     {"importPath", file.string()},
                     {"importPassword", old_password},
                     {"masterPassword", kNewPassword}};
        if (!wallet_sig.is_null()) args["walletSig"] = wallet_sig;
        return call("import_account_backup", args);
    }

    // A data directory of its own and a backend started on it.
    void move_to_device(const std::string& name) {
        // The order matters. The old backend is stopped before the data directory changes, and the
        // new one is started afterwards so that it picks up the new value. The variable is set in
        // this process, which lets account_exists look at the same directory.
        bridge::stop_sidecar();
        ::setenv("XDG_DATA_HOME", (root() / name).c_str(), 1);
        start_backend();
    }

    // States other than present count as no account.
    bool account_exists(const std::string& user) {
        // On the device the backend now runs on, not the first one.
        return backend::probe_account(backend::Settings::from_environment(), user) == backend::AccountState::present;
    }

    // Called before the backend is started in the tests here, because a process that is already
    // running does not see later changes to this environment.
    void use_pinata(const FakePinata& pinata) {
        ::setenv("ZORVS_BACKEND_PINATA_API", pinata.api_url().c_str(), 1);
        ::setenv("ZORVS_BACKEND_IPFS_GATEWAY", pinata.gateway_url().c_str(), 1);
    }

    // Bea's id, empty until start_with_two_zorvs has run.
    std::string second_id_;
};

TEST_F(BackupTest, AFileBackupRestoresAtSignInIntoAFreshDeviceWithEveryZorvAndItsChain) {
    start_with_two_zorvs();
    // Taken before the backup so that the restored chain can be compared with it block by block.
    const json ada_blocks = blocks_of("alice", kPassword, zorv_id_);
    // More than the genesis block is needed, or the comparison after the restore would say nothing
    // about anchored blocks.
    ASSERT_GE(ada_blocks.size(), 2u);
    const fs::path file = root() / "alice.zorv-backup";
    Reply made = backup_to_file(file);
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(made.text, R"({"success":true,"file_path":")" + file.string() + R"(","zorv_count":2,"error":null})");
    const std::string bytes = read_bytes(file);
    // The Zorv's id is in the list too, so the file must not reveal even which Zorvs it holds.
    for (const std::string& clear :
         {std::string("careful analyst"), std::string(kPinataToken), zorv_id_, std::string("Moss keeps")}) {
        EXPECT_EQ(bytes.find(clear), std::string::npos) << clear;
    }

    move_to_device("fresh-device");
    Reply restored = restore_file(file, kPassword);
    ASSERT_TRUE(restored.ok) << restored.error;
    // The user id comes from the backup, not from the "_restore" that was sent.
    EXPECT_EQ(restored.text, R"({"success":true,"imported_count":2,"skipped_count":0,"user_id":"alice","error":null})");

    // The account is alice's, under the new master password, with her Zorvs, chains and keys.
    Reply roster = call("list_zorvs", {{"userId", "alice"}, {"password", kNewPassword}});
    ASSERT_TRUE(roster.ok) << roster.error;
    ASSERT_EQ(roster.value.size(), 2u);
    // Equality covers the content of the blocks, and the check after it covers whether the chain
    // still verifies under the new password. Copying the blocks alone would not prove the second.
    EXPECT_EQ(blocks_of("alice", kNewPassword, zorv_id_), ada_blocks);
    EXPECT_TRUE(chain_verifies("alice", kNewPassword, zorv_id_));
    EXPECT_TRUE(chain_verifies("alice", kNewPassword, second_id_));
    Reply keys = call("get_configured_api_keys", {{"userId", "alice"}, {"password", kNewPassword}});
    ASSERT_TRUE(keys.ok) << keys.error;
    EXPECT_THAT(keys.text, HasSubstr("pinata_jwt"));
    // The password the backup was made with must not open the restored account.
    EXPECT_FALSE(call("list_zorvs", {{"userId", "alice"}, {"password", kPassword}}).ok);

    // Sent again (its first answer lost), it adds nothing.
    Reply resent = restore_file(file, kPassword);
    ASSERT_TRUE(resent.ok) << resent.error;
    // Both Zorvs are already there, so they count as skipped: 0 imported and 2 skipped, where the
    // first restore gave 2 and 0.
    EXPECT_EQ(resent.text, R"({"success":true,"imported_count":0,"skipped_count":2,"user_id":"alice","error":null})");
}

TEST_F(BackupTest, AWrongPasswordOrSignatureIsRefusedAndChangesNothing) {
    start_with_two_zorvs();
    const fs::path plain = root() / "plain.zorv-backup";
    const fs::path signed_file = root() / "signed.zorv-backup";
    ASSERT_TRUE(backup_to_file(plain).ok);
    ASSERT_TRUE(backup_to_file(signed_file, "wallet-signature-A").ok);
    // The first nine bytes tell the two kinds of file apart, which is how a restore can say that a
    // signature is needed before anything has been decrypted.
    EXPECT_NE(read_bytes(signed_file).substr(0, 9), read_bytes(plain).substr(0, 9));

    move_to_device("second-device");
    struct Case {
        const char* what;
        fs::path file;
        std::string password;
        json wallet_sig;
        const char* refusal;
    };
    // A missing signature and an empty one get the same refusal. In the last case the signature is
    // right and the password wrong, yet the message is still about the signature: for a signed
    // file both go into opening it.
    const Case refused[] = {
        {"wrong password", plain, "not-the-password", nullptr, "import password is wrong"},
        {"signed, no signature", signed_file, kPassword, nullptr, "made with a wallet signature"},
        {"signed, empty signature", signed_file, kPassword, "", "made with a wallet signature"},
        {"signed, other wallet", signed_file, kPassword, "wallet-signature-B", "wallet signature is wrong"},
        {"signed, wrong password", signed_file, "nope", "wallet-signature-A", "wallet signature is wrong"},
    };
    for (const Case& c : refused) {
        Reply reply = restore_file(c.file, c.password, c.wallet_sig);
        ASSERT_FALSE(reply.ok) << c.what;
        EXPECT_THAT(reply.error, HasSubstr(c.refusal)) << c.what;
        // Checked after each refusal and not once at the end, so the failing case is named if one
        // leaves an account behind.
        EXPECT_FALSE(account_exists("alice")) << c.what;
    }

    // A backup made without a signature needs none, and ignores one given.
    Reply unsigned_restore = restore_file(plain, kPassword, "some-signature");
    ASSERT_TRUE(unsigned_restore.ok) << unsigned_restore.error;
    // Runs after all the refusals on the same device, so it also shows that they left nothing in
    // the way of a proper restore.
    EXPECT_EQ(unsigned_restore.value.at("imported_count"), 2);

    // An account of that name is never overwritten: its own master password is needed.
    Reply other_password = call("import_account_backup", {{"userId", "_restore"},
                                                          {"importPath", signed_file.string()},
                                                          {"importPassword", kPassword},
                                                          {"masterPassword", "a-third-password"},
                                                          {"walletSig", "wallet-signature-A"}});
    ASSERT_FALSE(other_password.ok);
    // The file's own password and signature are right here, so the refusal can come just from the
    // master password, which does not match that of the account already present.
    EXPECT_THAT(other_password.error, HasSubstr("already on this device"));
    Reply roster = call("list_zorvs", {{"userId", "alice"}, {"password", kNewPassword}});
    ASSERT_TRUE(roster.ok) << roster.error;
    EXPECT_EQ(roster.value.size(), 2u);
}

TEST_F(BackupTest, AnIpfsBackupIsListedAndRestoredByItsCid) {
    FakePinata pinata(kPinataToken);
    // Comes before the backend is started, which then finds the fake service's addresses in its
    // environment.
    use_pinata(pinata);
    start_with_two_zorvs();
    const json ada_blocks = blocks_of("alice", kPassword, zorv_id_);

    Reply made = call("export_account_backup_ipfs",
                      {{"userId", "alice"}, {"exportPassword", kPassword}, {"masterPassword", kPassword}});
    ASSERT_TRUE(made.ok) << made.error;
    ASSERT_EQ(made.value.at("success"), true) << made.text;
    EXPECT_EQ(made.value.at("zorv_count"), 2);
    const std::string root_cid = made.value.at("ipfs_cid");
    // Two Zorv files and the root, every upload with the stored token.
    ASSERT_EQ(pinata.pins().size(), 3u);
    // The root is pinned last. It has to name the Zorv files by their CIDs, and those are known
    // once the files have been uploaded.
    EXPECT_EQ(pinata.pins().back().cid, root_cid);
    for (const auto& pin : pinata.pins()) EXPECT_EQ(pin.bytes.find("careful analyst"), std::string::npos);
    // A backup of Bea alone, made after the whole account's. It is used below both to restore a
    // single Zorv and as genuine content served under the wrong CID.
    Reply one = call("sync_zorv_to_ipfs_backup", {{"userId", "alice"},
                                                  {"zorvId", second_id_},
                                                  {"exportPassword", kPassword},
                                                  {"masterPassword", kPassword}});
    ASSERT_TRUE(one.ok) << one.error;
    const std::string bea_cid = one.value.at("ipfs_cid");

    move_to_device("ipfs-device");
    // No account exists on this device, so the token is passed in the call instead of being read
    // from stored keys.
    Reply refused = call("list_account_backups_pinata", {{"userId", "_restore"}, {"pinataJwt", "wrong-token"}});
    ASSERT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, HasSubstr("refused the API key"));
    Reply listed = call("list_account_backups_pinata", {{"userId", "_restore"}, {"pinataJwt", kPinataToken}});
    ASSERT_TRUE(listed.ok) << listed.error;
    // Only account backups are listed, not the Zorv files.
    ASSERT_EQ(listed.value.at("backups").size(), 1u) << listed.text;
    // Bea's separate backup was pinned before this listing as well, and the single entry shows
    // that it is left out.
    EXPECT_EQ(listed.value.at("backups").at(0).at("cid"), root_cid);

    Reply restored = call("import_account_backup_ipfs", {{"userId", "_restore"},
                                                         {"ipfsCid", root_cid},
                                                         {"importPassword", kPassword},
                                                         {"masterPassword", kNewPassword}});
    ASSERT_TRUE(restored.ok) << restored.error;
    EXPECT_EQ(restored.text, R"({"success":true,"imported_count":2,"skipped_count":0,"user_id":"alice","error":null})");
    // The blocks are the same as after a restore from a file, so the way the backup travelled
    // makes no difference to the chain.
    EXPECT_EQ(blocks_of("alice", kNewPassword, zorv_id_), ada_blocks);
    EXPECT_TRUE(chain_verifies("alice", kNewPassword, zorv_id_));

    // One Zorv's own backup restores that Zorv alone.
    move_to_device("one-zorv-device");
    Reply bea = call("import_account_backup_ipfs", {{"userId", "_restore"},
                                                    {"ipfsCid", bea_cid},
                                                    {"importPassword", kPassword},
                                                    {"masterPassword", kNewPassword}});
    ASSERT_TRUE(bea.ok) << bea.error;
    // Bea's backup goes through the same command as a whole account's and yields a count of one.
    EXPECT_EQ(bea.value.at("imported_count"), 1);
    Reply roster = call("list_zorvs", {{"userId", "alice"}, {"password", kNewPassword}});
    ASSERT_TRUE(roster.ok) << roster.error;
    ASSERT_EQ(roster.value.size(), 1u);
    EXPECT_EQ(roster.value.at(0).at("name"), "Bea");

    // A gateway that serves something else is caught before anything changes.
    move_to_device("tampered-device");
    // The first pin is one of the Zorv files, as the root was pinned last. The root therefore
    // still arrives intact, and the damage has to be found in a file that it refers to.
    std::string bytes = pinata.pins().front().bytes;
    // Flips a single bit in the middle and keeps the length, so a check of the size alone would
    // miss it.
    bytes[bytes.size() / 2] ^= 0x20;
    pinata.tamper(pinata.pins().front().cid, bytes);
    Reply tampered = call("import_account_backup_ipfs", {{"userId", "_restore"},
                                                         {"ipfsCid", root_cid},
                                                         {"importPassword", kPassword},
                                                         {"masterPassword", kNewPassword}});
    ASSERT_FALSE(tampered.ok);
    EXPECT_THAT(tampered.error, HasSubstr("is not the content its CID names"));
    // The account must not exist even though the root itself was fine: the files have to be
    // checked before the import writes anything.
    EXPECT_FALSE(account_exists("alice"));
    // So is a genuine backup served for another one's CID (an older one, say),
    // which would otherwise open and restore.
    std::string bea_bytes;
    // Pins are searched by CID so that the test does not depend on where Bea's backup stands in
    // the list.
    for (const auto& pin : pinata.pins()) {
        if (pin.cid == bea_cid) bea_bytes = pin.bytes;
    }
    // These bytes are a proper backup that opens with the same password. Decryption would succeed,
    // so comparing the content with the CID is what has to stop it.
    pinata.tamper(root_cid, bea_bytes);
    Reply stale = call("import_account_backup_ipfs", {{"userId", "_restore"},
                                                      {"ipfsCid", root_cid},
                                                      {"importPassword", kPassword},
                                                      {"masterPassword", kNewPassword}});
    ASSERT_FALSE(stale.ok) << stale.text;
    EXPECT_THAT(stale.error, HasSubstr("is not the content its CID names"));
    EXPECT_FALSE(account_exists("alice"));
    // A CID that is not one never reaches a URL.
    const std::size_t calls = pinata.calls().size();
    Reply odd = call("import_account_backup_ipfs", {{"userId", "_restore"},
                                                    {"ipfsCid", "../../data/pinList"},
                                                    {"importPassword", kPassword},
                                                    {"masterPassword", kNewPassword}});
    ASSERT_FALSE(odd.ok);
    // The count is unchanged, so the text was refused before a request was made. Put into an
    // address, its "../" parts would lead to another path of the service.
    EXPECT_EQ(pinata.calls().size(), calls);
}

TEST_F(BackupTest, AnImportOfAnythingButARegularFileOfABackupsSizeIsRefusedAtOnce) {
    start_with_zorv();
    // Opening a FIFO for reading normally waits for a writer. A reader that opened it without care
    // would hang here and not fail.
    const fs::path fifo = root() / "backup.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: larger than any backup, yet it takes no room on the disk.
    const fs::path huge = root() / "huge.zorv-backup";
    { std::ofstream touch(huge); }
    // 3 GiB. The ull suffix makes the multiplication 64 bits wide, as the product does not fit in
    // an int.
    fs::resize_file(huge, 3ull * 1024 * 1024 * 1024);
    struct Case {
        const char* what;
        fs::path file;
        const char* refusal;
    };
    // The endless device reports no useful size, so it must be turned down for its type. The large
    // file is regular and must be turned down for its size.
    const Case refused[] = {
        {"a FIFO nobody writes to", fifo, "Not a regular file"},
        {"an endless device", "/dev/zero", "Not a regular file"},
        {"a file larger than a backup can be", huge, "File too large"},
    };
    for (const Case& c : refused) {
        // One set of arguments serves both commands, which is why it carries the password under
        // both names. The single Zorv import needs an existing user, while the account import runs
        // as "_restore".
        for (const char* command : {"import_account_backup", "import_zorv"}) {
            Reply reply = call(command, {{"userId", std::string(command) == "import_zorv" ? "alice" : "_restore"},
                                         {"importPath", c.file.string()},
                                         {"importPassword", kPassword},
                                         {"password", kPassword},
                                         {"masterPassword", kNewPassword}});
            ASSERT_FALSE(reply.ok) << c.what << " " << command;
            EXPECT_THAT(reply.error, HasSubstr(c.refusal)) << c.what << " " << command;
        }
    }
}

// A home or Documents folder that is a link (an atomic desktop's /home, a
// data disk) still takes exports and backups; only the file's own name is
// held to the rules: never a link, a device or a hidden name.
TEST_F(BackupTest, ExportsAndBackupsGoThroughALinkedFolderButNeverToALinkedOrHiddenName) {
    start_with_zorv();
    // The real folder. It is reached through the link "home" when writing and directly when
    // checking, so the checks do not depend on the link being followed.
    const fs::path disk = root() / "data-disk" / "Documents";
    fs::create_directories(disk);
    const fs::path home = root() / "home";
    fs::create_directory_symlink(root() / "data-disk", home);
    // Returns the reply unchecked because it is used for exports that should work and for ones
    // that should be refused.
    const auto export_zorv = [&](const fs::path& path) {
        return call("export_zorv", {{"zorvId", zorv_id_},
                                    {"exportPath", path.string()},
                                    {"exportPassword", kPassword},
                                    {"masterPassword", kPassword}});
    };

    for (const char* name : {"alice.zorv-backup", "again.zorv-backup"}) {
        Reply made = backup_to_file(home / "Documents" / name);
        ASSERT_TRUE(made.ok) << made.error;
        // symlink_status looks at the name itself and does not follow a link, so a link to a
        // regular file would not pass.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(disk / name))) << name;
    }
    // Over an earlier file of the same name: replaced, still a plain file.
    Reply replaced = backup_to_file(home / "Documents" / "alice.zorv-backup");
    ASSERT_TRUE(replaced.ok) << replaced.error;
    Reply exported = export_zorv(home / "Documents" / "ada.zorvexport");
    ASSERT_TRUE(exported.ok) << exported.error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(disk / "ada.zorvexport")));
    // A linked folder chosen as the target takes the file under its default name.
    Reply into_folder = export_zorv(home / "Documents");
    ASSERT_TRUE(into_folder.ok) << into_folder.error;
    // The path in the answer keeps the folder as it was given, through the link, and is not
    // resolved to the data disk.
    EXPECT_EQ(fs::path(into_folder.value.at("file_path").get<std::string>()).parent_path(), home / "Documents");
    // A name that begins with a dot would be a hidden working file left over from one of the four
    // writes.
    for (const auto& entry : fs::directory_iterator(disk))
        EXPECT_NE(entry.path().filename().string().rfind(".", 0), 0u) << "left behind: " << entry.path();

    const fs::path elsewhere = root() / "elsewhere.txt";
    { std::ofstream(elsewhere) << "keep me"; }
    // The link's target exists and has known content, so a write that went through the link would
    // show in it.
    fs::create_symlink(elsewhere, disk / "linked.zorv-backup");
    struct Case {
        const char* what;
        fs::path target;
        const char* refusal;
    };
    // The cases differ in the last name, the kind of target, the form of the path or the folder.
    // The first and third lie in a folder that has just accepted files, so it is the name that is
    // refused there.
    const Case refused[] = {
        {"a name that is a link", home / "Documents" / "linked.zorv-backup", "Refusing to write through a link"},
        {"a device", "/dev/null", "not a regular file"},
        {"a hidden name", home / "Documents" / ".profile", "hidden"},
        {"a relative path", "Documents/a.zorv-backup", "absolute"},
        {"a folder that is not there", home / "Missing" / "a.zorv-backup", "The folder does not exist"},
    };
    for (const Case& c : refused) {
        for (bool whole_account : {true, false}) {
            Reply reply = whole_account ? backup_to_file(c.target) : export_zorv(c.target);
            // A refusal may arrive as a failed reply or as a successful one that carries an error
            // text. Both are read into one string so that the same check serves the two commands.
            const std::string text = reply.ok ? reply.value.value("error", std::string()) : reply.error;
            EXPECT_THAT(text, HasSubstr(c.refusal)) << c.what << (whole_account ? " (backup)" : " (export)");
        }
    }
    // Checks that nothing happened as well as what was said: the target is untouched, the link has
    // not been replaced by a file and the hidden name was not created.
    EXPECT_EQ(read_bytes(elsewhere), "keep me");
    EXPECT_TRUE(fs::is_symlink(disk / "linked.zorv-backup"));
    EXPECT_FALSE(fs::exists(disk / ".profile"));
}

// The reader itself, in this process, so its peak memory can be seen: nothing
// is held of a file it refuses.
TEST(ReadSmallFile, RefusesWithoutReadingWhatItRefuses) {
    // The process id keeps two runs of the tests at the same time from using one directory.
    const fs::path directory = fs::temp_directory_path() / ("zorvs-read-" + std::to_string(::getpid()));
    fs::create_directories(directory);
    const fs::path fifo = directory / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = directory / "huge";
    { std::ofstream touch(huge); }
    // 2 GiB, twice the limit passed below, so the size alone is reason enough to refuse it.
    fs::resize_file(huge, 2ull * 1024 * 1024 * 1024);
    const fs::path small = directory / "small";
    { std::ofstream(small) << "twelve bytes"; }

    // Reads the process's peak resident memory in KiB. For a line such as "VmHWM:   5120 kB" the
    // prefix of six characters is cut off, and stol skips the blanks and stops at the unit, giving
    // 5120.
    const auto peak_kib = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        }
        // The long suffix is needed because both returns of the lambda must have the same type,
        // and stol gives a long.
        return 0L;
    };
    // The peak can rise but does not fall when memory is freed, so the difference taken at the end
    // includes a buffer that was already released. The allowance is 64 * 1024 KiB, or 64 MiB, far
    // below the 1 GiB limit.
    const long before = peak_kib();
    const std::size_t limit = 1024ull * 1024 * 1024;
    EXPECT_THAT(backend::read_small_file("/dev/zero", limit).error(), HasSubstr("Not a regular file"));
    EXPECT_THAT(backend::read_small_file(fifo, limit).error(), HasSubstr("Not a regular file"));
    EXPECT_THAT(backend::read_small_file(huge, limit).error(), HasSubstr("File too large"));
    // The limit is inclusive: twelve bytes are refused with a limit of 11 and read with a limit of
    // 12.
    EXPECT_THAT(backend::read_small_file(small, 11).error(), HasSubstr("File too large"));
    EXPECT_EQ(backend::read_small_file(small, 12).value(), "twelve bytes");
    // Generous: only a read of the refused files' contents would pass it.
    EXPECT_LT(peak_kib() - before, 64 * 1024);
    fs::remove_all(directory);
}

TEST_F(BackupTest, AnAvatarIsPinnedWithTheStoredKeyAndItsCidKept) {
    FakePinata pinata(kPinataToken);
    use_pinata(pinata);
    start_with_two_zorvs();
    // A picture of 2 by 2 pixels with three bytes each, hence 12 bytes.
    const std::string png = backend::encode_png_rgb(2, 2, std::string(12, '\x40'));
    // The length that sodium gives includes the terminating zero byte, which is why one character
    // is cut off again after encoding. Left in, it would become part of the text that is sent.
    std::string encoded(sodium_base64_encoded_len(png.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(png.data()), png.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);
    Reply cropped = call("save_cropped_avatar", {{"base64Data", encoded}});
    ASSERT_TRUE(cropped.ok) << cropped.error;
    // The avatar has to be attached to the Zorv first, since the upload is given a Zorv id and not
    // a path.
    ASSERT_TRUE(call("update_zorv_avatar",
                     {{"userId", "alice"}, {"zorvId", zorv_id_}, {"avatarPath", cropped.value.get<std::string>()}})
                    .ok);

    Reply uploaded = call("upload_avatar_to_ipfs",
                          {{"userId", "alice"}, {"zorvId", zorv_id_}, {"password", kPassword}});
    ASSERT_TRUE(uploaded.ok) << uploaded.error;
    ASSERT_EQ(uploaded.value.at("success"), true) << uploaded.text;
    ASSERT_EQ(pinata.pins().size(), 1u);
    const auto pin = pinata.pins().front();
    // The avatar is pinned as the plain picture, unlike the backups, so a gateway can show it.
    EXPECT_EQ(pin.bytes, png);
    EXPECT_EQ(uploaded.value.at("avatar_ipfs_cid"), pin.cid);
    EXPECT_EQ(uploaded.value.at("ipfs_gateway_url"), pinata.gateway_url() + "/ipfs/" + pin.cid);
    EXPECT_EQ(uploaded.value.at("zorv_id"), zorv_id_);
    Reply roster = call("list_zorvs", {{"userId", "alice"}, {"password", kPassword}});
    ASSERT_TRUE(roster.ok) << roster.error;
    bool kept = false;
    // The roster's order is not relied on: one Zorv with the CID is enough. The field is read with
    // at, so a record without it would throw.
    for (const auto& zorv : roster.value) kept = kept || zorv.at("avatar_ipfs_cid") == pin.cid;
    EXPECT_TRUE(kept) << roster.text;

    // The other Zorv has no avatar, and a wrong password opens nothing.
    Reply none = call("upload_avatar_to_ipfs", {{"userId", "alice"}, {"zorvId", second_id_}, {"password", kPassword}});
    ASSERT_FALSE(none.ok);
    EXPECT_THAT(none.error, HasSubstr("no avatar image to upload"));
    EXPECT_FALSE(call("upload_avatar_to_ipfs", {{"userId", "alice"}, {"zorvId", zorv_id_}, {"password", "nope"}}).ok);
    // Neither refused upload reached the service.
    EXPECT_EQ(pinata.pins().size(), 1u);
}

TEST_F(BackupTest, AnIpfsBackupWithoutAStoredPinataKeySaysSo) {
    FakePinata pinata(kPinataToken);
    use_pinata(pinata);
    // Creates a single Zorv and stores no Pinata key, which the set-up with two Zorvs would do.
    start_with_zorv();
    Reply made = call("export_account_backup_ipfs",
                      {{"userId", "alice"}, {"exportPassword", kPassword}, {"masterPassword", kPassword}});
    ASSERT_FALSE(made.ok);
    EXPECT_THAT(made.error, HasSubstr("No Pinata API key"));
    // The service is running and would have answered, so an empty list of calls shows that the
    // missing key is noticed before any request.
    EXPECT_TRUE(pinata.calls().empty());
}

TEST_F(BackupTest, TheCleanUpBeforeABackupKeepsAPendingMintHoweverOld) {
    start_with_zorv();
    {
        // A mint prepared two days ago and never finalised: its token may be on chain.
        auto db = backend::open_account_database(backend_settings(), "alice");
        ASSERT_TRUE(db.ok()) << db.error();
        // Changed directly in the database, because a mint that is both pending and old cannot be
        // had by running commands now.
        auto pending = db.value()->prepare(
            "UPDATE zorvs SET state = 'pending_mint', created_unix = ? WHERE zorv_id = ?");
        ASSERT_TRUE(pending.ok());
        // 2 * 24 * 3600 is 172800 seconds, which puts the creation far past the time when an
        // ordinary unfinished one counts as young. Parameters are numbered from 1.
        pending.value().bind(1, std::int64_t{::time(nullptr) - 2 * 24 * 3600}).bind(2, zorv_id_);
        ASSERT_TRUE(pending.value().run().ok());
    }
    Reply cleaned = call("cleanup_incomplete_zorvs", {{"userId", "alice"}, {"masterPassword", kPassword}});
    ASSERT_TRUE(cleaned.ok) << cleaned.error;
    EXPECT_EQ(cleaned.value.at("deleted_count"), 0) << cleaned.text;
    // Opened again after the command, so the state is read as it was left on disk.
    auto db = backend::open_account_database(backend_settings(), "alice");
    ASSERT_TRUE(db.ok());
    auto still = db.value()->prepare("SELECT state FROM zorvs WHERE zorv_id = ?");
    ASSERT_TRUE(still.ok());
    still.value().bind(1, zorv_id_);
    // A true step means that the row still exists. Columns are numbered from 0, unlike the
    // parameters.
    ASSERT_TRUE(still.value().step().value());
    EXPECT_EQ(still.value().text(0), "pending_mint");
    EXPECT_TRUE(fs::exists(root() / "data"));
}

TEST_F(BackupTest, SecretsTravelAsTheBackupCommandsDeclare) {
    start_with_zorv();
    const json master = kPassword;
    // A case holds the bridge command with its arguments, then the backend command, the positional
    // arguments and the names of the secrets expected with it. A secret that slipped into the
    // positional list would make the case fail.
    const std::vector<Forwarded> cases = {
        // Without a signature the file backup sends none; the IPFS ones always send the key.
        {"export_account_backup",
         {{"userId", "alice"}, {"exportPath", "/nowhere/x"}, {"exportPassword", "e"}, {"masterPassword", master}},
         "export-account-backup",
         {"alice", "/nowhere/x"},
         {"export_password", "master_password", "password"}},
        {"export_account_backup_ipfs",
         {{"userId", "alice"}, {"exportPassword", "e"}, {"masterPassword", master}, {"walletSig", nullptr}},
         "export-account-backup-ipfs",
         {"alice"},
         {"export_password", "master_password", "password", "wallet_sig"}},
        {"import_account_backup",
         {{"userId", "_restore"}, {"importPath", "/nowhere/y"}, {"importPassword", "i"}, {"masterPassword", master}},
         "import-account-backup",
         {"_restore", "/nowhere/y"},
         {"import_password", "master_password", "password", "wallet_address", "wallet_sig"}},
        {"list_account_backups_pinata",
         {{"userId", "_restore"}, {"pinataJwt", "jwt-secret"}},
         "list-account-backups-pinata",
         {"_restore"},
         {"pinata_jwt"}},
    };
    ASSERT_NO_FATAL_FAILURE(expect_forwarded(cases));
    // An empty signature is still a given one, so its name must be sent. That lets the backend see
    // the difference from a backup made without any.
    Reply signed_backup = call("export_account_backup", {{"userId", "alice"},
                                                         {"exportPath", "/nowhere/z"},
                                                         {"exportPassword", "e"},
                                                         {"masterPassword", master},
                                                         {"walletSig", ""}});
    // The last entry is the one just sent, as the first case above has already logged a request
    // for the same command.
    EXPECT_EQ(requests_of("export-account-backup").back().at("secret_names"),
              json({"export_password", "master_password", "password", "wallet_sig"}));
    // The one-Zorv backup checks its Zorv id after the user id, before anything is sent.
    Reply bad = call("sync_zorv_to_ipfs_backup",
                     {{"userId", "alice"}, {"zorvId", ""}, {"exportPassword", "e"}, {"masterPassword", master}});
    ASSERT_FALSE(bad.ok);
    EXPECT_THAT(bad.error, HasSubstr("zorv_id cannot be empty"));
    // The id is rejected in the bridge, so the secrets of this call do not leave it.
    EXPECT_TRUE(requests_of("sync-zorv-to-ipfs-backup").empty());
    // The log of requests keeps the names of secrets, and the search makes sure that their values
    // have not been written with them.
    const std::string log = read_bytes(request_log_path());
    for (const char* secret : {"jwt-secret", kPassword}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace zorvs::backups::test
