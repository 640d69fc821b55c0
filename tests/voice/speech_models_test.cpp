// Local speech models come from the model source of the backend's settings,
// a fake one on 127.0.0.1 here: the download answers at once with an id, is
// polled to its end, and keeps a model only when every file matches its
// SHA-256.
#include "voice_backend_test.hpp"
#include "../models/fake_model_server.hpp"

#include <sodium.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace zorvs::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Reply;

// Plays the model source for the download commands and then checks what the backend reports and
// what is left on disk. Each test puts the fake server's address in the environment before
// starting the backend, then starts a download or update by command. A started download is
// followed by its id through poll_to_end() until it has completed, failed or been cancelled. The
// manifests the server hands out list name, size and digest for each file, with sha256_hex()
// supplying the digests that are meant to match.
constexpr const char* kUser = "alice";

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Two hex digits for each of the 32 digest bytes and one place for the closing zero that
    // libsodium writes, 65 in all.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

class SpeechModelsTest : public test::VoiceBackendTest {
protected:
    // Later tests in the same process would otherwise start their backend with the address of a
    // server that is already gone.
    void TearDown() override {
        ::unsetenv("ZORVS_BACKEND_SPEECH_MODEL_SOURCE");
        VoiceBackendTest::TearDown();
    }

    // Polls as the panel does, one call after each answer, until the download ends.
    json poll_to_end(const std::string& download_id) {
        // 2000 rounds with 10 ms between them allow at least 20 seconds, so a stuck download fails
        // the test instead of hanging it.
        for (int i = 0; i < 2000; ++i) {
            Reply progress = call("get_qwen3_download_progress", {{"userId", kUser}, {"downloadId", download_id}});
            EXPECT_TRUE(progress.ok) << progress.error;
            // An answer without a status reads as an empty string and counts as still running.
            const std::string status = progress.value.value("status", std::string());
            if (status == "completed" || status == "failed" || status == "cancelled") return json::parse(progress.text);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the download never ended";
        // The callers use at() on the result, which throws on null, so a timeout also ends the
        // calling test.
        return json(nullptr);
    }
};

TEST_F(SpeechModelsTest, AModelIsKeptOnlyWhenEveryFileMatchesItsDigest) {
    const std::string config = R"({"model_type":"qwen3_tts"})";
    const std::string weights(300000, 'w');
    // The 0.6B model's manifest states a digest its weights do not have.
    const auto manifest = [&](const std::string& weights_digest) {
        return json{{"files",
                     {{{"name", "config.json"}, {"size", config.size()}, {"sha256", sha256_hex(config)}},
                      {{"name", "weights/model.safetensors"}, {"size", weights.size()}, {"sha256", weights_digest}}}}}
            .dump();
    };
    models::test::FakeModelServer source([&](const models::test::HttpCall& request) {
        using models::test::Answer;
        const std::string& p = request.target;
        // The source address is set with a slash at its end, yet the path expected here has single
        // slashes only. The backend has to join the two without doubling it.
        if (p == "/speech/qwen3/1.7B-Base/manifest.json")
            return models::test::json_answer(manifest(sha256_hex(weights)));
        if (p == "/speech/qwen3/0.6B-Base/manifest.json")
            return models::test::json_answer(manifest(std::string(64, '0')));
        // "/config.json" has 12 characters, and the length check keeps the subtraction from
        // wrapping around on shorter paths. Matching only the ending serves the file for both
        // models.
        if (p.size() > 12 && p.compare(p.size() - 12, 12, "/config.json") == 0)
            return models::test::json_answer(config);
        // The weights come in two pieces of 100000 and 200000 bytes, so the digest is right only
        // if it covers both.
        if (p.find("/weights/model.safetensors") != std::string::npos)
            return Answer{200,
                          "OK",
                          "application/octet-stream",
                          {weights.substr(0, 100000), weights.substr(100000)},
                          false};
        return models::test::json_answer("{}", 404, "Not Found");
    });
    ::setenv("ZORVS_BACKEND_SPEECH_MODEL_SOURCE", (source.url() + "/speech/").c_str(), 1);
    start_backend();
    create_account(kUser, "pw-alice-1");

    Reply started = call("download_qwen3_model", {{"userId", kUser}, {"modelName", "1.7B-Base"}});
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_EQ(started.value.at("success"), true) << started.text;
    const std::string id = started.value.at("download_id").get<std::string>();
    const json done = poll_to_end(id);
    EXPECT_EQ(done.at("status"), "completed") << done.dump();
    // The manifest is not counted: the two files are the config with 26 bytes and the weights with
    // 300000, which makes 300026 bytes in total.
    EXPECT_EQ(done.at("files_completed"), 2);
    EXPECT_EQ(done.at("files_total"), 2);
    EXPECT_EQ(done.at("total_bytes"), config.size() + weights.size());
    EXPECT_EQ(done.at("downloaded_bytes"), config.size() + weights.size());
    EXPECT_EQ(done.at("percentage"), 100.0);

    Reply bad = call("download_qwen3_model", {{"userId", kUser}, {"modelName", "0.6B-Base"}});
    // Starting succeeds for the bad model too, since nothing has been compared yet. The mismatch
    // can only be learned by polling.
    ASSERT_EQ(bad.value.at("success"), true) << bad.text;
    const json failed = poll_to_end(bad.value.at("download_id").get<std::string>());
    EXPECT_EQ(failed.at("status"), "failed");
    EXPECT_EQ(failed.at("error"), "The file weights/model.safetensors does not match its SHA-256 digest");

    Reply status = call("check_qwen3_status", {{"userId", kUser}});
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_EQ(status.value.at("models_downloaded"), json::array({"1.7B-Base"}));
    EXPECT_EQ(status.value.at("model_variant"), "1.7B");
    // Nothing of the refused model is left, not even a staging folder.
    const fs::path models = data_root() / "models" / "qwen3";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(models)) left.push_back(entry.path().filename().string());
    // The whole listing is compared, so any extra folder fails the test, whatever its name.
    EXPECT_EQ(left, std::vector<std::string>({"1.7B-Base"}));
    // The iterator needs a stream it can refer to, which a plain temporary cannot be.
    // Dereferencing the unique_ptr gives one that lives until the end of the statement, and the
    // empty braces stand for the end of the file.
    EXPECT_EQ(sha256_hex(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(
                                         models / "1.7B-Base" / "weights" / "model.safetensors")),
                                     {})),
              sha256_hex(weights));

    Reply size = call("update_qwen3_preferences", {{"userId", kUser}, {"modelVariant", "0.6B"}});
    // The chosen size is accepted although no 0.6B model is on disk, and it replaces the 1.7B
    // reported earlier. The preference is thus independent of what has been downloaded.
    EXPECT_EQ(size.value.at("model_variant"), "0.6B");
    EXPECT_EQ(call("check_qwen3_status", {{"userId", kUser}}).value.at("model_variant"), "0.6B");
    EXPECT_EQ(call("update_qwen3_preferences", {{"userId", kUser}, {"modelVariant", "7B"}}).value.at("error"),
              "Unknown model size: 7B");

    Reply removed = call("delete_qwen3_model", {{"userId", kUser}, {"modelName", "1.7B-Base"}});
    EXPECT_EQ(removed.value.at("success"), true) << removed.text;
    EXPECT_EQ(call("check_qwen3_status", {{"userId", kUser}}).value.at("models_downloaded"), json::array());
    EXPECT_EQ(call("get_qwen3_download_progress", {{"userId", kUser}, {"downloadId", "job_nope"}}).value.at("error"),
              "Unknown download: job_nope");
}

