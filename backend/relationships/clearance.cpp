// Clearance commands: the profiles, one relationship's clearance, requests
// for clearance and the audit log. A request is answered only through the
// Zorv it was made to.
#include "relationships/clearance.hpp"

#include <sodium.h>

#include "core/args.hpp"
#include "core/output.hpp"
#include "relationships/store.hpp"
#include "storage/clock.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend::relationships {

namespace {

// Seconds in a day. The longest expiry days_argument lets through, 36500 days, is 3153600000
// seconds, which needs the 64-bit type.
constexpr std::int64_t kDay = 24 * 60 * 60;

// A refusal is a normal result whose JSON says success is false, so it reaches the requester as an
// answer. fail() makes an error Result instead, which TRY hands up the call chain.
json refusal(const std::string& error) { return json{{"success", false}, {"error", error}}; }

json profile(const char* name, int level, const char* description, json categories, json fields, json excluded,
             const char* icon, const char* color) {
    return {{"name", name},
            {"level", level},
            {"description", description},
            {"categories", categories},
            {"fields", fields},
            {"excluded_fields", excluded},
            {"icon", icon},
            {"color", color}};
}

// A list argument: "" leaves the stored list as it is, a JSON array of texts replaces it ("[]" clears).
Result<std::optional<json>> list_argument(const std::string& text, const char* what) {
    if (text.empty()) return std::optional<json>();
    auto parsed = parse_json_text(text);
    bool valid = parsed && parsed->is_array();
    if (valid) {
        // Looks at every item, so one that isn't text rejects the whole list; an empty array
        // passes, which is how "[]" clears.
        for (const json& item : *parsed) valid = valid && item.is_string();
    }
    if (!valid) return fail(std::string(what) + " must be a JSON list of field names");
    return std::optional<json>(std::move(*parsed));
}

// Empty text means no expiry and gives an empty optional. Otherwise the result is between 1 and
// 36500 days, or an error that the callers turn into a refusal.
Result<std::optional<std::int64_t>> days_argument(const std::string& text) {
    if (text.empty()) return std::optional<std::int64_t>();
    std::int64_t days = 0;
    // stoll throws when there is no number or it doesn't fit, and the catch gives both the same
    // message. It also stops quietly at the first character it can't use: "1.5" reads as 1 with
    // one character used, so the length comparison is what rejects it.
    try {
        std::size_t used = 0;
        days = std::stoll(text, &used);
        if (used != text.size()) return fail("The expiry must be a whole number of days");
    } catch (...) {
        return fail("The expiry must be a whole number of days");
    }
    if (days <= 0) return fail("The expiry must be at least one day");
    // The upper bound also keeps days * kDay plus the current time far from overflow.
    if (days > 100 * 365) return fail("The expiry must be within a hundred years");
    return std::optional<std::int64_t>(days);
}

// Relies on clearance_profile_data returning JSON null for an unknown name, so both the Zorv's
// stored profiles and the standard ones count.
Result<bool> profile_exists(Database& db, const std::string& zorv_id, const std::string& name) {
    const json data = TRY(clearance_profile_data(db, zorv_id, name));
    return !data.is_null();
}

// Starts from a copy of the standard set and lays the Zorv's stored profiles over it. A stored
// profile replaces the standard one of the same name as a whole, without merging fields; stored
// data that isn't a JSON object is passed over, leaving the standard one in place.
Result<json> zorv_profiles(Database& db, const std::string& zorv_id) {
    json profiles = standard_clearance_profiles();
    auto select = TRY(db.prepare("SELECT name, data FROM clearance_profiles WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    while (TRY(select.step())) {
        auto data = parse_json_text(select.text(1));
        if (data && data->is_object()) profiles[select.text(0)] = std::move(*data);
    }
    return profiles;
}

Result<json> get_clearance_profiles(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    Session session = TRY(open_zorv(context.settings, request, args.positional(0), args.positional(1), Access::read));
    const json profiles = TRY(zorv_profiles(*session.db, args.positional(1)));
    return json{{"success", true}, {"profiles", profiles}, {"auto_suggest_enabled", false}, {"error", nullptr}};
}

// Writes one relationship's clearance and its audit entry; the caller holds the transaction.
Status write_clearance(Database& db, const std::string& zorv_id, const json& before, const std::string& profile,
                       const json& grants, const json& denials, std::optional<std::int64_t> expires_at,
                       json audit_entry) {
    auto update = TRY(
        db.prepare("UPDATE relationships SET clearance_profile = ?, field_grants = ?, field_denials = ?,"
                   " clearance_expires_at = ? WHERE zorv_id = ? AND entity_id = ?"));
    update.bind(1, profile).bind(2, to_line(grants)).bind(3, to_line(denials));
    // A missing expiry is written as NULL, so each call replaces the earlier expiry instead of
    // keeping it.
    if (expires_at) update.bind(4, *expires_at);
    else update.bind_null(4);
    update.bind(5, zorv_id).bind(6, before["entity_id"].get<std::string>());
    TRY(update.run());
    // before is a snapshot from ahead of the UPDATE, so it still holds the old profile here. The
    // caller's entry brings the action and who did it; the fields added here record the resulting
    // state.
    audit_entry["previous_profile"] = before["clearance_profile"];
    audit_entry["profile"] = profile;
    audit_entry["field_grants"] = grants;
    audit_entry["field_denials"] = denials;
    audit_entry["expires_at"] = expires_at ? json(*expires_at) : json(nullptr);
    return audit(db, zorv_id, before["entity_id"].get<std::string>(), std::move(audit_entry));
}

// Takes user, Zorv, entity, profile, grants, denials and days, in that order. Text arguments are
// checked before the transaction opens; whatever depends on stored rows is checked inside it, so
// those rows can't change between the check and the write.
Result<json> set_relationship_clearance(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 7));
    const std::string& zorv_id = args.positional(1);
    const std::string& entity_id = args.positional(2);
    const std::string& profile = args.positional(3);
    Session session = TRY(open_zorv(context.settings, request, args.positional(0), zorv_id, Access::change));
    Database& db = *session.db;
    auto grants = list_argument(args.positional(4), "Field grants");
    if (!grants) return refusal(grants.error());
    auto denials = list_argument(args.positional(5), "Field denials");
    if (!denials) return refusal(denials.error());
    auto days = days_argument(args.positional(6));
    if (!days) return refusal(days.error());

