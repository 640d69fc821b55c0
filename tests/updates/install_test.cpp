/*
 * Checks the installation of an update archive into an executable's directory. Each archive is
 * built with libarchive, hashed and passed through verify_heavy_update, since install_heavy_update
 * accepts only what the shared VerifiedArchives record holds. The install then unpacks into a
 * staging directory below the updates directory, moves the known parts into place and keeps the
 * replaced ones as .old backups until cleanup_old_backend runs. Shell scripts stand in for the
 * backend, so running one tells which version is live. The last tests put source and target on
 * different file systems, where a move has to copy.
 */
#include "bridge/location.hpp"
#include "bridge/updates/install.hpp"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace zorvs::bridge::updates {
namespace {

namespace fs = std::filesystem;

// Tests list these in braces as kind, name, content, mode; what is left out falls back to empty
// content and 0644. Content is not used for directories.
struct Entry {
    enum Kind { File, Dir, Symlink, Hardlink } kind = File;
    std::string name;
    std::string content;  // file content, or the link's target
    int mode = 0644;
};

// Writes a tar archive, gzip-compressed unless asked otherwise.
void write_archive(const fs::path& path, const std::vector<Entry>& entries, bool gzip = true) {
    struct archive* a = archive_write_new();
    if (gzip) archive_write_add_filter_gzip(a);
    // Restricted pax writes plain ustar headers wherever they suffice and adds extended ones only
    // for entries that need them.
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, path.c_str());
    // Entries keep their given order, and a name may occur twice. The link tests depend on this:
    // the link has to be unpacked before the entry that goes through it.
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        // A fixed time, so the install test can tell a restored time from the time of unpacking.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.kind) {
            case Entry::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The tar header holds the size, so it must be known before the header is written
                // and must equal the data that follows.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case Entry::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case Entry::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case Entry::Hardlink:
                // A hard link has no data of its own: it names another path in the archive, and
                // its size stays unset.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
        }
        archive_write_header(a, entry);
        if (e.kind == Entry::File) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and the rest of the compressed data, so the file is
    // complete and ready for hashing when this function returns.
    archive_write_close(a);
    archive_write_free(a);
}

// Gives an empty string for a file that cannot be opened, so a missing file fails the content
// check instead of throwing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& content, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    // Set after writing, so the mode is exactly the one asked for, whatever the umask is.
    fs::permissions(p, mode);
}

// A fake backend that answers "--version" with the content of its VERSION file.
const char* kFakeBackend = "#!/bin/sh\ncat \"$(dirname \"$0\")/VERSION\"\n";

// The smallest set of entries that makes a working backend. The newline after the version is why
// run_version is compared with "2.0.0\n".
std::vector<Entry> backend_entries(const std::string& version) {
    return {{Entry::Dir, "zorvs-backend", "", 0755},
            {Entry::File, "zorvs-backend/zorvs-backend", kFakeBackend, 0644},  // the install makes it executable
            {Entry::File, "zorvs-backend/VERSION", version + "\n", 0644}};
}

std::string run_version(const fs::path& backend) {
    // Single quotes guard the path from the shell. With stderr joined in, a missing or
    // non-executable backend yields the shell's message and not an unexplained empty string.
    std::string command = "'" + backend.string() + "' --version 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

// An executable's directory with an installed backend, and an updates directory.
class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zorvs-install-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        // mkdtemp creates the directory for its owner alone; the unprivileged child in
        // install_without_write_access must be able to pass through it.
        fs::permissions(root_, fs::perms(0755));
        exe_ = root_ / "app";
        updates_ = root_ / "data" / "Zorvs" / "updates";
        fs::create_directories(updates_);
        // The starting point for every test: backend 1.0.0 and an old application. Tests for a
        // refused install check that 1.0.0 still answers.
        write_file(exe_ / "zorvs-backend" / "zorvs-backend", kFakeBackend, fs::perms(0755));
        write_file(exe_ / "zorvs-backend" / "VERSION", "1.0.0\n");
        write_file(exe_ / "Zorvs", "old application", fs::perms(0755));
    }
    void TearDown() override {
        // The path override is global and would otherwise reach into later tests.
        set_executable_path_for_testing(std::nullopt);
        std::error_code ec;
        // One test leaves this directory read-only, and its content could not be deleted without
        // the write bit.
        fs::permissions(exe_, fs::perms(0755), ec);
        fs::remove_all(root_, ec);
    }

    // Builds the archive in the updates directory and verifies it, as the front end does.
    fs::path verified_archive(const std::vector<Entry>& entries, const std::string& name = "update.tar.gz") {
        const fs::path path = updates_ / name;
        write_archive(path, entries);
        // The digest comes from the file just written, so the verification must match and record
        // the archive in verified_. The checks are EXPECT and not ASSERT because ASSERT cannot be
        // used in a function that returns a value.
        auto digest = sha256_file(path);
        EXPECT_TRUE(digest);
        auto match = verify_heavy_update(path, to_hex(digest.value()), updates_, verified_);
        EXPECT_TRUE(match && match.value());
        return path;
    }

    fs::path root_, exe_, updates_;
    // Lasts for one test only, since GoogleTest builds a new fixture object for each; it plays the
    // part of one run of the program.
    VerifiedArchives verified_;
};

