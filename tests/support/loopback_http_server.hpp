// The HTTP/1.1 server under the tests' local fakes of outside services: on
// 127.0.0.1 at a port the kernel picks, one request per connection, each
// handed to the fake's handler, which answers whole or streams its answer.
// It reads Content-Length bodies and answers "Expect: 100-continue", which
// libcurl sends before a large upload.
#pragma once

#include "loopback_listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorvs::test {

struct HttpCall {
    std::string method;
    std::string target;  // path and query, as sent
    std::string head;    // the request line and headers, as received
    std::string body;

    // A header's value, by case-insensitive name; empty when absent.
    std::string header(const std::string& name) const {
        std::string lower_head = head;
        for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string wanted = "\r\n" + name + ":";
        for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower_head.find(wanted);
        if (at == std::string::npos) return {};
        auto start = at + wanted.size();
        while (start < head.size() && head[start] == ' ') ++start;
        const auto end = head.find("\r\n", start);
        return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    std::string path() const { return target.substr(0, target.find('?')); }
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One connection's answering end. Every answer closes its connection, so a
// body without a length runs until the handler returns.
class HttpResponder {
public:
    explicit HttpResponder(int fd) : fd_(fd) {}

    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The status line and the headers; the body, if any, follows through send() or chunk().
    bool head(int status, const std::string& reason, const HttpHeaders& headers = {}) {
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
        for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
        return send(text + "Connection: close\r\n\r\n");
    }
    bool whole(int status, const std::string& reason, HttpHeaders headers, const std::string& body) {
        headers.emplace_back("Content-Length", std::to_string(body.size()));
        return head(status, reason, headers) && send(body);
    }
    // One piece of a "Transfer-Encoding: chunked" body; last_chunk() ends it.
    bool chunk(const std::string& piece) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        return send(size + piece + "\r\n");
    }
    bool last_chunk() { return send("0\r\n\r\n"); }

    // True once the client has closed its end.
    bool client_left() const {
        char probe;
        return ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    // Leaves the connection open, unanswered, until the server stops.
    void keep_open() { kept_open_ = true; }
    bool kept_open() const { return kept_open_; }

private:
    int fd_;
    bool kept_open_ = false;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<void(const HttpCall&, HttpResponder&)>;
    // One at a time: the next connection waits for the answer before it.
    enum class Serving { one_at_a_time, concurrently };

    explicit LoopbackHttpServer(Handler handler, Serving serving = Serving::concurrently)
        : handler_(std::move(handler)), serving_(serving) {
        listener_ = open_loopback_listener(port_);
        if (listener_ >= 0) acceptor_ = std::thread([this] { accept_loop(); });
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
    ~LoopbackHttpServer() {
        stopping_ = true;
        if (listener_ >= 0) {
            ::shutdown(listener_, SHUT_RDWR);
            acceptor_.join();
            ::close(listener_);
        }
        for (auto& worker : workers_) worker.join();
        for (int fd : kept_open_) ::close(fd);
    }

    bool listening() const { return listener_ >= 0; }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<HttpCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static bool read_call(int client, HttpCall& call) {
        std::string data;
        char buffer[16384];
        while (data.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        const auto end = data.find("\r\n\r\n");
        call.head = data.substr(0, end);
        call.body = data.substr(end + 4);
        const auto first_space = call.head.find(' ');
        const auto second_space = call.head.find(' ', first_space + 1);
        call.method = call.head.substr(0, first_space);
        call.target = call.head.substr(first_space + 1, second_space - first_space - 1);
        const std::string length_text = call.header("Content-Length");
        const std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
        if (call.body.size() < length && call.header("Expect") == "100-continue") {
            if (!HttpResponder(client).send("HTTP/1.1 100 Continue\r\n\r\n")) return false;
        }
        while (call.body.size() < length) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            call.body.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    void serve(int client) {
        // Each write of a streamed answer leaves at once, so the client sees the pieces the fake chose.
        int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        HttpCall call;
        if (read_call(client, call)) {
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(call);
            }
            HttpResponder responder(client);
            handler_(call, responder);
            if (responder.kept_open()) {
                std::lock_guard lock(mutex_);
                kept_open_.push_back(client);
                return;
            }
        }
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }

    void accept_loop() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            if (serving_ == Serving::one_at_a_time) serve(client);
            else workers_.emplace_back([this, client] { serve(client); });
        }
    }

    Handler handler_;
    Serving serving_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_;  // touched by the acceptor only, joined after it
    mutable std::mutex mutex_;
    std::vector<HttpCall> calls_;
    std::vector<int> kept_open_;
};

// A loopback port with nothing listening on it.
inline int closed_loopback_port() {
    int port = 0;
    const int fd = open_loopback_listener(port);
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace zorvs::test
