// Tools a Zorv may call during a reply. Only what this backend really does
// is offered: a search of the Zorv's own memory and the clock.
#include <algorithm>

#include "chat/conversation.hpp"
#include "memory/recall.hpp"
#include "storage/clock.hpp"

namespace zorvs::backend::chat {

// Built once on the first call and then shared by reference. The names must match the ones
// run_tool and describe_tool_call compare against, or an offered tool would be answered as
// unknown.
const std::vector<llm::Tool>& offered_tools() {
    static const std::vector<llm::Tool> tools = {
        {"memory_search",
         "Search your own memory chain (this conversation and the anchored blocks) for what was said or learnt.",
         {{"type", "object"},
          {"properties",
           {{"query", {{"type", "string"}, {"description", "words to look for"}}},
            {"limit", {{"type", "integer"}, {"description", "at most this many results (default 5)"}}}}},
          {"required", json::array({"query"})}}},
        {"get_current_time", "The current date and time (UTC).", {{"type", "object"}, {"properties", json::object()}}},
    };
    return tools;
}

namespace {

// A result goes into an ACTION block and back to the model: one recalled block
// may be a long reply, so each is cut to a bounded excerpt.
constexpr std::size_t kMaxResultText = 4 * 1024;

// Cuts by bytes, not characters, and returns shorter texts unchanged. The ellipsis is added on top
// of the limit.
std::string excerpt(const std::string& text) {
    if (text.size() <= kMaxResultText) return text;
    // The byte at this index is the first one dropped. If a three-byte character starts at 4094,
    // the bytes at 4096 and 4095 are continuation bytes, so the cut moves back to 4094 and the
    // whole character is left out.
    std::size_t end = kMaxResultText;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
    return text.substr(0, end) + "…";
}

}  // namespace

// Gives a short line of text for a call without running it. The arguments come from the model, so
// a missing or non-string query is simply left out of the line.
std::string describe_tool_call(const llm::ToolCall& call) {
    if (call.name == "memory_search") {
        const auto query = call.arguments.find("query");
        return "Searching memory" + (query != call.arguments.end() && query->is_string()
                                         ? " for \"" + query->get<std::string>() + "\""
                                         : "");
    }
    if (call.name == "get_current_time") return "Reading the clock";
    return "Calling " + call.name;
}

// Reports every failure as JSON with success set to false and an error text instead of a failed
// Result, so the model gets an answer it can react to.
json run_tool(const Session& session, const std::string& zorv_id, const llm::ToolCall& call) {
    if (call.name == "get_current_time") {
        // The clock is read once, so both forms of the time in the result describe the same
        // second.
        const std::int64_t now = now_unix();
        return {{"success", true}, {"unix_time", now}, {"iso8601", iso8601_utc(now)}, {"timezone", "UTC"}};
    }
    if (call.name == "memory_search") {
        const auto query = call.arguments.find("query");
        if (query == call.arguments.end() || !query->is_string() || query->get<std::string>().empty())
            return {{"success", false}, {"error", "memory_search needs a query"}};
        // An integer limit is forced into 1 to 20: 0 becomes 1 and 50 becomes 20. A limit of
        // another type, such as 2.5 or "3", is ignored and leaves the default of 5.
        std::int64_t limit = 5;
        if (const auto given = call.arguments.find("limit");
            given != call.arguments.end() && given->is_number_integer())
            limit = std::clamp<std::int64_t>(given->get<std::int64_t>(), 1, 20);
        RecallOptions options;
        // The tool's description promises this conversation as well as the anchored blocks, so the
        // open session is asked for here.
        options.include_session = true;
        auto found = recall(session, zorv_id, query->get<std::string>(), options);
        if (!found) return {{"success", false}, {"query", *query}, {"error", found.error()}};
        json results = json::array();
        for (const Recalled& item : found.value()) {
            // The limit only trims what recall returned, keeping its order; a high limit doesn't
            // make recall look for more.
            if (static_cast<std::int64_t>(results.size()) >= limit) break;
            results.push_back({{"block_number", item.block_number},
                               {"block_type", item.block_type},
                               {"timestamp", item.timestamp},
                               {"content", excerpt(item.text)},
                               {"relevance", item.relevance}});
        }
        return {{"success", true}, {"query", *query}, {"results", results}};
    }
    return {{"success", false}, {"error", "Unknown tool: " + call.name}};
}

}  // namespace zorvs::backend::chat
