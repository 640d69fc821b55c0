/*
 * Owns one sodium_malloc region and hands it on only by move. A key is allocated, filled through
 * writable(), then sealed; from then on writable() returns null while data() still reads.
 */
#include "storage/guarded_key.hpp"

#include <utility>

#include <sodium.h>

namespace zorvs::backend {

Result<GuardedKey> GuardedKey::allocate(std::size_t size) {
    if (size == 0) return fail("A key must not be empty");
    auto* memory = static_cast<unsigned char*>(sodium_malloc(size));
    if (memory == nullptr) return fail("Cannot allocate protected memory for a key");
    GuardedKey key;
    key.data_ = memory;
    key.size_ = size;
    return key;
}

GuardedKey::GuardedKey(GuardedKey&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      sealed_(std::exchange(other.sealed_, false)) {}

GuardedKey& GuardedKey::operator=(GuardedKey&& other) noexcept {
    // The region held so far is freed first, so without this test a self-move would free the very
    // key being kept.
    if (this != &other) {
        if (data_ != nullptr) sodium_free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        sealed_ = std::exchange(other.sealed_, false);
    }
    return *this;
}

// sodium_free lifts the protection and zeroes the region itself.
GuardedKey::~GuardedKey() {
    if (data_ != nullptr) sodium_free(data_);
}

unsigned char* GuardedKey::writable() { return sealed_ ? nullptr : data_; }

void GuardedKey::seal() {
    // A failed protection call leaves sealed_ false, so the flag never claims more than was done.
    if (data_ != nullptr && !sealed_ && sodium_mprotect_readonly(data_) == 0) sealed_ = true;
}

}  // namespace zorvs::backend
