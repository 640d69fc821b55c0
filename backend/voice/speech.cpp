// Local synthesis with espeak-ng, and where speech files live.
#include "voice/speech.hpp"

#include "agents/zorv_store.hpp"
#include "core/text.hpp"
#include "storage/files.hpp"
#include "voice/cloud.hpp"
#include "zorvs/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <thread>

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

// A long reply takes espeak-ng a few seconds; this only catches a hung one.
constexpr auto kEspeakTimeout = std::chrono::seconds(120);

std::string system_error(int error) { return std::strerror(error); }

// The text as the standard input of the child: an anonymous memory file, so
// it is on no command line, in no named file and behind no pipe that could
// block or break.
Result<int> text_as_input(const std::string& text) {
    // The caller owns the returned descriptor and has to close it; the failure paths below close
    // it themselves. Close-on-exec keeps it from leaking into an unrelated program started by an
    // exec elsewhere in the process.
    const int fd = memfd_create("zorvs-speech-text", MFD_CLOEXEC);
    if (fd < 0) return fail("Could not hold the text for espeak-ng: " + system_error(errno));
    std::size_t written = 0;
    // write may take fewer bytes than it was offered, so each round goes on from what is already
    // stored. An interrupted call has stored nothing and is simply repeated.
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close, which may overwrite errno and so change the reason given in the
            // message.
            const int error = errno;
            close(fd);
            return fail("Could not hold the text for espeak-ng: " + system_error(error));
        }
        written += static_cast<std::size_t>(n);
    }
    // The writes left the offset at the end of the text. A child handed this descriptor shares
    // that offset and would meet end of file at once, so it has to go back to 0 first.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        close(fd);
        return fail("Could not hold the text for espeak-ng: " + system_error(error));
    }
    return fd;
}

