// Cropped avatars: files the page's crop dialog hands over as base64, kept in
// one private directory of this user's, and the one place an avatar path sent
// by the page may point into.
#pragma once

#include "shell/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zorvs::agents {

// $XDG_RUNTIME_DIR/zorvs_avatars, else <data home>/zorvs/zorvs_avatars
// (common/zorvs/crop_directory.hpp); empty when neither can be named.
std::filesystem::path temporary_avatar_directory();

// Removes every crop: at start (what an earlier run left) and when the session
// ends, so no picture of one account waits for the next to sign in. A
// directory that is a link or not ours is left alone.
void empty_cropped_avatars();

// Standard base64 with its padding required where the standard puts it; the
// error is the decoder's description of the first fault.
Result<std::string> decode_base64_strict(std::string_view text);

// Milliseconds since the Unix epoch; 0 for a clock before it.
using MillisecondClock = std::function<std::uint64_t()>;
std::uint64_t milliseconds_now();

// Writes the decoded bytes to a new "cropped_<ms>.png" (mode 0600, created
// exclusively, never through a link) in the private directory and returns its
// path. A name already taken moves on to the next millisecond, so two crops in
// one millisecond both survive.
Result<std::string> save_cropped_avatar(std::string_view base64, const MillisecondClock& clock = milliseconds_now);

// Accepts only a regular file (not a link) directly inside the private
// directory, judged by canonical paths.
Status check_avatar_source(const std::string& path);

}  // namespace zorvs::agents
