// What a Zorv knows about its owner: one sealed value per category and key,
// with its sensitivity, source and confidence.
#include <charconv>
#include <map>

#include "accounts/account_store.hpp"
#include "agents/zorv_store.hpp"
#include "core/registry.hpp"

namespace zorvs::backend {

namespace {

// An unlocked session together with a zorv id already confirmed to exist in its database. The
// commands below start from one.
struct Target {
    Session session;
    std::string zorv_id;
};

// These commands take plain positional values only (a value may begin with dashes).
Result<Target> open_target(const Context& context, const Request& request, std::size_t positional) {
    // This exact count is what lets the callers index request.args afterwards. The first argument
    // is the user id, the second the zorv id, and the rest belong to the command.
    if (request.args.size() != positional) {
        return fail("Expected " + std::to_string(positional) + " arguments, got " + std::to_string(request.args.size()));
    }
    auto session = unlock_account(context.settings, request.args[0], request.secret("password"));
    if (!session) return fail(session.error());
    const std::string zorv_id = request.args[1];
    // Checked before the command runs, so a value cannot be saved for an unknown zorv.
    auto exists = zorv_exists(*session.value().db, zorv_id);
    if (!exists) return fail(exists.error());
    if (!exists.value()) return fail(kZorvNotFound);
    return Target{std::move(session).value(), zorv_id};
}

// Names the place a value belongs to. Saving and reading must build the same label, since both
// pass it with the key when they seal or open the value; changing its parts or their order
// therefore concerns the rows already stored.
std::string owner_label(const std::string& zorv_id, const std::string& category, const std::string& key) {
    return make_label("owner_info", {zorv_id, category, key});
}

// Both "message" and "error" are present in the reply, one of them null. The commands use the
// false form for unusable input or a missing field, and fail() when the request itself could not
// be carried out.
json generic_reply(bool ok, const std::string& text) {
    return ok ? json{{"success", true}, {"message", text}, {"error", nullptr}}
              : json{{"success", false}, {"message", nullptr}, {"error", text}};
}

// Decrypts the stored fields of one zorv and groups them by category, with counts beside them. The
// reply is all or nothing: a single value that does not decrypt fails the whole request.
Result<json> get_owner_info(const Context& context, const Request& request) {
    auto target = open_target(context, request, 2);
    if (!target) return fail(target.error());
    Session& session = target.value().session;
    auto select = session.db->prepare(
        "SELECT category, key, sealed_value, sensitivity, source, confidence, block_id, updated_unix"
        " FROM owner_info WHERE zorv_id = ? ORDER BY category, key");
    if (!select) return fail(select.error());
    select.value().bind(1, target.value().zorv_id);
    json owner_info = json::object();
    std::map<std::string, int> by_sensitivity;
    int total = 0;
    while (true) {
        // A step has three outcomes: an error, no further row, which ends the loop, or a row to
        // read.
        auto row = select.value().step();
        if (!row) return fail(row.error());
        if (!row.value()) break;
        const Statement& s = select.value();
        const std::string category = s.text(0);
        const std::string key = s.text(1);
        auto value = decrypt_secret(session.key, s.blob(2), owner_label(target.value().zorv_id, category, key));
        if (!value) return fail(value.error());
        json field = {{"value", value.value().reveal()},
                      {"sensitivity", s.text(3)},
                      {"source", s.text(4)},
                      {"confidence", s.integer(5)},
                      {"block_id", s.is_null(6) ? json(nullptr) : json(s.text(6))},
                      {"updated_at", iso8601_utc(s.integer(7))}};
        // The category's object comes into being with its first key.
        owner_info[category][key] = std::move(field);
        // A sensitivity not seen before starts at 0. Two "private" rows and one "public" row give
        // {"private": 2, "public": 1} and a total of 3.
        ++by_sensitivity[s.text(3)];
        ++total;
    }
    json categories = json::array();
    // Taken from the grouped object, so a category with several keys is listed once.
    for (auto it = owner_info.begin(); it != owner_info.end(); ++it) categories.push_back(it.key());
    json summary = {{"total_fields", total}, {"categories", categories}, {"by_sensitivity", by_sensitivity}};
    return json{{"success", true}, {"owner_info", owner_info}, {"summary", summary}, {"error", nullptr}};
}

Result<json> set_owner_info_field(const Context& context, const Request& request) {
    // The ninth argument, the block id, is optional. Any count other than 9 is checked against 8,
    // so seven arguments give "Expected 8 arguments, got 7". Nothing past the count is read before
    // this check.
    auto target = open_target(context, request, request.args.size() == 9 ? 9 : 8);
    if (!target) return fail(target.error());
    const std::string& category = request.args[2];
    const std::string& key = request.args[3];
    const std::string& value = request.args[4];
    std::string sensitivity = request.args[5].empty() ? "private" : request.args[5];
    const std::string& source = request.args[6];
    const std::string& confidence_text = request.args[7];
    if (category.empty() || key.empty()) return generic_reply(false, "Category and key must not be empty");
    int confidence = 0;
    // The whole text must be a number. "85" passes; "85%" stops before its end, and "", " 85" and
    // "+85" do not parse. A number too large for an int sets an error code, while "-5" parses and
    // is turned away by the range check below.
    auto parsed = std::from_chars(confidence_text.data(), confidence_text.data() + confidence_text.size(), confidence);
    if (parsed.ec != std::errc() || parsed.ptr != confidence_text.data() + confidence_text.size()) {
        return generic_reply(false, "Confidence must be a whole number");
    }
    if (confidence < 0 || confidence > 100) return generic_reply(false, "Confidence must be between 0 and 100");
    Session& session = target.value().session;
    Transaction transaction(*session.db);
    if (auto status = transaction.begin(); !status) return fail(status.error());
    // The password may have been changed after open_target unlocked the session. Checking again
    // inside the transaction keeps a value from being sealed under a key that the account no
    // longer uses.
    if (auto status = confirm_session_key(session); !status) return fail(status.error());
    // Saving an existing field replaces the whole row, not just its value. With eight arguments
    // the block id is bound as null, so an earlier one is cleared.
    auto upsert = session.db->prepare(
        "INSERT INTO owner_info (zorv_id, category, key, sealed_value, sensitivity, source, confidence, block_id,"
        " updated_unix) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (zorv_id, category, key) DO UPDATE SET sealed_value = excluded.sealed_value,"
        " sensitivity = excluded.sensitivity, source = excluded.source, confidence = excluded.confidence,"
        " block_id = excluded.block_id, updated_unix = excluded.updated_unix");
    if (!upsert) return fail(upsert.error());
    const std::string& zorv_id = target.value().zorv_id;
    upsert.value()
        .bind(1, zorv_id)
        .bind(2, category)
        .bind(3, key)
        .bind(4, encrypt_secret(session.key, value, owner_label(zorv_id, category, key)))
        .bind(5, sensitivity)
        .bind(6, source)
        .bind(7, static_cast<std::int64_t>(confidence))
        .bind_optional(8, request.args.size() == 9 ? std::optional<std::string>(request.args[8]) : std::nullopt)
        .bind(9, now_unix());
    if (auto status = upsert.value().run(); !status) return fail(status.error());
    // Success is reported only once the row is committed.
    if (auto status = transaction.commit(); !status) return fail(status.error());
    return generic_reply(true, "Owner info field saved");
}

Result<json> delete_owner_info_field(const Context& context, const Request& request) {
    auto target = open_target(context, request, 4);
    if (!target) return fail(target.error());
    auto remove = target.value().session.db->prepare(
        "DELETE FROM owner_info WHERE zorv_id = ? AND category = ? AND key = ?");
    if (!remove) return fail(remove.error());
    remove.value().bind(1, target.value().zorv_id).bind(2, request.args[2]).bind(3, request.args[3]);
    if (auto status = remove.value().run(); !status) return fail(status.error());
    // No row changed means there was no such field, which is answered as a plain negative reply.
    // The count belongs to the latest statement, so it has to be read right after the run.
    if (target.value().session.db->changes() == 0) return generic_reply(false, "Owner info field not found");
    return generic_reply(true, "Owner info field deleted");
}

// Changes the label and the timestamp only. The sealed value stays untouched, so nothing is
// decrypted or sealed again.
Result<json> update_owner_info_sensitivity(const Context& context, const Request& request) {
    auto target = open_target(context, request, 5);
    if (!target) return fail(target.error());
    if (request.args[4].empty()) return generic_reply(false, "Sensitivity must not be empty");
    auto update = target.value().session.db->prepare(
        "UPDATE owner_info SET sensitivity = ?, updated_unix = ? WHERE zorv_id = ? AND category = ? AND key = ?");
    if (!update) return fail(update.error());
    update.value()
        .bind(1, request.args[4])
        .bind(2, now_unix())
        .bind(3, target.value().zorv_id)
        .bind(4, request.args[2])
        .bind(5, request.args[3]);
    if (auto status = update.value().run(); !status) return fail(status.error());
    // SQLite counts a matched row even when the new sensitivity equals the old one, so zero really
    // means that the field is absent.
    if (target.value().session.db->changes() == 0) return generic_reply(false, "Owner info field not found");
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
