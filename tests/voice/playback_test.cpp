// Native playback against stub players: each stub on PATH writes its argv to
// a log, so the tests see exactly what was started (probes included), and
// plays by sleeping, so a stop has something to stop.
#include "bridge/location.hpp"
#include "bridge/text.hpp"
#include "voice/entries.hpp"
#include "lib/session.hpp"
#include "manifest.hpp"
#include "voice/playback.hpp"
#include "../support/recording_app.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zorvs::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Little-endian, low byte first, as RIFF number fields are stored: 24000 is 0x5DC0 and becomes C0
// 5D. The braces build the string from a list of chars, so zero bytes are kept instead of ending
// it.
std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
// The same order over four bytes: 48000 is 0xBB80 and becomes 80 BB 00 00. The top byte needs no
// mask, because an unsigned 32-bit value shifted right by 24 leaves at most 0xFF.
std::string le32(std::uint32_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
            static_cast<char>(v >> 24)};
}

// A canonical 44-byte header; `extra` bytes of samples follow it.
std::string wav_header(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint32_t data_size,
                       std::size_t extra = 0) {
    // The RIFF size leaves out its own eight bytes, hence 36 + data_size for a 44-byte header. The
    // byte rate is rate * channels * bits / 8: mono 16-bit at 24000 Hz gives 48000, so 48000 data
    // bytes last one second. A zero rate or channel count makes this field zero too, which the
    // duration cases rely on.
    std::string out = "RIFF" + le32(36 + data_size) + "WAVEfmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
                      le32(rate * channels * bits / 8) + le16(static_cast<std::uint16_t>(channels * bits / 8)) +
                      le16(bits) + "data" + le32(data_size);
    // `extra` is independent of `data_size`: the duration cases announce samples without carrying
    // them, while the tests that start a player pass the same number for both.
    return out + std::string(extra, '\0');
}

// An MPEG frame header (sync, version and layer bits in byte 1, bitrate index
// in byte 2) padded to `length` bytes.
std::string mpeg_file(unsigned char byte1, unsigned bitrate_index, std::size_t length, std::string before = "") {
    // `length` is the size of the whole result, `before` included, and resize would also cut. It
    // must therefore leave room for `before` and the four header bytes.
    std::string out = before;
    out += '\xFF';
    out += static_cast<char>(byte1);
    // The bitrate index is the high half of this byte: 9 becomes 0x90 and 15 becomes 0xF0. The low
    // half, with the sample rate and padding bits, stays zero.
    out += static_cast<char>(bitrate_index << 4);
    out += '\0';
    out.resize(length, '\0');
    return out;
}

// An ID3v2 tag: a ten-byte header followed by `body` zero bytes. The size field counts only the
// body, so id3_tag(100) is 110 bytes long.
std::string id3_tag(std::size_t body) {
    std::string tag = "ID3";
    tag += '\x04';
    tag += '\0';
    tag += '\0';
    // The size is spread over four bytes of seven bits each, so no size byte has its top bit set
    // and none can look like a frame sync. 100 is stored as 00 00 00 64, and 200 would be 00 00 01
    // 48.
    tag += static_cast<char>((body >> 21) & 0x7F);
    tag += static_cast<char>((body >> 14) & 0x7F);
    tag += static_cast<char>((body >> 7) & 0x7F);
    tag += static_cast<char>(body & 0x7F);
    return tag + std::string(body, '\0');
}

