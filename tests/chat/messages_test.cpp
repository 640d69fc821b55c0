// Chat commands through the real bridge and the real stand-in backend, with a
// fake model server on 127.0.0.1 in place of the local server and the
// providers.
#include "../accounts/support.hpp"
#include "../support/model_backed_test.hpp"

#include "memory/chain_store.hpp"
#include "storage/session.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace zorvs::chat::test {
namespace {

using accounts::test::Reply;
using nlohmann::json;
using zorvs::test::ChatScript;
namespace fs = std::filesystem;

// The whole file uses this one account: create_zorv makes it, send_args signs each send with it,
// and session_blocks and summary_block unlock the store with the same pair. Changing one value
// here changes all of them together.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pw-alice-1";

// The providers' APIs are the fake model server too.
class ChatTest : public zorvs::test::ChatServerTest {
protected:
    // The base class goes first because server_ must exist before its URL can be read. The
    // variables are set before create_zorv calls start_backend, as a process takes its environment
    // when it starts and would not notice a later change. Tests that need further variables for
    // the backend set them in the same gap, before create_zorv.
    void SetUp() override {
        ChatServerTest::SetUp();
        ::setenv("ZORVS_BACKEND_PROVIDER_URL_OPENAI", server_->url().c_str(), 1);
        ::setenv("ZORVS_BACKEND_PROVIDER_URL_ANTHROPIC", server_->url().c_str(), 1);
        ::setenv("ZORVS_BACKEND_PROVIDER_URL_GOOGLE", server_->url().c_str(), 1);
    }
    void TearDown() override {
        ChatServerTest::TearDown();
        // The list also holds the variables that single tests set for themselves. Clearing them
        // here rather than at the end of those tests covers a test that leaves early through a
        // failed ASSERT, so no later test inherits a changed temporary directory or a planned
        // death of the backend.
        for (const char* name :
             {"ZORVS_BACKEND_PROVIDER_URL_OPENAI", "ZORVS_BACKEND_PROVIDER_URL_ANTHROPIC",
              "ZORVS_BACKEND_PROVIDER_URL_GOOGLE", "TMPDIR", "ZORVS_BACKEND_DIE_AT", "ZORVS_BACKEND_DIE_ONCE"})
            ::unsetenv(name);
    }

    // An account with one Zorv on the provider; a cloud provider gets a stored key.
    void create_zorv(const std::string& provider = "ollama", const std::string& model = "llama3.2") {
        // Must run after SetUp and once per round, since it starts the backend and creates the
        // account anew. It leaves the Zorv's id in zorv_id_, which send_args and the block readers
        // use. The tests set scripts on server_ either before or after this call, because creating
        // the Zorv is not what they measure.
        start_backend();
        create_account(kUser, kPassword);
        json args = zorv_arguments(kUser, kPassword);
        args["aiProvider"] = provider;
        args["aiModel"] = model;
        args["voiceModel"] = "kokoro:af_heart";
        Reply created = call("create_zorv", args);
        ASSERT_TRUE(created.ok) << created.error;
        zorv_id_ = created.value.at("zorv_id").get<std::string>();
        // The local provider needs no key. For the others the key is built from the provider's
        // name, for example "sk-test-openai", so that a test can recognise in the request's
        // headers which stored key was sent.
        if (provider != "ollama") {
            Reply saved = call("save_api_key", {{"userId", kUser},
                                                {"provider", provider},
                                                {"apiKey", "sk-test-" + provider},
                                                {"password", kPassword}});
            ASSERT_TRUE(saved.ok) << saved.error;
            // Clears whatever the calls above left in the limiter, so that the test's first send
            // starts with an unused window.
            bridge::reset_rate_limiter_for_testing();
        }
    }

    // Both send commands take these same arguments. The object is returned by value, so a test can
    // overwrite one field, such as the Zorv's id, without touching the next call.
    json send_args(const std::string& message) const {
        return {{"userId", kUser}, {"zorvId", zorv_id_}, {"message", message}, {"password", kPassword}};
    }

    // Keeps the order in which the app recorded the events, so index 0 is the earliest of that
    // name and back() the latest. Tests also poll this while a send is still running on another
    // thread, and each call looks at the recorded events afresh.
    std::vector<json> events(const std::string& name) const {
        std::vector<json> found;
        for (const auto& event : app_->events()) {
            if (event.name == name) found.push_back(event.payload);
        }
        return found;
    }

    // The Zorv's session blocks (newest first), read from its store as the backend keeps it.
    json session_blocks() const {
        // Reads around the bridge: the account is unlocked in the test process and the blocks come
        // straight from the store. A stored exchange is thus checked independently of what the
        // reply claimed, and the look adds nothing to the logged requests that some tests count.
        backend::SecretString password(kPassword);
        auto session = backend::unlock_account(backend_settings(), kUser, &password);
        EXPECT_TRUE(session.ok()) << session.error();
        // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a
        // value. The explicit return keeps a failed unlock from being dereferenced below; the
        // caller then sees an empty array next to the recorded failure.
        if (!session) return json::array();
        auto listed = backend::list_blocks(backend::BlockReader{session.value(), true}, zorv_id_, 10, 0);
        EXPECT_TRUE(listed.ok()) << listed.error();
        return listed ? listed.value()["session_blocks"] : json::array();
    }

    // The content of the Zorv's newest SUMMARY block; null when there is none.
    json summary_block() const {
        backend::SecretString password(kPassword);
        auto session = backend::unlock_account(backend_settings(), kUser, &password);
        EXPECT_TRUE(session.ok()) << session.error();
        if (!session) return nullptr;
        auto listed = backend::list_blocks(backend::BlockReader{session.value(), true}, zorv_id_, 50, 0);
        EXPECT_TRUE(listed.ok()) << listed.error();
        // A default-constructed json is null, so this stays null when no block matches or the
        // listing failed. Callers test is_object() before they read fields from it.
        json summary;
        if (listed)
            for (const json& block : listed.value()["permanent_blocks"])
                if (block["block_type"] == "SUMMARY") summary = block["content"];
        return summary;
    }

