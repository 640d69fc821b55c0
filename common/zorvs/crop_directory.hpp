// Where cropped avatars wait until a Zorv takes them. Both processes name the
// same folder, one of this user's own: never a name in the shared temporary
// directory that another user of the machine could take first or read.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace zorvs {

inline constexpr const char* kCropDirectoryName = "zorvs_avatars";

// $XDG_RUNTIME_DIR/zorvs_avatars when the runtime directory is ours and closed
// to others, as the base-directory rules promise (tmpfs, gone at logout);
// otherwise <data home>/zorvs/zorvs_avatars. None without either.
inline std::optional<std::filesystem::path> cropped_avatar_directory() {
    namespace fs = std::filesystem;
    const auto absolute = [](const char* name) -> std::optional<fs::path> {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0' || !fs::path(value).is_absolute()) return std::nullopt;
        return fs::path(value);
    };
    if (auto runtime = absolute("XDG_RUNTIME_DIR")) {
        struct stat status {};
        if (::stat(runtime->c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
            (status.st_mode & 077) == 0) {
            return *runtime / kCropDirectoryName;
        }
    }
    if (auto data = absolute("XDG_DATA_HOME")) return *data / "zorvs" / kCropDirectoryName;
    if (auto home = absolute("HOME")) return *home / ".local" / "share" / "zorvs" / kCropDirectoryName;
    return std::nullopt;
}

}  // namespace zorvs
