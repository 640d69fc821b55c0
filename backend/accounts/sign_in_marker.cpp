#include "accounts/sign_in_marker.hpp"

#include <fstream>
#include <sstream>

#include "storage/clock.hpp"
#include "storage/files.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

namespace {

constexpr const char* kMarkerName = "signed_in";

}  // namespace

Status write_sign_in_marker(const Settings& settings, const std::string& user_id) {
    const UserPaths paths = TRY(user_paths(settings, user_id));
    const std::int64_t now = now_unix();
    // "<signed in> <expires>": the expiry is written, not derived, so a later
    // change of the lifetime leaves earlier sign-ins as they were granted.
    return write_file_atomically(paths.directory / kMarkerName,
                                 std::to_string(now) + " " + std::to_string(now + kSignInLifetimeSeconds) + "\n");
}

std::optional<std::int64_t> recent_sign_in(const Settings& settings, const std::string& user_id) {
    auto paths = user_paths(settings, user_id);
    if (!paths) return std::nullopt;
    std::ifstream in(paths.value().directory / kMarkerName);
    std::int64_t signed_in = 0, expires = 0;
    if (!(in >> signed_in >> expires)) return std::nullopt;
    const std::int64_t now = now_unix();
    if (signed_in > now || now >= expires) return std::nullopt;
    return signed_in;
}

}  // namespace zorvs::backend
