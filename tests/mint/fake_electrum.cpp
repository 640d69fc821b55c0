#include "fake_electrum.hpp"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvs::backend::testing {

FakeElectrum::FakeElectrum() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_fd_, 8) != 0) {
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t size = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeElectrum::~FakeElectrum() {
    stopping_ = true;
    thread_.join();
    close(listen_fd_);
}

void FakeElectrum::set_unspent(const std::string& scripthash, nlohmann::json entries) {
    std::lock_guard lock(mutex_);
    unspent_[scripthash] = std::move(entries);
}

std::vector<nlohmann::json> FakeElectrum::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeElectrum::count(const std::string& method) const {
    std::size_t total = 0;
    for (const auto& request : requests()) total += request["method"] == method ? 1 : 0;
    return total;
}

void FakeElectrum::serve() {
    // One connection at a time is all the backend opens; polling keeps shutdown prompt.
    while (!stopping_) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        handle(fd);
        close(fd);
    }
}

void FakeElectrum::handle(int fd) {
    std::string buffer;
    while (!stopping_) {
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, 50);
        if (ready == 0) continue;
        if (ready < 0) return;
        char chunk[4096];
        ssize_t count = recv(fd, chunk, sizeof chunk, 0);
        if (count <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(count));
        for (auto newline = buffer.find('\n'); newline != std::string::npos; newline = buffer.find('\n')) {
            const std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
            std::string out;
            if (notify_first_) {
                out += nlohmann::json({{"jsonrpc", "2.0"},
                                       {"method", "blockchain.headers.subscribe"},
                                       {"params", {{{"height", 840000}, {"hex", "00"}}}}})
                           .dump() +
                       "\n";
            }
            out += answer(request).dump() + "\n";
            if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return;
        }
    }
}

nlohmann::json FakeElectrum::answer(const nlohmann::json& request) {
    if (!request.is_object() || request.value("jsonrpc", "") != "2.0" || !request.contains("id")) {
        return {{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32600}, {"message", "invalid request"}}}};
    }
    const std::string method = request.value("method", "");
    const nlohmann::json params = request.value("params", nlohmann::json::array());
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({{"method", method}, {"params", params}});
    }
    nlohmann::json reply = {{"jsonrpc", "2.0"}, {"id", request["id"]}};
    if (method == "server.version") {
        reply["result"] = {"FakeElectrum 1.0", "1.4"};
    } else if (method == "blockchain.scripthash.listunspent" && params.is_array() && params.size() >= 1 &&
               params[0].is_string()) {
        if (refuse_listunspent_) {
            reply["error"] = {{"code", 1}, {"message", "history too large"}};
        } else {
            std::lock_guard lock(mutex_);
            auto found = unspent_.find(params[0].get<std::string>());
            reply["result"] = found == unspent_.end() ? nlohmann::json::array() : found->second;
        }
    } else {
        reply["error"] = {{"code", -32601}, {"message", "unknown method " + method}};
    }
    return reply;
}

}  // namespace zorvs::backend::testing
