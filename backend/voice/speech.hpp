// Speech synthesis: a voice model text ("kokoro:af_heart", "openai:alloy", a
// bare id) becomes a WAV file. Local voices are spoken by espeak-ng, the
// nearest of its voices standing in for engines this machine does not have;
// cloud voices go to their provider's speech API with the stored key.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/settings.hpp"
#include "storage/session.hpp"

namespace zorvs::backend {

// "<provider>:<voice id>"; a text without a colon is a bare id of no provider.
// Text after a second colon belongs to nothing and is dropped.
struct VoiceModel {
    std::string provider;
    std::string voice_id;
};
VoiceModel parse_voice_model(std::string_view text);

enum class VoiceGender { female, male, unknown };

// The espeak-ng voice that comes nearest to a voice model's language and gender:
// a language voice ("en-us", "cmn") and, when the gender is known, a variant
// ("en-us+f3").
struct EspeakVoice {
    std::string language;
    VoiceGender gender = VoiceGender::unknown;
    std::string variant;  // one of espeak-ng's variants ("Alex"), chosen by name; wins over the gender
    std::string name() const;
};

// "espeak:<language>[+<variant>]": any voice espeak-ng offers, by the codes
// of `espeak-ng --voices` and the variants of `--voices=variant`. Nothing when
// it offers no such voice.
std::optional<EspeakVoice> offered_espeak_voice(std::string_view voice_id);
// The language codes espeak-ng offers, in its order (read once).
const std::vector<std::string>& espeak_languages();
// `language`, when not empty, is a language code ("en", "ja", "pt-BR") that
// wins over what the voice id implies.
EspeakVoice nearest_espeak_voice(std::string_view voice_model, std::string_view language = {});

// A voice designed from a description: an espeak-ng voice of the chosen
// language (or the accent the description names), a variant for the gender it
// names, and the pitch (0-99) and speed (words per minute) its words ask for
// ("deep", "high", "slow", "energetic"...). The same description always gives
// the same voice, so the library keeps it by its description and language.
struct DesignedVoice {
    EspeakVoice voice;
    int pitch = 50;
    int speed = 175;
};
DesignedVoice design_voice(std::string_view description, std::string_view language);

// Providers whose voices live behind a cloud API, and the stored key each needs.
bool is_cloud_voice(std::string_view voice_model);
std::optional<std::string> cloud_key_provider(std::string_view provider);

// What cloud synthesis needs besides the text: the API base URLs of the
// settings and the signed-in account that holds the provider keys.
struct SpeechAccount {
    const Settings& settings;
    const Session& session;
};

// Speaks `text` into a WAV file at `out_wav_path` (replaced atomically; its
// directory must exist). Without an account only local voices can speak; a
// cloud voice then fails saying so. The text never reaches a command line.
Status synthesize(const std::string& text, const std::string& voice_id, const std::filesystem::path& out_wav_path,
                  const SpeechAccount* account = nullptr);

// Splits a reply into pieces worth one audio file each: whole sentences, joined
// while they stay under `max_characters`; a longer sentence stands alone.
std::vector<std::string> split_speech_chunks(std::string_view text, std::size_t max_characters = 400);

// The directory of a Zorv's speech files (created, private), inside the Zorv's
// own directory so that they go when the Zorv goes.
Result<std::filesystem::path> zorv_speech_directory(const Session& session, const std::string& zorv_id);

// A fresh file stem in that directory ("speech_<time>_<random>"); the files of
// one reply are "<stem>_chunk_<n>.wav", n from 1.
std::string new_speech_stem();
// Removes the audio an earlier run left in every account: spoken replies and
// previews, and microphone samples that were never transcribed. Voice samples
// recorded for cloning stay. Returns how many files went.
int remove_leftover_audio(const Settings& settings);

std::filesystem::path speech_chunk_path(const std::filesystem::path& directory, const std::string& stem,
                                        std::size_t chunk_index);

}  // namespace zorvs::backend
