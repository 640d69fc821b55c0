// The local speech engines: what is installed, the local speech models and
// their downloads, and the speech server that other platforms run in WSL2.
#include "core/args.hpp"
#include "core/registry.hpp"
#include "storage/files.hpp"
#include "voice/jobs.hpp"
#include "voice/model_files.hpp"
#include "voice/programs.hpp"
#include "voice/registration.hpp"
#include "voice/voice_store.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// Builds a refusal as an ordinary reply. The Result it becomes holds a value, so the caller gets
// success false and a text, while errors passed up by TRY leave the handler as failed Results.
json failure(const std::string& error) { return json{{"success", false}, {"error", error}}; }

constexpr std::array<const char*, 5> kQwen3Models = {"1.7B-CustomVoice", "1.7B-VoiceDesign", "1.7B-Base",
                                                     "0.6B-CustomVoice", "0.6B-Base"};
constexpr const char* kQwen3Group = "qwen3";
constexpr const char* kVariantKey = "qwen3_model_variant";
constexpr const char* kFlashKey = "qwen3_use_flash_attention";

// Compares the characters, not the pointers, and is case-sensitive: "0.6B-Base" is known,
// "0.6b-base" is not. Download and delete both ask it before the name goes into a job key or a
// model directory, so a name from the request gets no further unless it is in the list above.
bool known_qwen3(const std::string& name) {
    return std::find_if(kQwen3Models.begin(), kQwen3Models.end(), [&](const char* m) { return name == m; }) !=
           kQwen3Models.end();
}

// One key per model, for example "qwen3-download:0.6B-Base". Two different models can therefore
// download at the same time, and delete must build the same key to see that a download is under
// way.
std::string download_key(const std::string& model) { return "qwen3-download:" + model; }

// ---- Qwen3 models ----

Result<json> check_qwen3_status(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    // This handler keeps the session because it reads preferences from its database. Handlers that
    // need no database make the same call and drop the result, so that a failure to open still
    // ends the request.
    Session session = TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
    json downloaded = json::array();
    for (const char* model : kQwen3Models)
        if (model_present(context.settings, kQwen3Group, model)) downloaded.push_back(model);
    // Both preferences may be absent. A missing size is reported as "1.7B" and a missing flash
    // setting as false; only the stored text "true" counts as true.
    const auto variant = TRY(read_preference(*session.db, kVariantKey));
    const auto flash = TRY(read_preference(*session.db, kFlashKey));
    return json{{"success", true},
                {"models_downloaded", downloaded},
                {"model_variant", variant ? json(*variant) : json("1.7B")},
                {"use_flash_attention", flash && *flash == "true"},
                // The files can be kept here; nothing on this machine runs them.
                {"engine_installed", false},
                {"model_source_configured", !context.settings.speech_model_source.empty()}};
}

Result<json> download_qwen3_model(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
    const std::string& model = args.positional(1);
    if (!known_qwen3(model)) return failure("Unknown model: " + model);
    // Tested before any job exists, so a missing source is told at once in this reply and not
    // through a failed job that the caller would have to poll.
    if (context.settings.speech_model_source.empty()) return failure(kNoModelSource);
    // A resent request finds the download it started.
    if (Job running = jobs().running(download_key(model)))
        return json{{"success", true}, {"download_id", running->id()}, {"model_name", model}};
    // The job's thread is detached and can outlive this request, so the closure takes copies of
    // the settings and the model name. Capturing the context reference would leave it dangling.
    const Settings settings = context.settings;
    Job job = jobs().start(download_key(model), [settings, model](JobState& state) {
        // The "status" entry replaces the job's own status text, so a poll sees "starting" where
        // it would see "running". The job still counts as running, because that depends on finish
        // having been called and not on this text.
        state.update({{"model_name", model}, {"status", "starting"}});
        Status fetched = fetch_model(settings, kQwen3Group, model, state);
        state.finish(fetched.ok(), fetched.ok() ? "" : fetched.error());
    });
    return json{{"success", true}, {"download_id", job->id()}, {"model_name", model}};
}

// Lays the job's snapshot over a full set of zeros, so a poll made before the first progress
// report has every field. A job that has only set its name and "starting" still answers with
// percentage 0.0 and files_total 0. "success" tells only that the job was found; how the download
// fares is in "status".
Result<json> get_qwen3_download_progress(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
    Job job = jobs().find(args.positional(1));
    if (!job) return failure("Unknown download: " + args.positional(1));
    json progress{{"percentage", 0.0},    {"current_file", ""}, {"speed_mbps", 0.0},     {"eta_seconds", 0.0},
                  {"files_completed", 0}, {"files_total", 0},   {"downloaded_bytes", 0}, {"total_bytes", 0}};
    // The snapshot needs a variable of its own: items() only refers to the object, and a temporary
    // could be gone before the loop reads it.
    const json snapshot = job->snapshot();
    for (const auto& [key, value] : snapshot.items()) progress[key] = value;
    progress["download_id"] = job->id();
    return progress;
}

