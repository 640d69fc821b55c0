/*
 * Turns peer sessions, conversations, turns, intake counts and conversation links into SQLite rows
 * and back, with nothing kept between calls. A session is stored with the local Zorvs that take
 * part in it; a conversation names its session, and turns, intake and links then hang off the
 * conversation. No function here opens a transaction, so a check and the write that depends on it
 * are atomic only inside the caller's. A lookup that finds nothing succeeds with an empty
 * optional, while TRY passes a failed statement up at once.
 */
#include "p2p/store.hpp"

#include "storage/json_text.hpp"

namespace zorvs::backend::p2p {

namespace {

// These texts are what the speaker_kind column holds, and kind_of reads them back, so a new kind
// has to be added to both. Local is returned after the switch, which also gives every path a
// return value.
const char* kind_text(SpeakerKind kind) {
    switch (kind) {
        case SpeakerKind::user: return "user";
        case SpeakerKind::remote: return "remote";
        case SpeakerKind::local: break;
    }
    return "local";
}

// Text other than "user" and "remote" reads as local, so a kind known only to kind_text would come
// back as local without an error.
SpeakerKind kind_of(const std::string& text) {
    if (text == "user") return SpeakerKind::user;
    if (text == "remote") return SpeakerKind::remote;
    return SpeakerKind::local;
}

// session_row picks columns by position, so this order is part of its contract. sessions_of
// repeats the same five with a table prefix, because session_id and zorv_id exist on both sides of
// its join.
constexpr const char* kSessionColumns =
    "SELECT session_id, zorv_id, topic, participants, created_unix FROM p2p_sessions";

PeerSession session_row(const Statement& row) {
    // Participants are stored as JSON text. Text that doesn't parse, or isn't an array, becomes an
    // empty array, so a single bad row doesn't fail a whole listing.
    auto participants = parse_json_text(row.text(3));
    return {row.text(0), row.text(1), row.text(2),
            participants && participants->is_array() ? *participants : json::array(), row.integer(4)};
}

}  // namespace

Result<std::optional<PeerSession>> find_session(Database& db, const std::string& session_id) {
    auto select = TRY(db.prepare(std::string(kSessionColumns) + " WHERE session_id = ?"));
    select.bind(1, session_id);
    if (!TRY(select.step())) return std::optional<PeerSession>();
    return std::optional<PeerSession>(session_row(select));
}

// Succeeds whether or not the session was new. An existing row keeps its topic and participants,
// but the members are still added: a session stored with Zorv A and inserted again with A and B
// gains only B.
Status insert_session(Database& db, const PeerSession& session, const std::vector<std::string>& local_zorv_ids) {
    auto insert = TRY(
        db.prepare("INSERT OR IGNORE INTO p2p_sessions (session_id, zorv_id, topic, participants, created_unix)"
                   " VALUES (?, ?, ?, ?, ?)"));
    insert.bind(1, session.session_id).bind(2, session.zorv_id).bind(3, session.topic);
    insert.bind(4, session.participants.dump()).bind(5, session.created_unix);
    TRY(insert.run());
    for (const std::string& zorv_id : local_zorv_ids) {
        // The pair is the table's primary key, so a Zorv that is already a member, or is listed
        // twice, is skipped.
        auto member = TRY(db.prepare("INSERT OR IGNORE INTO p2p_session_zorvs (session_id, zorv_id) VALUES (?, ?)"));
        member.bind(1, session.session_id).bind(2, zorv_id);
        TRY(member.run());
    }
    return success();
}

Result<bool> takes_part(Database& db, const std::string& session_id, const std::string& zorv_id) {
    auto select = TRY(db.prepare("SELECT 1 FROM p2p_session_zorvs WHERE session_id = ? AND zorv_id = ?"));
    select.bind(1, session_id).bind(2, zorv_id);
    // Whether a row came back is the whole answer, so the selected value is not read.
    return select.step();
}

// Goes through the membership table, so it also lists sessions that another Zorv opened; zorv_id
// in each result is still the opener's. Oldest come first, and the id settles the order within one
// second.
Result<std::vector<PeerSession>> sessions_of(Database& db, const std::string& zorv_id) {
    auto select = TRY(
        db.prepare("SELECT s.session_id, s.zorv_id, s.topic, s.participants, s.created_unix FROM p2p_sessions s"
                   " JOIN p2p_session_zorvs m ON m.session_id = s.session_id WHERE m.zorv_id = ?"
                   " ORDER BY s.created_unix, s.session_id"));
    select.bind(1, zorv_id);
    std::vector<PeerSession> sessions;
    while (TRY(select.step())) sessions.push_back(session_row(select));
    return sessions;
}

// Leaves out the opener's zorv_id and gives created_unix the name created_at.
json session_json(const PeerSession& session) {
    return json{{"session_id", session.session_id},
                {"topic", session.topic},
                {"participants", session.participants},
                {"created_at", session.created_unix}};
}

Result<std::optional<Conversation>> find_conversation(Database& db, const std::string& conversation_id) {
    auto select = TRY(
        db.prepare("SELECT conversation_id, session_id, zorv_id FROM p2p_conversations WHERE conversation_id = ?"));
    select.bind(1, conversation_id);
    if (!TRY(select.step())) return std::optional<Conversation>();
    return std::optional<Conversation>(Conversation{select.text(0), select.text(1), select.text(2)});
}

// Unlike insert_session, a repeated conversation_id is an error here. The creation time comes from
// the database's clock; strftime yields text, which the INTEGER column converts to a number.
Status insert_conversation(Database& db, const Conversation& conversation) {
    auto insert = TRY(
        db.prepare("INSERT INTO p2p_conversations (conversation_id, session_id, zorv_id, created_unix)"
                   " VALUES (?, ?, ?, strftime('%s', 'now'))"));
    insert.bind(1, conversation.conversation_id).bind(2, conversation.session_id).bind(3, conversation.zorv_id);
    return insert.run();
}

Result<std::vector<Turn>> turns_of(Database& db, const std::string& conversation_id) {
    auto select = TRY(db.prepare(
        "SELECT turn_number, speaker_kind, speaker_id, speaker_name, message, voice_model, timestamp, block_signature"
        " FROM p2p_turns WHERE conversation_id = ? ORDER BY turn_number"));
    select.bind(1, conversation_id);
    std::vector<Turn> turns;
    while (TRY(select.step())) {
        // Filled by position, so the SELECT list and the field order of Turn have to stay in step.
        turns.push_back({select.integer(0), kind_of(select.text(1)), select.text(2), select.text(3), select.text(4),
                         select.text(5), select.integer(6), select.optional_text(7)});
    }
    return turns;
}

// Writes the numbers into the caller's turns as well as the table. After a failure partway, some
// turns are already numbered and inserted, and only the caller's rollback removes those rows.
Status append_turns(Database& db, const Conversation& conversation, std::vector<Turn>& turns) {
    auto last = TRY(db.prepare("SELECT MAX(turn_number) FROM p2p_turns WHERE conversation_id = ?"));
    last.bind(1, conversation.conversation_id);
    // MAX over no rows still gives one row, holding NULL, so the null test is what detects an
    // empty conversation. Numbering then starts at 0; after a last turn of 7, two new turns get 8
    // and 9.
    std::int64_t next = TRY(last.step()) && !last.is_null(0) ? last.integer(0) + 1 : 0;
    for (Turn& turn : turns) {
        turn.turn_number = next++;
        auto insert = TRY(db.prepare(
            "INSERT INTO p2p_turns (conversation_id, turn_number, zorv_id, speaker_kind, speaker_id, speaker_name,"
            " message, voice_model, timestamp, block_signature) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        insert.bind(1, conversation.conversation_id).bind(2, turn.turn_number).bind(3, conversation.zorv_id);
        insert.bind(4, kind_text(turn.kind)).bind(5, turn.speaker_id).bind(6, turn.speaker_name);
        insert.bind(7, turn.message).bind(8, turn.voice_model).bind(9, turn.timestamp);
        // Turns without a signature store NULL, and SQLite lets NULLs repeat in a UNIQUE key. A
        // signature already present in the conversation makes the insert fail.
        insert.bind_optional(10, turn.block_signature);
        TRY(insert.run());
    }
    return success();
}

// The table's UNIQUE key covers one conversation only; the join widens the search to every
// conversation of the session.
Result<std::optional<TakenBlock>> block_taken_in_session(Database& db, const std::string& session_id,
                                                         const std::string& signature) {
    auto select = TRY(
        db.prepare("SELECT t.conversation_id, t.turn_number FROM p2p_turns t"
                   " JOIN p2p_conversations c ON c.conversation_id = t.conversation_id"
                   " WHERE c.session_id = ? AND t.block_signature = ? LIMIT 1"));
    select.bind(1, session_id).bind(2, signature);
    if (!TRY(select.step())) return std::optional<TakenBlock>();
    return std::optional<TakenBlock>(TakenBlock{select.text(0), select.integer(1)});
}

json turn_json(const Turn& turn, const std::string& conversation_id) {
    return json{{"speaker_id", turn.speaker_id},   {"speaker_name", turn.speaker_name},
                {"message", turn.message},         {"voice_model", turn.voice_model},
                {"turn_number", turn.turn_number}, {"conversation_id", conversation_id},
                {"timestamp", turn.timestamp}};
}

namespace {

// A column name can't be bound as a parameter, so it is joined into the SQL and must be a fixed
// literal, as in both callers. The comparison yields 1 or 0, so its SUM counts recent rows, while
// the bytes are summed over all time. Rows of 10 bytes at time 100 and 20 bytes at time 200, with
// since_unix 150, give 1 recent turn and 30 bytes. COALESCE turns the NULL sum of no rows into 0.
Result<Intake> intake_where(Database& db, const char* column, const std::string& value, std::int64_t since_unix) {
    auto select = TRY(db.prepare(std::string("SELECT COALESCE(SUM(received_unix >= ?), 0), COALESCE(SUM(bytes), 0)"
                                             " FROM p2p_intake WHERE ") +
                                 column + " = ?"));
    select.bind(1, since_unix).bind(2, value);
    Intake intake;
    if (TRY(select.step())) intake = Intake{select.integer(0), select.integer(1)};
    return intake;
}

}  // namespace

Result<Intake> intake_from_sender(Database& db, const std::string& sender, std::int64_t since_unix) {
    return intake_where(db, "sender", sender, since_unix);
}

Result<Intake> intake_into_conversation(Database& db, const std::string& conversation_id, std::int64_t since_unix) {
    return intake_where(db, "conversation_id", conversation_id, since_unix);
}

Status record_intake(Database& db, const Conversation& conversation, const std::string& sender, std::int64_t bytes,
                     std::int64_t received_unix) {
    auto insert = TRY(
        db.prepare("INSERT INTO p2p_intake (conversation_id, zorv_id, sender, bytes, received_unix)"
                   " VALUES (?, ?, ?, ?, ?)"));
    insert.bind(1, conversation.conversation_id).bind(2, conversation.zorv_id).bind(3, sender);
    insert.bind(4, bytes).bind(5, received_unix);
    return insert.run();
}

// Three independent lookups, so the caller can spot a mismatch. If this conversation is linked to
// the sender's S1 and the block names S2, which conversation C2 here already hears, then hears is
// S1 and heard_by is C2.
Result<ConversationLinks> conversation_links(Database& db, const Conversation& conversation, const std::string& sender,
                                             const std::string& sender_conversation_id) {
    ConversationLinks links;
    auto here = TRY(db.prepare(
        "SELECT sender_conversation_id FROM p2p_conversation_links WHERE conversation_id = ? AND sender = ?"));
    here.bind(1, conversation.conversation_id).bind(2, sender);
    if (TRY(here.step())) links.hears = here.text(0);
    auto there = TRY(
        db.prepare("SELECT conversation_id FROM p2p_conversation_links WHERE session_id = ? AND sender = ?"
                   " AND sender_conversation_id = ?"));
    there.bind(1, conversation.session_id).bind(2, sender).bind(3, sender_conversation_id);
    if (TRY(there.step())) links.heard_by = there.text(0);
    auto any = TRY(db.prepare("SELECT 1 FROM p2p_conversation_links WHERE session_id = ? AND sender = ? LIMIT 1"));
    any.bind(1, conversation.session_id).bind(2, sender);
    links.sender_names_conversations = TRY(any.step());
    return links;
}

// A plain INSERT: a second link for this conversation and sender, or for the same sender's
// conversation within the session, breaks a key and returns an error. conversation_links shows
// beforehand whether either is taken.
Status link_conversation(Database& db, const Conversation& conversation, const std::string& sender,
                         const std::string& sender_conversation_id) {
    auto insert = TRY(
        db.prepare("INSERT INTO p2p_conversation_links (conversation_id, session_id, zorv_id, sender,"
                   " sender_conversation_id) VALUES (?, ?, ?, ?, ?)"));
    insert.bind(1, conversation.conversation_id).bind(2, conversation.session_id).bind(3, conversation.zorv_id);
    insert.bind(4, sender).bind(5, sender_conversation_id);
    return insert.run();
}

}  // namespace zorvs::backend::p2p
