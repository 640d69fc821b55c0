// What a Zorv knows about its owner: one sealed value per category and key,
// with its sensitivity, source and confidence.
#include <charconv>
#include <map>

#include "agents/register.hpp"
#include "storage/clock.hpp"
#include "storage/schema.hpp"
#include "storage/session.hpp"
#include "agents/zorv_store.hpp"
#include "core/registry.hpp"

namespace zorvs::backend {

namespace {

// The unlocked session and the id already checked against it travel together, so each command can
// go straight to its statement. The session has to outlive what is prepared on its db, which is
// why the commands keep the target as a local.
struct Target {
    Session session;
    std::string zorv_id;
};

// These commands take plain positional values only (a value may begin with dashes).
Result<Target> open_target(const Context& context, const Request& request, std::size_t positional) {
    // Checked before anything is indexed, so a caller that names its count here may read
    // request.args up to that count minus one. With 2 expected and 3 given the answer reads
    // "Expected 2 arguments, got 3".
    if (request.args.size() != positional) {
        return fail("Expected " + std::to_string(positional) + " arguments, got " +
                    std::to_string(request.args.size()));
    }
    auto session = TRY(unlock_account(context.settings, request.args[0], request.secret("password")));
    const std::string zorv_id = request.args[1];
    // The lookup needs the account's database, so it comes after the unlock. It matches active
    // rows only, so a Zorv in another state gets the same answer as an unknown id.
    auto exists = TRY(zorv_exists(*session.db, zorv_id));
    if (!exists) return fail(kZorvNotFound);
    return Target{std::move(session), zorv_id};
}

// Sealing and opening both pass this label, so its name, its parts and their order must be the
// same on both sides. The table's sealed entry in tables.cpp lists the same ones and has to change
// with it.
std::string owner_label(const std::string& zorv_id, const std::string& category, const std::string& key) {
    return make_label("owner_info", {zorv_id, category, key});
}

// Puts the text under message or under error and leaves the other null. A refusal built here is
// still a successful Result, unlike the fail() that open_target returns.
json generic_reply(bool ok, const std::string& text) {
    return ok ? json{{"success", true}, {"message", text}, {"error", nullptr}}
              : json{{"success", false}, {"message", nullptr}, {"error", text}};
}

Result<json> get_owner_info(const Context& context, const Request& request) {
    auto target = TRY(open_target(context, request, 2));
    Session& session = target.session;
    auto select = TRY(session.db->prepare(
        "SELECT category, key, sealed_value, sensitivity, source, confidence, block_id, updated_unix"
        " FROM owner_info WHERE zorv_id = ? ORDER BY category, key"));
    select.bind(1, target.zorv_id);
    // Starts as an object so that a Zorv with no rows yields an empty object, not null.
    json owner_info = json::object();
    std::map<std::string, int> by_sensitivity;
    int total = 0;
    while (true) {
        auto row = TRY(select.step());
        if (!row) break;
        const Statement& s = select;
        const std::string category = s.text(0);
        const std::string key = s.text(1);
        // One value that does not open ends the command with its error; no partial listing is
        // returned.
        auto value = TRY(decrypt_secret(session.key, s.blob(2), owner_label(target.zorv_id, category, key)));
        json field = {{"value", value.reveal()},
                      {"sensitivity", s.text(3)},
                      {"source", s.text(4)},
                      {"confidence", s.integer(5)},
                      {"block_id", s.is_null(6) ? json(nullptr) : json(s.text(6))},
                      {"updated_at", iso8601_utc(s.integer(7))}};
        // The first field of a category creates its inner object. The primary key allows one row
        // per category and key, so nothing is overwritten and the total equals the fields listed:
        // contact/email, contact/phone and work/title give two categories and a total of 3.
        owner_info[category][key] = std::move(field);
        ++by_sensitivity[s.text(3)];
        ++total;
    }
    json categories = json::array();
    for (auto it = owner_info.begin(); it != owner_info.end(); ++it) categories.push_back(it.key());
    json summary = {{"total_fields", total}, {"categories", categories}, {"by_sensitivity", by_sensitivity}};
    return json{{"success", true}, {"owner_info", owner_info}, {"summary", summary}, {"error", nullptr}};
}

Result<json> set_owner_info_field(const Context& context, const Request& request) {
    // The ninth argument, the block id, is optional. Any count other than 9 is checked against 8,
    // so ten arguments are refused with "Expected 8 arguments, got 10".
    auto target = TRY(open_target(context, request, request.args.size() == 9 ? 9 : 8));
    const std::string& category = request.args[2];
    const std::string& key = request.args[3];
    const std::string& value = request.args[4];
    // An empty sensitivity falls back to private here, while the command that updates only the
    // sensitivity refuses an empty one.
    std::string sensitivity = request.args[5].empty() ? "private" : request.args[5];
    const std::string& source = request.args[6];
    const std::string& confidence_text = request.args[7];
    if (category.empty() || key.empty()) return generic_reply(false, "Category and key must not be empty");
    int confidence = 0;
    // from_chars does not throw and takes no leading space or plus sign. The end pointer must
    // reach the end of the text, so "85%" stops at the percent sign and is refused; empty text and
    // a number too large for an int come back as an error code.
    auto parsed = std::from_chars(confidence_text.data(), confidence_text.data() + confidence_text.size(), confidence);
    if (parsed.ec != std::errc() || parsed.ptr != confidence_text.data() + confidence_text.size()) {
        return generic_reply(false, "Confidence must be a whole number");
    }
    if (confidence < 0 || confidence > 100) return generic_reply(false, "Confidence must be between 0 and 100");
    Session& session = target.session;
    // The key is confirmed inside the same transaction that writes the value sealed with it. An
    // early return from any step below leaves before the commit.
    Transaction transaction(*session.db);
    TRY(transaction.begin());
    TRY(confirm_session_key(session));
    // Saving the same category and key again replaces every other column. That includes block_id:
    // a save with eight arguments sets it to NULL even if the earlier save gave one.
    auto upsert = TRY(session.db->prepare(
        "INSERT INTO owner_info (zorv_id, category, key, sealed_value, sensitivity, source, confidence, block_id,"
        " updated_unix) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (zorv_id, category, key) DO UPDATE SET sealed_value = excluded.sealed_value,"
        " sensitivity = excluded.sensitivity, source = excluded.source, confidence = excluded.confidence,"
        " block_id = excluded.block_id, updated_unix = excluded.updated_unix"));
    const std::string& zorv_id = target.zorv_id;
    upsert.bind(1, zorv_id)
        .bind(2, category)
        .bind(3, key)
        .bind(4, encrypt_secret(session.key, value, owner_label(zorv_id, category, key)))
        .bind(5, sensitivity)
        .bind(6, source)
        .bind(7, static_cast<std::int64_t>(confidence))
        .bind_optional(8, request.args.size() == 9 ? std::optional<std::string>(request.args[8]) : std::nullopt)
        .bind(9, now_unix());
    TRY(upsert.run());
    TRY(transaction.commit());
    return generic_reply(true, "Owner info field saved");
}

Result<json> delete_owner_info_field(const Context& context, const Request& request) {
    auto target = TRY(open_target(context, request, 4));
    auto remove = TRY(
        target.session.db->prepare("DELETE FROM owner_info WHERE zorv_id = ? AND category = ? AND key = ?"));
    remove.bind(1, target.zorv_id).bind(2, request.args[2]).bind(3, request.args[3]);
    TRY(remove.run());
    // Deleting nothing is no SQL error, so the row count is what tells a missing field from a
    // deleted one. It must be read before another statement changes rows on this connection.
    if (target.session.db->changes() == 0) return generic_reply(false, "Owner info field not found");
    return generic_reply(true, "Owner info field deleted");
}

Result<json> update_owner_info_sensitivity(const Context& context, const Request& request) {
    auto target = TRY(open_target(context, request, 5));
    if (request.args[4].empty()) return generic_reply(false, "Sensitivity must not be empty");
    // Sensitivity is stored in the open and is no part of the label, so the sealed value can stay
    // as it is and needs no resealing.
    auto update = TRY(target.session.db->prepare(
        "UPDATE owner_info SET sensitivity = ?, updated_unix = ? WHERE zorv_id = ? AND category = ? AND key = ?"));
    update.bind(1, request.args[4])
        .bind(2, now_unix())
        .bind(3, target.zorv_id)
        .bind(4, request.args[2])
        .bind(5, request.args[3]);
    TRY(update.run());
    // SQLite counts matched rows, not altered ones, so setting the sensitivity a field already has
    // still reports success.
    if (target.session.db->changes() == 0) return generic_reply(false, "Owner info field not found");
    return generic_reply(true, "Sensitivity updated");
}

}  // namespace

void register_owner_info_commands(CommandRegistry& registry) {
    registry.add("get-owner-info", get_owner_info);
    registry.add("set-owner-info-field", set_owner_info_field);
    registry.add("delete-owner-info-field", delete_owner_info_field);
    registry.add("update-owner-info-sensitivity", update_owner_info_sensitivity);
}

}  // namespace zorvs::backend
