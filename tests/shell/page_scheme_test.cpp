/*
 * Checks how a page request becomes a response from the embedded asset table. The path is decoded
 * and resolved to a key, the asset is unpacked or used in place, and HTML additionally gets a
 * content policy in which fresh nonces match those written into the body. Most tests share one
 * small table, built once from files packed with brotli in memory, and read it without changing
 * it.
 */
#include "shell/page_scheme.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace zorvs::shell;

namespace {

const std::string kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: "
    "http://asset.localhost https:; media-src 'self' data: blob: asset: http://asset.localhost; connect-src 'self' "
    "https: wss:; font-src 'self' data:";

// A small table built the way the build builds the real one.
class FakeTable {
public:
    // The map hands over its files in ascending path order, so the entries end up sorted by path.
    explicit FakeTable(std::map<std::string, std::string> files) {
        for (auto& [path, body] : files) {
            const bool compressed = !stored_uncompressed(path);
            std::vector<uint8_t> packed(body.begin(), body.end());
            size_t size = packed.size();
            if (compressed) {
                // Brotli needs the output buffer in advance, so it gets the worst-case size plus
                // some room. `size` goes in as the capacity and comes out as the length written,
                // to which the buffer is then cut.
                packed.resize(BrotliEncoderMaxCompressedSize(body.size()) + 64);
                size = packed.size();
                BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                      reinterpret_cast<const uint8_t*>(body.data()), &size, packed.data());
                packed.resize(size);
            }
            // The strings sit behind pointers because a short string keeps its characters inside
            // the object: moving it when the vector grows would leave the entry's c_str()
            // dangling. Blobs can be moved, as a moved vector keeps its buffer.
            paths_.push_back(std::make_unique<std::string>(path));
            blobs_.push_back(std::move(packed));
            entries_.push_back({paths_.back()->c_str(), blobs_.back().data(), size, body.size(), compressed});
        }
        // Only set after the loop, since every push_back may move the entries to another address.
        table_ = {entries_.data(), entries_.size()};
    }
    const AssetTable& table() const { return table_; }

private:
    std::vector<std::unique_ptr<std::string>> paths_;
    std::vector<std::vector<uint8_t>> blobs_;
    std::vector<EmbeddedAsset> entries_;
    AssetTable table_;
};

// Built at the first call and then kept until the program ends, so pointers into the table stay
// valid across tests.
const FakeTable& fixture() {
    static const FakeTable t({
        {"/index.html", "<html>shell</html>"},
        {"/splashscreen.html", "<style nonce=\"__ZORVS_STYLE_NONCE__\">a{}</style>"},
        {"/zorvs_banner.png", "PNG"},
        {"/assets/index-abcd1234.js", "js"},
        {"/assets/index-abcd1234.css", "css"},
        {"/docs.html", "docs"},
        {"/guide/index.html", "guide"},
        {"/fonts/inter.woff2", "font"},
    });
    return t;
}

}  // namespace

// A path that matches no key directly is tried with ".html" and "/index.html" added, and ends at
// the page shell if nothing fits. "/guide/" first loses its slash and then finds
// "/guide/index.html".
TEST(PageScheme, ResolvesRequestPaths) {
    struct Case {
        const char* request;
        const char* key;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html/", "/index.html"},               // one trailing slash is removed
        {"/visualizer", "/index.html"},                // unknown app path: the page shell
        {"/assets/index-missing.js", "/index.html"},   // a missing script ends at the shell, not an error
        {"/zorvs%5Fbanner.png", "/zorvs_banner.png"},  // percent-encoded
        {"/splashscreen.html", "/splashscreen.html"},
        {"/docs", "/docs.html"},          // + ".html"
        {"/guide", "/guide/index.html"},  // + "/index.html"
        {"/guide/", "/guide/index.html"},
    };
    for (const auto& c : cases) {
        auto key = resolve_asset_key(fixture().table(), c.request);
        ASSERT_TRUE(key) << c.request;
        EXPECT_EQ(*key, c.key) << c.request;
    }
}

TEST(PageScheme, NothingAnswersWithoutThePageShell) {
    FakeTable no_shell(std::map<std::string, std::string>{{"/a.js", "x"}});
    // "/b.js" would need the shell as its fallback, and this table has none; "/a.js" is found
    // directly and needs no fallback.
    EXPECT_FALSE(resolve_asset_key(no_shell.table(), "/b.js"));
    EXPECT_TRUE(resolve_asset_key(no_shell.table(), "/a.js"));
}

TEST(PageScheme, PercentDecodingReplacesInvalidUtf8) {
    EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
    // A percent sign without two hex digits after it stays as it is, and so does one at the very
    // end.
    EXPECT_EQ(percent_decode_path("/%zz"), "/%zz");
    EXPECT_EQ(percent_decode_path("/x%"), "/x%");
    EXPECT_EQ(percent_decode_path("/%C3%A9"), "/\xC3\xA9");
    // The byte FF cannot occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD. C3 A9
    // above is a valid pair and is kept.
    EXPECT_EQ(percent_decode_path("/%FF"), "/\xEF\xBF\xBD");
}

