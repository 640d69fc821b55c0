/*
 * Stores cropped avatars sent as base64 in one private directory and checks that a path coming
 * back from the page names a file there. Saving decodes the whole text before touching the disk,
 * then opens the directory, verifies it through its descriptor and creates the file relative to
 * that descriptor, so the directory checked is the one written to. The path check and the clean-up
 * work on path names instead and repeat the ownership test. No state is kept between calls: each
 * asks for the directory path anew.
 */
#include "agents/avatar_files.hpp"

#include "bridge/text.hpp"

#include <zorvs/crop_directory.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zorvs::agents {

namespace fs = std::filesystem;

namespace {

// A burst of crops larger than this within one clock tick is not a user's.
constexpr int kNameAttempts = 1000;

std::string error_text(int code) { return std::strerror(code); }

// Owns one descriptor and closes it on scope exit, so the early returns of TRY and fail leak
// nothing. Copying is deleted because two owners would close the same number twice; a negative
// value means nothing is held.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Yields 0 to 63 for the standard alphabet, and -1 for everything else, including '=', whitespace
// and the URL variant's '-' and '_'.
int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string invalid_symbol(unsigned char c, std::size_t offset) {
    return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

// Opens the directory itself, never a link in its place, and makes sure it is
// ours and private before anything is written into it.
Result<int> open_private_directory() {
    const fs::path directory = temporary_avatar_directory();
    if (directory.empty())
        return fail("Failed to create temp dir: neither XDG_RUNTIME_DIR, XDG_DATA_HOME nor HOME is set");
    std::error_code error;
    // Only the parents are made here. The last directory is left to mkdir, which creates it with
    // mode 0700 from the start.
    fs::create_directories(directory.parent_path(), error);
    if (error) return fail("Failed to create temp dir: " + error.message());
    // EEXIST is no failure yet: whatever already has the name is judged after it is opened.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("Failed to create temp dir: " + error_text(errno));
    }
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            return fail("Failed to create temp dir: " + bridge::path_text(directory) + " is a link or not a directory");
        }
        return fail("Failed to create temp dir: " + error_text(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return fail("Failed to create temp dir: " + error_text(errno));
    // Ownership is settled before the mode is touched, so another user's directory is never
    // changed, even when running as root.
    if (status.st_uid != ::geteuid()) {
        return fail("Failed to create temp dir: " + bridge::path_text(directory) + " belongs to another user");
    }
    // The mask takes in the set-id and sticky bits too, so a directory with mode 02700 is also
    // reset to 0700.
    if ((status.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return fail("Failed to create temp dir: " + error_text(errno));
    }
    return fd.release();
}

Status write_all(int fd, const std::string& bytes) {
    std::size_t written = 0;
    // write may take fewer bytes than offered, so each round resumes at the first unwritten one.
    // An interrupted call wrote nothing and is repeated unchanged.
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail("Failed to write temp file: " + error_text(errno));
        }
        written += static_cast<std::size_t>(count);
    }
    return success();
}

std::optional<fs::path> real_path(const fs::path& path) {
    // With a null buffer realpath allocates the result by malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return fs::path(resolved.get());
}

}  // namespace

fs::path temporary_avatar_directory() { return cropped_avatar_directory().value_or(fs::path()); }

void empty_cropped_avatars() {
    const fs::path directory = temporary_avatar_directory();
    struct stat status {};
    if (directory.empty() || ::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return;
    }
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
        // A separate error code keeps one entry that cannot be removed from ending the loop over
        // the rest.
        std::error_code ignored;
        fs::remove_all(entry->path(), ignored);  // never follows a link
    }
}

