// Speech generation forwards to the backend; playback is answered here.
#include "bridge/reply_records.hpp"
#include "bridge/guards.hpp"
#include "voice/entries.hpp"
#include "voice/playback.hpp"
#include "voice/records.hpp"
#include "voice/samples.hpp"
#include "voice/visualizer.hpp"

#include <algorithm>

namespace zorvs::voice {
namespace {

using lib::Forward;

// Whatever happens inside, the call is answered and nothing escapes the task.
template <class Body>
void answer_guarded(shell::Invoke& call, Body&& body) {
    // The body's own returns only leave its lambda, so each path in it has to reject or resolve
    // before returning; this wrapper steps in for exceptions alone.
    try {
        body();
    } catch (const std::exception& e) {
        // A body may throw after it has already replied. Asking answered() first lets that first
        // answer stand and keeps a second one from being sent.
        if (!call.resolver.answered())
            call.resolver.reject(std::string("Internal error in ") + call.command + ": " + e.what());
    } catch (...) {
        // A thrown value that is no std::exception carries no text, so the message ends at the
        // command's name, as in "Internal error in stop_audio_native".
        if (!call.resolver.answered()) call.resolver.reject("Internal error in " + call.command);
    }
}


// A sample path the page names must be a file of that user's own voice
// directory before anything goes to the backend; the backend checks again.
lib::CommandHandler with_sample_check(const Forward& forward, std::string path_key) {
    // The handler is kept in the registry and runs long after this function has returned, so it
    // holds its own copies of the builder and the key. Each call then builds a fresh request from
    // that one template.
    return [forward, path_key](shell::Invoke& call, const shell::AppHandlePtr& app) {
        // Building comes first: arguments the chain refuses are reported before the path is looked
        // at, and the userId read again below has then already been accepted.
        auto request = forward.build(call);
        if (!request) return call.resolver.reject(request.error());
        // The path is read as optional even for a command that requires it. There the chain's own
        // text() has already refused a missing one, so one helper serves both the required
        // audioPath and the optional cloneAudioPath.
        auto path = shell::optional_text_argument(call, path_key);
        if (!path) return call.resolver.reject(path.error());
        // The clone preview sends an empty path for "no sample": the backend answers that.
        if (path.value() && !path.value()->empty()) {
            // The directory to check against comes from the same userId argument that went into
            // the request, so the path is judged for the user the command acts for and not for
            // whoever is named elsewhere.
            auto checked = checked_voice_sample(call.args.value("userId", std::string()), *path.value());
            if (!checked) return call.resolver.reject(checked.error());
        }
        // The request is moved because nothing here needs it afterwards. Every refusal above
        // returns before this point, so a rejected path starts no backend call.
        auto reply = lib::call_backend(std::move(request.value()), app);
        if (!reply) return call.resolver.reject(reply.error());
        call.resolver.resolve(reply.value());
    };
}

// The password goes in the secrets; its place in the vector keeps the shape
// the backend reads, holding the empty text.
template <class Record>
lib::CommandHandler with_password_slot(const Forward& forward, std::string error_prefix) {
    // Record is named by the caller and fixes the type the reply is read into; error_prefix is the
    // text the caller wants in front of a parse failure.
    return [forward, error_prefix](shell::Invoke& call, const shell::AppHandlePtr& app) {
        auto request = forward.build(call);
        if (!request) return call.resolver.reject(request.error());
        // Pushed after build, so the slot stands behind everything the chain declared. For
        // save_visualizer_settings the order is user id, Zorv id, settings, then the slot; a
        // positional argument added to that chain would shift the slot by one.
        request.value().args.push_back("");
        auto reply = lib::call_backend(std::move(request.value()), app);
        if (!reply) return call.resolver.reject(reply.error());
        // Unlike with_sample_check, which hands the backend's JSON on as it came, the reply passes
        // through Record before it reaches the page.
        call.resolver.answer_text(bridge::reply_as<Record>(reply.value(), error_prefix));
    };
}

// An optional boolean closing the vector: its flag and "true" or "false"
// when present, nothing when absent or null.
lib::CommandHandler with_last_boolean_flag(const Forward& forward, std::string key, std::string flag) {
    // Forward's chain is finished by the time this handler adds to it, which is why the flag can
    // only be the last one. A command that needs it elsewhere in the vector cannot use this
    // helper.
    return [forward, key, flag](shell::Invoke& call, const shell::AppHandlePtr& app) {
        // Read before build, so a value of the wrong type is reported ahead of a problem with the
        // ids, and no request has been made yet.
        auto value = shell::read_optional_argument(call, key, shell::ArgKind::Boolean);
        if (!value) return call.resolver.reject(value.error());
        auto request = forward.build(call);
        if (!request) return call.resolver.reject(request.error());
        // This tests presence, not truth. With ttsEnabled false the vector gains "--tts-enabled"
        // and "false"; with no ttsEnabled it gains neither, so the backend can tell switching off
        // from leaving alone.
        if (value.value()) {
            // Flag and value are two separate elements and must stay next to each other in this
            // order.
            request.value().args.push_back(flag);
            request.value().args.push_back(value.value()->get<bool>() ? "true" : "false");
        }
        auto reply = lib::call_backend(std::move(request.value()), app);
        if (!reply) return call.resolver.reject(reply.error());
        call.resolver.resolve(reply.value());
    };
}

// Settings of one Zorv's voice and the user's library of voices. The order of the calls in each
// chain is the order of the arguments the backend receives, so moving a line changes the command.
void register_library_commands(lib::CommandRegistry& registry) {
    registry.add("get_voice_settings",
                 Forward("get-voice-settings").id("userId").id("zorvId", "zorv_id").secret("password"));
    // The optional --voice-library-ref pair is placed by the chain and --tts-enabled follows it.
    // Either can be left out without disturbing the other, because each value travels behind its
    // own flag.
    registry.add("update_voice_settings",
                 with_last_boolean_flag(Forward("update-voice-settings")
                                            .id("userId")
                                            .id("zorvId", "zorv_id")
                                            .secret("password")
                                            .optional_flag("voiceLibraryRef", "--voice-library-ref"),
                                        "ttsEnabled", "--tts-enabled"));
    registry.add("get_voice_library", Forward("get-voice-library").id("userId"));
    // cloneAudioPath is named twice: in the chain it becomes the --clone-audio-path flag, and as
    // the last argument it tells with_sample_check which value to check. If the page's key is
    // renamed, both must change, or the path would go unchecked.
    registry.add("add_voice_to_library", with_sample_check(Forward("add-voice-to-library")
                                                               .id("userId")
                                                               .text("name")
                                                               .text("voiceType")
                                                               .optional_flag("language", "--language")
                                                               .optional_flag("designPrompt", "--design-prompt")
                                                               .optional_flag("cloneAudioPath", "--clone-audio-path")
                                                               .optional_flag("cloneAudioText", "--clone-audio-text"),
                                                           "cloneAudioPath"));
    registry.add("delete_voice_from_library", Forward("delete-voice-from-library").id("userId").text("voiceId"));
}

void register_recording_commands(lib::CommandRegistry& registry) {
    // Written out by hand instead of through Forward because the audio itself has to be turned
    // into bytes here before it is saved.
    registry.add("save_recorded_audio", [](shell::Invoke& call, const shell::AppHandlePtr&) {
        auto user = shell::text_argument(call, "userId");
        if (!user) return call.resolver.reject(user.error());
        // Any kind of value is let through at this point; audio_bytes decides which forms it
        // accepts, and it gets the command's name along with the value.
        auto data = shell::read_argument(call, "audioData", shell::ArgKind::Any);
        if (!data) return call.resolver.reject(data.error());
        auto bytes = audio_bytes(data.value(), call.command);
        if (!bytes) return call.resolver.reject(bytes.error());
        // No builder runs for this command, so the identifier has to be checked explicitly, before
        // save_recorded_audio receives it. Since the audio is decoded first, a call with both bad
        // audio and a bad user id is refused for the audio.
        if (auto valid = bridge::validate_identifier(user.value(), "user_id"); !valid)
            return call.resolver.reject(valid.error());
        // The run blocks this command's own task thread until the child ends.
        auto reply = save_recorded_audio(user.value(), bytes.value());
        if (!reply) return call.resolver.reject(reply.error());
        call.resolver.resolve(reply.value());
    });
    // The length is optional and sent only as a flag, so a call with nothing but a userId is
    // complete.
    registry.add("record_voice_clone_audio",
                 Forward("record-voice-clone-audio")
                     .id("userId")
                     .optional_integer_flag("durationSeconds", "--duration-seconds", shell::ArgKind::Integer32));
    // Here the checked path is a required text argument and not an optional flag.
    // with_sample_check reads it from the call by its key, so the place it takes in the vector
    // makes no difference to the check.
    registry.add("transcribe_audio",
                 with_sample_check(
                     Forward("transcribe-audio").id("userId").text("audioPath").switch_if_true("discard", "--discard"),
                     "audioPath"));
}

// Speech engines and their models: status, setup, downloads and preferences, all of it forwarded
// to the backend.
void register_engine_commands(lib::CommandRegistry& registry) {
    // Names may join this list only if the backend's name differs in nothing but the separators
    // and the command takes the user id alone. One with further arguments needs its own line
    // below.
    for (const char* name :
         {"check_qwen3_status", "check_local_tts_models", "update_local_tts_models", "check_kokoro_status",
          "check_wsl2_tts_status", "setup_wsl2_tts", "get_wsl2_tts_setup_progress", "start_wsl2_tts_server",
          "stop_wsl2_tts_server", "uninstall_wsl2_tts"}) {
        std::string backend(name);
        // The page's name is turned into the backend's by swapping separators:
        // "check_wsl2_tts_status" becomes "check-wsl2-tts-status". The copy in `backend` is
        // changed, since `name` is still needed for the registry.
        std::replace(backend.begin(), backend.end(), '_', '-');
        registry.add(name, Forward(backend).id("userId"));
    }
    // The only entry in this function that sends no user id, which is why it stands outside the
    // loop although its name follows the same pattern.
    registry.add("install_wsl2", Forward("install-wsl2"));
    registry.add("download_qwen3_model", Forward("download-qwen3-model").id("userId").text("modelName"));
    registry.add("get_qwen3_download_progress", Forward("get-qwen3-download-progress").id("userId").text("downloadId"));
    registry.add("cancel_qwen3_download", Forward("cancel-qwen3-download").id("userId").text("downloadId"));
    registry.add("delete_qwen3_model", Forward("delete-qwen3-model").id("userId").text("modelName"));
    // useFlashAttention has three states for the backend, true, false and not mentioned, so it
    // goes through the helper and ends up behind the optional --model-variant pair.
    registry.add("update_qwen3_preferences",
                 with_last_boolean_flag(
                     Forward("update-qwen3-preferences").id("userId").optional_flag("modelVariant", "--model-variant"),
                     "useFlashAttention", "--use-flash-attention"));
    registry.add("get_google_tts_path",
                 Forward("get-google-tts-path")
                     .id("userId")
                     .reply_as<GoogleTTSPathResponse>("Failed to parse get-google-tts-path response: "));
    registry.add("set_google_tts_path",
                 Forward("set-google-tts-path")
                     .id("userId")
                     .text("path")
                     .reply_as<SetPathResponse>("Failed to parse set-google-tts-path response: "));
}

// Two kinds of command share this group: the settings live in the backend and are forwarded, while
// the window is opened and closed by this process.
void register_visualizer_commands(lib::CommandRegistry& registry) {
    registry.add("get_visualizer_settings",
                 with_password_slot<VisualizerSettingsResponse>(Forward("get-visualizer-settings")
                                                                    .id("userId")
                                                                    .id("zorvId", "zorv_id")
                                                                    .optional_secret("password", "password"),
                                                                "Failed to parse get-visualizer-settings response: "));
    registry.add("save_visualizer_settings", with_password_slot<bridge::GenericSuccessResponse>(
                                                 Forward("save-visualizer-settings")
                                                     .id("userId")
                                                     .id("zorvId", "zorv_id")
                                                     .text("settings")
                                                     .optional_secret("password", "password"),
                                                 "Failed to parse save-visualizer-settings response: "));
    // Runs in this process without a Forward, so answer_guarded has to turn an exception from the
    // window code into a rejection.
    registry.add("create_visualizer_window", [](shell::Invoke& call, const shell::AppHandlePtr&) {
        // Capturing by reference works because answer_guarded runs the body before it returns; the
        // body must not be kept for later.
        answer_guarded(call, [&] {
            // Read as an unsigned 64-bit number, the same type the get below asks for, so a
            // negative or fractional index is refused here and not converted.
            auto index = shell::read_argument(call, "monitorIndex", shell::ArgKind::UnsignedInteger64);
            if (!index) return call.resolver.reject(index.error());
            auto reply = create_visualizer_window(index.value().get<std::uint64_t>());
            if (!reply) return call.resolver.reject(reply.error());
            call.resolver.resolve(reply.value());
        });
    });
    registry.add("close_visualizer_window", [](shell::Invoke& call, const shell::AppHandlePtr&) {
        answer_guarded(call, [&] {
            auto reply = close_visualizer_window();
            if (!reply) return call.resolver.reject(reply.error());
            call.resolver.resolve(reply.value());
        });
    });
}

// Speech that the backend synthesises. Two of these commands carry their own time limits, 120
// seconds for a reply and 180 for a preview.
void register_speech_commands(lib::CommandRegistry& registry) {
    // The only chain in this group with a rate limit and a password. The text follows the two ids
    // as the third positional argument.
    registry.add("generate_speech", Forward("generate-speech")
                                        .rate_limit("generate_speech")
                                        .id("userId")
                                        .id("zorvId", "zorv_id")
                                        .text("text")
                                        .secret("password")
                                        .timeout(std::chrono::seconds(120))
                                        .reply_as<SpeechResponse>("Failed to parse generate-speech response: "));
    // A preview belongs to a user, not to a Zorv: there is no zorvId, and the voice is described
    // by voiceType and the optional flags. Its clone sample goes through the same check as in
    // add_voice_to_library.
    registry.add("preview_voice", with_sample_check(Forward("preview-voice")
                                                        .id("userId")
                                                        .text("text")
                                                        .text("voiceType")
                                                        .optional_flag("language", "--language")
                                                        .optional_flag("designPrompt", "--design-prompt")
                                                        .optional_flag("cloneAudioPath", "--clone-audio-path")
                                                        .optional_flag("cloneAudioText", "--clone-audio-text")
                                                        .optional_flag("presetVoice", "--preset-voice")
                                                        .timeout(std::chrono::seconds(180)),
                                                    "cloneAudioPath"));
    registry.add("get_tts_progress", Forward("get-tts-progress").id("userId"));
}

// These handlers call the functions of playback.cpp directly and pass their errors to the page as
// rejections.
void register_playback_commands(lib::CommandRegistry& registry) {
    registry.add("play_audio_native", [](shell::Invoke& call, const shell::AppHandlePtr& app) {
        answer_guarded(call, [&] {
            auto path = shell::text_argument(call, "filePath");
            if (!path) return call.resolver.reject(path.error());
            // The answer arrives as soon as the player's worker thread has been started, not when
            // the sound ends. The page learns of the end through the "audio-playback-ended" event.
            call.resolver.answer(play_audio_native(path.value(), app));
        });
    });
    registry.add("stop_audio_native", [](shell::Invoke& call, const shell::AppHandlePtr&) {
        answer_guarded(call, [&] {
            stop_audio_native();
            // Resolves with null whether or not a player was running, so the page may call stop
            // without knowing the state.
            call.resolver.resolve(nullptr);
        });
    });
    // For audio the page plays itself: the whole file comes back in the reply as one data URL, so
    // its size in memory is about a third more than the file's.
    registry.add("get_audio_base64", [](shell::Invoke& call, const shell::AppHandlePtr&) {
        answer_guarded(call, [&] {
            auto path = shell::text_argument(call, "filePath");
            if (!path) return call.resolver.reject(path.error());
            auto url = get_audio_base64(path.value());
            if (!url) return call.resolver.reject(url.error());
            call.resolver.resolve(url.value());
        });
    });
}

}  // namespace

// The single entry point for the voice commands. A new group is reachable from the page only once
// it is called here; the names are distinct across the groups, so their order carries no meaning.
void register_commands(lib::CommandRegistry& registry) {
    register_speech_commands(registry);
    register_playback_commands(registry);
    register_library_commands(registry);
    register_recording_commands(registry);
    register_engine_commands(registry);
    register_visualizer_commands(registry);
}

}  // namespace zorvs::voice