TEST(PageScheme, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},        {"/assets/index-1.js", "text/javascript"},
        {"/assets/index-1.css", "text/css"}, {"/zorvs.ico", "image/vnd.microsoft.icon"},
        {"/a.svg", "image/svg+xml"},         {"/zorvs_banner.png", "image/png"},
        {"/f.woff2", "font/woff2"},          {"/unknown.bin", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(PageScheme, PageShellCarriesTheExactPolicy) {
    // The policy is joined from three literals, so the length catches a space lost at a seam.
    ASSERT_EQ(kPolicy.size(), 245u);
    auto page = serve_page(fixture().table(), "/", kPolicy);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "<html>shell</html>");
    ASSERT_TRUE(page->csp);
    EXPECT_EQ(*page->csp, kPolicy);
}

TEST(PageScheme, SplashGetsAFreshStyleNonceEachResponse) {
    auto first = serve_page(fixture().table(), "/splashscreen.html", kPolicy);
    auto second = serve_page(fixture().table(), "/splashscreen.html", kPolicy);
    ASSERT_TRUE(first && second && first->csp && second->csp);
    auto nonce_of = [](const std::string& body) {
        // The 7 skips the text nonce=" itself, so the result runs from there up to the closing
        // quote.
        const auto at = body.find("nonce=\"") + 7;
        return body.substr(at, body.find('"', at) - at);
    };
    const std::string n1 = nonce_of(first->body), n2 = nonce_of(second->body);
    EXPECT_NE(n1, n2);
    EXPECT_EQ(first->body.find("__ZORVS_STYLE_NONCE__"), std::string::npos);
    // The nonce in the header must equal the one in the same response's body, or the browser would
    // not apply it to that style element.
    EXPECT_NE(first->csp->find("style-src 'self' 'unsafe-inline' 'nonce-" + n1 + "';"), std::string::npos);
    EXPECT_EQ(first->csp->find("nonce-" + n2), std::string::npos);
    EXPECT_NE(first->csp->find("script-src 'self';"), std::string::npos);  // only the style directive changes
}

TEST(PageScheme, NoncesJoinTheirOwnDirectives) {
    std::string body =
        "<style nonce=\"__ZORVS_STYLE_NONCE__\"></style><script nonce=\"__ZORVS_SCRIPT_NONCE__\"></script>";
    // A counter in place of random nonces makes the result predictable and shows the order: style
    // draws first, then script.
    int n = 0;
    auto policy = page_policy("default-src 'self'; style-src 'unsafe-inline'", body,
                              [&] { return std::to_string(++n); });
    // The style directive lacked 'self' and gains it along with its nonce. There was no
    // script-src, so one is appended. The body is rewritten in place by the same call.
    EXPECT_EQ(policy, "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-1'; script-src 'self' 'nonce-2'");
    EXPECT_EQ(body, "<style nonce=\"1\"></style><script nonce=\"2\"></script>");
}

TEST(PageScheme, NonHtmlHasNoPolicy) {
    auto page = serve_page(fixture().table(), "/assets/index-abcd1234.css", kPolicy);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/css");
    // The policy was passed in, but only HTML responses carry it.
    EXPECT_FALSE(page->csp);
}

TEST(Assets, CorruptOrWrongSizedStreamsAreRefused) {
    // Entries are sorted by path, so this is the .css file, with a raw size of 3.
    const EmbeddedAsset& a = fixture().table().entries[0];
    EXPECT_TRUE(decode_asset(a));
    EmbeddedAsset truncated = a;
    truncated.size /= 2;
    EXPECT_FALSE(decode_asset(truncated));
    EmbeddedAsset wrong_size = a;
    // The stream itself is intact here; unpacking gives 3 bytes where 2 are announced, and that
    // mismatch alone has to be refused.
    wrong_size.raw_size -= 1;
    EXPECT_FALSE(decode_asset(wrong_size));
}

TEST(Assets, CompressedFormatsAreServedFromTheTableItself) {
    struct Case {
        std::string path, content;
        bool from_table;
    } cases[] = {
        {"/zorvs_banner.png", "PNG", true},
        {"/fonts/inter.woff2", "font", true},
        {"/assets/index-abcd1234.js", "js", false},
        {"/index.html", "<html>shell</html>", false},
    };
    for (const auto& c : cases) {
        auto page = serve_page(fixture().table(), c.path, kPolicy);
        ASSERT_TRUE(page) << c.path;
        // content() gives the bytes wherever they are held, whether unpacked or still in the
        // table.
        EXPECT_EQ(page->content(), c.content) << c.path;
        const EmbeddedAsset* entry = fixture().table().find(c.path);
        EXPECT_EQ(entry->compressed, !c.from_table) << c.path;
        // Served without a copy: the very bytes of the table.
        EXPECT_EQ(page->content().data() == reinterpret_cast<const char*>(entry->data), c.from_table) << c.path;
    }
    EXPECT_TRUE(stored_uncompressed("/a/b.webp"));
    EXPECT_FALSE(stored_uncompressed("/a/b.svg"));
    // Without a dot "png" is a file name, not an extension.
    EXPECT_FALSE(stored_uncompressed("/a/png"));
}
