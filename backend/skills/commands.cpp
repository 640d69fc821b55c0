// get-zorv-skills, save-zorv-skills, add-skill-xp and unlock-skill. The
// requests carry no password: the Zorv is named by the user and its id, and it
// must be a Zorv of that user's account.
#include <charconv>

#include "agents/zorv_store.hpp"
#include "core/args.hpp"
#include "skills/register.hpp"
#include "core/registry.hpp"
#include "skills/skill_list.hpp"
#include "storage/clock.hpp"
#include "storage/json_text.hpp"
#include "storage/session.hpp"
#include "storage/session_proof.hpp"

namespace zorvs::backend {

namespace {

using skills::SkillDocument;

// Answers four commands that read, replace, grow and unlock the skill list of one Zorv. Each
// handler checks its arguments first, then opens the account through open_zorv, then works on the
// list and builds a reply. Failures leave in two ways: wrong arguments and errors passed on by TRY
// end the command itself, while refusals such as an unknown skill come back as an ordinary reply
// with success false and the reason. The list is stored as one document, so a change to one skill
// rewrites all of it.
json failed(const std::string& zorv_id, const std::string& error) {
    return {{"success", false}, {"zorv_id", zorv_id}, {"error", error}};
}

// The user's database, or a reply saying why the Zorv cannot be reached.
Result<std::variant<std::unique_ptr<Database>, json>> open_zorv(const Context& context, const Request& request,
                                                                const std::string& user_id,
                                                                const std::string& zorv_id) {
    using Opened = std::variant<std::unique_ptr<Database>, json>;
    // An account that cannot be opened is a refusal for the page to show, so the error is put into
    // a reply instead of being passed on as a failed command.
    auto session = open_account_for(context.settings, request, user_id);
    if (!session) return Opened(failed(zorv_id, session.error()));
    // Only the database is kept from the session; the caller owns it from here on.
    auto db = std::move(session.value().db);
    // The lookup runs in this user's own database, so an id belonging to another account is simply
    // not found.
    if (!TRY(zorv_exists(*db, zorv_id))) return Opened(failed(zorv_id, kZorvNotFound));
    return Opened(std::move(db));
}

// Entries that are not objects are passed over in the tallies but still counted in total_skills,
// which is the plain length of the list.
json summary_of(const json& skills) {
    int unlocked = 0, mastered = 0;
    double total_xp = 0;
    for (const json& record : skills) {
        if (!record.is_object()) continue;
        if (record.value("unlocked", false)) ++unlocked;
        // 100 is the same ceiling as kMaxLevel in the store; the two must change together.
        if (skills::number_of(record, "level", 0) >= 100) ++mastered;
        // Sums the experience inside the current level, since levelling up subtracts what a level
        // cost. A skill at level 2 with 30 of 250 XP adds 30, not 530.
        total_xp += skills::number_of(record, "xp", 0);
    }
    return {{"total_skills", skills.size()},
            {"unlocked_skills", unlocked},
            {"mastered_skills", mastered},
            {"total_xp", total_xp}};
}

json skills_reply(const std::string& zorv_id, const SkillDocument& document) {
    return {{"success", true},
            {"zorv_id", zorv_id},
            {"skills", document.skills},
            {"last_updated", document.last_updated},
            {"summary", summary_of(document.skills)},
            {"error", nullptr}};
}

Result<json> get_zorv_skills(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& zorv_id = args.positional(1);
    auto opened = TRY(open_zorv(context, request, args.positional(0), zorv_id));
    if (auto* reply = std::get_if<json>(&opened)) return *reply;
    // The variant in opened owns the database, so db is valid only as long as opened lives.
    auto& db = *std::get<std::unique_ptr<Database>>(opened);
    // No TRY here: a stored list that cannot be read becomes a reply with success false.
    auto document = skills::load_document(db, zorv_id);
    if (!document) return failed(zorv_id, document.error());
    // A Zorv without a stored list answers an empty one: only that seeds the tree.
    if (!document.value()) return skills_reply(zorv_id, SkillDocument{json::array(), iso8601_utc(now_unix())});
    return skills_reply(zorv_id, *document.value());
}

// The whole document, checked enough that later experience can rely on it:
// a list of objects, each with a text id, no id twice.
Result<SkillDocument> read_document(const std::string& text) {
    auto parsed = parse_json_text(text);
    if (!parsed || !parsed->is_object()) return fail("The skills document is not a JSON object");
    const auto skills = parsed->find("skills");
    if (skills == parsed->end() || !skills->is_array()) return fail("The skills document has no skills list");
    std::set<std::string> seen;
    for (const json& record : *skills) {
        // An entry that is not an object, has no id or has a number for an id ends up with empty
        // text, so one check refuses all three.
        const std::string id = record.is_object() ? skills::text_of(record, "id") : std::string();
        if (id.empty()) return fail("Every skill needs a text id");
        // find_skill stops at the first match, so a second record with the same id could never
        // gain experience or be unlocked.
        if (!seen.insert(id).second) return fail("Skill " + id + " is listed twice");
    }
    std::string updated = skills::text_of(*parsed, "last_updated");
    if (updated.empty()) updated = iso8601_utc(now_unix());
    // Only the array is kept, without the object around it, which is the shape load_document
    // expects to read back. An empty list is accepted.
    return SkillDocument{*skills, std::move(updated)};
}

// Replaces the stored list outright: levels, experience and unlocks not in the sent document are
// gone. Nothing is written unless read_document accepts the whole text.
Result<json> save_zorv_skills(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& zorv_id = args.positional(1);
    auto opened = TRY(open_zorv(context, request, args.positional(0), zorv_id));
    if (auto* reply = std::get_if<json>(&opened)) return *reply;
    auto& db = *std::get<std::unique_ptr<Database>>(opened);
    auto document = read_document(args.positional(2));
    if (!document) return failed(zorv_id, document.error());
    TRY(skills::store_document(db, zorv_id, document.value()));
    return skills_reply(zorv_id, document.value());
}

Result<json> add_skill_xp(const Context& context, const Request& request) {
    // The evidence block id is whatever text the caller gave, dashes and all.
    if (request.args.size() != 4 && request.args.size() != 5)
        return fail("Expected 4 or 5 arguments, got " + std::to_string(request.args.size()));
    const std::string& zorv_id = request.args[1];
    const std::string& skill_id = request.args[2];
    const std::string& amount_text = request.args[3];
    std::int32_t amount = 0;
    // from_chars takes a leading minus but no plus sign and no spaces. Empty text and values
    // beyond 32 bits set error, while "12abc" parses as 12 and is caught because end stops before
    // the last character.
    const auto [end, error] = std::from_chars(amount_text.data(), amount_text.data() + amount_text.size(), amount);
    if (error != std::errc() || end != amount_text.data() + amount_text.size())
        return fail("XP amount must be a whole number");
    auto opened = TRY(open_zorv(context, request, request.args[0], zorv_id));
    if (auto* reply = std::get_if<json>(&opened)) return *reply;
    auto& db = *std::get<std::unique_ptr<Database>>(opened);
    std::optional<skills::Evidence> evidence;
    if (request.args.size() == 5) evidence = skills::Evidence{request.args[4], "Experience granted"};
    // The false means a locked skill keeps the experience itself instead of passing it to an
    // ancestor, so the reply is about the skill that was asked for.
    auto gain = skills::grant_xp(db, zorv_id, skill_id, amount, evidence, false, &request);
    if (!gain) return failed(zorv_id, gain.error());
    // An empty gain covers both a Zorv with no stored list and a list without this skill; the
    // reply does not tell them apart.
    if (!gain.value()) return failed(zorv_id, "Skill not found: " + skill_id);
    const skills::XpGain& g = *gain.value();
    return json{{"success", true},
                {"zorv_id", zorv_id},
                {"skill_id", skill_id},
                {"xp_amount", g.xp_amount},
                {"new_xp", g.new_xp},
                {"max_xp", g.max_xp},
                {"previous_level", g.previous_level},
                {"new_level", g.new_level},
                {"leveled_up", g.leveled_up},
                {"maxed_out", g.maxed_out},
                {"error", nullptr}};
}

// A planet opens once its sun holds 100 XP, a moon once its planet holds 50;
// experience that already filled a level counts as enough.
Result<json> unlock_skill(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& zorv_id = args.positional(1);
    const std::string& skill_id = args.positional(2);
    auto opened = TRY(open_zorv(context, request, args.positional(0), zorv_id));
    if (auto* reply = std::get_if<json>(&opened)) return *reply;
    auto& db = *std::get<std::unique_ptr<Database>>(opened);

    // The list is loaded, changed and written back whole, so all of it sits in one transaction.
    // The only write comes directly before the commit, so each refusal below returns with nothing
    // stored.
    Transaction transaction(db);
    TRY(transaction.begin());
    auto loaded = TRY(skills::load_document(db, zorv_id));
    if (!loaded) return failed(zorv_id, "This Zorv has no skills yet");
    SkillDocument& document = *loaded;
    json* record = skills::find_skill(document.skills, skill_id);
    if (record == nullptr) return failed(zorv_id, "Skill not found: " + skill_id);
    const auto unlocked_reply = [&](bool already) {
        return json{{"success", true},  {"zorv_id", zorv_id},          {"skill_id", skill_id},
                    {"unlocked", true}, {"already_unlocked", already}, {"error", nullptr}};
    };
    // A resent unlock finds the skill open and changes nothing.
    if (record->value("unlocked", false)) return unlocked_reply(true);

    const std::string parent_id = skills::text_of(*record, "parentSkill");
    // A skill with no parent has no condition to meet and opens at once.
    if (!parent_id.empty()) {
        const json* parent = skills::find_skill(document.skills, parent_id);
        if (parent == nullptr) return failed(zorv_id, "Parent skill not found: " + parent_id);
        std::string parent_name = skills::text_of(*parent, "name");
        if (parent_name.empty()) parent_name = parent_id;
        // Branches open from the top down: experience in a locked parent is not enough on its own.
        if (!parent->value("unlocked", false)) return failed(zorv_id, "Unlock " + parent_name + " first");
        const std::string type = skills::text_of(*record, "nodeType");
        // Any other node type needs 0 XP, which leaves the unlocked parent as its only condition.
        const double required = type == "planet" ? 100 : type == "moon" ? 50 : 0;
        const double held = skills::number_of(*parent, "xp", 0);
        // Experience drops back when a level fills, so a sun at level 1 with 5 XP has earned more
        // than 100 though it holds less. With 60 XP at level 0 the test below fails and the
        // message asks for 40 more.
        const bool filled_a_level = skills::number_of(*parent, "level", 0) >= 1;
        if (held < required && !filled_a_level)
            return failed(zorv_id, "Need " + skills::format_xp(required - held) + " more XP in " + parent_name);
    }
    (*record)["unlocked"] = true;
    document.last_updated = iso8601_utc(now_unix());
    TRY(skills::store_document(db, zorv_id, document));
    TRY(transaction.commit());
    // Sent after the commit, so the page never hears of an unlock that was not stored.
    skills::emit_unlocked(&request, zorv_id, *record);
    return unlocked_reply(false);
}

}  // namespace

// The handlers have internal linkage, so these names are the way to reach them from outside.
void register_skill_commands(CommandRegistry& registry) {
    registry.add("get-zorv-skills", get_zorv_skills);
    registry.add("save-zorv-skills", save_zorv_skills);
    registry.add("add-skill-xp", add_skill_xp);
    registry.add("unlock-skill", unlock_skill);
}

}  // namespace zorvs::backend
