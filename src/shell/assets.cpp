/*
 * Finds embedded files by exact path and hands out their bytes, either as a view into the table or
 * as an owned, decoded string.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace zorvs::shell {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    const EmbeddedAsset* end = entries + count;
    const EmbeddedAsset* it = std::lower_bound(entries, end, path, [](const EmbeddedAsset& a, std::string_view p) {
        return std::string_view(a.path) < p;
    });
    // lower_bound gives the first entry not below the path, so with "/a" and "/c" in the table a
    // search for "/b" lands on "/c"; the comparison turns that into null.
    if (it == end || std::string_view(it->path) != path) return nullptr;
    return it;
}

std::optional<std::string_view> stored_bytes(const EmbeddedAsset& asset) {
    if (asset.compressed || asset.size != asset.raw_size) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(asset.data), asset.size);
}

std::optional<std::string> decode_asset(const EmbeddedAsset& asset) {
    if (!asset.compressed) {
        auto stored = stored_bytes(asset);
        if (!stored) return std::nullopt;
        return std::string(*stored);
    }
    std::string out(asset.raw_size, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written, so a stream yielding
    // 90 bytes for a raw_size of 100 is refused.
    std::size_t decoded = asset.raw_size;
    // The output buffer bounds the result: a stream that would produce more, or is
    // truncated, fails instead of overrunning.
    if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != asset.raw_size)
        return std::nullopt;
    return out;
}

}  // namespace zorvs::shell
