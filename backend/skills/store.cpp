// The stored skill list and the arithmetic of experience.
#include <algorithm>
#include <cmath>
#include <map>

#include "skills/skill_list.hpp"
#include "skills/skills.hpp"
#include "storage/clock.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend::skills {

namespace {

// Evidence lists keep the newest entries only: a chatty Zorv would otherwise
// grow its document without end.
constexpr std::size_t kMaxEvidence = 50;
// Levelling stops here, and apply_xp also clamps a stored level to this before it starts.
constexpr int kMaxLevel = 100;

}  // namespace

std::string category_color(const std::string& category) {
    static const std::map<std::string, std::string> colours = {
        {"ai_reasoning", "#4A90E2"},  {"social_intelligence", "#FF69B4"},
        {"coding", "#FFD700"},        {"creative_expression", "#FF8C42"},
        {"memory_recall", "#9B59B6"}, {"security_privacy", "#E74C3C"},
        {"board_games", "#00BCD4"},   {"finance", "#00FF88"},
    };
    // A record without a category arrives here as empty text and gets the grey as well.
    const auto found = colours.find(category);
    return found == colours.end() ? "#888888" : found->second;
}

std::optional<std::string> skill_for_tool(const std::string& tool_name) {
    // Each default tool trains the skill whose reward it is; this backend's own
    // memory search is the "recall" of the Memory Search skill, and a chess move
    // trains chess.
    static const std::map<std::string, std::string> trained = {
        {"recall_similar", "ai_reasoning"},
        {"store_knowledge", "memory_recall"},
        {"switch_model", "creative_expression"},
        {"play_game", "board_games"},
        {"send_bch", "finance"},
        {"get_relationship_context", "social_intelligence"},
        {"verify_chain_integrity", "security_privacy"},
        {"develop_code", "coding"},
        {"generate_image", "visual_art"},
        {"describe_my_avatar", "self_definition"},
        {"recall", "memory_search"},
        {"memory_search", "memory_search"},
        {"chess_move", "chess"},
    };
    const auto found = trained.find(tool_name);
    // A tool outside the table trains nothing. A listed skill may still be absent from a Zorv's
    // list, in which case grant_xp changes nothing.
    if (found == trained.end()) return std::nullopt;
    return found->second;
}

