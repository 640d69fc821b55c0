// Local speech models fetched from the model source of the settings: each
// model is a folder at the source with a manifest.json naming its files, their
// sizes and SHA-256 digests. Files are checked before the model counts as
// present; a model is present once its folder holds the completion mark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/settings.hpp"
#include "voice/jobs.hpp"

namespace zorvs::backend {

struct ModelFile {
    std::string name;  // relative path, checked: no "..", not absolute
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

// Reads a manifest's text; refuses unsafe names and malformed digests.
Result<std::vector<ModelFile>> parse_model_manifest(const std::string& text);

// <data root>/models/<group>/<model>.
Result<std::filesystem::path> model_directory(const Settings& settings, const std::string& group,
                                              const std::string& model);
bool model_present(const Settings& settings, const std::string& group, const std::string& model);

// This installation was given no place to fetch local speech models from
// (ZORVS_BACKEND_SPEECH_MODEL_SOURCE); said so that the user knows what to do.
inline constexpr const char* kNoModelSource =
    "Local speech models cannot be downloaded in this installation. Choose a cloud voice instead.";

// Fetches <source>/<group>/<model>/manifest.json and every file it names into
// the model's folder, reporting progress on `job` (percentage, current_file,
// speed_mbps, eta_seconds, files_completed, files_total, downloaded_bytes,
// total_bytes) and stopping when it is cancelled. A file whose digest differs
// fails the download and nothing of it is kept.
Status fetch_model(const Settings& settings, const std::string& group, const std::string& model, JobState& job);

// Lower-case hex SHA-256 of a file.
Result<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace zorvs::backend
