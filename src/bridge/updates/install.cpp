/*
 * Unpacks a backend update archive and swaps its contents into the installation directory.
 * install_heavy_update resolves the archive's path and finds its recorded digest, then extracts
 * into a staging directory while hashing the bytes it reads, and compares the two digests before
 * it touches an installed item. An installed item is renamed to a ".old" name before its
 * replacement moves in, so that a failed move can be answered by renaming it back. Errors travel
 * as Status values; helpers whose failure must not stop the install drop theirs.
 */
#include "bridge/updates/install.hpp"

#include "bridge/text.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

namespace zorvs::bridge::updates {
namespace fs = std::filesystem;

namespace {

std::string system_error(const std::error_code& ec) { return errno_text(ec.value()); }

Status from(const std::error_code& ec) {
    if (ec) return fail(system_error(ec));
    return success();
}

// An error during the check reads as absent, so callers pass over an item they cannot inspect. A
// link whose target is missing also counts as absent, because exists follows links.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// A leftover is not reported here. In the backend step the rename that follows then fails, since a
// directory cannot be renamed onto one that is not empty.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

void rename_ignoring_failure(const fs::path& from_path, const fs::path& to_path) {
    std::error_code ec;
    fs::rename(from_path, to_path, ec);
}

// Sets the mode to exactly rwxr-xr-x instead of adding bits, so the program can be started
// whatever mode the archive gave it. A missing file is left alone and a failed change is not
// reported.
void make_executable(const fs::path& p) {
    std::error_code ec;
    if (present(p)) fs::permissions(p, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
}

// Whether `p`, with every link on the way resolved, lies in `root` (canonical).
bool resolves_inside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and appends the rest in normal
    // form, so a file that is not unpacked yet can be tested too.
    const fs::path resolved = fs::weakly_canonical(p, ec);
    if (ec) return false;
    auto r = root.begin();
    auto q = resolved.begin();
    // Compares whole path parts, not text: with root /u/staging, the path /u/staging/a passes,
    // while /u/staging2 fails at its last part although its text starts the same. The root itself
    // passes as well.
    for (; r != root.end(); ++r, ++q)
        if (q == resolved.end() || *q != *r) return false;
    return true;
}

// The entry's name below staging: a leading "/" dropped, "." parts removed;
// nothing when it names a parent directory or nothing at all.
std::optional<fs::path> staging_relative(const char* name) {
    if (!name) return std::nullopt;
    fs::path relative;
    for (const auto& part : fs::path(name).relative_path()) {
        // One ".." rejects the whole name even where it would cancel out: "a/../b" gives nothing,
        // while "/./a/b" gives "a/b".
        if (part == "..") return std::nullopt;
        // A trailing slash shows up as an empty last part. Dropping it turns "a/" into "a";
        // appending it would put the slash back.
        if (part.empty() || part == ".") continue;
        relative /= part;
    }
    if (relative.empty()) return std::nullopt;
    return relative;
}

// State that libarchive hands back to read_source through its user pointer. It must outlive the
// reader, which works on the buffer between two reads.
struct ArchiveSource {
    int fd = -1;
    crypto_hash_sha256_state sha{};
    std::vector<unsigned char> buffer = std::vector<unsigned char>(1 << 16);
};

// Hashing sits in the read callback so that the digest is taken from the very bytes being
// unpacked, not from a second reading of a file that may have changed in between. Returns the byte
// count, 0 at the end of the file, or -1 with the error text stored in the archive.
la_ssize_t read_source(struct archive* a, void* user, const void** data) {
    auto& source = *static_cast<ArchiveSource*>(user);
    for (;;) {
        const ssize_t n = ::read(source.fd, source.buffer.data(), source.buffer.size());
        // A signal arrived before any data did; the read is repeated so that this does not end the
        // extraction.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            archive_set_error(a, errno, "%s", errno_text(errno).c_str());
            return -1;
        }
        crypto_hash_sha256_update(&source.sha, source.buffer.data(), static_cast<unsigned long long>(n));
        *data = source.buffer.data();
        return n;
    }
}

// Freeing also closes an open archive, so the early returns of the extraction need no clean-up of
// their own.
struct ReaderDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};

// libarchive gives null when it has recorded no message, and a std::string must not be built from
// null.
std::string archive_text(struct archive* a) {
    const char* text = archive_error_string(a);
    return text ? std::string(text) : std::string("unknown archive error");
}

Status extraction_error(std::string detail) { return fail("Failed to extract update archive: " + detail); }

// Copies the data of the current entry block by block, each with its offset, so gaps in a sparse
// file stay gaps. An entry without data meets ARCHIVE_EOF at once and succeeds.
Status copy_entry_data(struct archive* reader, struct archive* writer) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return success();
        // libarchive's codes fall as severity rises, so this comparison lets warnings pass and
        // stops at real failures. The same test is used throughout the extraction.
        if (r < ARCHIVE_WARN) return extraction_error(archive_text(reader));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            return extraction_error(archive_text(writer));
    }
}

}  // namespace

