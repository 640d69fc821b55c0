// A local fake of an outside service whose every answer is whole: a status
// and a body of one content type.
#pragma once

#include "loopback_http_server.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zorvs::test {

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

class FakeHttpServer {
public:
    using Handler = std::function<HttpAnswer(const HttpCall&)>;

    explicit FakeHttpServer(Handler handler)
        : server_([handler = std::move(handler)](const HttpCall& call, HttpResponder& responder) {
              const HttpAnswer answer = handler(call);
              responder.whole(answer.status, "X", {{"Content-Type", answer.content_type}}, answer.body);
          }) {}

    std::string url() const { return server_.url(); }
    std::vector<HttpCall> calls() const { return server_.calls(); }

private:
    LoopbackHttpServer server_;
};

}  // namespace zorvs::test
