// Typed replies of the relationship and peer-network commands. Each record is
// read strictly from the backend's reply (a missing required field or a value
// of another JSON type fails the whole reply) and written back to the page
// with every field, in the order declared here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/record.hpp"

namespace zorvs::relationships {

using bridge::field;
using bridge::field_or_default;
using TextList = std::vector<std::string>;

// One relationship of a Zorv with another Zorv or a person: 49 fields, the
// last three lists defaulted, the three times optional.
struct Relationship {
    // These four texts are plain strings, so an unfamiliar entity_type or status is carried along
    // unchanged instead of being rejected as it would be with an enum.
    std::string entity_id;
    std::string entity_name;
    std::string entity_type;
    std::string status;
    // Scores are single precision, which keeps about seven significant digits. A backend value of
    // 0.1 is held as roughly 0.100000001, so compare scores with a tolerance and not for exact
    // equality.
    float trust = 0;
    bool has_met = false;
    bool is_best_friend = false;
    // The zeros here and below only fill a record that has not been read yet. They do not stand in
    // for a missing score, since each score is required.
    float honesty = 0, reliability = 0, support = 0, loyalty = 0, respect = 0;
    float friendship = 0, affection = 0, engagement = 0, depth = 0, humor = 0;
    float understanding = 0, compatibility = 0, admiration = 0, warmth = 0, openness = 0;
    float patience = 0, empowerment = 0, responsiveness = 0, expertise = 0;
    // From here the scores measure ill will, so a higher number means a worse relationship. They
    // are stored with the sign they arrive with, and code that combines them with the scores above
    // must account for the direction itself.
    float antagonism = 0, resentment = 0, annoyance = 0, distrust = 0, rivalry = 0;
    float tension = 0, condescension = 0, manipulation = 0, dismissiveness = 0, betrayal = 0;
    // The counters are unsigned 32-bit numbers, with room for 0 to 4,294,967,295. Subtracting a
    // larger one from a smaller one wraps around to a huge value instead of going negative.
    std::uint32_t messages_sent = 0;
    std::uint32_t messages_received = 0;
    std::uint32_t collaborations_successful = 0;
    std::uint32_t collaborations_failed = 0;
    // Empty means that no time was given, which is different from a time of 0. Test for a value
    // before using it.
    std::optional<std::uint64_t> first_contact;
    std::optional<std::uint64_t> last_interaction;
    // Taken from the reply and not worked out from first_contact, so it is required even where
    // first_contact is empty.
    std::uint32_t days_known = 0;
    std::string clearance_profile;
    // Required, unlike the grant and denial lists below: a reply may send an empty list here but
    // may not leave the key out.
    TextList clearance_categories;
    std::optional<std::uint64_t> clearance_expires_at;
    // When the key is absent this becomes an empty list, so after reading, "no grants" and "grants
    // not mentioned" look the same. The same holds for the denials and the tags.
    TextList clearance_field_grants;
    TextList clearance_field_denials;
    TextList tags;

