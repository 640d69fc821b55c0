/*
 * Writes the first-run reply as JSON by hand, so that an absent legacy field is missing rather
 * than null.
 */
#include "accounts/records.hpp"

namespace zorvs::accounts {

std::string write_first_run(const FirstRunResponse& response) {
    std::string out = "{\"is_first_run\":";
    out += response.is_first_run ? "true" : "false";
    out += ",\"users\":" + bridge::to_json_text(response.users);
    if (response.legacy_data_dir) out += ",\"legacy_data_dir\":" + bridge::to_json_text(*response.legacy_data_dir);
    // A list that is present but empty is still written, as [].
    if (response.legacy_users) out += ",\"legacy_users\":" + bridge::to_json_text(*response.legacy_users);
    out += '}';
    return out;
}

}  // namespace zorvs::accounts
