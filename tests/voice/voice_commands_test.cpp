// The voice library, voice and visualizer settings, engine and model commands
// from the page's call through the real bridge to the stand-in and back: the
// vectors and secrets the backend receives, what it keeps, and whose Zorvs it
// lets a call touch.
#include "voice_backend_test.hpp"

namespace zorvs::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Reply;

class VoiceCommandsTest : public test::VoiceBackendTest {
protected:
    static constexpr const char* kUser = "alice";
    // The user name does not contain this text, so a user name on an argument list can't be
    // mistaken for the password when the vectors are searched for it.
    static constexpr const char* kPassword = "pw-alice-1";

    // The order matters: the Zorv is created with the account's name and password, so the account
    // has to exist first. If creation fails, the fatal assertion ends the setup and googletest
    // skips the test body, so no test runs with an empty zorv_.
    void SetUp() override {
        VoiceBackendTest::SetUp();
        start_backend();
        create_account(kUser, kPassword);
        Reply created = call("create_zorv", zorv_arguments(kUser, kPassword));
        ASSERT_TRUE(created.ok) << created.error;
        zorv_ = created.value.at("zorv_id").get<std::string>();
    }

    // A complete settings record in which just the output monitor varies. Every value differs from
    // the defaults that a fresh Zorv reports, for example style 7 against 1 and sensitivity 65
    // against 50, so reading this record back proves that it was stored.
    static json settings_object(int monitor) {
        return {{"enabled", true},           {"waveform_style", 7},   {"color_theme", "neon-cyan"},
                {"gradient_style", "solid"}, {"sensitivity", 65},     {"animation_smoothness", "ultra"},
                {"audio_offset_ms", -250},   {"frequency_range", 35}, {"output_monitor", monitor}};
    }

    // The id comes from the create_zorv reply, so the tests build their expected vectors from it
    // at run time.
    std::string zorv_;
};

