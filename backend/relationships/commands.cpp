// Relationship queries, tags, the difficulty and the trust personality, and
// the hooks by which Zorv creation, chat and the context preview reach this
// domain.
#include <cstdio>
#include <map>

#include "agents/new_zorv.hpp"
#include "agents/zorv_store.hpp"
#include "chat/conversation.hpp"
#include "core/args.hpp"
#include "relationships/register.hpp"
#include "core/registry.hpp"
#include "memory/preview.hpp"
#include "relationships/clearance.hpp"
#include "relationships/introductions.hpp"
#include "relationships/peer_inbox.hpp"
#include "relationships/store.hpp"

namespace zorvs::backend {

namespace relationships {
namespace {

// A refusal travels as a successful Result whose JSON says success false, so the caller gets the
// sentence in the normal reply. fail() is the other way out: it makes the Result itself an error,
// which TRY hands upwards.
json refusal(const std::string& error) { return json{{"success", false}, {"error", error}}; }

// The pointers refer to string literals, which live as long as the program, so copying a Tag
// copies no text and nothing has to free it.
struct Tag {
    const char* name;
    const char* description;
    const char* icon;
    const char* color;
};

// Built once on the first call and constant from then on, which is why find_tag may hand out
// pointers into it.
const std::vector<Tag>& tag_catalogue() {
    static const std::vector<Tag> tags = {
        {"family", "A member of the owner's family", "👪", "#e91e63"},
        {"friend", "A friend of the owner or of the Zorv", "🤗", "#f5a623"},
        {"colleague", "Someone the owner works with", "💼", "#4a90e2"},
        {"mentor", "Someone to learn from", "🎓", "#9b59b6"},
        {"collaborator", "A partner in shared work", "🤝", "#7ed321"},
        {"expert", "A reliable source on some subject", "🧠", "#50e3c2"},
        {"new", "Met only recently", "🌱", "#8bc34a"},
        {"watch", "Worth some caution", "👀", "#ff9800"},
        {"rival", "A competitor", "⚔️", "#e74c3c"},
    };
    return tags;
}

// Compares the whole text, case included: "friend" is found, "Friend" gives nullptr. The pointer
// refers into the static catalogue and must not be freed.
const Tag* find_tag(const std::string& name) {
    for (const Tag& tag : tag_catalogue()) {
        if (name == tag.name) return &tag;
    }
    return nullptr;
}

// Work that follows from what others did (an accepted introduction) or from
// this Zorv's age (its owner relationship, lapsed clearances) is done on a
// read only when the request could change the account anyway.
Status catch_up(const Context& context, const Request& request, Session& session, const std::string& zorv_id) {
    // A request with neither a password nor a session proof is no error here: the query goes on
    // and shows the rows as they were last stored.
    if (!may_change(context.settings, request, session.user_id)) return success();
    Database& db = *session.db;
    {
        // The inner block ends this transaction before sync_accepted_introductions starts its own
        // ones on the same database. The owner relationship and the lapsed clearances are
        // committed together.
        Transaction transaction(db);
        TRY(transaction.begin());
        TRY(ensure_owner_relationship(db, session.user_id, zorv_id));
        TRY(expire_clearances(db, zorv_id));
        TRY(transaction.commit());
    }
    return sync_accepted_introductions(context.settings, db, session.user_id, zorv_id);
}

Result<json> get_zorv_relationships(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& zorv_id = args.positional(1);
    Session session = TRY(open_zorv(context.settings, request, args.positional(0), zorv_id, Access::read));
    // Runs before the listing, so that an introduction the other side has accepted since the last
    // query already shows in this reply. An error in it ends the query too.
    TRY(catch_up(context, request, session, zorv_id));
    const std::vector<json> records = TRY(list_relationships(*session.db, zorv_id));
    // Holds a status only once a record has it: operator[] starts a new entry at 0 and the
    // increment makes it 1. A status without records is absent from the reply, not 0.
    std::map<std::string, int> by_status;
    double trust_total = 0;
    for (const json& record : records) {
        ++by_status[record["status"].get<std::string>()];
        trust_total += record["trust"].get<double>();
    }
    // Two records with trust 25 and 75 give 100 / 2 = 50.0. The check for no records keeps the
    // average at 0.0, where 0.0 / 0.0 would give NaN, a value JSON has no number for.
    json stats = {{"total", records.size()},
                  {"by_status", by_status},
                  {"average_trust", records.empty() ? 0.0 : trust_total / static_cast<double>(records.size())}};
    return json{{"success", true}, {"relationships", records}, {"stats", stats}, {"error", nullptr}};
}

Result<json> get_relationship_timeline(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& zorv_id = args.positional(1);
    Session session = TRY(open_zorv(context.settings, request, args.positional(0), zorv_id, Access::read));
    // Looked up first so that an unknown entity is told apart from a known one whose timeline is
    // empty. The refusal still carries an empty timeline array, which spares the reader a missing
    // member. This query does not call catch_up.
    const auto found = TRY(find_relationship(*session.db, zorv_id, args.positional(2)));
    if (!found)
        return json{{"success", false}, {"timeline", json::array()}, {"error", "No relationship with this entity"}};
    return json{{"success", true},
                {"timeline", TRY(timeline(*session.db, zorv_id, args.positional(2)))},
                {"error", nullptr}};
}

Result<json> get_available_tags(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    // Opened for its checks alone: the catalogue is the same for all Zorvs, so the session is
    // dropped at once.
    TRY(open_zorv(context.settings, request, args.positional(0), args.positional(1), Access::read));
    json tags = json::object();
    for (const Tag& tag : tag_catalogue()) {
        tags[tag.name] = {{"name", tag.name},
                          {"description", tag.description},
                          {"icon", tag.icon},
                          {"color", tag.color},
                          {"is_default", true}};
    }
    return json{{"success", true}, {"tags", tags}, {"error", nullptr}};
}

// Serves both tag commands. With the tags ["friend", "new"], adding "friend" gives ["new",
// "friend"], and removing "new" gives ["friend"] with removed true. Adding a tag that is already
// there therefore moves it to the end and does not double it.
Result<json> change_tag(const Context& context, const Request& request, bool add) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 4));
    const std::string& zorv_id = args.positional(1);
    const std::string& entity_id = args.positional(2);
    const std::string& tag = args.positional(3);
    Session session = TRY(open_zorv(context.settings, request, args.positional(0), zorv_id, Access::change));
    Database& db = *session.db;
    // Asked only when adding, so a stored tag that the catalogue does not list can still be
    // removed.
    if (add && find_tag(tag) == nullptr) return refusal("Unknown tag: " + tag);
    // The list is read, changed and written back whole, so both steps belong in one transaction: a
    // change made by another writer in between would otherwise be overwritten.
    Transaction transaction(db);
    TRY(transaction.begin());
    const auto found = TRY(find_relationship(db, zorv_id, entity_id));
    if (!found) return refusal("No relationship with this entity");
    json tags = (*found)["tags"];
    bool removed = false;
    json kept = json::array();
    // Leaves out every copy of the tag, whichever command runs; adding relies on this to end up
    // with exactly one.
    for (const json& item : tags) {
        if (item == tag) removed = true;
        else kept.push_back(item);
    }
    if (add) {
        kept.push_back(tag);  // once, at the end
        removed = false;
    }
    auto update = TRY(db.prepare("UPDATE relationships SET tags = ? WHERE zorv_id = ? AND entity_id = ?"));
    update.bind(1, kept.dump()).bind(2, zorv_id).bind(3, entity_id);
    TRY(update.run());
    TRY(transaction.commit());
    json reply = {{"success", true}, {"tags", kept}, {"error", nullptr}};
    // Removing a tag the party does not have is still a success; removed false is what tells the
    // caller that nothing was there.
    if (!add) reply["removed"] = removed;
    return reply;
}

