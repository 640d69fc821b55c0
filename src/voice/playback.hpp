// Speech audio is played outside the web view, by a system player process,
// one worker thread per playback. The page learns the end of each file from
// the event "audio-playback-ended".
#pragma once

#include "lib/session.hpp"
#include "shell/app_handle.hpp"
#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvs::voice {

// Seconds of audio, read from the header alone: a canonical WAV header, else
// the first MPEG audio frame, else 30.
double estimate_audio_duration(std::string_view bytes);

struct AudioPlayer {
    std::string program;
    std::vector<std::string> options;  // before the file path
};

// Probes the players on PATH on every call: pw-play (not for ".mp3"), then
// ffplay; aplay when neither can be started.
AudioPlayer choose_audio_player(const std::string& path_text);

// "exit status: 1", "signal: 15 (SIGTERM)" and the like, from a wait status.
std::string describe_wait_status(int status);

// A relative path is taken inside the project directory (made absolute, so
// nothing that begins with "-" can reach a player as an option).
Result<std::filesystem::path> resolve_audio_path(std::string_view file_path);

// $XDG_DATA_HOME, else ~/.local/share; nothing when neither is absolute.
std::optional<std::filesystem::path> user_data_dir();
using lib::canonical_or_lexical;
// Whether `path` lies strictly inside `root` (both canonical).
inline bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    return lib::strictly_inside(path, root);
}

// The folders audio may be played or read from: the application's data
// folder, its audio folder in the project directory, and the folders where
// the backend keeps each account's audio and Zorvs' files.
bool is_in_audio_folders(const std::filesystem::path& canonical_path);

// The file the commands may touch: resolved, existing, a regular file after
// links are followed, inside the audio folders. Errors are the command's texts.
Result<std::filesystem::path> checked_audio_file(std::string_view file_path);

// The commands' bodies. play_audio_native answers {"duration", "player"} as
// soon as the worker runs; get_audio_base64 answers a data URL.
Result<nlohmann::json> play_audio_native(std::string_view file_path, const shell::AppHandlePtr& app);
void stop_audio_native();
Result<std::string> get_audio_base64(std::string_view file_path);

}  // namespace zorvs::voice