// The vector starts with the positional values, and optional arguments follow as flag and value
// pairs. A missing or null option adds no flag, while an empty string still sends its flag with ""
// as the value. Flag order belongs to the command: --voice-library-ref comes before --tts-enabled,
// although the json arguments sort the other way. The library commands take a password from the
// page but forward it in neither the vector nor the secrets.
TEST_F(VoiceCommandsTest, EachCommandSendsItsVectorAndOnlyItsSecrets) {
    // The settings travel as one string, so the same text serves as the argument and as the
    // expected vector entry. This shows that the bridge passes it on unchanged.
    const std::string settings_text = settings_object(1).dump();
    const struct {
        const char* command;
        json args;
        const char* backend;
        json vector;
        json secret_names;
    } cases[] = {
        {"get_voice_settings",
         {{"userId", kUser}, {"zorvId", zorv_}, {"password", kPassword}},
         "get-voice-settings",
         {kUser, zorv_},
         {"password"}},
        {"update_voice_settings",
         {{"userId", kUser}, {"zorvId", zorv_}, {"password", kPassword}},
         "update-voice-settings",
         {kUser, zorv_},
         {"password"}},
        {"update_voice_settings",
         {{"userId", kUser},
          {"zorvId", zorv_},
          {"password", kPassword},
          {"ttsEnabled", false},
          {"voiceLibraryRef", nullptr}},
         "update-voice-settings",
         {kUser, zorv_, "--tts-enabled", "false"},
         {"password"}},
        {"update_voice_settings",
         {{"userId", kUser}, {"zorvId", zorv_}, {"password", kPassword}, {"ttsEnabled", true}, {"voiceLibraryRef", ""}},
         "update-voice-settings",
         {kUser, zorv_, "--voice-library-ref", "", "--tts-enabled", "true"},
         {"password"}},
        {"get_voice_library", {{"userId", kUser}, {"password", kPassword}}, "get-voice-library", {kUser}, json::array()},
        {"add_voice_to_library",
         {{"userId", kUser},
          {"name", "Calm"},
          {"voiceType", "designed"},
          {"designPrompt", "calm"},
          {"cloneAudioText", "hi there"},
          {"password", kPassword}},
         "add-voice-to-library",
         {kUser, "Calm", "designed", "--design-prompt", "calm", "--clone-audio-text", "hi there"},
         json::array()},
        {"add_voice_to_library",
         {{"userId", kUser}, {"name", "N"}, {"voiceType", "designed"}, {"language", ""}},
         "add-voice-to-library",
         {kUser, "N", "designed", "--language", ""},
         json::array()},
        {"delete_voice_from_library",
         {{"userId", kUser}, {"voiceId", "v1"}, {"password", kPassword}},
         "delete-voice-from-library",
         {kUser, "v1"},
         json::array()},
        {"record_voice_clone_audio",
         {{"userId", kUser}, {"durationSeconds", -3}},
         "record-voice-clone-audio",
         {kUser, "--duration-seconds", "-3"},
         json::array()},
        {"record_voice_clone_audio", {{"userId", kUser}}, "record-voice-clone-audio", {kUser}, json::array()},
        // The master password travels in the secrets; its old place holds "".
        {"get_visualizer_settings",
         {{"userId", kUser}, {"zorvId", zorv_}, {"password", kPassword}},
         "get-visualizer-settings",
         {kUser, zorv_, ""},
         {"password"}},
        {"get_visualizer_settings",
         {{"userId", kUser}, {"zorvId", zorv_}},
         "get-visualizer-settings",
         {kUser, zorv_, ""},
         json::array()},
        {"save_visualizer_settings",
         {{"userId", kUser}, {"zorvId", zorv_}, {"settings", settings_text}, {"password", kPassword}},
         "save-visualizer-settings",
         {kUser, zorv_, settings_text, ""},
         {"password"}},
        {"update_qwen3_preferences", {{"userId", kUser}}, "update-qwen3-preferences", {kUser}, json::array()},
        {"update_qwen3_preferences",
         {{"userId", kUser}, {"modelVariant", "0.6B"}, {"useFlashAttention", false}},
         "update-qwen3-preferences",
         {kUser, "--model-variant", "0.6B", "--use-flash-attention", "false"},
         json::array()},
        {"check_local_tts_models", {{"userId", kUser}, {"extra", 1}}, "check-local-tts-models", {kUser}, json::array()},
        {"install_wsl2", json::object(), "install-wsl2", json::array(), json::array()},
        {"set_google_tts_path",
         {{"userId", kUser}, {"path", " /k.json "}},
         "set-google-tts-path",
         {kUser, " /k.json "},
         json::array()},
    };
    for (const auto& c : cases) {
        // A reply counts as ok when the call itself went through, even if the backend answers with
        // success false, as it does for deleting the unknown voice v1. This loop is about what was
        // sent, not about the outcome.
        Reply reply = call(c.command, c.args);
        EXPECT_TRUE(reply.ok) << c.command << ": " << reply.error;
        // Several rows use the same backend command, so the request has to be read straight after
        // its own call. Once the loop has moved on, last_request would return a later row's
        // vector.
        const json request = last_request(c.backend);
        ASSERT_FALSE(request.is_null()) << c.backend;
        EXPECT_EQ(request.at("args"), c.vector) << c.command << " " << c.args.dump();
        EXPECT_EQ(request.at("secret_names"), c.secret_names) << c.command;
    }
    // No request of any mode carried the password on its argument list.
    for (const json& request : requests())
        for (const json& argument : request.at("args"))
            EXPECT_EQ(argument.get<std::string>().find(kPassword), std::string::npos) << request.dump();
}

// The rows also fix the order of the checks. An empty user id together with the string "yes" for a
// boolean reports the type error, so types are checked before contents. An empty audio array has a
// valid type, which lets the bad user id be reported instead. 256 is refused because a u8 ends at
// 255, and -1 because a u64 has no negative values.
TEST_F(VoiceCommandsTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
    const struct {
        const char* command;
        json args;
        const char* error;
    } cases[] = {
        {"get_voice_settings",
         {{"userId", kUser}, {"zorvId", "../z"}, {"password", "p"}},
         "zorv_id contains invalid characters (path traversal attempt)"},
        {"update_qwen3_preferences",
         {{"userId", ""}, {"useFlashAttention", "yes"}},
         "invalid args `useFlashAttention` for command `update_qwen3_preferences`: invalid type: string \"yes\", "
         "expected a boolean"},
        {"get_qwen3_download_progress",
         {{"userId", kUser}, {"downloadId", 7}},
         "invalid args `downloadId` for command `get_qwen3_download_progress`: invalid type: integer `7`, expected a "
         "string"},
        {"check_wsl2_tts_status", {{"userId", ""}}, "user_id cannot be empty"},
        {"save_recorded_audio",
         {{"userId", kUser}, {"audioData", {1, 256}}},
         "invalid args `audioData` for command `save_recorded_audio`: invalid value: integer `256`, expected u8"},
        {"save_recorded_audio",
         {{"userId", "a/b"}, {"audioData", json::array()}},
         "user_id contains invalid characters (path traversal attempt)"},
        {"create_visualizer_window",
         {{"monitorIndex", -1}},
         "invalid args `monitorIndex` for command `create_visualizer_window`: invalid value: integer `-1`, expected "
         "u64"},
    };
    // Setup has already sent requests, so the count is taken here and compared after the loop. An
    // equal count means that none of the refused calls reached the backend.
    const std::size_t before = requests().size();
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error, c.error) << c.command;
    EXPECT_EQ(requests().size(), before);
}

