// How deeply a JSON text nests, counted on the text itself so that an
// over-deep value is refused before a parser builds (and later walks) it.
#pragma once

#include <cstddef>
#include <string_view>

namespace zorvs {

// Depth of the deepest array or object in `text`, counting brackets outside
// strings. Stops once past `limit`, returning limit + 1.
inline std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) return limit + 1;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace zorvs
