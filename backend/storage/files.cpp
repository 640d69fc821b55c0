/*
 * Makes file names, checks identifiers and paths, and writes, reads and removes files and folders.
 * Both writers work alike: the bytes go to a randomly named temporary file beside the target, are
 * synced, and are renamed over it, after which the folder is synced. Readers of the target
 * therefore see the old content or the new, never a part. The writer for chosen paths adds rules
 * on the path and works relative to an opened folder. Failures come back as a Status or Result
 * with text for the caller.
 */
#include "storage/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "core/output.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

std::string to_hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0f]);
    }
    return text;
}

// The text is twice as long as `bytes`: the 8 used for temporary names give 16 digits.
std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    randombytes_buf(buffer.data(), buffer.size());
    return to_hex(buffer.data(), buffer.size());
}

// Hashes domain, a zero byte and id without a key into 16 bytes, so the same pair gives the same
// 32 hex digits each time, whatever characters the id holds.
std::string hashed_name(std::string_view domain, std::string_view id) {
    unsigned char digest[16];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(domain.data()), domain.size());
    // Keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would hash the same
    // bytes.
    const unsigned char separator = 0;
    crypto_generichash_update(&state, &separator, 1);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(id.data()), id.size());
    crypto_generichash_final(&state, digest, sizeof digest);
    return to_hex(digest, sizeof digest);
}

Status check_identifier(const std::string& value, const std::string& field) {
    if (value.empty()) return fail("Invalid " + field + ": must not be empty");
    if (value.size() > 256) return fail("Invalid " + field + ": longer than 256 bytes");
    // Two dots are refused anywhere, so "a..b" fails as well as "../a".
    if (value.find("..") != std::string::npos || value.find('/') != std::string::npos ||
        value.find('\\') != std::string::npos) {
        return fail("Invalid " + field + ": path characters are not allowed");
    }
    // Unsigned matters: as signed chars, the bytes of non-ASCII UTF-8 text could be negative and
    // would count as control characters.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) return fail("Invalid " + field + ": control characters are not allowed");
    }
    return success();
}

Status ensure_private_directory(const fs::path& path) {
    // Every folder made on the way is private, not only the last one: a parent
    // left at the umask's 0755 would let other users list the accounts' files.
    std::vector<fs::path> missing;
    std::error_code error;
    // Climbs until something exists, gathering the missing folders deepest first. With only /a
    // present, /a/b/c gathers /a/b/c and then /a/b. The root is its own parent, which ends the
    // climb there.
    for (fs::path at = path.lexically_normal(); !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0) break;
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    // Walked backwards, because a parent must exist before its child can be made.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may have made the folder since the check. The
        // chmod below sets the mode whatever the umask took away.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return fail("Cannot create directory " + it->string() + ": " + std::strerror(errno));
        ::chmod(it->c_str(), 0700);
    }
    // Normally nothing is left to create; this reports a path that is taken by something other
    // than a directory. The chmod after it also narrows a folder that already existed, while
    // existing parents keep their mode.
    fs::create_directories(path, error);
    if (error) return fail("Cannot create directory " + path.string() + ": " + error.message());
    ::chmod(path.c_str(), 0700);
    return success();
}

namespace {

// "." and ".." do not count as hidden, so callers that must refuse them need a check of their own.
bool has_hidden_component(const fs::path& path) {
    for (const fs::path& part : path) {
        const std::string name = part.string();
        if (name.size() > 1 && name[0] == '.' && name != "..") return true;
    }
    return false;
}

}  // namespace

Status write_chosen_file(const fs::path& path, std::string_view bytes) {
    const std::string shown = path.string();
    if (!path.is_absolute()) return fail("The file path must be an absolute path: " + shown);
    // A path that normalizing would change is indirect: /home/a/../b becomes /home/b and is
    // refused.
    if (path.lexically_normal() != path || has_hidden_component(path))
        return fail("Refusing to write to a hidden or indirect path: " + shown);
    const std::string name = path.filename().string();
    // A path ending in a slash has no file name.
    if (name.empty()) return fail("Refusing to write to a hidden or indirect path: " + shown);
    // The folder is opened once and everything after happens relative to it,
    // so links on the way (a linked home or Documents) lead where the user
    // chose and only the file's own name is held to the rules.
    const fs::path parent = path.parent_path();
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail("The folder does not exist: " + parent.string());
        return fail("Cannot open the folder " + parent.string() + ": " + std::strerror(errno));
    }
    // Closes the folder on every return below, which the calls relative to it rely on.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{folder};
    struct stat info {};
    // A missing file is the ordinary case for a new name, so ENOENT passes; an existing regular
    // file goes on to be replaced.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return fail("Refusing to write through a link: " + shown);
        if (!S_ISREG(info.st_mode))
            return fail("Refusing to write over something that is not a regular file: " + shown);
    } else if (errno != ENOENT) {
        return fail("Cannot check " + shown + ": " + std::strerror(errno));
    }
    // It sits in the target's folder because a rename cannot cross file systems. For notes.txt the
    // name is .notes.txt.tmp- and 16 hex digits.
    const std::string temporary = "." + name + ".tmp-" + random_hex(8);
    // O_EXCL fails if the name is taken, even by a link. The mode 0600 stays after the rename, so
    // a replaced file's earlier mode is not carried over.
    const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                            0600);
    if (fd < 0) return fail("Cannot create a file in " + parent.string() + ": " + std::strerror(errno));
    bool written = write_all(fd, bytes.data(), bytes.size());
    // Kept now, since the close and unlink below may overwrite errno.
    int saved_errno = errno;
    // The content must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool synced = written && ::fsync(fd) == 0;
    if (written && !synced) saved_errno = errno;
    ::close(fd);
    if (!written || !synced) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return fail("Cannot write " + shown + ": " + std::strerror(saved_errno));
    }
    // A rename replaces the name itself: a link or device slipped in after the
    // check above is replaced, never written through.
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        saved_errno = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        return fail("Cannot replace " + shown + ": " + std::strerror(saved_errno));
    }
    // The new content is already in place here; a failure means only that the rename may not
    // survive a crash.
    if (::fsync(folder) != 0) return fail("Cannot sync directory " + parent.string() + ": " + std::strerror(errno));
    return success();
}

