#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bridge/record.hpp"
#include "bridge/text.hpp"

namespace zorvs::records_test {

// What a command would answer for a backend value: the written record, or
// "error: " and the reading error. The value is parsed the way the bridge
// parses a reply line (members sorted, a repeated key keeps its last value).
template <class T>
std::string outcome(std::string_view backend_text) {
    const auto value = bridge::read_json(backend_text);
    if (!value) return "unreadable: " + value.error();
    auto record = bridge::from_json_value<T>(value.value());
    if (!record) return "error: " + record.error();
    return bridge::to_json_text(record.value());
}

// The same, read from the raw text, where repeated keys are still visible.
template <class T>
std::string text_outcome(std::string_view text) {
    auto record = bridge::parse_record<T>(text);
    if (!record) return "error: " + record.error();
    return bridge::to_json_text(record.value());
}

struct Case {
    const char* input;
    const char* expected;  // written JSON, or "error: ..."
};

}  // namespace zorvs::records_test
