// Recorded samples and speech as files: a sample saved by the one-shot run
// (the bytes on its standard input) and transcribed by pocketsphinx, the
// voice directory as the only place a sample path may point into, and
// espeak-ng's speech as WAV files whose length sox confirms.
#include "voice_backend_test.hpp"
#include "voice/playback.hpp"

#include <fstream>
#include <sstream>

namespace zorvs::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::program_installed;
using test::Reply;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pw-alice-1";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

json as_audio_data(const std::string& bytes) {
    json data = json::array();
    for (unsigned char c : bytes) data.push_back(static_cast<int>(c));
    return data;
}

// Output of a program run without a shell, for the test's own tools.
std::string run_tool(std::vector<std::string> argv) {
    std::string command;
    for (const auto& a : argv) command += "'" + a + "' ";
    std::string out;
    if (FILE* pipe = ::popen((command + "2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

class SamplesTest : public test::VoiceBackendTest {
protected:
    void SetUp() override {
        VoiceBackendTest::SetUp();
        start_backend();
        create_account(kUser, kPassword);
    }
    fs::path voice_directory(const std::string& user) const {
        return backend::user_paths(backend_settings(), user).value().directory / "audio" / "voices";
    }
    // The backend's own answer, past the native checks (with the signed-in
    // session's proof, as every forwarded command carries it).
    json backend_call(const std::string& command, std::vector<std::string> args) {
        auto reply = lib::call_backend({command, std::move(args), {}, std::nullopt}, app_);
        EXPECT_TRUE(reply.ok()) << command << ": " << (reply.ok() ? "" : reply.error());
        return reply.ok() ? reply.value() : json(nullptr);
    }
};

TEST_F(SamplesTest, ASavedRecordingIsTranscribedBackToItsWords) {
    if (!program_installed("espeak-ng") || !program_installed("sox") || !program_installed("pocketsphinx_continuous"))
        GTEST_SKIP() << "espeak-ng, sox or pocketsphinx is missing";
    const fs::path spoken = root() / "hello.wav";
    // A voice pocketsphinx's English model hears word for word at any pace.
    run_tool({"espeak-ng", "-v", "en-us+m1", "-s", "120", "-w", spoken.string(), "hello world"});
    const std::string bytes = read_file(spoken);
    ASSERT_GT(bytes.size(), 44u);

    Reply saved = call("save_recorded_audio", {{"userId", kUser}, {"audioData", as_audio_data(bytes)}});
    ASSERT_TRUE(saved.ok) << saved.error;
    ASSERT_EQ(saved.value.at("success"), true) << saved.text;
    const fs::path stored = saved.value.at("audio_path").get<std::string>();
    EXPECT_EQ(stored.parent_path(), fs::canonical(voice_directory(kUser)));
    EXPECT_EQ(stored.extension(), ".wav");
    EXPECT_EQ(read_file(stored), bytes);
    // The run had the command and the user on its command line and nothing else.
    const json run = last_request("save-recorded-audio");
    EXPECT_EQ(run.at("mode"), "oneshot");
    EXPECT_EQ(run.at("args"), json::array({kUser}));
    EXPECT_EQ(run.at("secret_names"), json::array());

    // As the page's recogniser asks for its own utterances.
    Reply heard = call("transcribe_audio", {{"userId", kUser}, {"audioPath", stored.string()}, {"discard", true}});
    ASSERT_TRUE(heard.ok) << heard.error;
    ASSERT_EQ(heard.value.at("success"), true) << heard.text;
    const std::string text = heard.value.at("text").get<std::string>();
    EXPECT_NE(text.find("hello"), std::string::npos) << text;
    EXPECT_NE(text.find("world"), std::string::npos) << text;
    // Once words, nothing of what the microphone heard lingers: neither the
    // sample nor the converted copy.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(voice_directory(kUser))) files += entry.is_regular_file();
    EXPECT_EQ(files, 0u);

    // No audio at all is an answer of the backend, not a crash.
    Reply empty = call("save_recorded_audio", {{"userId", kUser}, {"audioData", json::array()}});
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_EQ(empty.value.at("success"), false);
    EXPECT_EQ(empty.value.at("error"), "No audio was received");
}

// The voice settings panel transcribes a clone sample to fill in its text,
// then previews and saves that same file: the sample must still be there for
// the backend to give its own answer about cloning.
TEST_F(SamplesTest, AFormsSampleOutlivesItsTranscriptionAndTheCloningAnswerIsTheBackends) {
    if (!program_installed("espeak-ng") || !program_installed("sox") || !program_installed("pocketsphinx_continuous"))
        GTEST_SKIP() << "espeak-ng, sox or pocketsphinx is missing";
    const fs::path spoken = root() / "sample.wav";
    run_tool({"espeak-ng", "-v", "en-us+m1", "-s", "120", "-w", spoken.string(), "hello world"});
    Reply saved = call("save_recorded_audio", {{"userId", kUser}, {"audioData", as_audio_data(read_file(spoken))}});
    ASSERT_TRUE(saved.ok) << saved.error;
    const std::string stored = saved.value.at("audio_path").get<std::string>();

    Reply heard = call("transcribe_audio", {{"userId", kUser}, {"audioPath", stored}});
    ASSERT_TRUE(heard.ok) << heard.error;
    ASSERT_EQ(heard.value.at("success"), true) << heard.text;
    EXPECT_TRUE(fs::exists(stored));

    Reply preview = call("preview_voice", {{"userId", kUser},
                                           {"text", "Hello there"},
                                           {"voiceType", "clone"},
                                           {"cloneAudioPath", stored},
                                           {"cloneAudioText", heard.value.at("text")}});
    ASSERT_TRUE(preview.ok) << preview.error;
    EXPECT_EQ(preview.value.at("success"), false);
    EXPECT_EQ(preview.value.at("error"), "Voice cloning is not available: espeak-ng cannot imitate a recorded voice");

    Reply added = call("add_voice_to_library", {{"userId", kUser},
                                                {"name", "My voice"},
                                                {"voiceType", "cloned"},
                                                {"cloneAudioPath", stored},
                                                {"cloneAudioText", heard.value.at("text")}});
    ASSERT_TRUE(added.ok) << added.error;
    EXPECT_EQ(added.value.at("success"), false);
    EXPECT_EQ(
        added.value.at("error").get<std::string>().rfind("Voice cloning is not available: it needs a voice-cloning", 0),
        0u)
        << added.text;
    EXPECT_TRUE(fs::exists(stored));
}

TEST_F(SamplesTest, ANewBackendRunRemovesTheAudioTheLastOneLeft) {
    const fs::path user = voice_directory(kUser).parent_path().parent_path();
    const auto put = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "RIFF";
        return path;
    };
    const fs::path utterance = put(voice_directory(kUser) / "sample_1_ab12.wav");
    const fs::path converted = put(voice_directory(kUser) / ".transcribe_1_ab12.wav");
    const fs::path reply = put(user / "zorvs" / "9f8e" / "speech" / "speech_1_ab12_chunk_1.wav");
    const fs::path partial = put(user / "zorvs" / "9f8e" / "speech" / ".speech_1_ab12_chunk_2.wav.0a0b.part");
    const fs::path preview = put(user / "zorvs" / "previews" / "preview_speech_1_ab12.wav");
    const fs::path clone_sample = put(voice_directory(kUser) / "recording_1_ab12.wav");
    bridge::stop_sidecar();
    start_backend();
    // Its first answer comes after the clean-up (and a new process knows no
    // running sign-in, so the user signs in again).
    ASSERT_TRUE(accounts::test::BackendTest::call("authenticate", {{"username", kUser}, {"password", kPassword}}).ok);
    ASSERT_TRUE(call("get_voice_library", {{"userId", kUser}}).ok);
    for (const fs::path& gone : {utterance, converted, reply, partial, preview}) EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_TRUE(fs::exists(clone_sample));
}

TEST_F(SamplesTest, OnlyFilesInsideTheUsersOwnVoiceDirectoryAreAccepted) {
    create_account("bob", "pw-bob-1");
    ASSERT_TRUE(accounts::test::BackendTest::call("authenticate", {{"username", kUser}, {"password", kPassword}}).ok);
    fs::create_directories(voice_directory(kUser));
    fs::create_directories(voice_directory("bob"));
    const fs::path outside = root() / "outside.wav";
    std::ofstream(outside) << "RIFF....WAVE";
    const fs::path bobs = voice_directory("bob") / "b.wav";
    std::ofstream(bobs) << "RIFF....WAVE";
    // A link inside the directory that leads out of it.
    const fs::path link = voice_directory(kUser) / "link.wav";
    fs::create_symlink(outside, link);
    const fs::path dotted = voice_directory(kUser).string() + "/../../zorvs.db";

    const std::string refused = "Audio file is outside this user's voice directory: ";
    for (const fs::path& path : {outside, bobs, link, dotted}) {
        // The native side refuses first and nothing is sent...
        Reply transcribed = call("transcribe_audio", {{"userId", kUser}, {"audioPath", path.string()}});
        EXPECT_EQ(transcribed.error.rfind(refused, 0), 0u) << path << ": " << transcribed.error;
        Reply added =
            call("add_voice_to_library",
                 {{"userId", kUser}, {"name", "n"}, {"voiceType", "cloned"}, {"cloneAudioPath", path.string()}});
        EXPECT_EQ(added.error.rfind(refused, 0), 0u) << path << ": " << added.error;
        // ...and the backend refuses the same path when asked directly.
        const json direct = backend_call("transcribe-audio", {kUser, path.string()});
        EXPECT_EQ(direct.value("success", true), false) << direct.dump();
        EXPECT_EQ(direct.value("error", std::string()).rfind(refused, 0), 0u) << direct.dump();
    }
    EXPECT_TRUE(requests_of("add-voice-to-library").empty());
    const std::string relative = call("transcribe_audio", {{"userId", kUser}, {"audioPath", "b.wav"}}).error;
    EXPECT_EQ(relative.rfind(refused, 0), 0u) << relative;
    // bob's own file is his to use, once he is signed in.
    ASSERT_TRUE(accounts::test::BackendTest::call("authenticate", {{"username", "bob"}, {"password", "pw-bob-1"}}).ok);
    const std::string bobs_answer = call("transcribe_audio", {{"userId", "bob"}, {"audioPath", bobs.string()}}).error;
    EXPECT_EQ(bobs_answer, "");
}

TEST_F(SamplesTest, SpeechIsAWavWhoseLengthSoxConfirmsAndTheSpeedSettingChangesIt) {
    if (!program_installed("espeak-ng") || !program_installed("soxi")) GTEST_SKIP() << "espeak-ng or sox is missing";
    json args = zorv_arguments(kUser, kPassword);
    args["voiceModel"] = "espeak:en-us";
    Reply created = call("create_zorv", args);
    ASSERT_TRUE(created.ok) << created.error;
    const std::string zorv = created.value.at("zorv_id").get<std::string>();
    const std::string text = "The quick brown fox jumps over the lazy dog near the quiet river bank.";
    const auto speak = [&] {
        Reply reply = call("generate_speech",
                           {{"userId", kUser}, {"zorvId", zorv}, {"text", text}, {"password", kPassword}});
        EXPECT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value.value("success", false), true) << reply.text;
        return fs::path(reply.value.value("audio_path", std::string()));
    };
    const auto measure = [&](const fs::path& wav) {
        const std::string bytes = read_file(wav);
        EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
        EXPECT_EQ(bytes.compare(8, 4, "WAVE"), 0);
        const double estimate = estimate_audio_duration(bytes);
        const double by_sox = std::stod(run_tool({"soxi", "-D", wav.string()}));
        EXPECT_NEAR(estimate, by_sox, 0.02) << wav;
        return by_sox;
    };
    const double normal = measure(speak());

    bridge::stop_sidecar();
    ::setenv("ZORVS_BACKEND_ESPEAK_SPEED", "350", 1);
    start_backend();
    bridge::reset_rate_limiter_for_testing();
    const double fast = measure(speak());
    ::unsetenv("ZORVS_BACKEND_ESPEAK_SPEED");
    EXPECT_GT(normal, 2.0);
    EXPECT_LT(fast, normal * 0.7) << normal << " " << fast;
}

}  // namespace
}  // namespace zorvs::voice