// The archive modes are chosen to differ from the installed ones. The backend, node/node and Zorvs
// arrive without execute bits and must end up executable, while covenants/c.json must keep its
// 0640.
TEST_F(Layout, GoodArchiveReplacesEverythingWithBackupsThatTheNextStartRemoves) {
    auto entries = backend_entries("2.0.0");
    entries.push_back({Entry::Dir, "covenants", "", 0755});
    entries.push_back({Entry::File, "covenants/c.json", "{}", 0640});
    entries.push_back({Entry::Dir, "node", "", 0755});
    entries.push_back({Entry::File, "node/node", "#!/bin/sh\n", 0600});
    entries.push_back({Entry::File, "Zorvs", "new application", 0600});
    entries.push_back({Entry::File, "README.txt", "dropped with staging", 0644});
    // There is no entry for zorvs-backend/lib, so extraction has to create the parent directory
    // itself. The leading 4 in 04755 is the set-user-id bit.
    entries.push_back({Entry::File, "zorvs-backend/lib/data.bin", "payload", 04755});
    const fs::path archive = verified_archive(entries);

    auto installed = install_heavy_update(archive, exe_, updates_, verified_);
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(run_version(exe_ / "zorvs-backend" / "zorvs-backend"), "2.0.0\n");
    EXPECT_EQ(read_file(exe_ / "zorvs-backend.old" / "VERSION"), "1.0.0\n");
    EXPECT_EQ(read_file(exe_ / "Zorvs"), "new application");
    EXPECT_EQ(read_file(exe_ / "Zorvs.old"), "old application");
    EXPECT_EQ(fs::status(exe_ / "Zorvs").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(exe_ / "node" / "node").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(read_file(exe_ / "covenants" / "c.json"), "{}");
    EXPECT_FALSE(fs::exists(exe_ / "covenants.old"));  // there was none to back up
    EXPECT_FALSE(fs::exists(exe_ / "README.txt"));
    // Permission bits and times as archived; the set-id bit is not restored.
    const auto lib = exe_ / "zorvs-backend" / "lib" / "data.bin";
    // perms::mask includes the set-id bits, while perms::all covers only 0777 and would not notice
    // a restored one.
    EXPECT_EQ(fs::status(lib).permissions() & fs::perms::mask, fs::perms(0755));
    EXPECT_EQ(fs::status(exe_ / "covenants" / "c.json").permissions() & fs::perms::all, fs::perms(0640));
    struct stat info {};
    ASSERT_EQ(::stat(lib.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1700000000);
    EXPECT_FALSE(fs::exists(updates_ / "staging"));
    EXPECT_FALSE(fs::exists(archive));

    // The next start removes the backups and nothing else.
    set_executable_path_for_testing(exe_ / "zorvs");
    EXPECT_TRUE(cleanup_old_backend());
    for (const char* gone : {"zorvs-backend.old", "Zorvs.old"}) EXPECT_FALSE(fs::exists(exe_ / gone)) << gone;
    EXPECT_EQ(run_version(exe_ / "zorvs-backend" / "zorvs-backend"), "2.0.0\n");
    EXPECT_TRUE(fs::exists(exe_ / "covenants" / "c.json"));
}

// Three archives fail for different reasons; all but the good content of the swapped one carry
// 6.6.6, a version that must not go live. The checks at the end cover all three attempts together.
TEST_F(Layout, OnlyArchivesVerifiedInThisRunFromTheUpdatesDirectoryAreInstalled) {
    // Never verified.
    const fs::path unverified = updates_ / "unverified.tar.gz";
    write_archive(unverified, backend_entries("6.6.6"));
    auto refused = install_heavy_update(unverified, exe_, updates_, verified_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("Update archive was not verified: ", 0), 0u) << refused.error();

    // Verified, then swapped for other content before the install.
    const fs::path swapped = verified_archive(backend_entries("2.0.0"), "swapped.tar.gz");
    // Same path, other bytes: the record from the verification still exists, so only a fresh look
    // at the content can reveal the change.
    write_archive(swapped, backend_entries("6.6.6"));
    auto changed = install_heavy_update(swapped, exe_, updates_, verified_);
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().find("changed after its verification"), std::string::npos) << changed.error();

    // Verified, but lying outside the updates directory.
    const fs::path outside = root_ / "outside.tar.gz";
    write_archive(outside, backend_entries("6.6.6"));
    auto digest = sha256_file(outside);
    ASSERT_TRUE(digest);
    // The digest matches and the answer is true, yet no record is made for a file outside
    // updates_, so the install below has nothing to rely on.
    ASSERT_TRUE(verify_heavy_update(outside, to_hex(digest.value()), updates_, verified_).value());
    EXPECT_FALSE(install_heavy_update(outside, exe_, updates_, verified_));

    EXPECT_EQ(run_version(exe_ / "zorvs-backend" / "zorvs-backend"), "1.0.0\n");
    EXPECT_FALSE(fs::exists(exe_ / "zorvs-backend.old"));
}

// Such entries do not fail the install: those with a parent step are left out and the rest goes
// in. Taken literally, "../evil" would leave updates_/staging and land in updates_/evil.
// "/covenants/abs.json" loses its slash and is unpacked as covenants/abs.json within staging.
TEST_F(Layout, ParentDirectoryEntriesAreSkippedAndLeadingSlashesDropped) {
    auto entries = backend_entries("2.0.0");
    entries.push_back({Entry::File, "../evil", "outside", 0644});
    entries.push_back({Entry::File, "covenants/../../evil2", "outside", 0644});
    entries.push_back({Entry::File, "/covenants/abs.json", "inside", 0644});
    const fs::path archive = verified_archive(entries);
    auto installed = install_heavy_update(archive, exe_, updates_, verified_);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_FALSE(fs::exists(updates_ / "evil"));
    EXPECT_FALSE(fs::exists(updates_.parent_path() / "evil2"));
    EXPECT_EQ(read_file(exe_ / "covenants" / "abs.json"), "inside");
    EXPECT_EQ(run_version(exe_ / "zorvs-backend" / "zorvs-backend"), "2.0.0\n");
}

// Each case first plants a link and then an entry that would act through it. Here the whole
// install must fail, unlike with parent directory entries, which are merely skipped. The relative
// link starts in staging/covenants and climbs through staging, updates and Zorvs up to data. The
// directory entry over a link carries mode 0700, which would show on the outside directory if it
// were applied through the link.
TEST_F(Layout, LinksLeavingStagingEndTheExtraction) {
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    struct Case {
        const char* what;
        std::vector<Entry> entries;
    } cases[] = {
        {"a file through a directory link",
         {{Entry::Symlink, "zorvs-backend", outside.string()}, {Entry::File, "zorvs-backend/VERSION", "6.6.6"}}},
        {"a relative link climbing out",
         {{Entry::Dir, "covenants", ""},
          {Entry::Symlink, "covenants/up", "../../../.."},
          {Entry::File, "covenants/up/outside/planted", "x"}}},
        {"a directory entry over a link", {{Entry::Symlink, "node", outside.string()}, {Entry::Dir, "node", "", 0700}}},
        {"a hard link to a file through a link",
         {{Entry::Symlink, "out", outside.string()}, {Entry::Hardlink, "covenants-h", "out/target"}}},
    };
    // Gives the hard link case a real file to point at, and makes "target" the only name the
    // listing of outside may show.
    write_file(outside / "target", "keep");
    for (const auto& c : cases) {
        // Every case reuses the same archive name, so each verification has to replace the record
        // of the one before; otherwise the install would stop at the changed content and not at
        // the extraction.
        const fs::path archive = verified_archive(c.entries);
        auto installed = install_heavy_update(archive, exe_, updates_, verified_);
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error().rfind("Failed to extract update archive: ", 0), 0u) << installed.error();
        std::vector<fs::path> left;
        for (const auto& e : fs::directory_iterator(outside)) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<fs::path>{"target"}) << c.what;
        EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all, fs::perms(0755)) << c.what;
        EXPECT_EQ(run_version(exe_ / "zorvs-backend" / "zorvs-backend"), "1.0.0\n") << c.what;
    }
    // A link that stays inside staging is fine.
    auto inside = backend_entries("2.0.0");
    // The link points to its own directory, so zorvs-backend/current/extra is the same file as
    // zorvs-backend/extra, which is where the test reads it.
    inside.push_back({Entry::Symlink, "zorvs-backend/current", "."});
    inside.push_back({Entry::File, "zorvs-backend/current/extra", "ok"});
    auto installed = install_heavy_update(verified_archive(inside), exe_, updates_, verified_);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(exe_ / "zorvs-backend" / "extra"), "ok");
}

