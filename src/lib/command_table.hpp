#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zorvs::lib {

inline constexpr std::size_t kCommandCount = 211;

// Every name the dispatcher knows; nothing is added or removed at run time.
const std::array<std::string_view, kCommandCount>& command_table();

}  // namespace zorvs::lib