    // Written by hand in every record, so renaming a struct does not change it.
    static constexpr std::string_view record_name = "Relationship";
    // The table ties each JSON key to a pointer to a member. It holds no values itself, so one
    // constant table serves every instance, and the other records follow the same pattern. A new
    // member needs a row here as well: without one the code still compiles, but the member is
    // never filled from a reply and never reaches the page.
    static constexpr auto fields() {
        using R = Relationship;
        // A tuple is used because the rows have different types, depending on the member each
        // points to. The compiler cannot check that a key matches its member: "trust" paired with
        // &R::honesty would compile, since both are floats. Check the two names against each other
        // when adding or moving a row.
        return std::tuple{
            field("entity_id", &R::entity_id),
            field("entity_name", &R::entity_name),
            field("entity_type", &R::entity_type),
            field("status", &R::status),
            field("trust", &R::trust),
            field("has_met", &R::has_met),
            field("is_best_friend", &R::is_best_friend),
            field("honesty", &R::honesty),
            field("reliability", &R::reliability),
            field("support", &R::support),
            field("loyalty", &R::loyalty),
            field("respect", &R::respect),
            field("friendship", &R::friendship),
            field("affection", &R::affection),
            field("engagement", &R::engagement),
            field("depth", &R::depth),
            field("humor", &R::humor),
            field("understanding", &R::understanding),
            field("compatibility", &R::compatibility),
            field("admiration", &R::admiration),
            field("warmth", &R::warmth),
            field("openness", &R::openness),
            field("patience", &R::patience),
            field("empowerment", &R::empowerment),
            field("responsiveness", &R::responsiveness),
            field("expertise", &R::expertise),
            field("antagonism", &R::antagonism),
            field("resentment", &R::resentment),
            field("annoyance", &R::annoyance),
            field("distrust", &R::distrust),
            field("rivalry", &R::rivalry),
            field("tension", &R::tension),
            field("condescension", &R::condescension),
            field("manipulation", &R::manipulation),
            field("dismissiveness", &R::dismissiveness),
            field("betrayal", &R::betrayal),
            field("messages_sent", &R::messages_sent),
            field("messages_received", &R::messages_received),
            field("collaborations_successful", &R::collaborations_successful),
            field("collaborations_failed", &R::collaborations_failed),
            field("first_contact", &R::first_contact),
            field("last_interaction", &R::last_interaction),
            field("days_known", &R::days_known),
            field("clearance_profile", &R::clearance_profile),
            field("clearance_categories", &R::clearance_categories),
            field("clearance_expires_at", &R::clearance_expires_at),
            field_or_default("clearance_field_grants", &R::clearance_field_grants),
            field_or_default("clearance_field_denials", &R::clearance_field_denials),
            field_or_default("tags", &R::tags),
        };
    }
};

// The list and the stats are not optional, so a failure reply has to carry them too. {"success":
// false, "error": "x"} does not satisfy this record, whereas adding "relationships": [] and
// "stats": null makes it complete.
struct RelationshipResponse {
    // This is the backend's own verdict, not a sign that the reply was readable. A well-formed
    // reply with success false is still read without error, so callers must look at this value.
    bool success = false;
    std::vector<Relationship> relationships;
    nlohmann::json stats;  // required, any value (null included)
    // Independent of success in this and the other replies: the record does not require a text
    // when success is false, nor its absence when it is true.
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "RelationshipResponse";
    static constexpr auto fields() {
        using R = RelationshipResponse;
        // The relationships row covers a whole list of records, each read through Relationship's
        // own table. One bad entry therefore fails the entire response and is not skipped.
        return std::tuple{field("success", &R::success), field("relationships", &R::relationships),
                          field("stats", &R::stats), field("error", &R::error)};
    }
};

// One sample in a history, carrying only four of the scores found in Relationship. Each of them
// must be present in every point, so a gap cannot be expressed by leaving a score out.
struct TimelineDataPoint {
    // Both numbers are 64 bits wide. A time counted in milliseconds, such as 1,700,000,000,000,
    // would not fit in the 32 bits used for the message counters.
    std::uint64_t block_number = 0;
    std::uint64_t timestamp = 0;
    float trust = 0;
    float compatibility = 0;
    float friendship = 0;
    float affection = 0;

    static constexpr std::string_view record_name = "TimelineDataPoint";
    static constexpr auto fields() {
        using R = TimelineDataPoint;
        return std::tuple{field("block_number", &R::block_number),
                          field("timestamp", &R::timestamp),
                          field("trust", &R::trust),
                          field("compatibility", &R::compatibility),
                          field("friendship", &R::friendship),
                          field("affection", &R::affection)};
    }
};

struct TimelineResponse {
    bool success = false;
    // Points stay in the order in which the backend lists them. An empty history must be sent as
    // [] because the list is required.
    std::vector<TimelineDataPoint> timeline;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "TimelineResponse";
    static constexpr auto fields() {
        using R = TimelineResponse;
        return std::tuple{field("success", &R::success), field("timeline", &R::timeline), field("error", &R::error)};
    }
};

// ---- tags ---------------------------------------------------------------------------

struct TagData {
    // The name is stored inside the tag even though TagsResponse also files each tag under a map
    // key. The two are separate values, and the record does not tie one to the other.
    std::string name;
    std::string description;
    std::string icon;
    std::string color;
    // Required in spite of its initial value: a tag sent without is_default is an error and is not
    // read as false.
    bool is_default = false;

