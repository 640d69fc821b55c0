// The page scheme's request path resolver and page policy over a small table of
// real brotli-compressed pages. Input: the request path, a line feed, the
// policy, a line feed, then bytes read as a compressed asset of their own.
// Oracles: an answer is always a file of the table; an HTML answer keeps no
// nonce placeholder and its policy names every nonce handed out; decoding
// arbitrary bytes never writes past the declared size.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/page_scheme.hpp"

namespace {

using namespace zorvs::shell;

struct Page {
    const char* path;
    std::string body;
};

// Sorted by path, as the generated table is.
const std::vector<Page> pages = {
    {"/assets/app.js", "console.log(1)"},
    {"/assets/style.css", "body{}"},
    {"/docs.html", "<style nonce=\"__ZORVS_STYLE_NONCE__\"></style>"},
    {"/guide/index.html", "<p>guide</p>"},
    {"/index.html",
     "<script nonce=\"__ZORVS_SCRIPT_NONCE__\"></script><style nonce=\"__ZORVS_STYLE_NONCE__\"></style>"
     "<script nonce=\"__ZORVS_SCRIPT_NONCE__\"></script>"},
    {"/splashscreen.html", "<p>splash</p>"},
};

struct Table {
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<EmbeddedAsset> entries;
    AssetTable table;
};

const Table& table() {
    static const Table built = [] {
        Table out;
        for (const Page& page : pages) {
            std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(page.body.size()) + 16);
            std::size_t size = stream.size();
            if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                       page.body.size(), reinterpret_cast<const std::uint8_t*>(page.body.data()), &size,
                                       stream.data()))
                std::abort();
            stream.resize(size);
            out.streams.push_back(std::move(stream));
        }
        for (std::size_t index = 0; index < pages.size(); ++index)
            out.entries.push_back(
                {pages[index].path, out.streams[index].data(), out.streams[index].size(), pages[index].body.size()});
        out.table = {out.entries.data(), out.entries.size()};
        return out;
    }();
    return built;
}

[[noreturn]] void fault(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

bool in_table(const std::string& key) {
    return std::any_of(pages.begin(), pages.end(), [&](const Page& page) { return key == page.path; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t first_break = input.find('\n');
    const std::string_view path = input.substr(0, first_break);
    std::string_view policy, stream;
    if (first_break != std::string_view::npos) {
        const std::string_view rest = input.substr(first_break + 1);
        const std::size_t second_break = rest.find('\n');
        policy = rest.substr(0, second_break);
        if (second_break != std::string_view::npos) stream = rest.substr(second_break + 1);
    }

    const std::string decoded = percent_decode_path(path);
    (void)content_type_for(decoded);

    if (auto key = resolve_asset_key(table().table, path); key && !in_table(*key)) fault("key outside the table", *key);

    std::vector<std::string> nonces;
    auto next_nonce = [&nonces] {
        nonces.push_back(std::to_string(1000 + nonces.size()));
        return nonces.back();
    };
    if (auto page = serve_page(table().table, path, policy, next_nonce)) {
        if (!in_table(page->key)) fault("served outside the table", page->key);
        if (page->content_type == "text/html") {
            if (!page->csp) fault("HTML page without a policy", page->key);
            if (page->body.find(kStyleNoncePlaceholder) != std::string::npos ||
                page->body.find(kScriptNoncePlaceholder) != std::string::npos)
                fault("placeholder left in the page", page->body);
            for (const std::string& nonce : nonces)
                if (page->csp->find("'nonce-" + nonce + "'") == std::string::npos) fault("nonce missing", *page->csp);
        }
    }

    // The policy and a body of the input's own, without the table around them.
    std::string body(stream);
    nonces.clear();
    const std::string csp = page_policy(policy, body, next_nonce);
    if (body.find(kStyleNoncePlaceholder) != std::string::npos ||
        body.find(kScriptNoncePlaceholder) != std::string::npos)
        fault("placeholder left in the body", body);
    for (const std::string& nonce : nonces)
        if (csp.find("'nonce-" + nonce + "'") == std::string::npos) fault("nonce missing", csp);

    // Arbitrary bytes as a compressed asset, with a size the first byte claims.
    if (!stream.empty()) {
        const std::size_t claimed = static_cast<std::uint8_t>(stream.front()) * 16;
        const EmbeddedAsset asset{"/fuzz", reinterpret_cast<const std::uint8_t*>(stream.data()) + 1, stream.size() - 1,
                                  claimed};
        if (auto out = decode_asset(asset); out && out->size() != claimed) fault("decoded size differs", *out);
    }
    return 0;
}
