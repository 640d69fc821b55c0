// Typed reply of the skills commands that read or store a Zorv's whole list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bridge/record.hpp"

namespace zorvs::skills {

using bridge::field;

// The skill records inside are the front end's; this side never looks into them.
struct SkillsResponse {
    bool success = false;
    std::optional<std::string> zorv_id;
    std::optional<std::vector<nlohmann::json>> skills;
    std::optional<std::string> last_updated;
    std::optional<nlohmann::json> summary;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "SkillsResponse";
    static constexpr auto fields() {
        using R = SkillsResponse;
        return std::tuple{field("success", &R::success), field("zorv_id", &R::zorv_id),
                          field("skills", &R::skills),   field("last_updated", &R::last_updated),
                          field("summary", &R::summary), field("error", &R::error)};
    }
};

}  // namespace zorvs::skills
