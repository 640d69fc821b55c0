#include "core/secret.hpp"

#include <sodium.h>

namespace zorvs::backend {

void wipe_memory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) sodium_memzero(data, size);
}

namespace {
// Deeper than a request's frames go (JSON, SQLite, curl, libsodium); a
// thread's stack is 8 MiB.
constexpr std::size_t kStackDepth = 256 * 1024;
}  // namespace

[[gnu::noinline]] void wipe_stack_below() {
    unsigned char area[kStackDepth];
    sodium_memzero(area, sizeof area);
    // The area is the point: the compiler must not drop or shrink it.
    asm volatile("" : : "r"(area) : "memory");
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        wipe_memory(bytes_.data(), bytes_.size());
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe_memory(bytes_.data(), bytes_.size());
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

SecretBytes::~SecretBytes() { wipe_memory(bytes_.data(), bytes_.size()); }

SecretString& SecretString::operator=(const SecretString& other) {
    if (this != &other) {
        wipe_memory(text_.data(), text_.capacity());
        text_ = other.text_;
    }
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe_memory(text_.data(), text_.capacity());
        text_ = std::move(other.text_);
    }
    return *this;
}

SecretString::~SecretString() { wipe_memory(text_.data(), text_.capacity()); }

}  // namespace zorvs::backend