    static constexpr std::string_view record_name = "TagData";
    static constexpr auto fields() {
        using R = TagData;
        return std::tuple{field("name", &R::name), field("description", &R::description), field("icon", &R::icon),
                          field("color", &R::color), field("is_default", &R::is_default)};
    }
};

struct TagsResponse {
    bool success = false;
    // std::map keeps its keys sorted, so the backend's order is lost: tags sent as "work" then
    // "art" are walked as "art" then "work". An empty map means that there are no tags, while an
    // empty optional means that the reply did not supply any map.
    std::optional<std::map<std::string, TagData>> tags;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "TagsResponse";
    static constexpr auto fields() {
        using R = TagsResponse;
        return std::tuple{field("success", &R::success), field("tags", &R::tags), field("error", &R::error)};
    }
};

// Here tags is a plain list of texts, not the map of full TagData used in TagsResponse, so the two
// replies cannot be swapped although they share the key.
struct TagUpdateResponse {
    bool success = false;
    std::optional<TextList> tags;
    // Has three states: true, false, and not reported. Testing the optional itself only tells
    // whether a value came, so read the contained bool to learn the outcome.
    std::optional<bool> removed;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "TagUpdateResponse";
    static constexpr auto fields() {
        using R = TagUpdateResponse;
        return std::tuple{field("success", &R::success), field("tags", &R::tags), field("removed", &R::removed),
                          field("error", &R::error)};
    }
};

// ---- difficulty and trust personality ----------------------------------------------------

struct RelationshipSettingsResponse {
    // This reply has no success or error field. A backend answer such as {"success": false,
    // "error": "x"} lacks both required texts and so ends as a failed read, not as a record that
    // describes the failure.
    std::string difficulty;
    std::string description;

    static constexpr std::string_view record_name = "RelationshipSettingsResponse";
    static constexpr auto fields() {
        using R = RelationshipSettingsResponse;
        return std::tuple{field("difficulty", &R::difficulty), field("description", &R::description)};
    }
};

// Like the settings reply it has no success flag, so a record that was read at all is the only
// sign that the request worked.
struct TrustPersonalityResponse {
    std::string trust_profile;

    static constexpr std::string_view record_name = "TrustPersonalityResponse";
    static constexpr auto fields() {
        return std::tuple{field("trust_profile", &TrustPersonalityResponse::trust_profile)};
    }
};

// Despite the name this is a fixed set of four thresholds and not a std::map. A preset that lacks
// one of them is rejected, and a further level would need both a member and a row.
struct MinInteractionsMap {
    std::int32_t acquaintance = 0;
    std::int32_t friend_ = 0;  // "friend" is a keyword
    std::int32_t close_friend = 0;
    std::int32_t best_friend = 0;

    static constexpr std::string_view record_name = "MinInteractionsMap";
    static constexpr auto fields() {
        using R = MinInteractionsMap;
        // The key stays "friend" without the underscore, as only the C++ member had to be renamed.
        // The JSON spelling is what the backend and the page share.
        return std::tuple{field("acquaintance", &R::acquaintance), field("friend", &R::friend_),
                          field("close_friend", &R::close_friend), field("best_friend", &R::best_friend)};
    }
};

// A nested record: min_interactions is read through its own table, so a missing threshold fails
// the preset and with it the whole DifficultyPresets map. That map is used as it is, with no
// success or error fields around it.
struct DifficultyPreset {
    std::string name;
    std::string description;
    MinInteractionsMap min_interactions;

    static constexpr std::string_view record_name = "DifficultyPreset";
    static constexpr auto fields() {
        using R = DifficultyPreset;
        return std::tuple{field("name", &R::name), field("description", &R::description),
                          field("min_interactions", &R::min_interactions)};
    }
};

using DifficultyPresets = std::map<std::string, DifficultyPreset>;

// ---- clearance ---------------------------------------------------------------------------

struct ClearanceProfileData {
    std::string name;
    // A signed number, while requested_level in ClearanceRequestData is text. The two cannot be
    // compared directly.
    std::int32_t level = 0;
    std::string description;
    TextList categories;
    // A class cannot have a data member and a member function of the same name, and the table
    // function must keep the name it has in every other record. The JSON key is still "fields".
    TextList fields_;  // "fields" names the table below
    // Kept apart from the list above and not subtracted from it, so the same name may appear in
    // both. Whoever uses the profile has to decide which list wins.
    TextList excluded_fields;
    std::string icon;
    std::string color;

