/*
 * Speaks line-based JSON-RPC with an Electrum server over one TCP or TLS socket. connect opens the
 * socket, runs the TLS handshake if asked and exchanges versions; after that, call sends one
 * request and reads lines until the one bearing its id arrives. The socket is non-blocking, and
 * waits on it go through poll against a fixed deadline. buffer_ keeps bytes received beyond one
 * line for the next read. broken_ keeps the failure that made the connection unusable, which later
 * calls return at once, whereas a refusal by the server leaves the connection open.
 */
#include "chain/electrum.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/deadline.hpp"
#include "core/output.hpp"
#include "storage/json_text.hpp"
#include "chain/bytes.hpp"

namespace zorvs::backend::chain {

namespace {

using Clock = std::chrono::steady_clock;

// A line longer than this is no Electrum reply we asked for.
constexpr std::size_t kMaxLine = 8 * 1024 * 1024;
// Lines that are not the answer (notifications, other ids) one call reads
// past before it gives up on a server that keeps talking.
constexpr int kMaxSkippedLines = 256;

// More than wording: call and network_prefix test for this start to tell a refusal from a lost
// connection, so a refusal message must begin with it.
constexpr const char* kRefusedPrefix = "Electrum server refused ";
// exchange compares this text as a whole, so read_line has to return it without additions.
constexpr const char* kNoAnswerInTime = "Electrum server did not answer in time";

// Never negative, because poll takes a negative time as wait for ever. A deadline 5 ms in the past
// gives 0, which makes poll look once and return.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Tries the resolved addresses in order and returns the first open descriptor, non-blocking and
// owned by the caller. If none connects, the error of the last attempt is reported.
Result<int> connect_with_timeout(const ServerAddress& address, std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (int code = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); code != 0) {
        return fail("Cannot resolve Electrum server " + address.host + ": " + gai_strerror(code));
    }
    // One deadline for all addresses, started after the name lookup. If the first address uses up
    // the time, the next gets a wait of 0 ms.
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string last_error = "no address";
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // Non-blocking from the start, so connect returns at once and the wait can be bounded by
        // poll. The flag stays on for the life of the socket, and the send and read loops depend
        // on it.
        int fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, entry->ai_protocol);
        if (fd < 0) {
            last_error = std::strerror(errno);
            continue;
        }
        int status = ::connect(fd, entry->ai_addr, entry->ai_addrlen);
        if (status != 0 && errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            status = poll(&waiting, 1, remaining_ms(deadline));
            if (status == 1) {
                // The socket becomes writable when the attempt ends, whether it succeeded or not;
                // SO_ERROR tells which.
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
                status = error == 0 ? 0 : -1;
                if (error != 0) last_error = std::strerror(error);
            } else {
                last_error = status == 0 ? "timed out" : std::strerror(errno);
                status = -1;
            }
        } else if (status != 0) {
            last_error = std::strerror(errno);
        }
        if (status == 0) {
            freeaddrinfo(found);
            return fd;
        }
        // Reached after a failed attempt, so its descriptor is released before the next address is
        // tried.
        close(fd);
    }
    freeaddrinfo(found);
    return fail("Cannot reach Electrum server " + address.host + ":" + port + ": " + last_error);
}

// Sends the whole text or fails, with the deadline covering all of its parts.
Status send_all(int fd, const std::string& text, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take part of the text, and the loop goes on from there. MSG_NOSIGNAL turns a
        // closed peer into an error code where SIGPIPE could end the process.
        ssize_t count = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        // The socket's send buffer is full; waits until there is room again.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd waiting{fd, POLLOUT, 0};
            if (poll(&waiting, 1, remaining_ms(deadline)) <= 0)
                return fail("Electrum server did not accept the request in time");
            continue;
        }
        return fail(std::string("Electrum connection failed: ") + std::strerror(errno));
    }
    return success();
}

}  // namespace

// Reads "host:port" or "[address]:port", with an optional scheme in front. Without a scheme the
// connection is plain TCP.
std::optional<ServerAddress> parse_server_address(const std::string& full_text) {
    bool tls = false;
    std::string text = full_text;
    for (const auto& [scheme, secure] :
         {std::pair{"tls://", true}, std::pair{"ssl://", true}, std::pair{"tcp://", false}}) {
        const std::string prefix = scheme;
        if (text.compare(0, prefix.size(), prefix) == 0) {
            text = text.substr(prefix.size());
            tls = secure;
            break;
        }
    }
    std::string host, port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        // The bracket must be followed by a colon, and the length test keeps that look inside the
        // text. For "[::1]:50002" the bracket closes at 4, so the host is "::1" and the port
        // starts at 6.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        // More than one colon without brackets is refused, since the last part of an IPv6 address
        // could not be told from a port.
        if (colon == std::string::npos || text.find(':') != colon) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Five digits at most keep the conversion below from overflowing; 99999 gets this far and is
    // then refused by the range test.
    if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const long number = std::strtol(port.c_str(), nullptr, 10);
    if (number < 1 || number > 65535) return std::nullopt;
    return ServerAddress{host, static_cast<std::uint16_t>(number), tls};
}