Result<json> cancel_qwen3_download(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
    Job job = jobs().find(args.positional(1));
    if (!job) return failure("Unknown download: " + args.positional(1));
    // Only raises a flag on the job and does not wait for the work to stop. "finished" in the
    // reply is therefore often still false, and the caller has to poll for the end. Cancelling a
    // job that has already ended leaves its status as it was.
    job->cancel();
    return json{{"success", true}, {"download_id", job->id()}, {"finished", job->finished()}};
}

Result<json> delete_qwen3_model(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2));
    TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
    const std::string& model = args.positional(1);
    if (!known_qwen3(model)) return failure("Unknown model: " + model);
    // The files must not be removed while a job is still writing them, so a running download has
    // to end or be cancelled first.
    if (jobs().running(download_key(model))) return failure("The model " + model + " is being downloaded");
    const fs::path directory = TRY(model_directory(context.settings, kQwen3Group, model));
    // With an error code the filesystem calls report trouble here and do not throw. remove_all
    // sets it afresh, so the test after it concerns the deletion alone.
    std::error_code ec;
    // Asks only whether the directory exists, not whether the model in it is complete, so partial
    // contents can be deleted as well.
    if (!fs::exists(directory, ec)) return failure("The model " + model + " is not downloaded");
    fs::remove_all(directory, ec);
    if (ec) return failure("Could not delete the model: " + ec.message());
    return json{{"success", true}, {"model_name", model}};
}

Result<json> update_qwen3_preferences(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    Session session = TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
    const auto variant = args.flag("--model-variant");
    std::optional<bool> flash;
    // Both flags are parsed and checked before the first write, so one bad value leaves both
    // preferences untouched. A flag that is not given stays empty and its preference is not
    // written.
    if (auto text = args.flag("--use-flash-attention")) flash = TRY(parse_bool_text(*text, "--use-flash-attention"));
    // This is a size, not a model name: "0.6B" passes and "0.6B-Base" is refused.
    if (variant && *variant != "1.7B" && *variant != "0.6B") return failure("Unknown model size: " + *variant);
    if (variant) TRY(write_preference(*session.db, kVariantKey, *variant));
    if (flash) TRY(write_preference(*session.db, kFlashKey, *flash ? "true" : "false"));
    // Read back from the database so that the reply also shows the preference this request did not
    // mention.
    const auto stored_variant = TRY(read_preference(*session.db, kVariantKey));
    const auto stored_flash = TRY(read_preference(*session.db, kFlashKey));
    return json{{"success", true},
                {"model_variant", stored_variant ? json(*stored_variant) : json("1.7B")},
                {"use_flash_attention", stored_flash && *stored_flash == "true"}};
}

// ---- the other local models ----

constexpr const char* kLocalGroup = "local";
// Each pair holds the model's name, which is also what gets fetched, and the reply field that
// tells whether it is present. A model added here is picked up by both the status check and the
// update, but the array's size must grow with it.
constexpr std::array<std::pair<const char*, const char*>, 3> kLocalModels = {{
    {"kokoro", "kokoro_installed"},
    {"sentence-transformers", "sentence_transformers_installed"},
    {"whisper", "whisper_installed"},
}};

// Looks the programs up afresh on each call, so one installed meanwhile shows up without a
// restart. PocketSphinx counts only when its en-us model directory is there too.
json installed_engines() {
    return json{{"espeak_ng_installed", find_program("espeak-ng").has_value()},
                {"sox_installed", find_program("sox").has_value()},
                {"pocketsphinx_installed", find_program("pocketsphinx_continuous").has_value() &&
                                               fs::is_directory("/usr/share/pocketsphinx/model/en-us/en-us")}};
}

Result<json> check_local_tts_models(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
    json reply{{"success", true}};
    for (const auto& [model, field] : kLocalModels) reply[field] = model_present(context.settings, kLocalGroup, model);
    const json engines = installed_engines();
    for (const auto& [key, value] : engines.items()) reply[key] = value;
    // Present only while the update runs. Once it has ended, its result shows in the installed
    // fields above.
    if (Job running = jobs().running("local-models")) reply["update_job"] = running->snapshot();
    return reply;
}

// The download runs as a job, so a retried request never starts a second one.
// The reply waits for its end, within the bridge's time-out, and tells what
// really happened; a download that takes longer is no success yet: the reply
// names the job and says it still runs.
constexpr auto kModelUpdateWait = std::chrono::seconds(50);

// Turns a job snapshot into the reply of the update command. The snapshot's own "success" is true
// even for a failed job, so it is overwritten from the status. If two models arrive and one fails,
// "updated" has two names, "errors" one text, and success is false.
json model_update_reply(const Job& job) {
    json reply = job->snapshot();
    const std::string status = reply.value("status", "");
    // A job that has not got through its first model has published neither list yet, but callers
    // get both as arrays.
    if (!reply.contains("updated")) reply["updated"] = json::array();
    if (!reply.contains("errors")) reply["errors"] = json::array();
    reply["success"] = status == "completed";
    if (status == "running")
        reply["errors"].push_back("The local speech models are still being fetched (job " + job->id() +
                                  "): check their status for the result");
    else if (status != "completed" && reply["errors"].empty())
        reply["errors"].push_back(reply.value("error", std::string("The download ") + status));
    return reply;
}

