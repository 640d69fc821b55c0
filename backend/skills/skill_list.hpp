// The stored list and its helpers, shared by the skills commands and the
// experience paths.
#pragma once

#include <string>

#include "skills/skills.hpp"

namespace zorvs::backend::skills {

struct SkillDocument {
    json skills;  // a list of skill records
    std::string last_updated;
};

Result<std::optional<SkillDocument>> load_document(Database& db, const std::string& zorv_id);
Status store_document(Database& db, const std::string& zorv_id, const SkillDocument& document);
json* find_skill(json& skills, const std::string& skill_id);
XpGain apply_xp(json& record, double amount);

std::string text_of(const json& record, const char* key);
double number_of(const json& record, const char* key, double fallback);
// Experience as the views write it: the nearest tenth, whole numbers without decimals.
std::string format_xp(double xp);

void emit_xp_gained(const Request* origin, const std::string& zorv_id, const json& record, const XpGain& gain);
void emit_unlocked(const Request* origin, const std::string& zorv_id, const json& record);

}  // namespace zorvs::backend::skills
