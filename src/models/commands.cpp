// Providers, the catalogue and each Zorv's model state: forwarders whose
// backend keeps everything; keys travel only in a request's secrets.
#include "bridge/reply_records.hpp"
#include "models/entries.hpp"
#include "models/local_server.hpp"
#include "models/records.hpp"

namespace zorvs::models {
namespace {

using lib::Forward;

// A Zorv's model state is addressed by user and Zorv, checked in that order.
Forward zorv_state(std::string backend_command) {
    // The two ids become the first two backend arguments; whatever a command adds to the returned
    // Forward comes after them.
    return Forward(std::move(backend_command)).id("userId").id("zorvId", "zorv_id");
}

// The prefix put before a reply's parse error, for example "Failed to parse save-api-key response:
// ". It names the backend's hyphenated command, not the page's underscored one.
std::string parse_failure(const std::string& backend_command) {
    return "Failed to parse " + backend_command + " response: ";
}

// The pool travels as one compact JSON array text, entries in the order given.
template <class Record>
lib::CommandHandler pool_setter(std::string backend_command) {
    // Built once at registration and copied into the handler; each call then derives its own
    // Request from it, so calls share no argument state.
    const Forward forward = zorv_state(backend_command).secret("password");
    return [forward, backend_command](shell::Invoke& call, const shell::AppHandlePtr& app) {
        // TRY returns from this inner lambda, not from the handler, so an early error also comes
        // out as the answer and is delivered by the single answer_text below.
        const auto answer = [&]() -> Result<std::string> {
            // The pool is read and checked before forward.build looks at the ids and the password,
            // so with several bad arguments the pool's error is the one reported. It is read as
            // any JSON and then converted, which lets a wrong element type be worded as an
            // argument error for this command.
            const nlohmann::json raw = TRY(shell::read_argument(call, "pool", shell::ArgKind::Any));
            auto pool = bridge::from_json_value<std::vector<std::string>>(raw);
            if (!pool) return fail(shell::argument_type_error(call.command, "pool", pool.error()));
            Forward::Request request = TRY(forward.build(call));
            // The pool comes third, after the user and the Zorv: a pool of two names a and b is
            // sent as the one text ["a","b"]. The password is a secret of the request and takes no
            // place among the arguments.
            request.args.push_back(bridge::to_json_text(pool.value()));
            const nlohmann::json reply = TRY(lib::call_backend(std::move(request), app));
            return bridge::reply_as<Record>(reply, parse_failure(backend_command));
        };
        call.resolver.answer_text(answer());
    };
}

void register_key_commands(lib::CommandRegistry& registry) {
    // The one command of this group with a rate limit, counted under the page's command name. Both
    // the key and the password go as secrets, so neither appears among the backend arguments.
    registry.add("save_api_key", Forward("save-api-key")
                                     .rate_limit("save_api_key")
                                     .id("userId")
                                     .text("provider")
                                     .secret("apiKey", "api_key")
                                     .secret("password")
                                     .reply_as<APIKeyResponse>(parse_failure("save-api-key")));
    // "__SAVED__" asks for the stored key, which only the password opens.
    registry.add("validate_api_key", Forward("validate-api-key")
                                         .id("userId")
                                         .text("provider")
                                         .secret("apiKey", "api_key")
                                         .optional_secret("password", "password")
                                         .reply_as<ValidationResponse>(parse_failure("validate-api-key")));
    // Here the password is required, unlike in validate_api_key, where it may be left out.
    registry.add("delete_api_key", Forward("delete-api-key")
                                       .id("userId")
                                       .text("provider")
                                       .secret("password")
                                       .reply_as<APIKeyResponse>(parse_failure("delete-api-key")));
    registry.add("get_configured_api_keys",
                 Forward("get-configured-api-keys")
                     .id("userId")
                     .secret("password")
                     .reply_as<ConfiguredKeysResponse>(parse_failure("get-configured-api-keys")));
    // Takes no arguments at all, so the request is not tied to a user and needs no password.
    registry.add("get_available_models", Forward("get-available-models")
                                             .reply_as<AvailableModelsResponse>(parse_failure("get-available-models")));
}

// Reading the preferences, setting the lock, switching a mode and changing a pool all ask for the
// password; clearing, resetting and reading a pool need only the two ids.
void register_model_state_commands(lib::CommandRegistry& registry) {
    registry.add("get_model_preferences",
                 zorv_state("get-model-preferences")
                     .secret("password")
                     .reply_as<ModelPreferencesResponse>(parse_failure("get-model-preferences")));
    // Always four arguments: a missing model name is an empty fourth.
    registry.add(
        "set_model_lock",
        [forward = zorv_state("set-model-lock").boolean("locked").optional_text("modelName").secret("password")](
            shell::Invoke& call, const shell::AppHandlePtr& app) {
            const auto answer = [&]() -> Result<std::string> {
                Forward::Request request = TRY(forward.build(call));
                // An absent optional text adds no argument. Without a model name the list is user,
                // Zorv and locked, so its size is 3 and an empty fourth is added; with a name it
                // is already 4 and stays as built. Anything inserted earlier in the Forward would
                // change the count tested here.
                if (request.args.size() == 3) request.args.emplace_back();
                const nlohmann::json reply = TRY(lib::call_backend(std::move(request), app));
                return bridge::reply_as<ModelLockResponse>(reply, parse_failure("set-model-lock"));
            };
            call.resolver.answer_text(answer());
        });
    // A given but empty task type is still sent, as an empty third argument.
    registry.add("clear_model_preferences",
                 zorv_state("clear-model-preferences")
                     .optional_text("taskType")
                     .reply_as<bridge::GenericSuccessResponse>(parse_failure("clear-model-preferences")));
    // Takes only the two ids; no password is asked for before the model state is reset.
    registry.add("reset_model_to_genesis", zorv_state("reset-model-to-genesis")
                                               .reply_as<ResetModelResponse>(parse_failure("reset-model-to-genesis")));

    registry.add("set_revolver_mode", zorv_state("set-revolver-mode")
                                          .boolean("enabled")
                                          .secret("password")
                                          .reply_as<RevolverModeResponse>(parse_failure("set-revolver-mode")));
    registry.add("set_autonomous_mode", zorv_state("set-autonomous-mode")
                                            .boolean("enabled")
                                            .secret("password")
                                            .reply_as<AutonomousModeResponse>(parse_failure("set-autonomous-mode")));
    // Each pool setter answers with the same record type as the matching getter below, so a page
    // can read both replies alike.
    registry.add("set_revolver_mode_pool", pool_setter<RevolverModePoolResponse>("set-revolver-mode-pool"));
    registry.add("set_autonomous_mode_pool", pool_setter<AutonomousModePoolResponse>("set-autonomous-mode-pool"));
    registry.add("get_revolver_mode_pool",
                 zorv_state("get-revolver-mode-pool")
                     .reply_as<RevolverModePoolResponse>(parse_failure("get-revolver-mode-pool")));
    registry.add("get_autonomous_mode_pool",
                 zorv_state("get-autonomous-mode-pool")
                     .reply_as<AutonomousModePoolResponse>(parse_failure("get-autonomous-mode-pool")));
}

// Both pass the backend's value through; the configuration has no password.
void register_decision_commands(lib::CommandRegistry& registry) {
    registry.add("get_decision_config", Forward("get-decision-config").id("userId"));
    // The configuration goes on as plain text, the second argument after the user id; it is not
    // parsed on this side, so a malformed one is for the backend to judge.
    registry.add("update_decision_config", Forward("update-decision-config").id("userId").text("configJson"));
}

// The user id passes the identifier rule here as everywhere else.
void register_gpu_commands(lib::CommandRegistry& registry) {
    registry.add("check_gpu_acceleration", Forward("check-gpu-acceleration").id("userId"));
    registry.add("install_gpu_acceleration", Forward("install-gpu-acceleration").id("userId"));
    // The installation is named by a plain text argument, so unlike the user id it does not go
    // through the identifier rule here.
    registry.add("get_gpu_install_progress", Forward("get-gpu-install-progress").id("userId").text("installId"));
    registry.add("uninstall_gpu_acceleration", Forward("uninstall-gpu-acceleration").id("userId"));
}

}  // namespace

// The first four groups forward to the backend. The last differs: its commands speak to the model
// server over HTTP or start it as a process, and bring their own handlers.
void register_commands(lib::CommandRegistry& registry) {
    register_key_commands(registry);
    register_model_state_commands(registry);
    register_decision_commands(registry);
    register_gpu_commands(registry);
    register_local_server_commands(registry);
}

}  // namespace zorvs::models
