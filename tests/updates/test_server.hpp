// A small HTTP/1.1 server on 127.0.0.1 for the update tests: each request is
// answered by a handler, one connection at a time, and the connection closed.
#pragma once

#include "../support/loopback_http_server.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorvs::test {

struct Reply {
    int status = 200;
    std::string reason = "OK";
    HttpHeaders headers;
    std::string body;
    bool send_length = true;
    std::size_t announced_extra = 0;     // announce more bytes than are sent, then close
    std::size_t piece = 0;               // write the body in pieces of this size (0: at once)
    std::chrono::milliseconds pause{0};  // between pieces
    bool endless = false;                // after the body, 64 KiB pieces until the client leaves
};

class TestServer {
public:
    using Handler = std::function<Reply(const std::string& path)>;

    explicit TestServer(Handler handler)
        : server_([handler = std::move(handler)](const HttpCall& call,
                                                 HttpResponder& responder) { answer(handler(call.target), responder); },
                  LoopbackHttpServer::Serving::one_at_a_time) {}

    int port() const { return server_.port(); }
    std::string url(const std::string& path) const { return server_.url() + path; }
    std::vector<std::string> requests() const {
        std::vector<std::string> paths;
        for (const HttpCall& call : server_.calls()) paths.push_back(call.target);
        return paths;
    }

    // A loopback port with nothing listening on it.
    static int closed_port() { return closed_loopback_port(); }

private:
    static void answer(const Reply& reply, HttpResponder& responder) {
        HttpHeaders headers = reply.headers;
        if (reply.send_length)
            headers.emplace_back("Content-Length", std::to_string(reply.body.size() + reply.announced_extra));
        if (!responder.head(reply.status, reply.reason, headers)) return;
        if (reply.endless) {
            const std::string piece(64 * 1024, 'z');
            while (responder.send(piece)) {
            }
            return;
        }
        if (reply.piece == 0) {
            responder.send(reply.body);
            return;
        }
        for (std::size_t at = 0; at < reply.body.size(); at += reply.piece) {
            responder.send(reply.body.substr(at, reply.piece));
            std::this_thread::sleep_for(reply.pause);
        }
    }

    LoopbackHttpServer server_;
};

}  // namespace zorvs::test
