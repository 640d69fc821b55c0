// The speech commands from the page's call to the real backend and back: the
// argument vectors and secrets the backend receives, the rate limit, the reply
// record, espeak-ng's files playing natively, and a cloud voice against a
// fake provider on 127.0.0.1.
#include "voice_backend_test.hpp"
#include "../models/fake_model_server.hpp"
#include "voice/playback.hpp"
#include "voice/records.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace zorvs::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Reply;

// Drives the voice commands through call() and checks both ends: the record the page gets back and
// the arguments and secret names the backend was handed. The backend tests share one pattern: set
// environment variables, start the backend, create the account, and then, where speech is wanted,
// create a Zorv with a voice and let it speak. The environment has to be ready before
// start_backend(), because a running backend is restarted to see a changed provider address. Calls
// made close together share a rate limit window, so tests reset the limiter between them. The
// record test stands apart and needs no backend.
bool espeak_installed() { return test::program_installed("espeak-ng"); }

// Each test has to start the backend and create the account itself, since some change the
// environment first. The helpers below assume both have been done.
class SpeechCommandsTest : public test::VoiceBackendTest {
protected:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "pw-alice-1";

    // The variable belongs to the whole test process, so a provider address left behind would
    // reach the backend of the next test. It is removed before the base class does its own
    // clean-up.
    void TearDown() override {
        ::unsetenv("ZORVS_BACKEND_PROVIDER_URL_OPENAI");
        VoiceBackendTest::TearDown();
    }

    // Returns the id of a new Zorv that speaks with the given voice, written as provider and
    // voice, such as "openai:alloy". It uses EXPECT because a fatal ASSERT only compiles in a
    // function returning void. If creation fails, at() throws on the missing id, so the test still
    // stops here.
    std::string create_zorv(const std::string& voice_model) {
        json args = zorv_arguments(kUser, kPassword);
        args["voiceModel"] = voice_model;
        Reply created = call("create_zorv", args);
        EXPECT_TRUE(created.ok) << created.error;
        return created.value.at("zorv_id").get<std::string>();
    }
    // Holds the complete argument set of generate_speech. Tests of a missing or empty argument
    // write their objects out by hand instead.
    json speak(const std::string& zorv_id, const std::string& text) const {
        return {{"userId", kUser}, {"zorvId", zorv_id}, {"text", text}, {"password", kPassword}};
    }
};

TEST_F(SpeechCommandsTest, GeneratedSpeechIsARecordOfFilesThatPlayNatively) {
    if (!espeak_installed()) GTEST_SKIP() << "espeak-ng is not installed";
    start_backend();
    create_account(kUser, kPassword);
    const std::string zorv = create_zorv("kokoro:bf_emma");

    // Three sentences, 300 + 2 + 300 + 8 = 610 characters, must come back as two chunks. That
    // rules out both one file for the whole text and one file per sentence.
    const std::string text = std::string(300, 'a') + ". " + std::string(300, 'b') + ". Short.";
    Reply reply = call("generate_speech", speak(zorv, text));
    ASSERT_TRUE(reply.ok) << reply.error;
    // All five keys, in their order; chunk files named after the first one.
    const std::string first = reply.value.at("audio_path").get<std::string>();
    // The raw text is compared because a parsed json object sorts its keys and would hide a
    // changed order. dump() on the path and the id adds the quotes and any escaping they need.
    EXPECT_EQ(reply.text, "{\"success\":true,\"audio_path\":" + json(first).dump() +
                              ",\"total_chunks\":2,\"zorv_id\":" + json(zorv).dump() + ",\"error\":null}");
    // This must be fatal: without the marker, find() below would return npos and replace() would
    // throw.
    ASSERT_NE(first.find("_chunk_1.wav"), std::string::npos) << first;
    std::string second = first;
    // The marker and its replacement are both 8 characters long, so folder, stem and extension
    // stay as they were and only the chunk number changes.
    second.replace(second.find("_chunk_1"), 8, "_chunk_2");
    EXPECT_TRUE(fs::is_regular_file(first));
    EXPECT_TRUE(fs::is_regular_file(second));

    const json request = last_request("generate-speech");
    // The password is absent from the argument vector and appears only by name among the secrets.
    // Keep it that way when adding arguments, since a process's arguments can be read by other
    // processes on the machine.
    EXPECT_EQ(request.at("args"), json::array({kUser, zorv, text}));
    EXPECT_EQ(request.at("secret_names"), json::array({"password"}));

    // The backend's files lie inside the folders native playback accepts.
    EXPECT_TRUE(checked_audio_file(first).ok()) << checked_audio_file(first).error();
    EXPECT_TRUE(checked_audio_file(second).ok());

    // Progress is asked for by user alone, with no Zorv id. After speech has ended it still
    // reports the finished run, 2 of 2 chunks, with in_progress false.
    Reply progress = call("get_tts_progress", {{"userId", kUser}});
    ASSERT_TRUE(progress.ok) << progress.error;
    EXPECT_EQ(progress.value.at("in_progress"), false);
    EXPECT_EQ(progress.value.at("completed_chunks"), 2);
    EXPECT_EQ(progress.value.at("total_chunks"), 2);
    EXPECT_EQ(last_request("get-tts-progress").at("args"), json::array({kUser}));
}