    std::string zorv_id_;
};

// Joins in the order received, so comparing the result with the full reply catches a lost,
// repeated or swapped token. at() throws if a token event has no "token" field.
std::string joined_tokens(const std::vector<json>& tokens) {
    std::string text;
    for (const json& token : tokens) text += token.at("token").get<std::string>();
    return text;
}

// Runs one send per wire protocol and compares four views of it that must agree: the reply to the
// page, the events sent meanwhile, the request the model server received, and the blocks in the
// store.
TEST_F(ChatTest, AStreamedReplyComesAsOrderedTokensThenSpeechThenTheEndThenTheRecordForEachProtocol) {
    const struct {
        const char* provider;
        const char* model;
        // Where the fake server must have been called; calls_to looks it up below. For google the
        // path carries the model's name, so the name is chosen to need escaping: the space in
        // "gemini 1.5/pro" becomes %20 and the slash becomes %2F, which keeps it a single path
        // segment.
        const char* path;
    } cases[] = {
        {"ollama", "llama3.2", "/api/chat"},
        {"openai", "gpt-4o-mini", "/v1/chat/completions"},
        {"anthropic", "claude-3-5-haiku-20241022", "/v1/messages"},
        {"google", "gemini 1.5/pro", "/v1beta/models/gemini%201.5%2Fpro:streamGenerateContent?alt=sse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        // Each round gets its own server, backend and account, because create_zorv would otherwise
        // create the same user twice. The recorder is replaced as well, so the event counts below
        // start from nothing.
        TearDown();
        SetUp();
        app_ = std::make_shared<accounts::test::RecordingApp>();
        create_zorv(c.provider, c.model);
        Reply reply = call("send_message_streaming", send_args("Hello, who are you?"));
        ASSERT_TRUE(reply.ok) << reply.error;

        // ElementsAre fixes the order of the keys as well as their names. The expected order is
        // not alphabetical, so this works only while reply.value is a JSON type that keeps
        // insertion order; plain nlohmann::json would hand the keys back sorted.
        std::vector<std::string> keys;
        for (auto it = reply.value.begin(); it != reply.value.end(); ++it) keys.push_back(it.key());
        EXPECT_THAT(keys, ::testing::ElementsAre("success", "zorv_id", "zorv_name", "message", "response", "timestamp",
                                                 "block_number", "current_model", "current_provider", "error",
                                                 "streaming", "total_chunks"));
        const std::string response = "Hello there. I am your Zorv! Ask away.";
        EXPECT_EQ(reply.value["success"], true);
        EXPECT_EQ(reply.value["response"], response);
        EXPECT_EQ(reply.value["streaming"], true);
        EXPECT_EQ(reply.value["zorv_name"], "Ada");
        EXPECT_EQ(reply.value["current_model"], c.model);
        EXPECT_EQ(reply.value["current_provider"], c.provider);
        EXPECT_LT(reply.value["block_number"].get<std::int64_t>(), 0);  // in the open session

        // Every stream line came while the request was pending and the end came last (speech
        // made while the text still streams: GatedSpeechTest).
        std::vector<std::string> names;
        for (const auto& event : app_->events()) names.push_back(event.name);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), "tts-stream-end");
        EXPECT_EQ(joined_tokens(events("tts-text-token")), response);
        ASSERT_EQ(events("tts-stream-end").size(), 1u);
        EXPECT_EQ(events("tts-stream-end")[0]["full_text"], response);

        // One chunk for each sentence of the reply, three in all, and the reply's total_chunks has
        // to agree with the number of events.
        const auto audio = events("tts-audio-ready");
        ASSERT_EQ(audio.size(), 3u);
        EXPECT_EQ(reply.value["total_chunks"], 3);
        const char* sentences[] = {"Hello there.", "I am your Zorv!", "Ask away."};
        for (std::size_t i = 0; i < audio.size(); ++i) {
            // Chunks count from 1 while the vector counts from 0: the first entry carries
            // chunk_index 1. Just the last one is final, as i + 1 == 3 holds at i = 2 and nowhere
            // before.
            EXPECT_EQ(audio[i]["chunk_index"], i + 1);
            EXPECT_EQ(audio[i]["sentence_text"], sentences[i]);
            EXPECT_EQ(audio[i]["is_final"], i + 1 == audio.size());
            EXPECT_TRUE(audio[i]["error"].is_null()) << audio[i].dump();
            EXPECT_TRUE(fs::exists(audio[i]["audio_path"].get<std::string>()));
        }

        const auto calls = server_->calls_to(c.path);
        // Exactly one call: a text reply without tools must not cost a second request to the
        // provider.
        ASSERT_EQ(calls.size(), 1u);
        const json body = calls[0].json();
        if (std::string(c.provider) == "google") {
            // The model is named by the path, escaped to one segment, and the key by its header.
            EXPECT_THAT(calls[0].head, ::testing::HasSubstr("x-goog-api-key: sk-test-google"));
            EXPECT_EQ(body["contents"].back()["parts"][0]["text"], "Hello, who are you?");
        } else {
            EXPECT_EQ(body["model"], c.model);
            EXPECT_EQ(body["stream"], true);
        }
        if (std::string(c.provider) == "openai") {
            EXPECT_THAT(calls[0].head, ::testing::HasSubstr("Bearer sk-test-openai"));
        }
        if (std::string(c.provider) == "anthropic") {
            EXPECT_THAT(calls[0].head, ::testing::HasSubstr("x-api-key: sk-test-anthropic"));
        }
        EXPECT_THAT(calls[0].body, ::testing::HasSubstr("A careful analyst of small things."));  // the genesis prompt

        // The exchange is in the session: the owner's words, then the reply with its model and tokens.
        const json blocks = session_blocks();
        ASSERT_GE(blocks.size(), 2u);
        // Blocks are listed newest first, so the reply is at 0 and the owner's message at 1. Both
        // halves of the exchange are checked, and the number in the reply must be that of the
        // reply's block, not of the message's.
        EXPECT_EQ(blocks[0]["block_number"], reply.value["block_number"]);
        EXPECT_EQ(blocks[0]["content"]["response"], response);
        EXPECT_EQ(blocks[0]["model_used"], c.model);
        EXPECT_EQ(blocks[0]["input_tokens"], 42);
        EXPECT_EQ(blocks[0]["output_tokens"], 7);
        EXPECT_EQ(blocks[1]["content"]["message_body"], "Hello, who are you?");
    }
}

