#pragma once
// The speech service's bounds and its restart clock. The defaults are the server's; tests shrink them.

#include <chrono>
#include <cstddef>

namespace varnel_server::stt {

struct SttLimits {
    // How long one second of the restart back-off (1 s doubling to 60 s) lasts.
    std::chrono::milliseconds restart_second = std::chrono::seconds(1);
    // Audio a session keeps while it waits for the model: an hour of speech at 32 000 bytes a second.
    std::size_t held_audio_bytes = std::size_t{32000} * 3600;
    // Request lines queued for a helper that is not reading them: that hour of audio in Base64, and room for
    // the lines around it.
    std::size_t queued_input_bytes = (held_audio_bytes + 2) / 3 * 4 + (std::size_t{1} << 20);
    // The longest line the helper may write: far beyond the final text of the hour of audio above. A longer
    // one is taken for a helper gone wrong, which is restarted.
    std::size_t output_line_bytes = std::size_t{1} << 20;
};

} // namespace varnel_server::stt
