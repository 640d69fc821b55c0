#pragma once

namespace zorvs::lib {
class SetupHooks;
}

namespace zorvs::voice {

// Adds the development speech server to the setup hook (after the windows,
// development layout only) and its stop to the main window's end.
void register_setup_hooks(lib::SetupHooks& hooks);

// Body of the start-up thread of the development layout: starts the backend
// project's speech server and leaves it running.
void start_dev_tts_server();

// Asks the development speech servers to stop; nothing is waited for and
// failures are silent.
void stop_dev_tts_servers();

}  // namespace zorvs::voice