// espeak-ng on the backend's PATH held until the test opens the gate; the
// real one speaks after that.
class GatedSpeechTest : public ChatTest {
protected:
    // The real program is looked up before PATH is changed. After the change the lookup would find
    // the stub itself, which would then exec itself without end.
    void SetUp() override {
        ChatTest::SetUp();
        const auto real = find_on_path("espeak-ng");
        ASSERT_TRUE(real) << "espeak-ng is not installed";
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/zorvs-gated-speech-XXXXXX";
        bin_ = fs::path(::mkdtemp(pattern));
        // The gate is a file that does not exist yet; its mere existence means open. A file works
        // here because the stub is a separate process and shares no memory with the test.
        gate_ = bin_ / "open";
        const fs::path stub = bin_ / "espeak-ng";
        // The script looks for the gate file every 0.02 seconds and then replaces itself with the
        // real program, passing its arguments on unchanged, so the caller gets the real output and
        // exit status. The temporary stream closes at the end of the statement, which leaves the
        // script complete on disk before it is made executable.
        std::ofstream(stub) << "#!/bin/sh\nwhile [ ! -e '" << gate_.string() << "' ]; do sleep 0.02; done\nexec '"
                            << real->string() << "' \"$@\"\n";
        fs::permissions(stub, fs::perms::owner_all);
        // The old value is kept for TearDown. The stub's directory goes in front of it, as the
        // search takes the first match, and it happens before create_zorv starts the backend,
        // which is how the backend comes to use the stub.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        // The gate opens first so that a stub still waiting can finish before the base class tears
        // the rest down. The directory goes last, since the stub and the gate live in it.
        open_gate();
        ChatTest::TearDown();
        ::setenv("PATH", old_path_.c_str(), 1);
        // With an error code remove_all reports a failure instead of throwing, so leftovers in the
        // temporary directory cannot fail the test.
        std::error_code ec;
        fs::remove_all(bin_, ec);
    }
    static std::optional<fs::path> find_on_path(const std::string& name) {
        std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
        // Walks PATH from left to right and returns the first directory's entry that may be
        // executed, the same order a normal lookup uses. Empty entries, as in "/bin::/usr/bin",
        // are skipped.
        for (std::string dir; std::getline(dirs, dir, ':');) {
            if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
        }
        return std::nullopt;
    }
    // Opening the stream creates the file, which is all the stub looks for. Calling it again does
    // no harm, and that matters because TearDown calls it even after a test has done so.
    void open_gate() const { std::ofstream(gate_) << ""; }
    // Waits, within a bound that only catches a hang, until `done` holds.
    template <typename Condition>
    static bool eventually(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The condition is evaluated once more after the loop. The result therefore tells whether
        // it holds now, and one that became true during the last sleep still counts even though
        // the deadline has passed.
        return done();
    }
    // Shared by the gated tests to show that holding back the speech or the model changes the
    // timing but not the outcome: the chunks arrive in order, without errors, and the last one
    // alone is marked final.
    void expect_three_chunks_last_final() const {
        const auto audio = events("tts-audio-ready");
        ASSERT_EQ(audio.size(), 3u);
        for (std::size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(audio[i]["chunk_index"], i + 1);
            EXPECT_EQ(audio[i]["is_final"], i + 1 == audio.size());
            EXPECT_TRUE(audio[i]["error"].is_null()) << audio[i].dump();
        }
    }

    fs::path bin_, gate_;
    std::string old_path_;
};

// While the first sentence is still being spoken, the rest of the reply's
// tokens reach the page.
TEST_F(GatedSpeechTest, TokensKeepFlowingWhileASentenceIsSpoken) {
    create_zorv();
    // The send blocks until the whole reply is done, so it needs a thread of its own while the
    // test watches the events. The explicit launch policy matters: a deferred task would not start
    // before get(), and the wait below would see no tokens at all.
    auto pending = std::async(std::launch::async, [&] { return call("send_message_streaming", send_args("Talk")); });
    // Seven tokens are the whole default reply, as the joined text below confirms. The text has
    // therefore arrived completely while not one sentence has been spoken.
    ASSERT_TRUE(eventually([&] { return events("tts-text-token").size() == 7; }));
    EXPECT_TRUE(events("tts-audio-ready").empty());  // the first sentence is still held by the gate
    EXPECT_EQ(joined_tokens(events("tts-text-token")), "Hello there. I am your Zorv! Ask away.");

    // Has to come before get(): the reply waits for its speech, and the speech waits for the gate.
    open_gate();
    Reply reply = pending.get();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["total_chunks"], 3);
    expect_three_chunks_last_final();
    EXPECT_EQ(app_->events().back().name, "tts-stream-end");
}

// A sentence is spoken as soon as it is complete: the next sentence's end is
// not awaited, only the first text after it, which shows it is not the last.
TEST_F(GatedSpeechTest, TheFirstSentenceIsHeardBeforeTheNextOneEnds) {
    ChatScript script;
    script.hold_after = 3;  // "Hello", " there.", " I am", then the model stalls
    server_->set_script(script);
    // Here the model is held back and not the speech, so the gate opens before anything is sent.
    // The script is also set first, so that the send already meets the stalled model.
    open_gate();
    create_zorv();
    auto pending = std::async(std::launch::async, [&] { return call("send_message_streaming", send_args("Talk")); });
    ASSERT_TRUE(eventually([&] { return !events("tts-audio-ready").empty(); }));
    const json first = events("tts-audio-ready")[0];
    EXPECT_EQ(first["sentence_text"], "Hello there.");
    EXPECT_EQ(first["is_final"], false);
    EXPECT_EQ(events("tts-text-token").size(), 3u);  // the model is still stalled

    // Lets the model go on with the rest of its reply. Without this the get() below would wait on
    // a stalled model.
    server_->release();
    Reply reply = pending.get();
    ASSERT_TRUE(reply.ok) << reply.error;
    expect_three_chunks_last_final();
}

TEST_F(ChatTest, APlainSendSendsNoStreamLinesAndTheNextSendCarriesTheSession) {
    create_zorv();
    Reply first = call("send_message", send_args("Remember the word teapot."));
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.value["streaming"], false);
    EXPECT_EQ(first.value["response"], "Hello there. I am your Zorv! Ask away.");
    EXPECT_TRUE(app_->events().empty());

    // A second send straight after the first would be refused by the rate limiter. Tests that are
    // not about the limiter clear it between sends instead of sleeping.
    bridge::reset_rate_limiter_for_testing();
    Reply second = call("send_message", send_args("What word?"));
    ASSERT_TRUE(second.ok) << second.error;
    // Block numbers in the open session are negative and go down, so the newer reply has the lower
    // number.
    EXPECT_LT(second.value["block_number"].get<std::int64_t>(), first.value["block_number"].get<std::int64_t>());
    // back() picks the request of the second send. Its four messages are the system prompt at 0,
    // the first exchange at 1 and 2, and the new message at 3, which shows that the session is
    // sent along and the new message appears once.
    const json messages = server_->calls_to("/api/chat").back().json()["messages"];
    ASSERT_EQ(messages.size(), 4u);  // system, the first exchange, the new message
    EXPECT_EQ(messages[1], json({{"role", "user"}, {"content", "Remember the word teapot."}}));
    EXPECT_EQ(messages[2]["role"], "assistant");
    EXPECT_EQ(messages[3]["content"], "What word?");
}

