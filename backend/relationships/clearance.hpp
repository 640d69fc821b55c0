// Clearance: what a Zorv may tell each party about its owner. The seven
// standard profiles are every Zorv's own copy, kept per Zorv so a later
// change to one Zorv's table leaves the others as they are.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/registry.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace zorvs::backend::relationships {

// key -> ClearanceProfileData, the seven standard profiles.
const nlohmann::json& standard_clearance_profiles();
// The Zorv's profile of that key, or null when it has none of that name.
Result<nlohmann::json> clearance_profile_data(Database& db, const std::string& zorv_id, const std::string& name);
Status ensure_standard_profiles(Database& db, const std::string& zorv_id);
// The profile a party of this status starts with, and falls back to when a clearance lapses.
std::string default_clearance_for(const std::string& status);

void add_clearance_commands(CommandRegistry& registry);

}  // namespace zorvs::backend::relationships
