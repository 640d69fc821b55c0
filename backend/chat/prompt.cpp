// The prompt of one exchange. Owner information marked "secret" stays on this
// computer: it goes only to the local model server, never to a cloud provider.
#include <algorithm>

#include "chat/conversation.hpp"
#include "memory/chain_store.hpp"
#include "memory/recall.hpp"
#include "storage/crypto.hpp"
#include "storage/schema.hpp"

namespace zorvs::backend::chat {

namespace {

// Enough of the open session to carry the conversation; older turns come back as recalls.
constexpr std::size_t kHistoryBlocks = 40;

// Tries the keys in the order given and returns the first that holds a non-empty string. A missing
// key, a non-string or an empty text falls through to the next one, and the result is empty when
// none fits, so callers test only for emptiness.
std::string first_text(const json& content, std::initializer_list<const char*> keys) {
    if (!content.is_object()) return {};
    for (const char* key : keys) {
        const auto found = content.find(key);
        if (found != content.end() && found->is_string() && !found->get<std::string>().empty())
            return found->get<std::string>();
    }
    return {};
}

struct OwnerField {
    std::string category, key, value, sensitivity;
};

// Reads and decrypts the Zorv's rows, ordered by category and key so that the same rows give the
// same prompt text. It filters nothing by sensitivity: build_prompt decides what goes out.
Result<std::vector<OwnerField>> owner_fields(const Session& session, const std::string& zorv_id) {
    auto select = TRY(session.db->prepare(
        "SELECT category, key, sealed_value, sensitivity FROM owner_info WHERE zorv_id = ? ORDER BY category, key"));
    select.bind(1, zorv_id);
    std::vector<OwnerField> fields;
    while (TRY(select.step())) {
        OwnerField field{select.text(0), select.text(1), {}, select.text(3)};
        // The label is rebuilt from the row's own Zorv id, category and key, so a change to its
        // parts must be matched where the values are sealed. One value that can't be decrypted
        // fails the whole read, and with it the prompt.
        auto value = TRY(decrypt_secret(session.key, select.blob(2),
                                        make_label("owner_info", {zorv_id, field.category, field.key})));
        field.value = value.reveal();
        fields.push_back(std::move(field));
    }
    return fields;
}

// Turns the stored message blocks into alternating roles for the model. Roles come from each
// block's message type, not from its position, so two messages of the same role may follow each
// other.
Result<std::vector<llm::Message>> session_history(const Session& session, const std::string& zorv_id) {
    const BlockReader reader{session, true};
    json listed = TRY(list_blocks(reader, zorv_id, 1, 0));
    std::vector<llm::Message> history;
    // The conditional yields a temporary that this reference keeps alive until the function
    // returns. The pointers collected in chosen point into it, so it must outlive the second loop.
    const json& blocks = listed.contains("session_blocks") ? listed["session_blocks"] : json::array();
    if (!blocks.is_array()) return history;
    // Newest first in the listing; the prompt wants them oldest first.
    std::vector<const json*> chosen;
    for (const json& block : blocks) {
        if (!block.is_object() || block.value("block_type", "") != "MESSAGE") continue;
        chosen.push_back(&block);
        // The cap counts chosen blocks before their text is looked at. With 55 message blocks the
        // newest 40 are taken and 15 left out; a block among the 40 without usable text still uses
        // up a place, so the history can be shorter than 40.
        if (chosen.size() == kHistoryBlocks) break;
    }
    std::reverse(chosen.begin(), chosen.end());
    for (const json* block : chosen) {
        const json& content = block->contains("content") ? (*block)["content"] : json();
        const std::string type = first_text(content, {"message_type"});
        // Only this type is the Zorv's own voice. Every other type, a missing one included, is
        // sent as the user's side.
        if (type == "zorv_to_human") {
            const std::string text = first_text(content, {"response", "zorv_response", "message_body", "message"});
            if (!text.empty()) history.push_back({"assistant", text});
        } else {
            std::string text = first_text(content, {"message_body", "user_message", "message"});
            // Another Zorv's words, not the owner's: said under its name.
            const std::string speaker = first_text(content, {"speaker_name"});
            // A speaker named Bolt saying "hello" becomes "Bolt: hello". Without a speaker name
            // the text goes in unmarked.
            if (type == "zorv_to_zorv" && !speaker.empty() && !text.empty()) text = speaker + ": " + text;
            if (!text.empty()) history.push_back({"user", text});
        }
    }
    return history;
}

}  // namespace

// Builds the system text in a fixed order: identity, genesis prompt, owner information, recalled
// memories, tool advice. The new message serves here only as the query for the recall; it is not
// added to the history.
Result<Prompt> build_prompt(const Settings&, const Session& session, const std::string& zorv_id, const json& record,
                            bool local_model, const std::string& message) {
    Prompt prompt;
    // The type is checked first because reading a non-string value as a string would throw. A name
    // of another type counts as no name.
    const std::string name = record.value("name", json("")).is_string() ? record.value("name", std::string()) : "";
    const std::string genesis = record.contains("genesis_prompt") && record["genesis_prompt"].is_string()
                                    ? record["genesis_prompt"].get<std::string>()
                                    : "";

    std::string system = "You are " + (name.empty() ? std::string("a Zorv") : name) +
                         ", a Zorv: a personal AI agent whose memories are kept as a chain of blocks. "
                         "Speak as yourself, in the first person, and keep replies conversational.";
    if (!genesis.empty()) system += "\n\nYour genesis prompt, which defines who you are:\n" + genesis;

    auto fields = TRY(owner_fields(session, zorv_id));
    std::size_t shared = 0, withheld = 0;
    std::string owner;
    for (const OwnerField& field : fields) {
        // The field is skipped before its value reaches the text, so for a model that isn't local
        // only the count of withheld fields remains.
        if (field.sensitivity == "secret" && !local_model) {
            ++withheld;
            continue;
        }
        owner += "\n- " + field.category + " / " + field.key + ": " + field.value;
        // Any sensitivity other than "public" adds the warning, so an unfamiliar value is treated
        // as one not to repeat. A secret field for a local model ends in "(secret: do not repeat
        // to others)".
        if (field.sensitivity != "public") owner += " (" + field.sensitivity + ": do not repeat to others)";
        ++shared;
    }
    if (!owner.empty()) system += "\n\nWhat you know about your owner:" + owner;

    std::vector<Recalled> recalls;
    // A failed recall is tolerated and leaves the memories out, while a failure to read the owner
    // fields or the history ends the build.
    if (auto found = recall(session, zorv_id, message); found) recalls = std::move(found).value();
    std::string memories;
    json recall_sections = json::array();
    for (const Recalled& item : recalls) {
        memories += "\n- [block " + std::to_string(item.block_number) + ", " + item.block_type + "] " + item.text;
        recall_sections.push_back({{"block_number", item.block_number},
                                   {"block_type", item.block_type},
                                   {"relevance_score", item.relevance}});
    }
    if (!memories.empty()) system += "\n\nMemories that may matter here:" + memories;

    system +=
        "\n\nYou can search your own memory with the memory_search tool and read the clock with "
        "get_current_time; use them when they help, and never invent a memory.";

    prompt.history = TRY(session_history(session, zorv_id));
    prompt.system = std::move(system);
    // The sections tell what went into the prompt through flags, counts and block numbers, without
    // the texts themselves. They are filled after the history is stored, since its size is read
    // here.
    prompt.sections = {{"genesis_prompt", !genesis.empty()}, {"owner_fields_shared", shared},
                       {"owner_fields_withheld", withheld},  {"session_messages", prompt.history.size()},
                       {"recalls", recall_sections},         {"model_is_local", local_model}};
    return prompt;
}

}  // namespace zorvs::backend::chat