    Transaction transaction(db);
    TRY(transaction.begin());
    // Comes before the relationship is read, so that before, and with it the audit entry's
    // previous profile, reflects any clearance that has just run out.
    TRY(expire_clearances(db, zorv_id));
    if (!TRY(profile_exists(db, zorv_id, profile))) return refusal("Unknown clearance profile: " + profile);
    const auto before = TRY(find_relationship(db, zorv_id, entity_id));
    if (!before) return refusal("No relationship with this entity");
    // Tests whether a list was given, not whether it has items: with ["email"] stored, "" keeps
    // ["email"] and "[]" stores an empty list.
    const json new_grants = grants.value() ? *grants.value() : (*before)["clearance_field_grants"];
    const json new_denials = denials.value() ? *denials.value() : (*before)["clearance_field_denials"];
    std::optional<std::int64_t> expires_at;
    // Without days this stays empty, which removes an earlier expiry; 7 days gives now plus 604800
    // seconds.
    if (days.value()) expires_at = now_unix() + *days.value() * kDay;
    TRY(write_clearance(db, zorv_id, *before, profile, new_grants, new_denials, expires_at,
                        json{{"action", "set"}, {"by", session.user_id}}));
    TRY(transaction.commit());
    return json{{"success", true},
                {"clearance_profile", profile},
                {"field_grants", new_grants},
                {"field_denials", new_denials},
                {"error", nullptr}};
}

// Only proposes a profile and writes nothing. The status decides first, and trust counts only when
// the status is none of those named here.
Result<json> suggest_clearance(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& zorv_id = args.positional(1);
    Session session = TRY(open_zorv(context.settings, request, args.positional(0), zorv_id, Access::read));
    const auto found = TRY(find_relationship(*session.db, zorv_id, args.positional(2)));
    if (!found) return refusal("No relationship with this entity");
    const json& record = *found;
    const double trust = record["trust"].get<double>();
    const std::string status = record["status"].get<std::string>();
    std::string suggested;
    std::string reason;
    if (status == "owner") {
        suggested = "family";
        reason = "This is the Zorv's owner";
    } else if (status == "blocked" || status == "enemy" || status == "suspicious") {
        suggested = "none";
        reason = "The relationship is marked " + status;
    } else {
        // Must stay sorted from high to low, because the first step reached wins. A trust of 80
        // misses 90 and meets 75, so it suggests "trusted"; 35 gives "professional" and 34.9 falls
        // to "public". The 0 row catches whatever is left of a trust that isn't negative.
        const struct {
            double at;
            const char* profile;
        } steps[] = {{90, "inner_circle"}, {75, "trusted"}, {50, "social"}, {35, "professional"}, {0, "public"}};
        for (const auto& step : steps) {
            if (trust >= step.at) {
                suggested = step.profile;
                break;
            }
        }
        // The cast cuts off decimals for display only; the steps compare the full value. A trust
        // of 74.9 is shown as 74 and suggests "social".
        reason = "Trust is " + std::to_string(static_cast<int>(trust)) + "/100 after " +
                 std::to_string(record["messages_received"].get<std::int64_t>()) + " messages";
    }
    return json{{"success", true},
                {"current_profile", record["clearance_profile"]},
                {"suggested_profile", suggested},
                {"reason", reason},
                {"error", nullptr}};
}

