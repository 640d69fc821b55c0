// A small HTTP/1.1 server on 127.0.0.1 for the update tests: each request is
// answered by a handler, one connection at a time, and the connection closed.
#pragma once

#include "../support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorvs::test {

struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool send_length = true;
    std::size_t announced_extra = 0;  // announce more bytes than are sent, then close
    std::size_t piece = 0;            // write the body in pieces of this size (0: at once)
    std::chrono::milliseconds pause{0};  // between pieces
};

class TestServer {
public:
    using Handler = std::function<Reply(const std::string& path)>;

    explicit TestServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = zorvs::test::open_loopback_listener(port_);
        thread_ = std::thread([this] { serve(); });
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A loopback port with nothing listening on it.
    static int closed_port() {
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

    void serve() {
        while (!stopping_) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const auto first_space = request.find(' ');
            const auto second_space = request.find(' ', first_space + 1);
            const std::string path = first_space == std::string::npos
                                         ? std::string()
                                         : request.substr(first_space + 1, second_space - first_space - 1);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(path);
            }
            const Reply reply = handler_(path);
            std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
            for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
            if (reply.send_length)
                head += "Content-Length: " + std::to_string(reply.body.size() + reply.announced_extra) + "\r\n";
            head += "Connection: close\r\n\r\n";
            send_all(client, head);
            if (reply.piece == 0) {
                send_all(client, reply.body);
            } else {
                for (std::size_t at = 0; at < reply.body.size(); at += reply.piece) {
                    send_all(client, reply.body.substr(at, reply.piece));
                    std::this_thread::sleep_for(reply.pause);
                }
            }
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace zorvs::test