    static constexpr std::string_view record_name = "ClearanceProfileData";
    static constexpr auto fields() {
        using R = ClearanceProfileData;
        return std::tuple{field("name", &R::name),
                          field("level", &R::level),
                          field("description", &R::description),
                          field("categories", &R::categories),
                          field("fields", &R::fields_),
                          field("excluded_fields", &R::excluded_fields),
                          field("icon", &R::icon),
                          field("color", &R::color)};
    }
};

// As with tags, the map is sorted by key and not by level. A display that needs the levels in
// order must sort the profiles itself.
struct ClearanceProfilesResponse {
    bool success = false;
    std::optional<std::map<std::string, ClearanceProfileData>> profiles;
    // Optional so that a reply which says nothing about the setting is not mistaken for one that
    // turns it off.
    std::optional<bool> auto_suggest_enabled;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ClearanceProfilesResponse";
    static constexpr auto fields() {
        using R = ClearanceProfilesResponse;
        return std::tuple{field("success", &R::success), field("profiles", &R::profiles),
                          field("auto_suggest_enabled", &R::auto_suggest_enabled), field("error", &R::error)};
    }
};

// The lists are optional here, while Relationship defaults its own grant and denial lists. This
// reply can therefore tell "not reported" from "now empty", and the keys also lack the clearance_
// prefix used there.
struct SetClearanceResponse {
    bool success = false;
    std::optional<std::string> clearance_profile;
    std::optional<TextList> field_grants;
    std::optional<TextList> field_denials;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "SetClearanceResponse";
    static constexpr auto fields() {
        using R = SetClearanceResponse;
        return std::tuple{field("success", &R::success), field("clearance_profile", &R::clearance_profile),
                          field("field_grants", &R::field_grants), field("field_denials", &R::field_denials),
                          field("error", &R::error)};
    }
};

// Each text is optional on its own, so a suggestion may come without a reason, and a current
// profile without any suggestion. Check each one before using it.
struct ClearanceSuggestionResponse {
    bool success = false;
    std::optional<std::string> current_profile;
    std::optional<std::string> suggested_profile;
    std::optional<std::string> reason;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ClearanceSuggestionResponse";
    static constexpr auto fields() {
        using R = ClearanceSuggestionResponse;
        return std::tuple{field("success", &R::success), field("current_profile", &R::current_profile),
                          field("suggested_profile", &R::suggested_profile), field("reason", &R::reason),
                          field("error", &R::error)};
    }
};

// Describes a request through its whole life. What is known when it is made is required, while the
// details of its resolution are optional and can stay empty while it is open.
struct ClearanceRequestData {
    std::string request_id;
    std::string requester_id;
    std::string requester_name;
    // Text, so a bare number such as 2 in the reply is the wrong JSON type and fails the read,
    // while "2" is accepted.
    std::string requested_level;
    TextList requested_categories;
    // The requester's own reason, not to be confused with denial_reason below, which belongs to
    // the answer.
    std::optional<std::string> reason;
    std::string status;
    std::uint64_t created_at = 0;
    // Required here, while clearance_expires_at in Relationship is optional: a request must state
    // when it ends, but a clearance need not.
    std::uint64_t expires_at = 0;
    // The three resolution fields are independent optionals. One being set does not guarantee the
    // others, so test the one you need and not a neighbour.
    std::optional<std::uint64_t> resolved_at;
    std::optional<std::string> resolved_by;
    std::optional<std::string> denial_reason;