// A valid tar without gzip is refused just like junk: the compression is required, not detected.
TEST_F(Layout, ArchivesThatAreNotGzipTarFailToExtract) {
    const fs::path plain = updates_ / "plain.tar.gz";
    write_archive(plain, backend_entries("2.0.0"), /*gzip=*/false);
    const fs::path junk = updates_ / "junk.tar.gz";
    write_file(junk, "this is no archive");
    for (const auto& path : {plain, junk}) {
        // Both files pass the digest check, so the failure that follows can only come from the
        // extraction.
        ASSERT_TRUE(verify_heavy_update(path, to_hex(sha256_file(path).value()), updates_, verified_).value());
        auto installed = install_heavy_update(path, exe_, updates_, verified_);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().rfind("Failed to extract update archive: ", 0), 0u) << installed.error();
    }
    EXPECT_EQ(run_version(exe_ / "zorvs-backend" / "zorvs-backend"), "1.0.0\n");
}

// With no backend in place, the one in the archive is dropped along with staging. The install
// still succeeds and delivers the other parts.
TEST_F(Layout, BackendIsInstalledOnlyOverAnInstalledOne) {
    fs::remove_all(exe_ / "zorvs-backend");
    auto entries = backend_entries("2.0.0");
    entries.push_back({Entry::File, "covenants/c.json", "{}"});
    auto installed = install_heavy_update(verified_archive(entries), exe_, updates_, verified_);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_FALSE(fs::exists(exe_ / "zorvs-backend"));
    EXPECT_TRUE(fs::exists(exe_ / "covenants" / "c.json"));
    EXPECT_FALSE(fs::exists(updates_ / "staging"));
}