// Waits for the child, killing it once the time-out has passed; the exit
// status, or nothing when it had to be killed.
std::optional<int> wait_with_timeout(pid_t pid, std::chrono::steady_clock::duration timeout) {
    // The steady clock does not jump when the system time is set, so a clock change can neither
    // cut the wait short nor stretch it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        // With WNOHANG the call returns 0 while the child still runs, which falls through to the
        // deadline check and the sleep. A plain waitpid would block here and the time-out could
        // not take effect.
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        // This is the raw wait status, not the exit code: the caller has to take it apart with
        // WIFEXITED and WEXITSTATUS. A child ended by a signal of its own also comes back this
        // way.
        if (waited == pid) return status;
        if (waited < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon. It is needed to collect
            // the dead child, which would otherwise stay in the process table as a zombie.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A canonical WAV with some samples in it. Written to a stream, espeak-ng
// cannot go back to fill in the sizes of its header, so they are set here
// from the bytes it wrote.
Status check_and_seal_wav(std::string& bytes) {
    // The first 44 bytes are the header: "RIFF" at 0, "WAVE" at 8 and "data" at 36, with the
    // samples from 44 on. The size test comes first, so the compare calls cannot start past the
    // end, and exactly 44 bytes counts as no audio.
    if (bytes.size() <= 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0 ||
        bytes.compare(36, 4, "data") != 0)
        return fail("espeak-ng wrote no audio");
    // WAV sizes are little-endian, lowest byte first. The value 1036 (0x40C) becomes the bytes 0C
    // 04 00 00.
    const auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    // The size at 4 counts what follows its own field, the one at 40 only the samples. For 1044
    // bytes in memory they become 1036 and 1000. Both fields have 32 bits, which the caller's
    // limit of 256 MiB stays well below.
    put32(4, static_cast<std::uint32_t>(bytes.size() - 8));
    put32(40, static_cast<std::uint32_t>(bytes.size() - 44));
    return success();
}

// Everything a memory file holds, bounded.
Result<std::string> read_memory_file(int fd, std::size_t limit) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return fail("espeak-ng wrote no audio: " + system_error(errno));
    // Tested before the string is allocated, so an oversized output costs no second copy in
    // memory. A file of exactly the limit passes.
    if (static_cast<std::size_t>(info.st_size) > limit) return fail("espeak-ng wrote too much audio");
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread takes its position as an argument, so it does not matter where the writes to this
        // file left the offset, and no rewind is needed here.
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 means the file ended before the size fstat reported. That sets no errno,
        // so EIO stands in as the reason.
        if (n <= 0) return fail("espeak-ng wrote no audio: " + system_error(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// Renames the finished file into place and makes the rename durable.
Status publish(const fs::path& temporary, const fs::path& destination) {
    // The data is flushed before the rename, so that after a crash the final name is less likely
    // to point at a file whose contents had not reached the disk. fsync works on the file, not the
    // descriptor, so a fresh read-only one will do.
    const int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    // rename replaces an existing destination in one step: a reader opens either the old file or
    // the whole new one. When it fails, the temporary file is removed, so a failed save leaves no
    // stray copy.
    if (rename(temporary.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return fail("Could not save the speech file: " + system_error(error));
    }
    (void)fsync_directory(destination.parent_path());
    return success();
}

}  // namespace

// The name is in the destination's own directory because rename cannot cross file systems.
// "reply.wav" gives ".reply.wav.<random>.part": the random part keeps two writers of one
// destination apart, and the ".part" ending is what remove_leftover_audio looks for after a run
// that was cut off.
fs::path temporary_sibling(const fs::path& destination) {
    return destination.parent_path() / ("." + destination.filename().string() + "." + random_hex(6) + ".part");
}

Status espeak_synthesize(const std::string& text, const EspeakVoice& voice, const fs::path& out_wav_path,
                         const EspeakDelivery& delivery) {
    if (blank(text)) return fail("Nothing to speak: the text is empty");
    if (!out_wav_path.is_absolute()) return fail("The speech file's path must be absolute");
    // From here on the descriptors are plain integers without an owner object, so each early
    // return below has to close the ones opened so far.
    auto input = text_as_input(text);
    if (!input) return input.release_error();
    const int text_fd = input.value();
    const std::string voice_name = voice.name();
    // -b 1: the text is UTF-8; --stdin: all of it comes from standard input.
    // The WAV comes back on standard output, never through a file name:
    // espeak-ng silently writes nothing to a long path (a deep data home).
    std::vector<std::string> argv = {"espeak-ng",
                                     "-b",
                                     "1",
                                     "-v",
                                     voice_name,
                                     "-s",
                                     std::to_string(delivery.speed),
                                     "-p",
                                     std::to_string(delivery.pitch),
                                     "--stdout",
                                     "--stdin"};
    const int audio_fd = memfd_create("zorvs-speech-audio", MFD_CLOEXEC);
    if (audio_fd < 0) {
        close(text_fd);
        return fail("Could not hold the speech audio: " + system_error(errno));
    }
    // The pointers lead into the strings of argv, so argv must stay alive and unchanged until
    // spawn_child has returned. The closing nullptr marks the end of the list, as exec expects.
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);

    SpawnOptions options;
    options.stdin_fd = text_fd;
    options.stdout_fd = audio_fd;
    // Its complaints (an unknown voice, say) are kept for the error text.
    const int error_fd = memfd_create("zorvs-speech-errors", MFD_CLOEXEC);
    // Without the third memory file speech still works: the child's standard error goes to the
    // null stream, and a failure is reported without espeak-ng's own words.
    options.stderr_fd = error_fd >= 0 ? error_fd : kNullStream;
    pid_t pid = 0;
    const int spawned = spawn_child(args.data(), options, &pid);
    // The parent has no more use for the text whether or not the child started, so one close here
    // serves both outcomes.
    close(text_fd);
    // Gives the first line of the child's errors, at most 511 bytes, as ": <line>" ready to
    // append, or an empty string. It also closes error_fd, so each path must call it exactly once,
    // and only after the child has ended, or the message may still be missing.
    const auto complaint = [error_fd]() -> std::string {
        if (error_fd < 0) return {};
        char buffer[512];
        const ssize_t n = pread(error_fd, buffer, sizeof buffer - 1, 0);
        close(error_fd);
        if (n <= 0) return {};
        std::string text(buffer, static_cast<std::size_t>(n));
        text = text.substr(0, text.find('\n'));
        return text.empty() ? text : ": " + text;
    };
    // No child exists on this path, so there is nothing to wait for. complaint() is called just to
    // close its descriptor.
    if (spawned != 0) {
        (void)complaint();
        close(audio_fd);
        if (spawned == ENOENT) return fail("espeak-ng is not installed: local voices cannot speak");
        return fail("Could not start espeak-ng: " + system_error(spawned));
    }
    // The audio is read only after this wait, when the child can add nothing more. Since the
    // output goes to a memory file and not to a pipe, the child cannot block on a full buffer
    // while nobody reads.
    const std::optional<int> status = wait_with_timeout(pid, kEspeakTimeout);
    const std::string said = complaint();
    if (!status) {
        close(audio_fd);
        return fail("espeak-ng did not finish in time");
    }
    // An exit code other than 0 and death by a signal both count as failure, whatever audio was
    // written before it.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        close(audio_fd);
        return fail("espeak-ng failed with voice " + voice_name + said);
    }
    auto audio = read_memory_file(audio_fd, 256 * 1024 * 1024);
    close(audio_fd);
    if (!audio) return audio.release_error();
    std::string bytes = std::move(audio.value());
    // Sealing comes before saving, so output without samples does not replace an earlier file at
    // the destination.
    TRY(check_and_seal_wav(bytes));
    return save_speech_file(out_wav_path, bytes);
}

// Writes to a temporary sibling and lets publish move it into place, so the destination keeps its
// old content until the new bytes are complete. The bytes are stored as given, without a check of
// the format.
Status save_speech_file(const fs::path& out_wav_path, const std::string& bytes) {
    const fs::path temporary = temporary_sibling(out_wav_path);
    // O_EXCL refuses a name that already exists instead of writing into another writer's file, and
    // mode 0600 leaves the speech readable by its owner only.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Could not save the speech file: " + system_error(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            close(fd);
            unlink(temporary.c_str());
            return fail("Could not save the speech file: " + system_error(error));
        }
        written += static_cast<std::size_t>(n);
    }
    close(fd);
    return publish(temporary, out_wav_path);
}

