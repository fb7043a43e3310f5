#pragma once
// How a recording reaches the recognizer: in the 16,000-byte chunks (half a second) a device sends, either as
// fast as they are taken or each once it has been spoken, the way a recording in progress arrives.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <thread>

namespace bench_stt {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t chunk_bytes = 16000;
inline constexpr double bytes_per_second = 32000;

inline double seconds_of(std::string_view pcm) {
    return static_cast<double>(pcm.size()) / bytes_per_second;
}

inline std::span<const std::int16_t> samples_of(std::string_view pcm) {
    return {reinterpret_cast<const std::int16_t*>(pcm.data()), pcm.size() / 2};
}

// Calls `take` with each chunk and gives the time the last one was there to hand over: paced, when it had
// been spoken, even if `take` was still busy with the one before (a recognizer that falls behind keeps the
// user waiting too).
template <typename Take> Clock::time_point feed_chunks(std::string_view pcm, bool paced, Take&& take) {
    const auto started = Clock::now();
    auto last = started;
    for (std::size_t at = 0; at < pcm.size(); at += chunk_bytes) {
        const std::string_view chunk = pcm.substr(at, chunk_bytes);
        const auto spoken =
            started + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(seconds_of(pcm.substr(0, at + chunk.size()))));
        if (paced) {
            std::this_thread::sleep_until(spoken);
        }
        last = paced ? spoken : Clock::now();
        take(chunk);
    }
    return last;
}

} // namespace bench_stt