// request_from_row reads these by position, 0 to 11, so a new column belongs at the end, with its
// index added there.
constexpr const char* kRequestColumns =
    "request_id, requester_id, requester_name, requested_level, requested_categories, reason, status, created_at,"
    " expires_at, resolved_at, resolved_by, denial_reason";

json request_from_row(const Statement& row) {
    // Keeps a NULL column apart from an empty text: the first becomes JSON null, the second stays
    // "".
    const auto optional_text = [&](int column) { return row.is_null(column) ? json(nullptr) : json(row.text(column)); };
    auto categories = parse_json_text(row.text(4));
    return {{"request_id", row.text(0)},
            {"requester_id", row.text(1)},
            {"requester_name", row.text(2)},
            {"requested_level", row.text(3)},
            {"requested_categories", categories && categories->is_array() ? *categories : json::array()},
            {"reason", optional_text(5)},
            {"status", row.text(6)},
            {"created_at", row.integer(7)},
            {"expires_at", row.integer(8)},
            {"resolved_at", row.is_null(9) ? json(nullptr) : json(row.integer(9))},
            {"resolved_by", optional_text(10)},
            {"denial_reason", optional_text(11)}};
}

Result<json> pending_requests(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& zorv_id = args.positional(1);
    Session session = TRY(open_zorv(context.settings, request, args.positional(0), zorv_id, Access::read));
    // A row can still say pending after its time has run out, so the expiry is tested as well. A
    // request expiring at this very second is left out, matching the <= test in answer_request.
    // The rowid keeps requests of the same second in the order they were inserted.
    auto select = TRY(session.db->prepare(std::string("SELECT ") + kRequestColumns +
                                          " FROM clearance_requests WHERE zorv_id = ? AND status = 'pending'"
                                          " AND expires_at > ? ORDER BY created_at, rowid"));
    select.bind(1, zorv_id).bind(2, now_unix());
    json requests = json::array();
    while (TRY(select.step())) requests.push_back(request_from_row(select));
    return json{{"success", true}, {"requests", requests}, {"error", nullptr}};
}

// The request, only when it was made to this Zorv: another Zorv's request id
// reads as no request at all.
Result<std::optional<json>> own_request(Database& db, const std::string& zorv_id, const std::string& request_id) {
    auto select = TRY(db.prepare(std::string("SELECT ") + kRequestColumns +
                                 " FROM clearance_requests WHERE request_id = ? AND zorv_id = ?"));
    select.bind(1, request_id).bind(2, zorv_id);
    if (!TRY(select.step())) return std::optional<json>();
    return std::optional<json>(request_from_row(select));
}