// The first pass checks symbols and padding, so the second can use symbol_value without testing
// for -1. Empty text decodes to empty bytes.
Result<std::string> decode_base64_strict(std::string_view text) {
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // Padding only closes the last quantum, one or two of it, and nothing follows.
            const bool closing = text.size() % 4 == 0 && i + 2 >= text.size() &&
                                 text.find_first_not_of('=', i) == std::string_view::npos;
            // "QQ==" passes with a padding of 2; "Q===" fails because its first '=' is three
            // places from the end.
            if (!closing) return fail("Invalid padding");
            padding = text.size() - i;
            break;
        }
        if (symbol_value(c) < 0) return fail(invalid_symbol(c, i));
    }
    const std::size_t symbols = text.size() - padding;
    // A single leftover symbol carries 6 bits, too few for a byte, so no padding could complete
    // it.
    if (padding == 0 && text.size() % 4 == 1) return fail("Invalid input length.");
    if (padding == 0 && text.size() % 4 != 0) return fail("Invalid padding");

    std::string bytes;
    bytes.reserve(symbols / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        accumulator = (accumulator << 6) |
                      static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        // "QUI=" has the values 16, 20 and 8: the second symbol completes 0x41 and leaves 4 bits,
        // the third completes 0x42 and leaves 2. Older bits may run off the top of the
        // accumulator, as only the lowest ones are read.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((accumulator >> bits) & 0xff));
        }
    }
    // The last symbol's unused low bits must be zero, or two texts would give one result.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
        // In "QR==" the value 17 leaves the bits 0001, so symbol 82 at offset 1 is reported.
        // Leftover bits imply at least one symbol, so the subtraction cannot wrap.
        const std::size_t last = symbols - 1;
        return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                    std::to_string(last) + ".");
    }
    return bytes;
}

std::uint64_t milliseconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A negative count would turn into a huge number when made unsigned.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<std::string> save_cropped_avatar(std::string_view base64, const MillisecondClock& clock) {
    auto decoded = decode_base64_strict(base64);
    if (!decoded) return fail("Invalid base64: " + decoded.error());
    FileDescriptor directory(TRY(open_private_directory()));

    const std::uint64_t first = clock();
    std::string name;
    int created = -1;
    // The clock is read once and the attempt number added: if it gives 1000 and cropped_1000.png
    // exists, the next try is cropped_1001.png. Only a taken name is retried.
    for (int attempt = 0; attempt < kNameAttempts && created < 0; ++attempt) {
        name = "cropped_" + std::to_string(first + static_cast<std::uint64_t>(attempt)) + ".png";
        created = ::openat(directory.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (created < 0 && errno != EEXIST) return fail("Failed to create temp file: " + error_text(errno));
    }
    if (created < 0) return fail("Failed to create temp file: " + error_text(EEXIST));
    FileDescriptor file(created);
    // The umask may only narrow the mode; a stricter one must not lock the owner out.
    if (::fchmod(file.get(), 0600) != 0) return fail("Failed to create temp file: " + error_text(errno));
    TRY(write_all(file.get(), decoded.value()));
    // Closed by hand because close can still report a failed write, which the destructor would
    // drop. Releasing first prevents a second close.
    if (::close(file.release()) != 0) return fail("Failed to write temp file: " + error_text(errno));
    return bridge::path_text(temporary_avatar_directory() / name);
}

Status check_avatar_source(const std::string& path) {
    const fs::path directory = temporary_avatar_directory();
    const std::string refused = "Avatar path must name a cropped avatar file in " + bridge::path_text(directory);
    struct stat status {};
    // lstat looks at a link itself rather than its target, so the regular-file test below refuses
    // links.
    if (path.empty() || ::lstat(path.c_str(), &status) != 0) return fail("Avatar file not found: " + path);
    if (!S_ISREG(status.st_mode)) return fail(refused);
    struct stat directory_status {};
    if (::lstat(directory.c_str(), &directory_status) != 0 || !S_ISDIR(directory_status.st_mode) ||
        directory_status.st_uid != ::geteuid()) {
        return fail(refused);
    }
    const auto file = real_path(path);
    const auto real_directory = real_path(directory);
    // Both sides are canonical, so ".." or a link higher up in the path cannot disguise the
    // location. Comparing the parent admits direct children only: a file in a subdirectory is
    // refused.
    if (!file || !real_directory || file->parent_path() != *real_directory) return fail(refused);
    return success();
}

}  // namespace zorvs::agents
