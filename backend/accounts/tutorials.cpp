// Onboarding and tutorial preferences. Nothing here is secret, so these
// commands need the account but not its password.
#include "accounts/register.hpp"
#include "accounts/account_store.hpp"
#include "core/args.hpp"
#include "core/registry.hpp"
#include "storage/session_proof.hpp"

namespace zorvs::backend {

namespace {

// Builds the answer that each command of the family returns. With no stored row, show_tutorials is
// true, and a stored value other than exactly "false" also counts as true.
Result<json> preferences_reply(Database& db) {
    bool show = true;
    {
        auto select = TRY(db.prepare("SELECT value FROM preferences WHERE name = 'show_tutorials'"));
        auto row = TRY(select.step());
        if (row) show = select.text(0) != "false";
    }
    json seen = json::array();
    // Sorted by name, so the list comes out in the same order whichever tab was marked first.
    auto select = TRY(db.prepare("SELECT tab_name FROM tutorials_seen ORDER BY tab_name"));
    while (true) {
        auto row = TRY(select.step());
        if (!row) break;
        seen.push_back(select.text(0));
    }
    return json{{"success", true}, {"show_tutorials", show}, {"tutorials_seen", seen}};
}

using Change = Status (*)(Database& db, const ParsedArgs& args);

// Every command of the family: open the account, apply the change, answer
// with the preferences as they now stand.
Result<json> run(const Context& context, const Request& request, std::size_t positional, Change change) {
    // The count includes the argument that names the account: position 0 goes to open_account_for,
    // and a change reads its own value from position 1. A command whose change reads position 1
    // must therefore be registered with 2.
    auto args = TRY(ParsedArgs::parse(request.args, positional));
    Session session = TRY(open_account_for(context.settings, request, args.positional(0)));
    std::unique_ptr<Database> db = std::move(session.db);
    // A null change makes the command a plain read.
    if (change != nullptr) {
        TRY(change(*db, args));
    }
    return preferences_reply(*db);
}

Status mark_seen(Database& db, const ParsedArgs& args) {
    auto insert = TRY(
        db.prepare("INSERT INTO tutorials_seen (tab_name, seen_unix) VALUES (?, ?)"
                   " ON CONFLICT (tab_name) DO NOTHING"));
    // Marking a tab a second time succeeds and keeps the first seen_unix, because the conflict
    // clause leaves the existing row alone.
    insert.bind(1, args.positional(1)).bind(2, now_unix());
    return insert.run();
}

Status reset_one(Database& db, const ParsedArgs& args) {
    auto remove = TRY(db.prepare("DELETE FROM tutorials_seen WHERE tab_name = ?"));
    remove.bind(1, args.positional(1));
    // Resetting a tab that was never marked deletes no row and is still a success.
    return remove.run();
}

Status reset_all(Database& db, const ParsedArgs&) { return db.execute("DELETE FROM tutorials_seen"); }

Status set_show(Database& db, const ParsedArgs& args) {
    // Parsed before the write, so text that is not a boolean leaves the stored preference as it
    // was.
    auto show = TRY(parse_bool_text(args.positional(1), "show"));
    auto upsert = TRY(
        db.prepare("INSERT INTO preferences (name, value) VALUES ('show_tutorials', ?)"
                   " ON CONFLICT (name) DO UPDATE SET value = excluded.value"));
    // Stored as exactly "true" or "false", since preferences_reply compares with the literal
    // "false".
    upsert.bind(1, show ? "true" : "false");
    return upsert.run();
}

}  // namespace

void register_tutorial_commands(CommandRegistry& registry) {
    registry.add("get-onboarding-preferences",
                 [](const Context& c, const Request& r) { return run(c, r, 1, nullptr); });
    registry.add("mark-tutorial-seen", [](const Context& c, const Request& r) { return run(c, r, 2, mark_seen); });
    registry.add("reset-tutorial", [](const Context& c, const Request& r) { return run(c, r, 2, reset_one); });
    registry.add("reset-all-tutorials", [](const Context& c, const Request& r) { return run(c, r, 1, reset_all); });
    registry.add("update-show-tutorials", [](const Context& c, const Request& r) { return run(c, r, 2, set_show); });
}

}  // namespace zorvs::backend
