// The backend's synthesis: which espeak-ng voice speaks for a voice id, that
// espeak-ng really writes a playable WAV for it, how a reply is cut into
// files, and the WAV form cloud audio is saved in.
#include "voice/cloud.hpp"
#include "voice/playback.hpp"
#include "voice/speech.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace zorvs::backend {
namespace {

namespace fs = std::filesystem;

bool espeak_installed() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "espeak-ng";
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/zorvs-voice-test-XXXXXX";
        path_ = fs::path(::mkdtemp(pattern));
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(VoiceTable, EachVoiceIdGetsTheNearestLanguageAndGender) {
    const struct {
        const char* voice;
        const char* language;  // the language argument, "" for none
        const char* espeak;
    } cases[] = {
        {"kokoro:af_heart", "", "en-us+f3"},
        {"kokoro:am_adam", "", "en-us+m3"},
        {"kokoro:bf_emma", "", "en-gb+f3"},
        {"kokoro:bm_george", "", "en-gb+m3"},
        {"kokoro:jf_alpha", "", "ja+f3"},
        {"kokoro:zm_yunxi", "", "cmn+m3"},
        {"kokoro:ff_siwis", "", "fr+f3"},
        {"kokoro:ef_dora", "", "es+f3"},
        {"af_heart", "", "en-us+f3"},  // a bare id reads as Kokoro's
        {"qwen3:Vivian", "", "en-us+f3"},
        {"qwen3:Uncle_Fu", "", "en-us+m3"},
        {"qwen3:Ono_Anna", "ja", "ja+f3"},
        {"google:en-GB-Neural2-A", "", "en-gb+m3"},
        {"google:ja-JP-Standard-C", "", "ja+f3"},
        {"gemini:puck", "", "en-us+m3"},
        {"gemini:Kore", "", "en-us+f3"},
        {"openai:nova", "", "en-us+f3"},
        {"openai:echo", "", "en-us+m3"},
        {"elevenlabs:default", "", "en-us"},
        // The language argument wins; a regional form falls back to its language.
        {"kokoro:af_heart", "ko", "ko+f3"},
        {"kokoro:af_heart", "es-MX", "es+f3"},
        {"kokoro:af_heart", "pt-BR", "pt-br+f3"},
        // A language espeak-ng is not given here keeps the voice's own.
        {"kokoro:bf_emma", "xx", "en-gb+f3"},
        // Only the part after the first colon names the voice.
        {"kokoro:am_adam:extra", "", "en-us+m3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearest_espeak_voice(c.voice, c.language).name(), c.espeak) << c.voice << " / " << c.language;
    }
}

TEST(VoiceTable, ProvidersAreSortedIntoLocalCloudAndCustom) {
    EXPECT_FALSE(is_cloud_voice("kokoro:af_heart"));
    EXPECT_FALSE(is_cloud_voice("qwen3:Vivian"));
    EXPECT_FALSE(is_cloud_voice("af_heart"));
    EXPECT_TRUE(is_cloud_voice("openai:alloy"));
    EXPECT_TRUE(is_cloud_voice("OpenAI:alloy"));
    EXPECT_TRUE(is_cloud_voice("elevenlabs:default"));
    EXPECT_EQ(cloud_key_provider("gemini"), "google");  // Gemini's voices open with the Google key
    EXPECT_EQ(cloud_key_provider("google"), "google");

    // Without an account a cloud voice cannot get its key, and a library voice
    // cannot be imitated: both say so rather than speaking in another voice.
    TempDir dir;
    auto cloud = synthesize("Hello.", "openai:alloy", dir.path() / "a.wav");
    ASSERT_FALSE(cloud.ok());
    EXPECT_EQ(cloud.error(), "Voice openai:alloy is a cloud voice: it needs the signed-in account's API key");
    auto custom = synthesize("Hello.", "custom:abc123", dir.path() / "b.wav");
    ASSERT_FALSE(custom.ok());
    EXPECT_EQ(custom.error(), "Custom voice abc123 lives in the signed-in account's voice library");
    EXPECT_FALSE(fs::exists(dir.path() / "a.wav"));
    EXPECT_FALSE(fs::exists(dir.path() / "b.wav"));
}

TEST(Espeak, SpeaksAVoiceIdIntoAPrivateCanonicalWav) {
    if (!espeak_installed()) GTEST_SKIP() << "espeak-ng is not installed";
    TempDir dir;
    const fs::path out = dir.path() / "hello_chunk_1.wav";
    // Quotes, a leading dash and shell characters reach espeak-ng as text only.
    auto spoken = synthesize("-v de \"Hello\"; $(touch /tmp/zorvs-never) it's me.", "kokoro:af_heart", out);
    ASSERT_TRUE(spoken.ok()) << spoken.error();
    const std::string wav = read_file(out);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    // The native duration estimate reads the canonical header: a real length.
    const double seconds = zorvs::voice::estimate_audio_duration(wav);
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 20.0);
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists("/tmp/zorvs-never"));
    // Nothing but the finished file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// A misspelt language voice would fail only for the users of that language.
TEST(Espeak, EveryLanguageTheTableChoosesCanSpeak) {
    if (!espeak_installed()) GTEST_SKIP() << "espeak-ng is not installed";
    TempDir dir;
    std::set<std::string> voices;
    for (const char* language : {"en", "en-gb", "ja", "zh", "ko", "es", "fr", "de", "it", "pt", "hi"}) {
        voices.insert(nearest_espeak_voice("kokoro:af_heart", language).name());
        voices.insert(nearest_espeak_voice("kokoro:am_adam", language).name());
    }
    for (const char* voice : {"kokoro:bf_emma", "kokoro:jm_kumo", "kokoro:zf_xiaoxiao", "kokoro:hf_alpha",
                              "kokoro:if_sara", "kokoro:pf_dora"}) {
        voices.insert(nearest_espeak_voice(voice).name());
    }
    int index = 0;
    for (const std::string& voice : voices) {
        const auto language = voice.substr(0, voice.find('+'));
        EspeakVoice chosen{language, voice.find("+f") != std::string::npos ? VoiceGender::female : VoiceGender::male,
                           ""};
        const fs::path out = dir.path() / ("v" + std::to_string(index++) + ".wav");
        auto spoken = espeak_synthesize("One two three.", chosen, out);
        EXPECT_TRUE(spoken.ok()) << voice << ": " << spoken.error();
    }
}

TEST(Espeak, FailuresSayWhyAndLeaveNoFile) {
    TempDir dir;
    if (espeak_installed()) {
        auto unknown = espeak_synthesize("Hi.", EspeakVoice{"zz", VoiceGender::unknown, ""}, dir.path() / "z.wav");
        ASSERT_FALSE(unknown.ok());
        EXPECT_EQ(unknown.error(),
                  "espeak-ng failed with voice zz: Error: The specified espeak-ng voice does not exist.");
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    auto empty = synthesize(" \n\t", "kokoro:af_heart", dir.path() / "x.wav");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "Nothing to speak: the text is empty");
    auto relative = synthesize("Hi.", "kokoro:af_heart", "x.wav");
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error(), "The speech file's path must be absolute");
}

