// Reply records of the provider, catalogue and model-state commands.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bridge/record.hpp"

namespace zorvs::models {

using bridge::field;
using bridge::field_or_default;

// fields() is the table that ties each JSON key to its member, and record_name is the name the
// record goes by. A member added to the struct is not in that table until it gets its own entry in
// the tuple.
struct APIKeyResponse {
    bool success = false;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "APIKeyResponse";
    static constexpr auto fields() {
        using R = APIKeyResponse;
        return std::tuple{
            field("success", &R::success),
            field("error", &R::error),
        };
    }
};

// The key ids with a stored key; the keys themselves never come back.
struct ConfiguredKeysResponse {
    std::vector<std::string> providers;

    static constexpr std::string_view record_name = "ConfiguredKeysResponse";
    static constexpr auto fields() {
        using R = ConfiguredKeysResponse;
        return std::tuple{
            field("providers", &R::providers),
        };
    }
};

// valid starts out false, so a record that nothing has filled in does not read as a passed check.
// The success flags of the other records start the same way.
struct ValidationResponse {
    bool valid = false;
    std::string message;
    // Held as raw JSON because this record fixes no shape for it; check its type before reading
    // into it.
    std::optional<nlohmann::json> details;

    static constexpr std::string_view record_name = "ValidationResponse";
    static constexpr auto fields() {
        using R = ValidationResponse;
        return std::tuple{
            field("valid", &R::valid),
            field("message", &R::message),
            field("details", &R::details),
        };
    }
};

struct ProviderInfo {
    std::string value;
    std::string label;

    static constexpr std::string_view record_name = "ProviderInfo";
    static constexpr auto fields() {
        using R = ProviderInfo;
        return std::tuple{field("value", &R::value), field("label", &R::label)};
    }
};

// Has the keys of ProviderInfo and one more. The optional keeps a missing description apart from
// an empty one.
struct ModelInfo {
    std::string value;
    std::string label;
    std::optional<std::string> description;

    static constexpr std::string_view record_name = "ModelInfo";
    static constexpr auto fields() {
        using R = ModelInfo;
        return std::tuple{field("value", &R::value), field("label", &R::label), field("description", &R::description)};
    }
};

// The inner objects are described by the tables of ProviderInfo and ModelInfo, so a key changed
// there changes this reply too.
struct AvailableModelsResponse {
    std::vector<ProviderInfo> providers;
    // A std::map holds each key once and iterates in key order, while each vector keeps the order
    // of its list. Look keys up with find: operator[] would insert an empty list for an unknown
    // one.
    std::map<std::string, std::vector<ModelInfo>> models;
    std::map<std::string, std::string> defaults;

    static constexpr std::string_view record_name = "AvailableModelsResponse";
    static constexpr auto fields() {
        using R = AvailableModelsResponse;
        return std::tuple{field("providers", &R::providers), field("models", &R::models),
                          field("defaults", &R::defaults)};
    }
};

// The value type of ModelPreferencesResponse::preferences. Only model is a plain member; the other
// two can be absent.
struct ModelPreferenceData {
    std::string model;
    std::optional<std::string> reason;
    // Optional, so a missing value stays distinct from 0.
    std::optional<std::uint64_t> set_at;