    static constexpr std::string_view record_name = "ClearanceRequestData";
    static constexpr auto fields() {
        using R = ClearanceRequestData;
        return std::tuple{field("request_id", &R::request_id),
                          field("requester_id", &R::requester_id),
                          field("requester_name", &R::requester_name),
                          field("requested_level", &R::requested_level),
                          field("requested_categories", &R::requested_categories),
                          field("reason", &R::reason),
                          field("status", &R::status),
                          field("created_at", &R::created_at),
                          field("expires_at", &R::expires_at),
                          field("resolved_at", &R::resolved_at),
                          field("resolved_by", &R::resolved_by),
                          field("denial_reason", &R::denial_reason)};
    }
};

// The list is required, so even an answer that reports an error has to include "requests", if only
// as [].
struct ClearanceRequestsResponse {
    bool success = false;
    std::vector<ClearanceRequestData> requests;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ClearanceRequestsResponse";
    static constexpr auto fields() {
        using R = ClearanceRequestsResponse;
        return std::tuple{field("success", &R::success), field("requests", &R::requests), field("error", &R::error)};
    }
};

// Holds a single request, and unlike the list above it is optional, so {"success": false, "error":
// "x"} is a complete reply here.
struct ClearanceRequestResponse {
    bool success = false;
    std::optional<ClearanceRequestData> request;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ClearanceRequestResponse";
    static constexpr auto fields() {
        using R = ClearanceRequestResponse;
        return std::tuple{field("success", &R::success), field("request", &R::request), field("error", &R::error)};
    }
};

struct AuditLogResponse {
    bool success = false;
    // Entries are raw JSON values, so an entry may have any shape without failing the reply. Code
    // that looks inside one must check the keys and types itself.
    std::optional<std::vector<nlohmann::json>> entries;
    // Reported by the backend and not derived from entries. The two may differ, so use the size of
    // the list when stepping through it.
    std::optional<std::int32_t> count;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "AuditLogResponse";
    static constexpr auto fields() {
        using R = AuditLogResponse;
        return std::tuple{field("success", &R::success), field("entries", &R::entries), field("count", &R::count),
                          field("error", &R::error)};
    }
};

// ---- introductions -------------------------------------------------------------------------

struct GenerateIntroductionResponse {
    bool success = false;
    // The generated text is optional, because a failed attempt has none to give.
    std::optional<std::string> message;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "GenerateIntroductionResponse";
    static constexpr auto fields() {
        using R = GenerateIntroductionResponse;
        return std::tuple{field("success", &R::success), field("message", &R::message), field("error", &R::error)};
    }
};

struct IntroductionResponse {
    bool success = false;
    // The same key identifies an entry in PendingIntroduction, where it is required. Here it may
    // be missing, so a failed request can still be read.
    std::optional<std::string> relay_id;
    std::optional<std::string> status;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "IntroductionResponse";
    static constexpr auto fields() {
        using R = IntroductionResponse;
        return std::tuple{field("success", &R::success), field("relay_id", &R::relay_id), field("status", &R::status),
                          field("error", &R::error)};
    }
};

// The recommendation is free text and not a yes or no, so success only speaks for the evaluation
// itself and not for its result.
struct EvaluateIntroductionResponse {
    bool success = false;
    std::optional<std::string> recommendation;
    std::optional<std::string> reasoning;
    std::optional<std::string> response_message;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "EvaluateIntroductionResponse";
    static constexpr auto fields() {
        using R = EvaluateIntroductionResponse;
        return std::tuple{field("success", &R::success), field("recommendation", &R::recommendation),
                          field("reasoning", &R::reasoning), field("response_message", &R::response_message),
                          field("error", &R::error)};
    }
};

// All five texts are required. If one waiting introduction arrives without its block_hash, the
// complete pending list is refused, not just that entry.
struct PendingIntroduction {
    std::string relay_id;
    std::string from_commitment;
    std::string from_name;
    std::string conversation_id;
    std::string block_hash;

