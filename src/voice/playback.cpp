/*
 * Plays audio files through an external player and turns them into data URLs for the page. Both
 * requests go through checked_audio_file, which resolves the path and confines it to the allowed
 * folders. For playback the duration is then estimated, a player is chosen and a detached worker
 * runs it, emitting "audio-playback-ended" when it is over. The worker and stop_audio_native share
 * the player's pid under one mutex.
 */
#include "voice/playback.hpp"

#include "bridge/location.hpp"
#include "bridge/text.hpp"
#include "lib/session.hpp"
#include "manifest.hpp"
#include "zorvs/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace zorvs::voice {

namespace fs = std::filesystem;

namespace {

// The player started last, while its worker has not yet reaped it. Whoever
// holds the lock may signal the id: the worker takes the lock to forget the id
// before it reaps the child, so a signal can never reach a reused pid.
std::mutex g_player_mutex;
std::optional<pid_t> g_player_pid;

// A probe that never ends is not a player we can use; this only catches a hang.
constexpr auto kProbeTimeout = std::chrono::seconds(10);

void log_line(const std::string& text) { std::fprintf(stderr, "[play_audio_native] %s\n", text.c_str()); }

// The system's error text with its number, as error messages show it.
std::string os_error(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Reads four bytes, lowest first: 44 AC 00 00 gives 0xAC44, or 44100. The caller must have checked
// that at + 4 lies within the text. Going through unsigned char matters because a plain char of
// 0x80 or more may be negative and would spread its sign over the higher bits.
std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}
// The two-byte form under the same rules: 02 00 gives 2.
std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                  << 8);
}
unsigned char byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

// The pid means something only while error is 0. Whoever receives a started child must also wait
// for it, or it stays behind as a zombie.
struct Spawned {
    pid_t pid = 0;
    int error = 0;  // 0 when started
};

// Starts a program by argv, looked up on PATH, no shell. `quiet` sends its
// input and output to the null device; otherwise it inherits ours.
Spawned spawn(const std::vector<std::string>& argv, bool quiet) {
    std::vector<char*> args;
    // The pointers borrow the strings' own storage, so argv must stay unchanged until spawn_child
    // returns. The cast only satisfies the char* interface of an argument vector.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    SpawnOptions options;
    if (quiet) options.stdin_fd = options.stdout_fd = options.stderr_fd = kNullStream;
    Spawned spawned;
    spawned.error = spawn_child(args.data(), options, &spawned.pid);
    return spawned;
}