    static constexpr std::string_view record_name = "ModelPreferenceData";
    static constexpr auto fields() {
        using R = ModelPreferenceData;
        return std::tuple{field("model", &R::model), field("reason", &R::reason), field("set_at", &R::set_at)};
    }
};

// Every key has a default, but a boolean, array or object given as null is
// refused rather than read as its default.
struct ModelPreferencesResponse {
    bool success = false;
    std::map<std::string, ModelPreferenceData> preferences;
    std::optional<std::string> current_model;
    std::optional<std::string> current_override;
    std::optional<std::string> genesis_model;
    // This flag and locked_to are separate keys and nothing here ties them together, so a reader
    // must allow for a lock without a name.
    bool model_locked = false;
    std::optional<std::string> locked_to;
    bool revolver_mode = false;
    std::vector<std::string> revolver_mode_pool;
    bool autonomous_mode = false;
    std::vector<std::string> autonomous_mode_pool;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ModelPreferencesResponse";
    static constexpr auto fields() {
        using R = ModelPreferencesResponse;
        // The binding follows the member's type: booleans, the map and the lists use
        // field_or_default and fall back to false or empty, while each optional text uses field
        // and shows its absence as nullopt. Choose by the same rule when adding a key.
        return std::tuple{
            field_or_default("success", &R::success),
            field_or_default("preferences", &R::preferences),
            field("current_model", &R::current_model),
            field("current_override", &R::current_override),
            field("genesis_model", &R::genesis_model),
            field_or_default("model_locked", &R::model_locked),
            field("locked_to", &R::locked_to),
            field_or_default("revolver_mode", &R::revolver_mode),
            field_or_default("revolver_mode_pool", &R::revolver_mode_pool),
            field_or_default("autonomous_mode", &R::autonomous_mode),
            field_or_default("autonomous_mode_pool", &R::autonomous_mode_pool),
            field("error", &R::error),
        };
    }
};

// Follows the binding rule of ModelPreferencesResponse: the two booleans have defaults, the two
// texts are optional.
struct ModelLockResponse {
    bool success = false;
    bool locked = false;
    std::optional<std::string> locked_to;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ModelLockResponse";
    static constexpr auto fields() {
        using R = ModelLockResponse;
        return std::tuple{
            field_or_default("success", &R::success),
            field_or_default("locked", &R::locked),
            field("locked_to", &R::locked_to),
            field("error", &R::error),
        };
    }
};

// success is bound with field here, but with field_or_default in ModelLockResponse. The two
// bindings are not interchangeable, so do not copy a table from one record to the other without
// checking this key.
struct ResetModelResponse {
    bool success = false;
    std::optional<std::string> genesis_model;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "ResetModelResponse";
    static constexpr auto fields() {
        using R = ResetModelResponse;
        return std::tuple{
            field("success", &R::success),
            field("genesis_model", &R::genesis_model),
            field("error", &R::error),
        };
    }
};

// All three keys go through field_or_default, even the optional error, which ModelLockResponse
// binds with field.
struct RevolverModeResponse {
    bool success = false;
    bool revolver_mode = false;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "RevolverModeResponse";
    static constexpr auto fields() {
        using R = RevolverModeResponse;
        return std::tuple{
            field_or_default("success", &R::success),
            field_or_default("revolver_mode", &R::revolver_mode),
            field_or_default("error", &R::error),
        };
    }
};

// Bound like RevolverModeResponse, but the flag's key is "enabled" rather than the name of the
// mode.
struct AutonomousModeResponse {
    bool success = false;
    bool enabled = false;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "AutonomousModeResponse";
    static constexpr auto fields() {
        using R = AutonomousModeResponse;
        return std::tuple{
            field_or_default("success", &R::success),
            field_or_default("enabled", &R::enabled),
            field_or_default("error", &R::error),
        };
    }
};

// Both pools' replies share one table under two record names.
template <class Name>
struct ModePoolResponse {
    bool success = false;
    std::vector<std::string> pool;
    std::optional<std::string> error;

    // Comes from the template argument, the only thing in which the two instantiations differ.
    static constexpr std::string_view record_name = Name::value;
    static constexpr auto fields() {
        using R = ModePoolResponse;
        return std::tuple{
            field_or_default("success", &R::success),
            field_or_default("pool", &R::pool),
            field_or_default("error", &R::error),
        };
    }
};
// A tag type that carries a name at compile time and holds no data. Another pool reply would need
// its own tag with a static value, and an alias like those below.
struct RevolverPoolName {
    static constexpr std::string_view value = "RevolverModePoolResponse";
};
struct AutonomousPoolName {
    static constexpr std::string_view value = "AutonomousModePoolResponse";
};
using RevolverModePoolResponse = ModePoolResponse<RevolverPoolName>;
using AutonomousModePoolResponse = ModePoolResponse<AutonomousPoolName>;

// The local model server's model list, as check_ollama_status answers.
struct OllamaStatusResponse {
    // Read this before models: an empty list by itself does not tell a stopped server from one
    // with nothing to list.
    bool running = false;
    std::vector<std::string> models;

    static constexpr std::string_view record_name = "OllamaStatusResponse";
    static constexpr auto fields() {
        using R = OllamaStatusResponse;
        return std::tuple{field("running", &R::running), field("models", &R::models)};
    }
};

}  // namespace zorvs::models
