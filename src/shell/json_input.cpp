#include "shell/json_input.hpp"

#include "zorvs/json_depth.hpp"

#include <utility>
#include <vector>

namespace zorvs::shell {

bool json_text_nesting_within(std::string_view text, std::size_t max_depth) {
    return json_nesting_depth(text, max_depth) <= max_depth;
}

bool json_nesting_within(const nlohmann::json& value, std::size_t max_depth) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth + 1 > max_depth) return false;
        for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

std::string too_deep_error(std::size_t max_depth) {
    return "input nested deeper than " + std::to_string(max_depth) + " levels";
}

Result<nlohmann::json> parse_outside_json(std::string_view text, std::size_t max_depth) {
    if (!json_text_nesting_within(text, max_depth)) return fail(too_deep_error(max_depth));
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace zorvs::shell