// Expected MPEG seconds are file size * 8 / bitrate: 160000 bytes at 128 kbit/s give 10, and 80000
// at 64 kbit/s give 10 as well. WAV seconds come from the header's own fields, with 0 where the
// byte rate is zero. Input that is neither format, or too short to tell, gets a flat 30.
TEST(DurationEstimate, ReadsTheHeaderOfEachFormat) {
    const std::string tag = id3_tag(100);
    std::string sync_in_tag = id3_tag(100);
    // Index 20 lies in the tag's body, which covers bytes 10 to 109. The three bytes form a valid
    // MPEG-1 layer III header with bitrate index 1, or 32 kbit/s. Taking it for a frame would make
    // the 16000-byte case 4 seconds instead of the expected 1.
    sync_in_tag[20] = '\xFF';  // a frame sync inside the tag must not count
    sync_in_tag[21] = '\xFB';
    sync_in_tag[22] = '\x10';
    // The fallback cases use sizes that tell 128 kbit/s from the rate the index would otherwise
    // name. In layer II, index 14 means 384 kbit/s, so 16000 bytes would last a third of a second
    // and not 1.0. The tag cases add 15890 bytes to a 110-byte tag, again 16000 in all.
    const struct {
        const char* name;
        std::string bytes;
        double seconds;
    } cases[] = {
        {"wav 1 s", wav_header(1, 24000, 16, 48000), 1.0},
        {"wav stereo 44.1 kHz", wav_header(2, 44100, 16, 44100 * 4 * 3), 3.0},
        {"wav without channels", wav_header(0, 24000, 16, 48000), 0.0},
        {"wav without rate", wav_header(1, 0, 16, 48000), 0.0},
        {"mpeg-1 layer III 128 kbit/s", mpeg_file(0xFB, 9, 160000), 10.0},
        {"mpeg-1 layer III 320 kbit/s", mpeg_file(0xFB, 14, 400000), 10.0},
        {"bitrate index 0 falls back to 128 kbit/s", mpeg_file(0xFB, 0, 160000), 10.0},
        {"bitrate index 15 falls back", mpeg_file(0xFB, 15, 160000), 10.0},
        {"mpeg-2 layer III 64 kbit/s", mpeg_file(0xF3, 8, 80000), 10.0},
        {"mpeg-2.5 layer III 8 kbit/s", mpeg_file(0xE3, 1, 10000), 10.0},
        {"reserved version falls back", mpeg_file(0xEB, 9, 16000), 1.0},
        {"layer II falls back", mpeg_file(0xFD, 14, 16000), 1.0},
        {"id3 then a frame, the tag counted in the length", mpeg_file(0xFB, 13, 32000, tag), 1.0},
        {"id3 without a frame", tag + std::string(15890, '\0'), 1.0},
        {"a sync inside the tag is skipped", sync_in_tag + std::string(15890, '\0'), 1.0},
        {"three bytes", "RIF", 30.0},
        {"neither format", std::string("OggS") + std::string(1000, '\0'), 30.0},
        {"empty", "", 30.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(estimate_audio_duration(c.bytes), c.seconds) << c.name;
}

// The inputs are raw wait statuses as Linux encodes them: the exit code sits in the second byte,
// so 3 << 8 means exit 3, the signal number in the low seven bits, and 0x80 marks a core dump.
TEST(WaitStatus, IsWrittenAsExitCodeOrSignal) {
    EXPECT_EQ(describe_wait_status(0), "exit status: 0");
    EXPECT_EQ(describe_wait_status(3 << 8), "exit status: 3");
    EXPECT_EQ(describe_wait_status(SIGTERM), "signal: 15 (SIGTERM)");
    EXPECT_EQ(describe_wait_status(SIGSEGV | 0x80), "signal: 11 (SIGSEGV) (core dumped)");
}

TEST(DebugQuoting, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(bridge::quote_for_message("/a/b.wav"), "\"/a/b.wav\"");
    // Newline and tab have short escapes; the control byte 0x01 has none and is written as its hex
    // number in braces, without leading zeros.
    EXPECT_EQ(bridge::quote_for_message("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
}

// Gives each test its own directory tree, environment and event recorder. Playback has two
// results: play_audio_native's reply, and later an "audio-playback-ended" event. Tests therefore
// wait for the event before they read the stubs' log, and the log shows which programs ran and
// with what arguments.
class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zorvs-playback-test-XXXXXX";
        root_ = fs::path(::mkdtemp(pattern));
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        saved_cwd_ = fs::current_path();
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::unsetenv("ZORVS_TEST_PLAYER_SECONDS");
        ::unsetenv("ZORVS_TEST_PLAYER_EXIT");
        // The development layout: the project directory holds gui_bridge.py.
        bridge::set_executable_path_for_testing(root_ / "nowhere" / "zorvs");
        fs::create_directories(project() / "audio");
        std::ofstream(project() / "gui_bridge.py") << "";
        fs::current_path(project());
        fs::create_directories(bin());
        // Signed in as the account whose folder is users/0a1b.
        nlohmann::json signed_in = {{"success", true},
                                    {"user_id", "u"},
                                    {"data_dir", (root_ / "data" / "zorvs" / "users" / "0a1b").string()}};
        // The account_audio() folder lies under this data_dir, while the 0c2d folder used in the
        // refusal test does not; that is what separates the user's own replies from another
        // account's.
        lib::bind_session(signed_in);
        // Only the stubs are on PATH, so whatever is installed here plays no part.
        ::setenv("PATH", bin().c_str(), 1);
        // Logs like the other stubs but then delivers the signal for real. The absolute path is
        // needed because PATH holds nothing but stubs.
        put_stub("kill", "exec /usr/bin/kill \"$@\"\n");
    }
    void TearDown() override {
        // A player a failed test left running must not outlive it.
        stop_audio_native();
        // The working directory is inside root_. Left there, the next SetUp would ask for the
        // current path of a deleted directory, and fs::current_path() would throw.
        fs::current_path(saved_cwd_);
        ::setenv("PATH", saved_path_.c_str(), 1);
        bridge::set_executable_path_for_testing(std::nullopt);
        std::error_code ec;
        // With the error code argument, a failed clean-up is ignored instead of throwing out of
        // TearDown.
        fs::remove_all(root_, ec);
    }

    fs::path root() const { return root_; }
    fs::path project() const { return root_ / "proj"; }
    fs::path bin() const { return root_ / "bin"; }
    fs::path app_data() const { return root_ / "data" / manifest::kApplicationIdentifier; }
    // Where spoken replies live. A file played from here is expected to be deleted afterwards,
    // unlike one in app_data(), so a test that needs its file again should not put it here.
    fs::path account_audio() const { return root_ / "data" / "zorvs" / "users" / "0a1b" / "zorvs" / "9f8e" / "speech"; }

    // A program on PATH that logs "<name> [arg] [arg]..." and then runs `body`.
    void put_stub(const std::string& name, const std::string& body) {
        // The log line is written before `body` runs, so a stub that is still sleeping or gets
        // killed has already been recorded. Brackets around each argument show where it begins and
        // ends, even if it contains spaces. `name` goes into single quotes in the script and must
        // not contain one.
        const fs::path path = bin() / name;
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before it is made executable.
        std::ofstream(path) << "#!/bin/sh\n{ printf '%s' '" << name
                            << "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } >> '"
                            << log_path().string() << "'\n"
                            << body;
        fs::permissions(path, fs::perms::owner_all);
    }
    // A player: probes answer at once; playing sleeps, then exits as told.
    void put_player(const std::string& name) {
        // The script reads both variables when it runs, so a test may set them after installing
        // the player. Unset, they mean no sleep and exit 0. The probe arguments leave before
        // either is used, so a probe succeeds even when playing is told to fail.
        put_stub(name,
                 "case \"$1\" in --help|-version) exit 0;; esac\n"
                 "/bin/sleep \"${ZORVS_TEST_PLAYER_SECONDS:-0}\"\n"
                 "exit \"${ZORVS_TEST_PLAYER_EXIT:-0}\"\n");
    }
    // Playing sleeps with exec, so a signal meant for the player reaches the sleep.
    void put_long_player(const std::string& name) {
        // Thirty seconds is longer than the 20 that wait_for_end allows, so a test passes only if
        // the stop ended the player and not the sleep running out.
        put_stub(name, "case \"$1\" in --help|-version) exit 0;; esac\nexec /bin/sleep 30\n");
    }

    static fs::path write_file(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path log_path() const { return root_ / "calls.log"; }
    // A log that does not exist yet reads as no calls, which is how tests see that nothing was
    // started.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Waits for the `count`-th "audio-playback-ended" and returns its payload.
    json wait_for_end(std::size_t count = 1) {
        // The steady clock keeps the limit unaffected by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // Rebuilt from the full list on each round, since the recorder keeps its events for
            // the whole test. `count` is therefore cumulative and starts at 1: a test's second
            // playback waits for 2.
            std::vector<json> ends;
            for (const auto& event : app_->events()) {
                if (event.name == "audio-playback-ended") ends.push_back(event.payload);
            }
            if (ends.size() >= count) return ends[count - 1];
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A non-fatal failure, because gtest's fatal macros cannot be used in a function that
        // returns a value. The null returned next then fails the caller's comparison as well.
        ADD_FAILURE() << "no audio-playback-ended event";
        return nullptr;
    }
    std::size_t end_events() const {
        std::size_t n = 0;
        for (const auto& event : app_->events()) n += event.name == "audio-playback-ended";
        return n;
    }

    // gtest builds a new fixture object for each test, so the event count starts at zero every
    // time.
    std::shared_ptr<zorvs::test::RecordingApp> app_ = std::make_shared<zorvs::test::RecordingApp>();

private:
    fs::path root_;
    std::string saved_path_;
    fs::path saved_cwd_;
};

TEST_F(PlaybackTest, ThePlayerGetsItsOptionsAndThenTheAbsolutePath) {
    put_player("pw-play");
    put_player("ffplay");
    const fs::path wav = write_file(project() / "audio" / "clip.wav", wav_header(1, 24000, 16, 48000, 48000));
    const fs::path mp3 = write_file(app_data() / "reply.mp3", mpeg_file(0xFB, 9, 160000));
    // The name says MP3 in capitals but the bytes are an MPEG frame at 128 kbit/s: 16000 * 8 /
    // 128000 gives the 1.0 second expected below. Letter case affects the choice of player, not
    // the duration.
    const fs::path upper = write_file(account_audio() / "LOUD.MP3", mpeg_file(0xFB, 9, 16000));

    const struct {
        std::string file_path;
        const char* player;
        double duration;
        std::vector<std::string> calls;
    } cases[] = {
        // A relative path is taken inside the project directory.
        {"audio/clip.wav", "pw-play", 1.0, {"pw-play [--help]", "pw-play [" + wav.string() + "]"}},
        // ".mp3" never goes to pw-play, which is not even probed.
        {mp3.string(),
         "ffplay",
         10.0,
         {"ffplay [-version]", "ffplay [-nodisp] [-autoexit] [-loglevel] [quiet] [" + mp3.string() + "]"}},
        // The test is case-sensitive: ".MP3" is probed with pw-play first.
        {upper.string(), "pw-play", 1.0, {"pw-play [--help]", "pw-play [" + upper.string() + "]"}},
    };
    // Counts on across the cases because events pile up, whereas the log is removed before each
    // case and compared whole.
    std::size_t ended = 0;
    for (const auto& c : cases) {
        fs::remove(log_path());
        auto reply = play_audio_native(c.file_path, app_);
        ASSERT_TRUE(reply.ok()) << reply.error();
        // Compared as text because json treats 1 and 1.0 as equal; the dump also pins that the
        // duration is written as a floating-point number.
        EXPECT_EQ(reply.value().dump(), json({{"duration", c.duration}, {"player", c.player}}).dump());
        EXPECT_EQ(wait_for_end(++ended), json({{"error", nullptr}, {"success", true}})) << c.file_path;
        EXPECT_EQ(calls(), c.calls) << c.file_path;
    }
}

TEST_F(PlaybackTest, WithoutPwPlayOrFfplayItFallsBackToAplayUnprobed) {
    // Mono, 8 bits at 8000 Hz is 8000 bytes a second, so this is one second of data.
    const fs::path wav = write_file(app_data() / "a.wav", wav_header(1, 8000, 8, 8000, 8000));
    // None of the three: the start itself fails and only the event says so.
    auto missing = play_audio_native(wav.string(), app_);
    // The reply is a success naming aplay even though no such program exists: a player that cannot
    // be started is reported by the event alone.
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_EQ(missing.value().at("player"), "aplay");
    EXPECT_EQ(wait_for_end(1), json({{"error",
                                      "Failed to start audio player 'aplay': No such file or directory (os "
                                      "error 2)"},
                                     {"success", false}}));

    put_player("aplay");
    ::setenv("ZORVS_TEST_PLAYER_EXIT", "3", 1);
    ASSERT_TRUE(play_audio_native(wav.string(), app_).ok());
    EXPECT_EQ(wait_for_end(2), json({{"error", "Audio player exited with error: exit status: 3"}, {"success", false}}));
    // Exactly one line: the failed first attempt started nothing that could log, and aplay was run
    // without a probe before it.
    EXPECT_EQ(calls(), std::vector<std::string>{"aplay [" + wav.string() + "]"});
}

// Every refused path goes through both playing and reading, which must give the same message.
// Existence is checked before location: "--help" would also be outside the audio folder, yet it is
// reported as missing. Messages show the path as requested, with links and ".." unresolved.
TEST_F(PlaybackTest, OnlyRegularFilesInsideTheAudioFoldersArePlayedOrRead) {
    put_player("pw-play");
    const std::string wav = wav_header(1, 24000, 16, 48000, 48000);
    write_file(project() / "-", wav);                  // in the project, not in its audio folder
    write_file(project() / "audio" / "-nodisp", wav);  // inside, named like an option
    write_file(root() / "loose.wav", wav);
    fs::create_directories(app_data() / "folder.wav");
    // The link itself is inside the audio folder and only its target is outside, so this passes
    // only if the decision is made on the resolved path.
    fs::create_symlink(root() / "loose.wav", project() / "audio" / "link.wav");
    // Valid WAV content, so the refusal can only come from where the file is.
    write_file(root() / "data" / "zorvs" / "users" / "0a1b" / "account.db", wav);  // the account, not its audio
    const fs::path others = root() / "data" / "zorvs" / "users" / "0c2d" / "zorvs" / "9f8e" / "speech" /
                            "s_chunk_0.wav";
    write_file(others, wav);  // another account's reply
    const std::string proj = project().string();
    const struct {
        std::string file_path;
        std::string error;
    } refused[] = {
        {"-", "Audio file is outside the application's audio and data folders: \"" + proj + "/-\""},
        {"--help", "Audio file does not exist: \"" + proj + "/--help\""},
        {"audio/missing.wav", "Audio file does not exist: \"" + proj + "/audio/missing.wav\""},
        {(root() / "loose.wav").string(),
         "Audio file is outside the application's audio and data folders: \"" + (root() / "loose.wav").string() + "\""},
        {"audio/link.wav",
         "Audio file is outside the application's audio and data folders: \"" + proj + "/audio/link.wav\""},
        {"audio/../-", "Audio file is outside the application's audio and data folders: \"" + proj + "/audio/../-\""},
        {(app_data() / "folder.wav").string(),
         "Audio file is not a regular file: \"" + (app_data() / "folder.wav").string() + "\""},
        {(root() / "data" / "zorvs" / "users" / "0a1b" / "account.db").string(),
         "Audio file is outside the application's audio and data folders: \"" +
             (root() / "data" / "zorvs" / "users" / "0a1b" / "account.db").string() + "\""},
        {others.string(),
         "Audio file is outside the application's audio and data folders: \"" + others.string() + "\""},
    };
    for (const auto& c : refused) {
        auto played = play_audio_native(c.file_path, app_);
        ASSERT_FALSE(played.ok()) << c.file_path;
        EXPECT_EQ(played.error(), c.error);
        auto read = get_audio_base64(c.file_path);
        ASSERT_FALSE(read.ok()) << c.file_path;
        EXPECT_EQ(read.error(), c.error);
    }
    // pw-play is installed as a stub, so even a probe would have left a line here.
    EXPECT_TRUE(calls().empty()) << "a refused path started a process";
    EXPECT_EQ(end_events(), 0u);

    // A name that looks like an option reaches the player only as an absolute path.
    ASSERT_TRUE(play_audio_native("audio/-nodisp", app_).ok());
    wait_for_end(1);
    // Only the last line is compared, since the probe's line comes before it.
    EXPECT_EQ(calls().back(), "pw-play [" + proj + "/audio/-nodisp]");
}

TEST_F(PlaybackTest, StopSignalsThePlayingChildAndItsEndStillArrives) {
    put_long_player("pw-play");
    const fs::path wav = write_file(account_audio() / "s_chunk_1.wav", wav_header(1, 24000, 16, 48000, 48000));
    ASSERT_TRUE(play_audio_native(wav.string(), app_).ok());
    // The worker stores the pid just after the start; wait for the player to run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Two lines mean the probe and then the playing run; after the first alone there would be no
    // player to stop yet.
    while (calls().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The second line is written by the child, possibly before the worker has stored its pid. The
    // pause gives the worker time to do so, as a stop that finds no pid signals nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop_audio_native();
    EXPECT_EQ(wait_for_end(1),
              json({{"error", "Audio player exited with error: signal: 15 (SIGTERM)"}, {"success", false}}));
    const auto log = calls();
    // Probe, player and kill. Fatal on a mismatch, because log[2] is read next.
    ASSERT_EQ(log.size(), 3u);
    // rfind with position 0 matches only at the start, so this is a prefix test. The arguments of
    // kill are left open.
    EXPECT_EQ(log[2].rfind("kill [", 0), 0u) << log[2];

    // The slot is empty now: a second stop starts nothing.
    stop_audio_native();
    EXPECT_EQ(calls().size(), 3u);
}

TEST_F(PlaybackTest, ASpokenReplyIsGoneOncePlayedAndOtherAudioStays) {
    put_player("pw-play");
    const std::string wav = wav_header(1, 24000, 16, 480, 480);
    const fs::path reply = write_file(account_audio() / "speech_1_ab_chunk_1.wav", wav);
    // Two levels up from .../zorvs/9f8e/speech is .../zorvs, so the preview lands in
    // .../zorvs/previews, beside the 9f8e folder and not in it.
    const fs::path preview = write_file(account_audio().parent_path().parent_path() / "previews" / "p.wav", wav);
    const fs::path sample = write_file(app_data() / "mine.wav", wav);
    // Played to its end, stopped, or never started: a reply is heard once.
    ::setenv("ZORVS_TEST_PLAYER_EXIT", "1", 1);
    std::size_t ended = 0;
    // The stub exits with 1 here, so the reply and the preview must be deleted even though their
    // playback failed, while the file in app_data() stays.
    for (const fs::path& path : {reply, preview, sample}) {
        ASSERT_TRUE(play_audio_native(path.string(), app_).ok());
        wait_for_end(++ended);
    }
    EXPECT_FALSE(fs::exists(reply));
    EXPECT_FALSE(fs::exists(preview));
    EXPECT_TRUE(fs::exists(sample));
}

// The player this machine installs, against ALSA's null device: what a
// desktop's sound server would get, with no sound card needed.
TEST_F(PlaybackTest, TheInstalledPlayerPlaysARealWavToTheNullSink) {
    if (!fs::exists("/usr/bin/aplay")) GTEST_SKIP() << "aplay is not installed";
    // PATH holds only bin(), so the real program has to be linked in. With no pw-play or ffplay
    // there, playback falls through to it.
    fs::create_symlink("/usr/bin/aplay", bin() / "aplay");
    fs::create_directories(root() / "home");
    // ALSA reads this file from HOME, which SetUp pointed at root_/home. The null type accepts the
    // samples and discards them.
    std::ofstream(root() / "home" / ".asoundrc") << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
    // 16000 Hz at two bytes a sample is 32000 bytes a second, so 3200 bytes last a tenth of a
    // second.
    const fs::path wav = write_file(app_data() / "tone.wav", wav_header(1, 16000, 16, 3200, 3200));
    auto reply = play_audio_native(wav.string(), app_);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value().at("player"), "aplay");
    EXPECT_EQ(wait_for_end(1), json({{"error", nullptr}, {"success", true}}));
}

TEST_F(PlaybackTest, StopAfterThePlayerEndedSignalsNothing) {
    put_player("pw-play");
    const fs::path wav = write_file(app_data() / "short.wav", wav_header(1, 24000, 16, 480, 480));
    stop_audio_native();  // nothing has played yet
    ASSERT_TRUE(play_audio_native(wav.string(), app_).ok());
    EXPECT_EQ(wait_for_end(1), json({{"error", nullptr}, {"success", true}}));
    // The worker reaped its child and forgot the id: its pid may already
    // belong to another process, which must not be signalled.
    stop_audio_native();
    // The log covers both stops, the one before any playback and the one after it ended, so a kill
    // from either would show.
    for (const std::string& line : calls()) EXPECT_NE(line.rfind("kill", 0), 0u) << line;
}

TEST_F(PlaybackTest, Base64IsADataUrlWhoseTypeFollowsTheGivenName) {
    // The length is given because the literal contains a zero byte, which would otherwise end the
    // string after "RIFF".
    const fs::path wav = write_file(app_data() / "a.wav", std::string("RIFF\x00\xff", 6));
    const fs::path ogg = write_file(app_data() / "a.ogg", "OggS");
    const fs::path upper = write_file(app_data() / "b.WAV", "xyz");
    const fs::path empty = write_file(app_data() / "empty.wav", "");
    EXPECT_EQ(get_audio_base64(wav.string()).value(), "data:audio/wav;base64,UklGRgD/");
    // Only a lower-case ".wav" yields audio/wav; the Ogg file and ".WAV" both get audio/mpeg. The
    // inputs also cover padding: four bytes end in "==", three bytes need none.
    EXPECT_EQ(get_audio_base64(ogg.string()).value(), "data:audio/mpeg;base64,T2dnUw==");
    EXPECT_EQ(get_audio_base64(upper.string()).value(), "data:audio/mpeg;base64,eHl6");
    auto refused = get_audio_base64(empty.string());
    // An empty file is an error, not a data URL with nothing after the comma.
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Audio file is empty: \"" + empty.string() + "\"");
}

// Through the registered handlers, as the dispatcher calls them.
TEST_F(PlaybackTest, TheCommandsReadTheirArgumentsAndAnswerOnce) {
    lib::CommandRegistry registry;
    voice::register_commands(registry);
    // Runs a handler the way a request would and returns its parsed answer. The resolver writes
    // into the local `answer`, so the handler has to answer before it returns, which the check on
    // answered() confirms.
    const auto call = [&](const std::string& command, json args) {
        std::string answer;
        shell::Invoke invoke{command, std::move(args), "main",
                             shell::Resolver([&](std::string text) { answer = text; })};
        registry.entries().at(command).handler(invoke, app_);
        EXPECT_TRUE(invoke.resolver.answered()) << command;
        return json::parse(answer);
    };
    EXPECT_EQ(call("stop_audio_native", json::object()), json({{"ok", true}, {"value", nullptr}}));
    const json missing = call("play_audio_native", json::object());
    EXPECT_EQ(missing.at("ok"), false);
    EXPECT_EQ(missing.at("error"),
              "invalid args `filePath` for command `play_audio_native`: command "
              "play_audio_native missing required key filePath");
    const json wrong = call("get_audio_base64", {{"filePath", 7}});
    EXPECT_EQ(wrong.at("ok"), false);
    // Only part of the message is compared, so the rest of its wording may change without breaking
    // this test.
    EXPECT_NE(wrong.at("error").get<std::string>().find("expected a string"), std::string::npos) << wrong.dump();
    const fs::path wav = write_file(app_data() / "a.wav", "RIFF");
    EXPECT_EQ(call("get_audio_base64", {{"filePath", wav.string()}}),
              json({{"ok", true}, {"value", "data:audio/wav;base64,UklGRg=="}}));
}

}  // namespace
}  // namespace zorvs::voice
