/*
 * Stores how each Zorv stands with the parties it knows: scores, status, message counts, clearance
 * and a timeline of past scores. A row starts in ensure_relationship, and record_interaction then
 * moves it on, using the account's difficulty and the Zorv's trust profile to set the pace, and
 * adds a timeline point. Reads go through record_from_row, which joins the stored row with its
 * clearance categories and computed values. expire_clearances returns lapsed clearances to the
 * default for the party's status and audits each one. The functions taking a Database expect the
 * tables to exist; open_account and open_zorv see to that.
 */
#include "relationships/store.hpp"

#include <algorithm>
#include <cmath>

#include "storage/session_proof.hpp"
#include "agents/zorv_store.hpp"
#include "core/output.hpp"
#include "relationships/clearance.hpp"
#include "storage/clock.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend::relationships {

namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;

// Text that does not parse gives the fallback instead of an error, so one damaged column does not
// make a whole relationship unreadable.
json parse_or(const std::string& text, json fallback) {
    auto parsed = parse_json_text(text);
    return parsed ? std::move(*parsed) : std::move(fallback);
}

// These names must match the unfavourable ones in score_names(); one missing here would start at
// the baseline instead of 0.
bool negative_score(const std::string& name) {
    static const std::vector<std::string> negatives = {"antagonism",     "resentment", "annoyance",     "distrust",
                                                       "rivalry",        "tension",    "condescension", "manipulation",
                                                       "dismissiveness", "betrayal"};
    return std::find(negatives.begin(), negatives.end(), name) != negatives.end();
}

// With a baseline of 50, trust starts at 50 and betrayal at 0.
json initial_scores(double baseline) {
    json scores = json::object();
    for (const char* name : score_names()) scores[name] = negative_score(name) ? 0.0 : baseline;
    return scores;
}

// A score that is absent or not a number counts as 0, so score names added later still read from
// older rows.
double score(const json& scores, const char* name) {
    const auto found = scores.find(name);
    return found != scores.end() && found->is_number() ? found->get<double>() : 0.0;
}

// Keeps the score within 0 to 100: 99.8 raised by 0.5 is stored as 100. A name not yet present
// starts from 0 and is added.
void raise(json& scores, const char* name, double by) {
    scores[name] = std::clamp(score(scores, name) + by, 0.0, 100.0);
}

// record_from_row reads these by position, from entity_id at 0 to tags at 17. Inserting or moving
// a column shifts the indexes there, so both must change together.
constexpr const char* kColumns =
    "entity_id, entity_name, entity_type, status, has_met, is_best_friend, scores, messages_sent,"
    " messages_received, collaborations_successful, collaborations_failed, first_contact, last_interaction,"
    " clearance_profile, clearance_expires_at, field_grants, field_denials, tags";

json optional_integer(const Statement& row, int column) {
    return row.is_null(column) ? json(nullptr) : json(row.integer(column));
}

Result<json> record_from_row(Database& db, const std::string& zorv_id, const Statement& row) {
    json record = json::object();
    record["entity_id"] = row.text(0);
    record["entity_name"] = row.text(1);
    record["entity_type"] = row.text(2);
    record["status"] = row.text(3);
    const json scores = parse_or(row.text(6), json::object());
    record["trust"] = score(scores, "trust");
    record["has_met"] = row.integer(4) != 0;
    record["is_best_friend"] = row.integer(5) != 0;
    for (const char* name : score_names()) {
        if (std::string(name) != "trust") record[name] = score(scores, name);
    }
    record["messages_sent"] = row.integer(7);
    record["messages_received"] = row.integer(8);
    record["collaborations_successful"] = row.integer(9);
    record["collaborations_failed"] = row.integer(10);
    record["first_contact"] = optional_integer(row, 11);
    record["last_interaction"] = optional_integer(row, 12);
    const std::int64_t now = now_unix();
    // Whole days, rounded down: a first contact 36 hours ago is 129600 / 86400 = 1. The lower
    // bound of 0 covers a clock set back since then, and a party never contacted also shows 0.
    record["days_known"] = row.is_null(11) ? 0 : std::max<std::int64_t>(0, (now - row.integer(11)) / kDay);
    const std::string profile = row.text(13);
    record["clearance_profile"] = profile;
    // A profile whose data is not an object yields an empty category list, so the field is an
    // array in that case too.
    const json profile_data = TRY(clearance_profile_data(db, zorv_id, profile));
    record["clearance_categories"] = profile_data.is_object() ? profile_data.value("categories", json::array())
                                                              : json::array();
    record["clearance_expires_at"] = optional_integer(row, 14);
    record["clearance_field_grants"] = parse_or(row.text(15), json::array());
    record["clearance_field_denials"] = parse_or(row.text(16), json::array());
    record["tags"] = parse_or(row.text(17), json::array());
    return record;
}

