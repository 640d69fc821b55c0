// Accounts of an earlier installation. Its data directory is a setting of its
// own (ZORVS_BACKEND_LEGACY_DIR) and keeps one directory per user, named by
// the user id, each with that user's zorvs.db.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/request.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace zorvs::backend {

struct LegacyData {
    std::filesystem::path directory;
    std::vector<std::string> users;  // not yet present in the current data directory
};

LegacyData find_legacy_data(const Settings& settings);

// Copies one legacy user's data into the current layout. The old directory
// must be the configured legacy directory; the old copy is left in place.
Result<json> migrate_legacy_user(const Settings& settings, const std::string& old_data_dir, const std::string& user_id);

}  // namespace zorvs::backend