TEST_F(ChatTest, CancelMidStreamEndsTheReplyEarlyKeepingWhatWasHeard) {
    ChatScript script;
    script.hold_after = 3;  // "Hello", " there.", " I am", then the model stalls
    server_->set_script(script);
    create_zorv();
    auto pending = std::async(std::launch::async, [&] { return call("send_message_streaming", send_args("Talk")); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (events("tts-text-token").size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(events("tts-text-token").size(), 3u);

    // The listener heard "Hello there." and the first two characters after it.
    Reply wrong = call("cancel_stream",
                       {{"userId", kUser}, {"zorvId", zorv_id_}, {"password", "not-it"}, {"spokenChars", 14}});
    // The refused cancel must also leave the running reply alone. The cancel after it still
    // answers true, which it could not do if the first had already ended the stream.
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.error, "Invalid password");
    Reply cancelled = call("cancel_stream",
                           {{"userId", kUser}, {"zorvId", zorv_id_}, {"password", kPassword}, {"spokenChars", 14}});
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    EXPECT_EQ(cancelled.value["cancelled"], true);

    // The model is never released in this test, so get() returning shows that the cancel itself
    // ended the send.
    Reply reply = pending.get();
    ASSERT_TRUE(reply.ok) << reply.error;
    // How 14 characters are counted: "Hello there." has 12, the space is the 13th and "I" the
    // 14th. The streamed " am" was sent to the page but not heard, so it is dropped, and the
    // marker is put after what remains.
    const std::string kept = "Hello there. I\n\n*[interrupted]*";
    EXPECT_EQ(reply.value["response"], kept);
    EXPECT_EQ(events("tts-text-token").size(), 3u);  // nothing after the cancel
    ASSERT_EQ(events("tts-stream-end").size(), 1u);
    EXPECT_EQ(events("tts-stream-end")[0]["full_text"], kept);
    // A cut reply has no last sentence, so no chunk that did get out may claim to be final. The
    // loop also accepts that no chunk was made at all.
    for (const json& chunk : events("tts-audio-ready")) EXPECT_EQ(chunk["is_final"], false);
    EXPECT_EQ(session_blocks()[0]["content"]["response"], kept);

    // A cancel with nothing under way stops nothing and says so.
    Reply idle = call("cancel_stream", {{"userId", kUser}, {"zorvId", zorv_id_}, {"password", kPassword}});
    ASSERT_TRUE(idle.ok) << idle.error;
    EXPECT_EQ(idle.value["cancelled"], false);
}

TEST_F(ChatTest, AnInterruptionAfterTheReplyWasStoredTrimsTheNewestReplyToWhatWasHeard) {
    create_zorv();
    Reply first = call("send_message_streaming", send_args("Talk"));
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_EQ(first.value["response"], "Hello there. I am your Zorv! Ask away.");

    // The speech is still playing when the user stops it: 14 characters were heard.
    const json stop = {{"userId", kUser}, {"zorvId", zorv_id_}, {"password", kPassword}, {"spokenChars", 14}};
    json wrong = stop;
    wrong["password"] = "not-it";
    Reply refused = call("cancel_stream", wrong);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(session_blocks()[0]["content"]["response"], "Hello there. I am your Zorv! Ask away.");
    Reply cancelled = call("cancel_stream", stop);
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    EXPECT_EQ(cancelled.value["cancelled"], true);
    json blocks = session_blocks();
    // The number is unchanged: the stored reply is shortened in its own block, with no new block
    // added for the interruption.
    EXPECT_EQ(blocks[0]["block_number"], first.value["block_number"]);
    EXPECT_EQ(blocks[0]["content"]["response"], "Hello there. I\n\n*[interrupted]*");
    // The next prompt carries what was heard, not the whole reply.
    bridge::reset_rate_limiter_for_testing();
    Reply second = call("send_message_streaming", send_args("Go on"));
    ASSERT_TRUE(second.ok) << second.error;
    const json messages = server_->calls_to("/api/chat").back().json()["messages"];
    // Index 2 is the first reply, after the system prompt at 0 and the first message at 1.
    EXPECT_EQ(messages[2]["content"], "Hello there. I\n\n*[interrupted]*");

    // The stop reaches the newest reply only, and only once: the first keeps its text.
    Reply again = call("cancel_stream", stop);
    ASSERT_TRUE(again.ok) << again.error;
    // A repeated stop with a smaller count must change nothing. If it were applied, five
    // characters would leave just "Hello" in the block. The list now holds two exchanges, newest
    // first: the second reply at 0 and the first at 2.
    Reply late = call("cancel_stream",
                      {{"userId", kUser}, {"zorvId", zorv_id_}, {"password", kPassword}, {"spokenChars", 5}});
    ASSERT_TRUE(late.ok) << late.error;
    blocks = session_blocks();
    EXPECT_EQ(blocks[0]["content"]["response"], "Hello there. I\n\n*[interrupted]*");
    EXPECT_EQ(blocks[2]["content"]["response"], "Hello there. I\n\n*[interrupted]*");
}

TEST_F(ChatTest, ACannedToolCallIsRecordedAsAnActionBlockAndStreamedAsToolCallLines) {
    for (const char* provider : {"ollama", "openai", "anthropic", "google"}) {
        SCOPED_TRACE(provider);
        TearDown();
        SetUp();
        app_ = std::make_shared<accounts::test::RecordingApp>();
        ChatScript script;
        // Makes the model ask for this tool on its first request and give the usual text after it
        // has the result. One send therefore takes two model calls, which the end of the loop
        // counts.
        script.tool_name = "get_current_time";
        server_->set_script(script);
        create_zorv(provider, std::string(provider) == "ollama" ? "llama3.2" : "some-model");
        Reply reply = call("send_message_streaming", send_args("What time is it?"));
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value["response"], "Hello there. I am your Zorv! Ask away.");

        const auto tool_events = events("tool-call-event");
        // Two lines for each call, one when it starts and one when it is done. The first has no
        // result yet; the equal timestamp is what lets the page match the second line to the
        // first.
        ASSERT_EQ(tool_events.size(), 2u);
        EXPECT_EQ(tool_events[0]["status"], "in_progress");
        EXPECT_EQ(tool_events[0]["action_type"], "get_current_time");
        EXPECT_EQ(tool_events[0]["speaker_id"], zorv_id_);
        EXPECT_FALSE(tool_events[0].contains("result"));
        EXPECT_EQ(tool_events[1]["status"], "completed");
        EXPECT_EQ(tool_events[1]["result"]["success"], true);
        EXPECT_EQ(tool_events[1]["result"]["timezone"], "UTC");
        EXPECT_EQ(tool_events[0]["timestamp"], tool_events[1]["timestamp"]);  // one call, one identity

        // The tool line came before the first text token and both came before the end.
        std::vector<std::string> names;
        for (const auto& event : app_->events()) names.push_back(event.name);
        EXPECT_EQ(names.front(), "tool-call-event");
        EXPECT_EQ(names.back(), "tts-stream-end");

        json action;
        for (const json& block : session_blocks()) {
            if (block["block_type"] == "ACTION") action = block;
        }
        ASSERT_TRUE(action.is_object());
        // The number announced in the event when the tool started must be that of the stored
        // block, so what the page showed live can be found again in the chain.
        EXPECT_EQ(action["block_number"], tool_events[0]["block_number"]);
        EXPECT_EQ(action["content"]["action_type"], "get_current_time");
        EXPECT_EQ(action["content"]["status"], "completed");
        EXPECT_EQ(action["content"]["result"]["timezone"], "UTC");
        // The reply's block comes after the action: lower numbers are newer.
        EXPECT_LT(reply.value["block_number"].get<std::int64_t>(), action["block_number"].get<std::int64_t>());

        // The model was offered the tools and got the result back on its second request.
        const auto calls = server_->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_THAT(calls[0].body, ::testing::HasSubstr("memory_search"));
        // The tool's result is JSON text inside a JSON string, so its quotes are escaped in the
        // raw body. The literal therefore looks for a backslash before each quote; a search for
        // the plain form would not match.
        EXPECT_THAT(calls[1].body, ::testing::HasSubstr("\\\"timezone\\\":\\\"UTC\\\""));
    }
}

TEST_F(ChatTest, AFloodOfToolCallsOrAHugeArgumentLeavesABoundedChainAndAFailedReplyLeavesNothing) {
    // Built once, outside the loop, because of its size: thirty million characters, far above the
    // 256 KiB that the checks below allow for the stored session and for the next model request.
    const std::string huge(30 * 1000 * 1000, 'x');
    const struct {
        const char* provider;
        int calls;
        bool huge_argument;
        bool tools_every_round;  // the model never gets to its answer: the reply fails
    } cases[] = {
        {"ollama", 5000, false, false},
        {"openai", 5000, false, true},
        {"ollama", 1, true, false},
        {"openai", 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + std::to_string(c.calls) + (c.huge_argument ? " huge" : "") +
                     (c.tools_every_round ? " failing" : ""));
        TearDown();
        SetUp();
        app_ = std::make_shared<accounts::test::RecordingApp>();
        create_zorv(c.provider, std::string(c.provider) == "ollama" ? "llama3.2" : "gpt-4o-mini");
        // The whole session stays open to be looked at: no anchoring at ten blocks.
        Reply kept = call("update_block_preferences",
                          {{"userId", kUser}, {"individualAutoAnchor", false}, {"password", kPassword}});
        ASSERT_TRUE(kept.ok) << kept.error;
        Reply good = call("send_message", send_args("Hi"));
        ASSERT_TRUE(good.ok) << good.error;
        ASSERT_EQ(session_blocks().size(), 2u);

        ChatScript script;
        script.tool_name = c.huge_argument ? "memory_search" : "get_current_time";
        // Arguments are set for the huge case alone; the time tool in the flood cases is called
        // with what the script has by default.
        if (c.huge_argument) script.tool_arguments = {{"query", huge}};
        script.tool_calls = c.calls;
        script.tools_every_round = c.tools_every_round;
        server_->set_script(script);
        bridge::reset_rate_limiter_for_testing();
        Reply reply = call("send_message_streaming", send_args("Flood"));
        ASSERT_TRUE(reply.ok) << reply.error;
        const json blocks = session_blocks();
        if (c.tools_every_round) {
            EXPECT_EQ(reply.value["success"], false);
            // The good exchange accounts for both blocks that remain, so the actions recorded
            // during the failed turn are gone as well. The checks after this branch count actions
            // that were kept and do not apply here, hence the continue.
            EXPECT_EQ(reply.value["error"], "The model returned an empty reply");
            // Only the good exchange before it is left.
            ASSERT_EQ(blocks.size(), 2u) << blocks.dump().substr(0, 2000);
            EXPECT_EQ(blocks[0]["block_number"], good.value["block_number"]);
            continue;
        }
        ASSERT_EQ(reply.value["success"], true) << reply.text.substr(0, 2000);
        std::size_t actions = 0;
        for (const json& block : blocks) {
            if (block["block_type"] == "ACTION") ++actions;
        }
        // Of 5000 requested calls eight are run and recorded. With the two blocks of the earlier
        // exchange and the two of this one that gives 4 + 8 = 12 blocks and 2 * 8 = 16 event
        // lines. The single huge call gives 5 blocks and 2 lines.
        const std::size_t expected_actions = c.huge_argument ? 1 : 8;
        EXPECT_EQ(actions, expected_actions);
        EXPECT_EQ(blocks.size(), 4 + expected_actions);
        EXPECT_LT(blocks.dump().size(), 256u * 1024u);  // nothing of the flood is stored whole
        EXPECT_EQ(events("tool-call-event").size(), 2 * expected_actions);
        if (c.huge_argument) {
            const json& action = blocks[2];  // below the reply and the owner's message
            ASSERT_EQ(action["block_type"], "ACTION");
            EXPECT_EQ(action["content"]["status"], "failed");
            EXPECT_EQ(action["content"]["result"]["error"], "The tool call's arguments are too large");
            // The oversized arguments are replaced by an empty object in the record, so the
            // refusal is visible in the chain without the text that caused it.
            EXPECT_EQ(action["content"]["parameters"], json::object());
        }
        // The model got one answer for each call that was run, and not the huge argument back.
        const auto calls = server_->calls();
        // At least three: one for the exchange before the flood, and then the request that brought
        // the tool calls and the one that carried their results back. The last of these is the one
        // measured.
        ASSERT_GE(calls.size(), 3u);
        const std::string second = calls.back().body;
        EXPECT_LT(second.size(), 256u * 1024u);
    }
}

TEST_F(ChatTest, TheMemorySearchToolFindsWhatWasSaidAndAnAnchoredSessionIsSummarisedByTheModel) {
    create_zorv();
    Reply first = call("send_message", send_args("Please remember the word teapot."));
    ASSERT_TRUE(first.ok) << first.error;

    ChatScript script;
    script.tool_name = "memory_search";
    script.tool_arguments = {{"query", "teapot"}};
    // Set after the first send, so that the word is stored by an ordinary exchange before the
    // model asks to search for it.
    server_->set_script(script);
    bridge::reset_rate_limiter_for_testing();
    Reply second = call("send_message_streaming", send_args("Which word did I ask you to remember?"));
    ASSERT_TRUE(second.ok) << second.error;
    const auto tool_events = events("tool-call-event");
    ASSERT_EQ(tool_events.size(), 2u);
    const json result = tool_events[1]["result"];
    EXPECT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["query"], "teapot");
    ASSERT_FALSE(result["results"].empty()) << result.dump();
    EXPECT_THAT(result["results"][0]["content"].get<std::string>(), ::testing::HasSubstr("teapot"));
    EXPECT_FALSE(server_->calls_to("/api/embed").empty());  // recall asked for embeddings

    ChatScript summary;
    // Joined, the tokens read "They talked about a teapot." and, on a new line, "- the word
    // teapot". The prose line becomes summary_text and the dashed line a key point without its
    // dash. The break between the tokens falls inside the sentence, so the parts have to be joined
    // before they are split into lines.
    summary.tokens = {"They talked", " about a teapot.\n- the word teapot"};
    server_->set_script(summary);
    Reply anchored = call("anchor_session", {{"userId", kUser}, {"zorvId", zorv_id_}, {"password", kPassword}});
    ASSERT_TRUE(anchored.ok) << anchored.error;
    ASSERT_EQ(anchored.value["success"], true) << anchored.text;
    const auto chats = server_->calls_to("/api/chat");
    EXPECT_THAT(chats.back().body, ::testing::HasSubstr("Summarise the session"));
    EXPECT_THAT(chats.back().body, ::testing::HasSubstr("teapot"));
    const json written = summary_block();
    ASSERT_TRUE(written.is_object()) << written.dump();
    EXPECT_EQ(written["summary_text"], "They talked about a teapot.") << written.dump();
    EXPECT_EQ(written["key_points"], json::array({"the word teapot"})) << written.dump();
}