TEST_F(SpeechCommandsTest, GuardsRunInOrderAndTheRateLimitWindowIsKept) {
    start_backend();
    create_account(kUser, kPassword);
    // With the clock stopped no time passes between the next two calls, so the wait is exactly the
    // full 100 ms however slow the machine is. With a running clock the remaining time would vary,
    // or the window could already be over.
    bridge::stop_rate_limiter_clock_for_testing();
    // The first accepted call takes the window even though its id is refused.
    Reply traversal = call("generate_speech", speak("../x", "Hi."));
    EXPECT_EQ(traversal.error, "zorv_id contains invalid characters (path traversal attempt)");
    // The id "z1" is well formed but belongs to no Zorv. The answer is still the limiter's, so the
    // limit is applied before anyone looks the Zorv up.
    Reply limited = call("generate_speech", speak("z1", "Hi."));
    EXPECT_EQ(limited.error, "Please wait 100 ms before retrying this action");
    // A call refused for its arguments never reaches the limiter or the backend.
    bridge::reset_rate_limiter_for_testing();
    // The limiter was just reset and its clock still stands, so a rate limit message here could
    // not be a leftover from the calls above.
    Reply missing = call("generate_speech", {{"userId", kUser}, {"zorvId", "z1"}, {"text", "Hi."}});
    EXPECT_EQ(missing.error,
              "invalid args `password` for command `generate_speech`: command generate_speech missing required key "
              "password");
    // An empty string counts as a present argument: it gets past the missing key check and is
    // refused by the check on the user id, with a different message.
    Reply empty_user = call("generate_speech", {{"userId", ""}, {"zorvId", "z1"}, {"text", "Hi."}, {"password", "p"}});
    EXPECT_EQ(empty_user.error, "user_id cannot be empty");
    // Covers all four generate_speech calls above: the bad id, the limited call, the missing
    // password and the empty user were each turned away before the backend.
    EXPECT_TRUE(requests_of("generate-speech").empty());

    // The user id is held to the same path rule as the Zorv id, and a single slash is enough to be
    // refused.
    EXPECT_EQ(call("preview_voice", {{"userId", "a/b"}, {"text", "t"}, {"voiceType", "preset"}}).error,
              "user_id contains invalid characters (path traversal attempt)");
    // 257 characters is one past the limit, the smallest length that must fail.
    EXPECT_EQ(call("get_tts_progress", {{"userId", std::string(257, 'u')}}).error,
              "user_id is too long (max 256 characters)");
}

