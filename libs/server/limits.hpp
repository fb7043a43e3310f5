#pragma once
// The fixed limits and durations the start-up hands to the HTTP server, the speech service and the pipeline.

#include <array>
#include <chrono>
#include <cstddef>

namespace varnel_server {

struct ServerLimits {
    std::size_t read_buffer_bytes = 16384;
    std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
    std::chrono::milliseconds speech_duration = std::chrono::seconds(20);
};

// The durations the capture pipeline's tasks read; a test may shorten any of them.
struct Timings {
    std::array<std::chrono::milliseconds, 3> retry_delays{
        std::chrono::seconds(300), std::chrono::seconds(3600), std::chrono::seconds(14400)};
    std::chrono::milliseconds end_wait = std::chrono::seconds(20);
    std::chrono::milliseconds live_idle = std::chrono::seconds(12);
    std::chrono::milliseconds upload_idle = std::chrono::seconds(100);
    std::chrono::milliseconds incomplete_draft_age = std::chrono::seconds(86400);
    std::chrono::milliseconds reaper_tick = std::chrono::seconds(2);
    std::chrono::milliseconds approval_timeout = std::chrono::seconds(600);
    std::chrono::milliseconds agent_check_delay = std::chrono::seconds(60);
    // The period of the audio pruning: fixed, and here only so that a test can shorten it.
    std::chrono::milliseconds audio_prune_interval = std::chrono::hours(6);

    // The retry delay after `retries` earlier tries.
    std::chrono::milliseconds retry_delay(std::size_t retries) const {
        return retry_delays[std::min<std::size_t>(retries, 2)];
    }
};

} // namespace varnel_server