// The exchange that fills the session to its threshold is answered first; the
// anchor (its summary a model call of its own) follows, and the page hears of
// it as a chain event, not in the reply.
TEST_F(ChatTest, TheAutomaticAnchorFollowsTheReplyAndIsAnnouncedAsAChainEvent) {
    create_zorv();
    Reply threshold = call("update_block_preferences",
                           {{"userId", kUser}, {"individualAnchorThreshold", 4}, {"password", kPassword}});
    ASSERT_TRUE(threshold.ok) << threshold.error;
    // Started before the sends so that the anchoring is already being watched for when it happens;
    // the event is the page's notice that this test waits for.
    Reply watching = call("start_event_watcher_cmd",
                          {{"userId", kUser}, {"zorvId", zorv_id_}, {"password", kPassword}});
    ASSERT_TRUE(watching.ok) << watching.error;

    // The third model call is the anchor's summary: held until the second reply is in.
    std::promise<void> replied;
    std::shared_future<void> reply_in = replied.get_future().share();
    std::atomic<int> chats{0};
    std::atomic<bool> summary_waited_for_the_reply{false};
    ChatScript script;
    script.on_request = [&](const std::string& path) {
        // The path is compared first, so requests to other paths, such as those for embeddings, do
        // not raise the count. Calls 1 and 2 are the two replies and pass at once; call 3 is the
        // summary.
        if (path != "/api/chat" || ++chats != 3) return;
        // If the anchor were made inside the second turn, the reply would wait for this handler
        // while the handler waits for the reply. The bounded wait turns that deadlock into a false
        // flag and a failed check instead of a hang.
        summary_waited_for_the_reply = reply_in.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    };
    server_->set_script(script);
    Reply first = call("send_message", send_args("one"));
    ASSERT_TRUE(first.ok) << first.error;
    bridge::reset_rate_limiter_for_testing();
    Reply second = call("send_message", send_args("two"));
    // Set before the ASSERT, so that the handler is let go even when the second send failed and
    // the test ends there.
    replied.set_value();
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.value["success"], true) << second.text;
    EXPECT_FALSE(second.value.contains("auto_anchor")) << second.text;

    const auto anchored = [&] {
        for (const json& event : events("chain-state-event"))
            if (event.value("event_type", "") == "session_anchored") return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!anchored() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(anchored());
    // The flag is written on the server's thread and read here, which is why it is atomic. It is
    // read after the anchoring event, when the summary call has already returned.
    EXPECT_TRUE(summary_waited_for_the_reply);
    EXPECT_TRUE(session_blocks().empty());
    // Summarised by the Zorv's model, not the plain extract left when a
    // summary held inside the turn runs out of time.
    const json summary = summary_block();
    ASSERT_TRUE(summary.is_object()) << summary.dump();
    EXPECT_EQ(summary.value("model_used", ""), "llama3.2") << summary.dump();
}

