// Avatar images of Zorvs: a picked image file copied into the Zorv's
// directory, or one generated from the Zorv's id and colour.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace zorvs::backend {

// Copies an image (PNG, JPEG, GIF or WebP, recognised by its content, at most
// 10 MiB) to `directory`/avatar.<ext>; returns the file name.
Result<std::string> copy_avatar(const std::filesystem::path& source, const std::filesystem::path& directory);

// Writes a 256x256 PNG identicon to `directory`/avatar.png; returns the file name.
Result<std::string> generate_avatar(const std::string& seed, const std::string& favorite_color,
                                    const std::optional<std::string>& style, const std::filesystem::path& directory);

// Encodes 8-bit RGB pixels as a PNG file.
std::string encode_png_rgb(int width, int height, const std::string& pixels);

}  // namespace zorvs::backend