TEST(DesignedVoice, TheDescriptionChoosesLanguageVariantPitchAndSpeed) {
    const struct {
        const char* description;
        const char* language;
        const char* voice;
        int pitch;
        int speed;
    } cases[] = {
        // The panel's own example: plain English takes the accent it names.
        {"A warm, friendly female voice with a slight British accent...", "en", "en-gb+f3", 50, 175},
        {"A deep, slow male voice", "en", "en-us+m3", 25, 145},
        {"An energetic young girl", "", "en-us+f3", 65, 205},
        // "female" is not "male"; both named leave the gender open.
        {"a male or female narrator, whispering", "", "en-us+whisper", 50, 175},
        {"A whispering woman", "en", "en-us+whisperf", 50, 175},
        // A chosen language other than English wins over the accent.
        {"British, high and fast", "ja", "ja", 75, 205},
        {"", "", "en-us", 50, 175},
    };
    for (const auto& c : cases) {
        const DesignedVoice designed = design_voice(c.description, c.language);
        EXPECT_EQ(designed.voice.name(), c.voice) << c.description;
        EXPECT_EQ(designed.pitch, c.pitch) << c.description;
        EXPECT_EQ(designed.speed, c.speed) << c.description;
    }
}

TEST(SpeechChunks, SentencesAreJoinedUpToTheLimit) {
    using List = std::vector<std::string>;
    const struct {
        const char* text;
        std::size_t limit;
        List chunks;
    } cases[] = {
        {"", 400, {}},
        {"  \n ", 400, {}},
        {"One sentence without an end", 400, {"One sentence without an end"}},
        {"Hi. How are you? Fine!", 400, {"Hi. How are you? Fine!"}},
        {"Hi. How are you? Fine!", 10, {"Hi.", "How are you?", "Fine!"}},
        {"Hi. How are you? Fine!", 16, {"Hi. How are you?", "Fine!"}},
        // A dot inside a number or a name is no sentence end; closing quotes stay.
        {"Pi is 3.14. \"Really?\" Yes.", 8, {"Pi is 3.14.", "\"Really?\"", "Yes."}},
        {"Wait... what?! Ok.", 6, {"Wait...", "what?!", "Ok."}},
        // Line breaks end a piece too.
        {"Line one\nLine two", 5, {"Line one", "Line two"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_speech_chunks(c.text, c.limit), c.chunks) << c.text;
}

TEST(SpeechFiles, ChunkNamesFollowTheFirstChunksName) {
    const std::string stem = new_speech_stem();
    EXPECT_EQ(stem.rfind("speech_", 0), 0u);
    EXPECT_NE(stem, new_speech_stem());
    // The page derives chunk n by replacing "_chunk_1" in the first path.
    EXPECT_EQ(speech_chunk_path("/d", stem, 1), fs::path("/d/" + stem + "_chunk_1.wav"));
    EXPECT_EQ(speech_chunk_path("/d", stem, 12), fs::path("/d/" + stem + "_chunk_12.wav"));
}

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
            static_cast<char>(v >> 24)};
}