// Merges into an existing target: files of the same name are overwritten, others there are kept.
// The first error ends the copy and leaves what was copied so far.
Status copy_dir_recursive(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return from(ec);
    fs::directory_iterator it(source, ec), end;
    if (ec) return from(ec);
    for (; it != end; it.increment(ec)) {
        if (ec) return from(ec);
        const fs::path destination = target / it->path().filename();
        if (fs::is_directory(it->path(), ec)) {
            TRY(copy_dir_recursive(it->path(), destination));
        } else {
            fs::copy_file(it->path(), destination, fs::copy_options::overwrite_existing, ec);
            if (ec) return from(ec);
        }
    }
    // A failed increment turns the iterator into the end iterator, so its error leaves the loop
    // and is returned here; after a full pass ec is clear.
    return from(ec);
}

Status move_dir(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::rename(source, target, ec);
    // Success also takes this return, with a clear ec. Only a move between file systems, which
    // rename cannot do, goes on to the copy.
    if (ec != std::errc::cross_device_link) return from(ec);
    TRY(copy_dir_recursive(source, target));
    // The source goes only after the whole tree was copied, so a failed copy loses nothing of it.
    fs::remove_all(source, ec);
    return from(ec);
}

Status move_file(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::rename(source, target, ec);
    if (ec != std::errc::cross_device_link) return from(ec);
    // copy_file carries the permission bits along with the content.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return from(ec);
    if (::unlink(source.c_str()) != 0) return fail(errno_text(errno));
    return success();
}

// Reads the archive in one pass: each header is checked and rewritten to an absolute path below
// the resolved staging directory before the disk writer creates the entry. On an error the digest
// is not written and the entries unpacked so far stay in staging.
Status extract_update_archive(const fs::path& archive, const fs::path& staging, Sha256Digest& digest) {
    ArchiveSource source;
    source.fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0) return fail("Failed to open update archive: " + errno_text(errno));
    struct CloseFd {
        int fd;
        ~CloseFd() { ::close(fd); }
    } close_fd{source.fd};
    // Must come before the archive is opened, because opening already calls read_source to
    // recognise the compression.
    crypto_hash_sha256_init(&source.sha);

    std::error_code ec;
    // resolves_inside compares resolved paths, so the root has to be resolved as well; this fails
    // when staging does not exist.
    const fs::path root = fs::canonical(staging, ec);
    if (ec) return extraction_error(system_error(ec));

    std::unique_ptr<struct archive, ReaderDeleter> reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open(reader.get(), &source, nullptr, read_source, nullptr) != ARCHIVE_OK)
        return extraction_error(archive_text(reader.get()));

    std::unique_ptr<struct archive, WriterDeleter> writer(archive_write_disk_new());
    // Permission bits as archived (set-id and sticky bits are masked below),
    // times as archived, no owner, no extended attributes, no ACLs.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    bool gzip_checked = false;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return extraction_error(archive_text(reader.get()));
        if (!gzip_checked) {
            // The reader also accepts an uncompressed tar; an update archive is gzip.
            if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
                return extraction_error("not a gzip-compressed archive");
            gzip_checked = true;
        }
        auto relative = staging_relative(archive_entry_pathname(entry));
        const char* hardlink = archive_entry_hardlink(entry);
        std::optional<fs::path> link_target;
        if (hardlink) link_target = staging_relative(hardlink);
        // An entry such as "./" has no name left and is passed over here, as is a hard link whose
        // target names a parent directory. The extraction goes on with the next entry.
        if (!relative || (hardlink && !link_target)) {
            archive_read_data_skip(reader.get());
            continue;
        }
        const fs::path destination = root / *relative;
        // A symbolic link entry replaces whatever is at its own name, so only its
        // directory must stay inside; every other entry is written through its full path.
        const bool is_symlink = archive_entry_filetype(entry) == AE_IFLNK;
        // Tested anew for each entry, since links unpacked earlier change where later names lead.
        // If "d" was unpacked as a link to /etc, the entry "d/x" resolves to /etc/x and ends the
        // extraction.
        const fs::path checked = is_symlink ? destination.parent_path() : destination;
        if (!resolves_inside(root, checked))
            return extraction_error(path_text(*relative) + " resolves outside the staging directory");
        if (link_target) {
            const fs::path target = root / *link_target;
            if (!resolves_inside(root, target))
                return extraction_error(path_text(*link_target) + " resolves outside the staging directory");
            // The archive names a hard link's target relative to its own top. Without the staging
            // prefix the name would be looked up from the process's working directory.
            archive_entry_set_hardlink(entry, target.c_str());
        }
        archive_entry_set_pathname(entry, destination.c_str());
        // Keeps the nine permission bits only: 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return extraction_error(archive_text(writer.get()));
        TRY(copy_entry_data(reader.get(), writer.get()));
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return extraction_error(archive_text(writer.get()));
    }
    // The disk writer puts off some work, such as the final modes and times of directories, until
    // it is closed, so errors can still appear here.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) return extraction_error(archive_text(writer.get()));
    // An archive without entries leaves the loop before the check inside it, so the check is made
    // here.
    if (!gzip_checked && archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
        return extraction_error("not a gzip-compressed archive");

    // The digest covers the whole file, also what follows the tar's end marker.
    const void* rest = nullptr;
    while (read_source(reader.get(), &source, &rest) > 0) {
    }
    crypto_hash_sha256_final(&source.sha, digest.data());
    return success();
}

