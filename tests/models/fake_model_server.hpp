// A fake HTTP/1.1 server on 127.0.0.1 (random port) standing in for the local
// model server and the providers' APIs. Each request gets a scripted answer;
// a streamed answer goes out in the given pieces, each sent on its own, so
// the client sees the chunk boundaries the test chose.
#pragma once

#include "../support/loopback_http_server.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zorvs::models::test {

using zorvs::test::HttpCall;

struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string content_type = "application/json";
    std::vector<std::string> pieces;  // sent chunked, one piece per chunk
    bool hang = false;                // never answer; the connection stays open until the server stops
};

// An answer of 200 with a chunked body its function writes through chunk():
// one made as it goes, however long, or one that falls silent. The function
// returns once the client has left.
struct Streamed {
    std::string content_type;
    std::function<void(zorvs::test::HttpResponder&)> produce;
};

inline Answer json_answer(std::string body, int status = 200, std::string reason = "OK") {
    return Answer{status, std::move(reason), "application/json", {std::move(body)}, false};
}

class FakeModelServer {
public:
    using Handler = std::function<Answer(const HttpCall&)>;

    explicit FakeModelServer(Handler handler)
        : server_([handler = std::move(
                       handler)](const HttpCall& call,
                                 zorvs::test::HttpResponder& responder) { answer(handler(call), responder); },
                  zorvs::test::LoopbackHttpServer::Serving::one_at_a_time) {}

    explicit FakeModelServer(Streamed streamed)
        : server_(
              [streamed = std::move(streamed)](const HttpCall&, zorvs::test::HttpResponder& responder) {
                  responder.head(200, "OK",
                                 {{"Content-Type", streamed.content_type}, {"Transfer-Encoding", "chunked"}});
                  streamed.produce(responder);
              },
              zorvs::test::LoopbackHttpServer::Serving::one_at_a_time) {}

    std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }
    std::string url() const { return server_.url(); }
    std::vector<HttpCall> calls() const { return server_.calls(); }

    // A loopback port with nothing listening on it.
    static std::uint16_t closed_port() { return static_cast<std::uint16_t>(zorvs::test::closed_loopback_port()); }

private:
    static void answer(const Answer& answer, zorvs::test::HttpResponder& responder) {
        if (answer.hang) {
            responder.keep_open();
            return;
        }
        responder.head(answer.status, answer.reason,
                       {{"Content-Type", answer.content_type}, {"Transfer-Encoding", "chunked"}});
        for (const std::string& piece : answer.pieces) {
            if (piece.empty()) continue;
            responder.chunk(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        responder.last_chunk();
    }

    zorvs::test::LoopbackHttpServer server_;
};

}  // namespace zorvs::models::test
