// Local synthesis with espeak-ng, and where speech files live.
#include "voice/speech.hpp"

#include "agents/zorv_store.hpp"
#include "storage/files.hpp"
#include "voice/cloud.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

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
    const int fd = memfd_create("zorvs-speech-text", MFD_CLOEXEC);
    if (fd < 0) return fail("Could not hold the text for espeak-ng: " + system_error(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            close(fd);
            return fail("Could not hold the text for espeak-ng: " + system_error(error));
        }
        written += static_cast<std::size_t>(n);
    }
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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid) return status;
        if (waited < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A canonical WAV with some samples in it, as espeak-ng writes to a file.
Status check_wav(const fs::path& path) {
    auto head = read_small_file(path, 64 * 1024 * 1024);
    if (!head) return fail("espeak-ng wrote no audio: " + head.error());
    const std::string& bytes = head.value();
    if (bytes.size() <= 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return fail("espeak-ng wrote no audio");
    return success();
}

// Renames the finished file into place and makes the rename durable.
Status publish(const fs::path& temporary, const fs::path& destination) {
    const int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    if (rename(temporary.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return fail("Could not save the speech file: " + system_error(error));
    }
    (void)fsync_directory(destination.parent_path());
    return success();
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

fs::path temporary_sibling(const fs::path& destination) {
    return destination.parent_path() / ("." + destination.filename().string() + "." + random_hex(6) + ".part");
}

Status espeak_synthesize(const std::string& text, const EspeakVoice& voice, const fs::path& out_wav_path,
                         const EspeakDelivery& delivery) {
    if (blank(text)) return fail("Nothing to speak: the text is empty");
    if (!out_wav_path.is_absolute()) return fail("The speech file's path must be absolute");
    auto input = text_as_input(text);
    if (!input) return input.release_error();
    const int text_fd = input.value();
    const fs::path temporary = temporary_sibling(out_wav_path);
    const std::string voice_name = voice.name();
    const std::string target = temporary.string();
    // -b 1: the text is UTF-8; --stdin: all of it comes from standard input.
    std::vector<std::string> argv = {"espeak-ng", "-b", "1", "-v", voice_name, "-s", std::to_string(delivery.speed),
                                     "-p", std::to_string(delivery.pitch), "-w", target, "--stdin"};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, text_fd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Its complaints (an unknown voice, say) are kept for the error text.
    const int error_fd = memfd_create("zorvs-speech-errors", MFD_CLOEXEC);
    if (error_fd >= 0) posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "espeak-ng", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(text_fd);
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
    if (spawned != 0) {
        (void)complaint();
        if (spawned == ENOENT) return fail("espeak-ng is not installed: local voices cannot speak");
        return fail("Could not start espeak-ng: " + system_error(spawned));
    }
    const std::optional<int> status = wait_with_timeout(pid, kEspeakTimeout);
    const std::string said = complaint();
    if (!status) {
        unlink(temporary.c_str());
        return fail("espeak-ng did not finish in time");
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        unlink(temporary.c_str());
        return fail("espeak-ng failed with voice " + voice_name + said);
    }
    chmod(temporary.c_str(), 0600);
    if (auto checked = check_wav(temporary); !checked) {
        unlink(temporary.c_str());
        return checked;
    }
    return publish(temporary, out_wav_path);
}

Status save_speech_file(const fs::path& out_wav_path, const std::string& bytes) {
    const fs::path temporary = temporary_sibling(out_wav_path);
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

Status synthesize(const std::string& text, const std::string& voice_id, const fs::path& out_wav_path,
                  const SpeechAccount* account) {
    const VoiceModel model = parse_voice_model(voice_id);
    if (model.provider == "custom")
        return fail("Custom voice " + model.voice_id +
                    " cannot be spoken: designed and cloned voices need a speech engine this installation does not "
                    "have");
    if (cloud_key_provider(model.provider)) {
        if (blank(text)) return fail("Nothing to speak: the text is empty");
        if (account == nullptr)
            return fail("Voice " + voice_id + " is a cloud voice: it needs the signed-in account's API key");
        return cloud_synthesize(*account, model, text, out_wav_path);
    }
    const EspeakDelivery delivery = account ? EspeakDelivery::from(account->settings) : EspeakDelivery{};
    if (model.provider == "espeak") {
        auto offered = offered_espeak_voice(model.voice_id);
        if (!offered) return fail("espeak-ng offers no voice " + model.voice_id);
        return espeak_synthesize(text, *offered, out_wav_path, delivery);
    }
    return espeak_synthesize(text, nearest_espeak_voice(voice_id), out_wav_path, delivery);
}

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
            std::size_t j = i + 1;
            while (j < text.size() && (text[j] == '.' || text[j] == '!' || text[j] == '?' || text[j] == '"' ||
                                       text[j] == '\'' || text[j] == ')')) {
                current += text[j];
                ++j;
            }
            i = j - 1;
            if (j == text.size() || text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r') {
                if (!blank(current)) sentences.push_back(current);
                current.clear();
            }
        }
    }
    if (!blank(current)) sentences.push_back(current);

    const auto trimmed = [](const std::string& s) {
        const auto first = s.find_first_not_of(" \t");
        return s.substr(first, s.find_last_not_of(" \t") - first + 1);
    };
    std::vector<std::string> chunks;
    for (const std::string& sentence : sentences) {
        const std::string piece = trimmed(sentence);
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
    fs::create_directories(directory, ec);
    if (ec) return fail("Could not create the speech directory: " + ec.message());
    TRY(ensure_private_directory(directory));
    return directory;
}

std::string new_speech_stem() {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return "speech_" + std::to_string(now) + "_" + random_hex(4);
}

fs::path speech_chunk_path(const fs::path& directory, const std::string& stem, std::size_t chunk_index) {
    return directory / (stem + "_chunk_" + std::to_string(chunk_index) + ".wav");
}

}  // namespace zorvs::backend
