// The Electrum client's reader on arbitrary server bytes: a listener on
// 127.0.0.1 sends the input to the client as the server's whole answer, then
// ends its side. The client introduces itself, lists one address's coins and
// asks for its balance. Oracle: no crash; every coin listed is sound (a txid
// of 64 lower-case hex digits, a value within the money supply); once a call
// fails for a reason other than the server's own refusal or an unsound list,
// later calls on that connection fail too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "chain/electrum.hpp"
#include "chain/funding.hpp"

namespace {

using namespace zorvs::backend::chain;

[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

int listener(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fault("cannot listen on 127.0.0.1");
    port = ntohs(address.sin_port);
    return fd;
}

// Sends everything, ends its side, then reads until the client hangs up, so
// that closing never resets a connection whose answer is still unread.
void serve(int listening, const std::uint8_t* data, std::size_t size) {
    const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) fault("accept failed");
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t count = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (count <= 0) break;
        sent += static_cast<std::size_t>(count);
    }
    shutdown(fd, SHUT_WR);
    char sink[4096];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
}

bool lower_hex(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint16_t port = 0;
    static const int listening = listener(port);

    std::thread server(serve, listening, data, size);
    {
        auto client = ElectrumClient::connect(ServerAddress{"127.0.0.1", port, false}, std::chrono::seconds(5));
        if (client) {
            const std::string scripthash(64, 'a');
            auto coins = client.value().list_unspent(scripthash);
            if (coins) {
                for (const UnspentOutput& coin : coins.value()) {
                    if (coin.txid.size() != 64 || !lower_hex(coin.txid)) fault("a coin with a malformed txid");
                    if (coin.value > kMaxMoney) fault("a coin above the money supply");
                }
            }
            auto balance = client.value().call("blockchain.scripthash.get_balance",
                                               nlohmann::json::array({scripthash}));
            // The list's own checks come after a sound answer and break nothing.
            const auto starts = [&](const char* prefix) { return coins.error().rfind(prefix, 0) == 0; };
            const bool broke = !coins && !starts("Electrum server refused ") &&
                               !starts("Electrum server sent an unspent list") &&
                               !starts("Electrum server sent a malformed unspent output");
            if (broke && balance) fault("a call succeeded on a connection an earlier call broke");
        }
    }
    server.join();
    return 0;
}