TEST_F(SpeechCommandsTest, PreviewSendsOnlyTheGivenOptionsInTheirOrder) {
    if (!espeak_installed()) GTEST_SKIP() << "espeak-ng is not installed";
    start_backend();
    create_account(kUser, kPassword);
    // A sample of the user's own: the only kind of path a clone preview may name.
    const fs::path voices = backend::user_paths(backend_settings(), kUser).value().directory / "audio" / "voices";
    fs::create_directories(voices);
    const std::string sample = (voices / "x.wav").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and exists in full before the preview names it.
    std::ofstream(sample) << "RIFF";
    const json base = {{"userId", kUser}, {"text", "Hello! This is a preview."}};
    // Copies the shared arguments and lays the case's own over them, so base stays unchanged from
    // one case to the next.
    const auto with = [&](json more) {
        json args = base;
        for (const auto& [key, value] : more.items()) args[key] = value;
        return args;
    };
    const struct {
        json args;
        // The order here is the backend's fixed one: language, design prompt, clone path, clone
        // text, preset voice. The order in args has no influence, as json objects sort their keys.
        // A null option counts as not given, so the second case has no --language, while an empty
        // string is passed on as an empty argument.
        json vector_tail;   // after user id and text
        const char* error;  // nullptr: a preview file is made
    } cases[] = {
        {with({{"voiceType", "preset"}, {"presetVoice", "Vivian"}}), {"preset", "--preset-voice", "Vivian"}, nullptr},
        {with({{"voiceType", "design"}, {"language", nullptr}, {"designPrompt", "a calm male voice"}}),
         {"design", "--design-prompt", "a calm male voice"},
         nullptr},
        // Every option given: thirteen arguments, an empty text still sent.
        {with({{"voiceType", "clone"},
               {"presetVoice", "p"},
               {"cloneAudioText", ""},
               {"cloneAudioPath", sample},
               {"designPrompt", "d"},
               {"language", "en"}}),
         {"clone", "--language", "en", "--design-prompt", "d", "--clone-audio-path", sample, "--clone-audio-text", "",
          "--preset-voice", "p"},
         "Voice cloning is not available: espeak-ng cannot imitate a recorded voice"},
    };
    for (const auto& c : cases) {
        Reply reply = call("preview_voice", c.args);
        // ok only says that the command was answered. The clone case is ok as well, and its
        // refusal is carried by success and error inside the record.
        ASSERT_TRUE(reply.ok) << reply.error;
        json expected = json::array({kUser, "Hello! This is a preview."});
        for (const auto& element : c.vector_tail) expected.push_back(element);
        const json request = last_request("preview-voice");
        EXPECT_EQ(request.at("args"), expected);
        // A preview takes no password, so the list of secrets must be empty and not merely lack
        // that name.
        EXPECT_EQ(request.at("secret_names"), json::array());
        EXPECT_EQ(reply.value.at("success"), c.error == nullptr) << reply.text;
        if (!c.error) {
            EXPECT_TRUE(fs::is_regular_file(reply.value.at("audio_path").get<std::string>()));
        } else {
            EXPECT_EQ(reply.value.at("error"), c.error);
        }
    }
}

// A WAV whose header tells its true length and which holds samples.
::testing::AssertionResult real_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file reads as zero bytes and ends here too. The check also keeps the fixed offsets
    // below, up to byte 43, inside the string.
    if (bytes.size() <= 1000) return ::testing::AssertionFailure() << path << " holds " << bytes.size() << " bytes";
    // Reads a little-endian number by starting at the highest byte: 80 BB 00 00 gives 0xBB80,
    // which is 48000. The cast to unsigned char matters, because a negative char would be
    // sign-extended and overwrite the higher bytes.
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    // Expects the plain 44-byte header with the data tag at offset 36. A valid WAV with an extra
    // chunk before its samples would fail here.
    if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0 || bytes.compare(36, 4, "data") != 0)
        return ::testing::AssertionFailure() << path << " is not a canonical WAV";
    // The size at offset 4 leaves out the first 8 bytes and the one at offset 40 leaves out the
    // whole header. A file of 48044 bytes must therefore state 48036 and 48000.
    if (u32(4) != bytes.size() - 8 || u32(40) != bytes.size() - 44)
        return ::testing::AssertionFailure()
               << path << " has sizes " << u32(4) << "/" << u32(40) << " for " << bytes.size();
    return ::testing::AssertionSuccess();
}