// Has three outcomes: an error when the library has no such row, an empty optional when the voice
// is not a designed one, and otherwise the voice. Only the description is stored, so the voice is
// worked out again on each call, and a change to design_voice also changes how existing library
// voices sound.
static Result<std::optional<DesignedVoice>> library_voice(const Session& session, const std::string& voice_id) {
    Statement statement = TRY(
        session.db->prepare("SELECT voice_type, design_prompt, language FROM voice_library WHERE voice_id = ?1"));
    statement.bind(1, voice_id);
    if (!TRY(statement.step())) return fail("Custom voice " + voice_id + " is not in the voice library");
    if (statement.text(0) != "designed") return std::optional<DesignedVoice>{};
    return std::optional<DesignedVoice>{
        design_voice(statement.optional_text(1).value_or(""), statement.optional_text(2).value_or(""))};
}

// The provider picks the route: the voice library, a cloud API, a named espeak-ng voice, or the
// nearest one. The last route takes what is left, so "kokoro:af_heart" is spoken as "en-us+f3",
// and so is a bare "alloy".
Status synthesize(const std::string& text, const std::string& voice_id, const fs::path& out_wav_path,
                  const SpeechAccount* account) {
    const VoiceModel model = parse_voice_model(voice_id);
    if (model.provider == "custom") {
        if (account == nullptr)
            return fail("Custom voice " + model.voice_id + " lives in the signed-in account's voice library");
        const std::optional<DesignedVoice> designed = TRY(library_voice(account->session, model.voice_id));
        if (!designed)
            return fail("Custom voice " + model.voice_id +
                        " cannot be spoken: cloned voices need a voice-cloning speech engine, which is not "
                        "installed on this machine");
        // A designed voice brings its own speed and pitch; the account's delivery settings are not
        // applied to it.
        return espeak_synthesize(text, designed->voice, out_wav_path, {designed->speed, designed->pitch});
    }
    if (cloud_key_provider(model.provider)) {
        // Checked here because this route does not pass through espeak_synthesize, which makes the
        // same check for local voices.
        if (blank(text)) return fail("Nothing to speak: the text is empty");
        if (account == nullptr)
            return fail("Voice " + voice_id + " is a cloud voice: it needs the signed-in account's API key");
        return cloud_synthesize(*account, model, text, out_wav_path);
    }
    const EspeakDelivery delivery = account ? EspeakDelivery::from(account->settings) : EspeakDelivery{};
    if (model.provider == "espeak") {
        // A voice asked for by its espeak-ng name is either offered or refused, without the
        // nearest match that other ids get.
        auto offered = offered_espeak_voice(model.voice_id);
        if (!offered) return fail("espeak-ng offers no voice " + model.voice_id);
        return espeak_synthesize(text, *offered, out_wav_path, delivery);
    }
    return espeak_synthesize(text, nearest_espeak_voice(voice_id), out_wav_path, delivery);
}

