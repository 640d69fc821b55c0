// The asset protocol: asset://localhost/<percent-encoded absolute path> serves
// a local file to the page when the asset scope admits its canonical path,
// with byte ranges (media seeking) and CORS for our page origin (a picture
// drawn on a canvas must not taint it).
#pragma once

#include "shell/scope.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace zorvs::shell {

inline constexpr const char* kAssetScheme = "asset";

// The file path an asset URI's path stands for ("/%2Fhome%2Fu%2Fa.png" → "/home/u/a.png").
std::string asset_file_path(std::string_view uri_path);

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    std::uint64_t length() const { return last - first + 1; }
};

enum class RangeKind { Whole, Partial, Unsatisfiable };

struct RangeAnswer {
    RangeKind kind = RangeKind::Whole;
    ByteRange range;
};

// Reads a Range header against a file of `size` bytes. Anything that is not one
// well-formed byte range is answered with the whole file, as HTTP allows.
RangeAnswer parse_range(std::string_view header, std::uint64_t size);

std::string asset_content_type(std::string_view path);

// Registers the scheme on the context, as secure and CORS-enabled. `page_origin`
// is the origin allowed to read the responses ("zorvs://localhost").
void register_asset_protocol(WebKitWebContext* context, std::shared_ptr<PathScope> scope, std::string page_origin);

}  // namespace zorvs::shell
