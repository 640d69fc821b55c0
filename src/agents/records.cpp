/*
 * Turns parsed JSON into one Zorv or a list of them and back into JSON text; reading returns a
 * Result because it can fail, writing returns plain text.
 */
#include "agents/records.hpp"

namespace zorvs::agents {

Result<Zorv> read_zorv(const nlohmann::json& value) { return bridge::from_json_value<Zorv>(value); }

Result<std::vector<Zorv>> read_zorv_list(const nlohmann::json& value) {
    return bridge::from_json_value<std::vector<Zorv>>(value);
}

std::string write_zorv(const Zorv& zorv) { return bridge::to_json_text(zorv); }

std::string write_zorv_list(const std::vector<Zorv>& zorvs) { return bridge::to_json_text(zorvs); }

}  // namespace zorvs::agents
