// A small HTTP/1.1 server on 127.0.0.1 for the local fakes of outside
// services: one request per connection, answered by a handler the fake gives.
// It reads Content-Length bodies and answers "Expect: 100-continue", which
// libcurl sends before a large upload.
#pragma once

#include "loopback_listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvs::test {

struct HttpCall {
    std::string method;
    std::string target;  // path and query, as sent
    std::string head;    // the request line and headers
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

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

class FakeHttpServer {
public:
    using Handler = std::function<HttpAnswer(const HttpCall&)>;

    explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = open_loopback_listener(port_);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;
    ~FakeHttpServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        for (auto& worker : workers_) worker.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<HttpCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static bool send_all(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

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
            if (!send_all(client, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
        }
        while (call.body.size() < length) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            call.body.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    void serve(int client) {
        HttpCall call;
        if (read_call(client, call)) {
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(call);
            }
            const HttpAnswer answer = handler_(call);
            send_all(client, "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Type: " +
                                 answer.content_type + "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + answer.body);
        }
        ::close(client);
    }

    void accept_loop() {
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            workers_.emplace_back([this, client] { serve(client); });
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_;  // touched by the acceptor only, joined after it
    mutable std::mutex mutex_;
    std::vector<HttpCall> calls_;
};

}  // namespace zorvs::test
