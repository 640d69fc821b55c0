// Inside the voice area: the synthesis back ends behind `synthesize`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "voice/speech.hpp"

namespace zorvs::backend {

// How espeak-ng speaks: words per minute and pitch (0-99), from the settings.
struct EspeakDelivery {
    int speed = 175;
    int pitch = 50;
    static EspeakDelivery from(const Settings& settings) { return {settings.espeak_speed, settings.espeak_pitch}; }
};

// espeak-ng with the text on its standard input.
Status espeak_synthesize(const std::string& text, const EspeakVoice& voice, const std::filesystem::path& out_wav_path,
                         const EspeakDelivery& delivery = {});

// The provider's speech API, with the key stored for it in the account.
Status cloud_synthesize(const SpeechAccount& account, const VoiceModel& voice, const std::string& text,
                        const std::filesystem::path& out_wav_path);

// Writes bytes to a private temporary file beside the destination, then renames it.
Status save_speech_file(const std::filesystem::path& out_wav_path, const std::string& bytes);

// The canonical 44-byte WAV header before raw little-endian samples.
std::string wav_from_pcm(const std::string& pcm, std::uint32_t sample_rate, std::uint16_t channels, std::uint16_t bits);

// A WAV with extra chunks or streaming sizes rewritten in the canonical form.
Result<std::string> canonical_wav(const std::string& wav);

// A hidden, unique name beside `destination` for the file being written.
std::filesystem::path temporary_sibling(const std::filesystem::path& destination);

}  // namespace zorvs::backend
