// Clearing text that may hold a secret (a page call's password, a chat
// message) before its memory is given back, so no copy lingers in freed heap.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace zorvs::shell {

// Zeroes the whole buffer (the bytes past the length too), then empties it.
void wipe_text(std::string& text);
void wipe_bytes(void* data, std::size_t size);

// Zeroes every string value in the value, however deep, without recursion;
// the value is left null.
void wipe_json(nlohmann::json& value);

}  // namespace zorvs::shell
