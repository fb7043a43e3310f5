#pragma once
// Feeds a request parser from a connection's buffer and its channel, read after read, each read within the
// deadline of the moment, until the head or the whole request is parsed.

#include "serving/request_head.hpp"

#include <cstdint>
#include <functional>

namespace varnel_serving {

enum class FeedUntil : std::uint8_t { head, whole };

enum class Fed : std::uint8_t {
    done,
    over_limit, // the parser's head or body limit
    malformed,
    timed_out,
    closed, // the peer ended its side
    failed, // the socket failed
};

// `deadline` gives the time the next read must end by, asked before each read. `parsed` counts the bytes the
// parser took.
[[nodiscard]] boost::asio::awaitable<Fed> feed(Channel& channel, boost::beast::flat_buffer& buffer,
                                               RequestParser& parser, FeedUntil until, std::size_t read_size,
                                               std::uint64_t& parsed,
                                               const std::function<Clock::time_point()>& deadline);

} // namespace varnel_serving
