/*
 * Runs the backend project's speech server as a detached Python process and later asks it to stop
 * the same way. No process id is kept between the two, so stopping relies on the server module's
 * own "stop" command and on a match by script name inside WSL. register_setup_hooks ties both ends
 * to the development layout.
 */
#include "voice/dev_tts.hpp"

#include "bridge/location.hpp"
#include "lib/setup_hooks.hpp"
#include "lib/spawn.hpp"

#include <cstdio>

namespace zorvs::voice {

void start_dev_tts_server() {
    auto python = bridge::find_python_path();
    // Without a Python interpreter there is no server to run, and start-up goes on without speech.
    if (!python) return;
    lib::DetachedProcess process{python.value(),
                                 {"-m", "audio.tts_server", "start"},
                                 {},
                                 bridge::get_python_project_path().string(),
                                 true};
    if (auto started = lib::spawn_detached(process); !started)
        std::fprintf(stderr, "Failed to start TTS server: %s\n", started.error().c_str());
}

void stop_dev_tts_servers() {
    // Only the module's own stop needs Python; the WSL request after it is sent either way.
    if (auto python = bridge::find_python_path(); python) {
        (void)lib::spawn_detached(
            {python.value(), {"-m", "audio.tts_server", "stop"}, {}, bridge::get_python_project_path().string(), true});
    }
    (void)lib::spawn_detached(
        {"wsl", {"-d", "Ubuntu-22.04", "--", "pkill", "-f", "tts_server.py"}, {}, std::nullopt, true});
}

void register_setup_hooks(lib::SetupHooks& hooks) {
    hooks.start_in_background(
        {"start_dev_tts_server", lib::StartPoint::AfterWindows, lib::Layouts::DevelopmentOnly, start_dev_tts_server});
    hooks.on_shutdown({"stop_dev_tts_servers", lib::Layouts::DevelopmentOnly, stop_dev_tts_servers});
}

}  // namespace zorvs::voice
