// Sessions, conversations and turns in the account's database. Callers hold
// the transaction around anything that must be read and written together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "storage/database.hpp"

namespace zorvs::backend::p2p {

using nlohmann::json;

struct PeerSession {
    std::string session_id;
    std::string zorv_id;  // the Zorv that opened it
    std::string topic;
    json participants;  // [{kind, commitment, name, zorv_id?}]
    std::int64_t created_unix = 0;
};

Result<std::optional<PeerSession>> find_session(Database& db, const std::string& session_id);
// Stores the session unless one with its id exists; the caller holds the transaction.
Status insert_session(Database& db, const PeerSession& session, const std::vector<std::string>& local_zorv_ids);
Result<bool> takes_part(Database& db, const std::string& session_id, const std::string& zorv_id);
Result<std::vector<PeerSession>> sessions_of(Database& db, const std::string& zorv_id);
json session_json(const PeerSession& session);

struct Conversation {
    std::string conversation_id;
    std::string session_id;
    std::string zorv_id;
};

Result<std::optional<Conversation>> find_conversation(Database& db, const std::string& conversation_id);
Status insert_conversation(Database& db, const Conversation& conversation);

enum class SpeakerKind { user, local, remote };

struct Turn {
    std::int64_t turn_number = -1;  // given when appended
    SpeakerKind kind = SpeakerKind::local;
    std::string speaker_id;
    std::string speaker_name;
    std::string message;
    std::string voice_model;
    std::int64_t timestamp = 0;
    std::optional<std::string> block_signature;
};

Result<std::vector<Turn>> turns_of(Database& db, const std::string& conversation_id);
// Gives each turn the next number after the conversation's last; the caller
// holds the transaction, so numbers only ever rise.
Status append_turns(Database& db, const Conversation& conversation, std::vector<Turn>& turns);
// Where a block of this signature was taken in the session, if anywhere: a
// block is taken by one conversation only.
struct TakenBlock {
    std::string conversation_id;
    std::int64_t turn_number = 0;
};
Result<std::optional<TakenBlock>> block_taken_in_session(Database& db, const std::string& session_id,
                                                         const std::string& signature);
json turn_json(const Turn& turn, const std::string& conversation_id);

// What peers have put into this account: by one sender, and into one
// conversation, the blocks taken since a time and the bytes in all.
struct Intake {
    std::int64_t recent_turns = 0;
    std::int64_t bytes = 0;
};
Result<Intake> intake_from_sender(Database& db, const std::string& sender, std::int64_t since_unix);
Result<Intake> intake_into_conversation(Database& db, const std::string& conversation_id, std::int64_t since_unix);
// The caller holds the transaction that appends the block's turn.
Status record_intake(Database& db, const Conversation& conversation, const std::string& sender, std::int64_t bytes,
                     std::int64_t received_unix);

// A remote sender's conversation and the one here that hears it, one for one.
struct ConversationLinks {
    std::optional<std::string> hears;         // the sender's conversation this one hears
    std::optional<std::string> heard_by;      // the conversation here that hears the block's one
    bool sender_names_conversations = false;  // any of the sender's blocks in the session named one
};
Result<ConversationLinks> conversation_links(Database& db, const Conversation& conversation, const std::string& sender,
                                             const std::string& sender_conversation_id);
// The caller holds the transaction that appends the block's turn.
Status link_conversation(Database& db, const Conversation& conversation, const std::string& sender,
                         const std::string& sender_conversation_id);

}  // namespace zorvs::backend::p2p
