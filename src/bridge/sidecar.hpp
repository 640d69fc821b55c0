// The persistent backend process and the one call by which commands reach it.
#pragma once

#include "shell/app_handle.hpp"
#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvs::bridge {

using Secrets = std::map<std::string, std::string>;

// A secrets map that wipes its values when it goes, for one that outlives a
// single call (a built request). Passes as a plain Secrets.
class OwnedSecrets : public Secrets {
public:
    using Secrets::Secrets;
    OwnedSecrets() = default;
    OwnedSecrets(const OwnedSecrets&) = default;
    OwnedSecrets(OwnedSecrets&&) = default;
    OwnedSecrets& operator=(const OwnedSecrets& other);
    OwnedSecrets& operator=(OwnedSecrets&& other);
    ~OwnedSecrets();
};

// What a time-out of an attempt over the persistent backend leads to.
enum class OnTimeout {
    // The backend is taken for stuck: it is restarted and the call sent again.
    restart_and_resend,
    // The call may still be running there and is not safe to run twice: it
    // fails with the time-out, the backend is left running, nothing is resent.
    fail,
};

// The full ladder: one attempt over the persistent backend; on a failure the
// backend did not report itself, one restart and a second attempt (only with an
// application handle), then one bounded one-shot run. timeout_seconds: nullopt
// means the default 60 s; it bounds each attempt and the one-shot run.
// Every attempt of one call carries the same request key (made here), so the
// backend tells a resend from a new request.
Result<nlohmann::json> sidecar_execute_with_retry(std::optional<std::uint64_t> timeout_seconds,
                                                  const std::string& command, const std::vector<std::string>& args,
                                                  const Secrets& secrets, shell::AppHandlePtr app,
                                                  OnTimeout on_timeout = OnTimeout::restart_and_resend);

// A new request key: 128 random bits as text, never repeated across runs.
std::string new_request_key();

// One attempt over the persistent backend, without retry or fallback. Failures
// the backend reported keep their "[APP] " prefix.
Result<nlohmann::json> sidecar_execute(std::optional<std::uint64_t> timeout_seconds, const std::string& command,
                                       const std::vector<std::string>& args, const Secrets& secrets,
                                       shell::AppHandlePtr app);

// Starts the persistent backend unless one is held, and waits for its ready line.
Status start_sidecar(shell::AppHandlePtr app);

void start_sidecar_on_launch(shell::AppHandlePtr app);  // body of the detached start-up thread

// Stops whatever backend is held: the shutdown line, 500 ms, then kill and reap.
void stop_sidecar();

// Whether the held backend has sent its ready line (and has not failed since).
bool is_sidecar_ready();

// Test seams. Only tests call these.
void set_ready_timeout_for_testing(std::chrono::milliseconds timeout);  // default 30 s
// Caps every attempt's time-out (0: no cap, the default), so a test sees a
// command's own time-out behaviour without waiting for it.
void set_timeout_cap_for_testing(std::chrono::seconds cap);
std::optional<pid_t> sidecar_pid_for_testing();
std::size_t pending_request_count_for_testing();

}  // namespace zorvs::bridge
