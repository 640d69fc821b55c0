// Account directories are built under a temporary name in the users root and
// renamed into place, and torn down by renaming them aside first, so a crash
// never leaves half an account under its live name. A process killed midway
// leaves the temporary directory behind instead; the start-up sweep removes it.
//
// Whoever works on such a directory holds the users root's staging lock
// shared; the sweep takes it exclusively and skips its work when it cannot,
// so it never removes a directory that a running process is still filling.
#pragma once

#include <filesystem>

#include "core/result.hpp"
#include "core/settings.hpp"

namespace zorvs::backend {

class StagingLock {
public:
    // Creates the users root when missing.
    static Result<StagingLock> acquire_shared(const Settings& settings);
    StagingLock(const StagingLock&) = delete;
    StagingLock& operator=(const StagingLock&) = delete;
    StagingLock(StagingLock&& other) noexcept;
    StagingLock& operator=(StagingLock&& other) noexcept;
    ~StagingLock();

private:
    explicit StagingLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A new, empty staging directory in the users root; the caller holds the lock.
Result<std::filesystem::path> make_staging_directory(const Settings& settings);

// Removes staging and set-aside directories no running process works on.
// Returns how many were removed; none when another process holds the lock.
Result<int> remove_stale_staging(const Settings& settings);

}  // namespace zorvs::backend
