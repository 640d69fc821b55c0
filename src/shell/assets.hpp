// The front end compiled into the program, found by its path inside the build
// output ("/index.html"): one brotli stream per file, except files that are
// compressed already (fonts, images, archives), which are stored as they are
// and served straight from the table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvs::shell {

struct EmbeddedAsset {
    const char* path;
    const unsigned char* data;  // brotli stream, or the file itself when not `compressed`
    std::size_t size;
    std::size_t raw_size;  // checked after decoding
    bool compressed = true;
};

struct AssetTable {
    const EmbeddedAsset* entries = nullptr;  // sorted by path
    std::size_t count = 0;

    const EmbeddedAsset* find(std::string_view path) const;
};

// Decodes one file; nothing on a corrupt stream or a size mismatch. A stored
// file comes back as a copy: serve `stored_bytes` to avoid it.
std::optional<std::string> decode_asset(const EmbeddedAsset& asset);

// The bytes of a file stored as it is, straight from the table; nothing for a
// compressed one.
std::optional<std::string_view> stored_bytes(const EmbeddedAsset& asset);

// Whether the generator stores a file of this name as it is: its format is
// compressed already, so brotli would only cost start-up time.
// Inline, for the generator links none of the shell.
inline bool stored_uncompressed(std::string_view path) {
    constexpr std::string_view kCompressedFormats[] = {".woff2", ".woff", ".png", ".jpg", ".jpeg", ".gif",
                                                       ".webp",  ".avif", ".gz",  ".br",  ".zip",  ".mp3",
                                                       ".mp4",   ".webm", ".ogg", ".opus"};
    for (auto extension : kCompressedFormats)
        if (path.size() >= extension.size() && path.substr(path.size() - extension.size()) == extension) return true;
    return false;
}

}  // namespace zorvs::shell

// Provided by the generated table linked into the program.
const zorvs::shell::AssetTable& zorvs_embedded_assets();