// Serves both answers. The fourth argument is the number of days on approval and the denial reason
// otherwise. The clearance change, the audit entry and the request's new status share one
// transaction, so a request can't end up marked approved without its clearance.
Result<json> answer_request(const Context& context, const Request& request, bool approve) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 4));
    const std::string& zorv_id = args.positional(1);
    const std::string& request_id = args.positional(2);
    Session session = TRY(open_zorv(context.settings, request, args.positional(0), zorv_id, Access::change));
    Database& db = *session.db;
    std::optional<std::int64_t> days;
    // Only an approval reads the argument as days; a denial reason such as "not now" would fail
    // that parse.
    if (approve) {
        auto parsed = days_argument(args.positional(3));
        if (!parsed) return refusal(parsed.error());
        days = parsed.value();
    }

    Transaction transaction(db);
    TRY(transaction.begin());
    const auto found = TRY(own_request(db, zorv_id, request_id));
    if (!found) return refusal("Clearance request not found");
    const json& asked = *found;
    // Checked inside the transaction, so that a second answer sees the status left by the first; a
    // request is answered once.
    if (asked["status"] != "pending")
        return refusal("The clearance request was already " + asked["status"].get<std::string>());
    // One reading of the clock serves the expiry test, the new clearance's expiry and resolved_at,
    // so the three can't disagree.
    const std::int64_t now = now_unix();
    if (asked["expires_at"].get<std::int64_t>() <= now) return refusal("The clearance request has expired");
    const std::string requester = asked["requester_id"].get<std::string>();

    if (approve) {
        const std::string level = asked["requested_level"].get<std::string>();
        // The requested level is stored text, so it has to name a profile this Zorv has at the
        // time of the answer.
        if (!TRY(profile_exists(db, zorv_id, level))) return refusal("Unknown clearance profile: " + level);
        NewParty party{requester, asked["requester_name"].get<std::string>(), "zorv", "stranger", "none", 25};
        // The requester may have no relationship with this Zorv yet, and write_clearance only
        // updates an existing row, so one has to be there before the lookup that follows.
        TRY(ensure_relationship(db, zorv_id, party));
        const auto before = TRY(find_relationship(db, zorv_id, requester));
        std::optional<std::int64_t> expires_at;
        if (days) expires_at = now + *days * kDay;
        // Approval replaces the profile and the expiry but carries over the field grants and
        // denials already held. Without days, an earlier expiry is cleared.
        TRY(write_clearance(db, zorv_id, *before, level, (*before)["clearance_field_grants"],
                            (*before)["clearance_field_denials"], expires_at,
                            json{{"action", "request_approved"}, {"request_id", request_id}, {"by", session.user_id}}));
    } else {
        // A denial leaves the relationship alone and only records the event. The audit entry keeps
        // the reason as given, even when empty, whereas the request row stores NULL for an empty
        // one.
        TRY(audit(db, zorv_id, requester,
                  json{{"action", "request_denied"},
                       {"request_id", request_id},
                       {"by", session.user_id},
                       {"reason", args.positional(3)}}));
    }
    auto update = TRY(
        db.prepare("UPDATE clearance_requests SET status = ?, resolved_at = ?, resolved_by = ?, denial_reason = ?"
                   " WHERE request_id = ? AND zorv_id = ?"));
    update.bind(1, approve ? "approved" : "denied").bind(2, now).bind(3, session.user_id);
    if (approve || args.positional(3).empty()) update.bind_null(4);
    else update.bind(4, args.positional(3));
    update.bind(5, request_id).bind(6, zorv_id);
    TRY(update.run());
    // Read again after the update and before the commit, so the reply carries the new status and
    // resolution fields as stored.
    const auto after = TRY(own_request(db, zorv_id, request_id));
    TRY(transaction.commit());
    return json{{"success", true}, {"request", *after}, {"error", nullptr}};
}

// Accepts an optional minus followed by at least one digit, so "" and "-" are not numbers. The cap
// of 11 characters keeps the value at or below 99999999999, which the callers' stoll can always
// convert.
bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    std::size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size()) return false;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return text.size() <= 11;
}

// Reads the raw arguments because their number varies. It needs only read access, yet it may
// write, since lapsed clearances are handled before the log is listed.
Result<json> audit_log(const Context& context, const Request& request) {
    // user, Zorv, then a limit and an entity filter, each only when given. A
    // lone third value is the limit when it is a number, else the filter.
    if (request.args.size() < 2 || request.args.size() > 4) return fail("Expected 2 to 4 arguments");
    const std::string& zorv_id = request.args[1];
    std::optional<std::int64_t> limit;
    std::optional<std::string> filter;
    // With four arguments the third has to be a number. With three, "20" is a limit and "abc" a
    // filter, so an entity id made only of digits, up to 11 characters, needs the four-argument
    // form, for instance with limit 0.
    if (request.args.size() == 4) {
        if (!all_digits(request.args[2])) return fail("The limit must be a whole number");
        limit = std::stoll(request.args[2]);
        filter = request.args[3];
    } else if (request.args.size() == 3) {
        if (all_digits(request.args[2])) limit = std::stoll(request.args[2]);
        else filter = request.args[2];
    }
    Session session = TRY(open_zorv(context.settings, request, request.args[0], zorv_id, Access::read));
    Database& db = *session.db;
    {
        // Committed in its own block, so the listing below sees what the expiry step changed and
        // no transaction stays open while the log is read.
        Transaction transaction(db);
        TRY(transaction.begin());
        TRY(expire_clearances(db, zorv_id));
        TRY(transaction.commit());
    }
    // Newest first; a limit of 0 or less means the whole log.
    auto select = TRY(
        db.prepare("SELECT entry FROM clearance_audit WHERE zorv_id = ? AND (? IS NULL OR entity_id = ?)"
                   " ORDER BY rowid DESC LIMIT ?"));
    select.bind(1, zorv_id);
    // The filter fills two placeholders: the first switches filtering off when it is NULL, the
    // second is compared with entity_id.
    if (filter) select.bind(2, *filter).bind(3, *filter);
    else select.bind_null(2).bind_null(3);
    // SQLite treats a negative LIMIT as no limit, so -1 returns every row.
    select.bind(4, limit && *limit > 0 ? *limit : std::int64_t{-1});
    json entries = json::array();
    while (TRY(select.step())) {
        // An entry that doesn't parse is skipped after the LIMIT has been applied, so fewer
        // entries than the limit may come back. The count is of the entries returned, not of the
        // whole log.
        auto entry = parse_json_text(select.text(0));
        if (entry) entries.push_back(std::move(*entry));
    }
    return json{{"success", true}, {"entries", entries}, {"count", entries.size()}, {"error", nullptr}};
}

}  // namespace

