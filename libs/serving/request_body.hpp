#pragma once
// Reads the body of a request whose head is whole, held to a size, a deadline, the longest pause between its
// bytes and a minimum average pace.

#include "serving/request_head.hpp"

#include <optional>

namespace varnel_serving {

struct BodyLimits {
    std::size_t max_bytes = 0;
    std::optional<Clock::time_point> until;         // the whole body by then
    std::optional<std::chrono::milliseconds> pause; // the longest wait for the next bytes
    // Once the grace is over, the body must have come at least this fast on average, so that a trickle
    // within the pause does not hold a connection for ever; 0: any pace.
    std::size_t min_bytes_per_second = 0;
    std::chrono::milliseconds rate_grace{};
    std::size_t read_size = 8'192; // the most read from the socket at a time
};

enum class BodyOutcome : std::uint8_t {
    whole,
    too_large, // more than `max_bytes`, declared or sent
    stopped,   // the pause or the deadline passed
    too_slow,  // after the grace, it came slower than the minimum pace
    closed,    // the peer closed within the body
    failed,    // the socket failed
    malformed, // its framing was broken
};

// Feeds `parser` (its head read by read_head) from `buffer` and the channel until the request is whole.
[[nodiscard]] boost::asio::awaitable<BodyOutcome> read_body(Channel& channel,
                                                            boost::beast::flat_buffer& buffer,
                                                            RequestParser& parser, const BodyLimits& limits);

} // namespace varnel_serving
