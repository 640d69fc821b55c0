/*
 * Two paths lead to an avatar file, and both end in write_file_atomically and return only the bare
 * file name. A picked file is read whole, classified by its leading bytes and written under the
 * extension those bytes imply. A generated one is painted into an RGB buffer from a SHA-256
 * digest, then packed into PNG chunks with zlib. check_cropped_avatar is separate: copy_avatar
 * does not call it, so a caller taking a path from a request must run it first.
 */
#include "agents/avatar.hpp"

#include <array>
#include <cstdint>

#include <sodium.h>
#include <zlib.h>

#include "storage/files.hpp"

#include <zorvs/crop_directory.hpp>

namespace zorvs::backend {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kAvatarLimit = 10 * 1024 * 1024;

}  // namespace

Status check_cropped_avatar(const std::string& path) {
    std::error_code error;
    const fs::path source(path);
    const auto crops = cropped_avatar_directory();
    const std::string refused = "Avatar path must name a cropped avatar file in " + crops.value_or(fs::path()).string();
    // A relative path is refused because its meaning would depend on the process's working
    // directory.
    if (!crops || path.empty() || !source.is_absolute()) return fail(refused);
    const fs::path directory = fs::canonical(*crops, error);
    if (error) return fail(refused);
    // Both directories are resolved before comparing, so ".." or a linked folder cannot make an
    // outside path look like a direct child. The last component is not resolved here; copy_avatar
    // rejects a link there.
    const fs::path parent = fs::canonical(source.parent_path(), error);
    if (error || parent != directory) return fail(refused);
    return success();
}

std::optional<std::string> detect_image_extension(const std::string& bytes) {
    auto starts = [&](std::string_view magic, std::size_t offset = 0) {
        // The length test comes first because compare throws when the offset lies past the end;
        // "WEBP" at 8 needs at least 12 bytes.
        return bytes.size() >= offset + magic.size() && bytes.compare(offset, magic.size(), magic) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return "png";
    if (starts("\xff\xd8\xff")) return "jpg";
    if (starts("GIF87a") || starts("GIF89a")) return "gif";
    // Bytes 4 to 7 hold the RIFF size, which varies, so they are skipped.
    if (starts("RIFF") && starts("WEBP", 8)) return "webp";
    return std::nullopt;
}

namespace {

void append_be32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>((value >> 24) & 0xff));
    out.push_back(static_cast<char>((value >> 16) & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
    out.push_back(static_cast<char>(value & 0xff));
}

// The length field counts the data alone, while the CRC covers the type and the data. `type` must
// have at least four characters.
void append_chunk(std::string& out, const char* type, const std::string& data) {
    append_be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    append_be32(out, static_cast<std::uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Takes #rrggbb or #rgb; any other length or a bad digit gives the default 00ff88.
std::array<unsigned char, 3> parse_colour(const std::string& text) {
    std::array<unsigned char, 3> colour{0x00, 0xff, 0x88};
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() == 7 && text[0] == '#') {
        for (int i = 0; i < 3; ++i) {
            int high = hex(text[1 + 2 * i]), low = hex(text[2 + 2 * i]);
            if (high < 0 || low < 0) return {0x00, 0xff, 0x88};
            colour[i] = static_cast<unsigned char>(high * 16 + low);
        }
    } else if (text.size() == 4 && text[0] == '#') {
        for (int i = 0; i < 3; ++i) {
            int digit = hex(text[1 + i]);
            if (digit < 0) return {0x00, 0xff, 0x88};
            // Times 17 repeats the digit: 8 becomes 136, which is 0x88.
            colour[i] = static_cast<unsigned char>(digit * 17);
        }
    }
    return colour;
}

}  // namespace

// `pixels` must hold height rows of 3 * width bytes, top to bottom without padding.
std::string encode_png_rgb(int width, int height, const std::string& pixels) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * width));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // filter: none
        raw.append(pixels, static_cast<std::size_t>(y) * 3 * width, static_cast<std::size_t>(3 * width));
    }
    uLongf compressed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(compressed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressed_size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    // compress2 has replaced the upper bound with the real length, so the unused tail is cut.
    compressed.resize(compressed_size);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    append_be32(header, static_cast<std::uint32_t>(width));
    append_be32(header, static_cast<std::uint32_t>(height));
    // The explicit length keeps the zero bytes; without it the header would end after 10 of its 13
    // bytes.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", compressed);
    append_chunk(png, "IEND", "");
    return png;
}