    static constexpr std::string_view record_name = "PendingIntroduction";
    static constexpr auto fields() {
        using R = PendingIntroduction;
        return std::tuple{field("relay_id", &R::relay_id), field("from_commitment", &R::from_commitment),
                          field("from_name", &R::from_name), field("conversation_id", &R::conversation_id),
                          field("block_hash", &R::block_hash)};
    }
};

struct PendingIntroductionsResponse {
    bool success = false;
    // An empty list means that nothing is waiting, while an empty optional means that the reply
    // gave no list. Only the first is an answer to the question.
    std::optional<std::vector<PendingIntroduction>> pending;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "PendingIntroductionsResponse";
    static constexpr auto fields() {
        using R = PendingIntroductionsResponse;
        return std::tuple{field("success", &R::success), field("pending", &R::pending), field("error", &R::error)};
    }
};

// Names the other side by the same two keys as PendingIntroduction, but as optionals, since a
// refused or failed acceptance may not have them.
struct AcceptIntroductionResponse {
    bool success = false;
    std::optional<std::string> from_name;
    std::optional<std::string> from_commitment;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "AcceptIntroductionResponse";
    static constexpr auto fields() {
        using R = AcceptIntroductionResponse;
        return std::tuple{field("success", &R::success), field("from_name", &R::from_name),
                          field("from_commitment", &R::from_commitment), field("error", &R::error)};
    }
};

// ---- connections ---------------------------------------------------------------------------

struct Connection {
    std::string commitment;
    std::string name;
    // A text, unlike the numeric times in the clearance and timeline records. It is carried along
    // unparsed, so it cannot be compared with those as a number.
    std::string accepted_at;

    static constexpr std::string_view record_name = "Connection";
    static constexpr auto fields() {
        using R = Connection;
        return std::tuple{field("commitment", &R::commitment), field("name", &R::name),
                          field("accepted_at", &R::accepted_at)};
    }
};

// Each entry goes through Connection's table, so the elements are checked in full, in contrast to
// the raw lists in the session records below.
struct ConnectionsResponse {
    bool success = false;
    std::optional<std::vector<Connection>> connections;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ConnectionsResponse";
    static constexpr auto fields() {
        using R = ConnectionsResponse;
        return std::tuple{field("success", &R::success), field("connections", &R::connections),
                          field("error", &R::error)};
    }
};

struct OnlineZorvsResponse {
    bool success = false;
    // Bare texts without names or other details, so showing more about an online Zorv needs
    // another source.
    std::optional<TextList> online;
    // A separate value from the backend, held in a signed 32-bit number. It is not checked against
    // the length of online.
    std::optional<std::int32_t> count;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "OnlineZorvsResponse";
    static constexpr auto fields() {
        using R = OnlineZorvsResponse;
        return std::tuple{field("success", &R::success), field("online", &R::online), field("count", &R::count),
                          field("error", &R::error)};
    }
};

// ---- peer-to-peer sessions and conversations --------------------------------------------

// The elements of `participants` and `sessions` are the backend's own shape and
// pass through unexamined; only the lists themselves must be arrays.
struct P2PSessionResponse {
    // The record read for create_p2p_session. The session id is optional, so test it before
    // passing it on to a conversation command.
    bool success = false;
    std::optional<std::string> session_id;
    std::optional<std::vector<nlohmann::json>> participants;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "P2PSessionResponse";
    static constexpr auto fields() {
        using R = P2PSessionResponse;
        return std::tuple{field("success", &R::success), field("session_id", &R::session_id),
                          field("participants", &R::participants), field("error", &R::error)};
    }
};

struct P2PSessionsResponse {
    bool success = false;
    // As the elements are raw JSON, the id of a listed session has to be looked up by key in the
    // element. It is not a typed member as it is in P2PSessionResponse.
    std::optional<std::vector<nlohmann::json>> sessions;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "P2PSessionsResponse";
    static constexpr auto fields() {
        using R = P2PSessionsResponse;
        return std::tuple{field("success", &R::success), field("sessions", &R::sessions), field("error", &R::error)};
    }
};

// The typed reply of process_p2p_message, the one conversation command whose answer is read into a
// record. The Zorv's answer is in response and is optional, so success alone does not prove that
// there is text to show.
struct ProcessP2PMessageResponse {
    bool success = false;
    std::optional<std::string> response;
    std::optional<std::string> model_used;
    // There are two ways for this to hold nothing: the optional may be empty, or it may contain a
    // JSON null. Code that reads a member of usage should first check for a value and then that
    // the value is an object.
    std::optional<nlohmann::json> usage;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ProcessP2PMessageResponse";
    static constexpr auto fields() {
        using R = ProcessP2PMessageResponse;
        return std::tuple{field("success", &R::success), field("response", &R::response),
                          field("model_used", &R::model_used), field("usage", &R::usage), field("error", &R::error)};
    }
};

}  // namespace zorvs::relationships