// A key without a preset is echoed with an empty description, so reading the difficulty does not
// fail on it.
json settings_reply(const std::string& key) {
    const Preset* preset = find_preset(key);
    return json{{"difficulty", key}, {"description", preset != nullptr ? preset->description : ""}};
}

Result<json> get_relationship_difficulty(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    Session session = TRY(open_account(context.settings, request, args.positional(0), Access::read));
    return settings_reply(TRY(difficulty(*session.db)));
}

Result<json> set_relationship_difficulty(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    const std::string& key = args.positional(1);
    // Checked before the account is opened, so a wrong key writes nothing. It ends as an error of
    // the Result, unlike the unknown tag above, which is a refusal in the reply.
    if (find_preset(key) == nullptr) return fail("Unknown difficulty: " + key);
    Session session = TRY(open_account(context.settings, request, args.positional(0), Access::change));
    TRY(set_difficulty(*session.db, key));
    return settings_reply(key);
}

Result<json> get_difficulty_presets(const Context&, const Request&) {
    json presets = json::object();
    for (const Preset& preset : difficulty_presets()) {
        // The reply's names for the levels are not all the field names: "friend" comes from
        // friend_level, since friend is a reserved word in C++. A level added to Preset has to be
        // added here by hand.
        presets[preset.key] = {{"name", preset.name},
                               {"description", preset.description},
                               {"min_interactions",
                                {{"acquaintance", preset.acquaintance},
                                 {"friend", preset.friend_level},
                                 {"close_friend", preset.close_friend},
                                 {"best_friend", preset.best_friend}}}};
    }
    return presets;
}

