// Holders for secret material that wipe their memory when they go away, so a
// password or key does not linger in freed heap blocks.
#pragma once

#include "zorvs/wiping_allocator.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorvs::backend {

void wipe_memory(void* data, std::size_t size);

// Zeroes the stack below the caller's frame. What a finished piece of work
// left there (libraries' local buffers: a hash's output, a parsed chat line)
// stays until the thread happens to reuse it, and a thread's stack outlives
// the thread in the C library's cache; so a thread calls this as each piece
// of work ends, and last before it ends.
void wipe_stack_below();

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    SecretBytes(const SecretBytes& other) = default;
    SecretBytes(SecretBytes&& other) noexcept = default;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

private:
    std::vector<unsigned char> bytes_;
};

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string text) : text_(std::move(text)) {}
    // Copies straight into place, leaving no temporary copy behind.
    SecretString(const char* data, std::size_t size) : text_(data, size) {}
    SecretString(const SecretString& other) = default;
    SecretString(SecretString&& other) noexcept = default;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    const std::string& reveal() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

using SecretMap = std::map<std::string, SecretString>;

}  // namespace zorvs::backend