// The steps build on one another: defaults, a save, a refused save, a wrong password, another
// user, then the voice settings. Later checks rely on what earlier ones stored, so moving a step
// changes what the following ones should see.
TEST_F(VoiceCommandsTest, SettingsAreKeptPerZorvAndOnlyForTheZorvsOwner) {
    const json who = {{"userId", kUser}, {"zorvId", zorv_}};
    // Nothing stored yet: the screens' defaults.
    Reply fresh = call("get_visualizer_settings", who);
    ASSERT_TRUE(fresh.ok) << fresh.error;
    // The whole text is compared here, which fixes the field order as well as the default values.
    // Later reads are parsed first and compare values alone.
    EXPECT_EQ(fresh.text, R"({"enabled":false,"waveform_style":1,"color_theme":"zorv-color",)"
                          R"("gradient_style":"gradient-dark","sensitivity":50,"animation_smoothness":"medium",)"
                          R"("audio_offset_ms":0,"frequency_range":20,"output_monitor":0})");
    // The page hands the settings over as JSON text inside a string field, hence dump() and not a
    // nested object. The same request is used again below with a bad value in it.
    json save = who;
    save["settings"] = settings_object(2).dump();
    Reply saved = call("save_visualizer_settings", save);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value.at("success"), true) << saved.text;
    json with_password = who;
    // The owner can read these settings with or without a password. This read passes the right one
    // and must return exactly what was saved without one.
    with_password["password"] = kPassword;
    Reply stored = call("get_visualizer_settings", with_password);
    ASSERT_TRUE(stored.ok) << stored.error;
    EXPECT_EQ(json::parse(stored.text), settings_object(2));

    // Out-of-range values are refused and the stored ones stay.
    json bad = settings_object(2);
    // Just this field is changed, so the refusal can have no other cause and the error must name
    // it. The read that follows has to show style 7 again.
    bad["waveform_style"] = 13;
    save["settings"] = bad.dump();
    Reply refused = call("save_visualizer_settings", save);
    // There are two levels of failure. A refused value is an ordinary reply with success false and
    // an error field, while a wrong password or a foreign Zorv makes the call itself fail with an
    // error text.
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value.at("success"), false);
    EXPECT_EQ(refused.value.at("error"), "Invalid visualizer setting: waveform_style");
    EXPECT_EQ(json::parse(call("get_visualizer_settings", who).text), settings_object(2));

    // A wrong password given is refused, not ignored.
    with_password["password"] = "not-it";
    EXPECT_EQ(call("get_visualizer_settings", with_password).error, "Invalid password");

    // Another user's call never reaches alice's Zorv, password or not.
    create_account("bob", "pw-bob-1");
    // Bob sends a valid record and alice's real Zorv id, so ownership is the one thing left to
    // refuse. The answer is that the Zorv was not found, with no hint that it belongs to someone
    // else.
    const json bobs = {{"userId", "bob"}, {"zorvId", zorv_}, {"settings", settings_object(1).dump()}};
    EXPECT_EQ(call("save_visualizer_settings", bobs).error, "Zorv not found");
    EXPECT_EQ(call("get_visualizer_settings", {{"userId", "bob"}, {"zorvId", zorv_}}).error, "Zorv not found");
    // Bob's own correct password is given here, which shows that being properly signed in does not
    // open another user's Zorv.
    EXPECT_EQ(call("get_voice_settings", {{"userId", "bob"}, {"zorvId", zorv_}, {"password", "pw-bob-1"}}).error,
              "Zorv not found");

    // Voice settings: on by default, a reference must name a library voice.
    const json voice = {{"userId", kUser}, {"zorvId", zorv_}, {"password", kPassword}};
    Reply defaults = call("get_voice_settings", voice);
    ASSERT_TRUE(defaults.ok) << defaults.error;
    EXPECT_EQ(defaults.value.at("tts_enabled"), true);
    EXPECT_TRUE(defaults.value.at("voice_library_ref").is_null());
    json off = voice;
    // Just the changed option is sent. The reply carries the updated settings, so the new value
    // can be checked without another read.
    off["ttsEnabled"] = false;
    Reply updated = call("update_voice_settings", off);
    ASSERT_TRUE(updated.ok) << updated.error;
    EXPECT_EQ(updated.value.at("tts_enabled"), false);
    json unknown = voice;
    // This update names a library voice that was never added and leaves ttsEnabled out. After the
    // refusal the flag must still be false, which shows that the failed update did not put the
    // default of true back.
    unknown["voiceLibraryRef"] = "v_missing";
    Reply not_in_library = call("update_voice_settings", unknown);
    EXPECT_EQ(not_in_library.value.at("success"), false);
    EXPECT_EQ(not_in_library.value.at("error"), "Voice v_missing is not in your voice library");
    EXPECT_EQ(call("get_voice_settings", voice).value.at("tts_enabled"), false);
}

