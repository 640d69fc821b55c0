// Avatar images of Zorvs: a picked image file copied into the Zorv's
// directory, or one generated from the Zorv's id and colour.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace zorvs::backend {

// Accepts only a file directly inside the folder the native side crops
// avatars into, so a request cannot make the backend copy any file it can read.
Status check_cropped_avatar(const std::string& path);

// "png", "jpg", "gif" or "webp" when the bytes begin like such an image.
std::optional<std::string> detect_image_extension(const std::string& bytes);

// Copies an image (PNG, JPEG, GIF or WebP, recognised by its content, at most
// 10 MiB) to `directory`/<base_name>.<ext>; returns the file name. A link in
// place of the source is refused.
Result<std::string> copy_avatar(const std::filesystem::path& source, const std::filesystem::path& directory,
                                const std::string& base_name = "avatar");

// Writes a 256x256 PNG identicon to `directory`/avatar.png; returns the file name.
Result<std::string> generate_avatar(const std::string& seed, const std::string& favorite_color,
                                    const std::optional<std::string>& style, const std::filesystem::path& directory);

// Encodes 8-bit RGB pixels as a PNG file.
std::string encode_png_rgb(int width, int height, const std::string& pixels);

}  // namespace zorvs::backend