Status check_chosen_source(const fs::path& path) {
    const std::string shown = path.string();
    if (!path.is_absolute()) return fail("The file path must be an absolute path: " + shown);
    std::error_code error;
    // Resolves every link, so that both the path as given and the file it leads to are checked: a
    // visible link to a hidden file is refused.
    const fs::path real = fs::canonical(path, error);
    if (error) return fail("File not found: " + shown);
    if (has_hidden_component(path) || has_hidden_component(real))
        return fail("Refusing to read a hidden file: " + shown);
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fail("Not a regular file: " + shown);
    return success();
}

// A rename is an entry in its folder, and syncing the file alone does not make that entry durable.
Status fsync_directory(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("Cannot open directory " + path.string() + ": " + std::strerror(errno));
    int result = ::fsync(fd);
    ::close(fd);
    if (result != 0) return fail("Cannot sync directory " + path.string() + ": " + std::strerror(errno));
    return success();
}

// Takes the path as given, without the checks of write_chosen_file. The folder must already exist,
// and a link at `path` is itself replaced.
Status write_file_atomically(const fs::path& path, std::string_view bytes) {
    const fs::path directory = path.parent_path();
    const fs::path temporary = directory / ("." + path.filename().string() + ".tmp-" + random_hex(8));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Cannot create " + temporary.string() + ": " + std::strerror(errno));
    bool written = write_all(fd, bytes.data(), bytes.size());
    int saved_errno = errno;
    bool synced = written && ::fsync(fd) == 0;
    if (written && !synced) saved_errno = errno;
    ::close(fd);
    if (!written || !synced) {
        ::unlink(temporary.c_str());
        return fail("Cannot write " + path.string() + ": " + std::strerror(saved_errno));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        saved_errno = errno;
        ::unlink(temporary.c_str());
        return fail("Cannot replace " + path.string() + ": " + std::strerror(saved_errno));
    }
    return fsync_directory(directory);
}

Result<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    // Non-blocking, so a FIFO without a writer cannot hold the open; only a
    // regular file is read, and its size is known before a byte is.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail("Cannot open " + path.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int saved_errno = errno;
        ::close(fd);
        return fail("Cannot read " + path.string() + ": " + std::strerror(saved_errno));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("Not a regular file: " + path.string());
    }
    // A file of exactly `limit` bytes is accepted.
    if (static_cast<std::uintmax_t>(info.st_size) > limit) {
        ::close(fd);
        return fail("File too large: " + path.string());
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        // A read may return less than asked, so only a count of 0 ends the file; one interrupted
        // by a signal is repeated.
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            int saved_errno = errno;
            ::close(fd);
            return fail("Cannot read " + path.string() + ": " + std::strerror(saved_errno));
        }
        if (count == 0) break;
        // A file that grows while it is read is still held to the limit.
        if (content.size() + static_cast<std::size_t>(count) > limit) {
            ::close(fd);
            return fail("File too large: " + path.string());
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

Status remove_directory_tree(const fs::path& path) {
    std::error_code error;
    // A path that is not there counts as removed, so a removal can be repeated.
    if (!fs::exists(path, error)) return success();
    // Renaming takes the whole tree away from its name in one step. If the deletion is then
    // interrupted, the remains lie under the .trash- name and never as half a tree at `path`.
    const fs::path doomed = path.parent_path() / (".trash-" + random_hex(8));
    fs::rename(path, doomed, error);
    if (error) return fail("Cannot remove " + path.string() + ": " + error.message());
    (void)fsync_directory(path.parent_path());
    fs::remove_all(doomed, error);
    // Names the renamed folder, since that is where anything left over now is.
    if (error) return fail("Cannot remove " + doomed.string() + ": " + error.message());
    return success();
}

}  // namespace zorvs::backend