// A missing engine is a normal answer, not a failed call: the reply is ok, success is false and
// the error is a sentence that can be shown to the user. Deleting v1 fails for a different reason,
// because the account's library is still empty.
TEST_F(VoiceCommandsTest, EnginesThisMachineLacksSaySoInTheReply) {
    const struct {
        const char* command;
        json args;
        const char* error;
    } cases[] = {
        {"add_voice_to_library",
         {{"userId", kUser}, {"name", "Me"}, {"voiceType", "cloned"}},
         "Voice cloning is not available: it needs a voice-cloning speech engine, which is not installed on this "
         "machine"},
        {"delete_voice_from_library", {{"userId", kUser}, {"voiceId", "v1"}}, "Voice not found: v1"},
        {"setup_wsl2_tts", {{"userId", kUser}}, "Local TTS through WSL2 is available on Windows only"},
        {"install_wsl2", json::object(), "Local TTS through WSL2 is available on Windows only"},
        {"download_qwen3_model",
         {{"userId", kUser}, {"modelName", "1.7B-Base"}},
         "Local speech models cannot be downloaded in this installation. Choose a cloud voice instead."},
    };
    for (const auto& c : cases) {
        Reply reply = call(c.command, c.args);
        ASSERT_TRUE(reply.ok) << c.command << ": " << reply.error;
        EXPECT_EQ(reply.value.at("success"), false) << c.command;
        EXPECT_EQ(reply.value.at("error"), c.error) << c.command;
    }
    // The refused cloned voice "Me" must not have left an entry behind. An empty library is
    // written as an empty object, not as null or an array.
    Reply library = call("get_voice_library", {{"userId", kUser}});
    EXPECT_EQ(library.text, R"({"success":true,"voice_library":{}})");

    Reply models = call("update_local_tts_models", {{"userId", kUser}});
    EXPECT_EQ(models.value.at("success"), false);
    // This command reports its problems as a list under "errors", unlike the single "error" string
    // in the rows above.
    EXPECT_EQ(models.value.at("errors"),
              json::array(
                  {"Local speech models cannot be downloaded in this installation. Choose a cloud voice instead."}));

    // What is installed is looked up, not assumed.
    Reply status = call("check_local_tts_models", {{"userId", kUser}});
    ASSERT_TRUE(status.ok) << status.error;
    // Kokoro and Whisper are expected to be absent whatever the machine has. The two programs
    // below are compared with program_installed, which looks in three fixed directories, so their
    // expected values depend on the machine running the test.
    EXPECT_EQ(status.value.at("kokoro_installed"), false);
    EXPECT_EQ(status.value.at("whisper_installed"), false);
    EXPECT_EQ(status.value.at("espeak_ng_installed"), test::program_installed("espeak-ng"));
    EXPECT_EQ(status.value.at("pocketsphinx_installed"), test::program_installed("pocketsphinx_continuous"));

    Reply wsl = call("check_wsl2_tts_status", {{"userId", kUser}});
    EXPECT_EQ(wsl.value.at("setup_complete"), false);
    EXPECT_EQ(wsl.value.at("server_running"), false);

    // The test never creates this file, so the path is kept as given and read back as text.
    Reply path = call("set_google_tts_path", {{"userId", kUser}, {"path", "/keys/google.json"}});
    EXPECT_EQ(path.text, R"({"success":true,"path":"/keys/google.json","error":null})");
    EXPECT_EQ(call("get_google_tts_path", {{"userId", kUser}}).text, R"({"path":"/keys/google.json"})");
    // The word "none" is not stored as a path. It clears the setting, and both this reply and the
    // next read give null.
    EXPECT_EQ(call("set_google_tts_path", {{"userId", kUser}, {"path", "none"}}).text,
              R"({"success":true,"path":null,"error":null})");
    EXPECT_EQ(call("get_google_tts_path", {{"userId", kUser}}).text, R"({"path":null})");
}

}  // namespace
}  // namespace zorvs::voice