TEST_F(SpeechCommandsTest, RepliesPreviewsAndDesignedVoicesSpeakUnderALongDataHome) {
    if (!espeak_installed()) GTEST_SKIP() << "espeak-ng is not installed";
    // espeak-ng itself silently writes nothing to a path this long.
    std::string home = std::getenv("XDG_DATA_HOME");
    while (home.size() < 250) home += "/" + std::string(std::min<std::size_t>(60, 250 - home.size() - 1), 'd');
    // A starting path longer than 250 skips the loop, so the length is confirmed before anything
    // relies on it.
    ASSERT_EQ(home.size(), 250u);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    start_backend();
    create_account(kUser, kPassword);

    Reply spoken = call("generate_speech", speak(create_zorv("kokoro:bf_emma"), "Hello from far down."));
    ASSERT_TRUE(spoken.ok) << spoken.error;
    ASSERT_EQ(spoken.value.at("success"), true) << spoken.text;
    const std::string reply_path = spoken.value.at("audio_path").get<std::string>();
    // The data home gives 250 characters, and the folders and file name below it must push the
    // path past 300. Otherwise the test would not reach the lengths it is about.
    EXPECT_GT(reply_path.size(), 300u);
    EXPECT_TRUE(real_wav(reply_path));

    Reply preset = call("preview_voice",
                        {{"userId", kUser}, {"text", "A preview."}, {"voiceType", "preset"}, {"presetVoice", "Vivian"}});
    ASSERT_TRUE(preset.ok) << preset.error;
    ASSERT_EQ(preset.value.at("success"), true) << preset.text;
    EXPECT_TRUE(real_wav(preset.value.at("audio_path").get<std::string>()));

    // A designed voice: previewed, saved, listed, and spoken as a Zorv's voice.
    const json design = {{"language", "en"}, {"designPrompt", "A deep, slow male voice"}};
    Reply designed_preview = call("preview_voice", {{"userId", kUser},
                                                    {"text", "A preview."},
                                                    {"voiceType", "design"},
                                                    {"language", "en"},
                                                    {"designPrompt", "A deep, slow male voice"}});
    ASSERT_TRUE(designed_preview.ok) << designed_preview.error;
    ASSERT_EQ(designed_preview.value.at("success"), true) << designed_preview.text;
    EXPECT_TRUE(real_wav(designed_preview.value.at("audio_path").get<std::string>()));

    // The library calls this kind of voice "designed", while the preview above calls it "design".
    // The two words are not interchangeable between the commands.
    Reply saved = call("add_voice_to_library", {{"userId", kUser},
                                                {"name", "Deep"},
                                                {"voiceType", "designed"},
                                                {"language", "en"},
                                                {"designPrompt", "A deep, slow male voice"}});
    ASSERT_TRUE(saved.ok) << saved.error;
    ASSERT_EQ(saved.value.at("success"), true) << saved.text;
    // The request holds no numbers. Pitch 25 and speed 145 are what the backend answers for this
    // deep, slow description, so a change in how descriptions are turned into settings shows up
    // here.
    EXPECT_EQ(saved.value.at("pitch"), 25);
    EXPECT_EQ(saved.value.at("speed"), 145);
    const std::string voice_id = saved.value.at("voice_id").get<std::string>();
    Reply library = call("get_voice_library", {{"userId", kUser}});
    ASSERT_TRUE(library.ok) << library.error;
    // The library is an object keyed by voice id, so the entry is looked up directly. at() throws
    // if the saved voice is not listed.
    const json entry = library.value.at("voice_library").at(voice_id);
    EXPECT_EQ(entry.at("name"), "Deep");
    EXPECT_EQ(entry.at("voice_type"), "designed");
    EXPECT_EQ(entry.at("design_prompt"), "A deep, slow male voice");

    // Creation and speech each have their own pause between calls.
    bridge::reset_rate_limiter_for_testing();
    // A saved voice is given to a Zorv as "custom:" followed by its library id, in the place where
    // a built-in voice has its provider name.
    const std::string designed_zorv = create_zorv("custom:" + voice_id);
    bridge::reset_rate_limiter_for_testing();
    Reply custom = call("generate_speech", speak(designed_zorv, "Spoken in a designed voice."));
    ASSERT_TRUE(custom.ok) << custom.error;
    ASSERT_EQ(custom.value.at("success"), true) << custom.text;
    EXPECT_TRUE(real_wav(custom.value.at("audio_path").get<std::string>()));

    // No engine here imitates a recording: a clone keeps its clear refusal.
    Reply cloned = call("add_voice_to_library", {{"userId", kUser}, {"name", "Me"}, {"voiceType", "cloned"}});
    ASSERT_TRUE(cloned.ok) << cloned.error;
    EXPECT_EQ(cloned.value.at("error"),
              "Voice cloning is not available: it needs a voice-cloning speech engine, which is not installed on this "
              "machine");
}

