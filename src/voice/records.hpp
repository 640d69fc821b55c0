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
    bool success = false;
    std::optional<std::string> audio_path;
    std::optional<std::int32_t> total_chunks;
    std::optional<std::string> zorv_id;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "SpeechResponse";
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

}  // namespace zorvs::voice
