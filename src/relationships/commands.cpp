// The relationship commands: each reads its keys, checks the user and Zorv ids
// (and the entity id where the table says so), forwards one request and reads
// the reply into its record. Values other than ids go on exactly as sent: a
// commitment or tag that begins with "--" is still a positional value.
#include "bridge/guards.hpp"
#include "bridge/reply_records.hpp"
#include "lib/domains.hpp"
#include "relationships/command_groups.hpp"
#include "relationships/records.hpp"

#include <array>
#include <functional>
#include <string_view>

namespace zorvs::relationships {
namespace {

using lib::Forward;
using shell::ArgKind;
using Request = Forward::Request;
using Builder = std::function<Result<Request>(const shell::Invoke&)>;

std::string prefix_for(std::string_view backend_command) {
    return "Failed to parse " + std::string(backend_command) + " response: ";
}

Forward user_and_zorv(const char* backend_command) {
    return Forward(backend_command).id("userId", "user_id").id("zorvId", "zorv_id");
}

// An optional password still travels, as the empty text, so the backend sees
// the same secrets map whether or not the page held one.
void password_or_empty(Request& request) {
    if (request.secrets.find("password") == request.secrets.end()) request.secrets["password"] = "";
}

// The kinds of the keys that Forward cannot express, read in the command's
// key order before anything is checked: the first bad key is the one reported.
enum class Extra { Text, OptionalText, OptionalTextList, OptionalInteger32, OptionalUnsigned32 };
struct Key {
    const char* name;
    Extra kind;
};

Result<std::optional<nlohmann::json>> read_key(const shell::Invoke& call, const Key& key) {
    switch (key.kind) {
        case Extra::Text: return std::optional<nlohmann::json>(TRY(shell::read_argument(call, key.name, ArgKind::Text)));
        case Extra::OptionalText: return shell::read_optional_argument(call, key.name, ArgKind::Text);
        case Extra::OptionalInteger32: return shell::read_optional_argument(call, key.name, ArgKind::Integer32);
        case Extra::OptionalUnsigned32:
            return shell::read_optional_argument(call, key.name, ArgKind::UnsignedInteger32);
        case Extra::OptionalTextList: {
            auto value = TRY(shell::read_optional_argument(call, key.name, ArgKind::Any));
            if (value) {
                auto list = bridge::from_json_value<std::vector<std::string>>(*value);
                if (!list) return fail(shell::argument_type_error(call.command, key.name, list.error()));
            }
            return value;
        }
    }
    return std::optional<nlohmann::json>{};
}

template <std::size_t N>
Result<std::array<std::optional<nlohmann::json>, N>> read_keys(const shell::Invoke& call, const Key (&keys)[N]) {
    std::array<std::optional<nlohmann::json>, N> values;
    for (std::size_t i = 0; i < N; ++i) values[i] = TRY(read_key(call, keys[i]));
    return values;
}

std::string decimal_or_empty(const std::optional<nlohmann::json>& number) { return number ? number->dump() : ""; }

// Compact JSON, non-ASCII as it is; "" when the list was not given, "[]" when it was given empty.
std::string list_or_empty(const std::optional<nlohmann::json>& list) { return list ? list->dump() : ""; }

Status one_of(const std::string& value, std::initializer_list<std::string_view> allowed, const char* what,
              const char* listed) {
    for (std::string_view name : allowed) {
        if (value == name) return success();
    }
    return fail(std::string("Invalid ") + what + ": " + value + ". Must be one of: " + listed);
}

Result<Request> build_optional_password(const Forward& forward, const shell::Invoke& call) {
    Request request = TRY(forward.build(call));
    password_or_empty(request);
    return request;
}

Result<Request> build_set_relationship_difficulty(const shell::Invoke& call) {
    static const Forward forward = Forward("set-relationship-difficulty").id("userId", "user_id").text("difficulty");
    Request request = TRY(forward.build(call));
    TRY(one_of(request.args.at(1), {"quick", "normal", "long", "extreme"}, "difficulty",
               "quick, normal, long, extreme"));
    return request;
}

Result<Request> build_update_trust_personality(const shell::Invoke& call) {
    static const Forward forward = user_and_zorv("update-trust-personality").text("trustProfile");
    Request request = TRY(forward.build(call));
    TRY(one_of(request.args.at(2), {"cautious", "balanced", "social", "analytical"}, "trust profile",
               "cautious, balanced, social, analytical"));
    return request;
}

Result<Request> build_set_relationship_clearance(const shell::Invoke& call) {
    static const Key keys[] = {{"userId", Extra::Text},
                               {"zorvId", Extra::Text},
                               {"entityId", Extra::Text},
                               {"profile", Extra::Text},
                               {"password", Extra::Text},
                               {"fieldGrants", Extra::OptionalTextList},
                               {"fieldDenials", Extra::OptionalTextList},
                               {"expiresInDays", Extra::OptionalInteger32}};
    static const Forward forward =
        user_and_zorv("set-relationship-clearance").text("entityId").text("profile").secret("password");
    const auto values = TRY(read_keys(call, keys));
    Request request = TRY(forward.build(call));
    request.args.push_back(list_or_empty(values[5]));
    request.args.push_back(list_or_empty(values[6]));
    request.args.push_back(decimal_or_empty(values[7]));
    return request;
}

Result<Request> build_approve_clearance_request(const shell::Invoke& call) {
    static const Key keys[] = {{"userId", Extra::Text},
                               {"zorvId", Extra::Text},
                               {"requestId", Extra::Text},
                               {"password", Extra::OptionalText},
                               {"expiresInDays", Extra::OptionalUnsigned32}};
    static const Forward forward =
        user_and_zorv("approve-clearance-request").text("requestId").optional_secret("password", "password");
    const auto values = TRY(read_keys(call, keys));
    Request request = TRY(build_optional_password(forward, call));
    request.args.push_back(decimal_or_empty(values[4]));
    return request;
}

Result<Request> build_deny_clearance_request(const shell::Invoke& call) {
    static const Key keys[] = {{"userId", Extra::Text},
                               {"zorvId", Extra::Text},
                               {"requestId", Extra::Text},
                               {"password", Extra::OptionalText},
                               {"reason", Extra::OptionalText}};
    static const Forward forward =
        user_and_zorv("deny-clearance-request").text("requestId").optional_secret("password", "password");
    const auto values = TRY(read_keys(call, keys));
    Request request = TRY(build_optional_password(forward, call));
    request.args.push_back(values[4] ? values[4]->get<std::string>() : std::string());
    return request;
}

Result<Request> build_get_clearance_audit_log(const shell::Invoke& call) {
    static const Key keys[] = {{"userId", Extra::Text},
                               {"zorvId", Extra::Text},
                               {"password", Extra::Text},
                               {"limit", Extra::OptionalInteger32},
                               {"entityFilter", Extra::OptionalText}};
    static const Forward forward = user_and_zorv("get-clearance-audit-log").secret("password");
    const auto values = TRY(read_keys(call, keys));
    Request request = TRY(forward.build(call));
    if (values[3]) request.args.push_back(values[3]->dump());
    if (values[4]) request.args.push_back(values[4]->get<std::string>());
    return request;
}

// A command built by hand: its request, then the same reply road as Forward's.
template <class Record>
lib::CommandHandler custom(Builder build, std::string error_prefix) {
    return [build = std::move(build), prefix = std::move(error_prefix)](shell::Invoke& call,
                                                                        const shell::AppHandlePtr& app) {
        const auto reply = [&]() -> Result<nlohmann::json> { return lib::call_backend(TRY(build(call)), app); }();
        if (!reply) return call.resolver.reject(reply.error());
        call.resolver.answer_text(bridge::reply_as<Record>(reply.value(), prefix));
    };
}

template <class Record>
lib::CommandHandler with_optional_password(Forward forward, std::string error_prefix) {
    return custom<Record>([forward = std::move(forward)](const shell::Invoke& call) {
        return build_optional_password(forward, call);
    }, std::move(error_prefix));
}

}  // namespace

void register_commands(lib::CommandRegistry& registry) {
    constexpr const char* kParseError = "Parse error: ";

    // Queries.
    registry.add("get_zorv_relationships",
                 with_optional_password<RelationshipResponse>(
                     user_and_zorv("get-zorv-relationships").optional_secret("password", "password"),
                     prefix_for("get-zorv-relationships")));
    registry.add("get_relationship_timeline",
                 with_optional_password<TimelineResponse>(user_and_zorv("get-relationship-timeline")
                                                              .id("entityId", "entity_id")
                                                              .optional_secret("password", "password"),
                                                          prefix_for("get-relationship-timeline")));

    // Tags.
    registry.add("get_available_tags",
                 user_and_zorv("get-available-tags").reply_as<TagsResponse>(kParseError));
    for (const char* name : {"add_relationship_tag", "remove_relationship_tag"}) {
        std::string backend_command(name);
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
    registry.add("set_relationship_difficulty", custom<RelationshipSettingsResponse>(
                                                    build_set_relationship_difficulty,
                                                    prefix_for("set-relationship-difficulty")));
    registry.add("get_difficulty_presets",
                 Forward("get-difficulty-presets").reply_as<DifficultyPresets>(prefix_for("get-difficulty-presets")));
    registry.add("get_trust_personality",
                 user_and_zorv("get-trust-personality")
                     .secret("password")
                     .reply_as<TrustPersonalityResponse>(prefix_for("get-trust-personality")));
    registry.add("update_trust_personality",
                 custom<bridge::GenericSuccessResponse>(build_update_trust_personality,
                                                        prefix_for("update-trust-personality")));

    // Clearance.
    registry.add("get_clearance_profiles",
                 user_and_zorv("get-clearance-profiles").reply_as<ClearanceProfilesResponse>(kParseError));
    registry.add("set_relationship_clearance",
                 custom<SetClearanceResponse>(build_set_relationship_clearance, kParseError));
    registry.add("suggest_clearance",
                 user_and_zorv("suggest-clearance").text("entityId").reply_as<ClearanceSuggestionResponse>(kParseError));
    registry.add("get_pending_clearance_requests",
                 with_optional_password<ClearanceRequestsResponse>(
                     user_and_zorv("get-pending-clearance-requests").optional_secret("password", "password"),
                     prefix_for("get-pending-clearance-requests")));
    registry.add("approve_clearance_request",
                 custom<ClearanceRequestResponse>(build_approve_clearance_request,
                                                  prefix_for("approve-clearance-request")));
    registry.add("deny_clearance_request",
                 custom<ClearanceRequestResponse>(build_deny_clearance_request, prefix_for("deny-clearance-request")));
    registry.add("get_clearance_audit_log",
                 custom<AuditLogResponse>(build_get_clearance_audit_log, "Failed to parse response: "));

    // Introductions.
    registry.add("generate_introduction", user_and_zorv("generate-introduction")
                                              .text("toCommitment")
                                              .text("toName")
                                              .text("toDescription")
                                              .secret("password")
                                              .reply_as<GenerateIntroductionResponse>(
                                                  prefix_for("generate-introduction")));
    registry.add("send_introduction", user_and_zorv("send-introduction")
                                          .text("toCommitment")
                                          .text("message")
                                          .secret("password")
                                          .reply_as<IntroductionResponse>(prefix_for("send-introduction")));
    registry.add("evaluate_introduction", user_and_zorv("evaluate-introduction")
                                              .text("fromName")
                                              .text("introMessage")
                                              .secret("password")
                                              .reply_as<EvaluateIntroductionResponse>(
                                                  prefix_for("evaluate-introduction")));
    registry.add("get_pending_introductions",
                 user_and_zorv("get-pending-introductions")
                     .secret("password")
                     .reply_as<PendingIntroductionsResponse>(prefix_for("get-pending-introductions")));
    registry.add("accept_introduction",
                 user_and_zorv("accept-introduction")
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

    register_p2p_commands(registry);
}

}  // namespace zorvs::relationships