TEST(SpeechResponseRecord, ReadsStrictlyAndWritesAllFiveKeys) {
    const std::string prefix = "Failed to parse generate-speech response: ";
    // Absent and null fields are both written as null, and the unknown key "other" is dropped. An
    // array is read by position and must have all five elements, so the one with four fails.
    // 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits instead of refused.
    const struct {
        json reply;
        const char* written;  // nullptr: the reading fails
        const char* error_part;
    } cases[] = {
        {{{"success", true}, {"audio_path", "/a_chunk_1.wav"}, {"total_chunks", 3}},
         R"({"success":true,"audio_path":"/a_chunk_1.wav","total_chunks":3,"zorv_id":null,"error":null})",
         ""},
        {{{"success", false}, {"error", "no voice"}, {"total_chunks", nullptr}, {"other", 1}},
         R"({"success":false,"audio_path":null,"total_chunks":null,"zorv_id":null,"error":"no voice"})",
         ""},
        {json::array({true, "/b.wav", 1, "z", nullptr}),
         R"({"success":true,"audio_path":"/b.wav","total_chunks":1,"zorv_id":"z","error":null})", ""},
        {{{"audio_path", "/a.wav"}}, nullptr, "success"},
        {{{"success", "yes"}}, nullptr, "expected a boolean"},
        {{{"success", true}, {"total_chunks", 2.5}}, nullptr, "expected i32"},
        {{{"success", true}, {"total_chunks", 4294967296LL}}, nullptr, "expected i32"},
        {json::array({true, "/b.wav", 1, "z"}), nullptr, ""},
    };
    for (const auto& c : cases) {
        auto read = bridge::reply_as<SpeechResponse>(c.reply, prefix);
        if (c.written) {
            ASSERT_TRUE(read.ok()) << c.reply.dump() << ": " << read.error();
            // The value read is already the JSON text for the page, so this also pins key order
            // and spacing.
            EXPECT_EQ(read.value(), c.written);
        } else {
            ASSERT_FALSE(read.ok()) << c.reply.dump();
            // rfind with position 0 can only match at the start, so this asks whether the message
            // begins with the prefix. An empty error_part is found in any string, which leaves the
            // prefix as the only demand for the short array.
            EXPECT_EQ(read.error().rfind(prefix, 0), 0u) << read.error();
            EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
        }
    }
}

// A WAV as a streaming speech API sends it: sizes unknown.
std::string streamed_wav(std::size_t samples_bytes) {
    // Writes the lowest byte first, as WAV requires: 24000 is 0x5DC0 and becomes C0 5D 00 00.
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                           static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
    };
    // Describes uncompressed mono sound, 24000 samples a second of 2 bytes each, so 48000 bytes a
    // second. The two short literals contain zero bytes and need the explicit length 4, or the
    // string would end at the first zero. The header comes to 44 bytes.
    return "RIFF" + le32(0xFFFFFFFF) + "WAVEfmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(24000) +
           le32(48000) + std::string("\x02\x00\x10\x00", 4) + "data" + le32(0xFFFFFFFF) +
           std::string(samples_bytes, '\x02');
}

