#pragma once

#include <cstdint>

namespace zorvs::models {

// Body of the start-up thread: starts the local model server unless something
// already answers on its port.
void auto_start_ollama();

// The probe, on its own: true when 127.0.0.1:port accepts within the time-out.
bool port_answers(std::uint16_t port, int timeout_ms);

}  // namespace zorvs::models
