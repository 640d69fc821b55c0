/*
 * Turns a list of NAME=value entries back into what the user had. Two passes work alike: without
 * its marker variable a pass returns the list unchanged; with it, the pass drops the marker, the
 * altered settings and the saved copies, then appends the saved values under their real names.
 * outside_environment runs the process hook pass first and the heap scrub pass on its result, so
 * either marker can be present alone.
 */
#include "zorvs/child_environment.hpp"

#include <optional>
#include <string_view>

extern char** environ;

namespace zorvs {
namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The view points into entries, so the vector must outlive it unchanged. The first match wins;
// NAME= gives an empty value, while a bare NAME gives none.
std::optional<std::string_view> value_in(const std::vector<std::string>& entries, std::string_view name) {
    for (const std::string& entry : entries)
        if (name_of(entry) == name && entry.size() > name.size())
            return std::string_view(entry).substr(name.size() + 1);
    return std::nullopt;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace

std::vector<std::string> without_process_hook(const std::vector<std::string>& ours) {
    if (!value_in(ours, kProcessHookVariable)) return ours;
    const auto preload = value_in(ours, kUserPreloadVariable);
    std::vector<std::string> out;
    for (const std::string& entry : ours) {
        const std::string_view name = name_of(entry);
        // LD_PRELOAD goes whole, the user's part included, since the saved copy restores that part
        // below; without a saved copy the result has no LD_PRELOAD.
        if (name == "LD_PRELOAD" || name == kProcessHookVariable || name == kUserPreloadVariable) continue;
        out.push_back(entry);
    }
    if (preload) out.push_back("LD_PRELOAD=" + std::string(*preload));
    return out;
}

std::vector<std::string> without_process_hook() { return without_process_hook(current_environment()); }

std::vector<std::string> outside_environment(const std::vector<std::string>& given) {
    const std::vector<std::string> ours = without_process_hook(given);
    if (!value_in(ours, kHeapScrubAddedVariable)) return ours;
    const auto tunables = value_in(ours, kUserTunablesVariable);
    const auto malloc_setting = value_in(ours, kUserMallocVariable);
    std::vector<std::string> out;
    for (const std::string& entry : ours) {
        const std::string_view name = name_of(entry);
        if (name == "GLIBC_TUNABLES" || name == "Malloc" || name == kHeapScrubAddedVariable ||
            name == kUserTunablesVariable || name == kUserMallocVariable)
            continue;
        out.push_back(entry);
    }
    if (tunables) out.push_back("GLIBC_TUNABLES=" + std::string(*tunables));
    if (malloc_setting) out.push_back("Malloc=" + std::string(*malloc_setting));
    return out;
}

std::vector<std::string> outside_environment() { return outside_environment(current_environment()); }

// The pointers lead into the strings themselves: growing, editing or destroying entries before the
// exec or spawn can leave them dangling.
std::vector<char*> environment_pointers(std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    pointers.reserve(entries.size() + 1);
    for (std::string& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace zorvs
