#include "core/secret.hpp"

#include <sodium.h>

namespace zorvs::backend {

void wipe_memory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) sodium_memzero(data, size);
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
