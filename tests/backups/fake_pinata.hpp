// A fake Pinata on 127.0.0.1: the API's pinFileToIPFS (multipart, with the
// pinataMetadata part), pinList and unpin, and a gateway serving /ipfs/<cid>. Every
// API call needs "Authorization: Bearer <token>" with the one token it knows.
#pragma once

#include "support/fake_http_server.hpp"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvs::backups::test {

// Answers a backup client's HTTP calls from a list of pins kept in memory, so a test can run
// upload, list, download and unpin without leaving the machine. A request enters through server_,
// which hands it to answer; that picks the route by method and path and reads or changes the list
// under mutex_. Tests act on the same list from their own side, adding pins, altering bytes,
// refusing a kind or slowing the gateway, and then inspect copies of the pins, the calls and the
// unpinned CIDs.
struct Pinned {
    std::string cid;
    std::string name;
    nlohmann::json keyvalues;
    // What the gateway serves. tamper changes this alone, so it need not hash to cid.
    std::string bytes;
    std::string date;
};

class FakePinata {
public:
    explicit FakePinata(std::string token) : token_(std::move(token)) {}

    // Both URLs lead to the one server; answer tells API and gateway apart by path.
    std::string api_url() const { return server_.url(); }
    std::string gateway_url() const { return server_.url(); }
    std::vector<Pinned> pins() const {
        // Copies under the lock, so a test may look while the server is still answering.
        std::lock_guard lock(mutex_);
        return pins_;
    }
    std::vector<zorvs::test::HttpCall> calls() const { return server_.calls(); }
    // Pins of this kind (the zorvs_backup key value) are refused, as an
    // account over its plan's limit would see.
    void refuse_pins_of_kind(std::string kind) {
        std::lock_guard lock(mutex_);
        // An empty kind turns the refusal off again, since answer tests for that first.
        refused_kind_ = std::move(kind);
    }
    std::vector<std::string> unpinned() const {
        std::lock_guard lock(mutex_);
        return unpinned_;
    }
    // Replaces a pinned file's bytes, as a gateway serving something else would.
    void tamper(const std::string& cid, std::string bytes) {
        std::lock_guard lock(mutex_);
        for (Pinned& pin : pins_) {
            if (pin.cid == cid) pin.bytes = std::move(bytes);
        }
    }

    // Pins a file as another device of the account would have, newer than
    // every pin so far; its CID.
    std::string pin(std::string bytes, nlohmann::json keyvalues) {
        std::lock_guard lock(mutex_);
        // Braced initialisers run left to right, so content_id has read the bytes before they are
        // moved into the pin.
        Pinned pinned{content_id(bytes), "pinned elsewhere", std::move(keyvalues), std::move(bytes), next_date()};
        pins_.push_back(pinned);
        return pinned.cid;
    }
    // Every gateway answer waits this long first: a slow gateway.
    void set_gateway_delay(std::chrono::milliseconds delay) { gateway_delay_ms_ = delay.count(); }

private:
    // Later pins get later dates, so "newest first" can be seen.
    std::string next_date() {
        // Callers hold mutex_, which guards sequence_. Hours and minutes both start at 10 to keep
        // two digits, and an hour holds 50 pins: n = 0 gives 10:10, n = 49 gives 10:59 and n = 50
        // gives 11:10.
        const int n = sequence_++;
        return "2026-12-16T" + std::to_string(10 + n / 50) + ":" + std::to_string(10 + n % 50) + ":00.000Z";
    }

    // The parts of a multipart/form-data body, by name.
    static std::map<std::string, std::string> form_parts(const zorvs::test::HttpCall& call) {
        std::map<std::string, std::string> parts;
        const std::string type = call.header("Content-Type");
        const auto at = type.find("boundary=");
        if (at == std::string::npos) return parts;
        // The header gives the boundary bare, while a delimiter in the body has two more dashes in
        // front.
        const std::string boundary = "--" + type.substr(at + 9);
        std::size_t start = call.body.find(boundary);
        while (start != std::string::npos) {
            start += boundary.size();
            // Two dashes after the delimiter mark the end of the body.
            if (call.body.compare(start, 2, "--") == 0) break;
            const auto head_end = call.body.find("\r\n\r\n", start);
            const auto next = call.body.find("\r\n" + boundary, head_end);
            // A part with no blank line after its headers, or no delimiter behind it, ends the
            // scan; the parts read before it are kept.
            if (head_end == std::string::npos || next == std::string::npos) break;
            const std::string head = call.body.substr(start, head_end - start);
            // Takes the first name=" in the part's headers, so the field name has to stand before
            // any filename=".
            const auto name_at = head.find("name=\"");
            if (name_at != std::string::npos) {
                const auto name_end = head.find('"', name_at + 6);
                parts[head.substr(name_at + 6, name_end - name_at - 6)] = call.body.substr(head_end + 4,
                                                                                           next - head_end - 4);
            }
            // Steps over the line break that belongs to the delimiter, leaving start on its
            // dashes, where the next round expects it.
            start = next + 2;
        }
        return parts;
    }

