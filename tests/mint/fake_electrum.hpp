// A small Electrum server on 127.0.0.1 for the tests: JSON-RPC 2.0, one
// object per line. It keeps a ledger of real transactions (added by the test
// or broadcast to it) and answers balance, history, unspent outputs,
// transaction.get, headers.subscribe, block.header and broadcast from it, plus a fixed
// unspent table per scripthash for tests that need no transactions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvs::backend::testing {

class FakeElectrum {
public:
    FakeElectrum();
    ~FakeElectrum();
    FakeElectrum(const FakeElectrum&) = delete;
    FakeElectrum& operator=(const FakeElectrum&) = delete;

    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // The unspent list answered for a scripthash; an unknown one has none.
    void set_unspent(const std::string& scripthash, nlohmann::json entries);
    // Sends a subscription notification before every answer, as servers do.
    void set_notify_first(bool value) { notify_first_ = value; }
    // Answers listunspent with a JSON-RPC error instead.
    void set_refuse_listunspent(bool value) { refuse_listunspent_ = value; }

    // A server that keeps talking: a request for `method` is never answered;
    // instead, every `interval`, it sends a notification (chatter) or a reply
    // carrying another request's id (wrong_ids). none answers normally again.
    enum class Hostile { none, chatter, wrong_ids };
    void set_hostile(Hostile mode, const std::string& method, std::chrono::milliseconds interval);
    // Every answer goes out this long after its request came: a slow server
    // that still answers each call well within its time-out.
    void set_answer_delay(std::chrono::milliseconds delay) { answer_delay_ms_ = delay.count(); }
    // Answers get_balance or get_history for a scripthash with this, whatever the ledger holds.
    void set_balance(const std::string& scripthash, nlohmann::json balance);
    void set_history(const std::string& scripthash, nlohmann::json history);

    // With ZORVS_VM_CASES naming a file, every accepted broadcast is appended
    // to it as one JSON line with the transactions it spends, under the
    // current label, for a script interpreter to check; record_case adds a
    // transaction built by the test, which the interpreter must accept or refuse.
    void set_label(const std::string& label);
    // `error`, when given, is a text the interpreter's refusal must contain.
    void record_case(const std::string& label, const std::string& raw_hex, bool valid, const std::string& error = "");

    // Adds a serialised transaction to the ledger, in a block when height > 0.
    // Returns its id.
    std::string add_transaction(const std::string& raw_hex, std::int64_t height);
    // A ledger transaction's serialisation, empty when unknown.
    std::string raw_transaction(const std::string& txid) const;
    // The raw transactions accepted by blockchain.transaction.broadcast, in order.
    std::vector<std::string> broadcasts() const;
    // The next broadcast fails with this message (once).
    void fail_next_broadcast(const std::string& message);
    // The next broadcast is taken into the ledger, but its answer is lost:
    // the connection closes instead (closed), or the answer comes only after
    // the client's 15 s deadline (late). With `hidden`, the server does not
    // show it to the first transaction.get after it either, as a server that
    // has not seen it yet would not.
    enum class LostAnswer { closed, late };
    void lose_next_broadcast_answer(LostAnswer how, bool hidden = false);
    void set_tip(std::int64_t height) { tip_ = height; }
    // Answers server.features naming this genesis block; none: the method is unknown.
    void set_genesis(const std::string& hash) {
        std::lock_guard lock(mutex_);
        genesis_ = hash;
    }
    // The time in the header of the block at `height` (blockchain.block.header);
    // a height without one has a fixed time derived from it.
    void set_block_time(std::int64_t height, std::uint32_t unix_time);

    // Every request received, in order: {"method", "params"}.
    std::vector<nlohmann::json> requests() const;
    std::size_t count(const std::string& method) const;

private:
    void serve();
    void handle(int fd);
    nlohmann::json answer(const nlohmann::json& request);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> notify_first_{false};
    std::atomic<bool> refuse_listunspent_{false};
    std::atomic<std::int64_t> answer_delay_ms_{0};
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> unspent_;
    struct Entry {
        std::string raw_hex;
        std::int64_t height = 0;
    };
    std::map<std::string, Entry> ledger_;
    std::vector<std::string> order_;
    std::vector<std::string> broadcasts_;
    std::string next_broadcast_error_;
    std::string genesis_;
    std::optional<LostAnswer> lose_next_answer_;
    bool hide_lost_ = false;
    std::string hidden_txid_;
    std::map<std::int64_t, std::uint32_t> block_times_;
    std::atomic<std::int64_t> tip_{840000};
    nlohmann::json ledger_answer(const std::string& method, const nlohmann::json& params, bool& handled);
    std::vector<nlohmann::json> requests_;
    std::atomic<Hostile> hostile_{Hostile::none};
    std::string hostile_method_;
    std::chrono::milliseconds hostile_interval_{1000};
    std::map<std::string, nlohmann::json> balances_, histories_;
    std::string label_ = "unlabelled";
    void append_case(const std::string& label, const std::string& raw_hex, bool valid, const std::string& error = "");
    std::thread thread_;
};

}  // namespace zorvs::backend::testing