TEST_F(ChatTest, BothSendsShareOneRateLimitWindowAndARefusedIdStillUsesIt) {
    create_zorv();
    // With the clock stopped the window cannot run out between two calls, so the second is refused
    // however slowly the machine runs.
    bridge::stop_rate_limiter_clock_for_testing();
    Reply first = call("send_message", send_args("One"));
    ASSERT_TRUE(first.ok) << first.error;
    const auto sent = requests().size();
    Reply second = call("send_message_streaming", send_args("Two"));
    EXPECT_FALSE(second.ok);
    EXPECT_THAT(second.error, ::testing::MatchesRegex("Please wait [0-9]+ ms before retrying this action"));
    EXPECT_EQ(requests().size(), sent);  // nothing reached the backend

    bridge::reset_rate_limiter_for_testing();
    bridge::stop_rate_limiter_clock_for_testing();
    json bad = send_args("Three");
    // An id with a path in it fails the identifier check. That the next, valid send is told to
    // wait shows the limiter is consulted before the ids: a refused call has used the window too.
    bad["zorvId"] = "../etc";
    Reply refused = call("send_message_streaming", bad);
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, ::testing::HasSubstr("zorv_id"));
    Reply after = call("send_message", send_args("Four"));
    EXPECT_THAT(after.error, ::testing::StartsWith("Please wait "));
}

TEST_F(ChatTest, CancelStreamSendsTheSpokenCountAsTextAndChecksItsIds) {
    create_zorv();
    const struct {
        std::optional<json> spoken;  // none: the key is left out
        // The backend takes its arguments as text. A missing key and an explicit null both become
        // "0", while a negative number is passed on as it is, so -5 arrives as "-5" and is not
        // raised to zero by the bridge.
        const char* expected;
    } cases[] = {{std::nullopt, "0"}, {json(nullptr), "0"}, {json(-5), "-5"}, {json(120), "120"}};
    for (const auto& c : cases) {
        json args = {{"userId", kUser}, {"zorvId", zorv_id_}, {"password", kPassword}};
        if (c.spoken) args["spokenChars"] = *c.spoken;
        Reply reply = call("cancel_stream", args);
        ASSERT_TRUE(reply.ok) << reply.error;
        const json logged = requests_of("cancel-stream").back();
        EXPECT_EQ(logged["args"], json::array({kUser, zorv_id_, c.expected}));
    }
    // A difference on purpose: identifier checks where ids were forwarded unchecked.
    Reply refused = call("cancel_stream", {{"userId", "a/b"}, {"zorvId", zorv_id_}, {"password", kPassword}});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error, ::testing::HasSubstr("user_id"));
}

TEST_F(ChatTest, ACloudProviderNeverSeesASecretOwnerFieldWhileTheLocalModelDoes) {
    // The two providers are compared with the same fields: the public and private values must
    // reach both, and the secret one the local model alone. The number added to each value keeps
    // it from turning up in the prompt by chance.
    for (const char* provider : {"openai", "ollama"}) {
        SCOPED_TRACE(provider);
        TearDown();
        SetUp();
        app_ = std::make_shared<accounts::test::RecordingApp>();
        create_zorv(provider, std::string(provider) == "ollama" ? "llama3.2" : "gpt-4o-mini");
        for (const auto& [key, value, sensitivity] :
             std::vector<std::tuple<std::string, std::string, std::string>>{{"city", "Lisbon-7731", "public"},
                                                                            {"employer", "Acme-5120", "private"},
                                                                            {"bank_pin", "PIN-90417", "secret"}}) {
            Reply set = call("set_owner_info_field", {{"userId", kUser},
                                                      {"zorvId", zorv_id_},
                                                      {"password", kPassword},
                                                      {"category", "standard"},
                                                      {"key", key},
                                                      {"value", value},
                                                      {"sensitivity", sensitivity}});
            ASSERT_TRUE(set.ok) << set.error;
        }
        Reply reply = call("send_message", send_args("What do you know about me?"));
        ASSERT_TRUE(reply.ok) << reply.error;
        const auto calls = server_->calls();
        // One model call in a fresh setup, so calls[0] is certain to be the prompt of this send.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_THAT(calls[0].body, ::testing::HasSubstr("Lisbon-7731"));
        EXPECT_THAT(calls[0].body, ::testing::HasSubstr("Acme-5120"));
        if (std::string(provider) == "ollama") EXPECT_THAT(calls[0].body, ::testing::HasSubstr("PIN-90417"));
        else EXPECT_THAT(calls[0].body, ::testing::Not(::testing::HasSubstr("PIN-90417")));
    }
}

