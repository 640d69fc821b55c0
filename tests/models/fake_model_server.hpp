// A fake HTTP/1.1 server on 127.0.0.1 (random port) standing in for the local
// model server and the providers' APIs. Each request gets a scripted answer;
// a streamed answer goes out in the given pieces, each sent on its own, so
// the client sees the chunk boundaries the test chose.
#pragma once

#include "../support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvs::models::test {

struct HttpCall {
    std::string method;
    std::string path;
    std::string head;  // request line and headers, as received
    std::string body;
};

struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string content_type = "application/json";
    std::vector<std::string> pieces;  // sent chunked, one piece per chunk
    bool hang = false;                // never answer; the connection stays open until the server stops
};

inline Answer json_answer(std::string body, int status = 200, std::string reason = "OK") {
    return Answer{status, std::move(reason), "application/json", {std::move(body)}, false};
}

class FakeModelServer {
public:
    using Handler = std::function<Answer(const HttpCall&)>;

    explicit FakeModelServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = zorvs::test::open_loopback_listener(port_);
        thread_ = std::thread([this] { serve(); });
    }
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;
    ~FakeModelServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        for (int fd : hanging_) ::close(fd);
    }

    std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<HttpCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // A loopback port with nothing listening on it.
    static std::uint16_t closed_port() {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(s);
        return ntohs(address.sin_port);
    }

private:
    static void send_all(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    static HttpCall read_call(int client) {
        HttpCall call;
        std::string data;
        char buffer[4096];
        while (data.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return call;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        const auto end = data.find("\r\n\r\n");
        call.head = data.substr(0, end);
        call.body = data.substr(end + 4);
        std::size_t length = 0;
        for (const char* name : {"Content-Length:", "content-length:"}) {
            const auto at = call.head.find(name);
            if (at != std::string::npos) length = std::stoul(call.head.substr(at + std::string(name).size()));
        }
        while (call.body.size() < length) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            call.body.append(buffer, static_cast<std::size_t>(n));
        }
        const auto first = call.head.find(' ');
        const auto second = call.head.find(' ', first + 1);
        call.method = call.head.substr(0, first);
        call.path = call.head.substr(first + 1, second - first - 1);
        return call;
    }

    void serve() {
        while (!stopping_) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            HttpCall call = read_call(client);
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(call);
            }
            const Answer answer = handler_(call);
            if (answer.hang) {
                hanging_.push_back(client);
                continue;
            }
            send_all(client, "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason +
                                 "\r\nContent-Type: " + answer.content_type +
                                 "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            for (const std::string& piece : answer.pieces) {
                if (piece.empty()) continue;
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                send_all(client, size + piece + "\r\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
            send_all(client, "0\r\n\r\n");
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<int> hanging_;
    mutable std::mutex mutex_;
    std::vector<HttpCall> calls_;
};

}  // namespace zorvs::models::test