Result<std::string> copy_avatar(const fs::path& source, const fs::path& directory, const std::string& base_name) {
    std::error_code error;
    // symlink_status looks at the link itself, where status would follow it and hide it from the
    // next check.
    const fs::file_status status = fs::symlink_status(source, error);
    if (fs::is_symlink(status)) return fail("Avatar file must not be a link: " + source.string());
    if (!fs::is_regular_file(status)) return fail("Avatar file not found: " + source.string());
    auto bytes = read_small_file(source, kAvatarLimit);
    if (!bytes) return fail("Avatar file cannot be read: " + bytes.error());
    auto extension = detect_image_extension(bytes.value());
    if (!extension) return fail("Avatar file is not a PNG, JPEG, GIF or WebP image");
    const std::string name = base_name + "." + *extension;
    TRY(write_file_atomically(directory / name, bytes.value()));
    return name;
}

Result<std::string> generate_avatar(const std::string& seed, const std::string& favorite_color,
                                    const std::optional<std::string>& style, const fs::path& directory) {
    // A mirrored 5x5 pattern from a digest of the seed, in the Zorv's colour.
    unsigned char digest[crypto_hash_sha256_BYTES];
    // The newline separates seed and style, so "ab" with "c" and "a" with "bc" give different
    // digests. The same inputs always draw the same image.
    const std::string material = seed + "\n" + style.value_or("");
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(material.data()), material.size());
    const auto colour = parse_colour(favorite_color);
    const bool round = style && (*style == "circle" || *style == "round");
    // A cell is (256 - 56) / 5 = 40 pixels, so the grid covers 28 to 227.
    constexpr int size = 256, cells = 5, margin = 28, cell = (size - 2 * margin) / cells;
    std::string pixels(static_cast<std::size_t>(size) * size * 3, '\0');
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            unsigned char pixel[3] = {0x12, 0x14, 0x1c};
            const int cx = (x - margin) / cell, cy = (y - margin) / cell;
            // Division truncates toward zero, so x = 10 also gives cx = 0; the margin tests keep
            // such pixels out of the grid.
            const bool inside = x >= margin && y >= margin && cx < cells && cy < cells;
            if (inside) {
                // Columns 3 and 4 reuse 1 and 0, so 15 digest bytes decide the pattern, one low
                // bit each.
                const int column = cx < 3 ? cx : cells - 1 - cx;
                const bool on = (digest[(cy * 3 + column) % sizeof digest] & 1) != 0;
                if (on) {
                    for (int i = 0; i < 3; ++i) pixel[i] = colour[i];
                }
            }
            if (round) {
                const int dx = x - size / 2, dy = y - size / 2;
                // Outside the radius of 128 pixels turn black, as the PNG has no alpha. This also
                // trims the grid's corners: at (28, 28) the sum is 20000, above 16384.
                if (dx * dx + dy * dy > (size / 2) * (size / 2)) pixel[0] = pixel[1] = pixel[2] = 0;
            }
            std::size_t offset = (static_cast<std::size_t>(y) * size + x) * 3;
            for (int i = 0; i < 3; ++i) pixels[offset + i] = static_cast<char>(pixel[i]);
        }
    }
    const std::string name = "avatar.png";
    if (auto status = write_file_atomically(directory / name, encode_png_rgb(size, size, pixels)); !status) {
        return fail(status.error());
    }
    return name;
}

}  // namespace zorvs::backend