TEST(CloudAudio, StreamedWavsAreRewrittenWithTheirTrueLength) {
    const std::string samples(48000, '\x01');  // 1 s of 24 kHz 16-bit mono
    // As a streaming API writes it: unknown sizes, an extra chunk before the samples.
    std::string streamed = "RIFF" + le32(0xFFFFFFFF) + "WAVE";
    streamed += "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(24000) + le32(48000) +
                std::string("\x02\x00\x10\x00", 4);
    streamed += "LIST" + le32(5) + "INFOx" + std::string(1, '\0');  // odd size, padded
    streamed += "data" + le32(0xFFFFFFFF) + samples;
    auto canonical = canonical_wav(streamed);
    ASSERT_TRUE(canonical.ok()) << canonical.error();
    EXPECT_EQ(canonical.value().size(), 44 + samples.size());
    EXPECT_DOUBLE_EQ(zorvs::voice::estimate_audio_duration(canonical.value()), 1.0);
    EXPECT_EQ(canonical.value(), wav_from_pcm(samples, 24000, 1, 16));

    EXPECT_FALSE(canonical_wav("ID3 not a wav at all").ok());
    EXPECT_FALSE(canonical_wav("RIFF" + le32(4) + "WAVE" + "data" + le32(2) + "xx").ok());  // samples without format
}

}  // namespace
}  // namespace zorvs::backend