TEST_F(SpeechModelsTest, TheLocalModelUpdateAnswersWithWhatReallyHappened) {
    const std::string config = R"({"model_type":"kokoro"})";
    models::test::FakeModelServer source([&](const models::test::HttpCall& request) {
        const std::string& p = request.target;
        // Only kokoro has a manifest here. Requests for the other models fall through to the 404,
        // which is how the update comes to be partly done.
        if (p == "/local/kokoro/manifest.json")
            return models::test::json_answer(
                json{{"files", {{{"name", "config.json"}, {"size", config.size()}, {"sha256", sha256_hex(config)}}}}}
                    .dump());
        if (p == "/local/kokoro/config.json") return models::test::json_answer(config);
        return models::test::json_answer("{}", 404, "Not Found");
    });
    ::setenv("ZORVS_BACKEND_SPEECH_MODEL_SOURCE", source.url().c_str(), 1);
    start_backend();
    create_account(kUser, "pw-alice-1");

    // Unlike download_qwen3_model, this command answers with the final result, so the test does
    // not poll.
    Reply updated = call("update_local_tts_models", {{"userId", kUser}});
    ASSERT_TRUE(updated.ok) << updated.error;
    // Not a success before it ended: kokoro came, the two others could not.
    EXPECT_EQ(updated.value.at("success"), false) << updated.text;
    EXPECT_EQ(updated.value.at("status"), "failed") << updated.text;
    EXPECT_EQ(updated.value.at("updated"), json::array({"kokoro"})) << updated.text;
    // The count is fatal because the next line reads the first element. Each failed model adds an
    // entry of its own, and the first begins with the model's name.
    ASSERT_EQ(updated.value.at("errors").size(), 2u) << updated.text;
    EXPECT_EQ(updated.value.at("errors")[0].get<std::string>().rfind("sentence-transformers: ", 0), 0u) << updated.text;
    EXPECT_TRUE(updated.value.at("job_id").is_string());
    // The overall failure does not undo what worked: kokoro stays installed.
    EXPECT_EQ(call("check_local_tts_models", {{"userId", kUser}}).value.at("kokoro_installed"), true);
}

