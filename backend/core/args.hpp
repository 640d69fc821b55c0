// Reading a backend argument list: a fixed number of leading positional
// values, then flags with a value ("--name", "Ada") and bare switches.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zorvs::backend {

class ParsedArgs {
public:
    // The first `positional_count` entries are values whatever they look like
    // (a user id may begin with dashes); after them every entry is a flag.
    static Result<ParsedArgs> parse(const std::vector<std::string>& args, std::size_t positional_count,
                                    const std::set<std::string>& switches = {}, std::size_t optional_positional = 0);

    // An optional positional that was not given reads as empty.
    const std::string& positional(std::size_t index) const;
    std::size_t positional_count() const { return positional_.size(); }
    std::optional<std::string> flag(const std::string& name) const;
    std::string flag_or(const std::string& name, std::string fallback) const;
    bool has_switch(const std::string& name) const { return switches_.count(name) > 0; }

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> flags_;
    std::set<std::string> switches_;
};

// Texts for booleans travel as "true" / "false".
Result<bool> parse_bool_text(const std::string& text, const std::string& what);

}  // namespace zorvs::backend
