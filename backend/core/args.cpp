/*
 * Splits a command's arguments into positionals, switches and flags with values. Parsing goes from
 * left to right: the required positionals, then the optional ones, then only names that start with
 * two dashes. The accessors afterwards treat what is absent as a normal case.
 */
#include "core/args.hpp"

namespace zorvs::backend {

Result<ParsedArgs> ParsedArgs::parse(const std::vector<std::string>& args, std::size_t positional_count,
                                     const std::set<std::string>& switches, std::size_t optional_positional) {
    ParsedArgs parsed;
    if (args.size() < positional_count) {
        return fail("Expected at least " + std::to_string(positional_count) + " arguments, got " +
                    std::to_string(args.size()));
    }
    std::size_t index = 0;
    // Required positionals are taken as they come, even if they start with dashes.
    for (; index < positional_count; ++index) parsed.positional_.push_back(args[index]);
    // Optional trailing positionals (such as a block id) come before any flag.
    for (std::size_t extra = 0; extra < optional_positional && index < args.size() && args[index].rfind("--", 0) != 0;
         ++extra, ++index) {
        parsed.positional_.push_back(args[index]);
    }
    while (index < args.size()) {
        const std::string& name = args[index];
        // The length check also rejects a bare "--", which has no name.
        if (name.size() < 3 || name.rfind("--", 0) != 0) return fail("Unexpected argument: " + name);
        if (switches.count(name) > 0) {
            parsed.switches_.insert(name);
            ++index;
            continue;
        }
        if (index + 1 >= args.size()) return fail("Missing value for " + name);
        // The next argument is the value whatever it looks like: in "--a --b", "--b" is the value
        // of "--a". A repeated flag keeps its last value.
        parsed.flags_[name] = args[index + 1];
        index += 2;
    }
    return parsed;
}

const std::string& ParsedArgs::positional(std::size_t index) const {
    // Static, so the returned reference stays valid for an index out of range.
    static const std::string absent;
    return index < positional_.size() ? positional_[index] : absent;
}

std::optional<std::string> ParsedArgs::flag(const std::string& name) const {
    auto found = flags_.find(name);
    if (found == flags_.end()) return std::nullopt;
    return found->second;
}

std::string ParsedArgs::flag_or(const std::string& name, std::string fallback) const {
    auto found = flags_.find(name);
    return found == flags_.end() ? std::move(fallback) : found->second;
}

Result<bool> parse_bool_text(const std::string& text, const std::string& what) {
    if (text == "true") return true;
    if (text == "false") return false;
    return fail("Invalid value for " + what + ": expected true or false");
}

}  // namespace zorvs::backend