TEST_F(SpeechModelsTest, AResentStartFindsTheRunningDownloadAndACancelEndsIt) {
    // The weights never finish arriving, so the download is still running
    // when it is started again and when it is cancelled.
    models::test::FakeModelServer source([&](const models::test::HttpCall& request) {
        using models::test::Answer;
        // This manifest answers for any model. Its size and digest are never put to the test,
        // because the file it lists does not arrive.
        if (request.target.find("manifest.json") != std::string::npos)
            return models::test::json_answer(
                json{{"files", {{{"name", "w.bin"}, {"size", 10}, {"sha256", std::string(64, 'a')}}}}}.dump());
        // No body is sent and the last value, true, keeps the response open, where the finished
        // answers in the other tests pass false.
        return Answer{200, "OK", "application/octet-stream", {}, true};
    });
    ::setenv("ZORVS_BACKEND_SPEECH_MODEL_SOURCE", source.url().c_str(), 1);
    start_backend();
    create_account(kUser, "pw-alice-1");
    const json start = {{"userId", kUser}, {"modelName", "0.6B-CustomVoice"}};
    const std::string first = call("download_qwen3_model", start).value.at("download_id").get<std::string>();
    const std::string again = call("download_qwen3_model", start).value.at("download_id").get<std::string>();
    // The same id shows that the second start joined the running download instead of opening
    // another beside it.
    EXPECT_EQ(first, again);
    Reply cancelled = call("cancel_qwen3_download", {{"userId", kUser}, {"downloadId", first}});
    EXPECT_EQ(cancelled.value.at("success"), true);
    // The end is read by polling, as for any other download: "cancelled" is a final status of its
    // own, separate from "failed".
    EXPECT_EQ(poll_to_end(first).at("status"), "cancelled");
    EXPECT_EQ(call("check_qwen3_status", {{"userId", kUser}}).value.at("models_downloaded"), json::array());
}

}  // namespace
}  // namespace zorvs::voice
