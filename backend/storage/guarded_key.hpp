// Key material in libsodium's guarded allocations: guard pages around it, kept
// out of swap and core dumps, zeroed when freed. A key is written once and then
// made read-only, so a stray write faults instead of corrupting it silently.
#pragma once

#include <cstddef>

#include "core/result.hpp"

namespace zorvs::backend {

class GuardedKey {
public:
    GuardedKey() = default;
    static Result<GuardedKey> allocate(std::size_t size);

    GuardedKey(const GuardedKey&) = delete;
    GuardedKey& operator=(const GuardedKey&) = delete;
    GuardedKey(GuardedKey&& other) noexcept;
    GuardedKey& operator=(GuardedKey&& other) noexcept;
    ~GuardedKey();

    // Writable until sealed.
    unsigned char* writable();
    void seal();

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    bool sealed_ = false;
};

}  // namespace zorvs::backend
