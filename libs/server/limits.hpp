#pragma once
// The fixed limits and durations the start-up hands to the HTTP server, the speech service and the pipeline.

#include <array>
#include <chrono>
#include <cstddef>

namespace varnel_server {

// Open connections the HTTP server serves at once. Far more than the devices and the desktop of one person
// open, and few enough that a flood of idle connections cannot take the descriptors the store, the audio
// files and the helpers need. Beyond it a connection is answered 503, except `/health`.
inline constexpr std::size_t connection_cap = 2048;

struct ServerLimits {
    std::size_t read_buffer_bytes = 16384;
    std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
    // The longest pause within a request body.
    std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
    // Once the grace is over, a request body must have come at least this fast on average, so that a trickle
    // within the pause does not hold a connection for ever.
    std::size_t body_min_bytes_per_second = 1024;
    std::chrono::milliseconds body_rate_grace = std::chrono::seconds(10);
    // The longest any one write of an answer may wait for the peer to take it.
    std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
    std::size_t max_connections = connection_cap;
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