Status add_timeline_point(Database& db, const std::string& zorv_id, const std::string& entity_id, const json& scores,
                          std::int64_t at) {
    // Points are numbered separately for each Zorv and party, starting at 1, since COALESCE turns
    // the NULL maximum of an empty history into 0. The aggregate gives a row even then, so the
    // result of step needs no check beyond failure.
    auto next = TRY(db.prepare(
        "SELECT COALESCE(MAX(point), 0) + 1 FROM relationship_timeline WHERE zorv_id = ? AND entity_id = ?"));
    next.bind(1, zorv_id).bind(2, entity_id);
    TRY(next.step());
    const std::int64_t point = next.integer(0);
    auto insert = TRY(db.prepare(
        "INSERT INTO relationship_timeline (zorv_id, entity_id, point, timestamp, trust, compatibility, friendship,"
        " affection) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.bind(1, zorv_id).bind(2, entity_id).bind(3, point).bind(4, at);
    // Stored as whole thousandths: the bound integer keeps the value exact.
    const auto milli = [&](const char* name) {
        // Rounds to the nearest thousandth rather than cutting off: a trust of 25.15 is stored as
        // 25150, and timeline() divides by 1000 to get it back.
        return static_cast<std::int64_t>(std::llround(score(scores, name) * 1000));
    };
    insert.bind(5, milli("trust"))
        .bind(6, milli("compatibility"))
        .bind(7, milli("friendship"))
        .bind(8, milli("affection"));
    return insert.run();
}

}  // namespace

// The keys of the scores object, used both to fill a new row and to read one. The first twenty are
// favourable and the last ten are those negative_score knows; a new unfavourable name has to go
// into both lists.
const std::vector<const char*>& score_names() {
    static const std::vector<const char*> names = {"trust",          "honesty",     "reliability",    "support",
                                                   "loyalty",        "respect",     "friendship",     "affection",
                                                   "engagement",     "depth",       "humor",          "understanding",
                                                   "compatibility",  "admiration",  "warmth",         "openness",
                                                   "patience",       "empowerment", "responsiveness", "expertise",
                                                   "antagonism",     "resentment",  "annoyance",      "distrust",
                                                   "rivalry",        "tension",     "condescension",  "manipulation",
                                                   "dismissiveness", "betrayal"};
    return names;
}

// The four whole numbers are the received-message thresholds, rising from acquaintance to best
// friend, and the last value is the growth that multiplies each score step. status_for depends on
// the thresholds rising.
const std::vector<Preset>& difficulty_presets() {
    static const std::vector<Preset> presets = {
        {"quick", "Quick", "Relationships build fast: a few conversations make friends", 1, 5, 15, 30, 2.0},
        {"normal", "Normal", "A balanced pace: friendship takes a while and best friends take real time", 3, 15, 50,
         100, 1.0},
        {"long", "Long", "Relationships take patience: trust grows slowly over many conversations", 10, 50, 150, 300,
         0.5},
        {"extreme", "Extreme", "Trust is earned over a very long time: best friends are rare", 25, 125, 400, 1000,
         0.25},
    };
    return presets;
}

// Returns a pointer into the static table, valid for the life of the program and not to be freed.
// An unknown key gives null, which callers have to check.
const Preset* find_preset(const std::string& key) {
    for (const Preset& preset : difficulty_presets()) {
        if (key == preset.key) return &preset;
    }
    return nullptr;
}

// Tests the highest threshold first, because a count that reaches it reaches the lower ones too.
// Under "normal", 20 interactions pass 15 but not 50 and give "friend"; 2 give "stranger" and 0
// gives "unmet".
std::string status_for(std::uint32_t interactions, const Preset& preset) {
    const auto reached = [&](int threshold) { return static_cast<std::int64_t>(interactions) >= threshold; };
    if (reached(preset.best_friend)) return "best_friend";
    if (reached(preset.close_friend)) return "close_friend";
    if (reached(preset.friend_level)) return "friend";
    if (reached(preset.acquaintance)) return "acquaintance";
    return interactions == 0 ? "unmet" : "stranger";
}

// The trust gained per interaction before the preset's growth is applied. Any name not listed gets
// the balanced rate.
double trust_rate(const std::string& profile) {
    if (profile == "cautious") return 0.3;
    if (profile == "social") return 0.8;
    if (profile == "analytical") return 0.4;
    return 0.5;  // balanced
}

// Returns true only when a row was added. A party already on file keeps its scores, status and
// clearance, because OR IGNORE drops the conflicting insert.
Result<bool> ensure_relationship(Database& db, const std::string& zorv_id, const NewParty& party) {
    auto insert = TRY(db.prepare(
        "INSERT OR IGNORE INTO relationships (zorv_id, entity_id, entity_name, entity_type, status, has_met,"
        " is_best_friend, scores, messages_sent, messages_received, collaborations_successful, collaborations_failed,"
        " first_contact, last_interaction, clearance_profile, clearance_expires_at, field_grants, field_denials, tags,"
        " created_unix) VALUES (?, ?, ?, ?, ?, 0, 0, ?, 0, 0, 0, 0, NULL, NULL, ?, NULL, '[]', '[]', '[]', ?)"));
    insert.bind(1, zorv_id).bind(2, party.entity_id).bind(3, party.entity_name).bind(4, party.entity_type);
    insert.bind(5, party.status).bind(6, to_line(initial_scores(party.baseline))).bind(7, party.clearance_profile);
    insert.bind(8, now_unix());
    TRY(insert.run());
    // Reads the count of the last insert, so no other write on this connection may come between
    // run() and this line.
    return db.changes() > 0;
}

Status ensure_owner_relationship(Database& db, const std::string& user_id, const std::string& zorv_id) {
    // The user id serves as both entity id and name. The "owner" status matters beyond display:
    // record_interaction preserves it and list_relationships sorts it first.
    NewParty owner{user_id, user_id, "human", "owner", "family", 50};
    TRY(ensure_relationship(db, zorv_id, owner));
    return success();
}

// Reads the row, works out the new scores, counts and status in memory, writes them back, then
// records the same scores and time as a timeline point. The relationship must already exist; this
// does not create it.
Status record_interaction(Database& db, const std::string& zorv_id, const std::string& entity_id, bool zorv_spoke,
                          bool party_spoke) {
    const std::string difficulty_key = TRY(difficulty(db));
    const Preset* preset = find_preset(difficulty_key);
    // A stored key that matches no preset falls back to the default one, so preset can be used
    // below without another null check.
    if (preset == nullptr) preset = find_preset(kDefaultDifficulty);
    const std::string profile = TRY(trust_profile(db, zorv_id));

    auto select = TRY(
        db.prepare("SELECT status, scores, messages_sent, messages_received, first_contact FROM relationships"
                   " WHERE zorv_id = ? AND entity_id = ?"));
    select.bind(1, zorv_id).bind(2, entity_id);
    if (!TRY(select.step())) return fail("No relationship with " + entity_id);
    std::string status = select.text(0);
    // Unreadable scores restart from a baseline of 25 instead of blocking the interaction.
    json scores = parse_or(select.text(1), initial_scores(25));
    const std::int64_t sent = select.integer(2) + (zorv_spoke ? 1 : 0);
    const std::int64_t received = select.integer(3) + (party_spoke ? 1 : 0);
    const std::int64_t now = now_unix();
    // Set by the first interaction and carried over unchanged afterwards; days_known counts from
    // it.
    const std::int64_t first = select.is_null(4) ? now : select.integer(4);

    // A balanced profile on "normal" gives 0.5 * 1.0 = 0.5, so trust gains 0.5 and compatibility
    // 0.3. A social one on "quick" gives 0.8 * 2.0 = 1.6, so friendship gains 0.8.
    const double step = trust_rate(profile) * preset->growth;
    raise(scores, "trust", step);
    raise(scores, "compatibility", step * 0.6);
    raise(scores, "friendship", step * 0.5);
    raise(scores, "affection", step * 0.4);
    raise(scores, "engagement", step * 0.5);
    raise(scores, "understanding", step * 0.3);
    raise(scores, "responsiveness", step * 0.3);
    // The owner stays the owner; every other party climbs by the preset's thresholds.
    const auto interactions = static_cast<std::uint32_t>(std::min<std::int64_t>(received, UINT32_MAX));
    // A blocked party also keeps its status, however much it writes. For the rest the status is
    // worked out afresh, so a harder preset can lower it: 16 received messages are "friend" on
    // "normal" but "acquaintance" on "long".
    if (status != "owner" && status != "blocked") status = status_for(interactions, *preset);
    const bool best_friend = status == "best_friend";

    auto update = TRY(db.prepare(
        "UPDATE relationships SET status = ?, scores = ?, messages_sent = ?, messages_received = ?,"
        " first_contact = ?, last_interaction = ?, has_met = 1, is_best_friend = ? WHERE zorv_id = ? AND entity_id = ?"));
    update.bind(1, status).bind(2, to_line(scores)).bind(3, sent).bind(4, received).bind(5, first).bind(6, now);
    update.bind(7, static_cast<std::int64_t>(best_friend ? 1 : 0)).bind(8, zorv_id).bind(9, entity_id);
    TRY(update.run());
    return add_timeline_point(db, zorv_id, entity_id, scores, now);
}

// The setting is a single row for the whole database, held under singleton = 1. Until one is
// saved, the default applies.
Result<std::string> difficulty(Database& db) {
    auto select = TRY(db.prepare("SELECT difficulty FROM relationship_settings WHERE singleton = 1"));
    if (TRY(select.step())) return select.text(0);
    return std::string(kDefaultDifficulty);
}

// The key is stored as given; checking it against find_preset is up to the caller.
Status set_difficulty(Database& db, const std::string& key) {
    auto upsert = TRY(
        db.prepare("INSERT INTO relationship_settings (singleton, difficulty) VALUES (1, ?)"
                   " ON CONFLICT (singleton) DO UPDATE SET difficulty = excluded.difficulty"));
    upsert.bind(1, key);
    return upsert.run();
}

// Unlike the difficulty, this is kept per Zorv; one without a row has the default profile.
Result<std::string> trust_profile(Database& db, const std::string& zorv_id) {
    auto select = TRY(db.prepare("SELECT profile FROM trust_profiles WHERE zorv_id = ?"));
    select.bind(1, zorv_id);
    if (TRY(select.step())) return select.text(0);
    return std::string(kDefaultTrustProfile);
}

Status set_trust_profile(Database& db, const std::string& zorv_id, const std::string& profile) {
    auto upsert = TRY(
        db.prepare("INSERT INTO trust_profiles (zorv_id, profile) VALUES (?, ?)"
                   " ON CONFLICT (zorv_id) DO UPDATE SET profile = excluded.profile"));
    upsert.bind(1, zorv_id).bind(2, profile);
    return upsert.run();
}

// Takes the entry by value to stamp it, overwriting any timestamp or entity_id the caller put in.
// The entry must be a JSON object, as the members are set by key. The same moment goes into the at
// column and the JSON.
Status audit(Database& db, const std::string& zorv_id, const std::string& entity_id, json entry) {
    const std::int64_t now = now_unix();
    entry["timestamp"] = now;
    entry["entity_id"] = entity_id;
    auto insert = TRY(db.prepare("INSERT INTO clearance_audit (zorv_id, at, entity_id, entry) VALUES (?, ?, ?, ?)"));
    insert.bind(1, zorv_id).bind(2, now).bind(3, entity_id).bind(4, to_line(entry));
    return insert.run();
}

// Works from the stored expiry times, so a clearance lapses only when this is called, and one
// expiring this very second is included. Clearing the expiry means a second call finds nothing
// left to do or audit.
Status expire_clearances(Database& db, const std::string& zorv_id) {
    const std::int64_t now = now_unix();
    struct Lapsed {
        std::string entity_id, profile, entity_type, status;
    };
    // The lapsed rows are gathered first and the select is closed with its block, so the updates
    // do not change the table while it is being read.
    std::vector<Lapsed> lapsed;
    {
        auto select = TRY(
            db.prepare("SELECT entity_id, clearance_profile, entity_type, status FROM relationships WHERE zorv_id = ?"
                       " AND clearance_expires_at IS NOT NULL AND clearance_expires_at <= ?"));
        select.bind(1, zorv_id).bind(2, now);
        while (TRY(select.step())) lapsed.push_back({select.text(0), select.text(1), select.text(2), select.text(3)});
    }
    for (const Lapsed& item : lapsed) {
        // Falls back by the party's current status, not to the profile held before the timed one.
        // Field grants and denials are cleared with it, so no exception outlives the clearance.
        const std::string fallback = default_clearance_for(item.status);
        auto update = TRY(db.prepare(
            "UPDATE relationships SET clearance_profile = ?, clearance_expires_at = NULL, field_grants = '[]',"
            " field_denials = '[]' WHERE zorv_id = ? AND entity_id = ?"));
        update.bind(1, fallback).bind(2, zorv_id).bind(3, item.entity_id);
        TRY(update.run());
        TRY(audit(db, zorv_id, item.entity_id,
                  json{{"action", "expired"}, {"previous_profile", item.profile}, {"profile", fallback}}));
    }
    return success();
}

Result<std::vector<json>> list_relationships(Database& db, const std::string& zorv_id) {
    auto select = TRY(db.prepare(std::string("SELECT ") + kColumns +
                                 " FROM relationships WHERE zorv_id = ? ORDER BY created_unix, rowid"));
    select.bind(1, zorv_id);
    std::vector<json> records;
    while (TRY(select.step())) records.push_back(TRY(record_from_row(db, zorv_id, select)));
    // The owner first, then by trust.
    std::stable_sort(records.begin(), records.end(), [](const json& a, const json& b) {
        const bool a_owner = a["status"] == "owner", b_owner = b["status"] == "owner";
        if (a_owner != b_owner) return a_owner;
        return a["trust"].get<double>() > b["trust"].get<double>();
    });
    return records;
}

Result<std::optional<json>> find_relationship(Database& db, const std::string& zorv_id, const std::string& entity_id) {
    auto select = TRY(
        db.prepare(std::string("SELECT ") + kColumns + " FROM relationships WHERE zorv_id = ? AND entity_id = ?"));
    select.bind(1, zorv_id).bind(2, entity_id);
    // No such party is a success without a value, which keeps it apart from a database failure.
    if (!TRY(select.step())) return std::optional<json>();
    return std::optional<json>(TRY(record_from_row(db, zorv_id, select)));
}

// Oldest point first, with the point number given out as block_number. A party without history
// gets an empty array, not an error.
Result<json> timeline(Database& db, const std::string& zorv_id, const std::string& entity_id) {
    auto select = TRY(
        db.prepare("SELECT point, timestamp, trust, compatibility, friendship, affection FROM relationship_timeline"
                   " WHERE zorv_id = ? AND entity_id = ? ORDER BY point"));
    select.bind(1, zorv_id).bind(2, entity_id);
    json points = json::array();
    while (TRY(select.step())) {
        const auto value = [&](int column) { return static_cast<double>(select.integer(column)) / 1000.0; };
        points.push_back({{"block_number", select.integer(0)},
                          {"timestamp", select.integer(1)},
                          {"trust", value(2)},
                          {"compatibility", value(3)},
                          {"friendship", value(4)},
                          {"affection", value(5)}});
    }
    return points;
}

Result<json> preview_summary(const Session& session, const std::string& zorv_id) {
    Database& db = *session.db;
    // Already sorted with the owner first and then by trust, so the first five records are the
    // ones to show.
    const std::vector<json> records = TRY(list_relationships(db, zorv_id));
    json top = json::array();
    for (const json& record : records) {
        if (top.size() >= 5) break;
        top.push_back({{"entity_id", record["entity_id"]},
                       {"entity_name", record["entity_name"]},
                       {"status", record["status"]},
                       {"trust", record["trust"]}});
    }
    const std::string profile = TRY(trust_profile(db, zorv_id));
    const std::string level = TRY(difficulty(db));
    // Counts all relationships, not just the five listed: with twelve on file, count is 12.
    return json{{"count", records.size()},
                {"top_relationships", top},
                {"trust_profile", profile},
                {"trust_profile_note", "Weighs trust as a " + profile + " Zorv"},
                {"difficulty", level}};
}

Result<Session> open_account(const Settings& settings, const Request& request, const std::string& user_id,
                             Access access) {
    // Reads as well as changes: another account's relationships are its own.
    (void)access;
    Session session = TRY(open_account_for(settings, request, user_id));
    // Run on every open, so the queries above find their tables even in an account that has not
    // used relationships before.
    TRY(ensure_schema(*session.db));
    return session;
}

Result<Session> open_zorv(const Settings& settings, const Request& request, const std::string& user_id,
                          const std::string& zorv_id, Access access) {
    Session session = TRY(open_account(settings, request, user_id, access));
    // Checked once the account is open, because the Zorvs are looked up in its database. Callers
    // that get a session back know the Zorv existed at that point.
    if (!TRY(zorv_exists(*session.db, zorv_id))) return fail(kZorvNotFound);
    return session;
}

}  // namespace zorvs::backend::relationships