Result<json> update_local_tts_models(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
    if (context.settings.speech_model_source.empty())
        return json{{"success", false}, {"updated", json::array()}, {"errors", {kNoModelSource}}};
    // A request that comes while the models are being fetched joins the running job and waits for
    // it below.
    Job job = jobs().running("local-models");
    if (!job) {
        const Settings settings = context.settings;
        job = jobs().start("local-models", [settings](JobState& state) {
            json updated = json::array();
            json errors = json::array();
            // A model that fails does not stop the ones after it. Both lists are published again
            // after each model, so a poll or a timed-out reply shows how far the job has come.
            for (const auto& [model, field] : kLocalModels) {
                Status fetched = fetch_model(settings, kLocalGroup, model, state);
                if (fetched) updated.push_back(model);
                else errors.push_back(std::string(model) + ": " + fetched.error());
                state.update({{"updated", updated}, {"errors", errors}});
            }
            // One failure makes the whole job "failed", with the first error as its reason; the
            // full list stays in "errors".
            state.finish(errors.empty(), errors.empty() ? "" : errors[0].get<std::string>());
        });
    }
    // The steady clock keeps the wait at 50 seconds even if the system time is changed. Reaching
    // the deadline does not cancel the job: it goes on, and the next request can wait for it
    // again.
    const auto deadline = std::chrono::steady_clock::now() + kModelUpdateWait;
    while (!job->finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return model_update_reply(job);
}

Result<json> check_kokoro_status(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
    // "model_installed" speaks of the files alone; without an engine "available" stays false even
    // when they are there. The fallback is null when espeak-ng is not found.
    return json{{"success", true},
                {"model_installed", model_present(context.settings, kLocalGroup, "kokoro")},
                {"engine_installed", false},
                {"available", false},
                {"fallback_engine", find_program("espeak-ng") ? json("espeak-ng") : json(nullptr)},
                {"message", "Kokoro voices are spoken by espeak-ng here: the Kokoro engine is not installed"}};
}

// ---- the WSL2 speech server ----

// The server runs inside WSL2, which exists only on Windows; the panel that
// drives it is shown only there. On this platform every action says so.
constexpr const char* kWindowsOnly = "Local TTS through WSL2 is available on Windows only";

Result<json> check_wsl2_tts_status(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
    // The question itself is answered, so success is true, while each flag is false.
    json reply{{"success", true}, {"platform_supported", false}, {"message", kWindowsOnly}};
    for (const char* flag :
         {"wsl2_installed", "ubuntu_installed", "venv_exists", "pytorch_installed", "qwen_tts_installed",
          "model_downloaded", "gpu_detected", "setup_complete", "server_running", "server_ready"})
        reply[flag] = false;
    return reply;
}

Result<json> wsl2_progress(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
    // The stage is "complete" although success is false, so the reply does not read as a setup
    // still in progress.
    return json{{"success", false},
                {"stage", "complete"},
                {"stage_name", "Not available"},
                {"percentage", 0},
                {"error", kWindowsOnly}};
}

// Makes one handler for several commands. The flag is captured by value because the handler lives
// on in the registry after this call. Without a user the arguments are not even parsed, so such a
// command gives the same answer whatever it is sent.
Handler windows_only(bool with_user) {
    return [with_user](const Context& context, const Request& request) -> Result<json> {
        if (with_user) {
            const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
            TRY(open_for_zorv(context.settings, args.positional(0), nullptr, std::nullopt));
        }
        return failure(kWindowsOnly);
    };
}

}  // namespace

void register_voice_engine_commands(CommandRegistry& registry) {
    registry.add("check-qwen3-status", check_qwen3_status);
    registry.add("download-qwen3-model", download_qwen3_model);
    registry.add("get-qwen3-download-progress", get_qwen3_download_progress);
    registry.add("cancel-qwen3-download", cancel_qwen3_download);
    registry.add("delete-qwen3-model", delete_qwen3_model);
    registry.add("update-qwen3-preferences", update_qwen3_preferences);
    registry.add("check-local-tts-models", check_local_tts_models);
    registry.add("update-local-tts-models", update_local_tts_models);
    registry.add("check-kokoro-status", check_kokoro_status);
    registry.add("check-wsl2-tts-status", check_wsl2_tts_status);
    registry.add("get-wsl2-tts-setup-progress", wsl2_progress);
    // This command takes no user; the four below need one as their first argument.
    registry.add("install-wsl2", windows_only(false));
    for (const char* name : {"setup-wsl2-tts", "start-wsl2-tts-server", "stop-wsl2-tts-server", "uninstall-wsl2-tts"})
        registry.add(name, windows_only(true));
}

}  // namespace zorvs::backend
