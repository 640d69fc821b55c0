/*
 * Turns JSON text into values while keeping nesting bounded and the library's exceptions inside.
 * Both parse functions measure depth on the raw text first, so an over-deep input is refused
 * before a tree exists. The secret variant parses into a tree with wiping storage and then moves
 * the content over with plain_copy. Walks over finished trees use a heap-allocated list of pending
 * nodes, so depth costs no call stack.
 */
#include "shell/json_input.hpp"

#include "zorvs/json_depth.hpp"
#include "zorvs/wiping_allocator.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace zorvs::shell {

namespace {

using WipingJson = nlohmann::basic_json<std::map, std::vector, WipingString, bool, std::int64_t, std::uint64_t, double,
                                        WipingAllocator>;

// An exact copy in the plain type, built without recursion: each string once,
// at its final size.
nlohmann::json plain_copy(const WipingJson& source) {
    nlohmann::json out;
    // Pairs a source node with the slot it must fill. The order of work does not matter, since
    // each slot is written on its own.
    std::vector<std::pair<const WipingJson*, nlohmann::json*>> pending{{&source, &out}};
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        switch (from->type()) {
            case nlohmann::json::value_t::object:
                *to = nlohmann::json::object();
                for (auto entry = from->begin(); entry != from->end(); ++entry) {
                    // The object is a std::map, whose elements stay in place when more keys are
                    // added, so the slot's address remains valid while it waits in the list.
                    nlohmann::json& slot = (*to)[std::string(entry.key().data(), entry.key().size())];
                    pending.emplace_back(&entry.value(), &slot);
                }
                break;
            case nlohmann::json::value_t::array: {
                *to = nlohmann::json::array();
                auto& items = to->get_ref<nlohmann::json::array_t&>();
                // Sized before any element's address is taken; growing the array afterwards would
                // move the items and leave dangling pointers in the list.
                items.resize(from->size());
                for (std::size_t i = 0; i < from->size(); ++i) pending.emplace_back(&(*from)[i], &items[i]);
                break;
            }
            case nlohmann::json::value_t::string: {
                const auto& text = from->get_ref<const WipingString&>();
                *to = std::string(text.data(), text.size());
                break;
            }
            case nlohmann::json::value_t::boolean: *to = from->get<bool>(); break;
            case nlohmann::json::value_t::number_integer: *to = from->get<std::int64_t>(); break;
            case nlohmann::json::value_t::number_unsigned: *to = from->get<std::uint64_t>(); break;
            case nlohmann::json::value_t::number_float: *to = from->get<double>(); break;
            // Null ends up here.
            default: *to = nullptr;
        }
    }
    return out;
}

}  // namespace

bool json_text_nesting_within(std::string_view text, std::size_t max_depth) {
    return json_nesting_depth(text, max_depth) <= max_depth;
}

bool json_nesting_within(const nlohmann::json& value, std::size_t max_depth) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        // depth counts the containers around the node. With max_depth 1, [1] passes (0 + 1), while
        // [[1]] fails at the inner array (1 + 1 = 2). A bare number passes even with 0.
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
        // Keeps the library's own wording, which may quote the input; parse_secret_json must not
        // do this.
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<nlohmann::json> parse_secret_json(std::string_view text, std::size_t max_depth) {
    if (!json_text_nesting_within(text, max_depth)) return fail(too_deep_error(max_depth));
    try {
        // The wiping tree lives until plain_copy has finished and is then freed through its
        // allocator. The caller's `text` is left untouched.
        const WipingJson parsed = WipingJson::parse(text.begin(), text.end());
        return plain_copy(parsed);
    } catch (const std::exception&) {
        // The library's message quotes the text near the fault: not kept.
        return fail("invalid JSON");
    }
}

}  // namespace zorvs::shell
