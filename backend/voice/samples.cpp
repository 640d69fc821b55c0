// Voice samples: stored from the bytes a one-shot run reads on its standard
// input, recorded from the default capture device, and transcribed by
// pocketsphinx after sox has made them 16 kHz mono.
#include "core/args.hpp"
#include "core/registry.hpp"
#include "storage/clock.hpp"
#include "storage/files.hpp"
#include "voice/jobs.hpp"
#include "voice/programs.hpp"
#include "voice/registration.hpp"
#include "voice/voice_store.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSample = 64 * 1024 * 1024;
constexpr auto kConversionTimeout = std::chrono::seconds(120);
constexpr auto kRecognitionTimeout = std::chrono::seconds(300);
constexpr const char* kModelDirectory = "/usr/share/pocketsphinx/model/en-us";

json failure(const std::string& error) { return json{{"success", false}, {"error", error}}; }

// The container the bytes are in, by their first bytes; the name's extension
// tells sox how to read the file.
std::string extension_for(const std::string& bytes) {
    const auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() && bytes.compare(at, magic.size(), magic) == 0;
    };
    if (starts("RIFF") && starts("WAVE", 8)) return ".wav";
    if (starts("OggS")) return ".ogg";
    if (starts("fLaC")) return ".flac";
    if (starts("\x1a\x45\xdf\xa3")) return ".webm";
    if (starts("ftyp", 4)) return ".m4a";
    if (starts("ID3") || (bytes.size() > 1 && static_cast<unsigned char>(bytes[0]) == 0xff &&
                          (static_cast<unsigned char>(bytes[1]) & 0xe0) == 0xe0))
        return ".mp3";
    return ".bin";
}

Result<std::string> read_all(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::string("Could not read the audio: ") + std::strerror(errno));
        if (n == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxSample) return fail("The recording is too large");
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string new_sample_name(const std::string& prefix, const std::string& extension) {
    return prefix + "_" + std::to_string(now_unix()) + "_" + random_hex(4) + extension;
}

Result<json> save_recorded_audio(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string& user_id = args.positional(0);
    TRY(open_for_zorv(context.settings, user_id, nullptr, std::nullopt));
    // Only the one-shot run carries the bytes; a request line has no room for them.
    if (request.raw_input_fd < 0) return failure("save-recorded-audio reads the audio on its standard input");
    const std::string bytes = TRY(read_all(request.raw_input_fd));
    if (bytes.empty()) return failure("No audio was received");
    const fs::path directory = TRY(voice_directory(context.settings, user_id));
    const fs::path path = directory / new_sample_name("sample", extension_for(bytes));
    TRY(write_file_atomically(path, bytes));
    return json{{"success", true}, {"audio_path", path.string()}, {"size_bytes", bytes.size()}};
}

// Runs one program and turns a failure into the user's text.
Status run_step(const std::vector<std::string>& argv, std::chrono::seconds timeout, const std::string& what,
                ProgramRun* output = nullptr) {
    ProgramRun run = TRY(run_program(argv, timeout));
    if (run.timed_out) return fail(what + " did not finish in time");
    if (run.exit_code != 0) {
        std::string said = run.err.substr(0, run.err.find('\n'));
        return fail(what + " failed" + (said.empty() ? std::string() : ": " + said));
    }
    if (output) *output = std::move(run);
    return success();
}