// The backend dies after the exchange is committed and before it answers; the
// bridge restarts it and resends the call under the same request key.
TEST_F(ChatTest, ASendResentAfterTheBackendDiedIsAnsweredFromTheStoredExchange) {
    // The marker file and the two variables must be in place before create_zorv, because the
    // backend gets its environment when it starts. The file itself is not written until the Zorv
    // exists, so the setup runs undisturbed.
    const fs::path die_once = root() / "die-once";
    ::setenv("ZORVS_BACKEND_DIE_AT", "send-message-stored", 1);
    ::setenv("ZORVS_BACKEND_DIE_ONCE", die_once.c_str(), 1);
    create_zorv();
    std::size_t exchanges = 0;
    for (const char* command : {"send_message", "send_message_streaming"}) {
        SCOPED_TRACE(command);
        const std::string backend_command = command == std::string("send_message") ? "send-message"
                                                                                   : "send-message-streaming";
        bridge::reset_rate_limiter_for_testing();
        // Arms the death anew for each command. The file is gone once the backend has died, so the
        // restarted one gets past the same point and can answer.
        std::ofstream(die_once).put('1');
        const pid_t before = *bridge::sidecar_pid_for_testing();
        // The count is taken before the send because the server is shared by both rounds; one more
        // call afterwards means that the resend did not ask the model again.
        const std::size_t model_calls = server_->calls_to("/api/chat").size();

        Reply reply = call(command, send_args("Say it once."));
        ASSERT_TRUE(reply.ok) << reply.error;
        ++exchanges;
        EXPECT_FALSE(fs::exists(die_once));  // the first run did die where it should
        EXPECT_NE(*bridge::sidecar_pid_for_testing(), before);

        // Two attempts of one call: the same request key on both.
        const auto sent = requests_of(backend_command);
        ASSERT_EQ(sent.size(), 2u);
        const auto& first = sent[sent.size() - 2];
        const auto& resent = sent.back();
        EXPECT_FALSE(first.at("request_key").get<std::string>().empty());
        EXPECT_EQ(first.at("request_key"), resent.at("request_key"));

        // One model call, one stored exchange, and the page is answered with it.
        EXPECT_EQ(server_->calls_to("/api/chat").size(), model_calls + 1);
        const json blocks = session_blocks();
        // Two blocks per exchange: 2 after the first command and 4 after the second. A resend that
        // was stored twice would show up here as two blocks too many.
        ASSERT_EQ(blocks.size(), 2 * exchanges);
        EXPECT_EQ(blocks[0]["content"]["response"], "Hello there. I am your Zorv! Ask away.");
        EXPECT_EQ(blocks[1]["content"]["user_message"], "Say it once.");
        EXPECT_EQ(reply.value["success"], true);
        EXPECT_EQ(reply.value["response"], blocks[0]["content"]["response"]);
        EXPECT_EQ(reply.value["block_number"], blocks[0]["block_number"]);
    }
    // The streaming resend still ends the page's stream, with the stored text.
    const auto ends = events("tts-stream-end");
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back()["full_text"], "Hello there. I am your Zorv! Ask away.");

    // A new call with the same words is a new exchange.
    bridge::reset_rate_limiter_for_testing();
    // The marker is not written again, so the backend survives this send. Recognition of a
    // repeated call therefore rests on the request key and not on the words: the store grows from
    // 4 blocks to 6.
    Reply again = call("send_message", send_args("Say it once."));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(session_blocks().size(), 2 * exchanges + 2);
}

// A reply that never ends: the backend ends it itself just before the native
// side would stop waiting, so the send fails once, with the model's time-out,
// the backend left running and nothing resent; nothing of it is left running.
TEST_F(ChatTest, AnEndlessReplyFailsBeforeItsTimeOutWithoutAResendAndLeavesNothingRunning) {
    ChatScript script;
    // The model sends one token and then stalls, and the test never releases it, so nothing but a
    // time limit can end this reply.
    script.hold_after = 1;
    server_->set_script(script);
    create_zorv();
    const pid_t backend = *bridge::sidecar_pid_for_testing();
    // Shortens the wait to three seconds so the test need not sit through the real limit. It is
    // set after create_zorv, which keeps the setup clear of it, and put back to zero before the
    // first ASSERT, so a failure cannot leave it behind for other tests.
    bridge::set_timeout_cap_for_testing(std::chrono::seconds(3));
    Reply reply = call("send_message_streaming", send_args("Talk forever"));
    bridge::set_timeout_cap_for_testing(std::chrono::seconds(0));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["success"], false) << reply.text;
    EXPECT_EQ(reply.value["error"], "No answer from the local model server in time. Try again in a moment.");
    EXPECT_TRUE(session_blocks().empty());
    EXPECT_EQ(requests_of("send-message-streaming").size(), 1u);  // not resent
    // The same process id before and after means the backend was neither killed nor restarted. A
    // time-out on the bridge's side would have led to a restart and a second logged request.
    EXPECT_EQ(bridge::sidecar_pid_for_testing(), backend);        // not killed
    EXPECT_TRUE(bridge::is_sidecar_ready());
    EXPECT_EQ(server_->calls_to("/api/chat").size(), 1u);

    // The reply is over: Stop finds nothing to end.
    Reply stopped = call("cancel_stream", {{"userId", kUser}, {"zorvId", zorv_id_}, {"password", kPassword}});
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.value["cancelled"], false);

    // The same backend answers the next send.
    server_->set_script(ChatScript{});
    bridge::reset_rate_limiter_for_testing();
    Reply next = call("send_message", send_args("Hello again"));
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.value["response"], "Hello there. I am your Zorv! Ask away.");
    EXPECT_EQ(bridge::sidecar_pid_for_testing(), backend);
    EXPECT_EQ(server_->calls_to("/api/chat").size(), 2u);
}