    // What Pinata names a file of one chunk (up to 256 KiB) pinned with
    // cidVersion 1: CIDv1, codec raw, sha2-256, in base32. The backups the
    // tests pin are that small.
    static std::string content_id(const std::string& bytes) {
        std::string binary = {'\x01', '\x55', '\x12', '\x20'};
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        binary.append(reinterpret_cast<const char*>(digest), sizeof digest);
        static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
        std::string text = "b";
        unsigned buffer = 0;
        int bits = 0;
        for (const char c : binary) {
            // Takes in eight bits and gives out five at a time, highest first. At most four bits
            // are left from the byte before, so the bits still needed fit in buffer and older ones
            // may fall off the top. The first bytes 0x01 0x55 give 00000, 00101 and 01010, so the
            // text begins "bafk".
            buffer = (buffer << 8) | static_cast<unsigned char>(c);
            bits += 8;
            while (bits >= 5) {
                bits -= 5;
                text.push_back(kAlphabet[(buffer >> bits) & 31]);
            }
        }
        // Four bytes and the 32 of the digest are 288 bits: 57 letters use 285, and the last three
        // bits are filled up with two zeros for one more letter, without = padding.
        if (bits > 0) text.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
        return text;
    }

    // The gateway route comes before the token check, so downloads need no Authorization header.
    zorvs::test::HttpAnswer answer(const zorvs::test::HttpCall& call) {
        using nlohmann::json;
        if (call.method == "GET" && call.path().rfind("/ipfs/", 0) == 0) {
            const std::string cid = call.path().substr(6);
            // Waits before locking, so a slow download doesn't hold up the API routes or a test
            // reading the pins.
            if (const auto delay = gateway_delay_ms_.load(); delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            std::lock_guard lock(mutex_);
            for (const Pinned& pin : pins_) {
                if (pin.cid == cid) return {200, pin.bytes, "application/octet-stream"};
            }
            return {404, "not found", "text/plain"};
        }
        if (call.header("Authorization") != "Bearer " + token_) {
            return {401, R"({"error":{"reason":"INVALID_CREDENTIALS","details":"Invalid API key"}})"};
        }
        if (call.method == "POST" && call.path() == "/pinning/pinFileToIPFS") {
            auto parts = form_parts(call);
            if (parts.count("file") == 0) return {400, R"({"error":"No file"})"};
            const json metadata = json::parse(parts["pinataMetadata"], nullptr, false);
            std::lock_guard lock(mutex_);
            // Key values without zorvs_backup read as empty and are let through, since
            // refused_kind_ isn't empty here. A refusal returns before anything is stored.
            if (!refused_kind_.empty() && metadata.is_object() && metadata.contains("keyvalues") &&
                metadata["keyvalues"].value("zorvs_backup", "") == refused_kind_) {
                return {403, R"({"error":{"reason":"PAYMENT_REQUIRED","details":"Pin limit reached"}})"};
            }
            // Equal bytes posted twice make two pins with one CID; nothing merges them.
            Pinned pin{content_id(parts["file"]), metadata.value("name", ""),
                       metadata.is_object() && metadata.contains("keyvalues") ? metadata["keyvalues"] : json::object(),
                       parts["file"], next_date()};
            pins_.push_back(pin);
            return {200, json{{"IpfsHash", pin.cid}, {"PinSize", pin.bytes.size()}, {"Timestamp", pin.date}}.dump()};
        }
        if (call.method == "DELETE" && call.path().rfind("/pinning/unpin/", 0) == 0) {
            const std::string cid = call.path().substr(15);
            std::lock_guard lock(mutex_);
            const auto before = pins_.size();
            // Removes all pins with this CID, yet the CID is recorded once, and only when at least
            // one pin was there.
            std::erase_if(pins_, [&](const Pinned& pin) { return pin.cid == cid; });
            if (pins_.size() == before) return {404, R"({"error":"Not found"})"};
            unpinned_.push_back(cid);
            return {200, "OK", "text/plain"};
        }
        if (call.method == "GET" && call.path() == "/data/pinList") {
            json rows = json::array();
            std::lock_guard lock(mutex_);
            // Rows come in the order of pinning, oldest first, and all at once: no filter or page
            // in the request is read. A client wanting the newest has to go by date_pinned.
            for (const Pinned& pin : pins_) {
                rows.push_back({{"id", pin.cid},
                                {"ipfs_pin_hash", pin.cid},
                                {"size", pin.bytes.size()},
                                {"date_pinned", pin.date},
                                {"date_unpinned", nullptr},
                                {"metadata", {{"name", pin.name}, {"keyvalues", pin.keyvalues}}}});
            }
            return {200, json{{"count", rows.size()}, {"rows", rows}}.dump()};
        }
        return {404, R"({"error":"Not found"})"};
    }

    std::string token_;
    // Guards the pins, the unpinned CIDs, the refused kind and the sequence. token_ needs no lock
    // because nothing changes it after construction.
    mutable std::mutex mutex_;
    std::vector<Pinned> pins_;
    std::vector<std::string> unpinned_;
    std::string refused_kind_;
    int sequence_ = 0;
    // Atomic rather than under mutex_, because answer reads it before it locks.
    std::atomic<std::int64_t> gateway_delay_ms_{0};
    // Has to stay the last member: the handler uses the members above, which are therefore built
    // before the server exists and destroyed after it.
    zorvs::test::FakeHttpServer server_{[this](const zorvs::test::HttpCall& call) { return answer(call); }};
};

}  // namespace zorvs::backups::test
