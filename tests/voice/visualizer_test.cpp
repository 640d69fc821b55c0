// Where the visualizer window goes on a monitor, which indexes name one, and
// how the settings record reads the backend's reply.
#include "voice/records.hpp"
#include "voice/visualizer.hpp"

#include <gtest/gtest.h>

namespace zorvs::voice {
namespace {

using nlohmann::json;

TEST(VisualizerPlacement, LogicalValuesRoundHalfAwayFromZeroAndLeftMonitorsLoseThreePixels) {
    // Each row pairs a physical monitor with the logical window expected for it: position and size
    // are divided by the scale and rounded, and a monitor with a negative x gives up three units
    // of width. The row {-3, 0, 5, 5, 2.0} fixes the order of those steps: x is -1.5 and becomes
    // -2, width is 2.5, rounds to 3 and then loses 3, which leaves 0. Subtracting before rounding
    // would give -0.5 instead.
    const struct {
        PhysicalMonitor monitor;
        LogicalPlacement expected;
    } cases[] = {
        {{0, 0, 1920, 1080, 1.0}, {0, 0, 1920, 1080}},
        {{-1920, 0, 1920, 1080, 1.0}, {-1920, 0, 1917, 1080}},
        {{1920, 0, 1920, 1080, 1.0}, {1920, 0, 1920, 1080}},
        // 2560 / 1.5 = 1706.67 and 1440 / 1.5 = 960.
        {{0, 0, 2560, 1440, 1.5}, {0, 0, 1707, 960}},
        {{2560, 0, 2560, 1440, 1.5}, {1707, 0, 1707, 960}},
        {{-2560, -1, 2560, 1440, 1.5}, {-1707, -1, 1704, 960}},
        {{3000, 2000, 3000, 2000, 1.25}, {2400, 1600, 2400, 1600}},
        {{3840, 0, 3840, 2160, 2.0}, {1920, 0, 1920, 1080}},
        // Halves: 1.5 goes to 2 and -1.5 to -2, not to the even neighbour.
        {{3, -3, 5, 7, 2.0}, {2, -2, 3, 4}},
        {{-3, 0, 5, 5, 2.0}, {-2, 0, 0, 3}},
        // 1366 / 1.75 = 780.57; 768 / 1.75 = 438.86.
        {{1366, 0, 1366, 768, 1.75}, {781, 0, 781, 439}},
    };
    // The four fields are compared one by one, and the message prints the physical input with its
    // scale, so a failure shows which row and which coordinate went wrong.
    for (const auto& c : cases) {
        const LogicalPlacement got = visualizer_placement(c.monitor);
        EXPECT_EQ(got.x, c.expected.x) << c.monitor.x << " @" << c.monitor.scale;
        EXPECT_EQ(got.y, c.expected.y) << c.monitor.y << " @" << c.monitor.scale;
        EXPECT_EQ(got.width, c.expected.width) << c.monitor.width << " @" << c.monitor.scale;
        EXPECT_EQ(got.height, c.expected.height) << c.monitor.height << " @" << c.monitor.scale;
    }
}

// Monitor indexes are one-based, so 0 is refused even when monitors exist. With a count of 0 no
// index can pass, and the message then shows the empty range 1-0.
TEST(VisualizerPlacement, IndexesCountFromOneUpToTheMonitorCount) {
    const struct {
        std::uint64_t index;
        std::size_t count;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {0, 2, "Invalid monitor index: 0 (valid range: 1-2)"},
        {2, 1, "Invalid monitor index: 2 (valid range: 1-1)"},
        {1, 0, "Invalid monitor index: 1 (valid range: 1-0)"},
        {1, 1, nullptr},
        {2, 2, nullptr},
    };
    for (const auto& c : cases) {
        const Status checked = check_monitor_index(c.index, c.count);
        // The conditional reads error() just for a refused status. An index accepted by mistake
        // yields "", which differs from the expected message and fails the comparison.
        if (c.error) EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error);
        else EXPECT_TRUE(checked.ok()) << checked.error();
    }
}

TEST(VisualizerSettingsRecord, OnlyTheOutputMonitorMayBeMissing) {
    const std::string prefix = "Failed to parse get-visualizer-settings response: ";
    const json full = {{"enabled", true},           {"waveform_style", 3},   {"color_theme", "fire"},
                       {"gradient_style", "solid"}, {"sensitivity", 70},     {"animation_smoothness", "high"},
                       {"audio_offset_ms", -120},   {"frequency_range", 40}, {"output_monitor", 2},
                       {"extra", "ignored"}};
    auto read = bridge::reply_as<VisualizerSettingsResponse>(full, prefix);
    ASSERT_TRUE(read.ok()) << read.error();
    // The comparison is on text, so it also fixes the field order. A json object sorts its keys by
    // name, so this order comes from the record and not from the input, and the unknown "extra"
    // field is dropped.
    EXPECT_EQ(read.value(),
              R"({"enabled":true,"waveform_style":3,"color_theme":"fire","gradient_style":"solid","sensitivity":70,)"
              R"("animation_smoothness":"high","audio_offset_ms":-120,"frequency_range":40,"output_monitor":2})");

    // A reply without a monitor still reads, and the field is filled with 0. The closing brace in
    // the searched text checks that it is also the last field written.
    json no_monitor = full;
    no_monitor.erase("output_monitor");
    read = bridge::reply_as<VisualizerSettingsResponse>(no_monitor, prefix);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_NE(read.value().find("\"output_monitor\":0}"), std::string::npos) << read.value();

    // Three ways to fail: a required number is missing, a number arrives as the string "3", and
    // the reply is no object at all. The prefix must open the error in all three.
    json no_sensitivity = full;
    no_sensitivity.erase("sensitivity");
    json wrong_type = full;
    wrong_type["waveform_style"] = "3";
    for (const json& bad : {no_sensitivity, wrong_type, json("text")}) {
        read = bridge::reply_as<VisualizerSettingsResponse>(bad, prefix);
        ASSERT_FALSE(read.ok()) << bad.dump();
        EXPECT_EQ(read.error().rfind(prefix, 0), 0u) << read.error();
    }
    read = bridge::reply_as<VisualizerSettingsResponse>(json("text"), prefix);
    EXPECT_NE(read.error().find("struct VisualizerSettingsResponse"), std::string::npos) << read.error();
}

}  // namespace
}  // namespace zorvs::voice