// Built on the first call and shared by reference from then on; C++ makes that first
// initialisation safe across threads. Code that wants to change the set works on a copy, as
// zorv_profiles does.
const json& standard_clearance_profiles() {
    static const json profiles = [] {
        const json none = json::array();
        // Keyed by profile name. Lookups use the key, not the name inside the data, so the two
        // have to match.
        json all = json::object();
        all["none"] = profile("none", 0, "No access to owner information", none, none, {"*"}, "🚫", "#666666");
        all["public"] = profile("public", 1, "Name and occupation only", {"standard"},
                                {"name", "nickname", "occupation"}, none, "🌐", "#888888");
        all["professional"] = profile("professional", 2, "Work-related information", {"standard"},
                                      {"name", "nickname", "occupation", "employer", "job_title"},
                                      {"home_address", "personal_phone"}, "💼", "#4a90e2");
        all["social"] = profile("social", 3, "Social and casual information", {"standard", "social"},
                                {"name", "nickname", "occupation", "hobbies", "interests"}, {"financial"}, "🎉",
                                "#f5a623");
        all["trusted"] = profile("trusted", 4, "Extended personal details", {"standard", "social", "personal"}, none,
                                 {"financial", "medical"}, "🤝", "#7ed321");
        all["inner_circle"] = profile("inner_circle", 5, "Nearly full access",
                                      {"standard", "social", "personal", "sensitive"}, none, {"passwords"}, "💚",
                                      "#50e3c2");
        all["family"] = profile("family", 6, "Complete access to all information", {"*"}, {"*"}, none, "❤️",
                                "#e91e63");
        return all;
    }();
    return profiles;
}

// The Zorv's stored profile comes first, then the standard one. Stored data that isn't a JSON
// object also falls through to the standard one, and JSON null means that neither exists.
Result<json> clearance_profile_data(Database& db, const std::string& zorv_id, const std::string& name) {
    auto select = TRY(db.prepare("SELECT data FROM clearance_profiles WHERE zorv_id = ? AND name = ?"));
    select.bind(1, zorv_id).bind(2, name);
    if (TRY(select.step())) {
        auto data = parse_json_text(select.text(0));
        if (data && data->is_object()) return std::move(*data);
    }
    const json& standard = standard_clearance_profiles();
    const auto found = standard.find(name);
    return found == standard.end() ? json(nullptr) : *found;
}

// Can be called repeatedly: OR IGNORE skips an insert that conflicts with a stored row instead of
// overwriting it. Since clearance_profile_data prefers stored rows, a later change to the standard
// set doesn't reach a Zorv that already has them.
Status ensure_standard_profiles(Database& db, const std::string& zorv_id) {
    for (const auto& [name, data] : standard_clearance_profiles().items()) {
        auto insert = TRY(
            db.prepare("INSERT OR IGNORE INTO clearance_profiles (zorv_id, name, level, data) VALUES (?, ?, ?, ?)"));
        insert.bind(1, zorv_id).bind(2, name).bind(3, data["level"].get<std::int64_t>()).bind(4, to_line(data));
        TRY(insert.run());
    }
    return success();
}

// Every status but "owner" starts as "public", including those for which suggest_clearance would
// propose "none".
std::string default_clearance_for(const std::string& status) { return status == "owner" ? "family" : "public"; }

void add_clearance_commands(CommandRegistry& registry) {
    registry.add("get-clearance-profiles", get_clearance_profiles);
    registry.add("set-relationship-clearance", set_relationship_clearance);
    registry.add("suggest-clearance", suggest_clearance);
    registry.add("get-pending-clearance-requests", pending_requests);
    // Approval and denial are two commands over one handler; the lambdas fix the flag that tells
    // them apart.
    registry.add("approve-clearance-request",
                 [](const Context& c, const Request& r) { return answer_request(c, r, true); });
    registry.add("deny-clearance-request",
                 [](const Context& c, const Request& r) { return answer_request(c, r, false); });
    registry.add("get-clearance-audit-log", audit_log);
}

}  // namespace zorvs::backend::relationships