// Runs the install as a user who may not write the executable's directory.
Status install_without_write_access(const fs::path& archive, const fs::path& exe, const fs::path& updates,
                                    VerifiedArchives& verified) {
    if (::geteuid() != 0) {
        // Not undone here, because the caller still inspects the directory; TearDown restores the
        // write bit.
        fs::permissions(exe, fs::perms(0555));
        return install_heavy_update(archive, exe, updates, verified);
    }
    // Root may write anywhere: the install runs in a child as "nobody", who owns
    // only the updates directory.
    const uid_t nobody = 65534;
    // The child has to read the archive and create staging, so it must own these files. lchown
    // changes a link itself and not the file it points to.
    for (auto& p : fs::recursive_directory_iterator(updates)) ::lchown(p.path().c_str(), nobody, nobody);
    ::chown(updates.c_str(), nobody, nobody);
    // Carries the child's result back as text, "ok" or the error message, since the child's memory
    // is separate from the parent's.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return fail("pipe failed");
    // The child gets a copy of the verified record, so the archive counts as verified there too.
    // It leaves through _exit, which skips exit handlers and keeps it from running on into the
    // remaining tests.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string message = "ok";
        // The group goes first: once the user id has been dropped, the process may no longer
        // change its group.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) message = "could not drop privileges";
        else if (auto r = install_heavy_update(archive, exe, updates, verified); !r) message = r.error();
        (void)!::write(pipe_fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // The parent has closed its own writing end by now; with it open, the read loop would never
    // see the end of the data.
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(pipe_fds[0]);
    // The child is waited for only after the pipe is drained, so it cannot block on a full pipe
    // while the parent waits for its exit.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Anything but "ok" is a failure, including an empty message from a child that died early.
    if (message == "ok") return success();
    return fail(message);
}

TEST_F(Layout, ReadOnlyExecutableDirectoryChangesNothingAndTheOldBackendStillAnswers) {
    auto entries = backend_entries("2.0.0");
    entries.push_back({Entry::File, "Zorvs", "new application"});
    const fs::path archive = verified_archive(entries);
    auto installed = install_without_write_access(archive, exe_, updates_, verified_);
    ASSERT_FALSE(installed);
    // Moving the old backend aside is the first change in the executable's directory, so a failure
    // there leaves the old application untouched as well.
    EXPECT_EQ(installed.error().rfind("Failed to backup current backend: ", 0), 0u) << installed.error();
    EXPECT_EQ(run_version(exe_ / "zorvs-backend" / "zorvs-backend"), "1.0.0\n");
    EXPECT_FALSE(fs::exists(exe_ / "zorvs-backend.old"));
    EXPECT_EQ(read_file(exe_ / "Zorvs"), "old application");
    // A failed install keeps its archive and staging for another try.
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_TRUE(fs::exists(updates_ / "staging" / "zorvs-backend" / "VERSION"));
}

// A rename cannot cross file systems, so the move has to copy the tree and then delete the source.
TEST(MoveDir, CopiesAcrossFileSystems) {
    struct stat shm {
    }, tmp{};
    // Equal device numbers mean both directories share a file system; a plain rename would then
    // succeed and the copying would go untested.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    std::string a = "/dev/shm/zorvs-move-XXXXXX";
    std::string b = (fs::temp_directory_path() / "zorvs-move-XXXXXX").string();
    const fs::path source_root = ::mkdtemp(a.data());
    const fs::path target_root = ::mkdtemp(b.data());
    // Modes other than the usual defaults, so the checks can tell copied permissions from freshly
    // created ones.
    write_file(source_root / "tree" / "bin" / "tool", "#!/bin/sh\n", fs::perms(0750));
    write_file(source_root / "tree" / "data.txt", "data");
    // The target text is relative to the link's own directory, so it names tree/data.txt.
    fs::create_symlink("data.txt", source_root / "tree" / "alias");
    write_file(source_root / "single", "file", fs::perms(0700));

    ASSERT_TRUE(move_dir(source_root / "tree", target_root / "tree"));
    ASSERT_TRUE(move_file(source_root / "single", target_root / "single"));
    EXPECT_FALSE(fs::exists(source_root / "tree"));
    EXPECT_FALSE(fs::exists(source_root / "single"));
    EXPECT_EQ(read_file(target_root / "tree" / "bin" / "tool"), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(target_root / "tree" / "bin" / "tool").permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(fs::status(target_root / "single").permissions() & fs::perms::all, fs::perms(0700));
    // Links are followed: the copy holds the content, not a link.
    EXPECT_FALSE(fs::is_symlink(target_root / "tree" / "alias"));
    EXPECT_EQ(read_file(target_root / "tree" / "alias"), "data");
    fs::remove_all(source_root);
    fs::remove_all(target_root);
}

// Staging lies in the updates directory on /dev/shm and the executable's directory in the normal
// temporary directory, so each part that is installed has to cross file systems.
TEST(Install, FallsBackToCopyingWhenUpdatesLieOnAnotherFileSystem) {
    struct stat shm {
    }, tmp{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    std::string a = "/dev/shm/zorvs-updates-XXXXXX";
    std::string b = (fs::temp_directory_path() / "zorvs-exe-XXXXXX").string();
    const fs::path updates = ::mkdtemp(a.data());
    const fs::path exe = ::mkdtemp(b.data());
    write_file(exe / "zorvs-backend" / "zorvs-backend", kFakeBackend, fs::perms(0755));
    write_file(exe / "zorvs-backend" / "VERSION", "1.0.0\n");
    const fs::path archive = updates / "u.tar.gz";
    write_archive(archive, backend_entries("3.0.0"));
    VerifiedArchives verified;
    ASSERT_TRUE(verify_heavy_update(archive, to_hex(sha256_file(archive).value()), updates, verified).value());
    auto installed = install_heavy_update(archive, exe, updates, verified);
    ASSERT_TRUE(installed) << installed.error();
    // Running the backend shows that the copy kept its execute bit as well as its content.
    EXPECT_EQ(run_version(exe / "zorvs-backend" / "zorvs-backend"), "3.0.0\n");
    EXPECT_FALSE(fs::exists(updates / "staging"));
    fs::remove_all(updates);
    fs::remove_all(exe);
}

}  // namespace
}  // namespace zorvs::bridge::updates
