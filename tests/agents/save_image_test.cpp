// save_image against a local HTTP server: only real images over http(s), and
// only up to the size cap, land in the Zorv's folder.
#include "agents/support.hpp"

#include "agents/avatar.hpp"
#include "support/loopback_http_server.hpp"

#include <map>

namespace zorvs::agents::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Answers each GET from a fixed table, one connection at a time.
class FakeImageServer {
public:
    // The table rows fill the fields by position, so a new field belongs at the end, with a
    // default.
    struct Route {
        std::string status = "200 OK";
        std::string headers;  // complete header lines
        std::string body;
        std::size_t streamed = 0;  // this many bytes of filler instead of `body`, without a length
    };

    explicit FakeImageServer(std::map<std::string, Route> routes) : routes_(std::move(routes)) {}

    bool listening() const { return server_.listening(); }
    int port() const { return server_.port(); }
    std::string url(const std::string& path) const { return server_.url() + path; }

private:
    // Looks up the request target, writes the status line and headers, then sends either the fixed
    // body or the filler. It gives up as soon as a send fails, which is expected when the client
    // hangs up early.
    void answer(const zorvs::test::HttpCall& call, zorvs::test::HttpResponder& responder) const {
        const auto found = routes_.find(call.target);
        // A target that is not in the table gets a 404, which is how the /missing.png case works
        // without a row of its own.
        const Route route = found != routes_.end() ? found->second : Route{"404 Not Found", "", "no such page", 0};
        // Route headers are pasted in as they are, so each one must end with its own line break or
        // it would run into the Connection line.
        std::string head = "HTTP/1.1 " + route.status + "\r\n" + route.headers + "Connection: close\r\n";
        // A streamed route gets no length from here. The client learns of the end only from the
        // closed connection, unless the route's own headers declare a length.
        if (route.streamed == 0) head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
        if (!responder.send(head + "\r\n")) return;
        if (route.streamed == 0) {
            responder.send(route.body);
            return;
        }
        const std::string filler(64 * 1024, '\x89');
        // Sends whole 64 KiB blocks, so the total is rounded up to a full block: 17 MiB takes 272
        // sends.
        for (std::size_t sent = 0; sent < route.streamed; sent += filler.size()) {
            if (!responder.send(filler)) return;
        }
    }

    // Declared before server_ on purpose: members are built in this order and destroyed in
    // reverse, so the table exists for as long as the server may call answer(). The callback also
    // keeps this object's address, so the object must not be moved.
    const std::map<std::string, Route> routes_;
    zorvs::test::LoopbackHttpServer server_{[this](const zorvs::test::HttpCall& call,
                                                   zorvs::test::HttpResponder& responder) { answer(call, responder); },
                                            zorvs::test::LoopbackHttpServer::Serving::one_at_a_time};
};

class SaveImageTest : public AgentTest {
protected:
    // The fake image server is on 127.0.0.1, which only this setting lets through.
    void SetUp() override {
        // The variable is set before the test body starts the backend, which inherits the
        // environment.
        AgentTest::SetUp();
        ::setenv("ZORVS_BACKEND_ALLOW_PRIVATE_DOWNLOADS", "1", 1);
    }
    void TearDown() override {
        AgentTest::TearDown();
        ::unsetenv("ZORVS_BACKEND_ALLOW_PRIVATE_DOWNLOADS");
    }
    Reply save(const std::string& url) {
        return call("save_image", {{"userId", "alice"}, {"zorvId", zorv_id_}, {"imageUrl", url}});
    }
    // Counts by name prefix through the whole data directory, not just the Zorv's folder, so an
    // image written to the wrong place is noticed too.
    std::size_t saved_images() const {
        std::size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(data_root())) {
            if (entry.path().filename().string().rfind("image_", 0) == 0) ++count;
        }
        return count;
    }
};

TEST_F(SaveImageTest, AnImageIsSavedIntoTheZorvsFolder) {
    start_with_zorv();
    // Three bytes per pixel: 4 x 4 x 3 = 48.
    const std::string png = backend::encode_png_rgb(4, 4, std::string(48, '\x22'));
    FakeImageServer server({{"/cat.png", {"200 OK", "Content-Type: image/png\r\n", png, 0}},
                            {"/moved", {"302 Found", "Location: /cat.png\r\n", "", 0}}});
    ASSERT_TRUE(server.listening());
    // The second path redirects to the first with a relative Location, so both must end in the
    // same picture.
    for (const char* path : {"/cat.png", "/moved"}) {
        Reply saved = save(server.url(path));
        ASSERT_TRUE(saved.ok) << path << ": " << saved.error;
        std::vector<std::string> keys;
        for (const auto& [key, value] : saved.value.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"success", "zorv_id", "file_path", "filename", "error"}));
        EXPECT_EQ(saved.value.at("success"), true);
        EXPECT_EQ(saved.value.at("zorv_id"), zorv_id_);
        const std::string file = saved.value.at("file_path").get<std::string>();
        EXPECT_THAT(file, EndsWith("/images/" + saved.value.at("filename").get<std::string>()));
        EXPECT_THAT(file, EndsWith(".png"));
        // The stored file must match the served bytes exactly, so the picture may not be
        // re-encoded on the way.
        EXPECT_EQ(read_bytes(file), png);
        EXPECT_EQ(permissions_of(file), 0600u);
    }
    // The same picture saved twice gives two files; the second save must not overwrite the first.
    EXPECT_EQ(saved_images(), 2u);
}

