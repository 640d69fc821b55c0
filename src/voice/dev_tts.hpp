#pragma once

namespace zorvs::voice {

// Body of the start-up thread of the development layout: starts the backend
// project's speech server and leaves it running.
void start_dev_tts_server();

// Asks the development speech servers to stop; nothing is waited for and
// failures are silent.
void stop_dev_tts_servers();

}  // namespace zorvs::voice
