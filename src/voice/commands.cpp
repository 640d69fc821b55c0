// Speech generation forwards to the backend; playback is answered here.
#include "lib/domains.hpp"
#include "voice/playback.hpp"
#include "voice/records.hpp"

namespace zorvs::voice {
namespace {

using lib::Forward;

void register_speech_commands(lib::CommandRegistry& registry) {
    registry.add("generate_speech", Forward("generate-speech")
                                        .rate_limit("generate_speech")
                                        .id("userId")
                                        .id("zorvId", "zorv_id")
                                        .text("text")
                                        .secret("password")
                                        .timeout(120)
                                        .reply_as<SpeechResponse>("Failed to parse generate-speech response: "));
    registry.add("preview_voice", Forward("preview-voice")
                                      .id("userId")
                                      .text("text")
                                      .text("voiceType")
                                      .optional_flag("language", "--language")
                                      .optional_flag("designPrompt", "--design-prompt")
                                      .optional_flag("cloneAudioPath", "--clone-audio-path")
                                      .optional_flag("cloneAudioText", "--clone-audio-text")
                                      .optional_flag("presetVoice", "--preset-voice")
                                      .timeout(180));
    registry.add("get_tts_progress", Forward("get-tts-progress").id("userId"));
}

// Whatever happens inside, the call is answered and nothing escapes the task.
template <class Body>
void answer_guarded(shell::Invoke& call, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        if (!call.resolver.answered()) call.resolver.reject(std::string("Internal error in ") + call.command + ": " + e.what());
    } catch (...) {
        if (!call.resolver.answered()) call.resolver.reject("Internal error in " + call.command);
    }
}

void register_playback_commands(lib::CommandRegistry& registry) {
    registry.add("play_audio_native", [](shell::Invoke& call, const shell::AppHandlePtr& app) {
        answer_guarded(call, [&] {
            auto path = shell::text_argument(call, "filePath");
            if (!path) return call.resolver.reject(path.error());
            call.resolver.answer(play_audio_native(path.value(), app));
        });
    });
    registry.add("stop_audio_native", [](shell::Invoke& call, const shell::AppHandlePtr&) {
        answer_guarded(call, [&] {
            stop_audio_native();
            call.resolver.resolve(nullptr);
        });
    });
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

void register_commands(lib::CommandRegistry& registry) {
    register_speech_commands(registry);
    register_playback_commands(registry);
}

}  // namespace zorvs::voice
