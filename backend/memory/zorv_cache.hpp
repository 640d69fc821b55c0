// Work a Zorv's memory keeps between requests (the recall index, what of the
// chain has been verified): held in this process's memory only, for one
// account's key. An entry is found only by a request unlocked with the same
// key, and goes when it has not been used for as long as the unlocked master
// key is kept (so it ends with the unlocked state it was built in), when the
// key changes, or when more Zorvs are in use than it keeps.
#pragma once

#include <sodium.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "storage/session.hpp"

namespace zorvs::backend {

template <typename Entry>
class ZorvCache {
public:
    static constexpr auto kIdle = std::chrono::minutes(5);
    static constexpr std::size_t kZorvs = 32;

    ZorvCache() { randombytes_buf(tag_key_.data(), tag_key_.size()); }

    // The entry of (user, Zorv) for this session's key; a new one when there is none.
    std::shared_ptr<Entry> get(const Session& session, const std::string& zorv_id) {
        const Tag tag = tag_of(session);
        const auto now = std::chrono::steady_clock::now();
        std::shared_ptr<Entry> dropped;  // freed outside the lock
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (now - it->second.used > kIdle) it = entries_.erase(it);
            else ++it;
        }
        auto& slot = entries_[{session.user_id, zorv_id}];
        if (!slot.entry || sodium_memcmp(slot.tag.data(), tag.data(), tag.size()) != 0) {
            dropped = std::move(slot.entry);
            slot.entry = std::make_shared<Entry>();
            slot.tag = tag;
        }
        slot.used = now;
        if (entries_.size() > kZorvs) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            entries_.erase(oldest);
        }
        return slot.entry;
    }

    // Forgets everything of the user (an account deleted or its password changed).
    void forget_user(const std::string& user_id) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->first.first == user_id) it = entries_.erase(it);
            else ++it;
        }
    }

private:
    using Tag = std::array<unsigned char, crypto_generichash_BYTES>;
    struct Slot {
        std::shared_ptr<Entry> entry;
        Tag tag{};
        std::chrono::steady_clock::time_point used;
    };

    // A keyed digest of the account's key: the key itself is not kept here.
    Tag tag_of(const Session& session) const {
        Tag tag{};
        crypto_generichash_state state;
        crypto_generichash_init(&state, tag_key_.data(), tag_key_.size(), tag.size());
        if (!session.key.empty()) crypto_generichash_update(&state, session.key.data(), session.key.size());
        crypto_generichash_final(&state, tag.data(), tag.size());
        return tag;
    }

    std::array<unsigned char, crypto_generichash_KEYBYTES> tag_key_{};
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Slot> entries_;
};

}  // namespace zorvs::backend
