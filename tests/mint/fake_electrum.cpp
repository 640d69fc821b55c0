/*
 * Plays an Electrum server on a loopback socket, speaking JSON-RPC with one object per line. A
 * background thread runs serve, which accepts one connection at a time and gives it to handle;
 * handle cuts the stream into lines, answer records and dispatches each request, and ledger_answer
 * works out results from the stored transactions. The test thread steers it through setters that
 * share the state with that thread under mutex_. Fixed replies can take the place of ledger
 * results, and one-shot settings spoil the next broadcast. Delays, chatter and lost answers happen
 * in handle, outside the ledger.
 */
#include "fake_electrum.hpp"

#include "../support/loopback_listener.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "chain/bytes.hpp"
#include "chain/cashaddr.hpp"
#include "chain/transaction.hpp"

namespace zorvs::backend::testing {

FakeElectrum::FakeElectrum() {
    int port = 0;
    listen_fd_ = zorvs::test::open_loopback_listener(port, 8);
    if (listen_fd_ < 0) throw std::runtime_error("no listening socket on 127.0.0.1");
    port_ = static_cast<std::uint16_t>(port);
    // The thread starts last because serve uses listen_fd_ at once. When the constructor throws
    // above, there is no thread to join.
    thread_ = std::thread([this] { serve(); });
}

FakeElectrum::~FakeElectrum() {
    // The loops in serve and handle test this flag between short polls. The socket is closed only
    // after the join, since its number could otherwise be reused while serve still polls it.
    stopping_ = true;
    thread_.join();
    close(listen_fd_);
}

void FakeElectrum::set_unspent(const std::string& scripthash, nlohmann::json entries) {
    std::lock_guard lock(mutex_);
    unspent_[scripthash] = std::move(entries);
}

// Bad hex and undecodable transactions are refused before anything is stored. ledger_answer
// depends on that, as it decodes every ledger entry without checking.
std::string FakeElectrum::add_transaction(const std::string& raw_hex, std::int64_t height) {
    auto raw = chain::bytes_from_hex(raw_hex);
    if (!raw) throw std::invalid_argument("not hex");
    auto tx = chain::deserialize(*raw);
    if (!tx) throw std::invalid_argument("not a transaction");
    const std::string txid = chain::transaction_id(tx.value());
    std::lock_guard lock(mutex_);
    // order_ keeps one place per txid. Adding a transaction again, say first with height 0 and
    // then with height 5, changes its height but does not list it twice.
    if (!ledger_.count(txid)) order_.push_back(txid);
    ledger_[txid] = {raw_hex, height};
    return txid;
}

std::string FakeElectrum::raw_transaction(const std::string& txid) const {
    std::lock_guard lock(mutex_);
    auto found = ledger_.find(txid);
    return found == ledger_.end() ? std::string() : found->second.raw_hex;
}

std::vector<std::string> FakeElectrum::broadcasts() const {
    // The copy is made under the lock, so the caller can walk through it while the server thread
    // appends more.
    std::lock_guard lock(mutex_);
    return broadcasts_;
}

void FakeElectrum::set_block_time(std::int64_t height, std::uint32_t unix_time) {
    std::lock_guard lock(mutex_);
    // Overrides the time that ledger_answer would otherwise compute from the height.
    block_times_[height] = unix_time;
}

void FakeElectrum::set_hostile(Hostile mode, const std::string& method, std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    hostile_method_ = method;
    hostile_interval_ = interval;
    hostile_ = mode;
}

void FakeElectrum::set_balance(const std::string& scripthash, nlohmann::json balance) {
    std::lock_guard lock(mutex_);
    balances_[scripthash] = std::move(balance);
}

void FakeElectrum::set_history(const std::string& scripthash, nlohmann::json history) {
    std::lock_guard lock(mutex_);
    histories_[scripthash] = std::move(history);
}

void FakeElectrum::set_label(const std::string& label) {
    std::lock_guard lock(mutex_);
    label_ = label;
}

void FakeElectrum::record_case(const std::string& label, const std::string& raw_hex, bool valid,
                               const std::string& error) {
    std::lock_guard lock(mutex_);
    // append_case reads ledger_ but takes no lock itself, because the broadcast path calls it with
    // mutex_ already held.
    append_case(label, raw_hex, valid, error);
}

// With mutex_ held.
void FakeElectrum::append_case(const std::string& label, const std::string& raw_hex, bool valid,
                               const std::string& error) {
    const char* path = std::getenv("ZORVS_VM_CASES");
    // Recording is off unless the variable names a file. raw_hex is then not even decoded, so a
    // malformed one goes unnoticed.
    if (path == nullptr || *path == '\0') return;
    auto tx = chain::deserialize(*chain::bytes_from_hex(raw_hex));
    if (!tx) throw std::invalid_argument("not a transaction");
    nlohmann::json spent = nlohmann::json::object();
    for (const auto& input : tx.value().inputs) {
        const std::string previous = chain::hex_of(input.outpoint_txid);
        // Parents are keyed by txid, so two inputs from one parent give one entry. A parent that
        // is not in the ledger is left out.
        if (auto found = ledger_.find(previous); found != ledger_.end()) spent[previous] = found->second.raw_hex;
    }
    // Appending one JSON object per line lets many tests, and many runs, collect their cases in
    // one file.
    std::ofstream out(path, std::ios::app);
    out << nlohmann::json(
               {{"label", label}, {"valid", valid}, {"error", error}, {"transaction", raw_hex}, {"spent", spent}})
               .dump()
        << "\n";
}

void FakeElectrum::lose_next_broadcast_answer(LostAnswer how, bool hidden) {
    std::lock_guard lock(mutex_);
    // Applies to one broadcast: handle takes the value out when the next one arrives. The
    // broadcast itself is still carried out. With hidden set, the first lookup of that transaction
    // afterwards also fails.
    lose_next_answer_ = how;
    hide_lost_ = hidden;
}

void FakeElectrum::fail_next_broadcast(const std::string& message) {
    std::lock_guard lock(mutex_);
    // ledger_answer clears the message once it has used it, so the broadcast after that is judged
    // normally. An empty message means no failure.
    next_broadcast_error_ = message;
}

namespace {

nlohmann::json token_json(const chain::TokenData& token) {
    // The amount travels as a string because token amounts can exceed 2^53, beyond which many JSON
    // readers lose digits.
    nlohmann::json value = {{"category", chain::hex_of(token.category)}, {"amount", std::to_string(token.amount)}};
    if (token.nft) {
        // Indexed by the enum's numeric value, so this order must match it: 0 none, 1 mutable, 2
        // minting.
        const char* names[] = {"none", "mutable", "minting"};
        value["nft"] = {{"capability", names[static_cast<int>(token.nft->capability)]},
                        {"commitment", chain::hex_of(token.nft->commitment)}};
    }
    return value;
}

}  // namespace

// Answers from the ledger, with mutex_ held. Unknown methods are left to the caller.
nlohmann::json FakeElectrum::ledger_answer(const std::string& method, const nlohmann::json& params, bool& handled) {
    // Stays true when a branch throws: answer turns the exception into an error reply. Only
    // falling through to the end marks the method as unknown.
    handled = true;
    std::map<std::string, chain::Transaction> txs;
    for (const auto& [txid, entry] : ledger_)
        txs[txid] = chain::deserialize(*chain::bytes_from_hex(entry.raw_hex)).value();
    // Maps each spent outpoint to its spender. It is rebuilt from the ledger on every call, so
    // there is no separate spent state to keep in step when transactions are added.
    std::map<std::pair<std::string, std::uint32_t>, std::string> spent_by;
    for (const auto& [txid, tx] : txs) {
        for (const auto& input : tx.inputs) spent_by[{chain::hex_of(input.outpoint_txid), input.outpoint_index}] = txid;
    }
    const auto scripthash_param = [&]() -> std::string {
        // Gives the first parameter if it is a string, else an empty string. The transaction
        // methods use it too, for a txid or raw hex.
        return params.is_array() && !params.empty() && params[0].is_string() ? params[0].get<std::string>() : "";
    };
    if (method == "blockchain.transaction.get") {
        const std::string txid = scripthash_param();
        auto found = ledger_.find(txid);
        // Hides the transaction from one lookup only, with the same error as for an unknown txid.
        // The id is cleared before the throw, so the next lookup finds it.
        if (!hidden_txid_.empty() && txid == hidden_txid_) {
            hidden_txid_.clear();
            throw std::runtime_error("No such mempool or blockchain transaction");
        }
        if (found == ledger_.end()) throw std::runtime_error("No such mempool or blockchain transaction");
        return found->second.raw_hex;
    }
    if (method == "blockchain.headers.subscribe") return {{"height", tip_.load()}, {"hex", "00"}};
    if (method == "blockchain.block.header") {
        if (!params.is_array() || params.empty() || !params[0].is_number_integer())
            throw std::runtime_error("bad height");
        const std::int64_t height = params[0].get<std::int64_t>();
        if (height < 0 || height > tip_.load()) throw std::runtime_error("height out of range");
        const auto found = block_times_.find(height);
        // Without a set time, blocks are 600 seconds apart: height 10 gives 1231006505 + 6000 =
        // 1231012505.
        const std::uint32_t time = found != block_times_.end() ? found->second
                                                               : static_cast<std::uint32_t>(1231006505 + height * 600);
        chain::Bytes header(80, 0);
        header[0] = 2;  // version
        // A block header holds its time at offset 68, lowest byte first. The default for height 0,
        // 0x495fab29, is stored as 29 ab 5f 49. Apart from the version, the other bytes stay zero.
        for (int i = 0; i < 4; ++i) header[68 + i] = static_cast<std::uint8_t>(time >> (8 * i));
        return chain::hex_of(header);
    }
    if (method == "blockchain.transaction.broadcast") {
        const std::string raw_hex = scripthash_param();
        // Comes before decoding, so a broadcast failed on purpose leaves no trace in the ledger or
        // in broadcasts_.
        if (!next_broadcast_error_.empty()) {
            const std::string message = std::exchange(next_broadcast_error_, std::string());
            throw std::runtime_error(message);
        }
        auto raw = chain::bytes_from_hex(raw_hex);
        auto tx = raw ? chain::deserialize(*raw) : Result<chain::Transaction>(fail("bad"));
        if (!tx) throw std::runtime_error("TX decode failed");
        const std::string txid = chain::transaction_id(tx.value());
        // A client that sends the same transaction again after losing the answer gets this error
        // rather than a second entry.
        if (ledger_.count(txid)) throw std::runtime_error("txn-already-known");
        // Each input must name an existing, unspent output of a ledger transaction. Entries given
        // through set_unspent are not looked at here, so spending one needs its parent added with
        // add_transaction.
        for (const auto& input : tx.value().inputs) {
            const std::string previous = chain::hex_of(input.outpoint_txid);
            auto source = txs.find(previous);
            if (source == txs.end() || input.outpoint_index >= source->second.outputs.size() ||
                spent_by.count({previous, input.outpoint_index})) {
                throw std::runtime_error("bad-txns-inputs-missingorspent");
            }
        }
        append_case(label_, raw_hex, true);
        broadcasts_.push_back(raw_hex);
        order_.push_back(txid);
        // Height 0 marks it as unconfirmed. From the next call on, its inputs count as spent and
        // its outputs as available.
        ledger_[txid] = {raw_hex, 0};
        return txid;
    }
    const std::string scripthash = scripthash_param();
    // A balance set by the test wins over the ledger, and the same holds for the history below.
    if (auto fixed = balances_.find(scripthash);
        method == "blockchain.scripthash.get_balance" && fixed != balances_.end()) {
        return fixed->second;
    }
    if (auto fixed = histories_.find(scripthash);
        method == "blockchain.scripthash.get_history" && fixed != histories_.end()) {
        return fixed->second;
    }
    if (method == "blockchain.scripthash.get_history") {
        nlohmann::json history = nlohmann::json::array();
        for (const auto& txid : order_) {
            const auto& tx = txs[txid];
            // A transaction belongs to the history if it pays the script or spends from it. Doing
            // both, as with change, still gives one entry. Inputs whose parent is outside the
            // ledger cannot be matched.
            bool touches = false;
            for (const auto& output : tx.outputs)
                touches |= chain::electrum_scripthash(output.locking_bytecode) == scripthash;
            for (const auto& input : tx.inputs) {
                auto source = txs.find(chain::hex_of(input.outpoint_txid));
                if (source != txs.end() && input.outpoint_index < source->second.outputs.size()) {
                    touches |= chain::electrum_scripthash(
                                   source->second.outputs[input.outpoint_index].locking_bytecode) == scripthash;
                }
            }
            if (touches) history.push_back({{"tx_hash", txid}, {"height", ledger_[txid].height}});
        }
        return history;
    }
    if (method == "blockchain.scripthash.listunspent" || method == "blockchain.scripthash.get_balance") {
        nlohmann::json unspent = nlohmann::json::array();
        // Fixed entries come first and ledger outputs are added after them. They do not enter the
        // sums below: with a fixed entry of 800 and no ledger output, get_balance reports 0 unless
        // set_balance was used.
        if (auto fixed = unspent_.find(scripthash); fixed != unspent_.end()) unspent = fixed->second;
        std::int64_t confirmed = 0, unconfirmed = 0;
        for (const auto& txid : order_) {
            const auto& tx = txs[txid];
            for (std::uint32_t i = 0; i < tx.outputs.size(); ++i) {
                const auto& output = tx.outputs[i];
                if (chain::electrum_scripthash(output.locking_bytecode) != scripthash || spent_by.count({txid, i}))
                    continue;
                // The token filter of get_balance, as Fulcrum has it.
                const bool plain_only = method == "blockchain.scripthash.get_balance" && params.size() > 1 &&
                                        params[1] == "exclude_tokens";
                if (plain_only && output.token) continue;
                nlohmann::json entry = {{"tx_hash", txid},
                                        {"tx_pos", i},
                                        {"value", output.value},
                                        {"height", ledger_[txid].height}};
                if (output.token) entry["token_data"] = token_json(*output.token);
                unspent.push_back(entry);
                (ledger_[txid].height > 0 ? confirmed : unconfirmed) += static_cast<std::int64_t>(output.value);
            }
        }
        // Outputs with a height above 0 count as confirmed. One of 1000 at height 5 and one of 500
        // at height 0 give confirmed 1000 and unconfirmed 500.
        if (method == "blockchain.scripthash.get_balance")
            return {{"confirmed", confirmed}, {"unconfirmed", unconfirmed}};
        return unspent;
    }
    handled = false;
    return nullptr;
}

std::vector<nlohmann::json> FakeElectrum::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeElectrum::count(const std::string& method) const {
    std::size_t total = 0;
    // requests() takes the lock and returns a copy, so none is taken here. Refused and withheld
    // requests count as well.
    for (const auto& request : requests()) total += request["method"] == method ? 1 : 0;
    return total;
}

void FakeElectrum::serve() {
    // One connection at a time is all the backend opens; polling keeps shutdown prompt.
    while (!stopping_) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) continue;
        // Close-on-exec keeps processes started by a test from inheriting the connection, which
        // would hold it open after it is closed here.
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Blocks until this connection ends. Another client waits in the listen queue meanwhile.
        handle(fd);
        close(fd);
    }
}

