// The front end compiled into the program: one brotli stream per file, found by
// its path inside the build output ("/index.html").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvs::shell {

struct EmbeddedAsset {
    const char* path;
    const unsigned char* data;  // brotli stream
    std::size_t size;
    std::size_t raw_size;       // checked after decoding
};

struct AssetTable {
    const EmbeddedAsset* entries = nullptr;  // sorted by path
    std::size_t count = 0;

    const EmbeddedAsset* find(std::string_view path) const;
};

// Decodes one file; nothing on a corrupt stream or a size mismatch.
std::optional<std::string> decode_asset(const EmbeddedAsset& asset);

}  // namespace zorvs::shell

// Provided by the generated table linked into the program.
const zorvs::shell::AssetTable& zorvs_embedded_assets();
