// Relationship rows of one account: a Zorv's relationship with each other
// party (its owner, another Zorv, a person), scored and counted, with the
// settings that steer how they grow. Every value reaches SQL as a bound
// parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/request.hpp"
#include "core/result.hpp"
#include "storage/session.hpp"

namespace zorvs::backend::relationships {

using nlohmann::json;

inline constexpr const char* kDefaultDifficulty = "normal";
inline constexpr const char* kDefaultTrustProfile = "balanced";

// The thirty scores in the record's order: trust first, then the 29 metrics.
const std::vector<const char*>& score_names();

struct Preset {
    const char* key;
    const char* name;
    const char* description;
    int acquaintance, friend_level, close_friend, best_friend;
    double growth;  // how much one interaction moves the scores
};
const std::vector<Preset>& difficulty_presets();
const Preset* find_preset(const std::string& key);

// The level a relationship reaches after `interactions` under `preset`.
std::string status_for(std::uint32_t interactions, const Preset& preset);

// How far one interaction moves trust, by the Zorv's trust profile.
double trust_rate(const std::string& profile);

struct NewParty {
    std::string entity_id;
    std::string entity_name;
    std::string entity_type;  // "human" or "zorv"
    std::string status;
    std::string clearance_profile;
    double baseline = 25;  // starting value of the positive scores
};

// Makes the row unless it exists; true when it was made.
Result<bool> ensure_relationship(Database& db, const std::string& zorv_id, const NewParty& party);
Status ensure_owner_relationship(Database& db, const std::string& user_id, const std::string& zorv_id);

// One interaction with the party: counters, contact times, days known, a small
// rise of trust and compatibility, the status and one timeline point.
Status record_interaction(Database& db, const std::string& zorv_id, const std::string& entity_id, bool zorv_spoke,
                          bool party_spoke);

Result<std::string> difficulty(Database& db);
Status set_difficulty(Database& db, const std::string& key);
Result<std::string> trust_profile(Database& db, const std::string& zorv_id);
Status set_trust_profile(Database& db, const std::string& zorv_id, const std::string& profile);

// Lapsed clearances fall back to the party's default profile, with an audit entry each.
Status expire_clearances(Database& db, const std::string& zorv_id);
Status audit(Database& db, const std::string& zorv_id, const std::string& entity_id, json entry);

// The record of each relationship, in the order the tab groups them.
Result<std::vector<json>> list_relationships(Database& db, const std::string& zorv_id);
Result<std::optional<json>> find_relationship(Database& db, const std::string& zorv_id, const std::string& entity_id);
Result<json> timeline(Database& db, const std::string& zorv_id, const std::string& entity_id);

// The preview's relationships section.
Result<json> preview_summary(const Session& session, const std::string& zorv_id);

// ---- access ----------------------------------------------------------------------------

enum class Access { read, change };

// With a password, the account unlocked by it; without one, the account opened
// without its key, and for a change only while the user's sign-in is recent.
Result<Session> open_account(const Settings& settings, const Request& request, const std::string& user_id,
                             Access access);
// The same, and the Zorv must be one of the account's own.
Result<Session> open_zorv(const Settings& settings, const Request& request, const std::string& user_id,
                          const std::string& zorv_id, Access access);

}  // namespace zorvs::backend::relationships
