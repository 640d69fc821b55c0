#include "shell/wipe.hpp"

#include <string.h>

#include <vector>

namespace zorvs::shell {

void wipe_bytes(void* data, std::size_t size) {
    if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void wipe_text(std::string& text) {
    // Growing to the capacity never reallocates, and brings the bytes past the
    // length (left from longer contents) under the wipe too.
    text.resize(text.capacity());
    wipe_bytes(text.data(), text.size());
    text.clear();
}

void wipe_json(nlohmann::json& value) {
    std::vector<nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        nlohmann::json* node = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            wipe_text(node->get_ref<std::string&>());
        } else if (node->is_structured()) {
            for (auto& child : *node) pending.push_back(&child);
        }
    }
    value = nullptr;
}

}  // namespace zorvs::shell