Result<json> transcribe_audio(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 2, {"--discard"}));
    const std::string& user_id = args.positional(0);
    TRY(open_for_zorv(context.settings, request, user_id, std::nullopt));
    auto sample = checked_sample_path(context.settings, user_id, args.positional(1));
    if (!sample) return failure(sample.error());
    // What the recogniser heard for itself is kept only until it is words,
    // heard or not. A sample a form transcribes is that form's to preview and
    // save; the sweep at the next start takes what is left behind.
    struct RemoveSample {
        fs::path path;
        ~RemoveSample() {
            std::error_code ignored;
            if (!path.empty() && path.filename().string().starts_with("sample_")) fs::remove(path, ignored);
        }
    } remove_sample{args.has_switch("--discard") ? sample.value() : fs::path()};
    if (!find_program("pocketsphinx_continuous"))
        return failure("Transcription is not available: pocketsphinx is not installed");
    std::error_code ec;
    if (!fs::is_directory(fs::path(kModelDirectory) / "en-us", ec))
        return failure("Transcription is not available: the pocketsphinx English model is not installed");

    // pocketsphinx reads 16 kHz mono 16-bit audio; a little silence around
    // the speech helps it find the first and last words. Without dither (-D)
    // the copy, and so the text, is the same each time for one recording:
    // sox's random dither is enough to turn a word into another.
    const fs::path directory = sample.value().parent_path();
    const fs::path converted = directory / ("." + new_sample_name("transcribe", ".wav"));
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove_converted{converted};
    if (auto done = run_step({"sox", "-D", sample.value().string(), "-r", "16000", "-c", "1", "-b", "16",
                              converted.string(), "pad", "0.5", "0.5"},
                             kConversionTimeout, "Converting the audio with sox");
        !done)
        return failure(done.error());
    const std::string model(kModelDirectory);
    ProgramRun recognised;
    if (auto done = run_step({"pocketsphinx_continuous", "-infile", converted.string(), "-hmm", model + "/en-us", "-lm",
                              model + "/en-us.lm.bin", "-dict", model + "/cmudict-en-us.dict", "-logfn", "/dev/null"},
                             kRecognitionTimeout, "Transcription with pocketsphinx", &recognised);
        !done)
        return failure(done.error());
    // One line per utterance.
    std::string text;
    std::size_t start = 0;
    while (start < recognised.out.size()) {
        std::size_t end = recognised.out.find('\n', start);
        if (end == std::string::npos) end = recognised.out.size();
        std::string line = recognised.out.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) text += (text.empty() ? "" : " ") + line;
        start = end + 1;
    }
    return json{{"success", true},
                {"text", text},
                {"engine", "pocketsphinx"},
                {"debug", {{"language", "en-us"}, {"sample", sample.value().filename().string()}}}};
}

// Recording takes as long as asked: it runs as a job, and a second call while
// one runs for the user answers that job instead of starting another.
Result<json> record_voice_clone_audio(const Context& context, const Request& request) {
    const ParsedArgs args = TRY(ParsedArgs::parse(request.args, 1));
    const std::string& user_id = args.positional(0);
    TRY(open_for_zorv(context.settings, request, user_id, std::nullopt));
    long seconds = 10;
    if (auto text = args.flag("--duration-seconds")) {
        char* end = nullptr;
        seconds = std::strtol(text->c_str(), &end, 10);
        if (end == text->c_str() || *end != '\0') return failure("The duration must be a whole number of seconds");
    }
    if (seconds < 1 || seconds > 60) return failure("The duration must be between 1 and 60 seconds");
    if (!find_program("rec")) return failure("Recording is not available: sox's rec is not installed");
    const fs::path directory = TRY(voice_directory(context.settings, user_id));
    const fs::path path = directory / new_sample_name("recording", ".wav");
    const std::string key = "record:" + user_id;
    if (auto running = jobs().running(key)) return running->snapshot();
    Job job = jobs().start(key, [path, seconds](JobState& state) {
        state.update({{"status", "recording"}, {"audio_path", path.string()}, {"duration_seconds", seconds}});
        const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".part");
        auto done = run_step({"rec", "-q", "-r", "16000", "-c", "1", "-b", "16", temporary.string(), "trim", "0",
                              std::to_string(seconds)},
                             std::chrono::seconds(seconds + 30), "Recording with sox");
        std::error_code ec;
        if (!done) {
            fs::remove(temporary, ec);
            return state.finish(false, done.error());
        }
        fs::rename(temporary, path, ec);
        if (ec) return state.finish(false, "Could not store the recording: " + ec.message());
        state.update({{"status", "completed"}});
        state.finish(true, "");
    });
    return job->snapshot();
}

}  // namespace

void register_voice_sample_commands(CommandRegistry& registry) {
    registry.add_raw_input("save-recorded-audio", save_recorded_audio);
    registry.add("transcribe-audio", transcribe_audio);
    registry.add("record-voice-clone-audio", record_voice_clone_audio);
}

}  // namespace zorvs::backend
