#include "storage/json_text.hpp"

namespace zorvs::backend {

namespace {

// Counted on the text, before the library builds (and later walks) the tree.
bool nests_deeper_than(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<nlohmann::json> parse_json_text(std::string_view text, std::size_t max_depth) {
    if (nests_deeper_than(text, max_depth)) return std::nullopt;
    try {
        nlohmann::json value = nlohmann::json::parse(text.begin(), text.end());
        return value;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace zorvs::backend
