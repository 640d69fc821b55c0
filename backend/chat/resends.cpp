/*
 * Keeps the answer of a send under its request key, so that the same send can be answered again
 * within a time window. Storing first clears out expired rows, then writes the sealed answer;
 * looking up reads a row by key and age, opens it and parses it. Both sides must use the same
 * label and the same window.
 */
#include "chat/resends.hpp"

#include "storage/clock.hpp"
#include "storage/crypto.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend::chat {

namespace {

std::string answer_label(const std::string& request_key) { return make_label("chat_resend", {request_key}); }

}  // namespace

Result<std::optional<nlohmann::json>> earlier_send_answer(const Session& session, const std::string& request_key) {
    if (request_key.empty()) return std::optional<nlohmann::json>();
    // The lookup takes rows with an age of up to and including 600 seconds, and the pruning
    // deletes only older ones, so the two never disagree about a row.
    auto select = TRY(
        session.db->prepare("SELECT sealed_answer FROM chat_resends WHERE request_key = ? AND created_unix >= ?"));
    select.bind(1, request_key).bind(2, now_unix() - kResentSendWindowSeconds);
    if (!TRY(select.step())) return std::optional<nlohmann::json>();
    auto opened = decrypt_secret(session.key, select.blob(0), answer_label(request_key));
    // An unreadable answer is an error, not an empty result, so the caller can tell it from a send
    // that was never stored.
    if (!opened) return fail("The stored answer of this message could not be opened");
    auto answer = nlohmann::json::parse(opened.value().reveal(), nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) return fail("The stored answer of this message is damaged");
    return std::optional<nlohmann::json>(std::move(answer));
}

Status remember_send_answer(Database& db, const GuardedKey& key, const std::string& request_key,
                            const std::string& zorv_id, const nlohmann::json& answer) {
    if (request_key.empty()) return success();
    auto prune = TRY(db.prepare("DELETE FROM chat_resends WHERE created_unix < ?"));
    prune.bind(1, now_unix() - kResentSendWindowSeconds);
    TRY(prune.run());
    const SecretString text(answer.dump());
    // Storing a key again replaces its row and starts its window anew.
    auto insert = TRY(db.prepare(
        "INSERT OR REPLACE INTO chat_resends (request_key, zorv_id, sealed_answer, created_unix) VALUES (?, ?, ?, ?)"));
    insert.bind(1, request_key)
        .bind(2, zorv_id)
        .bind(3, encrypt_secret(key, text.reveal(), answer_label(request_key)))
        .bind(4, now_unix());
    return insert.run();
}

}  // namespace zorvs::backend::chat
