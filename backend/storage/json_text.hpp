// Reading JSON that comes from a file, a database row or a network peer.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvs::backend {

inline constexpr std::size_t kMaxJsonDepth = 64;

// Nothing for text that is not JSON or nests deeper than `max_depth`; no
// exception of the JSON library escapes.
std::optional<nlohmann::json> parse_json_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace zorvs::backend