// Works in two passes: first cut the text into sentences, then join neighbours up to the limit.
// "v1.5 is out. Go!" gives sentences of 12 and 3 bytes; joined with a space they make 16, so a
// limit of 16 yields one chunk and a limit of 15 yields two. Blank text yields none.
std::vector<std::string> split_speech_chunks(std::string_view text, std::size_t max_characters) {
    // Sentences end at ".", "!", "?" (and their run, with closing quotes)
    // followed by white space, or at a line break.
    std::vector<std::string> sentences;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            if (!blank(current)) sentences.push_back(current);
            current.clear();
            continue;
        }
        current += c;
        if (c == '.' || c == '!' || c == '?') {
            // Takes in the whole run, so "Really?!" or a closing quote stays with its sentence. If
            // no white space follows, as after the point in "1.5", the sentence goes on.
            std::size_t j = i + 1;
            while (j < text.size() && (text[j] == '.' || text[j] == '!' || text[j] == '?' || text[j] == '"' ||
                                       text[j] == '\'' || text[j] == ')')) {
                current += text[j];
                ++j;
            }
            // The loop's own ++i then continues at j, the first character not yet copied.
            i = j - 1;
            if (j == text.size() || text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r') {
                if (!blank(current)) sentences.push_back(current);
                current.clear();
            }
        }
    }
    if (!blank(current)) sentences.push_back(current);

    // Relies on the blank() tests above: for a string of nothing but spaces and tabs, first would
    // be npos and substr would throw.
    const auto trimmed = [](const std::string& s) {
        const auto first = s.find_first_not_of(" \t");
        return s.substr(first, s.find_last_not_of(" \t") - first + 1);
    };
    std::vector<std::string> chunks;
    for (const std::string& sentence : sentences) {
        const std::string piece = trimmed(sentence);
        // The 1 is the joining space. A first sentence, or one that does not fit, starts a new
        // chunk whatever its own length, so a chunk can exceed the limit only when it is a single
        // sentence.
        if (!chunks.empty() && chunks.back().size() + 1 + piece.size() <= max_characters) {
            chunks.back() += " " + piece;
        } else {
            chunks.push_back(piece);
        }
    }
    return chunks;
}

Result<fs::path> zorv_speech_directory(const Session& session, const std::string& zorv_id) {
    const fs::path directory = zorv_directory(session, zorv_id) / "speech";
    std::error_code ec;
    // An existing directory is no error here, so repeated calls succeed, and the privacy check
    // below runs on old directories too.
    fs::create_directories(directory, ec);
    if (ec) return fail("Could not create the speech directory: " + ec.message());
    TRY(ensure_private_directory(directory));
    return directory;
}

std::string new_speech_stem() {
    // Milliseconds since the epoch; the random ending separates two replies begun within the same
    // millisecond.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return "speech_" + std::to_string(now) + "_" + random_hex(4);
}

fs::path speech_chunk_path(const fs::path& directory, const std::string& stem, std::size_t chunk_index) {
    return directory / (stem + "_chunk_" + std::to_string(chunk_index) + ".wav");
}

namespace {

// Looks at the directory's own entries only, not at those further down. A directory that cannot be
// opened, for instance because it does not exist, counts as 0 removed.
int remove_files_in(const fs::path& directory, bool (*leftover)(const std::string& name)) {
    int removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from error, which steers the loop: a file that cannot be examined or removed
        // is passed over and the rest are still visited.
        std::error_code ignored;
        if (!it->is_regular_file(ignored) || !leftover(it->path().filename().string())) continue;
        if (fs::remove(it->path(), ignored)) ++removed;
    }
    return removed;
}

// The ".part" ending covers the names temporary_sibling makes, left when a run stopped between
// opening the file and renaming it.
bool spoken_file(const std::string& name) {
    return name.ends_with(".wav") || name.ends_with(".mp3") || name.ends_with(".part");
}

// What the microphone path and the transcriber leave: "sample_*" and the
// hidden converted copies; "recording_*" are samples kept for a voice.
bool microphone_file(const std::string& name) {
    return name.starts_with("sample_") || name.starts_with(".transcribe_") || name.ends_with(".part");
}

}  // namespace

// Goes by name and place only, without looking at a file's age. Speech still being written or
// waiting to be played would go too, so this has to run before new speech is made.
int remove_leftover_audio(const Settings& settings) {
    auto root = users_root(settings);
    if (!root) return 0;
    int removed = 0;
    std::error_code error;
    for (fs::directory_iterator user(root.value(), error), end; !error && user != end; user.increment(error)) {
        std::error_code ignored;
        if (!user->is_directory(ignored)) continue;
        removed += remove_files_in(user->path() / "audio" / "voices", microphone_file);
        const fs::path zorvs = user->path() / "zorvs";
        removed += remove_files_in(zorvs / "previews", spoken_file);
        for (fs::directory_iterator zorv(zorvs, ignored), last; !ignored && zorv != last; zorv.increment(ignored)) {
            // A separate error code again: a failed look at one entry must not end the loop, which
            // stops once ignored is set.
            std::error_code skip;
            if (zorv->is_directory(skip)) removed += remove_files_in(zorv->path() / "speech", spoken_file);
        }
    }
    return removed;
}

}  // namespace zorvs::backend
