/*
 * Creates uniquely named staging directories under the users root and sweeps away leftovers, with
 * flock on a single lock file deciding who may do which. A StagingLock owns the descriptor that
 * carries the shared lock, so several builders can work at once, while the sweep asks for the
 * exclusive lock without waiting and reports zero when refused. A caller takes the StagingLock
 * before make_staging_directory and keeps it alive until the directory is renamed or removed.
 */
#include "storage/staging.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

#include "storage/files.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// Beside the users root rather than in it, where it would pass for an entry of the roster.
constexpr const char* kLockName = ".users-staging.lock";
// The prefixes of make_staging_directory and remove_directory_tree.
constexpr const char* kStagingPrefix = ".tmp-";
constexpr const char* kSetAsidePrefix = ".trash-";

Result<int> open_lock(const Settings& settings) {
    const fs::path path = settings.data_root / kLockName;
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor; an
    // inherited copy would hold the flock after ours is closed.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Cannot open " + path.string() + ": " + std::strerror(errno));
    return fd;
}

int lock(int fd, int operation) {
    int result;
    // A signal can interrupt a waiting flock with EINTR, which is no refusal, so the call is
    // repeated.
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

Result<StagingLock> StagingLock::acquire_shared(const Settings& settings) {
    TRY(ensure_users_root(settings));
    const int fd = TRY(open_lock(settings));
    if (lock(fd, LOCK_SH) != 0) {
        // Saved first because close may overwrite errno.
        const int saved_errno = errno;
        ::close(fd);
        return fail(std::string("Cannot lock the users directory: ") + std::strerror(saved_errno));
    }
    return StagingLock(fd);
}

StagingLock::StagingLock(StagingLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StagingLock& StagingLock::operator=(StagingLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // The source is left with -1, so its destructor closes nothing and the lock has one owner.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Closing the descriptor releases the lock.
StagingLock::~StagingLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<fs::path> make_staging_directory(const Settings& settings) {
    const fs::path root = TRY(users_root(settings));
    const fs::path staging = root / (kStagingPrefix + random_hex(8));
    TRY(ensure_private_directory(staging));
    return staging;
}

Result<int> remove_stale_staging(const Settings& settings) {
    const fs::path root = TRY(users_root(settings));
    std::error_code error;
    if (!fs::is_directory(root, error)) return 0;
    const int fd = TRY(open_lock(settings));
    if (lock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return 0;
    }
    int removed = 0;
    // Collected first, since changing a directory during iteration leaves it unspecified which
    // entries are seen.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if ((starts_with(name, kStagingPrefix) || starts_with(name, kSetAsidePrefix)) && it->is_directory(error)) {
            stale.push_back(it->path());
        }
    }
    for (const fs::path& path : stale) {
        std::error_code removal;
        fs::remove_all(path, removal);
        // A directory that cannot be removed is not counted and does not stop the others.
        if (!removal) ++removed;
    }
    if (removed > 0) (void)fsync_directory(root);
    ::close(fd);
    return removed;
}

}  // namespace zorvs::backend