TEST_F(ChatTest, AModelFailureIsAReplyWithoutSuccessAndLeavesNoExchange) {
    ChatScript script;
    script.status = 500;
    server_->set_script(script);
    create_zorv();
    Reply reply = call("send_message", send_args("Hi"));
    // Two levels of failure are kept apart: ok says that the command itself was carried out and
    // answered, while "success" in its value says whether the model gave a reply. A failing model
    // is an answered command with success false.
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["success"], false);
    EXPECT_EQ(reply.value["error"], "The local model server answered with status 500: model failed");
    EXPECT_TRUE(session_blocks().empty());

    // A local model that takes no tools is asked again without them.
    script.status = 200;
    script.refuses_tools = true;
    server_->set_script(script);
    bridge::reset_rate_limiter_for_testing();
    Reply toolless = call("send_message", send_args("Hi"));
    ASSERT_TRUE(toolless.ok) << toolless.error;
    EXPECT_EQ(toolless.value["response"], "Hello there. I am your Zorv! Ask away.");
    const auto chats = server_->calls_to("/api/chat");
    // One failed request from the first send, then two from the second: the one with tools that
    // was refused, and the repeat without them at index 2.
    ASSERT_EQ(chats.size(), 3u);
    EXPECT_FALSE(chats[2].json().contains("tools"));

    // No key stored for the Zorv's cloud provider: said plainly, nothing sent.
    TearDown();
    SetUp();
    create_zorv("openai", "gpt-4o-mini");
    Reply deleted = call("delete_api_key", {{"userId", kUser}, {"provider", "openai"}, {"password", kPassword}});
    ASSERT_TRUE(deleted.ok) << deleted.error;
    Reply keyless = call("send_message", send_args("Hi"));
    ASSERT_TRUE(keyless.ok) << keyless.error;
    EXPECT_EQ(keyless.value["error"], "No API key saved for OpenAI");
    EXPECT_TRUE(server_->calls().empty());
}

// A reply that stops before its protocol's end marker, or breaks off inside a
// chunk, is not a reply: it fails as cut off and nothing of it is kept.
TEST_F(ChatTest, AReplyWithoutItsEndMarkerOrCutMidChunkFailsAsCutOffAndLeavesNothing) {
    using Ending = ChatScript::Ending;
    const struct {
        const char* provider;
        const char* model;
        Ending ending;
    } cases[] = {
        {"ollama", "llama3.2", Ending::no_marker},
        {"openai", "gpt-4o-mini", Ending::no_marker},
        {"ollama", "llama3.2", Ending::cut_mid_chunk},
        {"openai", "gpt-4o-mini", Ending::cut_mid_chunk},
    };
    // The first case uses what the fixture has already set up; the later ones need a fresh server
    // and account, because create_zorv makes the same user each time.
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + (c.ending == Ending::no_marker ? " without its end" : " cut mid-chunk"));
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        ChatScript script;
        script.ending = c.ending;
        server_->set_script(script);
        create_zorv(c.provider, c.model);
        // Both commands run against the same Zorv, and the store is looked at after both, so a
        // fragment kept by either one would be found.
        for (const char* command : {"send_message", "send_message_streaming"}) {
            bridge::reset_rate_limiter_for_testing();
            Reply reply = call(command, send_args("Hi"));
            ASSERT_TRUE(reply.ok) << reply.error;
            EXPECT_EQ(reply.value["success"], false) << command;
            EXPECT_EQ(reply.value["error"], "The model's reply was cut off") << command;
        }
        EXPECT_TRUE(session_blocks().empty());
    }
}

TEST_F(ChatTest, AnImageTravelsAsAPrivateTemporaryFileThatIsGoneAfterwards) {
    create_zorv();
    const std::string image =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    Reply reply = call("analyze_image", {{"userId", kUser},
                                         {"zorvId", zorv_id_},
                                         {"imageBase64", image},
                                         {"userMessage", "What colour?"},
                                         {"password", kPassword}});
    ASSERT_TRUE(reply.ok) << reply.error;
    // Compares the raw text instead of the parsed value, which also fixes the order of the keys,
    // the spacing and the explicit null for the error.
    EXPECT_EQ(reply.text, R"({"success":true,"zorv_id":")" + zorv_id_ +
                              R"(","description":"Hello there. I am your Zorv! Ask away.","error":null})");
    const json body = server_->calls_to("/api/chat").at(0).json();
    EXPECT_EQ(body["messages"].back()["images"][0], image);
    EXPECT_EQ(body["messages"].back()["content"], "What colour?");

    const json logged = requests_of("analyze-image").back();
    // The backend is handed the image as a file path in argument 2 and the question in argument 3.
    // The model nevertheless gets the same base64 text that the page sent, as checked above, so
    // the file's content survives the trip through the disk.
    const std::string path = logged["args"][2].get<std::string>();
    EXPECT_THAT(fs::path(path).filename().string(),
                ::testing::MatchesRegex("zorvs_image_[0-9]+_[0-9a-f]+_[0-9a-f]+\\.tmp"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(logged["args"][3], "What colour?");
}

TEST_F(ChatTest, AnImageFileIsCreatedOwnerOnlyAndAnUnwritableTemporaryDirectoryStopsBeforeTheBackend) {
    create_zorv();
    // The model looks at the file while the request is in flight.
    std::promise<std::string> seen;
    ChatScript script;
    // Runs on the server's thread while the model is being asked, a moment when the image file has
    // to exist. The finding is passed out through the promise, since it is in the test's own
    // thread that it is compared. A promise can be set once, which fits the single model call made
    // here.
    script.on_request = [&](const std::string&) {
        const std::string path = requests_of("analyze-image").back()["args"][2].get<std::string>();
        struct stat status {};
        // lstat does not follow a symbolic link, so a link in place of the file would be reported
        // as "other" and fail the comparison.
        if (::lstat(path.c_str(), &status) != 0) return seen.set_value("missing");
        seen.set_value(std::string(S_ISREG(status.st_mode) ? "file " : "other ") +
                       std::to_string(status.st_mode & 0777) + (status.st_uid == ::getuid() ? " mine" : " foreign"));
    };
    server_->set_script(script);
    ::umask(0);  // the mode must not depend on the caller's mask
    Reply reply = call("analyze_image", {{"userId", kUser},
                                         {"zorvId", zorv_id_},
                                         {"imageBase64", "R0lGODlhAQABAAAAACw="},
                                         {"userMessage", ""},
                                         {"password", kPassword}});
    ::umask(022);
    ASSERT_TRUE(reply.ok) << reply.error;
    // std::to_string writes the mode in decimal on both sides: 0600 is 384, so the expected text
    // is "file 384 mine". The mask 0777 has already removed the file type bits, which S_ISREG
    // checks on its own.
    EXPECT_EQ(seen.get_future().get(), "file " + std::to_string(0600) + " mine");

    // Even root cannot make a file here.
    ::setenv("TMPDIR", "/proc", 1);
    // The successful request above is already in the log, so the count is compared with this value
    // and not with zero. An equal count afterwards means that the failure came before anything was
    // sent to the backend.
    const auto before = requests_of("analyze-image").size();
    bridge::reset_rate_limiter_for_testing();
    Reply failed = call("analyze_image", {{"userId", kUser},
                                          {"zorvId", zorv_id_},
                                          {"imageBase64", "AAAA"},
                                          {"userMessage", ""},
                                          {"password", kPassword}});
    EXPECT_FALSE(failed.ok);
    EXPECT_THAT(failed.error, ::testing::StartsWith("Failed to write temp file: "));
    // The message must go on after the fixed beginning, so that the user is also told the reason.
    EXPECT_GT(failed.error.size(), std::string("Failed to write temp file: ").size());
    EXPECT_EQ(requests_of("analyze-image").size(), before);
}

}  // namespace
}  // namespace zorvs::chat::test
