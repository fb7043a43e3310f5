/*
 * Drives a parser by turns: bytes already in the buffer are parsed first, and the socket is read
 * only when the parser can get no further with them. What the parser does not take stays in the
 * buffer for the caller.
 */
#include "serving/feed.hpp"

#include <boost/beast/http/error.hpp>

namespace varnel_serving {

namespace asio = boost::asio;
namespace http = boost::beast::http;

asio::awaitable<Fed> feed(Channel& channel, boost::beast::flat_buffer& buffer, RequestParser& parser,
                          FeedUntil until, std::size_t read_size, std::uint64_t& parsed,
                          const std::function<Clock::time_point()>& deadline) {
    const auto done = [&parser, until] {
        return until == FeedUntil::head ? parser.is_header_done() : parser.is_done();
    };
    for (;;) {
        if (done()) {
            co_return Fed::done;
        }
        if (buffer.size() > 0) {
            boost::system::error_code ec;
            const std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            // Counted before the errors are judged and before the next deadline is asked for, so a
            // deadline that depends on the bytes received sees the current number.
            parsed += used;
            if (ec == http::error::header_limit || ec == http::error::body_limit) {
                co_return Fed::over_limit;
            }
            if (ec && ec != http::error::need_more) {
                co_return Fed::malformed;
            }
            // The parser may stop short of the buffer's end without an error, so it gets the rest
            // before another read.
            if (!ec && used > 0) {
                continue;
            }
            if (done()) {
                co_return Fed::done;
            }
        }
        const Channel::Read read = co_await channel.read_some(buffer.prepare(read_size), deadline());
        if (read.timed_out) {
            co_return Fed::timed_out;
        }
        if (read.error == asio::error::eof) {
            co_return Fed::closed;
        }
        if (read.error) {
            co_return Fed::failed;
        }
        buffer.commit(read.size);
    }
}

} // namespace varnel_serving
