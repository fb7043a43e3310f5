#pragma once
// Reads one request's head within its deadline, held to a size and a count of header fields.

#include "serving/channel.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace varnel_serving {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Where the head's time is counted from: the start of the wait, or the first byte of the request.
enum class HeadClock : std::uint8_t { from_start, from_first_byte };

struct HeadLimits {
    std::size_t max_bytes = 0;
    std::size_t max_fields = 0;
    std::chrono::milliseconds idle{};  // for the first byte, on a connection that holds none yet
    std::chrono::milliseconds whole{}; // for the whole head, counted as `counted` says
    HeadClock counted = HeadClock::from_start;
    std::size_t read_size = 8'192; // the most read from the socket at a time
};

enum class HeadOutcome : std::uint8_t {
    whole,
    idle,            // nothing came before the idle time passed, or the peer closed or failed first
    closed,          // the peer closed within the head
    timed_out,       // the head was not whole in time
    failed,          // the socket failed within the head
    too_large,       // more than `max_bytes`
    too_many_fields, // more than `max_fields`
    malformed,
};

struct Head {
    HeadOutcome outcome = HeadOutcome::malformed;
    Clock::time_point first_byte{};
};

// Feeds `parser` from `buffer` (bytes a connection kept from its last request) and the channel. The parser
// takes no body yet: each body reader sets its own limit. Bytes after the head stay in `buffer`.
[[nodiscard]] boost::asio::awaitable<Head> read_head(Channel& channel, boost::beast::flat_buffer& buffer,
                                                     RequestParser& parser, const HeadLimits& limits);

} // namespace varnel_serving