void FakeElectrum::handle(int fd) {
    std::string buffer;
    // A request a hostile server keeps talking around instead of answering.
    std::optional<nlohmann::json> withheld;
    auto next_line = std::chrono::steady_clock::now();
    // An answer held back until after the client's deadline.
    std::string late_line;
    auto late_at = std::chrono::steady_clock::now();
    while (!stopping_) {
        if (!late_line.empty() && std::chrono::steady_clock::now() >= late_at) {
            // MSG_NOSIGNAL turns a vanished client into a failed send instead of a SIGPIPE that
            // would end the test process. A short send gives up the connection.
            if (send(fd, late_line.data(), late_line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(late_line.size()))
                return;
            late_line.clear();
        }
        pollfd waiting{fd, POLLIN, 0};
        // The short timeout lets late answers and hostile lines go out on time even when the
        // client sends nothing.
        int ready = poll(&waiting, 1, 10);
        if (ready < 0) return;
        // Every line that fell due since the last turn goes out now.
        for (int burst = 0; withheld && std::chrono::steady_clock::now() >= next_line && burst < 1000; ++burst) {
            std::chrono::milliseconds interval;
            {
                std::lock_guard lock(mutex_);
                interval = hostile_interval_;
            }
            // Counts from the last due time and not from now, so slow turns do not stretch the
            // pace. At 1 ms, a turn that took 10 ms sends about ten lines.
            next_line += interval;
            nlohmann::json line;
            if (hostile_ == Hostile::wrong_ids) {
                // A well-formed reply to a request nobody made: id 7 is answered as 1007.
                const std::uint64_t other = (*withheld)["id"].is_number_unsigned()
                                                ? (*withheld)["id"].get<std::uint64_t>() + 1000
                                                : 1000;
                line = {{"jsonrpc", "2.0"}, {"id", other}, {"result", nullptr}};
            } else {
                line = {{"jsonrpc", "2.0"},
                        {"method", "blockchain.headers.subscribe"},
                        {"params", {{{"height", tip_.load()}, {"hex", "00"}}}}};
            }
            const std::string out = line.dump() + "\n";
            if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return;
        }
        if (ready == 0) continue;
        char chunk[4096];
        ssize_t count = recv(fd, chunk, sizeof chunk, 0);
        if (count <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(count));
        // One read can bring several requests or part of one. Complete lines are handled in order
        // and an unfinished tail waits in buffer for the next read.
        for (auto newline = buffer.find('\n'); newline != std::string::npos; newline = buffer.find('\n')) {
            const std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            // With exceptions off, bad JSON yields a value that is not an object, which answer
            // rejects as an invalid request.
            nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
            bool withhold = false;
            if (hostile_ != Hostile::none && request.is_object()) {
                std::lock_guard lock(mutex_);
                withhold = request.value("method", "") == hostile_method_;
                // answer is skipped for a withheld request, so it has to be recorded here for
                // count to see it.
                if (withhold)
                    requests_.push_back(
                        {{"method", hostile_method_}, {"params", request.value("params", nlohmann::json())}});
            }
            if (withhold) {
                withheld = request;
                // The first hostile line is due at once. A later withheld request takes the place
                // of the earlier one.
                next_line = std::chrono::steady_clock::now();
                continue;
            }
            std::string out;
            // Puts a notification ahead of the answer in the same send, so the client has to skip
            // it to find its reply.
            if (notify_first_) {
                out += nlohmann::json({{"jsonrpc", "2.0"},
                                       {"method", "blockchain.headers.subscribe"},
                                       {"params", {{{"height", 840000}, {"hex", "00"}}}}})
                           .dump() +
                       "\n";
            }
            std::optional<LostAnswer> lost;
            if (request.is_object() && request.value("method", "") == "blockchain.transaction.broadcast") {
                std::lock_guard lock(mutex_);
                // Taken out before the request is answered, so only this one broadcast is
                // affected.
                lost = std::exchange(lose_next_answer_, std::nullopt);
            }
            // The broadcast takes effect here, before its answer is dropped or delayed.
            out += answer(request).dump() + "\n";
            if (lost) {
                std::lock_guard lock(mutex_);
                // A successful broadcast has just appended its txid, so the newest entry is the
                // one to hide.
                if (hide_lost_ && !order_.empty()) hidden_txid_ = order_.back();
                hide_lost_ = false;
            }
            // Returning makes serve close the socket, so the client sees the connection end with
            // no reply.
            if (lost == LostAnswer::closed) return;
            if (lost == LostAnswer::late) {
                late_line = out;
                // The answer waits 16 seconds while the loop goes on serving other requests, so it
                // may arrive after replies to newer ones.
                late_at = std::chrono::steady_clock::now() + std::chrono::seconds(16);
                continue;
            }
            if (const auto delay = answer_delay_ms_.load(); delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return;
        }
    }
}

nlohmann::json FakeElectrum::answer(const nlohmann::json& request) {
    // Requests rejected here are not recorded, and the reply carries a null id.
    if (!request.is_object() || request.value("jsonrpc", "") != "2.0" || !request.contains("id")) {
        return {{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32600}, {"message", "invalid request"}}}};
    }
    const std::string method = request.value("method", "");
    const nlohmann::json params = request.value("params", nlohmann::json::array());
    {
        // The lock is released before the branches below, which take it again where they need it.
        std::lock_guard lock(mutex_);
        requests_.push_back({{"method", method}, {"params", params}});
    }
    nlohmann::json reply = {{"jsonrpc", "2.0"}, {"id", request["id"]}};
    if (method == "server.version") {
        reply["result"] = {"FakeElectrum 1.0", "1.4"};
    } else if (method == "server.features" && [&] {
                   std::lock_guard lock(mutex_);
                   return !genesis_.empty();
               }()) {
        std::lock_guard lock(mutex_);
        reply["result"] = {{"genesis_hash", genesis_}, {"server_version", "FakeElectrum 1.0"}};
    } else if (method == "blockchain.scripthash.listunspent" && refuse_listunspent_) {
        reply["error"] = {{"code", 1}, {"message", "history too large"}};
    } else {
        std::lock_guard lock(mutex_);
        try {
            bool handled = false;
            nlohmann::json result = ledger_answer(method, params, handled);
            if (handled) reply["result"] = std::move(result);
            else reply["error"] = {{"code", -32601}, {"message", "unknown method " + method}};
        } catch (const std::exception& error) {
            // The text thrown by ledger_answer becomes the error message, for example
            // txn-already-known for a repeated broadcast.
            reply["error"] = {{"code", 1}, {"message", error.what()}};
        }
    }
    return reply;
}

}  // namespace zorvs::backend::testing
