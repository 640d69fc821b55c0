/*
 * Turns JSON values into single lines and puts them on a descriptor whole. LineWriter adds the
 * line feed, holds its lock across the full write_all loop, and remembers the first failure for
 * the lines after it.
 */
#include "core/output.hpp"

#include "core/secret.hpp"

#include <cerrno>
#include <unistd.h>

namespace zorvs::backend {

std::string to_line(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// If write takes 4 of 10 bytes, the loop goes on with the remaining 6. On false, part of the data
// may already be out.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool LineWriter::write_line(const std::string& line) {
    std::string framed = line;
    framed.push_back('\n');
    bool written = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A failed write can leave half a line behind, so broken_ is never reset and nothing more
        // is appended to that fragment.
        if (!broken_ && !write_all(fd_, framed.data(), framed.size())) broken_ = true;
        written = !broken_;
    }
    // The framed copy may hold private reply text; it is wiped outside the lock so other writers
    // need not wait.
    wipe_memory(framed.data(), framed.capacity());
    return written;
}

}  // namespace zorvs::backend