TEST_F(SpeechCommandsTest, ACloudVoiceSpeaksThroughItsProviderWithTheStoredKey) {
    using models::test::Answer;
    using models::test::FakeModelServer;
    using models::test::HttpCall;
    // The route is checked before the key, so a wrong address shows as 404 and a wrong key as 401.
    FakeModelServer provider([](const HttpCall& call) {
        if (call.method != "POST" || call.target != "/v1/audio/speech")
            return models::test::json_answer(R"({"error":{"message":"no such route"}})", 404, "Not Found");
        if (call.head.find("Authorization: Bearer sk-test-voice") == std::string::npos)
            return models::test::json_answer(R"({"error":{"message":"Incorrect API key"}})", 401, "Unauthorized");
        // The sound arrives in two pieces: the header with 24000 bytes of samples, then 24000 more
        // without a header. The backend has to join them to get the full 48000.
        return Answer{200, "OK", "audio/wav", {streamed_wav(24000), std::string(24000, '\x03')}, false};
    });
    ::setenv("ZORVS_BACKEND_PROVIDER_URL_OPENAI", provider.url().c_str(), 1);
    start_backend();
    create_account(kUser, kPassword);
    const std::string zorv = create_zorv("openai:alloy");

    // The Zorv could be created without a key, so the lack of one only shows when it speaks. It
    // must be noticed before any request leaves, which the empty call list below confirms.
    Reply without_key = call("generate_speech", speak(zorv, "Hello there."));
    ASSERT_TRUE(without_key.ok) << without_key.error;
    EXPECT_EQ(without_key.value.at("success"), false);
    EXPECT_EQ(without_key.value.at("error"), "No API key for OpenAI is saved: add one in Settings to use its voices");
    EXPECT_TRUE(provider.calls().empty());

    Reply saved =
        call("save_api_key",
             {{"userId", kUser}, {"provider", "openai"}, {"apiKey", "sk-test-voice"}, {"password", kPassword}});
    ASSERT_TRUE(saved.ok) << saved.error;
    // The refused attempt above also took the speech window, so without this reset the next call
    // could be told to wait.
    bridge::reset_rate_limiter_for_testing();
    Reply spoken = call("generate_speech", speak(zorv, "Hello there."));
    ASSERT_TRUE(spoken.ok) << spoken.error;
    ASSERT_EQ(spoken.value.at("success"), true) << spoken.text;
    // Fatal because the next statement indexes the first call. Exactly one call also means that
    // the request was not repeated.
    ASSERT_EQ(provider.calls().size(), 1u);
    EXPECT_EQ(json::parse(provider.calls()[0].body), json({{"model", "gpt-4o-mini-tts"},
                                                           {"input", "Hello there."},
                                                           {"voice", "alloy"},
                                                           {"response_format", "wav"}}));
    // Saved with its true length, so the native estimate gets the duration right.
    std::ifstream in(spoken.value.at("audio_path").get<std::string>(), std::ios::binary);
    const std::string wav{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // 44 bytes of header and 48000 of samples. At 48000 bytes a second that is the 1.0 second
    // expected below, which the size 0xFFFFFFFF from the provider would not give.
    EXPECT_EQ(wav.size(), 44u + 48000u);
    EXPECT_DOUBLE_EQ(estimate_audio_duration(wav), 1.0);

    // Nothing listening: a clear error, not a silent fallback to another voice.
    bridge::stop_sidecar();
    const std::string closed = "http://127.0.0.1:" + std::to_string(FakeModelServer::closed_port());
    ::setenv("ZORVS_BACKEND_PROVIDER_URL_OPENAI", closed.c_str(), 1);
    start_backend();
    bridge::reset_rate_limiter_for_testing();
    Reply unreachable = call("generate_speech", speak(zorv, "Hello again."));
    ASSERT_TRUE(unreachable.ok) << unreachable.error;
    EXPECT_EQ(unreachable.value.at("success"), false);
    // The user reads what happened and what to do, not the transport's words.
    EXPECT_EQ(unreachable.value.at("error"), "Could not reach OpenAI. Check your internet connection and try again.")
        << unreachable.text;
}


std::string base64(const std::string& bytes) {
    // The length from libsodium includes the closing zero byte, which resize() then cuts off.
    // Three bytes "abc" need a buffer of 5 and leave the 4 characters "YWJj".
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Each provider's own request shape and answer format, one fake standing in
// for all of them; every answer is 1 s of 24 kHz audio once saved.
TEST_F(SpeechCommandsTest, EachCloudProviderIsSpokenToInItsOwnProtocol) {
    using models::test::Answer;
    using models::test::FakeModelServer;
    using models::test::HttpCall;
    // One second at 24000 samples of 2 bytes. The handler below holds a reference to it, so it has
    // to be declared before the server and outlive it.
    const std::string pcm(48000, '\x05');
    // Each route matches only together with its own key header, so a key sent in another
    // provider's header ends in the 400 at the bottom. The sound comes back in three forms: bare
    // samples, a base64 WAV with unknown sizes, and base64 bare samples whose rate stands only in
    // the MIME type.
    FakeModelServer provider([&](const HttpCall& call) {
        if (call.target == "/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM?output_format=pcm_24000" &&
            call.head.find("xi-api-key: el-key") != std::string::npos)
            return Answer{200, "OK", "application/octet-stream", {pcm}, false};
        if (call.target == "/v1/text:synthesize" && call.head.find("x-goog-api-key: g-key") != std::string::npos)
            return models::test::json_answer(json({{"audioContent", base64(streamed_wav(48000))}}).dump());
        if (call.target == "/v1beta/models/gemini-2.5-flash-preview-tts:generateContent" &&
            call.head.find("x-goog-api-key: g-key") != std::string::npos) {
            const json part = {{"inlineData", {{"mimeType", "audio/L16;codec=pcm;rate=24000"}, {"data", base64(pcm)}}}};
            return models::test::json_answer(
                json({{"candidates", json::array({{{"content", {{"parts", json::array({part})}}}}})}}).dump());
        }
        return models::test::json_answer(R"({"error":{"message":"unexpected call"}})", 400, "Bad Request");
    });
    ::setenv("ZORVS_BACKEND_PROVIDER_URL_ELEVENLABS", provider.url().c_str(), 1);
    ::setenv("ZORVS_BACKEND_PROVIDER_URL_GOOGLE_TTS", provider.url().c_str(), 1);
    ::setenv("ZORVS_BACKEND_PROVIDER_URL_GOOGLE", provider.url().c_str(), 1);
    // The backend takes the addresses over when it starts, so the variables can be removed right
    // afterwards. That also keeps them from later tests, as TearDown clears only the OpenAI one.
    start_backend();
    ::unsetenv("ZORVS_BACKEND_PROVIDER_URL_ELEVENLABS");
    ::unsetenv("ZORVS_BACKEND_PROVIDER_URL_GOOGLE_TTS");
    ::unsetenv("ZORVS_BACKEND_PROVIDER_URL_GOOGLE");
    create_account(kUser, kPassword);
    // Two keys serve all the voices below: the one saved for "google" is expected for both the
    // google and the gemini voices.
    for (const auto& [id, key] : {std::pair{"elevenlabs", "el-key"}, std::pair{"google", "g-key"}}) {
        bridge::reset_rate_limiter_for_testing();
        Reply saved = call("save_api_key",
                           {{"userId", kUser}, {"provider", id}, {"apiKey", key}, {"password", kPassword}});
        ASSERT_TRUE(saved.ok) << saved.error;
    }
    // The bodies show how a voice name is translated. "en-GB-Neural2-A" supplies its own language
    // code, "Neural2-C" has none and becomes "en-US-Neural2-C", and "puck" is sent capitalised as
    // "Puck".
    const struct {
        const char* voice;
        json body;  // what the provider must receive
    } cases[] = {
        {"elevenlabs:default", {{"text", "Hi."}, {"model_id", "eleven_multilingual_v2"}}},
        {"google:en-GB-Neural2-A",
         {{"input", {{"text", "Hi."}}},
          {"voice", {{"languageCode", "en-GB"}, {"name", "en-GB-Neural2-A"}}},
          {"audioConfig", {{"audioEncoding", "LINEAR16"}}}}},
        {"google:Neural2-C",
         {{"input", {{"text", "Hi."}}},
          {"voice", {{"languageCode", "en-US"}, {"name", "en-US-Neural2-C"}}},
          {"audioConfig", {{"audioEncoding", "LINEAR16"}}}}},
        {"gemini:puck",
         {{"contents", json::array({{{"parts", json::array({{{"text", "Hi."}}})}}})},
          {"generationConfig",
           {{"responseModalities", json::array({"AUDIO"})},
            {"speechConfig", {{"voiceConfig", {{"prebuiltVoiceConfig", {{"voiceName", "Puck"}}}}}}}}}}},
    };
    for (const auto& c : cases) {
        const std::string zorv = create_zorv(c.voice);
        // Clears the pause left by the previous speech and also the one from creating this Zorv,
        // so the next round can create its own at once.
        bridge::reset_rate_limiter_for_testing();
        // The server's call list grows over all cases. Counting from here shows that this speech
        // made exactly one request, and so that back() below is the one it made.
        const std::size_t before = provider.calls().size();
        Reply spoken = call("generate_speech", speak(zorv, "Hi."));
        ASSERT_TRUE(spoken.ok) << spoken.error;
        ASSERT_EQ(spoken.value.at("success"), true) << c.voice << ": " << spoken.text;
        ASSERT_EQ(provider.calls().size(), before + 1);
        EXPECT_EQ(json::parse(provider.calls().back().body), c.body) << c.voice;
        std::ifstream in(spoken.value.at("audio_path").get<std::string>(), std::ios::binary);
        const std::string wav{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_DOUBLE_EQ(estimate_audio_duration(wav), 1.0) << c.voice;
    }
}

}  // namespace
}  // namespace zorvs::voice
