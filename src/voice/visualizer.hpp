// The visualizer's own window: borderless, above the others, on every
// workspace and off the taskbar, covering one chosen monitor.
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvs::voice {

inline constexpr const char* kVisualizerLabel = "visualizer";

struct PhysicalMonitor {
    int x = 0, y = 0;           // physical pixels, signed
    int width = 0, height = 0;  // physical pixels
    double scale = 1.0;
};

struct LogicalPlacement {
    int x = 0, y = 0;
    int width = 0, height = 0;
};

// Logical position and inner size of the window on a monitor: each value
// divided by the scale and rounded half away from zero; a monitor left of the
// origin gets a window 3 pixels narrower, so it never reaches over the seam.
LogicalPlacement visualizer_placement(const PhysicalMonitor& monitor);

// Checks the 1-based index against the monitor count.
Status check_monitor_index(std::uint64_t index, std::size_t count);

// The commands' bodies; both block the calling task, never the main loop.
Result<nlohmann::json> create_visualizer_window(std::uint64_t monitor_index);
Result<nlohmann::json> close_visualizer_window();

}  // namespace zorvs::voice