std::optional<std::string> configured_electrum_server() {
    const char* value = std::getenv(kElectrumEnvironment);
    // A variable set to nothing counts the same as one not set.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Learns the address prefix from the server's genesis block. A server that refuses the question or
// gives no hash is taken to be on the main chain, while a lost connection is reported as an error.
Result<std::string> ElectrumClient::network_prefix() {
    auto features = call("server.features", nlohmann::json::array());
    if (!features && features.error().rfind(kRefusedPrefix, 0) != 0) return fail(features.error());
    if (!features || !features.value().is_object()) return std::string("bitcoincash");
    auto genesis = features.value().find("genesis_hash");
    if (genesis == features.value().end() || !genesis->is_string()) return std::string("bitcoincash");
    // Compared as exact lower-case text. Two of the test chains share a prefix, so the result
    // names the address form and not the chain itself.
    static const std::pair<const char*, const char*> known[] = {
        {"000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f", "bitcoincash"},
        {"000000000933ea01ad0ee984209779baaec3ced90fa3f408719526f8d77f4943", "bchtest"},  // testnet3
        {"000000001dd410c49a788668ce26751718cc797474d3152a5fc073dd44fd9f7b", "bchtest"},  // testnet4, chipnet
        {"0f9188f13cb7b2c71f2a335e3a4fc328bf5beb436012afca590b1a11466e2206", "bchreg"},
    };
    for (const auto& [hash, prefix] : known) {
        if (genesis->get<std::string>() == hash) return std::string(prefix);
    }
    // An unlisted hash is an error and gets no default, as addresses would otherwise be written
    // with a prefix that may not belong to the chain.
    return fail("The configured network service serves an unknown chain (genesis block " + genesis->get<std::string>() +
                ")");
}

Result<ElectrumClient> ElectrumClient::connect(const ServerAddress& address, std::chrono::milliseconds timeout) {
    // Work begun after the request's time is spent does not start at all: a
    // loopback server could otherwise connect and answer within no time.
    if (deadline_passed())
        return fail("The request took too long: the Electrum server could not be reached before its time ran out");
    bool cut = false;
    auto fd = connect_with_timeout(address, within_deadline(timeout, &cut));
    // Blames the request's time only when it cut the limit short and has run out. A connection
    // refused at once keeps its own error text.
    if (!fd && cut && deadline_passed())
        return fail("The request took too long: the Electrum server could not be reached before its time ran out");
    if (!fd) return fd.release_error();
    // From here the client owns the descriptor, so the early returns below close it through the
    // destructor.
    ElectrumClient client(fd.value(), timeout);
    // The handshake has to precede the first request, which would otherwise go out unencrypted.
    if (address.tls) TRY(client.start_tls(address.host));
    // Opens the conversation by naming the client and the protocol version it wants. The answer is
    // a pair whose first item is the server's software; any other shape leaves that name as it
    // was.
    auto version = TRY(client.call("server.version", nlohmann::json::array({"Zorvs", "1.4"})));
    if (version.is_array() && !version.empty() && version[0].is_string()) {
        client.server_software_ = version[0].get<std::string>();
    }
    return client;
}

// The handles are raw, so they are cleared in the source, or its destructor would free them too.
// Unread bytes and the id counter move along, so the new object continues where the old one
// stopped.
ElectrumClient::ElectrumClient(ElectrumClient&& other) noexcept
    : fd_(other.fd_),
      timeout_(other.timeout_),
      buffer_(std::move(other.buffer_)),
      next_id_(other.next_id_),
      server_software_(std::move(other.server_software_)),
      broken_(std::move(other.broken_)) {
    ssl_ = other.ssl_;
    tls_context_ = other.tls_context_;
    other.fd_ = -1;
    other.ssl_ = nullptr;
    other.tls_context_ = nullptr;
}

ElectrumClient::~ElectrumClient() { close(); }

// May run more than once, as released handles are reset. SSL_free does not close a descriptor
// given by SSL_set_fd, so that is done separately, and the :: is needed to reach the system call
// instead of this method.
void ElectrumClient::close() {
    if (ssl_) SSL_free(ssl_);
    if (tls_context_) SSL_CTX_free(tls_context_);
    if (fd_ >= 0) ::close(fd_);
    ssl_ = nullptr;
    tls_context_ = nullptr;
    fd_ = -1;
    // An earlier failure is kept as the more telling reason. With this set, call returns before it
    // could use the descriptor, now -1.
    if (broken_.empty()) broken_ = "Electrum connection closed";
}

namespace {

// Reports the oldest error in OpenSSL's queue and empties the rest, so that a later failure is not
// explained by a leftover from this one.
std::string tls_error_text() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return "TLS failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

// Waits for what the TLS layer asked for; false on time-out or a socket error.
bool wait_for(int fd, int tls_error, Clock::time_point deadline) {
    // Follows what TLS asked for, not the caller's direction: a read may have to wait for room to
    // write, and a write for data to read.
    pollfd waiting{fd, static_cast<short>(tls_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    int ready;
    do {
        // The time left is worked out again after an interruption, so signals do not lengthen the
        // wait.
        ready = poll(&waiting, 1, remaining_ms(deadline));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

// Needs the connected socket in fd_. A failure midway leaves the context and session in their
// members, where close releases them.
Status ElectrumClient::start_tls(const std::string& host) {
    tls_context_ = SSL_CTX_new(TLS_client_method());
    if (!tls_context_) return fail("Electrum TLS setup failed: " + tls_error_text());
    SSL_CTX_set_min_proto_version(tls_context_, TLS1_2_VERSION);
    // Makes the handshake itself fail when the certificate chain or the name set below does not
    // check out.
    SSL_CTX_set_verify(tls_context_, SSL_VERIFY_PEER, nullptr);
    // A file named in the environment replaces the system's certificates and is not added to them.
    const char* ca_file = std::getenv(kElectrumCaEnvironment);
    const int loaded = ca_file && *ca_file ? SSL_CTX_load_verify_locations(tls_context_, ca_file, nullptr)
                                           : SSL_CTX_set_default_verify_paths(tls_context_);
    if (loaded != 1) return fail("Electrum TLS setup failed: cannot load the trusted certificates");
    ssl_ = SSL_new(tls_context_);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return fail("Electrum TLS setup failed: " + tls_error_text());
    // The certificate must name the server: its host name, or its address when given as one.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    // This call fails for text that is not an IP address, which is how host names get into the
    // branch. The name is also sent to the server there, as that TLS extension carries host names
    // and not addresses.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) != 1) return fail("Electrum TLS setup failed");
        SSL_set_tlsext_host_name(ssl_, host.c_str());
    }
    const Clock::time_point deadline = Clock::now() + within_deadline(timeout_);
    while (true) {
        // On a non-blocking socket the handshake takes several calls: each goes as far as it can,
        // then says which direction to wait for.
        const int status = SSL_connect(ssl_);
        if (status == 1) return success();
        const int error = SSL_get_error(ssl_, status);
        if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && wait_for(fd_, error, deadline)) continue;
        // Asked first, so that a rejected certificate is reported with its reason and not as a
        // general handshake failure.
        if (SSL_get_verify_result(ssl_) != X509_V_OK) {
            return fail(std::string("Electrum server's certificate is not trusted: ") +
                        X509_verify_cert_error_string(SSL_get_verify_result(ssl_)));
        }
        return fail("Electrum TLS handshake failed: " + tls_error_text());
    }
}

// Picks the plain or the encrypted way by whether a TLS session exists, so exchange need not know
// which it is using.
Status ElectrumClient::send_text(const std::string& text, Clock::time_point deadline) {
    if (!ssl_) return send_all(fd_, text, deadline);
    std::size_t sent = 0;
    while (sent < text.size()) {
        // After a wait the call must be repeated with the same data. It is, because sent moves on
        // just when bytes were taken.
        const int count = SSL_write(ssl_, text.data() + sent, static_cast<int>(text.size() - sent));
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        const int error = SSL_get_error(ssl_, count);
        if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && wait_for(fd_, error, deadline)) continue;
        return fail("Electrum connection failed: " + tls_error_text());
    }
    return success();
}

// Returns one line without its newline. Bytes after it stay in buffer_: if "A\nB\nC" arrives, A is
// returned now, B by the next call without touching the socket, and C waits for its newline.
Result<std::string> ElectrumClient::read_line(Clock::time_point deadline) {
    while (true) {
        if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        // Tested when no full line is buffered, so it bounds an unfinished line. One more chunk
        // may already have been added beyond the limit.
        if (buffer_.size() > kMaxLine) return fail("Electrum server sent an over-long line");
        if (ssl_) {
            char chunk[16384];
            // Read before waiting, because decrypted bytes may already sit inside the TLS layer,
            // where poll on the socket would not see them.
            const int count = SSL_read(ssl_, chunk, sizeof chunk);
            if (count > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(count));
                continue;
            }
            const int error = SSL_get_error(ssl_, count);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (!wait_for(fd_, error, deadline)) return fail(kNoAnswerInTime);
                continue;
            }
            // The peer ended the TLS session in the regular way, which deserves a clearer text
            // than a general failure.
            if (error == SSL_ERROR_ZERO_RETURN) return fail("Electrum server closed the connection");
            return fail("Electrum connection failed: " + tls_error_text());
        }
        pollfd waiting{fd_, POLLIN, 0};
        int ready = poll(&waiting, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return fail(kNoAnswerInTime);
        char chunk[16384];
        ssize_t count = recv(fd_, chunk, sizeof chunk, 0);
        // poll can report a socket as ready although nothing is left to read; this goes back to
        // waiting under the same deadline.
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (count < 0) return fail(std::string("Electrum connection failed: ") + std::strerror(errno));
        // The start of a line still in the buffer is not returned, as without its newline it may
        // be cut off.
        if (count == 0) return fail("Electrum server closed the connection");
        buffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

Result<nlohmann::json> ElectrumClient::call(const std::string& method, const nlohmann::json& params) {
    // After a time-out or a broken line the connection's state is unknown:
    // every later call on it fails at once rather than waiting again.
    if (!broken_.empty()) return fail(broken_);
    auto answer = exchange(method, params);
    // Any failure except a refusal closes the connection to later calls, even one found before a
    // byte was sent, such as a request whose time had already run out. Searching backwards from
    // position 0 tests the start of the text alone.
    if (!answer && answer.error().rfind(kRefusedPrefix, 0) != 0) broken_ = answer.error();
    return answer;
}

// Sends one request and waits for its answer. It returns errors without touching broken_; call
// decides which of them end the connection.
Result<nlohmann::json> ElectrumClient::exchange(const std::string& method, const nlohmann::json& params) {
    if (deadline_passed())
        return fail("The request took too long: the Electrum server had not answered " + method +
                    " when its time ran out");
    // Never reused on this connection, so a late answer to an earlier request cannot be mistaken
    // for this one's.
    const std::uint64_t id = next_id_++;
    const nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    // One deadline for the whole call: a server sending other lines does not
    // get to restart it. The request's time, when shorter, is the call's.
    bool cut = false;
    const Clock::time_point deadline = Clock::now() + within_deadline(timeout_, &cut);
    // The newline ends the message in this protocol, so the request has to be written on a single
    // line.
    if (auto status = send_text(to_line(request) + "\n", deadline); !status) {
        return fail(status.error());
    }
    // A continue further down raises the count, so lines that are not the answer use up the
    // allowance even while time remains.
    for (int skipped = 0;; ++skipped) {
        if (skipped > kMaxSkippedLines) {
            return fail("Electrum server sent " + std::to_string(kMaxSkippedLines) +
                        " lines that were not the answer to " + method + "; giving up on it");
        }
        auto read = read_line(deadline);
        if (!read) {
            // The same time-out is worded by its cause: the request's own time when that was the
            // shorter limit, otherwise this client's timeout.
            if (read.error() == kNoAnswerInTime && cut) {
                return fail("The request took too long: the Electrum server had not answered " + method +
                            " when its time ran out");
            }
            if (read.error() == kNoAnswerInTime) {
                const auto ms = timeout_.count();
                // Whole seconds are shown as such: 10000 gives "10 s", while 1500 stays "1500 ms".
                return fail("Electrum server did not answer " + method + " in time (" +
                            (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") + ")");
            }
            return fail(read.error());
        }
        const std::string line = std::move(read.value());
        std::optional<nlohmann::json> parsed = parse_json_text(line);
        if (!parsed || !parsed->is_object()) return fail("Electrum server sent a line that is not a JSON object");
        const nlohmann::json& reply = *parsed;
        // Notifications of earlier subscriptions carry no id; they are not our answer.
        auto reply_id = reply.find("id");
        if (reply_id == reply.end() || reply_id->is_null()) continue;
        // The type is tested before the value is read, since reading a string as a number would
        // throw. An id sent back as the text "5" does not match 5, and its line is skipped.
        if (!reply_id->is_number_unsigned() || reply_id->get<std::uint64_t>() != id) continue;
        // Some servers send "error": null beside a result, which counts as no error.
        if (auto error = reply.find("error"); error != reply.end() && !error->is_null()) {
            // end() stands for no message. {"code": 1, "message": "bad"} is reported as "bad"; an
            // error of another shape is shown whole as JSON.
            auto text = error->is_object() ? error->find("message") : error->end();
            const std::string message = text != error->end() && text->is_string() ? text->get<std::string>()
                                                                                  : to_line(*error);
            return fail(kRefusedPrefix + method + ": " + message);
        }
        auto result = reply.find("result");
        if (result == reply.end()) return fail("Electrum server answered " + method + " without a result");
        // Copied out, because result points into parsed, which is destroyed on return.
        return *result;
    }
}

namespace {

// Nothing for an entry that is not a sound unspent output. Every access is
// checked first; the catch is for what a check missed.
std::optional<UnspentOutput> unspent_of(const nlohmann::json& entry) {
    try {
        if (!entry.is_object()) return std::nullopt;
        auto txid = entry.find("tx_hash"), index = entry.find("tx_pos"), value = entry.find("value");
        // A transaction id is 32 bytes, so 64 hex digits; both length and digits are tested.
        if (txid == entry.end() || !txid->is_string() || txid->get<std::string>().size() != 64 ||
            !bytes_from_hex(txid->get<std::string>())) {
            return std::nullopt;
        }
        // Non-negative JSON integers are parsed as unsigned, so a negative or fractional number
        // fails the type test. The upper limit makes the narrowing to 32 bits below lossless.
        if (index == entry.end() || !index->is_number_unsigned() || index->get<std::uint64_t>() > 0xffffffffu) {
            return std::nullopt;
        }
        // The bound is 21 million coins of 100 million units, or 2,100,000,000,000,000, more than
        // can exist.
        if (value == entry.end() || !value->is_number_unsigned() ||
            value->get<std::uint64_t>() > 21'000'000ULL * 100'000'000ULL) {
            return std::nullopt;
        }
        UnspentOutput output;
        output.txid = txid->get<std::string>();
        // Folded to lower case so that ids can be compared as text however the server wrote them.
        for (char& c : output.txid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        output.index = static_cast<std::uint32_t>(index->get<std::uint64_t>());
        output.value = value->get<std::uint64_t>();
        // Optional, unlike the fields above: without a whole number here the output keeps its
        // default height.
        if (auto height = entry.find("height"); height != entry.end() && height->is_number_integer()) {
            output.height = height->get<std::int64_t>();
        }
        auto token = entry.find("token_data");
        // Set even when the token data cannot be read further, so such an output is not mistaken
        // for plain coins.
        output.has_token = token != entry.end() && !token->is_null();
        if (output.has_token && token->is_object()) {
            if (auto category = token->find("category"); category != token->end() && category->is_string() &&
                                                         category->get<std::string>().size() == 64 &&
                                                         bytes_from_hex(category->get<std::string>())) {
                // A category that is not 64 hex digits leaves the field at its default and does
                // not reject the output.
                output.token_category = category->get<std::string>();
            }
            if (auto nft = token->find("nft"); nft != token->end() && nft->is_object()) {
                auto commitment = nft->find("commitment");
                // An NFT without a readable commitment gets an empty one; without an NFT entry the
                // field is not touched.
                output.nft_commitment = commitment != nft->end() && commitment->is_string()
                                            ? commitment->get<std::string>()
                                            : std::string();
            }
        }
        return output;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Result<std::vector<UnspentOutput>> ElectrumClient::list_unspent(const std::string& scripthash) {
    auto result = TRY(call("blockchain.scripthash.listunspent", nlohmann::json::array({scripthash})));
    if (!result.is_array()) return fail("Electrum server sent an unspent list that is not a list");
    std::vector<UnspentOutput> outputs;
    for (const nlohmann::json& entry : result) {
        std::optional<UnspentOutput> output = unspent_of(entry);
        // One bad entry fails the whole list, since a shortened list would look complete and
        // understate what is there.
        if (!output) return fail("Electrum server sent a malformed unspent output");
        outputs.push_back(std::move(*output));
    }
    return outputs;
}

}  // namespace zorvs::backend::chain