Status install_heavy_update(const fs::path& archive_path, const fs::path& exe, const fs::path& updates_dir,
                            VerifiedArchives& verified) {
    std::error_code ec;
    const fs::path archive = fs::canonical(archive_path, ec);
    if (ec) return fail("Failed to open update archive: " + system_error(ec));
    const fs::path updates = fs::canonical(updates_dir, ec);
    const auto expected = verified.find(archive);
    // The archive must lie directly in the updates directory, not deeper, and have a recorded
    // digest. ec still holds the result of resolving updates_dir.
    if (ec || archive.parent_path() != updates || !expected)
        return fail("Update archive was not verified: " + path_text(archive_path));

    const fs::path staging = updates_dir / "staging";
    // symlink_status does not follow links, so even a dangling link named staging is noticed and
    // removed itself.
    if (fs::symlink_status(staging, ec).type() != fs::file_type::not_found) {
        fs::remove_all(staging, ec);
        if (ec) return fail("Failed to clean staging directory: " + system_error(ec));
    }
    fs::create_directories(staging, ec);
    if (ec) return fail("Failed to create staging directory: " + system_error(ec));

    Sha256Digest digest{};
    TRY(extract_update_archive(archive, staging, digest));
    // Up to here only staging was written, so a mismatch leaves the installed items as they were.
    if (digest != *expected)
        return fail("Update archive was not verified: " + path_text(archive_path) + " changed after its verification");

    // The backend is replaced, not added: when either side lacks it, the step is passed over
    // without an error.
    if (present(staging / "zorvs-backend") && present(exe / "zorvs-backend")) {
        remove_tree(exe / "zorvs-backend.old");
        fs::rename(exe / "zorvs-backend", exe / "zorvs-backend.old", ec);
        if (ec) return fail("Failed to backup current backend: " + system_error(ec));
        if (auto moved = move_dir(staging / "zorvs-backend", exe / "zorvs-backend"); !moved) {
            rename_ignoring_failure(exe / "zorvs-backend.old", exe / "zorvs-backend");
            return fail("Failed to install new backend (rolled back): " + moved.error());
        }
        make_executable(exe / "zorvs-backend" / "zorvs-backend");
    }

    // Companions never fail the install: a warning, and the old copy put back.
    for (const char* name : {"covenants", "node"}) {
        const fs::path current = exe / name;
        const fs::path backup = exe / (std::string(name) + ".old");
        // Unlike the backend and the frontend, a companion that is not installed yet is added.
        if (!present(staging / name)) continue;
        if (present(current)) {
            remove_tree(backup);
            rename_ignoring_failure(current, backup);
        }
        if (auto moved = move_dir(staging / name, current); !moved) {
            log_line(std::string("Warning: failed to install ") + (std::string(name) == "node" ? "node" : "covenant") +
                     " update: " + moved.error());
            if (present(backup) && !present(current)) rename_ignoring_failure(backup, current);
        } else if (std::string(name) == "node") {
            make_executable(current / "node");
        }
    }

    if (present(staging / "Zorvs") && present(exe / "Zorvs")) {
        if (present(exe / "Zorvs.old")) ::unlink((exe / "Zorvs.old").c_str());
        // Renaming works even while the program runs, whereas opening a running executable for
        // writing is refused by the system.
        fs::rename(exe / "Zorvs", exe / "Zorvs.old", ec);
        if (ec) return fail("Failed to backup frontend binary: " + system_error(ec));
        if (auto moved = move_file(staging / "Zorvs", exe / "Zorvs"); !moved) {
            rename_ignoring_failure(exe / "Zorvs.old", exe / "Zorvs");
            return fail("Failed to install new frontend (rolled back): " + moved.error());
        }
        make_executable(exe / "Zorvs");
    }

    remove_tree(staging);
    ::unlink(archive.c_str());
    // The record goes with the file, so a later archive at the same path needs a verification of
    // its own. The ".old" copies stay.
    verified.forget(archive);
    return success();
}

}  // namespace zorvs::bridge::updates