// Blocks until the child ends, starting again when a signal interrupts the wait. The result is the
// raw wait status, to be read with WIFEXITED and its relatives, not an exit code.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Whether the program can be started; it is run to its end (or killed when
// it hangs) and its output discarded.
bool can_run(const std::string& program, const std::string& argument) {
    const Spawned spawned = spawn({program, argument}, true);
    // Only a failed start counts as no. The exit status is never looked at, so a program that
    // dislikes the argument still passes.
    if (spawned.error != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
    int status = 0;
    for (;;) {
        // WNOHANG keeps this from blocking; a plain wait could never notice that the deadline has
        // passed.
        const pid_t waited = waitpid(spawned.pid, &status, WNOHANG);
        // Zero means the child is still running and an interrupted call is repeated; any other
        // result ends the loop.
        if (waited != 0 && !(waited < 0 && errno == EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(spawned.pid, SIGKILL);
            // A killed child still has to be reaped.
            wait_for(spawned.pid);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The whole file, or the system's error text.
Result<std::string> read_whole_file(const fs::path& path) {
    // O_CLOEXEC keeps the descriptor out of players and probes that other threads may start while
    // the file is being read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return fail(os_error(error));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
    std::string out;
    std::size_t i = 0;
    const auto replace = [&out] { out += "\xEF\xBF\xBD"; };
    while (i < bytes.size()) {
        const unsigned char c = byte_at(bytes, i);
        // The first byte tells the length: 0xC3 starts with the bits 110 and announces two bytes.
        // A continuation byte such as 0x82 cannot start a character and gets 0, which makes it
        // invalid.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) valid = (byte_at(bytes, i + k) & 0xC0) == 0x80;
        if (valid && length > 1) {
            // The mask strips the length bits from the first byte, 0x1F for two bytes. C3 A9 gives
            // 3, then 3 << 6 | 0x29, which is 0xE9.
            std::uint32_t code = c & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (byte_at(bytes, i + k) & 0x3F);
            // Each length has a smallest code it may express. C0 AF would decode to 0x2F, which
            // fits in one byte, so it is refused; surrogates and codes past 0x10FFFF are refused
            // as well.
            const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
            valid = code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        }
        if (!valid) {
            replace();
            // Only one byte is skipped, so the rest of a broken sequence is examined afresh. A
            // text ending in E2 82 yields two replacement characters.
            ++i;
            continue;
        }
        out.append(bytes, i, length);
        i += length;
    }
    return out;
}


// A spoken reply or preview is heard once: what the conversation said stays
// sealed in the account, never beside it in a WAV. Other audio (a sample the
// user chose) is left alone.
void forget_spoken_file(const std::string& path_text) {
    const fs::path path(path_text);
    // Only the folder directly around the file counts: speech/a.wav is removed, speech/old/a.wav
    // is not.
    const std::string folder = path.parent_path().filename().string();
    if (folder != "speech" && folder != "previews") return;
    if (path.extension() != ".wav" && path.extension() != ".mp3") return;
    // With an error_code a file that is already gone does not throw. The worker calls this outside
    // its try blocks, where an exception would end the whole process.
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The worker's end of one playback: runs the player to its end and tells every page.
void playback_worker(AudioPlayer player, std::string path_text, shell::AppHandlePtr app) {
    std::optional<std::string> error;
    try {
        std::vector<std::string> argv{player.program};
        argv.insert(argv.end(), player.options.begin(), player.options.end());
        argv.push_back(path_text);
        const Spawned spawned = spawn(argv, false);
        if (spawned.error != 0) {
            error = "Failed to start audio player '" + player.program + "': " + os_error(spawned.error);
        } else {
            {
                // From here on stop_audio_native can find the player.
                std::lock_guard lock(g_player_mutex);
                g_player_pid = spawned.pid;
            }
            // Wait for the end without reaping, so the pid stays ours while
            // stop_audio_native may still signal it.
            siginfo_t info{};
            int waited;
            do {
                waited = waitid(P_PID, static_cast<id_t>(spawned.pid), &info, WEXITED | WNOWAIT);
            } while (waited < 0 && errno == EINTR);
            // errno is kept at once, before locking or any other call can change it.
            const int wait_error = waited < 0 ? errno : 0;
            int status = 0;
            {
                std::lock_guard lock(g_player_mutex);
                g_player_pid.reset();
                // The child has already ended, so this returns immediately and the lock is held
                // only briefly.
                if (wait_error == 0) status = wait_for(spawned.pid);
            }
            if (wait_error != 0) {
                error = "Audio player error: " + os_error(wait_error);
            } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
                // A player ended by stop_audio_native comes through here too, unless it catches
                // the signal and exits with 0; the page then gets an error such as "signal: 15
                // (SIGTERM)".
                error = "Audio player exited with error: " + describe_wait_status(status);
            }
        }
    } catch (const std::exception& e) {
        error = std::string("Audio player error: ") + e.what();
    } catch (...) {
        error = "Audio player error";
    }
    // Done on every outcome, even when the player could not be started, and before the event, so a
    // page that hears of the end can no longer count on a spoken file.
    forget_spoken_file(path_text);
    try {
        if (error) log_line(*error);
        if (app) {
            app->emit("audio-playback-ended",
                      nlohmann::json{{"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)},
                                     {"success", !error.has_value()}});
        }
    } catch (...) {
        // A failure to tell the page changes nothing for the player.
    }
}

}  // namespace

// A variable that is unset, empty or relative is passed over: first XDG_DATA_HOME, then HOME with
// .local/share below it. With neither usable there is no data folder.
std::optional<fs::path> user_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0' && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

// Works from the header alone and never decodes sound, so the result is an estimate in seconds,
// meant for display and for the page.
double estimate_audio_duration(std::string_view bytes) {
    const std::size_t length = bytes.size();
    if (length >= 44 && bytes.substr(0, 4) == "RIFF") {
        // The fields are read at the fixed places of a plain 44-byte WAV header. Two channels at
        // 44100 Hz with 16 bits make 176400 bytes a second, so a data size of 882000 gives 5.0
        // seconds.
        const double channels = u16_at(bytes, 22);
        const double sample_rate = u32_at(bytes, 24);
        const double bits = u16_at(bytes, 34);
        const double data_size = u32_at(bytes, 40);
        // Any zero here would make the division below meaningless.
        if (channels == 0 || sample_rate == 0 || bits == 0) return 0.0;
        return data_size / (channels * sample_rate * bits * 0.125);
    }
    const bool id3 = length >= 3 && bytes.substr(0, 3) == "ID3";
    // An MPEG frame opens with eleven set bits: a full 0xFF, then the top three bits of the next
    // byte, hence 0xE0.
    const bool sync = length >= 2 && byte_at(bytes, 0) == 0xFF && byte_at(bytes, 1) >= 0xE0;
    if (length >= 4 && (sync || id3)) {
        // Used when no bitrate can be read: the file is taken as 128 kbit/s throughout, so 160000
        // bytes count as 10 seconds.
        const double fallback = static_cast<double>(length) * 8.0 / 128000.0;
        std::size_t start = 0;
        if (length > 9 && id3) {
            // An ID3 tag stores its size with seven bits to a byte, and its own 10-byte header is
            // not included. Size bytes 00 00 02 01 mean 257, so the search starts at 267.
            start = 10 + ((static_cast<std::size_t>(byte_at(bytes, 6) & 0x7F) << 21) |
                          (static_cast<std::size_t>(byte_at(bytes, 7) & 0x7F) << 14) |
                          (static_cast<std::size_t>(byte_at(bytes, 8) & 0x7F) << 7) |
                          static_cast<std::size_t>(byte_at(bytes, 9) & 0x7F));
        }
        // Looks for the first frame after the tag. The bound keeps all header reads inside the
        // file, and a tag size that points past the end skips the loop and leaves the fallback.
        for (std::size_t p = start; p + 4 <= length; ++p) {
            if (byte_at(bytes, p) != 0xFF || byte_at(bytes, p + 1) < 0xE0) continue;
            const unsigned version = (byte_at(bytes, p + 1) >> 3) & 3;
            const unsigned layer = (byte_at(bytes, p + 1) >> 1) & 3;
            const unsigned index = byte_at(bytes, p + 2) >> 4;
            static constexpr int kMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
            static constexpr int kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
            int bitrate = 0;
            // Layer value 1 is Layer III; version 3 is MPEG-1, while 2 and 0 are MPEG-2 and 2.5.
            // The bytes FF FB 90 give version 3, layer 1 and index 9, which is 128 kbit/s.
            if (layer == 1 && version == 3) bitrate = kMpeg1[index];
            if (layer == 1 && (version == 2 || version == 0)) bitrate = kMpeg2[index];
            if (bitrate == 0) return fallback;
            // The first frame's rate stands for the whole file, so a file with a varying bitrate
            // gets only a rough figure. The length includes any tag.
            return static_cast<double>(length) * 8.0 / (bitrate * 1000.0);
        }
        return fallback;
    }
    log_line("Unknown audio format, estimating 30s duration");
    return 30.0;
}

// Tries the players in order of preference, starting a probe process for each, so the call can
// take a moment. aplay is the last resort and is not probed; if it is missing, the worker reports
// the failed start.
AudioPlayer choose_audio_player(const std::string& path_text) {
    if (!ends_with(path_text, ".mp3") && can_run("pw-play", "--help")) return {"pw-play", {}};
    if (can_run("ffplay", "-version")) return {"ffplay", {"-nodisp", "-autoexit", "-loglevel", "quiet"}};
    return {"aplay", {}};
}

// Status 256 reads "exit status: 1" and status 9 reads "signal: 9 (SIGKILL)".
std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        // Null for a number without a name; the text then shows the number alone.
        const char* abbreviation = sigabbrev_np(number);
        std::string text = "signal: " + std::to_string(number);
        if (abbreviation != nullptr) text += std::string(" (SIG") + abbreviation + ")";
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "unknown wait status: " + std::to_string(status);
}

// Only makes the path absolute, with relative ones taken from the backend project's folder.
// Existence and location are for checked_audio_file to judge.
Result<fs::path> resolve_audio_path(std::string_view file_path) {
    const fs::path given{std::string(file_path)};
    if (given.is_absolute()) return given;
    std::error_code ec;
    const fs::path project = fs::absolute(bridge::get_python_project_path(), ec);
    if (ec || !project.is_absolute())
        return fail("Audio file does not exist: " + bridge::quote_for_message(given.string()));
    return project / given;
}

// Expects a path with links and ".." already resolved; with any other, a path could begin inside a
// root and lead out of it.
bool is_in_audio_folders(const fs::path& canonical_path) {
    std::vector<fs::path> roots;
    roots.push_back(bridge::get_python_project_path() / "audio");
    const std::optional<fs::path> data = user_data_dir();
    if (data) roots.push_back(*data / manifest::kApplicationIdentifier);
    for (fs::path& root : roots) {
        std::error_code ec;
        // The roots are resolved in the same way as the path, or a data folder reached through a
        // link would never match.
        root = canonical_or_lexical(fs::absolute(root, ec));
        if (inside(canonical_path, root)) return true;
    }
    // The backend's files of the signed-in account only: <account>/audio/...
    // and <account>/zorvs/...; another account's replies and recordings are
    // sealed conversation content.
    return lib::inside_signed_in_account(canonical_path, {"audio", "zorvs"});
}

Result<fs::path> checked_audio_file(std::string_view file_path) {
    const fs::path resolved = TRY(resolve_audio_path(file_path));
    const std::string quoted = bridge::quote_for_message(resolved.string());
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0) return fail("Audio file does not exist: " + quoted);
    // Directories are refused, and so are pipes, on which reading could block for ever.
    if (!S_ISREG(info.st_mode)) return fail("Audio file is not a regular file: " + quoted);
    std::error_code ec;
    // Resolving links comes before the folder test, so a link inside an allowed folder is judged
    // by where it leads.
    const fs::path canonical = fs::canonical(resolved, ec);
    if (ec) return fail("Audio file does not exist: " + quoted);
    if (!is_in_audio_folders(canonical))
        return fail("Audio file is outside the application's audio and data folders: " + quoted);
    return canonical;
}

Result<nlohmann::json> play_audio_native(std::string_view file_path, const shell::AppHandlePtr& app) {
    // The checked, link-free path is what the player gets: the file that was checked.
    const fs::path path = TRY(checked_audio_file(file_path));
    auto read = read_whole_file(path);
    if (!read) return fail("Failed to read audio file: " + read.error());
    std::string bytes = std::move(read.value());
    const double duration = estimate_audio_duration(bytes);
    // Assigning a new string gives the memory back before the player starts; clear() would keep
    // the capacity.
    bytes = std::string();
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.1f", duration);
    log_line("Playing " + bridge::quote_for_message(path.string()) + ", duration: " + shown + "s");

    const std::string path_text = lossy_utf8(path.string());
    AudioPlayer player = choose_audio_player(path_text);
    // Copied because the player itself is moved into the thread, while the reply still needs the
    // name.
    const std::string program = player.program;
    try {
        // std::thread throws when the system has no thread to give. The worker never ran in that
        // case, so no event follows and the error goes back through the reply.
        std::thread(playback_worker, std::move(player), path_text, app).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("Failed to start audio playback: ") + e.what());
    }
    return nlohmann::json{{"duration", duration}, {"player", program}};
}

void stop_audio_native() {
    // Held until the kill program has ended, so the worker cannot reap the player in between.
    std::lock_guard lock(g_player_mutex);
    if (!g_player_pid) return;
    const pid_t pid = *g_player_pid;
    // Forgotten at once, so a second stop does not signal the same player again.
    g_player_pid.reset();
    // The id is still our unreaped child (its worker reaps only under this
    // lock), so `kill` reaches that player and nothing else.
    const Spawned killer = spawn({"kill", std::to_string(pid)}, true);
    if (killer.error == 0) wait_for(killer.pid);
}

Result<std::string> get_audio_base64(std::string_view file_path) {
    const fs::path path = TRY(checked_audio_file(file_path));
    const std::string quoted = bridge::quote_for_message(path.string());
    auto read = read_whole_file(path);
    if (!read) return fail("Failed to read audio file " + quoted + ": " + read.error());
    const std::string& bytes = read.value();
    // Refused with its own message, since a data URL without content would give the page nothing
    // to play.
    if (bytes.empty()) return fail("Audio file is empty: " + quoted);
    // The length sodium reports includes the closing zero byte: 3 bytes of audio need 5, of which
    // 4 are text. The resize below cuts the string back to the text.
    std::string encoded(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    // The type follows the ending of the path as the page gave it, not the resolved one; whatever
    // does not end in .wav is labelled audio/mpeg.
    const char* mime = ends_with(file_path, ".wav") ? "audio/wav" : "audio/mpeg";
    return std::string("data:") + mime + ";base64," + encoded;
}

}  // namespace zorvs::voice
