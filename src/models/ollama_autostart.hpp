#pragma once

#include <cstdint>

namespace zorvs::lib {
class SetupHooks;
}

namespace zorvs::models {

// Adds the model server's start to the setup hook: before the backend's, in every layout.
void register_setup_hooks(lib::SetupHooks& hooks);

// Body of the start-up thread: starts the local model server unless something
// already answers on its port.
void auto_start_ollama();

// The probe, on its own: true when 127.0.0.1:port accepts within the time-out.
bool port_answers(std::uint16_t port, int timeout_ms);

}  // namespace zorvs::models