// Missing and non-text values both give empty text, so callers test for empty instead of checking
// types.
std::string text_of(const json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Text such as "12" is not converted; it yields the fallback just as a missing key does.
double number_of(const json& record, const char* key, double fallback) {
    const auto found = record.find(key);
    return found != record.end() && found->is_number() ? found->get<double>() : fallback;
}

// Each tier includes its lower bound: level 24 is novice, 25 is intermediate and 75 is expert.
std::string tier_for_level(int level) {
    if (level >= 75) return "expert";
    if (level >= 50) return "advanced";
    if (level >= 25) return "intermediate";
    return "novice";
}

std::string format_xp(double xp) {
    // 12.04 becomes 12.0 and is written "12"; 12.25 rounds away from zero to 12.3 and keeps its
    // decimal.
    const double rounded = std::round(xp * 10) / 10;
    if (rounded == std::floor(rounded)) return std::to_string(static_cast<long long>(rounded));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", rounded);
    return text;
}

// Has three outcomes that callers must keep apart: a failure for a query error or unreadable row,
// an empty optional when the Zorv has no row, and otherwise the document.
Result<std::optional<SkillDocument>> load_document(Database& db, const std::string& zorv_id) {
    Statement select = TRY(db.prepare("SELECT document, last_updated FROM zorv_skills WHERE zorv_id = ?1"));
    select.bind(1, zorv_id);
    if (!TRY(select.step())) return std::optional<SkillDocument>();
    auto parsed = parse_json_text(select.text(0));
    // A row this backend wrote is always a list; anything else is damage.
    if (!parsed || !parsed->is_array()) return fail("The stored skills of this Zorv cannot be read");
    return std::optional<SkillDocument>(SkillDocument{std::move(*parsed), select.text(1)});
}

// One row per Zorv: the first store inserts it and later ones overwrite both columns. Callers set
// last_updated themselves before calling.
Status store_document(Database& db, const std::string& zorv_id, const SkillDocument& document) {
    Statement upsert = TRY(db.prepare(
        "INSERT INTO zorv_skills (zorv_id, document, last_updated) VALUES (?1, ?2, ?3)"
        " ON CONFLICT (zorv_id) DO UPDATE SET document = excluded.document, last_updated = excluded.last_updated"));
    upsert.bind(1, zorv_id).bind(2, document.skills.dump()).bind(3, document.last_updated);
    return upsert.run();
}

// The pointer reaches into the given list, so changes through it alter the document, and it stays
// valid only while that list is not resized.
json* find_skill(json& skills, const std::string& skill_id) {
    for (json& record : skills) {
        if (record.is_object() && text_of(record, "id") == skill_id) return &record;
    }
    return nullptr;
}

// Changes the record in place but stores nothing. With maxXP 250, a skill at level 3 holding 240
// XP that gains 520 has 760; three levels are paid for, leaving level 6 with 10 XP.
XpGain apply_xp(json& record, double amount) {
    XpGain gain;
    gain.skill_id = text_of(record, "id");
    gain.xp_amount = amount;
    // A missing maxXP counts as 250. The floor of 1 matters because a stored 0 would make the loop
    // below run straight to the top level.
    const double max_xp = std::max(1.0, number_of(record, "maxXP", 250));
    int level = static_cast<int>(std::clamp(number_of(record, "level", 0), 0.0, double(kMaxLevel)));
    // Experience stops at zero and a loss never takes a level back: 30 XP less 50 leaves 0 at the
    // same level. gain.xp_amount still reports the -50 asked for.
    double xp = std::max(0.0, number_of(record, "xp", 0) + amount);
    gain.previous_level = level;
    while (xp >= max_xp && level < kMaxLevel) {
        xp -= max_xp;
        ++level;
    }
    // This drops any surplus, and it also means a negative amount does not lower a skill already
    // at the top.
    if (level >= kMaxLevel) xp = max_xp;  // a mastered skill shows a full bar
    record["xp"] = xp;
    record["level"] = level;
    record["tier"] = tier_for_level(level);
    gain.new_xp = xp;
    gain.max_xp = max_xp;
    gain.new_level = level;
    gain.leveled_up = level > gain.previous_level;
    gain.maxed_out = level >= kMaxLevel;
    return gain;
}

json event_payload(const json& record) {
    return {{"skill_id", text_of(record, "id")},
            {"skill_name", text_of(record, "name")},
            {"skill_icon", text_of(record, "icon")},
            {"category_color", category_color(text_of(record, "category"))},
            {"node_type", text_of(record, "nodeType")}};
}

void emit_event(const Request* origin, const std::string& zorv_id, const std::string& event_type, json payload) {
    // Callers without a request to answer pass null and simply get no event.
    if (origin == nullptr) return;
    try {
        origin->emit("chain_state_event",
                     json{{"zorv_id", zorv_id}, {"event_type", event_type}, {"payload", std::move(payload)}});
    } catch (...) {
        // A line that cannot be written does not undo what it reports.
    }
}

void emit_xp_gained(const Request* origin, const std::string& zorv_id, const json& record, const XpGain& gain) {
    json payload = event_payload(record);
    payload["xp_amount"] = gain.xp_amount;
    payload["new_xp"] = gain.new_xp;
    payload["max_xp"] = gain.max_xp;
    payload["previous_level"] = gain.previous_level;
    payload["new_level"] = gain.new_level;
    payload["leveled_up"] = gain.leveled_up;
    payload["maxed_out"] = gain.maxed_out;
    emit_event(origin, zorv_id, "xp_gained", std::move(payload));
}

void emit_unlocked(const Request* origin, const std::string& zorv_id, const json& record) {
    emit_event(origin, zorv_id, "skill_unlocked", event_payload(record));
}

// Loads the list, picks the record that receives the experience, applies it, stores the list and
// only then reports it. An empty result means nothing was changed.
Result<std::optional<XpGain>> grant_xp(Database& db, const std::string& zorv_id, const std::string& skill_id,
                                       double amount, const std::optional<Evidence>& evidence, bool to_open_ancestor,
                                       const Request* origin) {
    // The document is rewritten whole, so loading and storing belong to one transaction; a change
    // made between them would otherwise be overwritten.
    Transaction transaction(db);
    TRY(transaction.begin());
    auto document = TRY(load_document(db, zorv_id));
    if (!document) return std::optional<XpGain>();
    json* record = find_skill(document->skills, skill_id);
    // The tree is at most three deep; the bound also stops a cycle of parents.
    for (int step = 0; to_open_ancestor && record != nullptr && !record->value("unlocked", false) && step < 4; ++step) {
        // For a locked moon under a locked planet, the first pass moves to the planet and the
        // second to the sun, where an unlocked sun ends the walk. A locked skill with no parent,
        // or one whose parent is not listed, ends with no receiver.
        const std::string parent = text_of(*record, "parentSkill");
        record = parent.empty() ? nullptr : find_skill(document->skills, parent);
    }
    if (record == nullptr) return std::optional<XpGain>();
    // After a walk the gain carries the id of the ancestor that received the experience, not the
    // skill_id passed in.
    XpGain gain = apply_xp(*record, amount);
    if (evidence && amount > 0) {
        // Indexing creates a null entry when the record has no evidence yet, and the next check
        // turns that, or any other value that is not a list, into an empty list.
        json& list = (*record)["evidence"];
        if (!list.is_array()) list = json::array();
        list.push_back(
            {{"block_id", evidence->block_id}, {"description", evidence->description}, {"xp_gained", amount}});
        // New entries go to the end, so the oldest are cut from the front: a list that reaches 51
        // loses its first entry.
        if (list.size() > kMaxEvidence) list.erase(list.begin(), list.end() - kMaxEvidence);
    }
    document->last_updated = iso8601_utc(now_unix());
    TRY(store_document(db, zorv_id, *document));
    TRY(transaction.commit());
    // Reported only after the commit. A zero or negative amount is stored but sends no event.
    if (amount > 0) emit_xp_gained(origin, zorv_id, *record, gain);
    return std::optional<XpGain>(gain);
}

void award_tool_use(Database& db, const std::string& zorv_id, const std::string& tool_name, const std::string& block_id,
                    const Request& origin) {
    // Tools that train nothing return before the database is touched. There is no success flag to
    // check, so callers must call this only for a tool call that succeeded.
    const auto skill = skill_for_tool(tool_name);
    if (!skill) return;
    // Experience is a side effect of the reply: its failure never fails the reply.
    (void)grant_xp(db, zorv_id, *skill, kToolUseXp, Evidence{block_id, "Used " + tool_name}, true, &origin);
}

int skill_level(Database& db, const std::string& zorv_id, const std::string& skill_id) {
    auto document = load_document(db, zorv_id);
    // A list that cannot be read counts as level 0 here, the same as no list at all.
    if (!document || !document.value()) return 0;
    json* record = find_skill(document.value()->skills, skill_id);
    // Clamping comes before the cast because converting a double outside the range of int is
    // undefined. A fraction is cut off, so 2.9 gives 2.
    return record == nullptr ? 0 : static_cast<int>(std::clamp(number_of(*record, "level", 0), 0.0, 100.0));
}

}  // namespace zorvs::backend::skills
