// A client for an Electrum server: JSON-RPC 2.0, one JSON object per line,
// over plain TCP or TLS. TLS checks the server's certificate against the
// system's roots, or the CA file named by ZORVS_BACKEND_ELECTRUM_CA.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

// OpenSSL's connection and context, kept opaque here.
struct ssl_st;
struct ssl_ctx_st;

namespace zorvs::backend::chain {

inline constexpr const char* kElectrumEnvironment = "ZORVS_BACKEND_ELECTRUM";
inline constexpr const char* kElectrumCaEnvironment = "ZORVS_BACKEND_ELECTRUM_CA";

struct ServerAddress {
    std::string host;
    std::uint16_t port = 0;
    bool tls = false;
};

// "host:port", "[v6 address]:port", either after "tcp://", or after "tls://"
// or "ssl://" for TLS; nothing for anything else.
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
    std::string token_category;                 // display-order hex, when the coin holds tokens
    std::optional<std::string> nft_commitment;  // hex, when the coin holds an NFT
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

    // The request's "result", or the server's error message; the whole call,
    // lines skipped included, ends by the client's time-out.
    Result<nlohmann::json> call(const std::string& method, const nlohmann::json& params);
    Result<std::vector<UnspentOutput>> list_unspent(const std::string& scripthash);

    const std::string& server_software() const { return server_software_; }
    // The address prefix of the network the server serves, from the genesis
    // block its server.features names; a server that does not say serves the
    // main network.
    Result<std::string> network_prefix();
    // Hangs up: a call whose answer was lost leaves the connection waiting on
    // it, and a server may serve one connection at a time.
    void close();

private:
    ElectrumClient(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
    Status start_tls(const std::string& host);
    Result<nlohmann::json> exchange(const std::string& method, const nlohmann::json& params);
    Status send_text(const std::string& text, std::chrono::steady_clock::time_point deadline);
    Result<std::string> read_line(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    ::ssl_st* ssl_ = nullptr;
    ::ssl_ctx_st* tls_context_ = nullptr;
    std::chrono::milliseconds timeout_;
    std::string buffer_;
    std::uint64_t next_id_ = 1;
    std::string server_software_;
    std::string broken_;  // why the connection is no longer usable
};

}  // namespace zorvs::backend::chain