TEST_F(SaveImageTest, WhatIsNoImageOverHttpIsRefused) {
    start_with_zorv();
    const std::string png = backend::encode_png_rgb(1, 1, std::string(3, '\x01'));
    // One MiB above the 16 MiB limit named in the expected errors.
    constexpr std::size_t kOverCap = 17 * 1024 * 1024;
    // /lying.png has the right type but the wrong content, and /untyped.png the reverse, so both
    // must be checked. /declared-huge.png announces its size in a header, while /streamed-huge.png
    // gives none and can only be caught by counting bytes as they arrive.
    FakeImageServer server({
        {"/page.html", {"200 OK", "Content-Type: text/html\r\n", "<html>hi</html>", 0}},
        {"/lying.png", {"200 OK", "Content-Type: image/png\r\n", "<html>not a picture</html>", 0}},
        {"/untyped.png", {"200 OK", "", png, 0}},
        {"/declared-huge.png",
         {"200 OK", "Content-Type: image/png\r\nContent-Length: " + std::to_string(kOverCap) + "\r\n", "", kOverCap}},
        {"/streamed-huge.png", {"200 OK", "Content-Type: image/png\r\n", "", kOverCap}},
        {"/to-file", {"302 Found", "Location: file:///etc/passwd\r\n", "", 0}},
    });
    ASSERT_TRUE(server.listening());
    // A file address is refused by its scheme when given directly. Reached through a redirect, it
    // fails during the download instead, hence the different text.
    const std::pair<std::string, const char*> refused[] = {
        {server.url("/page.html"), "Not an image: the server sent text/html"},
        {server.url("/lying.png"), "the content is no PNG"},
        {server.url("/untyped.png"), "Not an image"},
        {server.url("/declared-huge.png"), "Image is larger than 16 MiB"},
        {server.url("/streamed-huge.png"), "Image is larger than 16 MiB"},
        {server.url("/missing.png"), "HTTP status 404"},
        {server.url("/to-file"), "Image download failed"},
        {"file:///etc/passwd", "Only http and https image addresses can be saved"},
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/cat.png", "Only http and https"},
        {"", "Only http and https"},
    };
    for (const auto& [url, text] : refused) {
        Reply reply = save(url);
        ASSERT_FALSE(reply.ok) << url;
        EXPECT_THAT(reply.error, HasSubstr(text)) << url;
    }
    // Covers the downloads that were cut off midway as well: none may leave an image file behind.
    EXPECT_EQ(saved_images(), 0u);
}

TEST_F(SaveImageTest, AddressesOnThisComputerOrAPrivateNetworkAreRefused) {
    ::unsetenv("ZORVS_BACKEND_ALLOW_PRIVATE_DOWNLOADS");
    // Must come after the variable is removed, because a backend already running would keep the
    // setting it inherited.
    start_with_zorv();
    const std::string png = backend::encode_png_rgb(1, 1, std::string(3, '\x01'));
    FakeImageServer server({{"/cat.png", {"200 OK", "Content-Type: image/png\r\n", png, 0}}});
    ASSERT_TRUE(server.listening());
    const std::string port = std::to_string(server.port());
    for (const std::string& url :
         {server.url("/cat.png"), "http://localhost:" + port + "/cat.png", "http://[::1]:" + port + "/cat.png",
          "http://[::ffff:127.0.0.1]:" + port + "/cat.png", std::string("http://10.1.2.3/cat.png"),
          std::string("http://192.168.1.1/cat.png"), std::string("https://169.254.169.254/latest/cat.png"),
          std::string("http://172.20.0.1/cat.png"), std::string("http://0.0.0.0/cat.png")}) {
        Reply reply = save(url);
        ASSERT_FALSE(reply.ok) << url;
        EXPECT_THAT(reply.error, HasSubstr("refused: the address is on this computer or a private network")) << url;
    }
    EXPECT_EQ(saved_images(), 0u);
}

}  // namespace
}  // namespace zorvs::agents::test
