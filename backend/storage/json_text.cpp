/*
 * Measures nesting on the raw text before parsing, so too-deep input builds no value; a depth
 * equal to max_depth still passes.
 */
#include "storage/json_text.hpp"

#include "zorvs/json_depth.hpp"

namespace zorvs::backend {

std::optional<nlohmann::json> parse_json_text(std::string_view text, std::size_t max_depth) {
    if (json_nesting_depth(text, max_depth) > max_depth) return std::nullopt;
    try {
        nlohmann::json value = nlohmann::json::parse(text.begin(), text.end());
        return value;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace zorvs::backend
