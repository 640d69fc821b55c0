// Reply records of the speech commands.
#pragma once

#include "bridge/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace zorvs::voice {

// The reply of generate_speech. Later chunks are named after `audio_path`.
struct SpeechResponse {
    // Starts as false, so a reply that was never filled in reads as a failure.
    bool success = false;
    std::optional<std::string> audio_path;
    // Signed 32-bit and optional, so "no count given" stays apart from a count of 0.
    std::optional<std::int32_t> total_chunks;
    std::optional<std::string> zorv_id;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "SpeechResponse";
    // Pairs each JSON key with a pointer to its member, so generic code can walk the record
    // without an instance. A new member needs its own entry here; without one it keeps its initial
    // value whatever the reply holds.
    static constexpr auto fields() {
        using R = SpeechResponse;
        return std::tuple{
            bridge::field("success", &R::success),
            bridge::field("audio_path", &R::audio_path),
            bridge::field("total_chunks", &R::total_chunks),
            bridge::field("zorv_id", &R::zorv_id),
            bridge::field("error", &R::error),
        };
    }
};

// One Zorv's visualizer settings as the backend stores them; only the
// output monitor may be missing (then the overlay, 0).
struct VisualizerSettingsResponse {
    bool enabled = false;
    std::int32_t waveform_style = 0;
    std::string color_theme;
    std::string gradient_style;
    std::int32_t sensitivity = 0;
    std::string animation_smoothness;
    std::int32_t audio_offset_ms = 0;
    std::int32_t frequency_range = 0;
    // 0 is free to mean the overlay because check_monitor_index counts monitors from 1.
    std::int32_t output_monitor = 0;

    static constexpr std::string_view record_name = "VisualizerSettingsResponse";
    // The choice of field or field_or_default decides what may be absent, not the initializers
    // above: a reply without "sensitivity" is not taken as 0, one without "output_monitor" is.
    static constexpr auto fields() {
        using R = VisualizerSettingsResponse;
        return std::tuple{
            bridge::field("enabled", &R::enabled),
            bridge::field("waveform_style", &R::waveform_style),
            bridge::field("color_theme", &R::color_theme),
            bridge::field("gradient_style", &R::gradient_style),
            bridge::field("sensitivity", &R::sensitivity),
            bridge::field("animation_smoothness", &R::animation_smoothness),
            bridge::field("audio_offset_ms", &R::audio_offset_ms),
            bridge::field("frequency_range", &R::frequency_range),
            bridge::field_or_default("output_monitor", &R::output_monitor),
        };
    }
};

// The reply of get_google_tts_path: the path alone, whatever else came.
struct GoogleTTSPathResponse {
    std::optional<std::string> path;

    static constexpr std::string_view record_name = "GoogleTTSPathResponse";
    static constexpr auto fields() { return std::tuple{bridge::field("path", &GoogleTTSPathResponse::path)}; }
};

// Outcome of storing a path. The type does not tie its members together: both optionals can be
// empty or set at once, so `success` has to be read for the result.
struct SetPathResponse {
    bool success = false;
    std::optional<std::string> path;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "SetPathResponse";
    static constexpr auto fields() {
        using R = SetPathResponse;
        return std::tuple{
            bridge::field("success", &R::success),
            bridge::field("path", &R::path),
            bridge::field("error", &R::error),
        };
    }
};

}  // namespace zorvs::voice