Result<json> get_trust_personality(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    Session session = TRY(open_zorv(context.settings, request, args.positional(0), args.positional(1), Access::read));
    return json{{"trust_profile", TRY(trust_profile(*session.db, args.positional(1)))}};
}

Result<json> update_trust_personality(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 3));
    const std::string& profile = args.positional(2);
    // The four accepted names stand only in this list. The Zorv is opened inside the match, so an
    // unknown profile falls through to the refusal below without touching the account.
    for (const char* known : {"cautious", "balanced", "social", "analytical"}) {
        if (profile == known) {
            Session session = TRY(
                open_zorv(context.settings, request, args.positional(0), args.positional(1), Access::change));
            TRY(set_trust_profile(*session.db, args.positional(1), profile));
            return json{{"success", true}, {"message", "Trust personality set to " + profile}, {"error", nullptr}};
        }
    }
    return json{{"success", false}, {"message", nullptr}, {"error", "Unknown trust profile: " + profile}};
}

// ---- what other domains call, through their hooks -------------------------------------

std::string signing_key_of(const json& record) {
    // A missing, null or non-text key gives an empty string, where record.value() would throw on a
    // null.
    const auto key = record.find("public_key");
    return key != record.end() && key->is_string() ? key->get<std::string>() : std::string();
}

Status zorv_created(const Session& session, const json& record) {
    const std::string zorv_id = record.value("zorv_id", "");
    Database& db = *session.db;
    // These two steps are part of the creation: if either fails, the hook returns its error.
    // Listing the Zorv in the directory, further down, is not.
    TRY(ensure_owner_relationship(db, session.user_id, zorv_id));
    TRY(ensure_standard_profiles(db, zorv_id));
    // The directory is a convenience for the other accounts; a failure there
    // must not undo the creation. The next query of this account publishes again.
    auto inbox = open_peer_inbox(Settings::from_environment());
    // The hook receives no Context, so the settings are read from the environment again.
    if (inbox) {
        if (auto published = publish_zorv(*inbox.value(), {commitment_of(record), session.user_id, zorv_id,
                                                           record.value("name", ""), signing_key_of(record)});
            !published)
            std::fprintf(stderr, "[relationships] could not list the new Zorv: %s\n", published.error().c_str());
    }
    return success();
}

// Called for a stored chat exchange. The owner's user id serves as the entity id, so the owner is
// counted like any other party.
Status exchange_stored(const Session& session, const std::string& zorv_id) {
    Database& db = *session.db;
    Transaction transaction(db);
    TRY(transaction.begin());
    // Comes first so that the interaction recorded next has a relationship to count towards, even
    // for a Zorv whose owner row is not there yet.
    TRY(ensure_owner_relationship(db, session.user_id, zorv_id));
    TRY(record_interaction(db, zorv_id, session.user_id, true, true));
    return transaction.commit();
}

}  // namespace
}  // namespace relationships

// Besides the commands this connects the domain to Zorv creation, chat and the preview; without
// the first three calls those would run on and the relationships would not hear of them.
void register_relationship_commands(CommandRegistry& registry) {
    using namespace relationships;
    add_zorv_created_hook(zorv_created);
    chat::add_exchange_observer(exchange_stored);
    set_relationship_summary(preview_summary);

    registry.add("get-zorv-relationships", get_zorv_relationships);
    registry.add("get-relationship-timeline", get_relationship_timeline);
    registry.add("get-available-tags", get_available_tags);
    // The registry calls handlers with a context and a request only, so the add or remove choice
    // is fixed in these two small wrappers.
    registry.add("add-relationship-tag", [](const Context& c, const Request& r) { return change_tag(c, r, true); });
    registry.add("remove-relationship-tag", [](const Context& c, const Request& r) { return change_tag(c, r, false); });
    registry.add("get-relationship-difficulty", get_relationship_difficulty);
    registry.add("set-relationship-difficulty", set_relationship_difficulty);
    registry.add("get-difficulty-presets", get_difficulty_presets);
    registry.add("get-trust-personality", get_trust_personality);
    registry.add("update-trust-personality", update_trust_personality);
    add_clearance_commands(registry);
    add_introduction_commands(registry);
}

}  // namespace zorvs::backend
