// Recorded voice samples: where a user's lie, and the one-shot backend run
// that stores a new one from the bytes the page recorded.
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvs::voice {

// The sample file, canonical, when it is a regular file inside the voice
// directory of this user's account (<data>/zorvs/users/<account>/audio/voices,
// the account being the one whose id file names the user).
Result<std::filesystem::path> checked_voice_sample(std::string_view user_id, std::string_view path);

// The audio bytes of the page's `audioData`: integers 0 to 255, nothing else.
Result<std::string> audio_bytes(const nlohmann::json& array, std::string_view command);

// Runs "<backend> save-recorded-audio <user id>" with the bytes as its whole
// standard input; the reply is the one JSON value it prints.
Result<nlohmann::json> save_recorded_audio(const std::string& user_id, const std::string& bytes);

}  // namespace zorvs::voice
