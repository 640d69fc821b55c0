// Start-up work that the domains contribute to the setup hook: each starts on
// a detached thread of its own at its place in the start-up order, and may
// leave a step to run when the main window goes. Domains add theirs through a
// registration function, which the entry point calls in the domains' order.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zorvs::lib {

// Where in the setup hook a start runs: before the backend's start thread, or
// after the windows have been looked up.
enum class StartPoint { BeforeBackend, AfterWindows };
// The development layout (no packaged backend) runs helper servers of its own.
enum class Layouts { All, DevelopmentOnly };

struct BackgroundStart {
    std::string name;
    StartPoint point;
    Layouts layouts;
    std::function<void()> body;
};

struct ShutdownStep {
    std::string name;
    Layouts layouts;
    std::function<void()> body;
};

class SetupHooks {
public:
    void start_in_background(BackgroundStart start) { starts_.push_back(std::move(start)); }
    void on_shutdown(ShutdownStep step) { shutdown_.push_back(std::move(step)); }
    const std::vector<BackgroundStart>& starts() const { return starts_; }
    const std::vector<ShutdownStep>& shutdown_steps() const { return shutdown_; }

private:
    std::vector<BackgroundStart> starts_;
    std::vector<ShutdownStep> shutdown_;
};

}  // namespace zorvs::lib
