// A client for an Electrum server: JSON-RPC 2.0, one JSON object per line,
// over plain TCP. Plain TCP is enough for this stand-in backend (a local or
// trusted server); nothing it sends is secret, and what it receives is
// checked by the wallet, whose signatures commit to every spent value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace zorvs::backend::chain {

inline constexpr const char* kElectrumEnvironment = "ZORVS_BACKEND_ELECTRUM";

struct ServerAddress {
    std::string host;
    std::uint16_t port = 0;
};

// "host:port", "[v6 address]:port"; nothing for anything else.
std::optional<ServerAddress> parse_server_address(const std::string& text);

// The server named by ZORVS_BACKEND_ELECTRUM, read when asked so that the
// setting applies to the next request; nothing when unset or empty.
std::optional<std::string> configured_electrum_server();

struct UnspentOutput {
    std::string txid;  // display-order hex
    std::uint32_t index = 0;
    std::uint64_t value = 0;
    std::int64_t height = 0;  // 0 or less: unconfirmed
    bool has_token = false;
};

class ElectrumClient {
public:
    // Connects and introduces itself with server.version.
    static Result<ElectrumClient> connect(const ServerAddress& address,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(15));
    ElectrumClient(ElectrumClient&& other) noexcept;
    ElectrumClient& operator=(ElectrumClient&&) = delete;
    ElectrumClient(const ElectrumClient&) = delete;
    ElectrumClient& operator=(const ElectrumClient&) = delete;
    ~ElectrumClient();

    // The request's "result", or the server's error message.
    Result<nlohmann::json> call(const std::string& method, const nlohmann::json& params);
    Result<std::vector<UnspentOutput>> list_unspent(const std::string& scripthash);

    const std::string& server_software() const { return server_software_; }

private:
    ElectrumClient(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
    Result<std::string> read_line();

    int fd_ = -1;
    std::chrono::milliseconds timeout_;
    std::string buffer_;
    std::uint64_t next_id_ = 1;
    std::string server_software_;
};

}  // namespace zorvs::backend::chain
