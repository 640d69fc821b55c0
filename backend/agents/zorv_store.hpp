// Zorvs of one user: rows of the user's database plus a directory per Zorv
// (named by a hash of its id) for its files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/clock.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"
#include "core/request.hpp"

namespace zorvs::backend {

inline constexpr const char* kZorvNotFound = "Zorv not found";

// The 48 keys of the agent record, in their order.
const std::vector<std::string>& zorv_record_keys();

std::filesystem::path zorvs_directory(const Session& session);
std::filesystem::path zorv_directory(const Session& session, const std::string& zorv_id);

// True for a finished (not pending) Zorv of this user.
Result<bool> zorv_exists(Database& db, const std::string& zorv_id);

// The record as the native side reads it: all 48 keys in order, absent ones
// null, the genesis prompt opened with the session's key.
Result<json> load_zorv_record(const Session& session, const std::string& zorv_id);
Result<std::vector<json>> load_all_zorv_records(const Session& session);

}  // namespace zorvs::backend
