// The relationship commands: each reads its keys, checks the user and Zorv ids
// (and the entity id where the table says so), forwards one request and reads
// the reply into its record. Values other than ids go on exactly as sent: a
// commitment or tag that begins with "--" is still a positional value.
#include "bridge/guards.hpp"
#include "bridge/reply_records.hpp"
#include "bridge/text.hpp"
#include "relationships/entries.hpp"
#include "relationships/command_groups.hpp"
#include "relationships/records.hpp"

#include <optional>
#include <vector>
#include <string_view>

namespace zorvs::relationships {
namespace {

using lib::Forward;
using shell::ArgKind;
using Request = Forward::Request;

// For "get-connections" this gives "Failed to parse get-connections response: ", ending in a space
// so that the error's details can follow directly.
std::string prefix_for(std::string_view backend_command) {
    return "Failed to parse " + std::string(backend_command) + " response: ";
}

// The steps fill request.args in the order they are chained, so userId is at position 0 and zorvId
// at 1. A text step added next lands at 2, which is the position update_trust_personality checks.
Forward user_and_zorv(const char* backend_command) {
    return Forward(backend_command).id("userId", "user_id").id("zorvId", "zorv_id");
}

// The kinds of the keys that Forward's steps cannot express. The command's
// keys are all decoded in its key order before anything is checked, so the
// first bad key is the one reported; only the extra keys' values are kept.
enum class Extra { StepKey, OptionalStepKey, OptionalText, OptionalTextList, OptionalInteger32, OptionalUnsigned32 };
// The name is a borrowed pointer. The reader built from these keys runs long after the table is
// written, so use string literals, as the tables below do.
struct Key {
    const char* name;
    Extra kind;
};

// A key a step reads too: decoded here for its place in the order only, and
// the copy wiped (the password is among them).
Status check_step_key(const shell::Invoke& call, const Key& key) {
    std::optional<nlohmann::json> value;
    // TRY leaves the function with the error when decoding fails. The two branches differ only in
    // whether an absent key is an error.
    if (key.kind == Extra::StepKey) value = TRY(shell::read_argument(call, key.name, ArgKind::Text));
    else value = TRY(shell::read_optional_argument(call, key.name, ArgKind::Text));
    // Both reads asked for Text, so the value is a string and get_ref is valid. It has to be a
    // reference: wiping a copy would leave the decoded password in memory.
    if (value) bridge::wipe(value->get_ref<std::string&>());
    return success();
}

// Turns one key into the value the request completion will see. A step's key gives null after its
// check, and an absent optional key gives null as well, so every key yields exactly one value
// unless reading it fails.
Result<nlohmann::json> read_key(const shell::Invoke& call, const Key& key) {
    switch (key.kind) {
        case Extra::StepKey:
        case Extra::OptionalStepKey: TRY(check_step_key(call, key)); return nlohmann::json();
        case Extra::OptionalText:
            return TRY(shell::read_optional_argument(call, key.name, ArgKind::Text)).value_or(nullptr);
        case Extra::OptionalInteger32:
            return TRY(shell::read_optional_argument(call, key.name, ArgKind::Integer32)).value_or(nullptr);
        case Extra::OptionalUnsigned32:
            return TRY(shell::read_optional_argument(call, key.name, ArgKind::UnsignedInteger32)).value_or(nullptr);
        case Extra::OptionalTextList: {
            // Read as Any because the list's element type is checked here. The conversion to a
            // vector of strings serves only as that check: a list such as ["a", 1] fails with an
            // argument error naming the command and the key, and on success the JSON itself is
            // returned.
            auto value = TRY(shell::read_optional_argument(call, key.name, ArgKind::Any));
            if (value) {
                auto list = bridge::from_json_value<std::vector<std::string>>(*value);
                if (!list) return fail(shell::argument_type_error(call.command, key.name, list.error()));
            }
            return value.value_or(nullptr);
        }
    }
    // Each enumerator returns inside the switch, so this is reached only by a value outside the
    // enum.
    return nlohmann::json();
}

// The values of the keys, in order; null for an absent key and for a step's key.
Forward::ArgumentReader keys_in_order(std::vector<Key> keys) {
    // The keys are moved into the closure because it runs at each call, after keys_in_order has
    // returned.
    return [keys = std::move(keys)](const shell::Invoke& call) -> Result<nlohmann::json> {
        nlohmann::json values = nlohmann::json::array();
        // Nulls are pushed too, which keeps an index in values equal to the key's place in the
        // table. The first key that fails ends the loop, so later keys are not read.
        for (const Key& key : keys) values.push_back(TRY(read_key(call, key)));
        return values;
    };
}

// 30 becomes "30" and 0 becomes "0"; only null becomes the empty text, so a given zero stays
// distinct from an absent number.
std::string decimal_or_empty(const nlohmann::json& number) { return number.is_null() ? "" : number.dump(); }

// Compact JSON, non-ASCII as it is; "" when the list was not given, "[]" when it was given empty.
std::string list_or_empty(const nlohmann::json& list) { return list.is_null() ? "" : list.dump(); }

// Builds a check on an argument that earlier steps have already put in the request. The position
// counts from 0 in request.args, so inserting a step before that argument means changing the
// number. The names in allowed and in listed are separate texts and must be kept in step by hand.
Forward::RequestCompletion one_of(std::size_t position, std::initializer_list<std::string_view> allowed,
                                  const char* what, const char* listed) {
    // The names are copied into a vector because an initializer_list's array does not outlive the
    // call that made it. The views and the two raw pointers still refer to the caller's text,
    // which here is string literals.
    return [position, allowed = std::vector<std::string_view>(allowed), what, listed](Request& request,
                                                                                      const nlohmann::json&) -> Status {
        const std::string& value = request.args.at(position);
        for (std::string_view name : allowed) {
            // The match is exact, so "Quick" is refused where "quick" passes.
            if (value == name) return success();
        }
        // A difficulty of "hard" gives "Invalid difficulty: hard. Must be one of: quick, normal,
        // long, extreme".
        return fail(std::string("Invalid ") + what + ": " + value + ". Must be one of: " + listed);
    };
}

// There is no zorvId in this command, so the difficulty is at position 1, right after userId.
Forward set_relationship_difficulty() {
    return Forward("set-relationship-difficulty")
        .id("userId", "user_id")
        .text("difficulty")
        .arguments(one_of(1, {"quick", "normal", "long", "extreme"}, "difficulty", "quick, normal, long, extreme"));
}

Forward update_trust_personality() {
    return user_and_zorv("update-trust-personality")
        .text("trustProfile")
        .arguments(one_of(2, {"cautious", "balanced", "social", "analytical"}, "trust profile",
                          "cautious, balanced, social, analytical"));
}

// The table repeats the keys that the steps read, so that a bad one among all eight is reported in
// this order. The lambda picks its values by index in that table: 5 and 6 are the lists and 7 is
// the number of days. Moving or adding a key means updating those indexes.
Forward set_relationship_clearance() {
    return user_and_zorv("set-relationship-clearance")
        .text("entityId")
        .text("profile")
        .secret("password")
        .arguments(keys_in_order({{"userId", Extra::StepKey},
                                  {"zorvId", Extra::StepKey},
                                  {"entityId", Extra::StepKey},
                                  {"profile", Extra::StepKey},
                                  {"password", Extra::StepKey},
                                  {"fieldGrants", Extra::OptionalTextList},
                                  {"fieldDenials", Extra::OptionalTextList},
                                  {"expiresInDays", Extra::OptionalInteger32}}),
                   [](Request& request, const nlohmann::json& values) -> Status {
                       // All three are appended even when absent, because the backend receives
                       // them by position. With only expiresInDays set to 30, the request ends in
                       // "", "", "30"; leaving out the empty texts would put the 30 in the place
                       // of the grants.
                       request.args.push_back(list_or_empty(values[5]));
                       request.args.push_back(list_or_empty(values[6]));
                       request.args.push_back(decimal_or_empty(values[7]));
                       return success();
                   });
}

// Approve and deny read the same keys but their last, which goes on last as
// text. An optional password still travels, as the empty text, so the backend
// sees the same secrets map whether or not the page held one.
Forward answer_clearance_request(const char* backend_command, Key last, std::string (*text)(const nlohmann::json&)) {
    // The converter must suit the kind of the last key: decimal_or_empty for a number,
    // text_or_empty for a text. The password is an OptionalStepKey in the table to agree with
    // secret_or_empty, which accepts its absence.
    return user_and_zorv(backend_command)
        .text("requestId")
        .secret_or_empty("password", "password")
        .arguments(keys_in_order({{"userId", Extra::StepKey},
                                  {"zorvId", Extra::StepKey},
                                  {"requestId", Extra::StepKey},
                                  {"password", Extra::OptionalStepKey},
                                  last}),
                   [text](Request& request, const nlohmann::json& values) -> Status {
                       // Index 4 is the last key, after the four that the steps read.
                       request.args.push_back(text(values[4]));
                       return success();
                   });
}

// Uses get rather than dump, which would put JSON quotes around the text. It requires null or a
// string, as OptionalText delivers.
std::string text_or_empty(const nlohmann::json& value) { return value.is_null() ? "" : value.get<std::string>(); }

// With a limit of 50 and a filter, the request ends in "50" and then the filter text; with
// neither, nothing follows the two ids.
Forward get_clearance_audit_log() {
    return user_and_zorv("get-clearance-audit-log")
        .secret("password")
        .arguments(keys_in_order({{"userId", Extra::StepKey},
                                  {"zorvId", Extra::StepKey},
                                  {"password", Extra::StepKey},
                                  {"limit", Extra::OptionalInteger32},
                                  {"entityFilter", Extra::OptionalText}}),
                   [](Request& request, const nlohmann::json& values) -> Status {
                       if (!values[3].is_null()) request.args.push_back(values[3].dump());
                       if (!values[4].is_null()) request.args.push_back(values[4].get<std::string>());
                       return success();
                   });
}

}  // namespace

// Maps each command name the page calls to one backend request and the record its reply is read
// into. In this function, the entries whose chain uses arguments or secret_or_empty are added by
// their handler, and the others pass the Forward itself.
void register_commands(lib::CommandRegistry& registry) {
    constexpr const char* kParseError = "Parse error: ";
    // Entries added by their handler keep the default binding: a password in
    // them does not open another account here.

    // Queries.
    registry.add("get_zorv_relationships", user_and_zorv("get-zorv-relationships")
                                               .secret_or_empty("password", "password")
                                               .reply_as<RelationshipResponse>(prefix_for("get-zorv-relationships"))
                                               .handler());
    // entityId is checked as an id here, while the tag and clearance commands take it as plain
    // text.
    registry.add("get_relationship_timeline", user_and_zorv("get-relationship-timeline")
                                                  .id("entityId", "entity_id")
                                                  .secret_or_empty("password", "password")
                                                  .reply_as<TimelineResponse>(prefix_for("get-relationship-timeline"))
                                                  .handler());

    // Tags.
    registry.add("get_available_tags", user_and_zorv("get-available-tags").reply_as<TagsResponse>(kParseError));
    // The two commands differ only in name, so they share one chain and cannot drift apart.
    for (const char* name : {"add_relationship_tag", "remove_relationship_tag"}) {
        std::string backend_command(name);
        // Turns "add_relationship_tag" into "add-relationship-tag", the backend's spelling.
        for (char& c : backend_command) c = c == '_' ? '-' : c;
        registry.add(name, Forward(backend_command)
                               .id("userId", "user_id")
                               .id("zorvId", "zorv_id")
                               .text("entityId")
                               .text("tag")
                               .secret("password")
                               .reply_as<TagUpdateResponse>(kParseError));
    }

    // Difficulty and trust personality.
    registry.add("get_relationship_difficulty",
                 Forward("get-relationship-difficulty")
                     .id("userId", "user_id")
                     .reply_as<RelationshipSettingsResponse>(prefix_for("get-relationship-difficulty")));
    // The allowed values are checked inside set_relationship_difficulty; only the reply's record
    // is chosen here.
    registry.add("set_relationship_difficulty",
                 set_relationship_difficulty()
                     .reply_as<RelationshipSettingsResponse>(prefix_for("set-relationship-difficulty"))
                     .handler());
    // Reads no keys at all, not even a user id.
    registry.add("get_difficulty_presets",
                 Forward("get-difficulty-presets").reply_as<DifficultyPresets>(prefix_for("get-difficulty-presets")));
    registry.add("get_trust_personality", user_and_zorv("get-trust-personality")
                                              .secret("password")
                                              .reply_as<TrustPersonalityResponse>(prefix_for("get-trust-personality")));
    registry.add("update_trust_personality",
                 update_trust_personality()
                     .reply_as<bridge::GenericSuccessResponse>(prefix_for("update-trust-personality"))
                     .handler());

    // Clearance.
    registry.add("get_clearance_profiles",
                 user_and_zorv("get-clearance-profiles").reply_as<ClearanceProfilesResponse>(kParseError));
    // Takes a password with secret, whereas approving or denying a request lets it be absent.
    registry.add("set_relationship_clearance",
                 set_relationship_clearance().reply_as<SetClearanceResponse>(kParseError).handler());
    registry.add("suggest_clearance",
                 user_and_zorv("suggest-clearance").text("entityId").reply_as<ClearanceSuggestionResponse>(kParseError));
    registry.add("get_pending_clearance_requests",
                 user_and_zorv("get-pending-clearance-requests")
                     .secret_or_empty("password", "password")
                     .reply_as<ClearanceRequestsResponse>(prefix_for("get-pending-clearance-requests"))
                     .handler());
    // The days are read as an unsigned number here, so a negative one is refused as an argument
    // error, while set_relationship_clearance reads a signed one.
    registry.add("approve_clearance_request",
                 answer_clearance_request("approve-clearance-request", {"expiresInDays", Extra::OptionalUnsigned32},
                                          decimal_or_empty)
                     .reply_as<ClearanceRequestResponse>(prefix_for("approve-clearance-request"))
                     .handler());
    // The reason is text, hence text_or_empty; an absent reason still goes on as an empty last
    // argument.
    registry.add("deny_clearance_request",
                 answer_clearance_request("deny-clearance-request", {"reason", Extra::OptionalText}, text_or_empty)
                     .reply_as<ClearanceRequestResponse>(prefix_for("deny-clearance-request"))
                     .handler());
    registry.add("get_clearance_audit_log",
                 get_clearance_audit_log().reply_as<AuditLogResponse>("Failed to parse response: ").handler());

    // Introductions.
    registry.add("generate_introduction",
                 user_and_zorv("generate-introduction")
                     .text("toCommitment")
                     .text("toName")
                     .text("toDescription")
                     .secret("password")
                     .reply_as<GenerateIntroductionResponse>(prefix_for("generate-introduction")));
    registry.add("send_introduction", user_and_zorv("send-introduction")
                                          .text("toCommitment")
                                          .text("message")
                                          .secret("password")
                                          .reply_as<IntroductionResponse>(prefix_for("send-introduction")));
    registry.add("evaluate_introduction",
                 user_and_zorv("evaluate-introduction")
                     .text("fromName")
                     .text("introMessage")
                     .secret("password")
                     .reply_as<EvaluateIntroductionResponse>(prefix_for("evaluate-introduction")));
    // Uses secret, unlike get_pending_clearance_requests, which sends an empty text when no
    // password is given.
    registry.add("get_pending_introductions",
                 user_and_zorv("get-pending-introductions")
                     .secret("password")
                     .reply_as<PendingIntroductionsResponse>(prefix_for("get-pending-introductions")));
    registry.add("accept_introduction", user_and_zorv("accept-introduction")
                                            .text("relayId")
                                            .secret("password")
                                            .reply_as<AcceptIntroductionResponse>(prefix_for("accept-introduction")));
    // Passed through as the backend wrote it.
    registry.add("reject_introduction", user_and_zorv("reject-introduction").text("relayId").secret("password"));

    // Connections.
    registry.add("get_connections",
                 user_and_zorv("get-connections").reply_as<ConnectionsResponse>(prefix_for("get-connections")));
    registry.add("get_online_zorvs", Forward("get-online-zorvs")
                                         .id("userId", "user_id")
                                         .reply_as<OnlineZorvsResponse>(prefix_for("get-online-zorvs")));

    // Adds the peer commands to the same registry, so a caller of this function does not register
    // that group separately.
    register_p2p_commands(registry);
}

}  // namespace zorvs::relationships
