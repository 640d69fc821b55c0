#include "core/request_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/output.hpp"

namespace zorvs::backend {

void RequestLog::record(const Request& request, const char* mode) {
    if (!path_) return;
    json secret_names = json::array();
    // The signed-in session's proof rides on every request of a session; the
    // log lists the command's own secrets.
    for (const auto& entry : request.secrets) {
        if (entry.first != "session") secret_names.push_back(entry.first);
    }
    json line = {{"mode", mode},
                 {"id", request.id},
                 {"command", request.command},
                 {"arg_count", request.args.size()},
                 {"secret_names", secret_names}};
#ifdef ZORVS_BACKEND_TEST_HOOKS
    line["args"] = request.args;
    line["request_key"] = request.request_key;
    line["wait_ms"] = request.wait_ms;
#endif
    std::string text = to_line(line) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    // One append per line keeps lines whole when a server and one-shot runs share the file.
    int fd = ::open(path_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)write_all(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace zorvs::backend
