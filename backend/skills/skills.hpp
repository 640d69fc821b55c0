// A Zorv's skills as this backend keeps them: the list the front end seeded
// (its default tree), the experience that grows levels, and unlocking. Other
// domains grant experience through here (a tool used in chat, a finished
// game); every gain and unlock is told to the page as a chain-state event on
// the request that caused it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/request.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace zorvs::backend::skills {

using nlohmann::json;

// Experience one successful tool call earns, and a game by its outcome.
inline constexpr double kToolUseXp = 10;
inline constexpr double kGameWinXp = 50;
inline constexpr double kGameDrawXp = 25;
inline constexpr double kGameLossXp = 10;

// What a gain did to one skill; the "xp_gained" payload.
struct XpGain {
    std::string skill_id;
    double xp_amount = 0;
    double new_xp = 0;
    double max_xp = 0;
    int previous_level = 0;
    int new_level = 0;
    bool leveled_up = false;
    bool maxed_out = false;
};

// Evidence kept with a gain: the block (or game) that earned it.
struct Evidence {
    std::string block_id;
    std::string description;
};

// Adds `amount` (may be negative) to the skill `skill_id` of the Zorv's stored
// list, levelling it up as often as it fills. Nothing when the Zorv has no
// stored list or no such skill. When `to_open_ancestor` is set, a locked skill
// passes its experience up to its nearest unlocked parent, so that the branch
// it belongs to grows towards opening it. Emits "xp_gained" on `origin`.
Result<std::optional<XpGain>> grant_xp(Database& db, const std::string& zorv_id, const std::string& skill_id,
                                       double amount, const std::optional<Evidence>& evidence, bool to_open_ancestor,
                                       const Request* origin);

// The skill a tool's use trains, from the tool catalogue; none for a tool of no skill.
std::optional<std::string> skill_for_tool(const std::string& tool_name);

// Experience for a successful tool call of the Zorv (failed calls earn none).
void award_tool_use(Database& db, const std::string& zorv_id, const std::string& tool_name, const std::string& block_id,
                    const Request& origin);

// The level (0 to 100) of one skill of the Zorv; 0 when it has none stored.
int skill_level(Database& db, const std::string& zorv_id, const std::string& skill_id);

// "#4A90E2" and the like for a branch id; grey for an unknown one.
std::string category_color(const std::string& category);

}  // namespace zorvs::backend::skills
