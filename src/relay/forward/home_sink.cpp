/*
 * Frames each record as one HTTP chunk, sending the answer's head ahead of the first; a false
 * answer tells the caller to stop.
 */
#include "relay/forward/home_sink.hpp"

#include <fmt/format.h>

namespace varnel_desktop::relay::forward {

bool HomeSink::operator()(std::span<const std::uint8_t> record) {
    if (!slot_.live()) {
        return false;
    }
    if (!wrote_head_) {
        if (!write_(home_stream_head)) {
            return false;
        }
        wrote_head_ = true;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
    // The size goes in hex: a 300-byte record is written as "12c", a line end, the bytes, a line
    // end.
    return write_(fmt::format("{:x}\r\n", record.size())) && write_(bytes) && write_("\r\n");
}

} // namespace varnel_desktop::relay::forward
